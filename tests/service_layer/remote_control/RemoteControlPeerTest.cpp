// The remote-control peer: its calls byte for byte against the encoder
// written from the wire tables (input_calls.py), what it sends and what it
// refuses to send, and steering end to end between participants over
// loopback stacks, the injection watched by the observer window.

// The stacks first: Xlib defines macros (Below, None) that their names use.
#include "ChannelLoopback.h"
#include "InputObserver.h"

#include "remote_control/linux/RemoteControlPeerClient_linux.h"

#include <X11/keysym.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "KeyboardLayout.h"
#include "LogCapture.h"
#include "WatchedPeer.h"
#include "XServer.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "remote_control/InputControlServer.h"

namespace {

using namespace channel_test;
using hx_test::InputObserver;
using service_layer::InputEvents;
using service_layer::RemoteControlPeerClient;
using service_layer::RemoteControlPeerClient_linux;
using channel_test::WatchedPeer;

const zelto::Handle kA(0x01000000, 0x00000A01);
const zelto::Handle kB(0x01000000, 0x00000B02);
const zelto::Handle kC(0x01000000, 0x00000C03);

InputEvents::MODIFIERS Bits(std::uint32_t bits) { return static_cast<InputEvents::MODIFIERS>(bits); }

// ---- the calls, without X ----

TEST(RemoteControlPeerWireTest, CallsAreTheEncodersBytesAndReadBack) {
    const Vectors& encoder = Encoder();
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
    std::unique_ptr<RemoteControlPeerClient> a(RemoteControlPeerClient::Create(false, server));
    EXPECT_TRUE(dynamic_cast<RemoteControlPeerClient_linux*>(a.get()));
    EXPECT_EQ(a->GetClassId(), encoder.ids.at("class RemoteControlPeerRMI"));
    EXPECT_EQ(a->GetClassId(), 0x8FEA);
    EXPECT_EQ(a->GetChannelId(), 0x0FEA);
    EXPECT_EQ(a->GetName(), "class RemoteControlPeerRMI");
    EXPECT_EQ(a->GetClassVersion()->GetVersion(), "1.8");
    EXPECT_EQ(a->mDomainProperty, 2);
    SetOwnHandle(*a, kA);

    RecordingSink sink;
    a->ConnectSink(0x0FEA, sink);
    ASSERT_EQ(sink.Got().size(), 1u);
    EXPECT_TRUE(sink.Got()[0].snapshot);

    const struct {
        std::uint16_t keyval;
        std::uint32_t modifiers;
        const char* vector;
    } keys[] = {
        {0x61, InputEvents::rfbKeyPressed, "key_a_pressed"},
        {0x61, InputEvents::rfbKeyReleased, "key_a_released"},
        {0x61, InputEvents::rfbNone, "key_a_released"},  // neither bit: a release
        {0x61, InputEvents::rfbKeyPressed | InputEvents::rfbKeyFromZelto, "key_a_pressed"},
        {0xFF08, InputEvents::rfbKeyPressed, "key_backspace_pressed"},
        {0xFF08, InputEvents::rfbKeyReleased, "key_backspace_released"},
        {0xFF0D, InputEvents::rfbKeyPressed, "key_return_pressed"},
    };
    std::vector<std::string> expected;
    for (const auto& k : keys) {
        a->SendControlKeyboardEvent(kC, k.keyval, Bits(k.modifiers), false);
        expected.push_back(encoder.calls.at(k.vector));
    }
    a->SendRemoteControlMouseEvent(kC, InputEvents::rfbButton1MaskDown, 0, hx::Point(40000, 300));
    expected.push_back(encoder.calls.at("mouse_x40000"));
    a->SendRemoteControlMouseEvent(kC, InputEvents::rfbNone, -128, hx::Point(5, 6));
    expected.push_back(encoder.calls.at("mouse_wheel_down"));

    const std::vector<std::string> data = sink.Data();
    ASSERT_EQ(data.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(HexText(data[i + 1]), HexText(expected[i])) << i;
    EXPECT_EQ(data[1].size(), 6u + 21u);
    EXPECT_EQ(data[8].size(), 6u + 18u);
    a->DisconnectSink(0x0FEA, sink);

    // The encoder's bytes read back on a partner that has had a snapshot;
    // x 40000 arrives as -25536. Nothing is allowed, so nothing is injected.
    WatchedPeer b;
    a->ConnectSink(0x0FEA, b);
    for (const char* name : {"key_a_pressed", "key_backspace_released", "mouse_x40000"}) {
        sl::SerialScatterGatherPtr packet = stack_test::Packet(0x0FEA, encoder.calls.at(name));
        b.WriteEvent(packet);
    }
    a->DisconnectSink(0x0FEA, b);
    const std::vector<WatchedPeer::Key> read = b.Keys();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].sender, kA);
    EXPECT_EQ(read[0].keyval, 0x61u);
    EXPECT_TRUE(read[0].pressed);
    EXPECT_EQ(read[0].unicode, 0x61u);
    EXPECT_EQ(read[0].keysym, 0x61u);
    EXPECT_FALSE(read[1].pressed);
    EXPECT_EQ(read[1].unicode, 0xE001u);
    ASSERT_EQ(b.Mice().size(), 1u);
    EXPECT_EQ(b.Mice()[0].position, hx::Point(-25536, 300));
    EXPECT_EQ(b.Mice()[0].modifiers, InputEvents::rfbButton1MaskDown);
}

