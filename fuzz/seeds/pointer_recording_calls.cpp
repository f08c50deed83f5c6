// Seeds for pointer_recording_calls: what a showing pointer client sends to
// a new receiver (its snapshot) and its calls (named and unnamed shapes,
// positions at both ends of the range, both handle flags), as input records.
#include <string>

#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../PacketSeeds.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using service_layer::InputEvents;
    const zelto::Handle own(0x01000000, 0x00000A01);
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
    service_layer::ShowOwnMouseClient sender(server);
    serial_test::RecordingSink sink;
    sender.ConnectSink(sender.GetChannelId(), sink);
    sender.SendMouseEvent(own, InputEvents::rfbNone, hx::Point(10, 20), InputEvents::PV_ARROW, true);
    sender.SendMouseEvent(own, InputEvents::rfbLShift, hx::Point(0x7FFF, 0xFFFF), InputEvents::PV_HAND, false);
    sender.SendMouseEvent(own, InputEvents::rfbButton1MaskDown, hx::Point(0, 0), 200, true);
    sender.SendMouseEvent(own, InputEvents::rfbNone, hx::Point(0x8000, 5), InputEvents::PV_NONE, true);
    fuzz::WritePacketSeeds(argv[1], sink.Packets());
    sender.DisconnectSink(sender.GetChannelId(), sink);
    return 0;
}
