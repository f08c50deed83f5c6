/*
 * Turns payloads into encrypted records and back, and sets up the session key and IV that this
 * needs. A record is an 8-byte encrypted header carrying the length of the encrypted payload,
 * followed by that payload. Header and payload are separate messages on the same CBC chain of one
 * EncryptionHelper, so both ends must process them in the same order, starting from the same key
 * and IV. KeyHelper has to succeed on a helper before records are encoded or decoded with it.
 */
#include "layers/EncryptionLayer.h"

#include "Crc16.h"
#include "FullLog.h"
#include "command_line/CommandLineInterface.h"

namespace sl {
namespace encryption {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The complement of a CRC-16 over the four length bytes. EncodeHeader stores it, and DecodeHeader
// recomputes it to reject a damaged length or one decrypted out of step.
std::uint16_t headerCheck(const std::uint8_t* length) {
    hx::Crc16 crc(0xFFFF);
    return static_cast<std::uint16_t>(~crc.crc16_update(length, 4));
}

void wipe(std::vector<unsigned char>& bytes) {
    // Writes through a volatile pointer may not be optimised away, even though the buffer is often
    // freed right afterwards.
    volatile unsigned char* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// One string option of text, first occurrence; false when absent.
bool firstValue(hx::commandLineInterface& parser, const char* name, std::string& value) {
    hx::CL_CLUSTER* found = parser.getArgumentList(name, 0, nullptr);
    if (!found || found->mValues.empty() || !found->mValues[0].get()) return false;
    value = found->mValues[0]->mStringValue;
    return true;
}

void takeHex(hx::commandLineInterface& parser, const char* name, std::vector<std::uint8_t>& bytes) {
    std::string value;
    // An absent, empty or malformed property leaves bytes as they were, because DecodeHex changes
    // its output only on success.
    if (!firstValue(parser, name, value) || value.empty()) return;
    if (!DecodeHex(value, bytes))
        HX_LOG(hx::LogError) << "malformed value of property " << name << " ignored" << std::endl;
    // Clears this copy of the hex text, since it spells out the key.
    std::fill(value.begin(), value.end(), '\0');
}

}  // namespace

bool DecodeHex(const std::string& text, std::vector<std::uint8_t>& out) {
    // Two digits make a byte, so "1aF0" gives 0x1A and 0xF0, and an odd count is refused. Empty
    // text succeeds and empties out.
    if (text.size() % 2 != 0) return false;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            wipe(bytes);
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // Zeroes the old content before the swap hands it to bytes, which is freed on return.
    wipe(out);
    out.swap(bytes);
    return true;
}

// Lengths are not checked here; KeyAndIvValid does that before the values reach a cipher.
void TakeKeyProperties(const std::string& text, std::vector<std::uint8_t>& key, std::vector<std::uint8_t>& iv) {
    hx::commandLineInterface parser(0, nullptr, nullptr, false);
    parser.addArgument("netLayerCryptoKey", "Specifies the net layer cryptokey", hx::CL_UNIQUE, hx::cLArgString(""));
    parser.addArgument("netLayerIV", "Specifies the net layer IV", hx::CL_UNIQUE, hx::cLArgString(""));
    parser.init(text);
    takeHex(parser, "netLayerCryptoKey", key);
    takeHex(parser, "netLayerIV", iv);
    parser.clear();
}

bool KeyAndIvValid(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
    return key.size() == static_cast<std::size_t>(EncryptionHelper::kKeyLength) &&
           iv.size() == static_cast<std::size_t>(EncryptionHelper::kBlockLength);
}

bool KeyHelper(EncryptionHelper& helper, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
    if (!KeyAndIvValid(key, iv)) {
        HX_LOG(hx::LogError) << "session key or IV of a wrong length: " << key.size() << ", " << iv.size()
                             << std::endl;
        return false;
    }
    // setKey must come first because the contexts are built from the stored key. Both directions
    // start from the same IV and then chain independently.
    return helper.setKey(key.data(), static_cast<int>(key.size())) && helper.initCipherEncrypt_cbc(iv.data()) &&
           helper.initCipherDecrypt_cbc(iv.data());
}

bool EncodeHeader(EncryptionHelper& helper, std::uint32_t l, hx::mem::MemoryAtomList& out) {
    // Six bytes, the length and then its check value, both little-endian. Padding fills them to
    // exactly one block: a length of 16 starts with 10 00 00 00, then two check bytes and two of
    // padding.
    std::uint8_t header[6] = {static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(l >> 8),
                              static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 24)};
    const std::uint16_t check = headerCheck(header);
    header[4] = static_cast<std::uint8_t>(check);
    header[5] = static_cast<std::uint8_t>(check >> 8);
    std::vector<unsigned char> block;
    int n = 0;
    if (!helper.encryptUpdate_cbc(block, header, 6, &n) || n != 8) return false;
    out.push_back(block.data(), 8);
    return true;
}

hx::ErrorID EncodeRecord(EncryptionHelper& helper, const hx::mem::MemoryAtomList& payload,
                         hx::mem::MemoryAtomList& record) {
    const std::uint32_t size = payload.size();
    if (size >= kMaxPayload - 8) return hx::sl_DataContentError;
    // The size after padding, which always adds 1 to 8 bytes: 0 becomes 8, 13 becomes 16 and 16
    // becomes 24.
    const std::uint32_t l = (size & ~7u) + 8;
    std::vector<unsigned char> plain(size);
    if (size) payload.copy(plain.data());
    // The header is encrypted before the payload because the payload chains from its ciphertext;
    // the receiver decrypts in that order.
    if (!EncodeHeader(helper, l, record)) return hx::sl_DataContentError;
    std::vector<unsigned char> out;
    int n = 0;
    const bool ok = helper.encryptUpdate_cbc(out, plain.data(), static_cast<int>(size), &n) &&
                    static_cast<std::uint32_t>(n) == l;
    wipe(plain);
    if (ok) record.push_back(out.data(), l);
    wipe(out);
    return ok ? hx::NoError : hx::sl_DataContentError;
}

hx::ErrorID DecodeHeader(EncryptionHelper& helper, hx::mem::MemoryAtomList& bytes, std::uint32_t& payloadLength,
                         std::uint32_t maxPayload, bool allowEmpty) {
    std::uint8_t block[kHeaderBlock];
    // The block is taken off bytes even if it later proves invalid, and the decrypt chain moves on
    // with it.
    if (bytes.pop_front(block, kHeaderBlock) != kHeaderBlock) return hx::sl_DataContentError;
    std::vector<unsigned char> out;
    int n = 0;
    // A genuine header decrypts to 6 bytes, so any other count is refused before out is indexed.
    if (!helper.decryptUpdate_cbc(out, block, kHeaderBlock, &n) || n != 6) return hx::sl_DataContentError;
    const std::uint16_t check = static_cast<std::uint16_t>(out[4] | (out[5] << 8));
    if (check != headerCheck(out.data())) return hx::sl_DataContentError;
    const std::uint32_t l = static_cast<std::uint32_t>(out[0]) | (static_cast<std::uint32_t>(out[1]) << 8) |
                            (static_cast<std::uint32_t>(out[2]) << 16) | (static_cast<std::uint32_t>(out[3]) << 24);
    // The length counts padded ciphertext, hence a multiple of 8. With allowEmpty a length of 0
    // passes, but DecodePayload refuses 0, so the caller must not call it for such a record.
    if ((l == 0 && !allowEmpty) || l % 8 != 0 || l > maxPayload) return hx::sl_DataContentError;
    payloadLength = l;
    return hx::NoError;
}

hx::ErrorID DecodePayload(EncryptionHelper& helper, hx::mem::MemoryAtomList& bytes, std::uint32_t payloadLength,
                          hx::mem::MemoryAtomList& plain) {
    // Tested before anything is removed, so bytes is left intact when the payload has not fully
    // arrived.
    if (payloadLength == 0 || payloadLength % 8 != 0 || payloadLength > kMaxPayload || bytes.size() < payloadLength)
        return hx::sl_DataContentError;
    std::vector<unsigned char> cipher(payloadLength);
    bytes.pop_front(cipher.data(), payloadLength);
    std::vector<unsigned char> out;
    int n = 0;
    const bool ok = helper.decryptUpdate_cbc(out, cipher.data(), static_cast<int>(payloadLength), &n) == 1;
    // n is the size without padding: a 16-byte payload made from 13 bytes gives 13. A block that
    // is all padding gives 0, which is a valid empty payload and appends nothing.
    if (ok && n > 0) plain.push_back(out.data(), static_cast<std::uint32_t>(n));
    wipe(out);
    return ok ? hx::NoError : hx::sl_DataContentError;
}

}  // namespace encryption
}  // namespace sl