TEST(RemoteControlPeerWireTest, AMouseEventIsSentOnlyWhenItDiffersFromTheLastOne) {
    RemoteControlPeerClient_linux a;
    SetOwnHandle(a, kA);
    const hx::Point p(10, 20), q(11, 20);
    // Before any partner had a snapshot: dropped, but it becomes the last one.
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, p);
    RecordingSink sink;
    a.ConnectSink(0x0FEA, sink);
    auto calls = [&] { return sink.Got().size() - 1; };
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, p);
    EXPECT_EQ(calls(), 0u);
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, q);
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, q);
    EXPECT_EQ(calls(), 1u);
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, p);
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, q);
    EXPECT_EQ(calls(), 3u);
    // Only the handle differs: not sent.
    a.SendRemoteControlMouseEvent(kC, InputEvents::rfbNone, 0, q);
    EXPECT_EQ(calls(), 3u);
    // The wheel and the bits count.
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 128, q);
    a.SendRemoteControlMouseEvent(kA, InputEvents::rfbButton1MaskDown, 128, q);
    EXPECT_EQ(calls(), 5u);
    a.DisconnectSink(0x0FEA, sink);

    // (rfbNone, 0, (0, 0)) as the first event of a new peer repeats the
    // initial last event: not sent.
    RemoteControlPeerClient_linux fresh;
    RecordingSink second;
    fresh.ConnectSink(0x0FEA, second);
    fresh.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, hx::Point(0, 0));
    EXPECT_EQ(second.Got().size(), 1u);
    fresh.DisconnectSink(0x0FEA, second);
}

TEST(RemoteControlPeerWireTest, RemoteControllingConnectsOnceAndTheShownSetIsASet) {
    {
        RemoteControlPeerClient_linux a;
        EXPECT_EQ(InputEvents::GetReceiveInputFocusEvent().GetNumberConnectedSlots(), 1);
        InputEvents::GetReceiveInputFocusEvent()(true);
        a.StartRemoteControling();
        a.StartRemoteControling();
        EXPECT_TRUE(InputEvents::IsRemoteControlling());
        EXPECT_EQ(InputEvents::GetRemoteMouseEvent().GetNumberConnectedSlots(), 1);
        EXPECT_EQ(InputEvents::GetRemoteKeyEvent().GetNumberConnectedSlots(), 1);
        a.StopRemoteControling();
        EXPECT_EQ(InputEvents::GetRemoteMouseEvent().GetNumberConnectedSlots(), 0);
        EXPECT_EQ(InputEvents::GetRemoteKeyEvent().GetNumberConnectedSlots(), 0);
        EXPECT_FALSE(InputEvents::IsRemoteControlling());

        a.ShowApplication(5);
        a.ShowApplication(5);
        a.ShowApplication(7);
        a.HideApplication(5);
        a.HideApplication(9);
        EXPECT_EQ(a.mShownApplications, std::set<std::uint32_t>{7});
        a.StartRemoteControling();
    }
    // A peer that ends while remote controlling takes its slots along.
    EXPECT_EQ(InputEvents::GetRemoteKeyEvent().GetNumberConnectedSlots(), 0);
    EXPECT_EQ(InputEvents::GetReceiveInputFocusEvent().GetNumberConnectedSlots(), 0);
}

// ---- steering between participants over loopback stacks ----

class SteeringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
    void SetUp() override {
        hx_test::SetTestKeyboardLayout();
        mObserver.reset(new InputObserver);
        SetOwnHandle(mA, kA);
        SetOwnHandle(mB, kB);
        ASSERT_TRUE(mAB.Connect());
        // Both receiving sides before either sends its snapshot.
        mAB.Attach(mA, *mAB.mClient, false, true, mThreadA.info());
        mAB.Attach(mB, *mAB.mServer, false, true, mThreadB.info());
        mAB.Attach(mA, *mAB.mClient, true, false);
        mAB.Attach(mB, *mAB.mServer, true, false);
        ASSERT_TRUE(Eventually([&] {
            return ReceiveNumbered(mA, mA.mRcpControlPeerMouse) && ReceiveNumbered(mB, mB.mRcpControlPeerMouse);
        }));
        // B shows its whole desktop with remote control: the cases steer
        // anywhere on the screen unless they say otherwise.
        mRoot = static_cast<std::uint32_t>(DefaultRootWindow(mObserver->display()));
        mB.ShowApplication(mRoot);
    }
    void TearDown() override { mA.StopRemoteControling(); }

    // The viewer's signals, as the viewer emits them.
    static void Mouse(std::uint32_t bits, hx::Point at) {
        InputEvents::GetRemoteMouseEvent()(zelto::Handle(), Bits(bits), 0, at);
    }
    static void Key(std::uint16_t keyval, bool press) {
        InputEvents::GetRemoteKeyEvent()(zelto::Handle(), keyval,
                                         press ? InputEvents::rfbKeyPressed : InputEvents::rfbKeyReleased, true);
    }

    Worker mThreadA, mThreadB;
    RemoteControlPeerClient_linux mA;
    WatchedPeer mB;
    std::unique_ptr<InputObserver> mObserver;
    std::uint32_t mRoot = 0;
    StackPair mAB;  // detaches the peers before they end
};

TEST_F(SteeringTest, OnlyTheGrantedParticipantSteersAndOnlyWhileTheGrantLasts) {
    hx_test::LogCapture log(hx::LogVerbose);
    mA.StartRemoteControling();
    mB.AllowRemoteControl(kA);
    Mouse(InputEvents::rfbButton1MaskDown, hx::Point(300, 400));
    Mouse(InputEvents::rfbButton1MaskUp, hx::Point(300, 400));
    // Every call moves first: the server reports the second move too.
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(4)), "motion 300,400 press 1 motion 300,400 release 1");
    Key(XK_a, true);
    Key(XK_a, false);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "keydown 38 keyup 38");

    // C reaches B's receiving side through a second pair of stacks.
    {
        RemoteControlPeerClient_linux c;
        SetOwnHandle(c, kC);
        StackPair cb;
        ASSERT_TRUE(cb.Connect());
        cb.Attach(mB, *cb.mServer, false, true, mThreadB.info());
        cb.Attach(c, *cb.mClient, true, false);
        const int before = mB.Calls();
        c.SendRemoteControlMouseEvent(kC, InputEvents::rfbButton1MaskDown, 0, hx::Point(500, 510));
        c.SendRemoteControlMouseEvent(kC, InputEvents::rfbButton1MaskUp, 0, hx::Point(500, 510));
        c.SendControlKeyboardEvent(kC, XK_a, InputEvents::rfbKeyPressed, true);
        ASSERT_TRUE(mB.WaitCalls(before + 3));
        EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
        EXPECT_EQ(mObserver->Pointer(), std::make_pair(300, 400));
    }
    HX_LOG(hx::LogError) << "marker one" << std::endl;
    ASSERT_TRUE(log.WaitFor("marker one"));
    EXPECT_EQ(log.Find("dropped the input of (1000000, c03), control is granted to (1000000, a01)"),
              log.Find("dropped the input of"));
    EXPECT_NE(log.Find("dropped the input of (1000000, c03)"), -1);
    EXPECT_EQ(log.Count("dropped the input"), 1);

    // Denied: A's events are dropped without a trace.
    mB.DenyRemoteControl();
    const int before = mB.Calls();
    Mouse(InputEvents::rfbButton1MaskDown, hx::Point(600, 610));
    Key(XK_a, true);
    ASSERT_TRUE(mB.WaitCalls(before + 2));
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    EXPECT_EQ(mObserver->Pointer(), std::make_pair(300, 400));
    HX_LOG(hx::LogError) << "marker two" << std::endl;
    ASSERT_TRUE(log.WaitFor("marker two"));
    EXPECT_EQ(log.Count("remote control:"), 1);
}

TEST_F(SteeringTest, EndingOrMovingTheGrantLetsGoOfHeldKeysAndButtons) {
    mB.AllowRemoteControl(kA);
    // A holds D (typed with Shift around it) and button 1: the presses
    // went, the releases not yet.
    mA.SendControlKeyboardEvent(kA, XK_D, InputEvents::rfbKeyPressed, true);
    mA.SendRemoteControlMouseEvent(kA, InputEvents::rfbButton1MaskDown, 0, hx::Point(200, 210));
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(5)), "keydown 50 keydown 40 keyup 50 motion 200,210 press 1");
    mB.DenyRemoteControl();
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "release 1 keyup 40");
    EXPECT_TRUE(mObserver->KeysDown().empty());
    EXPECT_EQ(mObserver->ButtonsDown(), 0u);

    // A grant to another participant does the same before switching.
    mB.AllowRemoteControl(kA);
    mA.SendControlKeyboardEvent(kA, XK_D, InputEvents::rfbKeyPressed, true);
    mA.SendRemoteControlMouseEvent(kA, InputEvents::rfbButton1MaskDown, 0, hx::Point(220, 230));
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(5)), "keydown 50 keydown 40 keyup 50 motion 220,230 press 1");
    mB.AllowRemoteControl(kC);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "release 1 keyup 40");
    EXPECT_TRUE(mObserver->KeysDown().empty());
    // The same controller again changes nothing.
    mB.AllowRemoteControl(kC);
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
}

