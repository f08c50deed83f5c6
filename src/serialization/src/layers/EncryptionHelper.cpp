/*
 * Wraps OpenSSL for a transport stack: it keeps one Blowfish key and two CBC contexts, an RSA
 * public key and a certificate, and adds stateless helpers for random bytes, MD5, PBKDF2 and
 * passwords. A key set through any of the setters is only stored; the initCipher calls build
 * contexts from it, and the update calls then encrypt or decrypt whole messages, each chained to
 * the one before. The RSA key comes either from a server-map entry or from a certificate that was
 * parsed first, and checking that certificate is a separate call. Certificate files are recorded
 * in a process-wide list under its own mutex, so that an exit handler can delete them.
 */
#include "layers/EncryptionHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "FullLog.h"
#include "RuntimeFolder.h"
#include "io/Path.h"

namespace sl {

namespace {

// 24 letters and 8 digits, 32 characters in all. I, Q, 0 and 1 are left out, the four characters
// that normalizePassword folds into L and O, so a generated password passes through that folding
// unchanged.
const char kAlphabet[] = "ABCDEFGHJKLMNOPRSTUVWXYZ23456789";
const unsigned int kSha1Length = 20;

// The files every helper has written; removed at exit.
std::mutex& fileListLock() {
    static std::mutex lock;
    return lock;
}
std::set<std::string>& fileList() {
    // Allocated once and not destroyed, so the set is still valid when removeAllFiles runs during
    // process exit, whatever the order in which static objects are torn down.
    static std::set<std::string>* files = new std::set<std::string>();
    return *files;
}
void removeAllFiles() {
    std::lock_guard<std::mutex> guard(fileListLock());
    for (const std::string& name : fileList()) ::unlink(name.c_str());
    fileList().clear();
}
// Deletes the file first and drops its name second; if the process exits in between,
// removeAllFiles merely tries an unlink that finds nothing. The lock is not recursive, so a caller
// must not hold fileListLock here.
void forgetFile(const std::string& name) {
    if (name.empty()) return;
    ::unlink(name.c_str());
    std::lock_guard<std::mutex> guard(fileListLock());
    fileList().erase(name);
}

// HMAC-SHA1 keyed with the password; re-initialised with the stored key for
// each message so the key schedule runs once per derivation.
class Hmac {
public:
    Hmac(const unsigned char* key, std::uint32_t keyLength) {
        // If the fetch or the context creation fails, mReady stays false and every run() returns
        // false, so a caller learns of the failure from the first message.
        mMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mMac) mCtx = EVP_MAC_CTX_new(mMac);
        if (!mCtx) return;
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // A null key means "keep the present key" to EVP_MAC_init, so an empty password needs a
        // real pointer with length 0.
        static const unsigned char empty = 0;
        mReady = EVP_MAC_init(mCtx, keyLength ? key : &empty, keyLength, params) == 1;
        mFirst = true;
    }
    ~Hmac() {
        EVP_MAC_CTX_free(mCtx);
        EVP_MAC_free(mMac);
    }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    // HMAC over a then b (b may be empty) into out (20 bytes).
    bool run(const unsigned char* a, std::size_t aLength, const unsigned char* b, std::size_t bLength,
             unsigned char* out, unsigned int* outLength) {
        if (!mReady) return false;
        // The constructor has already initialised the context for the first message. Later
        // messages start over with a null key, which keeps the stored key and discards the state
        // of the previous message.
        if (!mFirst && EVP_MAC_init(mCtx, nullptr, 0, nullptr) != 1) return false;
        mFirst = false;
        if (aLength && EVP_MAC_update(mCtx, a, aLength) != 1) return false;
        if (bLength && EVP_MAC_update(mCtx, b, bLength) != 1) return false;
        std::size_t produced = 0;
        // The output is written only after all input has been absorbed, so out may be the same
        // buffer as a; block() relies on this when it feeds u back into itself.
        if (EVP_MAC_final(mCtx, out, &produced, kSha1Length) != 1 || produced != kSha1Length) return false;
        if (outLength) *outLength = static_cast<unsigned int>(produced);
        return true;
    }

private:
    EVP_MAC* mMac = nullptr;
    EVP_MAC_CTX* mCtx = nullptr;
    bool mReady = false;
    bool mFirst = true;
};

bool prfFirst(Hmac& hmac, const unsigned char* salt, std::uint64_t saltLength, std::uint32_t index,
              unsigned char* out, unsigned int* outLength) {
    // The block index follows the salt as four big-endian bytes whatever the byte order of the
    // machine: index 1 is 00 00 00 01, index 258 is 00 00 01 02.
    const unsigned char be[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                 static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    return hmac.run(salt, static_cast<std::size_t>(saltLength), be, 4, out, outLength);
}

// Computes one block as U1 xor U2 xor ... up to U(iterations), where each U is the HMAC of the one
// before. With iterations 1 the loop is skipped and the result is U1. A count of 0 would give U1
// as well, so the callers refuse it beforehand.
bool block(Hmac& hmac, const unsigned char* salt, std::uint64_t saltLength, std::uint32_t iterations,
           std::uint32_t index, unsigned char out[kSha1Length]) {
    unsigned char u[kSha1Length];
    unsigned int length = 0;
    if (!prfFirst(hmac, salt, saltLength, index, u, &length)) return false;
    std::memcpy(out, u, kSha1Length);
    for (std::uint32_t j = 1; j < iterations; ++j) {
        if (!hmac.run(u, kSha1Length, nullptr, 0, u, &length)) return false;
        for (unsigned int k = 0; k < kSha1Length; ++k) out[k] ^= u[k];
    }
    OPENSSL_cleanse(u, sizeof u);
    return true;
}

std::string randomUuid() {
    unsigned char b[16];
    // An empty string reports a failed generator; writeX509ToFile tests for it before it builds a
    // file name.
    if (RAND_bytes(b, sizeof b) != 1) return std::string();
    // Sets the version and variant bits of a random (version 4) UUID and leaves the other 122 bits
    // random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace

// The OpenSSL objects a helper owns. A null member means "not set up yet"; the OpenSSL free
// functions accept null, so the destructor releases them without tests.
struct EncryptionHelper::State {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* encrypt = nullptr;
    EVP_CIPHER_CTX* decrypt = nullptr;
    EVP_PKEY* publicKey = nullptr;
    X509* certificate = nullptr;
};

bool EncryptionHelper::loadProviders() {
    // The handles stay loaded for the life of the process.
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* base = nullptr;
    // The initialiser of a function-local static runs once even when several threads construct
    // their first helper together, so the exit handler is registered only once as well.
    static const bool loaded = [] {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so
        // after "legacy" it has to be asked for by name; without it SHA1, HMAC and RSA could not
        // be fetched.
        base = OSSL_PROVIDER_load(nullptr, "default");
        if (!legacy || !base) HX_LOG(hx::LogError) << "could not load the OpenSSL cipher providers" << std::endl;
        std::atexit(removeAllFiles);
        return legacy && base;
    }();
    return loaded;
}

EncryptionHelper::EncryptionHelper() : mState(new State) {
    // Must come before the BF-CBC fetch below, which finds the cipher only in the legacy provider.
    // If the fetch fails the cipher stays null, and the helper still constructs but its initCipher
    // calls return 0.
    loadProviders();
    std::memset(mKey, 0, sizeof mKey);
    mState->cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
}

EncryptionHelper::~EncryptionHelper() {
    EVP_CIPHER_CTX_free(mState->encrypt);
    EVP_CIPHER_CTX_free(mState->decrypt);
    EVP_CIPHER_free(mState->cipher);
    EVP_PKEY_free(mState->publicKey);
    X509_free(mState->certificate);
    OPENSSL_cleanse(mKey, sizeof mKey);
    delete mState;
}

// Stores the key only. Contexts that already exist go on with the key they were built with until
// initCipherEncrypt_cbc or initCipherDecrypt_cbc is called again.
int EncryptionHelper::setKey(const unsigned char* key, int length) {
    if (!key || length != kKeyLength) return 0;
    std::memcpy(mKey, key, kKeyLength);
    return 1;
}

int EncryptionHelper::setRandomkey(int length) {
    if (length != kKeyLength) return 0;
    unsigned char key[kKeyLength];
    const int ok = generateRandomKey(key, length) && setKey(key, length);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

int EncryptionHelper::setKeyByChars(const unsigned char* bytes, int length) {
    std::vector<unsigned char> digest;
    // An MD5 digest is 16 bytes, exactly the length setKey demands, so input of any length can
    // serve as key material.
    if (!getMD5FromChars(digest, bytes, length)) return 0;
    const int ok = setKey(digest.data(), static_cast<int>(digest.size()));
    OPENSSL_cleanse(digest.data(), digest.size());
    return ok;
}

namespace {
// A fresh context keyed with key and iv (8 bytes), replacing *slot.
bool initContext(EVP_CIPHER_CTX** slot, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                 int encrypt) {
    if (!iv || !cipher) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    // The order matters: Blowfish takes keys of variable length, so the cipher is chosen first,
    // then the key length, and only then are the key and IV read.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx, EncryptionHelper::kKeyLength) != 1 ||
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    // The old context is released only once the new one is complete, so a failure above leaves the
    // slot usable as it was.
    EVP_CIPHER_CTX_free(*slot);
    *slot = ctx;
    return true;
}

// One padded message through ctx.
bool runMessage(EVP_CIPHER_CTX* ctx, std::vector<unsigned char>& out, const unsigned char* in, int length,
                int* outLength) {
    // Padding adds 1 to 8 bytes, so a 6-byte message becomes 8 bytes and an 8-byte message becomes
    // 16; the buffer leaves room for a full extra block. Callers must go by outLength, not by
    // out.size().
    out.resize(static_cast<std::size_t>(length) + EncryptionHelper::kBlockLength + 1);
    int n = 0, tail = 0;
    bool ok = EVP_CipherUpdate(ctx, out.data(), &n, in, length) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    if (outLength) *outLength = ok ? n + tail : 0;
    if (!ok) EVP_CIPHER_CTX_reset(ctx);
    return ok;
}
}  // namespace

int EncryptionHelper::initCipherEncrypt_cbc(const unsigned char* iv) {
    return initContext(&mState->encrypt, mState->cipher, mKey, iv, 1) ? 1 : 0;
}

int EncryptionHelper::initCipherDecrypt_cbc(const unsigned char* iv) {
    return initContext(&mState->decrypt, mState->cipher, mKey, iv, 0) ? 1 : 0;
}

int EncryptionHelper::encryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, int length,
                                        int* outLength) {
    if (outLength) *outLength = 0;
    if (!mState->encrypt || length < 0 || (length && !in)) return 0;
    // An empty message is valid and encrypts to one block of padding; this byte gives OpenSSL a
    // non-null pointer for it.
    static const unsigned char none = 0;
    int produced = 0;
    if (!runMessage(mState->encrypt, out, length ? in : &none, length, &produced)) {
        // After a failure the chain position is no longer known, so the context is dropped and
        // further calls return 0 until initCipherEncrypt_cbc builds a new one.
        mState->encrypt = (EVP_CIPHER_CTX_free(mState->encrypt), nullptr);
        return 0;
    }
    // The next message chains from the last ciphertext block; only the IV
    // is set again, the key schedule is not rerun.
    if (outLength) *outLength = produced;
    // Padding guarantees at least one whole block, so produced is 8 or more and the pointer stays
    // inside out. For 16 bytes produced, the new IV is bytes 8 to 15.
    const unsigned char* last = out.data() + produced - kBlockLength;
    if (EVP_CipherInit_ex(mState->encrypt, nullptr, nullptr, nullptr, last, 1) != 1) return 0;
    return 1;
}

int EncryptionHelper::decryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, int length,
                                        int* outLength) {
    if (outLength) *outLength = 0;
    // Shorter input has no full 8 bytes to chain from, so it is turned away before the context is
    // touched.
    if (!mState->decrypt || length < kBlockLength || !in) return 0;
    unsigned char last[kBlockLength];
    // These are the last 8 bytes received, not the last whole block: for 13 bytes of input they
    // are bytes 5 to 12.
    std::memcpy(last, in + length - kBlockLength, kBlockLength);
    int produced;
    out.resize(static_cast<std::size_t>(length) + kBlockLength + 1);
    int n = 0, tail = 0;
    // Input that is not whole blocks is refused, but like a wrong pad it
    // still moves the chain on to its last 8 bytes.
    bool ok = length % kBlockLength == 0;
    ok = ok && EVP_CipherUpdate(mState->decrypt, out.data(), &n, in, length) == 1;
    ok = ok && EVP_CipherFinal_ex(mState->decrypt, out.data() + n, &tail) == 1;
    produced = ok ? n + tail : 0;
    if (outLength) *outLength = produced;
    // The next message chains from this ciphertext whether or not its pad
    // was right; the key stays, only the IV is set again.
    if (EVP_CipherInit_ex(mState->decrypt, nullptr, nullptr, nullptr, last, 0) != 1) return 0;
    // A wrong pad is noticed only at the final step, after earlier blocks have been decrypted into
    // out; clearing it keeps that plaintext from reaching the caller.
    if (!ok) std::memset(out.data(), 0, out.size());
    return ok ? 1 : 0;
}

int EncryptionHelper::encryptServerPublic(std::vector<unsigned char>& out, const unsigned char* in, int length,
                                          int* outLength) {
    // One lock for all helpers in the process, so RSA encryptions run one at a time even across
    // layers.
    static std::recursive_mutex rsaLock;
    std::lock_guard<std::recursive_mutex> guard(rsaLock);
    if (outLength) *outLength = -1;
    if (!mState->publicKey || length < 0 || (length && !in)) return 0;
    const int modulus = EVP_PKEY_get_size(mState->publicKey);
    if (modulus <= 0) return 0;
    // More than the ciphertext needs, and out is not shrunk afterwards, so outLength tells how
    // much of it is valid. PKCS #1 v1.5 needs 11 bytes of the modulus: a 256-byte modulus takes at
    // most 245 bytes of input, and longer input fails in EVP_PKEY_encrypt.
    out.resize(static_cast<std::size_t>(modulus) + static_cast<std::size_t>(length));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, mState->publicKey, nullptr);
    // Goes in as the room available in out and comes back as the ciphertext size.
    std::size_t produced = out.size();
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, out.data(), &produced, in, static_cast<std::size_t>(length)) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return 0;
    if (outLength) *outLength = static_cast<int>(produced);
    return 1;
}

