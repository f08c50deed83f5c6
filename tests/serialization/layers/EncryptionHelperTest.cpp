// The encryption helper against OpenSSL's command-line tool and published
// vectors: Blowfish-CBC records and their chaining, PBKDF2, RSA, passwords,
// certificates (verification and the PEM file).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "layers/EncryptionHelper.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TestPki.h"

using hx_test::CommandOutput;
using hx_test::ShellQuote;
using sl::EncryptionHelper;

namespace {

// Checks the helper against something computed apart from it: the openssl tool, published PBKDF2
// vectors or a second helper in a known state. The cipher tests set a key, then an IV for each
// direction, and from there each message moves the chain on, so the order of calls decides the
// bytes. The certificate tests load a certificate first, because extracting its key, verifying it
// and writing it out all fail without one. Binary results are mostly compared as lower-case hex.
typedef std::vector<unsigned char> Bytes;

// Gives digits without separators, the form openssl takes for -K and -iv. The byte count is passed
// apart from the buffer so that a result is read up to its reported length.
std::string hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
std::string hex(const Bytes& b, int n) { return hex(b.data(), static_cast<std::size_t>(n)); }
std::string hex(const std::string& s) { return hex(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
const unsigned char kIv[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// openssl enc over bytes with the fixed key and the given IV, as hex.
std::string opensslEnc(const hx_test::TempDir& dir, const std::string& bytes, const unsigned char* iv) {
    const std::string in = dir.file("plain");
    hx_test::WriteFile(in, bytes);
    const std::string out = dir.file("cipher");
    // Blowfish sits in OpenSSL's legacy provider, and naming a provider switches off the automatic
    // loading of the default one, so both are named. A raw key and IV mean no salt header in
    // front, so the file holds the ciphertext alone.
    CommandOutput("openssl enc -provider legacy -provider default -bf-cbc -K " + hex(kKey, 16) + " -iv " +
                  hex(iv, 8) + " -in " + ShellQuote(in) + " -out " + ShellQuote(out));
    return hex(hx_test::ReadFile(out));
}

// Moves the helper's chain on, so a second call with the same text starts from another state. The
// result is cut to the reported n, which makes a wrong length show up as wrong output.
std::string encrypt(EncryptionHelper& helper, const std::string& text, int* length = nullptr) {
    Bytes out;
    int n = -1;
    EXPECT_EQ(1, helper.encryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size()), &n));
    if (length) *length = n;
    return std::string(out.begin(), out.begin() + n);
}

EncryptionHelper* keyed(EncryptionHelper& helper, const unsigned char* iv) {
    EXPECT_EQ(1, helper.setKey(kKey, 16));
    EXPECT_EQ(1, helper.initCipherEncrypt_cbc(iv));
    EXPECT_EQ(1, helper.initCipherDecrypt_cbc(iv));
    return &helper;
}

}  // namespace

TEST(EncryptionHelper, BlowfishRecordsEqualOpensslEncAndPadToWholeBlocks) {
    hx_test::TempDir dir;
    // Padding adds 1 to 8 bytes, so whole blocks grow by a full one: 8 becomes 16, 100 becomes 12
    // * 8 + 8 = 104, and an empty text still gives 8.
    const std::map<std::size_t, int> sizes = {{0, 8}, {7, 8}, {8, 16}, {13, 16}, {100, 104}};
    for (const auto& size : sizes) {
        // A new helper for each size, since the second message of a reused one would start from
        // the previous ciphertext and not from kIv, which opensslEnc is given.
        EncryptionHelper helper;
        keyed(helper, kIv);
        const std::string text(size.first, 'x');
        int n = 0;
        const std::string cipher = encrypt(helper, text, &n);
        EXPECT_EQ(size.second, n) << size.first;
        EXPECT_EQ(opensslEnc(dir, text, kIv), hex(cipher)) << size.first;
    }
}

TEST(EncryptionHelper, MessagesChainFromTheLastCiphertextBlock) {
    hx_test::TempDir dir;
    EncryptionHelper one;
    keyed(one, kIv);
    const std::string a = encrypt(one, "first message");
    const std::string b = encrypt(one, "second, a little longer message");
    // The 13 bytes of the first message pad to 16, so this is the second block of a. The pointer
    // looks into a, which has to stay unchanged until its last use below.
    const unsigned char* lastOfA = reinterpret_cast<const unsigned char*>(a.data()) + a.size() - 8;

    EncryptionHelper fresh;
    keyed(fresh, lastOfA);
    EXPECT_EQ(hex(b), hex(encrypt(fresh, "second, a little longer message")));
    EXPECT_EQ(hex(b), opensslEnc(dir, "second, a little longer message", lastOfA));

    // The receiving side follows the same chain.
    EncryptionHelper peer;
    keyed(peer, kIv);
    // The pairs must go in sending order: b decrypts correctly only after a has left its last
    // block as the chain value.
    for (const auto& pair : {std::make_pair(a, std::string("first message")),
                             std::make_pair(b, std::string("second, a little longer message"))}) {
        Bytes out;
        int n = -1;
        ASSERT_EQ(1, peer.decryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(pair.first.data()),
                                            static_cast<int>(pair.first.size()), &n));
        EXPECT_EQ(pair.second, std::string(out.begin(), out.begin() + n));
    }
}

