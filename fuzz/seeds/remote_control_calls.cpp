// Seeds for remote_control_calls: what a steering peer sends, a snapshot and
// key and mouse calls of both kinds, as input records.
#include <string>

#include "../../tests/serialization/SerialTestDomain.h"
#include "../FuzzSupport.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using service_layer::InputEvents;
    service_layer::RemoteControlPeerClient_linux sender;
    {
        hx::threading::Lock lock(sender.GetDomainLock());
        sender.mOwnHandle = zelto::Handle(0x01000000, 0x00000A01);
    }
    serial_test::RecordingSink sink;
    sender.ConnectSink(sender.GetChannelId(), sink);
    sender.SendControlKeyboardEvent(zelto::Handle(), 0x61, InputEvents::rfbKeyPressed, true);
    sender.SendControlKeyboardEvent(zelto::Handle(), 0xFF08, InputEvents::rfbKeyReleased, true);
    sender.SendRemoteControlMouseEvent(zelto::Handle(), InputEvents::rfbButton1MaskDown, 0, hx::Point(40000, 12));
    sender.SendRemoteControlMouseEvent(zelto::Handle(), InputEvents::rfbNone, -128, hx::Point(-3, 70));
    std::string all;
    int n = 0;
    for (const serial_test::PacketPtr& packet : sink.Packets()) {
        const std::string record = serial_test::PacketRecord(*packet);
        fuzz::WriteSeed(argv[1], "packet" + std::to_string(n++), record);
        all += record;
    }
    fuzz::WriteSeed(argv[1], "all", all);
    sender.DisconnectSink(sender.GetChannelId(), sink);
    return 0;
}