int EncryptionHelper::readX509Certificate(const char* der, int length) {
    // The old certificate goes first, so after a failed parse none is kept and the calls that need
    // one return 0 instead of using a stale one.
    X509_free(mState->certificate);
    mState->certificate = nullptr;
    if (!der || length <= 0) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der);
    X509* cert = d2i_X509(nullptr, &p, length);
    if (!cert) return 0;
    // d2i_X509 moves p past what it parsed. Bytes left over after the certificate make the whole
    // input invalid.
    if (p != reinterpret_cast<const unsigned char*>(der) + length) {
        X509_free(cert);
        return 0;
    }
    mState->certificate = cert;
    return 1;
}

int EncryptionHelper::setPublicKeyFromX509() {
    if (!mState->certificate) return 0;
    // Returns a reference of its own, so the public key outlives the certificate when another one
    // is read later. Nothing here checks trust; that is left to verifyServerCertificate.
    EVP_PKEY* key = X509_get_pubkey(mState->certificate);
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return 0;
    }
    EVP_PKEY_free(mState->publicKey);
    mState->publicKey = key;
    return 1;
}

int EncryptionHelper::verifyServerCertificate(const std::vector<std::uint8_t>& pinnedKey, const std::string& caFile,
                                              const std::string& hostName) const {
    X509* cert = mState->certificate;
    if (!cert) return 0;
    // A pinned key decides alone: chain, dates, caFile and hostName are not looked at, and a
    // mismatch does not fall back to them.
    if (!pinnedKey.empty()) {
        unsigned char* der = nullptr;
        const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
        // The sizes are compared first, so memcmp never reads past either buffer.
        const bool same = length > 0 && static_cast<std::size_t>(length) == pinnedKey.size() &&
                          std::memcmp(der, pinnedKey.data(), pinnedKey.size()) == 0;
        OPENSSL_free(der);
        return same ? 1 : 0;
    }
    // Without a name, a valid chain would prove only that some host owns the certificate, so the
    // check fails at once.
    if (hostName.empty()) return 0;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = store && ctx;
    if (ok) {
        ok = caFile.empty() ? X509_STORE_set_default_paths(store) == 1
                            : X509_STORE_load_file(store, caFile.c_str()) == 1;
    }
    // No intermediate certificates are passed, so the chain must be completed from what the store
    // can supply.
    ok = ok && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
    ok = ok && X509_check_host(cert, hostName.c_str(), hostName.size(), 0, nullptr) == 1;
    // The context refers to the store, so it is released before it.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok ? 1 : 0;
}