TEST(EncryptionHelper, AfterAWrongPadTheNextMessageChainsFromTheRejectedCiphertext) {
    // A record whose last block decrypts to a bad pad: encrypt 16 bytes that
    // end in 0x00 without padding by taking the first two blocks of a longer
    // record.
    EncryptionHelper sender;
    keyed(sender, kIv);
    // 15 letters, a zero byte and 4 more letters make 20 bytes, padded to 24. The first 16
    // ciphertext bytes decrypt to a text ending in 0x00, and a pad byte has to be 1 to 8, so the
    // receiver finds no valid pad.
    const std::string longRecord = encrypt(sender, std::string(15, 'a') + '\0' + "tail");
    const std::string bad = longRecord.substr(0, 16);
    const unsigned char* lastOfBad = reinterpret_cast<const unsigned char*>(bad.data()) + 8;

    EncryptionHelper next;
    keyed(next, lastOfBad);
    const std::string good = encrypt(next, "after the bad one");

    EncryptionHelper receiver;
    keyed(receiver, kIv);
    Bytes out;
    int n = -1;
    EXPECT_EQ(0, receiver.decryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(bad.data()), 16, &n));
    ASSERT_EQ(1, receiver.decryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(good.data()),
                                            static_cast<int>(good.size()), &n));
    // Under CBC a wrong chain value garbles only the first 8 bytes and leaves the pad of this
    // longer message valid, so the text has to be compared as well as the return value.
    EXPECT_EQ("after the bad one", std::string(out.begin(), out.begin() + n));
    // Not whole blocks: refused without touching the chain.
    EXPECT_EQ(0, receiver.decryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(good.data()), 7, &n));
}

TEST(EncryptionHelper, InputThatIsNotWholeBlocksIsRefusedButMovesTheChainOn) {
    const Bytes key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Bytes iv = {0, 1, 2, 3, 4, 5, 6, 7};
    EncryptionHelper receiver;
    ASSERT_EQ(1, receiver.setKey(key.data(), 16));
    ASSERT_EQ(1, receiver.initCipherDecrypt_cbc(iv.data()));
    Bytes out;
    int n = -1;
    // Nine bytes are one block and one byte over. The chain value becomes the last 8 of them,
    // offsets 1 to 8, and not the whole block at offset 0.
    const Bytes zeros(9, 0);
    EXPECT_EQ(0, receiver.decryptUpdate_cbc(out, zeros.data(), 9, &n));
    EXPECT_EQ(0, n);
    const Bytes hi = {0x62, 0x81, 0xd0, 0x4f, 0xbe, 0x8a, 0xf5, 0x8e};
    ASSERT_EQ(1, receiver.decryptUpdate_cbc(out, hi.data(), 8, &n));
    EXPECT_EQ("hi", std::string(out.begin(), out.begin() + n));

    // Other lengths: the message after the refused one decrypts under the
    // refused input's last 8 bytes as IV.
    for (const int length : {9, 15, 17, 23, 31}) {
        Bytes refused(static_cast<std::size_t>(length));
        // Neighbouring bytes differ by 37 modulo 256, so a window shifted by even one byte gives
        // another IV.
        for (int i = 0; i < length; ++i) refused[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 37 + length);
        EncryptionHelper sender;
        keyed(sender, refused.data() + length - 8);
        const std::string next = encrypt(sender, "after a ragged record");
        EncryptionHelper peer;
        keyed(peer, kIv);
        EXPECT_EQ(0, peer.decryptUpdate_cbc(out, refused.data(), length, &n)) << length;
        ASSERT_EQ(1, peer.decryptUpdate_cbc(out, reinterpret_cast<const unsigned char*>(next.data()),
                                            static_cast<int>(next.size()), &n))
            << length;
        EXPECT_EQ("after a ragged record", std::string(out.begin(), out.begin() + n)) << length;
    }
}

