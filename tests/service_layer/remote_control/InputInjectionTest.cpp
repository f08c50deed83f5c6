// Injection into a real Xvfb (with XTest) and openbox, watched by a window
// of the test's own connection (InputObserver.h); xdotool is the reference
// injector and xmodmap sets the layout. Servers without XTest and layouts
// without AltGr run in the probe program, a process of its own.

#include "InputObserver.h"  // first: it orders GoogleTest before Xlib

#include "remote_control/InputEvents.h"

#include <X11/keysym.h>

#include <sstream>

#include "Command.h"
#include "KeyboardLayout.h"
#include "LogCapture.h"
#include "Threads.h"
#include "XServer.h"

namespace {

using hx_test::InputObserver;
using service_layer::InputEvents;

// Injects input through InputEvents and compares what the X server delivers to an InputObserver
// window, written as short words. The suite chooses its server once, while the layout is set
// before each test because the expected keycodes, such as 38 for a and 50 for shift, depend on it.
// An observer has to exist before the injection it watches; a test then waits for the expected
// number of events and drains the connection to show that no others followed. Held keys and
// buttons live in the server and outlast a test, so each test has to end with them released. The
// probe tests start their own servers and search the output of a separate program.
class InputInjectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
    void SetUp() override { hx_test::SetTestKeyboardLayout(); }

    // The number of events a description names.
    static std::size_t Units(const std::string& description) {
        // Describe writes each event as two words without spaces inside them, so "motion 100,200
        // press 1 release 1" has six words and gives 3.
        std::istringstream words(description);
        std::size_t events = 0;
        for (std::string kind, detail; words >> kind >> detail;) ++events;
        return events;
    }
};

