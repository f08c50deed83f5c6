// Calls of the remote-control channel from a peer: a series of packets
// delivered to a peer that has granted control to the sender of the seeds.
// Input records: one flag byte (bit 0: snapshot), a 16-bit little-endian
// length, then that many packet bytes. The peer starts numbered by a
// snapshot. There is no X display, so injection does nothing; after every
// packet the domain has no open numbering and no call pending.
#include <cstdint>
#include <cstdlib>

#include "../tests/serialization/SerialTestDomain.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool noDisplay = unsetenv("DISPLAY") == 0;
    (void)noDisplay;
    service_layer::RemoteControlPeerClient_linux peer;
    peer.AllowRemoteControl(zelto::Handle(0x01000000, 0x00000A01));
    {
        serial_test::PacketPtr start(new sl::SerialScatterGather);
        start->mSnapshot = true;
        peer.WriteEvent(start);
    }
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        peer.WriteEvent(packet);
        if (!peer.mReceiveNumbering.empty() || peer.mInvokeOnReceive || peer.mCallArgumentsPending) abort();
    });
    peer.DenyRemoteControl();
    return 0;
}
