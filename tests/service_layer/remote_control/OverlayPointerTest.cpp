// The overlay pointer: every viewer event goes to the partner while sending
// (the calls against the encoder), the partner's pointer comes back shifted
// by the virtual desktop's origin while receiving, and the owner's switches
// race the viewer thread safely.

#include "ChannelLoopback.h"

#include "remote_control/RemoteOverlayPeerClient.h"

#include "Threads.h"
#include "XServer.h"

namespace {

using namespace channel_test;
using service_layer::InputEvents;
using service_layer::RemoteOverlayPeerClient;

const zelto::Handle kOverlayOwnHandle(0x01000000, 0x00000A01);

// An overlay client on a display layout whose virtual desktop starts left
// of the main display.
class ShiftedOverlay : public RemoteOverlayPeerClient {
public:
    ShiftedOverlay() : RemoteOverlayPeerClient(zelto::Handle()) {}
    ~ShiftedOverlay() override { disconnect_all(); }

protected:
    hx::Point GetVirtualOrigin() const override { return hx::Point(-1280, 0); }
};

TEST(OverlayPointerTest, EveryViewerEventGoesWhileSendingWithTheOwnHandle) {
    RemoteOverlayPeerClient client{zelto::Handle()};
    EXPECT_EQ(client.GetChannelId(), 0x3AD3);
    RecordingSink sink;
    client.ConnectSink(0x3AD3, sink);

    // Not sending: nothing.
    client.SendMouseEvent(kOverlayOwnHandle, InputEvents::rfbButton1MaskDown, 0, hx::Point(300, 400));
    EXPECT_EQ(sink.Got().size(), 1u);

    // Sending as the viewer's slot; before the first peer connection the
    // handle is the one the owner gave (all ones). Identical events go
    // twice, and the wheel is not sent.
    client.SetSending(true);
    InputEvents::GetRemoteMouseEvent().connect(&client, &RemoteOverlayPeerClient::SendMouseEvent);
    InputEvents::GetRemoteMouseEvent()(kOverlayOwnHandle, InputEvents::rfbButton1MaskDown, 0, hx::Point(300, 400));
    InputEvents::GetRemoteMouseEvent()(kOverlayOwnHandle, InputEvents::rfbButton1MaskDown, 3, hx::Point(300, 400));
    InputEvents::GetRemoteMouseEvent().disconnect(&client, &RemoteOverlayPeerClient::SendMouseEvent);
    client.SetOwnHandle(kOverlayOwnHandle);
    client.SendMouseEvent(zelto::Handle(), InputEvents::rfbNone, 0, hx::Point(0x8000, 20));
    const std::vector<std::string> data = sink.Data();
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(HexText(data[1]), HexText(Encoder().calls.at("overlay_event")));
    EXPECT_EQ(HexText(data[2]), HexText(Encoder().calls.at("overlay_event")));
    EXPECT_EQ(data[1].size(), 6u + 16u);
    EXPECT_EQ(HexText(data[3]), HexText(Encoder().calls.at("overlay_x8000")));

    client.SetSending(false);
    client.SendMouseEvent(kOverlayOwnHandle, InputEvents::rfbNone, 0, hx::Point(1, 1));
    EXPECT_EQ(sink.Got().size(), 4u);
    client.DisconnectSink(0x3AD3, sink);
}

TEST(OverlayPointerTest, AReceivedPointerIsShiftedByTheVirtualOriginWhileReceiving) {
    ShiftedOverlay receiver;
    PointerRecorder recorder;
    receiver.mOverlayPeerMouseSignal.connect(&recorder, &PointerRecorder::On);
    RemoteOverlayPeerClient sender{zelto::Handle()};
    sender.ConnectSink(0x3AD3, receiver);  // numbers the receiver
    sender.DisconnectSink(0x3AD3, receiver);
    auto deliver = [&](const char* name) {
        sl::SerialScatterGatherPtr packet = stack_test::Packet(0x3AD3, Encoder().calls.at(name));
        receiver.WriteEvent(packet);
    };
    deliver("overlay_10_20");  // not receiving: dropped
    EXPECT_TRUE(recorder.got.empty());
    receiver.SetReceiving(true);
    deliver("overlay_10_20");
    deliver("overlay_x8000");
    EXPECT_EQ(recorder.got, (std::vector<std::string>{"1000000,a01 1 -1270,20 0 0", "1000000,a01 0 -34048,20 0 0"}));
}

TEST(OverlayPointerTest, WithTheX11DescriptionPositionsPassUnchanged) {
    hx_test::UseXServer();
    RemoteOverlayPeerClient receiver{zelto::Handle()};
    PointerRecorder recorder;
    receiver.mOverlayPeerMouseSignal.connect(&recorder, &PointerRecorder::On);
    receiver.SetReceiving(true);
    RemoteOverlayPeerClient sender{zelto::Handle()};
    sender.ConnectSink(0x3AD3, receiver);
    sender.SetSending(true);
    sender.SetOwnHandle(kOverlayOwnHandle);
    sender.SendMouseEvent(zelto::Handle(), InputEvents::rfbButton3MaskUp, 0, hx::Point(10, 20));
    sender.DisconnectSink(0x3AD3, receiver);
    EXPECT_EQ(recorder.got, (std::vector<std::string>{"1000000,a01 4 10,20 0 0"}));
}

TEST(OverlayPointerTest, TheOwnersSwitchesRaceTheViewerThreadSafely) {
    RemoteOverlayPeerClient client{zelto::Handle()};
    RecordingSink sink;
    client.ConnectSink(0x3AD3, sink);
    // The owner has a handle before anything is sent; the threads then only
    // switch between two whole handles.
    client.SetOwnHandle(kOverlayOwnHandle);
    hx_test::RunConcurrently(4, [&](int i) {
        for (int round = 0; round < 200; ++round) {
            if (i == 0) {
                client.SetSending(round % 2 == 0);
                client.SetReceiving(round % 3 == 0);
                client.SetOwnHandle(round % 2 ? kOverlayOwnHandle : zelto::Handle(0x01000000, 0x00000B02));
            } else {
                client.SendMouseEvent(zelto::Handle(), InputEvents::rfbNone, 0, hx::Point(i, round));
            }
        }
    });
    client.DisconnectSink(0x3AD3, sink);
    // Every call carries one of the two handles whole.
    for (const std::string& call : sink.Data()) {
        if (call.size() != 22) continue;  // the snapshot
        const std::string handle = HexText(call.substr(6, 8));
        EXPECT_TRUE(handle == "00000001010a0000" || handle == "00000001020b0000") << handle;
    }
}

}  // namespace