int EncryptionHelper::writeX509ToFile() {
    if (!mState->certificate) return 0;
    const std::string folder = RuntimeFolder();
    const std::string uuid = randomUuid();
    if (folder.empty() || uuid.empty()) return 0;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_X509(bio, mState->certificate) != 1) {
        BIO_free(bio);
        return 0;
    }
    char* pem = nullptr;
    const long pemLength = BIO_get_mem_data(bio, &pem);
    const std::string name = folder + "/" + uuid + ".cer";
    // O_EXCL makes the call fail if the name already exists, so an existing file is never
    // overwritten.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (ok) {
        {
            // The name is listed as soon as the file exists, so that an exit during the write
            // still removes it. The inner scope releases the lock before forgetFile, which takes
            // the same mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> guard(fileListLock());
            fileList().insert(name);
        }
        long written = 0;
        while (ok && written < pemLength) {
            // write may take only part of the data, so the loop goes on from where it stopped; an
            // error or a zero count ends it as a failure.
            const ssize_t n = ::write(fd, pem + written, static_cast<std::size_t>(pemLength - written));
            if (n <= 0) ok = false;
            else written += n;
        }
        // close runs even after a failed write, and its own error counts too, since it can report
        // data that was not stored.
        ok = (::close(fd) == 0) && ok;
        if (!ok) forgetFile(name);
    }
    BIO_free(bio);
    if (!ok) return 0;
    // The previous file is removed only now that the new one is complete; on any earlier failure
    // mFileName still names the old one.
    forgetFile(mFileName);
    mFileName = name;
    return 1;
}

