// Calls of the remote-control channels from a peer: the first byte chooses
// the domain (0: the remote-control peer, granted to the sender of the
// seeds; 1: the shared own pointer; 2: the overlay pointer, receiving), the
// rest is a series of packet records: one flag byte (bit 0: snapshot), a
// 16-bit little-endian length, then that many packet bytes. The domain
// starts numbered by a snapshot. There is no X display, so injection does
// nothing; after every packet the domain has no open numbering and no call
// pending.
#include <cstdint>
#include <cstdlib>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteOverlayPeerClient.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"

namespace {

void Feed(sl::SerialDomain& domain, const uint8_t* data, size_t size) {
    {
        serial_test::PacketPtr start(new sl::SerialScatterGather);
        start->mSnapshot = true;
        domain.WriteEvent(start);
    }
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        domain.WriteEvent(packet);
        if (!domain.mReceiveNumbering.empty() || domain.mInvokeOnReceive || domain.mCallArgumentsPending) abort();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool noDisplay = unsetenv("DISPLAY") == 0;
    (void)noDisplay;
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0: {
            service_layer::RemoteControlPeerClient_linux peer;
            peer.AllowRemoteControl(zelto::Handle(0x01000000, 0x00000A01));
            Feed(peer, data + 1, size - 1);
            peer.DenyRemoteControl();
            break;
        }
        case 1: {
            hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
            service_layer::ShowOwnMouseClient pointer(server);
            Feed(pointer, data + 1, size - 1);
            break;
        }
        default: {
            service_layer::RemoteOverlayPeerClient overlay{zelto::Handle()};
            overlay.SetReceiving(true);
            Feed(overlay, data + 1, size - 1);
            break;
        }
    }
    return 0;
}
