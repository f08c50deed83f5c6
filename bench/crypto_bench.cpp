// The encryption helper's hot paths beside OpenSSL called directly, in the
// same binary: a 2 KiB record encrypted by one helper and decrypted by
// another (each message re-initialises its context with the IV only) beside
// the same EVP Blowfish-CBC calls; PBKDF2-HMAC-SHA1 at 100000 iterations
// beside PKCS5_PBKDF2_HMAC_SHA1; and a whole client handshake (with one
// password request) against the scripted session server, which derives the
// same password key on its side.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                      | anchor            | measure | goal   |
// | BM_HelperRecord/2048                      | BM_EvpRecord/2048 | time    | <= 1.2 |
// | BM_HelperPbkdf2                           | BM_OpensslPbkdf2  | time    | <= 1.5 |
// | BM_ClientHandshake/iterations:8/real_time | BM_HelperPbkdf2   | time    | -      |

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "layers/AuthenticationLayer.h"
#include "stack/BottomStack.h"
#include "Command.h"
#include "layers/EncryptionHelper.h"
#include "layers/EncryptionLayer.h"
#include "network/NetworkLayer.h"
#include "TempDir.h"

namespace {

// The helper and the EVP anchor share this key and kIv, so the two record benchmarks differ only
// in the code around the cipher.
const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
// One Blowfish block, 8 bytes. It starts the CBC chain of both directions and is used for the
// first record only.
const unsigned char kIv[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// The fixed seed gives both record benchmarks the same plaintext on every run.
std::vector<unsigned char> RandomBytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    std::mt19937 random(5);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Sender and receiver start from the same key and IV, and each record is decrypted once, in the
// order it was encrypted. That order matters because the IV of a record comes from the one before
// it.
void BM_HelperRecord(benchmark::State& state) {
    const std::vector<unsigned char> plain = RandomBytes(static_cast<std::size_t>(state.range(0)));
    sl::EncryptionHelper sender, receiver;
    sender.setKey(kKey, 16);
    receiver.setKey(kKey, 16);
    sender.initCipherEncrypt_cbc(kIv);
    receiver.initCipherDecrypt_cbc(kIv);
    std::vector<unsigned char> cipher, back;
    for (auto _ : state) {
        int n = 0, m = 0;
        sender.encryptUpdate_cbc(cipher, plain.data(), static_cast<int>(plain.size()), &n);
        // n is the padded ciphertext length reported by the sender, while m has to come back as
        // the unpadded plaintext length.
        if (!receiver.decryptUpdate_cbc(back, cipher.data(), n, &m) || m != static_cast<int>(plain.size()))
            state.SkipWithError("record did not decrypt");
        benchmark::DoNotOptimize(back.data());
    }
    // Counts plaintext bytes once per iteration although each is both encrypted and decrypted, so
    // the rate is that of the round trip. The anchor counts the same way.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HelperRecord)->Arg(2048);

// The anchor: one EVP context per direction, IV-only re-initialisation from
// the last ciphertext block, as the helper does.
void BM_EvpRecord(benchmark::State& state) {
    // BF-CBC belongs to OpenSSL 3's legacy provider, so the fetch below can find it only after
    // that provider is loaded.
    sl::EncryptionHelper::loadProviders();
    const std::vector<unsigned char> plain = RandomBytes(static_cast<std::size_t>(state.range(0)));
    EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    for (auto* ctx : {enc, dec}) {
        const int direction = ctx == enc ? 1 : 0;
        // Initialised in two steps because Blowfish takes keys of varying length: the cipher is
        // chosen first, then the key length, and only then are the key and IV given.
        EVP_CipherInit_ex(ctx, bf, nullptr, nullptr, nullptr, direction);
        EVP_CIPHER_CTX_set_key_length(ctx, 16);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, kKey, kIv, direction);
    }
    // Padding adds 1 to 8 bytes, so 2048 bytes become 2056. Decryption may need one block more
    // than its input, 2056 + 8 = 2064, which is exactly the plaintext size plus 16.
    std::vector<unsigned char> cipher(plain.size() + 16), back(plain.size() + 16);
    for (auto _ : state) {
        int n = 0, tail = 0;
        EVP_CipherUpdate(enc, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
        // Writes the padding block. With 2048 bytes of input, n is 2048 and tail is 8, so length
        // is 2056.
        EVP_CipherFinal_ex(enc, cipher.data() + n, &tail);
        const int length = n + tail;
        // Null cipher and key arguments keep the expanded key, sparing Blowfish's costly key setup
        // for each record. The new IV is the last ciphertext block, bytes 2048 to 2055 of 2056.
        EVP_CipherInit_ex(enc, nullptr, nullptr, nullptr, cipher.data() + length - 8, 1);
        int m = 0, mtail = 0;
        EVP_CipherUpdate(dec, back.data(), &m, cipher.data(), length);
        if (EVP_CipherFinal_ex(dec, back.data() + m, &mtail) != 1) state.SkipWithError("record did not decrypt");
        // Has to take the same block as the encrypting side, and before the next iteration
        // overwrites cipher.
        EVP_CipherInit_ex(dec, nullptr, nullptr, nullptr, cipher.data() + length - 8, 0);
        benchmark::DoNotOptimize(back.data());
    }
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_CIPHER_free(bf);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpRecord)->Arg(2048);

// Must match the password in the handshake's script below, as kSalt must match its salt. The
// derivations pass a length of 8, which leaves out the terminating zero.
const char kPassword[] = "SECRETLO";
const unsigned char kSalt[8] = {0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60, 0x61};

// The 16 bytes asked for fit in one 20-byte SHA-1 output, so PBKDF2 computes a single block and
// the cost is that of 100000 chained HMACs.
void BM_HelperPbkdf2(benchmark::State& state) {
    unsigned char out[16];
    for (auto _ : state) {
        sl::EncryptionHelper::pbkdf2_hmac_sha1(reinterpret_cast<const unsigned char*>(kPassword), 8, kSalt, 8,
                                               100000, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_HelperPbkdf2)->Unit(benchmark::kMillisecond);

void BM_OpensslPbkdf2(benchmark::State& state) {
    unsigned char out[16];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(kPassword, 8, kSalt, 8, 100000, sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OpensslPbkdf2)->Unit(benchmark::kMillisecond);

// ---- a whole handshake ----

typedef sl::BottomStack<sl::EncryptionLayer<sl::AuthenticationLayer<sl::NetworkLayer>>> ClientStack;

// Waits for the stack's connect and close reports.
class Reports : public hx::delegate::comfort::CallBack {
public:
    // Unhooks the signals before the mutex and the lists they report into are destroyed.
    ~Reports() { disconnect_all(); }
    void OnConnect(hx::ErrorID e, sl::ControlConnector*) { push(mConnects, e); }
    void OnClose(hx::ErrorID e, sl::ControlConnector*) { push(mCloses, e); }
    bool WaitConnect(hx::ErrorID& e) { return wait(mConnects, e); }
    bool WaitClose(hx::ErrorID& e) { return wait(mCloses, e); }

private:
    // Both kinds of report share one condition variable, so all waiters are woken and each checks
    // its own list.
    void push(std::vector<hx::ErrorID>& list, hx::ErrorID e) {
        std::lock_guard<std::mutex> g(mMutex);
        list.push_back(e);
        mCv.notify_all();
    }
    // Takes the oldest report, so one that arrived before the call is not lost and none is seen by
    // two rounds. After 30 seconds without a report it returns false and leaves e as it was.
    bool wait(std::vector<hx::ErrorID>& list, hx::ErrorID& e) {
        std::unique_lock<std::mutex> g(mMutex);
        if (!mCv.wait_for(g, std::chrono::seconds(30), [&] { return !list.empty(); })) return false;
        e = list.front();
        list.erase(list.begin());
        return true;
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<hx::ErrorID> mConnects, mCloses;
};

// Answers at once, so a round includes no wait for a user.
bool AnswerPassword(const std::string&, std::string& password, void*) {
    password = kPassword;
    return true;
}

// Certificate, script and server are set up once, outside the timed loop. A timed round is one
// connect, password request included, and one close on the same stack.
void BM_ClientHandshake(benchmark::State& state) {
    hx_test::TempDir dir;
    // Makes a self-signed certificate with its private key for the server, then exports the public
    // key in DER form for the client's server entry.
    hx_test::CommandOutput("cd " + hx_test::ShellQuote(dir.path()) +
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout leaf.key -outform DER -out leaf.der "
                           "-days 2 -subj /CN=localhost 2>&1 && openssl pkey -in leaf.key -pubout -outform DER -out "
                           "leaf.pub 2>&1");
    hx_test::WriteFile(dir.file("script.json"),
                       R"({"head": "certif", "steps": [{"send": "accept", "name": "bench"}, {"expect": "empty"},)"
                       R"( {"send": "authok", "iv": "A1A2A3A4A5A6A7A8"},)"
                       R"( {"send": "pwdreq", "challenge": "000102030405060708090A0B0C0D0E0F10111213",)"
                       R"( "salt": "5A5B5C5D5E5F6061", "password": "SECRETLO"}, {"expect": "password"},)"
                       R"( {"send": "authgo", "iv": "B1B2B3B4B5B6B7B8"}]})");
    // Must equal the Iterations count of the registration below. The server is asked for one
    // session more, 9 in all, because of the untimed first round.
    const int rounds = 8;
    const std::string command = "/usr/bin/python3 " + hx_test::ShellQuote(HX_SESSION_SERVER) + " --repeat " +
                                std::to_string(rounds + 1) + " --script " +
                                hx_test::ShellQuote(dir.file("script.json")) + " --cert " +
                                hx_test::ShellQuote(dir.file("leaf.der")) + " --key " +
                                hx_test::ShellQuote(dir.file("leaf.key"));
    FILE* server = ::popen(command.c_str(), "r");
    char line[64] = {0};
    // Blocks until the server prints its first line, which is read below as the port to connect
    // to.
    if (!server || !std::fgets(line, sizeof line, server)) {
        state.SkipWithError("no session server");
        return;
    }
    sl::CONNECTION_SETTINGS settings;
    settings.session_id = "12345678";
    settings.role = 2;
    settings.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
    settings.network_settings.target_address = "127.0.0.1";
    settings.network_settings.target_port = static_cast<std::uint32_t>(std::atoi(line));
    // Has to be a key of server_map below, whose entry 1 carries the public key of the certificate
    // made above.
    settings.server_id = 1;
    const std::string pub = hx_test::ReadFile(dir.file("leaf.pub"));
    sl::ServerListEntry entry;
    entry.mPublicKey.assign(pub.begin(), pub.end());
    settings.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, entry}});
    settings.encryption_key_callback = {&AnswerPassword, nullptr};

    hx::smart_ptr::Ptr<ClientStack> stack(new ClientStack);
    Reports reports;
    stack->mConnectSignal.connect(&reports, &Reports::OnConnect);
    stack->mCloseSignal.connect(&reports, &Reports::OnClose);
    // Waiting for the close report as well keeps the next Connect from starting on a stack that is
    // still closing.
    auto once = [&]() {
        hx::ErrorID e = stack->Connect(settings);
        // e holds Connect's immediate result at first, then WaitConnect overwrites it with the
        // reported one, so the order of these tests matters.
        if (e != hx::NoError || !reports.WaitConnect(e) || e != hx::NoError) return false;
        stack->Close(hx::sl_UserCancelsConnection);
        return reports.WaitClose(e);
    };
    // A failure here makes the loop below run no iterations, yet the cleanup after it is still
    // reached.
    if (!once()) state.SkipWithError("handshake failed");  // warms the pool and the timer up
    for (auto _ : state) {
        if (!once()) {
            state.SkipWithError("handshake failed");
            // SkipWithError does not end a range-based loop by itself.
            break;
        }
    }
    // Lets go of the stack while reports still exists, and before pclose waits for the server
    // process to exit.
    stack = hx::smart_ptr::Ptr<ClientStack>();
    ::pclose(server);
}
// Real time is measured because much of a round is spent in the server process and in waiting,
// which this thread's CPU time would miss.
BENCHMARK(BM_ClientHandshake)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