TEST(EncryptionHelper, KeysAreSixteenBytesAndIvsAreRequired) {
    EncryptionHelper helper;
    const unsigned char longKey[20] = {0};
    EXPECT_EQ(1, helper.setKey(kKey, 16));
    EXPECT_EQ(0, helper.setKey(longKey, 20));
    EXPECT_EQ(0, helper.setKey(longKey, 8));
    // The two refused lengths must not have disturbed the key set before them.
    EXPECT_EQ(hex(kKey, 16), hex(helper.getCryptoKey(), 16));
    // Without an IV no context is made, so the encrypt call after it has to fail even though a
    // valid key is set.
    EXPECT_EQ(0, helper.initCipherEncrypt_cbc(nullptr));
    Bytes out;
    int n = -1;
    EXPECT_EQ(0, helper.encryptUpdate_cbc(out, kKey, 4, &n)) << "no context yet";

    // The expected value is the MD5 digest of abc: the three characters are hashed to the 16 bytes
    // a key needs.
    EXPECT_EQ(1, helper.setKeyByChars(reinterpret_cast<const unsigned char*>("abc"), 3));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(helper.getCryptoKey(), 16));
    EXPECT_EQ(1, helper.setRandomkey(16));
    EXPECT_NE("900150983cd24fb0d6963f7d28e17f72", hex(helper.getCryptoKey(), 16));

    Bytes x;
    const unsigned char a[3] = {0xff, 0x0f, 0x00}, b[3] = {0x0f, 0x0f, 0xaa};
    // The keys are joined by XOR, byte by byte: ff with 0f gives f0, equal bytes give 00, and 00
    // with aa gives aa.
    EncryptionHelper::combineKeys(x, a, b, 3);
    EXPECT_EQ("f000aa", hex(x, 3));
}

TEST(EncryptionHelper, Pbkdf2MatchesRfc6070AndOpensslKdf) {
    struct Vector {
        std::string password, salt;
        std::uint32_t iterations;
        std::string expected;
    };
    // The last vector states its lengths, 9 and 5, because a string built from the bare literal
    // would end at the zero byte inside it.
    const Vector vectors[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Vector& v : vectors) {
        // The output length comes from the expected hex, two digits a byte: 20, 25 or 16 bytes.
        // SHA-1 yields 20 a block, so 25 needs a second block and 16 cuts the first one short.
        Bytes out(v.expected.size() / 2);
        ASSERT_TRUE(EncryptionHelper::pbkdf2_hmac_sha1(
            reinterpret_cast<const unsigned char*>(v.password.data()), static_cast<std::uint32_t>(v.password.size()),
            reinterpret_cast<const unsigned char*>(v.salt.data()), v.salt.size(), v.iterations, out.data(),
            out.size()));
        EXPECT_EQ(v.expected, hex(out, static_cast<int>(out.size()))) << v.iterations;
    }

    // The 100000-iteration key the handshake derives, against openssl kdf.
    const unsigned char salt[8] = {'s', 'a', 'l', 't', 'S', 'A', 'L', 'T'};
    Bytes key;
    // The numbers are the key length 16, then the lengths of password and salt, 6 and 8. The salt
    // array has no terminator, so its length has to be given.
    ASSERT_EQ(1, EncryptionHelper::derive_pkcs5_key(key, "ABC234", salt, 16, 6, 8));
    std::string expected = CommandOutput(
        "openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:ABC234 -kdfopt salt:saltSALT -kdfopt iter:100000 "
        "PBKDF2");
    // openssl kdf prints upper-case pairs with colons between them, so only the hex digits are
    // kept, in lower case.
    std::string compact;
    for (char c : expected)
        if (std::isxdigit(static_cast<unsigned char>(c))) compact += static_cast<char>(std::tolower(c));
    EXPECT_EQ(compact, hex(key, 16));

    // Length 0 writes nothing.
    unsigned char guard[4] = {1, 2, 3, 4};
    EXPECT_TRUE(EncryptionHelper::pbkdf2_hmac_sha1(salt, 8, salt, 8, 1, guard, 0));
    EXPECT_EQ("01020304", hex(guard, 4));
    // The block and the two PRF steps agree with the whole derivation.
    unsigned char t[20], u1[20], u2[20];
    unsigned int n = 0;
    ASSERT_TRUE(EncryptionHelper::pbkdf2_block(reinterpret_cast<const unsigned char*>("password"), 8,
                                               reinterpret_cast<const unsigned char*>("salt"), 4, 2, 1, t));
    ASSERT_TRUE(EncryptionHelper::pbkdf2_prf_first(reinterpret_cast<const unsigned char*>("password"), 8,
                                                   reinterpret_cast<const unsigned char*>("salt"), 4, 1, u1, &n));
    ASSERT_TRUE(EncryptionHelper::pbkdf2_prf_next(reinterpret_cast<const unsigned char*>("password"), 8, u1, n, u2, &n));
    EXPECT_EQ(20u, n);
    EXPECT_EQ("0c0420aeb2698345cf5eac70bf2d83c965ad8ee6", hex(u1, 20));
    for (int i = 0; i < 20; ++i) u1[i] ^= u2[i];
    EXPECT_EQ(hex(t, 20), hex(u1, 20));
    EXPECT_EQ("ea600e44311f192490414fa62d3027f05da0c066", hex(t, 20));
}

