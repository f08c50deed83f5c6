// The X event pump on the timer thread against a real Xvfb with openbox;
// key presses come through XTEST (xdotool).

#include "linux/XlibEvents.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Command.h"
#include "LogCapture.h"
#include "XClient.h"
#include "XServer.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "delegate/SignalObserver.h"
#include "linux/XlibTools.h"

namespace {

using hx_test::LogCapture;
using hx_test::XClient;
using service_layer::XlibEvents;
using service_layer::XlibTools;

// Upper bound for waits that normally end as soon as their condition holds, so only a failing test
// spends the full 20 seconds.
constexpr auto kEventTimeout = std::chrono::seconds(20);

// What the pump's signals delivered, in order.
class Recorder : public hx::delegate::comfort::CallBack {
public:
    // A plain copy of the values the tests compare, so it stays valid after the XEvent is gone.
    // Values that do not apply to a kind or event type stay zero.
    struct Entry {
        char kind;  // 'B' before, 'E' event, 'A' after
        int type;
        unsigned long window;
        unsigned long atom;
        unsigned keycode;
        // The thread that emitted the signal, which tells a pass of the timer thread from a
        // Refresh called by the test itself.
        std::thread::id thread;
    };

    // Recording begins here, so anything delivered earlier is missing, and a pass already under
    // way can leave events or an 'A' without their 'B'.
    explicit Recorder(XlibEvents& pump) {
        pump.mBeforeEvents.connect(this, &Recorder::OnBefore);
        pump.mXEvent.connect(this, &Recorder::OnEvent);
        pump.mAfterEvents.connect(this, &Recorder::OnAfter);
    }
    // Disconnecting in the destructor body cuts the signals while the mutex and the vector still
    // exist.
    ~Recorder() { disconnect_all(); }

    void OnBefore() { add(Entry{'B', 0, 0, 0, 0, std::this_thread::get_id()}); }
    void OnAfter() { add(Entry{'A', 0, 0, 0, 0, std::this_thread::get_id()}); }
    void OnEvent(const XEvent& e) {
        Entry entry{'E', e.type, e.xany.window, 0, 0, std::this_thread::get_id()};
        if (e.type == PropertyNotify) entry.atom = e.xproperty.atom;
        // For DestroyNotify, xany.window is the window the event was selected on, which is the
        // parent when it comes through SubstructureNotifyMask. The destroyed window has its own
        // field.
        if (e.type == DestroyNotify) entry.window = e.xdestroywindow.window;
        if (e.type == KeyPress || e.type == KeyRelease) entry.keycode = e.xkey.keycode;
        add(entry);
    }

    // Waits until some entry satisfies condition.
    bool WaitFor(const std::function<bool(const Entry&)>& condition) {
        std::unique_lock<std::mutex> guard(mMutex);
        // The scan covers all entries from the start, so one recorded before the call satisfies it
        // at once. The condition runs with mMutex held and must not call Entries(), which would
        // deadlock.
        return mChanged.wait_for(guard, kEventTimeout, [&] {
            for (const Entry& e : mEntries)
                if (condition(e)) return true;
            return false;
        });
    }
    // Returns a copy, so a test can walk it while the timer thread goes on appending.
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEntries;
    }

private:
    void add(const Entry& e) {
        std::lock_guard<std::mutex> guard(mMutex);
        mEntries.push_back(e);
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Entry> mEntries;
};

// Looks the pump up on each call, since a reference kept across XlibEvents::Delete would dangle.
XlibEvents& Pump() { return *XlibEvents::GetDynamicSingletonPtr(); }

class XlibEventsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
};