int EncryptionHelper::loadPublicKey(const CONNECTION_SETTINGS& settings) {
    const ServerListEntry* entry = FindServerEntry(settings.server_map, settings.server_id);
    if (!entry) {
        HX_LOG(hx::LogError) << "could not find specified server " << settings.server_id << std::endl;
        return 0;
    }
    const std::vector<std::uint8_t>& bytes = entry->mPublicKey;
    const unsigned char* p = bytes.data();
    EVP_PKEY* key = bytes.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(bytes.size()));
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    // Once the server entry is found, the old key is replaced even when the new bytes are empty,
    // malformed or not RSA, which leaves no key. Only an unknown server id keeps the old one.
    EVP_PKEY_free(mState->publicKey);
    mState->publicKey = key;
    return key ? 1 : 0;
}

int EncryptionHelper::generateRandomKey(unsigned char* buffer, int length) {
    if (length < 0 || (length && !buffer)) return 0;
    if (length == 0) return 1;
    return RAND_bytes(buffer, length) == 1 ? 1 : 0;
}

// a and b must each hold length bytes and must not point into out, which the resize may move.
int EncryptionHelper::combineKeys(std::vector<unsigned char>& out, const unsigned char* a, const unsigned char* b,
                                  int length) {
    if (length < 0) return 0;
    out.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
    return 1;
}

