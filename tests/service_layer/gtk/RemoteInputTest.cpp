// The viewer and the partner: xdotool moves, clicks, scrolls and types in a
// viewer window under openbox; the events reach the process's remote input
// signals in pixels of the shared desktop, and through a remote-control peer
// and a pair of loopback stacks the partner's peer. The other way, the
// pointer a partner shows is painted by the viewer.

// The stacks first: Xlib defines macros (Below, None) that their names use.
#include "../remote_control/ChannelLoopback.h"
#include "ViewerTestSupport.h"

#include "linux/SimpleViewer.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "../remote_control/WatchedPeer.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"

namespace {

using namespace viewer_test;
using channel_test::WatchedPeer;
using gl::SimpleViewer;
using service_layer::BitmapViewProperties;

// What reached the remote signals, waited for with a generous time-out.
class RemoteInputs : public hx::delegate::comfort::CallBack {
public:
    RemoteInputs() {
        InputEvents::GetRemoteMouseEvent().connect(this, &RemoteInputs::OnMouse);
        InputEvents::GetRemoteKeyEvent().connect(this, &RemoteInputs::OnKey);
    }
    ~RemoteInputs() { disconnect_all(); }
    void OnMouse(zelto::Handle handle, InputEvents::MODIFIERS modifiers, std::int16_t wheel, hx::Point at) {
        add(handle, "mouse " + std::to_string(modifiers) + " " + std::to_string(wheel) + " " + std::to_string(at.x) +
                        "," + std::to_string(at.y));
    }
    void OnKey(zelto::Handle handle, std::uint16_t value, InputEvents::MODIFIERS modifiers, bool flag) {
        add(handle, "key " + std::to_string(value) + " " + std::to_string(modifiers) + (flag ? " true" : " false"));
    }
    // Waits until text has arrived since the last wait.
    void WaitFor(const std::string& text) {
        std::unique_lock<std::mutex> guard(mMutex);
        const bool ok = mChanged.wait_for(guard, std::chrono::seconds(60), [&] {
            for (std::size_t i = 0; i < mEvents.size(); ++i)
                if (mEvents[i] == text) {
                    mEvents.erase(mEvents.begin(), mEvents.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(ok) << "no '" << text << "' on the remote signals";
    }

private:
    void add(zelto::Handle handle, const std::string& text) {
        EXPECT_TRUE(handle.IsNone());
        std::lock_guard<std::mutex> guard(mMutex);
        mEvents.push_back(text);
        mChanged.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
};

void Xdotool(const std::string& arguments) { hx_test::CommandOutput("xdotool " + arguments); }

class RemoteInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartViewerServices(hx_test::WithWindowManager); }
};

TEST_F(RemoteInputTest, ViewerInputLeavesInDesktopPixelsAndReachesThePartnersPeer) {
    EXPECT_EQ(SimpleViewer::DesktopPixels(hx::Point(32767, 32767), 1280, 960), hx::Point(1280, 960));
    EXPECT_EQ(SimpleViewer::DesktopPixels(hx::Point(16383, 1), 1280, 960), hx::Point(639, 0));

    // A steers B: A on the viewer's signals, B's peer noting what arrives
    // (B grants nothing, so nothing is injected into this display).
    channel_test::Worker threadA, threadB;
    service_layer::RemoteControlPeerClient_linux a;
    WatchedPeer b;
    channel_test::SetOwnHandle(a, zelto::Handle(0x01000000, 0x00000A01));
    channel_test::StackPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.Attach(b, *pair.mServer, false, true, threadB.info());
    pair.Attach(a, *pair.mClient, true, true, threadA.info());
    ASSERT_TRUE(channel_test::Eventually([&] { return channel_test::ReceiveNumbered(b, b.mRcpControlPeerMouse); }));
    a.StartRemoteControling();

    const Ptr<BitmapViewProperties> model(new BitmapViewProperties(Picture(1280, 960)));
    SimpleViewer viewer(model.get());
    RemoteInputs remote;
    ASSERT_TRUE(viewer.Create("viewer", 0, 0, 0, false, 0, false, hx::Rect(0, 0, 640, 480)));
    Settle();
    const std::string area = std::to_string(DrawingXid(*model->mWindowContext));

    // At 1:1 a drawing-area point is the desktop pixel.
    Xdotool("mousemove --sync --window " + area + " 130 90");
    remote.WaitFor("mouse 0 0 130,90");
    Xdotool("click 1");
    remote.WaitFor("mouse 16 0 130,90");
    remote.WaitFor("mouse 1 0 130,90");
    Xdotool("click 4");
    remote.WaitFor("mouse 0 128 130,90");
    Xdotool("windowfocus --sync " + area);
    Xdotool("key a");
    remote.WaitFor("key 97 4194304 true");
    remote.WaitFor("key 97 8388608 true");

    // Zoomed to half size, every view point doubles.
    viewer.ActivateZoom(true);
    Settle();
    Xdotool("mousemove --sync --window " + area + " 201 151");
    remote.WaitFor("mouse 0 0 402,302");
    Xdotool("click 5");
    remote.WaitFor("mouse 0 -128 402,302");

    // The partner's peer got the same events in the same order (between
    // them perhaps moves the window's layout changes caused), with A's
    // handle.
    ASSERT_TRUE(channel_test::Eventually([&] {
        const std::vector<WatchedPeer::Mouse> mice = b.Mice();
        return !mice.empty() && mice.back().wheel == -128 && b.Keys().size() == 2;
    }));
    const std::vector<WatchedPeer::Mouse> mice = b.Mice();
    std::vector<std::string> got;
    for (const WatchedPeer::Mouse& m : mice)
        got.push_back(std::to_string(m.modifiers) + " " + std::to_string(m.wheel) + " " + std::to_string(m.position.x) +
                      "," + std::to_string(m.position.y));
    const std::vector<std::string> expected = {"0 0 130,90", "16 0 130,90",  "1 0 130,90",
                                               "0 128 130,90", "0 0 402,302", "0 -128 402,302"};
    std::size_t next = 0;
    for (const std::string& g : got)
        if (next < expected.size() && g == expected[next]) ++next;
    EXPECT_EQ(next, expected.size()) << ::testing::PrintToString(got);
    for (const WatchedPeer::Mouse& m : mice) EXPECT_EQ(m.sender, zelto::Handle(0x01000000, 0x00000A01));
    ASSERT_EQ(b.Keys().size(), 2u);
    EXPECT_EQ(b.Keys()[0].keysym, 0x61u);
    EXPECT_TRUE(b.Keys()[0].pressed);
    EXPECT_FALSE(b.Keys()[1].pressed);

    a.StopRemoteControling();
    viewer.CloseAndDelete();
}

// A shared own pointer a partner shows is painted where the viewer's
// pointer painting puts it, and shape 15 takes it away again.
TEST_F(RemoteInputTest, ASharedPointerIsPaintedAndHiddenByTheViewer) {
    const Ptr<hx::Bitmap> desktop = Picture(640, 480);
    const Ptr<BitmapViewProperties> model(new BitmapViewProperties(desktop));
    gl::SimpleViewer viewer(model.get());
    ASSERT_TRUE(viewer.Create("pointer", 0, 0, 0, false, 0, false, hx::Rect(0, 0, 700, 520)));
    model->InvalidBitmap();
    EXPECT_EQ(XwdDifferences(*model->mWindowContext, *desktop), 0);

    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
    service_layer::ShowOwnMouseClient sender(server), receiver(server);
    receiver.mShowOwnMouseSignal.connect(model.get(), &BitmapViewProperties::PaintMouse);
    sender.ConnectSink(sender.GetChannelId(), receiver);
    sender.SendMouseEvent(zelto::Handle(), InputEvents::rfbNone, hx::Point(16383, 16383), InputEvents::PV_ARROW,
                          false);
    EXPECT_TRUE(model->mWindowContext->IsMouseVisible());
    EXPECT_EQ(XwdDifferences(*model->mWindowContext, *Composed(*desktop, hx::Point(319, 239)), 0.5), 0);
    sender.SendMouseEvent(zelto::Handle(), InputEvents::rfbNone, hx::Point(16383, 16383), InputEvents::PV_NONE,
                          false);
    EXPECT_FALSE(model->mWindowContext->IsMouseVisible());
    EXPECT_EQ(XwdDifferences(*model->mWindowContext, *desktop), 0);
    sender.DisconnectSink(sender.GetChannelId(), receiver);
    viewer.CloseAndDelete();
}

}  // namespace
