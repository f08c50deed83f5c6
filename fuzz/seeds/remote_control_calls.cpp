// Seeds for remote_control_calls: what a steering peer, a showing pointer
// and an overlay pointer send (a snapshot and calls of every kind), as
// input records behind the byte that chooses the domain.
#include <string>

#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../FuzzSupport.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteOverlayPeerClient.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"

namespace {

// Writes the packets sink got as seeds for the domain chosen by selector.
void WriteSeeds(const std::string& folder, char selector, const std::string& name, serial_test::RecordingSink& sink) {
    // The selector stands once at the front of the joined input, while each single-packet seed
    // gets its own copy. With selector 1 and records A and B the files hold 1A, 1B and 1AB. If the
    // sink got no packets, only the "_all" file is written, holding just the selector.
    std::string all(1, selector);
    int n = 0;
    for (const serial_test::PacketPtr& packet : sink.Packets()) {
        const std::string record = serial_test::PacketRecord(*packet);
        fuzz::WriteSeed(folder, name + std::to_string(n++), std::string(1, selector) + record);
        all += record;
    }
    fuzz::WriteSeed(folder, name + "_all", all);
}

}  // namespace

// Runs three senders one after another, each in its own block with its own sink. In each block the
// sink is connected before the calls, so that it records them, and the seeds are written before it
// is disconnected.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using service_layer::InputEvents;
    const zelto::Handle own(0x01000000, 0x00000A01);
    {
        service_layer::RemoteControlPeerClient_linux sender;
        {
            // The lock covers only the write of mOwnHandle; the inner braces release it before the
            // sink is connected and the events are sent.
            hx::threading::Lock lock(sender.GetDomainLock());
            sender.mOwnHandle = own;
        }
        serial_test::RecordingSink sink;
        sender.ConnectSink(sender.GetChannelId(), sink);
        sender.SendControlKeyboardEvent(zelto::Handle(), 0x61, InputEvents::rfbKeyPressed, true);
        sender.SendControlKeyboardEvent(zelto::Handle(), 0xFF08, InputEvents::rfbKeyReleased, true);
        // An x of 40000 lies above 32767, the largest signed 16-bit value.
        sender.SendRemoteControlMouseEvent(zelto::Handle(), InputEvents::rfbButton1MaskDown, 0, hx::Point(40000, 12));
        // Here -128 is the lowest signed 8-bit value, and the negative x puts the point left of
        // the origin.
        sender.SendRemoteControlMouseEvent(zelto::Handle(), InputEvents::rfbNone, -128, hx::Point(-3, 70));
        // The selector is the byte with value 0, not the digit '0'; the other two blocks pass 1
        // and 2 in the same way.
        WriteSeeds(argv[1], 0, "control", sink);
        // The sink was declared after the sender and so is destroyed first; disconnecting here
        // ends the link while both still exist.
        sender.DisconnectSink(sender.GetChannelId(), sink);
    }
    {
        // The pointer stays empty: the client is built without an input control server.
        hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
        service_layer::ShowOwnMouseClient sender(server);
        serial_test::RecordingSink sink;
        sender.ConnectSink(sender.GetChannelId(), sink);
        // 0x7FFF is the largest signed 16-bit x; the next call uses -1, and the overlay block
        // below uses 0x8000, one past this limit.
        sender.SendMouseEvent(own, InputEvents::rfbNone, hx::Point(0x7FFF, 3), InputEvents::PV_HAND, true);
        sender.SendMouseEvent(own, InputEvents::rfbLShift, hx::Point(-1, 0), InputEvents::PV_NONE, false);
        WriteSeeds(argv[1], 1, "pointer", sink);
        sender.DisconnectSink(sender.GetChannelId(), sink);
    }
    {
        service_layer::RemoteOverlayPeerClient sender(own);
        // Sending is switched on before the sink connects and before the mouse event is sent.
        sender.SetSending(true);
        serial_test::RecordingSink sink;
        sender.ConnectSink(sender.GetChannelId(), sink);
        sender.SendMouseEvent(own, InputEvents::rfbButton2MaskUp, 0, hx::Point(0x8000, 20));
        WriteSeeds(argv[1], 2, "overlay", sink);
        sender.DisconnectSink(sender.GetChannelId(), sink);
    }
    return 0;
}