TEST(EncryptionHelper, PasswordsNormaliseAndDrawEveryCharacterEvenly) {
    EXPECT_EQ("OLOL", EncryptionHelper::normalizePassword("qi01"));
    EXPECT_EQ("OLOL", EncryptionHelper::normalizePassword("QI01"));
    EXPECT_EQ("ABXYZ29-_.!", EncryptionHelper::normalizePassword("abXYZ29-_.!"));

    // Filled beforehand so that length 0 is seen to clear the vector.
    std::vector<char> password(3, 'x');
    ASSERT_EQ(1, EncryptionHelper::generatePassword(password, 0));
    EXPECT_TRUE(password.empty());

    // 26 letters and 10 digits without I, Q, 0 and 1, the ones normalizePassword() replaces, leave
    // 32. A password drawn from these passes through normalising unchanged.
    const std::string alphabet = "ABCDEFGHJKLMNOPRSTUVWXYZ23456789";
    std::map<char, int> counts;
    // 100 rounds of 3200 characters over an alphabet of 32 give 10000 expected for each.
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(1, EncryptionHelper::generatePassword(password, 3200));
        ASSERT_EQ(3200u, password.size());
        for (char c : password) ++counts[c];
    }
    ASSERT_EQ(32u, counts.size());
    double chi = 0;
    // With exactly 32 different characters counted, one from outside the alphabet would leave a
    // count of 0 here and add 10000 to the sum by itself, so foreign characters fail too.
    for (char c : alphabet) {
        const double d = counts[c] - 10000.0;
        chi += d * d / 10000.0;
    }
    // 31 degrees of freedom: 61.1 is the 0.999 quantile. The biased draw
    // (4/97 for 'A') gives a chi-square in the thousands.
    EXPECT_LT(chi, 61.1);
}

typedef TestPki Pki;

TEST_F(Pki, VerificationAcceptsOnlyTheTestCasLeafForItsNameOrThePinnedKey) {
    const std::string caFile = dir->file("testca.pem");
    // With no pinned key the CA file and the host name decide. With one, a matching key is enough,
    // as the self-signed certificate further down shows.
    const std::vector<std::uint8_t> none;
    const struct {
        const char* name;
        bool expected;
    } cases[] = {{"good", true}, {"self", false}, {"foreign", false}, {"othername", false},
                   {"expired", false}};
    for (const auto& c : cases) {
        EncryptionHelper helper;
        ASSERT_TRUE(load(helper, c.name)) << c.name;
        EXPECT_EQ(c.expected, helper.verifyServerCertificate(none, caFile, "localhost") == 1) << c.name;
        // The command-line verifier agrees on the chain.
        const std::string pem = dir->file(std::string(c.name) + ".pem");
        CommandOutput("openssl x509 -inform DER -in " + ShellQuote(dir->file(std::string(c.name) + ".der")) +
                      " -out " + ShellQuote(pem));
        // stderr is merged in so that a refusal shows its reason in the failure message. The tool
        // prints OK after the file name only when the chain and the host name both hold.
        const std::string verdict =
            hx_test::RunCommand("openssl verify -CAfile " + ShellQuote(caFile) + " -verify_hostname localhost " +
                                ShellQuote(pem) + " 2>&1");
        EXPECT_EQ(c.expected, verdict.find(": OK") != std::string::npos) << c.name << verdict;
    }
    EncryptionHelper pinned;
    ASSERT_TRUE(load(pinned, "self"));
    EXPECT_EQ(1, pinned.verifyServerCertificate(publicKeyDer("self"), caFile, "localhost"));
    EXPECT_EQ(0, pinned.verifyServerCertificate(publicKeyDer("good"), caFile, "localhost"));

    EncryptionHelper garbage;
    // After the failed read there is no certificate to use, and each later step has to answer 0 by
    // itself.
    EXPECT_EQ(0, garbage.readX509Certificate("not a certificate", 17));
    EXPECT_EQ(0, garbage.setPublicKeyFromX509());
    EXPECT_EQ(0, garbage.writeX509ToFile());
    EXPECT_EQ(0, garbage.verifyServerCertificate(none, caFile, "localhost"));
}