int EncryptionHelper::getMD5FromChars(std::vector<unsigned char>& out, const unsigned char* bytes, int length) {
    if (length < 0 || (length && !bytes)) return 0;
    out.resize(16);
    unsigned int produced = 0;
    static const unsigned char none = 0;
    return EVP_Digest(length ? bytes : &none, static_cast<std::size_t>(length), out.data(), &produced, EVP_md5(),
                      nullptr) == 1 && produced == 16
               ? 1
               : 0;
}

std::uint32_t EncryptionHelper::Pbkdf2Iterations() {
#ifdef HX_FUZZ_PBKDF2_ITERATIONS
    return HX_FUZZ_PBKDF2_ITERATIONS;
#else
    return kPbkdf2Iterations;
#endif
}

int EncryptionHelper::derive_pkcs5_key(std::vector<unsigned char>& out, const char* password,
                                       const unsigned char* salt, int keyLength, int passwordLength,
                                       int saltLength) {
    if (keyLength < 0 || passwordLength < 0 || saltLength < 0) return 0;
    std::vector<unsigned char> key(static_cast<std::size_t>(keyLength));
    if (!pbkdf2_hmac_sha1(reinterpret_cast<const unsigned char*>(password), static_cast<std::uint32_t>(passwordLength),
                          salt, static_cast<std::uint64_t>(saltLength), Pbkdf2Iterations(), key.data(), key.size()))
        return 0;
    // Only a complete key reaches out. After the swap, key holds what out held before, and that
    // old content is what gets cleansed.
    out.swap(key);
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    return 1;
}