TEST_F(XlibEventsTest, OnePassDeliversThePendingEventsInOrderBetweenItsSignals) {
    XClient client;
    const Window win = client.Create(0, 0, 10, 10, "", 0, false);
    // X resource ids fit in 29 bits, so the cast loses nothing.
    const unsigned id = static_cast<unsigned>(win);
    Pump().AddInput(id, PropertyChangeMask);
    hx_test::SyncTools();
    Recorder recorder(Pump());
    const Atom atoms[3] = {XInternAtom(client.display(), "HX_ONE", False),
                           XInternAtom(client.display(), "HX_TWO", False),
                           XInternAtom(client.display(), "HX_THREE", False)};
    {
        // The pump cannot read while the display lock is held, so the three
        // events are pending together when it reads next.
        hx::threading::Lock display(XlibTools::GetDynamicSingletonPtr());
        // The mask is selected on the pump's connection while the changes come from the client's,
        // so the server must have taken the selection first or it would send no events. False
        // keeps the events already queued.
        XSync(XlibTools::GetDynamicSingletonPtr()->mDisplay, False);
        for (Atom atom : atoms)
            XChangeProperty(client.display(), win, atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&id), 1);
        // Still under the lock: if it were released before the server had handled all three
        // changes, the pump could read them in separate passes.
        client.Sync();
    }
    ASSERT_TRUE(recorder.WaitFor([&](const Recorder::Entry& e) { return e.kind == 'E' && e.atom == atoms[2]; }));
    ASSERT_TRUE(recorder.WaitFor([&](const Recorder::Entry& e) { return e.kind == 'A'; }));
    // The pass that holds the three events, with the events of other
    // windows left out.
    std::vector<Recorder::Entry> pass;
    std::vector<Recorder::Entry> current;
    for (const auto& e : recorder.Entries()) {
        if (e.kind == 'B') current.clear();
        if (e.kind != 'E' || e.window == win) current.push_back(e);
        // The size counts 'B' and 'A', so more than 2 means at least one event of win. B E E E A
        // gives 5, while a pass with only foreign events shrinks to B A and is passed over.
        if (e.kind == 'A' && current.size() > 2) pass = current;
    }
    ASSERT_EQ(pass.size(), 5u);
    EXPECT_EQ(pass[0].kind, 'B');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pass[1 + i].kind, 'E');
        EXPECT_EQ(pass[1 + i].type, PropertyNotify);
        EXPECT_EQ(pass[1 + i].atom, atoms[i]);
    }
    EXPECT_EQ(pass[4].kind, 'A');
    EXPECT_NE(pass[0].thread, std::this_thread::get_id()) << "the timer thread pumps";

    // Nothing pending: a pass emits nothing.
    {
        hx::threading::Lock display(XlibTools::GetDynamicSingletonPtr());
        // XPending also reads what has arrived on the connection but is not queued yet, so the
        // loop drains both.
        while (XPending(XlibTools::GetDynamicSingletonPtr()->mDisplay) > 0) {
            XEvent drop;
            XNextEvent(XlibTools::GetDynamicSingletonPtr()->mDisplay, &drop);
        }
        Pump().Refresh();
    }
    // Only the Refresh above ran on this thread, so an entry with this thread's id would have to
    // come from that empty pass.
    for (const auto& e : recorder.Entries()) EXPECT_NE(e.thread, std::this_thread::get_id());
}

TEST_F(XlibEventsTest, MasksAreUnitedPerWindowUntilItIsDestroyed) {
    XClient client;
    XlibTools& tools = *XlibTools::GetDynamicSingletonPtr();
    // your_event_mask holds what the asking connection selected, so the query has to go through
    // the pump's display; the client's would report its own mask.
    auto selected = [&](Window w) {
        hx::threading::Lock display(&tools);
        XWindowAttributes attributes;
        XGetWindowAttributes(tools.mDisplay, w, &attributes);
        return attributes.your_event_mask;
    };
    const Window a = client.Create(0, 0, 10, 10, "", 0, false);
    const unsigned ida = static_cast<unsigned>(a);
    Pump().AddInput(ida, SubstructureNotifyMask);
    Pump().AddInput(ida, PropertyChangeMask);
    // PropertyChangeMask 0x400000, SubstructureNotifyMask 0x80000 and StructureNotifyMask 0x20000
    // together. Nobody asked for the last one: AddInput adds it.
    EXPECT_EQ(selected(a), 0x4A0000);
    EXPECT_EQ(Pump().SelectedInput(ida), 0x4A0000);

    const Window b = client.Create(0, 0, 10, 10, "", 0, false);
    const unsigned idb = static_cast<unsigned>(b);
    Pump().AddInput(idb, 0);
    // Even an empty request selects StructureNotifyMask, which brings the DestroyNotify that ends
    // the window's entry.
    EXPECT_EQ(selected(b), 0x20000);

    Recorder recorder(Pump());
    XDestroyWindow(client.display(), b);
    client.Sync();
    ASSERT_TRUE(recorder.WaitFor(
        [&](const Recorder::Entry& e) { return e.kind == 'E' && e.type == DestroyNotify && e.window == b; }));
    // The recorder can hear the DestroyNotify before the pump has dropped its entry, hence polling
    // instead of a single check.
    ASSERT_TRUE(hx_test::WaitUntil([&] { return Pump().SelectedInput(idb) == 0; }));
    Pump().AddInput(idb, PropertyChangeMask);  // the server refuses: the window is gone
    // SelectedInput reports the pump's own record, which keeps 0x400000 | 0x20000 although the
    // server refused the selection.
    EXPECT_EQ(Pump().SelectedInput(idb), 0x420000);
}

