// The session server's side of a client handshake, chosen by the fuzzer: an
// authentication layer in the client role over a scripted transport. The
// first byte says whether the harness opens with a genuine "certif" (then
// it reads the client key message, opens it with the certificate's private
// key and can encrypt what follows under the session key). Then come chunks
// of [kind, u16 length, bytes]: bytes as they are, a body sent as an
// encrypted message, a header block alone announcing the u32 in the bytes,
// or the transport closing. The layer must never report more than once,
// report success only after handing up a 16-byte key and an 8-byte IV,
// never ask for more than a bounded read, and end closed with its handshake
// state back at 0 when it failed.
//
// Inputs that carry "pwdreq" are skipped: that step derives a key on the
// worker pool for tens of milliseconds; its body parser has its own target
// (handshake_bodies).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/serialization/layers/ScriptedServer.h"
#include "../tests/serialization/layers/ScriptedWire.h"
#include "FuzzSupport.h"
#include "HandshakeFuzz.h"
#include "layers/AuthenticationFraming.h"
#include "layers/AuthenticationLayer.h"
#include "io/Path.h"

namespace {

using stack_test::WireBottom;

using stack_test::CheckedReports;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const stack_test::ServerIdentity& identity = fuzz::HandshakeIdentity();
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size < 1 || input.find("pwdreq") != std::string::npos) return 0;

    sl::AuthenticationLayer<WireBottom> layer;
    CheckedReports upper;
    layer.ConnectCallBacks(nullptr, nullptr, nullptr, nullptr, &CheckedReports::OnConnected, &upper, nullptr, nullptr,
                           &CheckedReports::OnClosed, &upper, nullptr, nullptr, nullptr, nullptr, &CheckedReports::OnSet, &upper);
    WireBottom& wire = layer;
    sl::CONNECTION_SETTINGS settings;
    settings.session_id = "12345678";
    settings.server_id = 1;
    sl::ServerListEntry entry;
    entry.mPublicKey = identity.publicKey;
    settings.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, entry}});
    if (layer.Connect(settings) != hx::NoError) abort();
    wire.ReportConnected(hx::NoError);

    sl::EncryptionHelper server;
    std::size_t at = 1;
    if (data[0] & 1) {
        wire.Feed("certif" + fuzz::U16(identity.certificate.size()) + identity.certificate);
        const std::string& written = wire.mWritten;
        if (written.size() < 20) abort();
        const std::size_t n = static_cast<unsigned char>(written[18]) | (static_cast<unsigned char>(written[19]) << 8);
        const std::vector<unsigned char> block = identity.Open(written.substr(20, n));
        if (block.size() != 36) abort();
        server.setKey(block.data() + 10, 16);
        server.initCipherEncrypt_cbc(block.data() + 28);
    }
    while (at + 3 <= size && wire.mState == sl::CONNECTED && layer.mState == sl::CONNECTING) {
        const unsigned kind = data[at] % 4;
        const std::size_t n = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        const std::string bytes = input.substr(at + 3, n);
        at += 3 + n;
        hx::mem::MemoryAtomList out;
        if (kind == 0) {
            wire.Feed(bytes);
        } else if (kind == 1) {
            const std::vector<std::uint8_t> body(bytes.begin(), bytes.end());
            sl::auth::EncodeMessage(server, body, out);
            wire.Feed(fuzz::Bytes(out));
            std::vector<std::uint8_t> iv;
            std::string options;
            // The server's chain restarts from the IV of its "authok", as the client's does.
            if (sl::auth::BodyTag(body) == "authok" && sl::auth::ParseAuthok(body, iv, options))
                server.initCipherEncrypt_cbc(iv.data());
        } else if (kind == 2) {
            std::uint32_t l = 0;
            std::memcpy(&l, bytes.data(), std::min<std::size_t>(4, bytes.size()));
            sl::encryption::EncodeHeader(server, l, out);
            wire.Feed(fuzz::Bytes(out));
        } else {
            wire.ReportClosed(hx::sl_ConnectionClosed);
        }
    }
    if (upper.reports > 1 || wire.mLargestRead > sl::auth::kMaxBody) abort();
    if (layer.mState == sl::CLOSED && layer.GetHandshakeState() != 0) abort();
    if (upper.reports == 1 && upper.error != hx::NoError && layer.mState != sl::CLOSED) abort();
    return 0;
}
