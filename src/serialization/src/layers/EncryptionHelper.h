#pragma once
// sl::EncryptionHelper: every cryptographic operation of the transport
// stack. One Blowfish-CBC cipher pair under a 16-byte key whose chaining
// value runs on from one message to the next, random keys, RSA public-key
// encryption with the server's key, PBKDF2-HMAC-SHA1, MD5, key XOR,
// human-typed passwords and the server certificate (parse, verify, take its
// key, write it as a PEM file). All primitives are OpenSSL's; the OpenSSL
// types stay inside EncryptionHelper.cpp.
//
// A helper has no lock: it belongs to one layer, which serialises its calls.
// Operations return 1 for true and 0 for false.

#include <cstdint>
#include <string>
#include <vector>

#include "connection_settings/ConnectionSettings.h"

namespace sl {

class EncryptionHelper {
public:
    static const int kKeyLength = 16;
    static const int kBlockLength = 8;
    static const std::uint32_t kPbkdf2Iterations = 100000;

    EncryptionHelper();
    ~EncryptionHelper();
    EncryptionHelper(const EncryptionHelper&) = delete;
    EncryptionHelper& operator=(const EncryptionHelper&) = delete;

    // Loads OpenSSL's legacy and default providers (Blowfish lives in the
    // legacy one). Runs once per process; later calls return the first
    // result. Every helper calls it on construction.
    static bool loadProviders();

    // The key is always exactly 16 bytes; any other length is refused
    // (false) and the key stays as it was.
    int setKey(const unsigned char* key, int length);
    // A fresh random key of length bytes (must be 16); false when the
    // random generator fails.
    int setRandomkey(int length);
    // The key becomes the MD5 digest of the bytes.
    int setKeyByChars(const unsigned char* bytes, int length);
    const unsigned char* getCryptoKey() const { return mKey; }

    // New contexts with the current key and this 8-byte IV; a null IV gives
    // false and changes nothing.
    int initCipherEncrypt_cbc(const unsigned char* iv);
    int initCipherDecrypt_cbc(const unsigned char* iv);
    // One padded message; the next message chains from the last ciphertext
    // block. out is resized to length + 9, outLength receives the bytes
    // produced. false when there is no context or OpenSSL fails.
    int encryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, int length, int* outLength);
    // false on a wrong pad or an input that is not whole blocks; the next
    // message chains from the last 8 bytes of this ciphertext either way.
    // Under 8 bytes of input: false, and the chain stays as it was.
    int decryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, int length, int* outLength);

    // RSA with PKCS #1 v1.5 under the server's public key; outLength is the
    // modulus size, or -1 on failure (then out holds nothing to send).
    int encryptServerPublic(std::vector<unsigned char>& out, const unsigned char* in, int length, int* outLength);

    // Parses a DER certificate; true when one was parsed (else none is kept).
    int readX509Certificate(const char* der, int length);
    // The certificate's RSA key becomes the public key; false without a
    // certificate or when its key is not RSA.
    int setPublicKeyFromX509();
    // Checks the kept certificate. With a pinned DER public key
    // (SubjectPublicKeyInfo), the certificate's key must equal it. Otherwise
    // chain and dates are verified against caFile (empty: OpenSSL's default
    // paths) and the name against hostName. false on any failure.
    int verifyServerCertificate(const std::vector<std::uint8_t>& pinnedKey, const std::string& caFile,
                                const std::string& hostName) const;
    // Writes the certificate as "<uuid>.cer" (PEM, 0644, never through a
    // symlink) into the user's runtime folder; the previous file of this
    // helper is removed. Every file written is removed at process exit.
    int writeX509ToFile();
    std::string getX509PEMFileName() const { return mFileName; }
    // The RSA public key of the settings' server from its server-map entry.
    int loadPublicKey(const CONNECTION_SETTINGS& settings);

    // Fills buffer with length random bytes; false when the generator fails.
    static int generateRandomKey(unsigned char* buffer, int length);
    static int combineKeys(std::vector<unsigned char>& out, const unsigned char* a, const unsigned char* b,
                           int length);
    static int getMD5FromChars(std::vector<unsigned char>& out, const unsigned char* bytes, int length);
    // The iterations of derive_pkcs5_key: kPbkdf2Iterations. Only the
    // fuzzing build (HX_BUILD_FUZZ) lowers them, so that a fuzzer tries more
    // than a few answers to a password request a second.
    static std::uint32_t Pbkdf2Iterations();
    // PBKDF2-HMAC-SHA1 with Pbkdf2Iterations() iterations into keyLength bytes.
    static int derive_pkcs5_key(std::vector<unsigned char>& out, const char* password, const unsigned char* salt,
                                int keyLength, int passwordLength, int saltLength);
    // PBKDF2 (RFC 2898) with HMAC-SHA1; false (out untouched) when outLength
    // exceeds (2^32 - 1) * 20 or OpenSSL fails.
    static bool pbkdf2_hmac_sha1(const unsigned char* password, std::uint32_t passwordLength,
                                 const unsigned char* salt, std::uint64_t saltLength, std::uint32_t iterations,
                                 unsigned char* out, std::uint64_t outLength);
    // One 20-byte block Ti of PBKDF2.
    static bool pbkdf2_block(const unsigned char* password, std::uint32_t passwordLength, const unsigned char* salt,
                             std::uint64_t saltLength, std::uint32_t iterations, std::uint32_t index,
                             unsigned char out[20]);
    // U1: HMAC-SHA1(password, salt || big-endian index).
    static bool pbkdf2_prf_first(const unsigned char* password, std::uint32_t passwordLength,
                                 const unsigned char* salt, std::uint64_t saltLength, std::uint32_t index,
                                 unsigned char* out, unsigned int* outLength);
    // Uj: HMAC-SHA1(password, previous).
    static bool pbkdf2_prf_next(const unsigned char* password, std::uint32_t passwordLength,
                                const unsigned char* previous, unsigned int previousLength, unsigned char* out,
                                unsigned int* outLength);

    // Upper case; 1 and I become L, 0 and Q become O.
    static std::string normalizePassword(const std::string& text);
    // length characters of "ABCDEFGHJKLMNOPRSTUVWXYZ23456789", each equally
    // likely; false when the random generator fails.
    static int generatePassword(std::vector<char>& out, std::uint16_t length);

private:
    struct State;
    State* mState;
    unsigned char mKey[kKeyLength];
    std::string mFileName;
};

}  // namespace sl