TEST_F(XlibEventsTest, ShortcutsTakeTheirKeyPresses) {
    XClient client;
    LogCapture log(hx::LogVerbose);
    const Window win = client.Create(0, 0, 50, 50, "keys");
    // XSetInputFocus fails with BadMatch on a window that is not viewable.
    ASSERT_TRUE(hx_test::WaitUntil([&] { return client.IsShown(win); }));
    XSetInputFocus(client.display(), win, RevertToParent, CurrentTime);
    client.Sync();
    Pump().AddInput(static_cast<unsigned>(win), KeyPressMask | KeyReleaseMask);
    hx_test::SyncTools();
    // Key events carry keycodes and AddShortcut takes keysyms, so the test needs both forms of the
    // key.
    const unsigned f9 = XKeysymToKeycode(client.display(), XK_F9);
    Recorder recorder(Pump());
    auto pressed = [&](unsigned code) {
        return [code](const Recorder::Entry& e) { return e.kind == 'E' && e.type == KeyPress && e.keycode == code; };
    };

    // No shortcut: the press reaches the event signal.
    hx_test::CommandOutput("xdotool key F9");
    // Shows that the window does receive F9, so its later absence can be put down to the shortcut.
    ASSERT_TRUE(recorder.WaitFor(pressed(f9)));

    bool ok = false;
    XlibEvents::Shortcut& shortcut = Pump().AddShortcut(XK_F9, 0, ok);
    ASSERT_TRUE(ok);
    std::mutex mutex;
    std::condition_variable fired;
    int count = 0;
    // A local struct cannot capture the test's variables, so it forwards to a std::function. Being
    // declared after the mutex, the condition variable and the count, it is destroyed and
    // disconnected before them.
    struct Counter : hx::delegate::comfort::CallBack {
        std::function<void()> fn;
        void On() { fn(); }
        ~Counter() { disconnect_all(); }
    } counter;
    counter.fn = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        ++count;
        fired.notify_all();
    };
    shortcut.connect(&counter, &Counter::On);
    const std::size_t before = recorder.Entries().size();
    hx_test::CommandOutput("xdotool key F9");
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(fired.wait_for(guard, kEventTimeout, [&] { return count == 1; }));
    }
    // The release is not a shortcut's: once it arrived the press was handled.
    ASSERT_TRUE(recorder.WaitFor([&](const Recorder::Entry& e) { return e.type == KeyRelease && e.keycode == f9; }));
    const auto entries = recorder.Entries();
    // Starts at before because the earlier entries rightly contain the press made without a
    // shortcut.
    for (std::size_t i = before; i < entries.size(); ++i) EXPECT_FALSE(pressed(f9)(entries[i]));

    // The same key again gives the registered signal.
    bool again = false;
    EXPECT_EQ(&Pump().AddShortcut(XK_F9, 0, again), &shortcut);
    EXPECT_TRUE(again);

    // Starts out true, so the false below proves that AddShortcut wrote the result.
    bool unknown = true;
    Pump().AddShortcut(0x1234567, 0, unknown);
    EXPECT_FALSE(unknown);
    // 19088743 is 0x1234567 in decimal.
    EXPECT_TRUE(log.WaitFor("Key 19088743 not defined"));

    // Another client holds the grab.
    const int f10 = XKeysymToKeycode(client.display(), XK_F10);
    // The server refuses a second client the same key and modifiers on the same window, so key and
    // modifiers 0 must match the shortcut requested below.
    XGrabKey(client.display(), f10, 0, client.root(), True, GrabModeAsync, GrabModeAsync);
    client.Sync();
    bool taken = true;
    XlibEvents::Shortcut& refused = Pump().AddShortcut(XK_F10, 0, taken);
    EXPECT_FALSE(taken);
    // A refused shortcut still yields a usable reference, to a signal other than the one for F9.
    EXPECT_NE(&refused, &shortcut);
    EXPECT_TRUE(log.WaitFor("At least one binding could not be grabbed " + std::to_string(XK_F10)));
}

TEST_F(XlibEventsTest, DeletingThePumpWaitsForItsPassAndANewOneStartsClean) {
    hx::windows::TopLevelWindowInfoList::Delete();  // it listens to the pump
    XClient client;
    const Window win = client.Create(0, 0, 10, 10, "", 0, false);
    const unsigned id = static_cast<unsigned>(win);
    Pump().AddInput(id, PropertyChangeMask);
    hx_test::SyncTools();

    // A listener that holds the timer thread inside a pass until released.
    struct Blocker {
        static void On(const XEvent&) { hx_test::PassHolder::Get().Hold(); }
    };
    hx_test::PassHolder::Get().Reset();
    // A static function has no CallBack to disconnect it; the connection ends with the pump's
    // signal.
    Pump().mXEvent.connect(&Blocker::On);
    XChangeProperty(client.display(), win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("x"), 1);
    client.Sync();
    // If Delete returned while the listener is held, the timer thread would come back into a
    // destroyed pump.
    hx_test::PassHolder::Get().ExpectTeardownWaits([] { XlibEvents::Delete(); });

    // A fresh pump: no entries, and its own timer delivers.
    EXPECT_EQ(Pump().SelectedInput(id), 0);
    Pump().AddInput(id, PropertyChangeMask);
    hx_test::SyncTools();
    Recorder recorder(Pump());
    XChangeProperty(client.display(), win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("y"), 1);
    client.Sync();
    EXPECT_TRUE(recorder.WaitFor([&](const Recorder::Entry& e) { return e.kind == 'E' && e.window == win; }));
}

}  // namespace
