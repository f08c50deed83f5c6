// A session server and a client, chosen by the fuzzer, against an
// authentication layer in a server role over a scripted transport. The
// first byte picks role 4 or 5 (bit 0) and whether the session requires a
// password (bit 1). The harness sends a genuine "certif" and opens the
// server key message, so that what follows can be encrypted under the
// layer's key; after a key assignment the harness follows the assigned key.
// Then come chunks of [kind, u16 length, bytes]: bytes as they are, a body
// sent as an encrypted message, a header block alone announcing the u32 in
// the bytes, or the transport closing. The layer must never report more
// than once, report success only after handing up a 16-byte key and an
// 8-byte IV, never ask for more than a bounded read, and end closed with
// its handshake state back at 0 when it failed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/serialization/layers/ScriptedServer.h"
#include "../tests/serialization/layers/ScriptedWire.h"
#include "layers/AuthenticationFraming.h"
#include "layers/AuthenticationLayer.h"

namespace {

using stack_test::CheckedReports;
using stack_test::ServerIdentity;
using stack_test::ServerSide;
using stack_test::WireBottom;
typedef sl::AuthenticationLayer<WireBottom> Layer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Layer layer;
    CheckedReports upper;
    layer.ConnectCallBacks(nullptr, nullptr, nullptr, nullptr, &CheckedReports::OnConnected, &upper, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &CheckedReports::OnSet, &upper);
    WireBottom& wire = layer;
    sl::CONNECTION_SETTINGS settings;
    settings.server_id = 1;
    sl::ServerListEntry entry;
    entry.mPublicKey = ServerIdentity::Get().publicKey;
    settings.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, entry}});
    settings.role = (data[0] & 1) ? 5 : 4;
    settings.passwordRequired = (data[0] & 2) != 0;
    settings.pwdDevKey.assign(16, 0x5A);
    settings.pwdSalt.assign(8, 0xA5);
    if (layer.Accept(settings, sl::AcceptHandle(1)) != hx::NoError) abort();
    wire.ReportConnected(hx::NoError);
    ServerSide server;
    wire.Feed(ServerSide::Certif());
    if (!server.OpenRoleKey(wire.mWritten, 13)) abort();

    std::size_t at = 1;
    while (at + 3 <= size && wire.mState == sl::CONNECTED && layer.mState == sl::CONNECTING) {
        const unsigned kind = data[at] % 4;
        const std::size_t n = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        const std::string bytes = input.substr(at + 3, n);
        at += 3 + n;
        if (kind == 0) {
            wire.Feed(bytes);
        } else if (kind == 1) {
            const int before = layer.GetHandshakeState();
            wire.Feed(server.Message(bytes));
            std::vector<std::uint8_t> key, iv;
            bool wait = false;
            if (before == Layer::HS_ASSIGN_HEADER && sl::auth::ParseKeyAssignment(stack_test::Vec(bytes), key, iv, wait))
                server.Rekey(key, iv);
        } else if (kind == 2) {
            std::uint32_t l = 0;
            std::memcpy(&l, bytes.data(), std::min<std::size_t>(4, bytes.size()));
            wire.Feed(server.Header(l));
        } else {
            wire.ReportClosed(hx::sl_ConnectionClosed);
        }
    }
    if (upper.reports > 1 || wire.mLargestRead > sl::auth::kMaxBody) abort();
    if (layer.mState == sl::CLOSED && layer.GetHandshakeState() != 0) abort();
    if (upper.reports == 1 && upper.error != hx::NoError && layer.mState != sl::CLOSED) abort();
    return 0;
}