TEST_F(InputInjectionTest, PointerInjectionMovesThenClicksInButtonOrderAndIsFlushed) {
    InputObserver observer;
    // The low four bits release and the next four press: 0x77 clicks buttons 1, 2 and 3, each
    // released before the next is pressed. The fourth bit of either group, 0x8 or 0x80, yields
    // motion only. The sign of the wheel picks button 4 or 5, and its size does not matter: 128
    // gives one click, as does -1.
    const struct {
        std::uint32_t buttons;
        hx::Point at;
        std::int16_t wheel;
        const char* events;
    } cases[] = {
        {0x10 | 0x1, hx::Point(100, 200), 0, "motion 100,200 press 1 release 1"},
        {0x0, hx::Point(300, 301), 0, "motion 300,301"},
        {0x0, hx::Point(310, 311), 128, "motion 310,311 press 4 release 4"},
        {0x0, hx::Point(320, 321), -1, "motion 320,321 press 5 release 5"},
        {0x80, hx::Point(330, 331), 0, "motion 330,331"},
        {0x8, hx::Point(340, 341), 0, "motion 340,341"},
        {0x77, hx::Point(350, 351), 0, "motion 350,351 press 1 release 1 press 2 release 2 press 3 release 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        EXPECT_EQ(InputEvents::SetCurrentMousePos(static_cast<InputEvents::MODIFIERS>(c.buttons), c.at, c.wheel), 0);
        // Only the observer's connection is read: the injection was flushed.
        EXPECT_EQ(InputObserver::Describe(observer.WaitFor(Units(c.events))), c.events);
        // Catches surplus events here, before they could be counted towards the next row.
        EXPECT_EQ(InputObserver::Describe(observer.Drain()), "");
    }
    EXPECT_EQ(observer.ButtonsDown(), 0u);
}

TEST_F(InputInjectionTest, ReadsThePointerScaledAndTheModifierKeys) {
    InputObserver observer;
    // The results match x * 32767 / 1280 and y * 32767 / 1024 rounded down: 640 gives 16383.5,
    // hence 16383. The last pixel, 1279, gives 32741 and so stays below 32767.
    const struct {
        int x, y, scaledX, scaledY;
    } cases[] = {{640, 512, 16383, 16383}, {0, 0, 0, 0}, {1279, 1023, 32741, 32735}};
    for (const auto& c : cases) {
        observer.Park(c.x, c.y);
        // Starts at values no row expects, so the row for 0,0 also proves that the call wrote its
        // result.
        hx::Point scaled(-1, -1);
        bool moved = false;
        InputEvents::GetCurrentMousePos(scaled, moved);
        EXPECT_EQ(scaled, hx::Point(c.scaledX, c.scaledY));
        EXPECT_TRUE(moved);
    }
    EXPECT_EQ(InputEvents::GetCurrentMouseShape(), InputEvents::PV_ARROW);

    EXPECT_EQ(InputEvents::GetCurrentKeyboardModifiers(), InputEvents::rfbNone);
    // Another process presses these keys, so the modifiers must be read from the server and not
    // from what this process injected.
    hx_test::CommandOutput("xdotool keydown Shift_L keydown Alt_L");
    EXPECT_EQ(InputEvents::GetCurrentKeyboardModifiers(), InputEvents::rfbLShift | InputEvents::rfbLAlt);
    hx_test::CommandOutput("xdotool keyup Shift_L keyup Alt_L");
    EXPECT_EQ(InputEvents::GetCurrentKeyboardModifiers(), InputEvents::rfbNone);

    // Bits count from the lowest of the first byte: 0x04 is bit 2. Bit 10 is the same position in
    // the second byte, so it fails if the byte index is ignored.
    const unsigned char bytes[] = {0x04, 0x00};
    EXPECT_TRUE(InputEvents::BitState(bytes, 2));
    EXPECT_FALSE(InputEvents::BitState(bytes, 10));
    EXPECT_FALSE(InputEvents::BitState(bytes, 3));
}

TEST_F(InputInjectionTest, KeysArePressedWithTheShiftTheirLevelNeedsAndReleasedAlone) {
    InputObserver observer;
    // A capital needs shift (50) only while its key goes down. Shift is lifted at once, so the
    // later release concerns the letter key alone.
    const struct {
        std::uint32_t keysym;
        const char* press;
        const char* release;
    } cases[] = {
        {XK_A, "keydown 50 keydown 38 keyup 50", "keyup 38"},
        {XK_a, "keydown 38", "keyup 38"},
        {XK_D, "keydown 50 keydown 40 keyup 50", "keyup 40"},
        {XK_s, "keydown 39", "keyup 39"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        InputEvents::PressKey(c.keysym, c.keysym, true);
        EXPECT_EQ(InputObserver::Describe(observer.WaitFor(Units(c.press))), c.press);
        InputEvents::PressKey(c.keysym, c.keysym, false);
        EXPECT_EQ(InputObserver::Describe(observer.WaitFor(Units(c.release))), c.release);
        EXPECT_EQ(InputObserver::Describe(observer.Drain()), "");
    }
    EXPECT_TRUE(observer.KeysDown().empty());
}

TEST_F(InputInjectionTest, AKeysymOnNoKeyAndNoSpareKeycodeIsLoggedAndInjectsNothing) {
    InputObserver observer;
    // Capturing starts before the call, or the message could be missed. NoSymbol is 0, hence "key
    // 0" in the text.
    hx_test::LogCapture log(hx::LogVerbose);
    InputEvents::PressKey(NoSymbol, 0, true);
    ASSERT_TRUE(log.WaitFor("Did not found (x11) key 0"));
    EXPECT_EQ(InputObserver::Describe(observer.Drain()), "");
}

TEST_F(InputInjectionTest, ReleaseInjectedLetsGoOfWhatThisProcessHoldsNewestFirst) {
    InputObserver observer;
    hx_test::CommandOutput("xdotool keydown Control_L");  // not ours: stays down
    // Drops the control key's own event, which would otherwise count among the six awaited below.
    observer.Forget();
    InputEvents::PressKey(XK_Shift_L, XK_Shift_L, true);
    InputEvents::PressKey(XK_d, XK_d, true);
    InputEvents::SetCurrentMousePos(InputEvents::rfbButton1MaskDown, hx::Point(50, 60), 0);
    // A lower-case d must not be typed with shift, so the held shift is lifted, 40 goes down and
    // shift is pressed again.
    EXPECT_EQ(InputObserver::Describe(observer.WaitFor(6)),
              "keydown 50 keyup 50 keydown 40 keydown 50 motion 50,60 press 1");
    EXPECT_EQ(observer.ButtonsDown(), static_cast<unsigned int>(Button1Mask));

    InputEvents::ReleaseInjected();
    // Pressing shift again made it newer than key 40, so 50 is let go before 40.
    EXPECT_EQ(InputObserver::Describe(observer.WaitFor(3)), "release 1 keyup 50 keyup 40");
    EXPECT_EQ(InputObserver::Describe(observer.Drain()), "");
    // Keycode 37 is the control key pressed by xdotool; it stays down because this process did not
    // inject it.
    EXPECT_EQ(observer.KeysDown(), std::vector<int>{37});
    EXPECT_EQ(observer.ButtonsDown(), 0u);

    // Nothing is held any more.
    InputEvents::ReleaseInjected();
    EXPECT_EQ(InputObserver::Describe(observer.Drain()), "");
    // Leaves the keyboard free for the tests that follow.
    hx_test::CommandOutput("xdotool keyup Control_L");
    EXPECT_TRUE(observer.KeysDown().empty());
}

// The XTest probe's answer is kept for the process, so whether racing
// threads probe once is seen in the probe program (InputInjectionProbeTest).
TEST_F(InputInjectionTest, EightThreadsInjectingAtOnceLeaveNothingHeld) {
    InputObserver observer;
    hx_test::RunConcurrently(8, [](int i) {
        for (int round = 0; round < 20; ++round) {
            InputEvents::SetCurrentMousePos(InputEvents::rfbButton1MaskDown, hx::Point(10 + i, 10 + round), 0);
            // Both letters are capitals, so all eight threads also compete for the one shift key.
            InputEvents::PressKey(i % 2 ? XK_A : XK_D, 0, true);
            InputEvents::SetCurrentMousePos(InputEvents::rfbButton1MaskUp, hx::Point(10 + i, 10 + round), 0);
            InputEvents::PressKey(i % 2 ? XK_A : XK_D, 0, false);
            // Runs in rounds 4, 9, 14 and 19 and may let go of what other threads hold in the
            // middle of a round, so their own releases can come second.
            if (round % 5 == 4) InputEvents::ReleaseInjected();
        }
    });
    // Called once more after the threads are done, for whatever their interleaving left down. The
    // order of events varies from run to run, so only the final state is checked.
    InputEvents::ReleaseInjected();
    observer.Drain();
    EXPECT_TRUE(observer.KeysDown().empty());
    EXPECT_EQ(observer.ButtonsDown(), 0u);
}

// ---- in a process of its own ----

std::string Probe(const std::string& display, const std::string& mode) {
    // The variable is set for the child alone, so this process keeps its display. Error output is
    // merged in, which lets a failing expectation show it.
    return hx_test::RunCommand("DISPLAY=" + display + " " + HX_INPUT_PROBE + " " + mode + " 2>&1");
}

TEST(InputInjectionProbeTest, WithoutXTestThePointerWarpsAndButtonsAndKeysAreSynthetic) {
    hx_test::XvfbProcess server("1280x1024x24", "-extension XTEST");
    const std::string out = Probe(server.display(), "noxtest");
    // The line end belongs to the pattern: without it "probes 1" would also match "probes 10".
    EXPECT_NE(out.find("xtest 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("probes 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pointer 150,160\n"), std::string::npos) << out;
    // Press and release reach the child under the pointer, synthetic, time 10.
    EXPECT_NE(out.find("button press 1 child 1 sent 1 time 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("button release 1 child 1 sent 1 time 10\n"), std::string::npos) << out;
    // With no focus window a key produces no event; with one it arrives marked as sent by a
    // client.
    EXPECT_NE(out.find("nofocus status 0 events 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("focus key 38 sent 1\n"), std::string::npos) << out;
}

TEST(InputInjectionProbeTest, ALayoutWithoutAltGrLogsOnceAndLeavesItsKeycodeZero) {
    hx_test::XvfbProcess server;
    const std::string out = Probe(server.display(), "noaltgr");
    // The missing key must not spoil the others: shift is still found at 50.
    EXPECT_NE(out.find("altgr 0 shift 50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("altgr logs 1\n"), std::string::npos) << out;
}

TEST(InputInjectionProbeTest, ThreadsRacingTheFirstInjectionProbeXTestOnce) {
    hx_test::XvfbProcess server;
    // A fresh process is needed here, since an answer already kept would leave nothing to race
    // for.
    const std::string out = Probe(server.display(), "threads");
    EXPECT_NE(out.find("probes 1\n"), std::string::npos) << out;
}

}  // namespace
