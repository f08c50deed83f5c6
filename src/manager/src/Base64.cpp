#include "Base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace hx {

namespace {

struct BioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
typedef std::unique_ptr<BIO, BioChainFree> BioChain;

// A base64 filter without line breaks pushed onto sink.
BioChain Base64Over(BIO* sink) {
    BIO* filter = BIO_new(BIO_f_base64());
    if (!filter || !sink) {
        BIO_free(filter);
        BIO_free(sink);
        return BioChain();
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    return BioChain(BIO_push(filter, sink));
}

}  // namespace

std::string ConvertBinaryBlob2Base64String(const void* data, long length) {
    if (!data || length <= 0) return std::string();
    // OpenSSL's block encoder writes one line with "=" padding and needs no
    // allocation of its own (a filter chain allocates and clears some
    // kilobytes for each call, which names made per window node paid for).
    // It takes an int, so longer blocks go in pieces of whole 3-byte groups,
    // each of which encodes to the same text as within the whole.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned long left = static_cast<unsigned long>(length);
    const unsigned long chars = (left + 2) / 3 * 4;
    std::string text(chars + 1, '\0');  // the encoder ends each piece with a NUL
    unsigned char* out = reinterpret_cast<unsigned char*>(&text[0]);
    const unsigned long maxPiece = 3ul << 28;
    while (left > 0) {
        const unsigned long piece = left < maxPiece ? left : maxPiece;
        const int written = EVP_EncodeBlock(out, bytes, static_cast<int>(piece));
        if (written < 0 || static_cast<unsigned long>(written) != (piece + 2) / 3 * 4) return std::string();
        out += written;
        bytes += piece;
        left -= piece;
    }
    text.resize(chars);
    return text;
}

std::vector<unsigned char> ConvertBase64StringToBinaryBlob(const char* text) {
    std::vector<unsigned char> bytes;
    if (!text || !*text) return bytes;
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT_MAX)) return bytes;
    BioChain chain = Base64Over(BIO_new_mem_buf(text, static_cast<int>(length)));
    if (!chain) return bytes;
    // Read until the end of the text or the first read that fails to decode.
    bytes.reserve(length / 4 * 3 + 3);
    unsigned char piece[4096];
    int n;
    while ((n = BIO_read(chain.get(), piece, sizeof piece)) > 0) bytes.insert(bytes.end(), piece, piece + n);
    return bytes;
}

std::string Base64Encode(SessionHandle*, const void* data, std::size_t length) {
    if (!data) return std::string();
    if (length == 0) length = std::strlen(static_cast<const char*>(data));
    return ConvertBinaryBlob2Base64String(data, static_cast<long>(length));
}

}  // namespace hx
