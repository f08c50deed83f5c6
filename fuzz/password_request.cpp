// The client's answers to the session server's password requests: a client
// handshake over a scripted transport taken through a genuine certificate,
// "accept" and "authok" to the point where the server may ask for the
// password; then the fuzzer's input gives the password the user types and
// the bodies of "pwdreq" messages (each behind the tag), sent one by one. A
// request the client cannot read closes it; every other one is answered, on
// the worker pool, with exactly one password message whose proof is checked
// against OpenSSL's PBKDF2 and Blowfish-CBC (with the fuzzing build's
// iteration count), and the client goes on waiting for the server.
//
// Input: u8 n, n bytes of password, then chunks of u16 length and bytes.
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../tests/serialization/layers/ScriptedServer.h"
#include "../tests/serialization/layers/ScriptedWire.h"
#include "layers/AuthenticationFraming.h"
#include "layers/AuthenticationLayer.h"
#include "layers/EncryptionHelper.h"
#include "FuzzSupport.h"
#include "HandshakeFuzz.h"
#include "io/Path.h"

namespace {

using stack_test::CheckedReports;
using stack_test::WireBottom;
typedef std::vector<std::uint8_t> Bytes;
typedef sl::AuthenticationLayer<WireBottom> Client;

struct Typed {
    std::string password;
    std::atomic<int> asked{0};
    static bool Answer(const std::string&, std::string& password, void* self) {
        Typed* typed = static_cast<Typed*>(self);
        password = typed->password;
        ++typed->asked;
        return true;
    }
};

// The proof of password for challenge and salt, computed apart from the
// client's code.
Bytes Proof(const std::string& password, const Bytes& challenge, const Bytes& salt) {
    const std::string normal = sl::EncryptionHelper::normalizePassword(password);
    unsigned char key[16];
    if (PKCS5_PBKDF2_HMAC_SHA1(normal.data(), static_cast<int>(normal.size()), salt.data(), 8,
                               static_cast<int>(sl::EncryptionHelper::Pbkdf2Iterations()), sizeof key, key) != 1)
        abort();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(challenge.size() + 16);
    int n = 0, tail = 0;
    const bool ok = cipher && ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, 16) == 1 &&
                    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, salt.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, challenge.data(), static_cast<int>(challenge.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) abort();
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Waits until the client has taken the request (the wire may hand it over
// on the pool thread that is still serving the previous answer's read): it
// asked for the password, or it closed. Then waits until the answer running
// on the pool has been handed to the client and written (the client then
// reads again).
void WaitForAnswer(const Client& client, const Typed& typed, int asked) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (typed.asked.load() == asked && client.mState == sl::CONNECTING) {
        if (std::chrono::steady_clock::now() > end) abort();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int state = client.GetHandshakeState();
         state == Client::HS_ANSWERING || state == Client::HS_PASSWORD_WRITTEN; state = client.GetHandshakeState()) {
        if (std::chrono::steady_clock::now() > end) abort();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool providers = sl::EncryptionHelper::loadProviders();
    if (!providers || size < 1 || size < 1u + data[0]) return 0;
    const stack_test::ServerIdentity& identity = fuzz::HandshakeIdentity();
    Typed typed;
    typed.password.assign(reinterpret_cast<const char*>(data + 1), data[0]);

    Client client;
    CheckedReports upper;
    client.ConnectCallBacks(nullptr, nullptr, nullptr, nullptr, &CheckedReports::OnConnected, &upper, nullptr, nullptr,
                            &CheckedReports::OnClosed, &upper, nullptr, nullptr, nullptr, nullptr, &CheckedReports::OnSet,
                            &upper);
    WireBottom& wire = client;
    sl::CONNECTION_SETTINGS settings;
    settings.session_id = "12345678";
    settings.server_id = 1;
    sl::ServerListEntry entry;
    entry.mPublicKey = identity.publicKey;
    settings.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, entry}});
    settings.session_key_callback.mFunction = &Typed::Answer;
    settings.session_key_callback.mContext = &typed;
    if (client.Connect(settings) != hx::NoError) abort();
    wire.ReportConnected(hx::NoError);

    // The genuine opening: the client's key message opened with the
    // certificate's key gives the server its half of the chains.
    wire.Feed("certif" + fuzz::U16(identity.certificate.size()) + identity.certificate);
    const std::string opening = wire.mWritten;
    if (opening.size() < 20) abort();
    const std::size_t n = static_cast<unsigned char>(opening[18]) | (static_cast<unsigned char>(opening[19]) << 8);
    const std::vector<unsigned char> block = identity.Open(opening.substr(20, n));
    if (block.size() != 36) abort();
    sl::EncryptionHelper server;
    server.setKey(block.data() + 10, 16);
    server.initCipherEncrypt_cbc(block.data() + 28);
    const auto send = [&](const std::string& body) {
        hx::mem::MemoryAtomList out;
        sl::auth::EncodeMessage(server, Bytes(body.begin(), body.end()), out);
        wire.Feed(fuzz::Bytes(out));
    };
    send("accept" + fuzz::U16(3) + "srv");
    // Both chains run from the IV of "authok" on.
    const Bytes iv{1, 2, 3, 4, 5, 6, 7, 8};
    send("authok" + fuzz::U16(8) + std::string(iv.begin(), iv.end()) + fuzz::U16(0));
    server.initCipherEncrypt_cbc(iv.data());
    server.initCipherDecrypt_cbc(iv.data());
    if (client.GetHandshakeState() != Client::HS_GO_HEADER) abort();

    std::size_t at = 1u + data[0];
    while (size - at >= 2 && client.mState == sl::CONNECTING) {
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        const std::string fields(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        const std::string body = "pwdreq" + fields;
        Bytes challenge, salt;
        const bool readable = sl::auth::ParsePwdreq(Bytes(body.begin(), body.end()), challenge, salt);
        const std::size_t written = wire.mWritten.size();
        const int asked = typed.asked.load();
        send(body);
        WaitForAnswer(client, typed, asked);
        if (!readable) {
            if (client.mState != sl::CLOSED || wire.mWritten.size() != written) abort();
            break;
        }
        if (client.mState != sl::CONNECTING || client.GetHandshakeState() != Client::HS_GO_HEADER) abort();
        // Exactly one password message, under the server's chain.
        hx::mem::MemoryAtomList message;
        const std::string bytes = wire.mWritten.substr(written);
        message.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        std::uint32_t payload = 0;
        hx::mem::MemoryAtomList plain;
        if (sl::encryption::DecodeHeader(server, message, payload, sl::auth::kMaxBody, true) != hx::NoError ||
            sl::encryption::DecodePayload(server, message, payload, plain) != hx::NoError || !message.empty())
            abort();
        Bytes answer(plain.size()), proof;
        if (!answer.empty()) plain.copy(answer.data());
        if (!sl::auth::ParsePasswordMessage(answer, proof) || proof != Proof(typed.password, challenge, salt)) abort();
    }
    if (upper.reports > 1) abort();
    return 0;
}