bool EncryptionHelper::pbkdf2_hmac_sha1(const unsigned char* password, std::uint32_t passwordLength,
                                        const unsigned char* salt, std::uint64_t saltLength, std::uint32_t iterations,
                                        unsigned char* out, std::uint64_t outLength) {
    // The block index has 32 bits and starts at 1, which caps the output at 0xFFFFFFFF blocks of
    // 20 bytes; beyond that the index would wrap and blocks would repeat.
    if (outLength > 0xFFFFFFFFull * kSha1Length || iterations == 0) {
        HX_LOG(hx::LogError) << "pkcs5 derivation failed!" << std::endl;
        return false;
    }
    if (outLength == 0) return true;
    Hmac hmac(password, passwordLength);
    unsigned char t[kSha1Length];
    std::uint64_t done = 0;
    // Blocks are computed in order and the last one is cut to fit: 48 bytes of output take 20, 20
    // and 8 bytes from blocks 1, 2 and 3. All of them share one Hmac, so the password is processed
    // once.
    for (std::uint32_t index = 1; done < outLength; ++index) {
        if (!block(hmac, salt, saltLength, iterations, index, t)) {
            HX_LOG(hx::LogError) << "pkcs5 derivation failed!" << std::endl;
            OPENSSL_cleanse(t, sizeof t);
            return false;
        }
        const std::uint64_t take = std::min<std::uint64_t>(kSha1Length, outLength - done);
        std::memcpy(out + done, t, static_cast<std::size_t>(take));
        done += take;
    }
    OPENSSL_cleanse(t, sizeof t);
    return true;
}

// Computes a single block with an Hmac of its own, giving the same bytes as that block inside
// pbkdf2_hmac_sha1. index starts at 1.
bool EncryptionHelper::pbkdf2_block(const unsigned char* password, std::uint32_t passwordLength,
                                    const unsigned char* salt, std::uint64_t saltLength, std::uint32_t iterations,
                                    std::uint32_t index, unsigned char out[20]) {
    Hmac hmac(password, passwordLength);
    return iterations > 0 && block(hmac, salt, saltLength, iterations, index, out);
}

bool EncryptionHelper::pbkdf2_prf_first(const unsigned char* password, std::uint32_t passwordLength,
                                        const unsigned char* salt, std::uint64_t saltLength, std::uint32_t index,
                                        unsigned char* out, unsigned int* outLength) {
    Hmac hmac(password, passwordLength);
    return prfFirst(hmac, salt, saltLength, index, out, outLength);
}

bool EncryptionHelper::pbkdf2_prf_next(const unsigned char* password, std::uint32_t passwordLength,
                                       const unsigned char* previous, unsigned int previousLength,
                                       unsigned char* out, unsigned int* outLength) {
    Hmac hmac(password, passwordLength);
    return hmac.run(previous, previousLength, nullptr, 0, out, outLength);
}

std::string EncryptionHelper::normalizePassword(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        // Upper-casing comes first so that the letter tests below catch both cases: "i1q0" becomes
        // "LLOO".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '1' || c == 'I') c = 'L';
        else if (c == '0' || c == 'Q') c = 'O';
    }
    return out;
}

int EncryptionHelper::generatePassword(std::vector<char>& out, std::uint16_t length) {
    // One random byte per character, of which the low 5 bits pick the index: 0x45 & 31 is 5, which
    // gives F.
    std::vector<unsigned char> bytes(length);
    if (length && RAND_bytes(bytes.data(), length) != 1) return 0;
    out.resize(length);
    // 256 is a multiple of the alphabet's 32 characters: every character is
    // equally likely.
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = kAlphabet[bytes[i] & 31];
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    return 1;
}

}  // namespace sl
