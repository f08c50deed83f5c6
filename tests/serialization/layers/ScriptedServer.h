#pragma once
// The session server's side of a handshake, played by a test or a fuzz
// target against an authentication layer over a scripted wire: a key and a
// self-signed certificate for it (made once per process), opening the key
// message the layer writes under that certificate, and the two Blowfish-CBC
// chains of the encrypted messages. No test framework here, so fuzz targets
// share it.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "layers/AuthenticationFraming.h"
#include "layers/EncryptionHelper.h"
#include "layers/EncryptionLayer.h"
#include "mem/MemoryAtomList.h"

namespace stack_test {

// A key and a self-signed certificate for it.
struct ServerIdentity {
    EVP_PKEY* key = nullptr;
    std::string certificate;
    std::vector<std::uint8_t> publicKey;

    ServerIdentity() {
        key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("scripted"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        certificate.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        der = nullptr;
        n = i2d_PUBKEY(key, &der);
        publicKey.assign(der, der + n);
        OPENSSL_free(der);
        X509_free(cert);
    }
    // The plain key block inside an RSA block; empty on failure.
    std::vector<unsigned char> Open(const std::string& block) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        std::vector<unsigned char> out(512);
        std::size_t n = out.size();
        const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_decrypt(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(block.data()),
                                         block.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        out.resize(ok ? n : 0);
        return out;
    }
    static const ServerIdentity& Get() {
        static const ServerIdentity* identity = new ServerIdentity;
        return *identity;
    }
};

inline std::string U16(std::size_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
inline std::string Str(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::vector<std::uint8_t> Vec(const std::string& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The server's end of the encrypted messages.
class ServerSide {
public:
    // "certif" with the identity's certificate.
    static std::string Certif() {
        const std::string& c = ServerIdentity::Get().certificate;
        return "certif" + U16(c.size()) + c;
    }
    // Opens the 28-byte key block of the advisor or server key message at
    // written[at...] (u16 n, RSA block) and keys both chains with it.
    bool OpenRoleKey(const std::string& written, std::size_t at) {
        if (written.size() < at + 2) return false;
        const std::size_t n = static_cast<unsigned char>(written[at]) | (static_cast<unsigned char>(written[at + 1]) << 8);
        if (written.size() < at + 2 + n) return false;
        const std::vector<unsigned char> block = ServerIdentity::Get().Open(written.substr(at + 2, n));
        if (block.size() != 28 || block[0] != 16 || block[18] != 8) return false;
        mKey.assign(block.begin() + 2, block.begin() + 18);
        const std::vector<std::uint8_t> iv(block.begin() + 20, block.end());
        mConsumed = at + 2 + n;
        return Rekey(mKey, iv);
    }
    // Both chains under key, restarting from iv.
    bool Rekey(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
        return sl::encryption::KeyHelper(mOut, key, iv) && sl::encryption::KeyHelper(mIn, key, iv);
    }
    // Both chains restart from iv under their key.
    bool Restart(const std::vector<std::uint8_t>& iv) {
        return mOut.initCipherEncrypt_cbc(iv.data()) && mIn.initCipherDecrypt_cbc(iv.data());
    }
    // body as one encrypted message from the server.
    std::string Message(const std::vector<std::uint8_t>& body) {
        hx::mem::MemoryAtomList out;
        sl::auth::EncodeMessage(mOut, body, out);
        std::string bytes(out.size(), '\0');
        if (!bytes.empty()) out.copy(&bytes[0]);
        return bytes;
    }
    std::string Message(const std::string& body) { return Message(Vec(body)); }
    // A header block alone announcing l.
    std::string Header(std::uint32_t l) {
        hx::mem::MemoryAtomList out;
        sl::encryption::EncodeHeader(mOut, l, out);
        std::string bytes(out.size(), '\0');
        out.copy(&bytes[0]);
        return bytes;
    }
    // The next encrypted message the layer wrote after what was read so
    // far; false when it is not (all) there or does not decrypt. padded
    // gets its announced length.
    bool Next(const std::string& written, std::vector<std::uint8_t>& body, std::uint32_t* padded = nullptr) {
        if (written.size() < mConsumed + 8) return false;
        hx::mem::MemoryAtomList bytes;
        bytes.push_back(written.data() + mConsumed, static_cast<std::uint32_t>(written.size() - mConsumed));
        std::uint32_t l = 0;
        if (sl::encryption::DecodeHeader(mIn, bytes, l, sl::auth::kMaxBody, true) != hx::NoError) return false;
        if (bytes.size() < l) return false;
        hx::mem::MemoryAtomList plain;
        if (l && sl::encryption::DecodePayload(mIn, bytes, l, plain) != hx::NoError) return false;
        body.assign(plain.size(), 0);
        if (!body.empty()) plain.copy(body.data());
        mConsumed += 8 + l;
        if (padded) *padded = l;
        return true;
    }
    // Skips n plain bytes of what the layer wrote.
    void Skip(std::size_t n) { mConsumed += n; }
    const std::vector<std::uint8_t>& Key() const { return mKey; }

private:
    sl::EncryptionHelper mOut;
    sl::EncryptionHelper mIn;
    std::vector<std::uint8_t> mKey;
    std::size_t mConsumed = 0;
};

// The upward reports of a fuzzed handshake: aborts when the layer reports a
// connection before handing up a whole key and IV, or hands up a key or IV
// of another length.
struct CheckedReports {
    static void OnConnected(hx::ErrorID e, void* self) {
        CheckedReports* r = static_cast<CheckedReports*>(self);
        ++r->reports;
        r->error = e;
        if (e == hx::NoError && !r->keyed) abort();
    }
    static void OnClosed(hx::ErrorID, void* self) { ++static_cast<CheckedReports*>(self)->closes; }
    static hx::ErrorID OnSet(std::string& text, void* self) {
        CheckedReports* r = static_cast<CheckedReports*>(self);
        const std::size_t key = text.find("--netLayerCryptoKey \"");
        if (key != std::string::npos) {
            const std::size_t iv = text.find("--netLayerIV \"");
            if (iv == std::string::npos || text.find('"', key + 21) != key + 21 + 32 ||
                text.find('"', iv + 14) != iv + 14 + 16)
                abort();
            r->keyed = true;
        }
        return hx::NoError;
    }
    int reports = 0;
    int closes = 0;
    bool keyed = false;
    hx::ErrorID error = hx::NoError;
};

}  // namespace stack_test