TEST_F(Pki, RsaBlocksOpenWithPkeyutlAndFailuresSendNothing) {
    EncryptionHelper helper;
    ASSERT_TRUE(load(helper, "good"));
    ASSERT_EQ(1, helper.setPublicKeyFromX509());
    const std::string secret = "0123456789abcdef0123456789abcdef1234";
    Bytes out;
    int n = 0;
    ASSERT_EQ(1, helper.encryptServerPublic(out, reinterpret_cast<const unsigned char*>(secret.data()),
                                            static_cast<int>(secret.size()), &n));
    // An RSA block is as long as the modulus, 2048 bits or 256 bytes, whatever the length of the
    // secret.
    EXPECT_EQ(256, n);
    hx_test::WriteFile(dir->file("block"), std::string(out.begin(), out.begin() + n));
    EXPECT_EQ(secret, CommandOutput("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey " +
                                    ShellQuote(dir->file("good.key")) + " -in " + ShellQuote(dir->file("block"))));

    // Too long for PKCS #1 v1.5 under a 2048-bit key.
    const std::string tooLong(250, 'x');
    // The padding takes at least 11 bytes, so 256 - 11 = 245 is the most that fits.
    EXPECT_EQ(0, helper.encryptServerPublic(out, reinterpret_cast<const unsigned char*>(tooLong.data()), 250, &n));
    EXPECT_EQ(-1, n);

    // The key from the server map, and an unknown server id.
    sl::CONNECTION_SETTINGS settings;
    settings.server_id = 3;
    sl::ServerListEntry server;
    server.mPublicKey = publicKeyDer("good");
    settings.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{3, server}});
    EncryptionHelper fromMap;
    ASSERT_EQ(1, fromMap.loadPublicKey(settings));
    ASSERT_EQ(1, fromMap.encryptServerPublic(out, reinterpret_cast<const unsigned char*>(secret.data()), 8, &n));
    EXPECT_EQ(256, n);
    settings.server_id = 4;
    hx_test::LogCapture log;
    EXPECT_EQ(0, fromMap.loadPublicKey(settings));
    EXPECT_EQ(1, fromMap.encryptServerPublic(out, reinterpret_cast<const unsigned char*>(secret.data()), 8, &n))
        << "the key stays as it was";
    const std::string line = "could not find specified server ";
    ASSERT_TRUE(log.WaitFor(line));
    // The marker is logged last, so once it has arrived a second copy of the message would be in
    // the text as well. The search past the first hit then shows that there was just one.
    HX_LOG(hx::LogError) << "end of case" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of case"));
    const std::string text = log.Text();
    EXPECT_EQ(std::string::npos, text.find(line, text.find(line) + 1));
}

TEST_F(Pki, CertificateFilesAreFreshPrivateNamesAndReplaceTheirPredecessor) {
    hx_test::TempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv() may overwrite what getenv() pointed to. Afterwards old serves only
    // to tell a set variable from an unset one.
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

    EncryptionHelper helper;
    EXPECT_EQ("", helper.getX509PEMFileName());
    ASSERT_TRUE(load(helper, "good"));
    ASSERT_EQ(1, helper.writeX509ToFile());
    const std::string first = helper.getX509PEMFileName();
    ASSERT_EQ(1, helper.writeX509ToFile());
    const std::string second = helper.getX509PEMFileName();

    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");

    EXPECT_NE(first, second);
    EXPECT_EQ(runtime.path() + "/", second.substr(0, runtime.path().size() + 1));
    EXPECT_EQ(".cer", second.substr(second.size() - 4));
    EXPECT_EQ(36u + 4u, second.size() - runtime.path().size() - 1);
    // The second write has to remove the first file, so that repeated writes by one helper do not
    // pile up.
    EXPECT_FALSE(hx_test::Exists(first));
    EXPECT_EQ(0644u, hx_test::Mode(second));
    // The fingerprint is taken over the DER encoding, so PEM and DER give the same one if they
    // hold the same certificate.
    const std::string fromPem =
        CommandOutput("openssl x509 -in " + ShellQuote(second) + " -noout -fingerprint -sha256");
    const std::string fromDer = CommandOutput("openssl x509 -inform DER -in " + ShellQuote(dir->file("good.der")) +
                                              " -noout -fingerprint -sha256");
    EXPECT_EQ(fromDer, fromPem);
}