TEST_F(SteeringTest, OnlyInputInsideTheWindowsShownWithRemoteControlIsInjected) {
    hx_test::LogCapture log(hx::LogError);
    // A window over the observer's, at (600, 100) 200 x 150, never shown;
    // the process's window list knows it once it is mapped.
    Display* display = mObserver->display();
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    const Window other = XCreateWindow(display, DefaultRootWindow(display), 600, 100, 200, 150, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, other);
    XSync(display, False);
    hx::windows::TopLevelWindowInfoList* list = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
    ASSERT_TRUE(Eventually([&] {
        list->RefreshWindows(hx::windows::TopLevelWindowInfo::AllChanges, 0);
        const auto info = list->GetWindow(static_cast<std::uint32_t>(other));
        return info && info->IsVisible();
    }));
    // Only the observer's window is shown. Every call below reaches B (none
    // repeats the one before); sent counts them, so that a check waits until
    // B has handled all of them.
    mB.HideApplication(mRoot);
    mB.ShowApplication(static_cast<std::uint32_t>(mObserver->window()));
    mA.StartRemoteControling();
    mB.AllowRemoteControl(kA);
    int sent = 0;
    auto mouse = [&](std::uint32_t bits, int x, int y) {
        Mouse(bits, hx::Point(x, y));
        ++sent;
    };
    auto key = [&](bool press) {
        Key(XK_a, press);
        ++sent;
    };
    mouse(InputEvents::rfbButton1MaskDown, 300, 400);
    mouse(InputEvents::rfbButton1MaskUp, 300, 400);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(4)), "motion 300,400 press 1 motion 300,400 release 1");

    // A click into the window above it is dropped, and said so once.
    mouse(InputEvents::rfbButton1MaskDown, 650, 150);
    mouse(InputEvents::rfbButton1MaskUp, 650, 150);
    ASSERT_TRUE(mB.WaitCalls(sent));
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    EXPECT_EQ(mObserver->Pointer(), std::make_pair(300, 400));
    HX_LOG(hx::LogError) << "marker outside" << std::endl;
    ASSERT_TRUE(log.WaitFor("marker outside"));
    EXPECT_EQ(log.Count("remote control: dropped"), 1) << log.Text();
    EXPECT_NE(log.Find("remote control: dropped the input at (650, 150): outside the windows shown with remote "
                       "control"),
              -1)
        << log.Text();

    // A drag leaving the shown window ends at its border: the release
    // outside lets go of the button there.
    mouse(InputEvents::rfbButton1MaskDown, 310, 410);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "motion 310,410 press 1");
    mouse(InputEvents::rfbButton1MaskUp, 700, 200);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(1)), "release 1");
    EXPECT_EQ(mObserver->ButtonsDown(), 0u);
    EXPECT_EQ(mObserver->Pointer(), std::make_pair(310, 410));

    // Keys follow the focus: into the shown window they go, into the other
    // one a press does not.
    key(true);
    key(false);
    EXPECT_EQ(InputObserver::Describe(mObserver->WaitFor(2)), "keydown 38 keyup 38");
    ASSERT_TRUE(mB.WaitCalls(sent));
    mObserver->Focus(other);
    key(true);
    ASSERT_TRUE(mB.WaitCalls(sent));
    EXPECT_TRUE(mObserver->KeysDown().empty());
    EXPECT_TRUE(log.WaitFor("remote control: dropped a key press: the input focus is outside")) << log.Text();
    key(false);
    ASSERT_TRUE(mB.WaitCalls(sent));
    mObserver->Focus(mObserver->window());

    // The shown desktop lets the click into the other window; with nothing
    // shown, nothing goes in.
    mB.ShowApplication(mRoot);
    mouse(InputEvents::rfbButton1MaskDown, 650, 150);
    mouse(InputEvents::rfbButton1MaskUp, 650, 150);
    EXPECT_TRUE(Eventually([&] { return mObserver->Pointer() == std::make_pair(650, 150); }));
    mB.HideApplication(mRoot);
    mB.HideApplication(static_cast<std::uint32_t>(mObserver->window()));
    mouse(InputEvents::rfbButton1MaskDown, 320, 420);
    ASSERT_TRUE(mB.WaitCalls(sent));
    EXPECT_EQ(InputObserver::Describe(mObserver->Drain()), "");
    EXPECT_EQ(mObserver->Pointer(), std::make_pair(650, 150));
    XDestroyWindow(display, other);
    XSync(display, False);
}

}  // namespace
