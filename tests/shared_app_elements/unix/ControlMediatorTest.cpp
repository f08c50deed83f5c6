// The control mediator over the scripted facade, the real stacked machines,
// the XML settings and a recording user interface, on the message loop's
// thread: construction and Init, the main loop and its quit, the refresh
// table, the commands, the notifications, the session's transfer controls,
// the start-up command, the timed grants of remote control, Uninit and
// destruction with work still queued.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSharingAccessorInterface.h"
#include "GlobalProperties.h"
#include "LogCapture.h"
#include "MessageLoop.h"
#include "RecordingUi.h"
#include "ScopedEnv.h"
#include "ScriptedFacade.h"
#include "ScopedEnv.h"
#include "SessionStateAccessorInterface.h"
#include "../StateObjectFixtures.h"
#include "TempDir.h"
#include "UserStateAccessorInterface.h"
#include "threading/ThreadObj.h"
#include "time/Clock.h"
#include "unix/ControlMediator.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

namespace {

using hx_test::LogCapture;
using zelto::Handle;
typedef std::vector<std::string> Lines;
typedef StandardStateMachines Machines;
typedef InSessionFsmForMeeting Fsm;
namespace GP = al::GlobalProperties;

// The top byte of the first number is 7 in these three user handles. Granted() relies on it to
// pick users out of a call's arguments.
const Handle kMediatorOwn(0x07000010, 0x10);
const Handle kMediatorBob(0x07000002, 2);
const Handle kMediatorCid(0x07000003, 3);

// A facade whose window list holds three windows.
class WindowedFacade : public hx_test::ScriptedFacade {
public:
    int ApplicationManagement_GetWindowList(zelto::HandleList& windows) override {
        // The base method is still called so that the request is recorded; its list is then
        // replaced.
        ScriptedFacade::ApplicationManagement_GetWindowList(windows);
        // Deliberately unsorted, so a test can tell the list's own order from a sorted one.
        windows = {Handle(0x08000003, 3), Handle(0x08000001, 1), Handle(0x08000002, 2)};
        return 0;
    }
};

class ControlMediatorTest : public state_test::StateObjectTest {
protected:
    void SetUp() override {
        StateObjectTest::SetUp();
        // The loop is made on the test's thread, which thereby becomes the loop's thread in these
        // cases: calls made here run at once, those from other threads wait until this thread
        // sleeps.
        mLoop = new hx::MessageLoop;
        // Were another loop the singleton, queued commands would go there and the sleeps of the
        // tests would not run them.
        ASSERT_EQ(hx::MessageLoop::GetDynamicSingletonPtr(), mLoop) << "another message loop is the singleton";
        mSettings.Set<std::string>("Username", "Lea");
        // Lets the recording interface write "own", "bob" or "cid" for a handle, so that expected
        // calls can be read as plain text.
        mUi.mNamer = [this](const Handle& h) { return Name(h); };
        mMediator.reset(new ControlMediator(mFacade, 7, 3000, &mSettings, &mUi));
        // Built from the mediator's access interface and therefore after it; TearDown lets go of
        // it only when the mediator is gone.
        mParts.reset(new state_test::AccessAccessors(*mMediator->GetZeltoAccessInterface()));
    }
    void TearDown() override {
        // Null if SetUp stopped at its loop check or a test has destroyed the mediator itself.
        // After the reset below the pointer is used for comparing addresses, not for reading the
        // object.
        ZeltoAccessInterface* access = mMediator ? mMediator->GetZeltoAccessInterface() : nullptr;
        mMediator.reset();
        if (access && ZeltoAccessInterface::pSingletonPtr.load() ==
                          static_cast<hx::ISingleton<ZeltoAccessInterface>*>(access))
            ZeltoAccessInterface::pSingletonPtr.store(nullptr);
        mParts.reset();
        // A last sleep lets the loop run what is still queued while it exists; after that it can
        // be deleted.
        hx::threading::SleepEx(1);
        delete mLoop;
        StateObjectTest::TearDown();
    }

    // Handles without a name are written as two decimal numbers: Handle(0x05000009, 9) becomes
    // "83886089:9".
    std::string Name(const Handle& h) const {
        if (h.IsNone()) return "none";
        if (h == kMediatorOwn) return "own";
        if (h == kMediatorBob) return "bob";
        if (h == kMediatorCid) return "cid";
        return std::to_string(h.first) + ":" + std::to_string(h.second);
    }

    Machines& machines() { return mMediator->GetMachines(); }
    // The short cuts here dereference without a check, so they hold only while mMediator exists,
    // and users() and desktop() both go through the session accessor.
    SessionStateAccessorInterface& session() { return *mMediator->GetZeltoAccessInterface()->mSessionStateAccessor; }
    UserStateAccessorInterface& users() { return *session().GetUserStateAccessor(); }
    DesktopSharingAccessorInterface& desktop() { return *session().GetDesktopSharingAccessor(); }

    // Init and the start of the machines, as Run begins.
    void Started() {
        // A failing ASSERT in a helper leaves the helper only, not the test that called it; the
        // test then goes on and fails at its own checks.
        ASSERT_TRUE(mMediator->Init());
        machines().ApplicationStartupStateMachine(Machines::Event_Start);
        ASSERT_EQ(machines().GetStartupState(), Machines::State_Idle);
    }
    // The answer tells whether a handler was there to take the event: true while one is
    // registered, false after it was removed. The handler is entered on the calling thread, so the
    // thread a test raises from matters.
    bool Raise(zelto::EventId id, Handle h = Handle(), hx::ErrorID error = hx::NoError) {
        return mFacade.Raise<zelto::SingleHandleEventHandler>(id, error, h);
    }
    // The argument index of the facade's calls named call, in order.
    template <class T>
    std::vector<T> Args(const std::string& call, std::size_t index, std::size_t from = 0) const {
        // T must be exactly the type the facade stored, since any_cast throws on any other, and
        // at() throws when the call has fewer arguments. With from set to an earlier Mark(), older
        // calls are skipped.
        std::vector<T> out;
        // One copy is taken for the whole search, so calls recorded meanwhile by another thread
        // cannot shift the indices.
        const std::vector<hx_test::ScriptedFacade::Call> calls = mFacade.Calls();
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].name == call) out.push_back(std::any_cast<T>(calls[i].args.at(index)));
        return out;
    }
    // from is cut to the number of recorded calls, so a mark at or beyond the end gives an empty
    // range and the count 0.
    int CountCalls(const std::string& call, std::size_t from = 0) const {
        const Lines names = mFacade.CallNames();
        return static_cast<int>(std::count(names.begin() + static_cast<long>(std::min(from, names.size())),
                                           names.end(), call));
    }
    // The index the next recorded call will get. Tests take a mark before an action and pass it as
    // from, to look at that action's calls only.
    std::size_t Mark() const { return mFacade.Calls().size(); }
    // Sleeps on the loop's thread (running what is queued) until done is
    // true, at most ms.
    template <class Done>
    bool WaitOnLoop(Done done, unsigned int ms = 10000) {
        const std::uint64_t end = hx::time::time_ms() + ms;
        // The condition is checked before the first sleep, so something already true costs no
        // time. With a condition that stays false the helper is a plain delay that keeps the loop
        // running, and its false answer is ignored.
        while (!done()) {
            if (hx::time::time_ms() >= end) return false;
            // Short slices, because the condition is looked at again only between two sleeps; each
            // sleep also runs the work other threads have queued.
            hx::threading::SleepEx(5);
        }
        return true;
    }
    // Makes user known and admitted, with userName.
    void Partner(Handle user, const std::string& userName) {
        // The three accessor calls build on each other: the handle becomes known, then gets its
        // name, then is moved into the session. Tests that need a stranger simply leave this
        // helper out.
        zelto::UserInformation info;
        info.mUserHandle = user;
        info.mUserName = userName;
        users().AddNewUser(user);
        users().SetUserInfo(user, info);
        users().MoveUserToSession(user);
    }
    // The create road through the machines up to the session (212): every
    // room and service point the machine creates is confirmed.
    void EnterByCreating() {
        // For the loop's thread only: each command and event below takes effect before its call
        // returns, so no waiting is needed between the steps. The mark keeps rooms of an earlier
        // session out when a test enters twice.
        const std::size_t mark = Mark();
        mMediator->ControlCreateSession();
        ASSERT_TRUE(Raise(4));
        // The handle given here becomes the local user's, which is why later checks find
        // kMediatorOwn there.
        ASSERT_TRUE(Raise(0, kMediatorOwn));
        // Args() is evaluated once before the loop starts, so calls the machine makes in answer to
        // a confirmation do not disturb the iteration.
        for (const Handle& room : Args<Handle>("RoomManagement_CreateRoom", 1, mark)) ASSERT_TRUE(Raise(9, room));
        // Read only now, because the service points are asked for after the rooms have been
        // confirmed.
        for (const Handle& point : Args<Handle>("ServicePointManagement_CreateServicePoint", 3, mark))
            ASSERT_TRUE(Raise(14, point));
        ASSERT_EQ(machines().GetStartupState(), Machines::State_InSession);
        ASSERT_EQ(session().GetConnectionState(), SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession);
        ASSERT_TRUE(mMediator->IsInSession());
    }
    // Polls done from a thread other than the loop's, at most ms.
    template <class Done>
    static bool WaitOffLoop(Done done, unsigned int ms = 10000) {
        // Sleeps with the standard library and not through SleepEx, since this thread merely
        // watches while the loop's thread does the work.
        const std::uint64_t end = hx::time::time_ms() + ms;
        while (!done()) {
            if (hx::time::time_ms() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // EnterByCreating from a thread other than the loop's while Run runs:
    // the create command through the interface, the server's answers
    // from the facade's thread.
    bool EnterFromOutside() {
        // Reports failure by its return value and not by an ASSERT, so the calling thread can
        // still send the quit that lets Run return.
        const std::size_t mark = Mark();
        mUi.mSignalCreateSession();
        // The signal only queues the command; answers sent before the loop has run it would meet a
        // machine that has not asked for anything yet.
        if (!WaitOffLoop([&] { return CountCalls("SessionManagement_CreateSession", mark) == 1; })) return false;
        Raise(4);
        Raise(0, kMediatorOwn);
        // Two rooms and, below, eight service points are what the machine asks for. Waiting for
        // the full number before confirming keeps a late request from being missed.
        if (!WaitOffLoop([&] { return Args<Handle>("RoomManagement_CreateRoom", 1, mark).size() == 2; })) return false;
        for (const Handle& room : Args<Handle>("RoomManagement_CreateRoom", 1, mark)) Raise(9, room);
        if (!WaitOffLoop([&] { return Args<Handle>("ServicePointManagement_CreateServicePoint", 3, mark).size() == 8; }))
            return false;
        for (const Handle& point : Args<Handle>("ServicePointManagement_CreateServicePoint", 3, mark)) Raise(14, point);
        return WaitOffLoop([&] { return mMediator->IsInSession(); });
    }
    // Shows the local desktop through the machine: the showing transfer starts.
    void ShowMyDesktop() {
        const std::size_t mark = Mark();
        mMediator->ControlShowMy();
        // Exactly one transfer is expected after the mark; its handle is needed because the start
        // is confirmed for that transfer by event 24.
        const std::vector<Handle> transfers = Args<Handle>("StreamServices_StartTransferToServicePoint", 1, mark);
        ASSERT_EQ(transfers.size(), 1u);
        ASSERT_TRUE(Raise(24, transfers[0]));
        ASSERT_EQ(machines().GetState(), Fsm::State_Showing);
    }
    void StopShowingMyDesktop() {
        mMediator->ControlStopShowMy();
        // The machine is not yet idle when the command returns, so the loop has to run before a
        // test may show the desktop again.
        ASSERT_TRUE(WaitOnLoop([this] { return machines().GetState() == Fsm::State_Idle; }));
    }
    // The users a grant went to from index from on: each grant asks its
    // target to steer the desktop through the remote-control service point.
    std::vector<std::string> Granted(std::size_t from) const {
        std::vector<std::string> out;
        const std::vector<hx_test::ScriptedFacade::Call> calls = mFacade.Calls();
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (calls[i].name != "StreamServices_RequestTransferToServicePoint") continue;
            for (const std::any& a : calls[i].args) {
                // The pointer form of any_cast answers null for an argument of another type, so
                // arguments of all kinds can be tried without an exception.
                const Handle* h = std::any_cast<Handle>(&a);
                // Keeps user handles only: 0x07000002 >> 24 is 7 and gives "bob", while a service
                // point such as 0x04000008 or a transfer such as 0x05000077 is passed over.
                if (h && (h->first >> 24) == 7) out.push_back(Name(*h));
            }
        }
        return out;
    }

    // A plain pointer, because TearDown has to delete the loop at a fixed point: after the
    // mediator and after the last sleep.
    hx::MessageLoop* mLoop = nullptr;
    WindowedFacade mFacade;
    // The backend, the settings and the interface are declared in this order because each one
    // takes a pointer to the one before.
    XMLSettingsBackend mBackend;
    Settings mSettings{&mBackend};
    ui_test::RecordingUi mUi{&mSettings};
    std::unique_ptr<ControlMediator> mMediator;
    std::unique_ptr<state_test::AccessAccessors> mParts;
};

// ---- construction and Init ----

TEST_F(ControlMediatorTest, ConstructionAndInit) {
    std::string pause;
    // Read before Init, so the pause screen's name must already have been written by the
    // constructor.
    ASSERT_TRUE(mMediator->GetZeltoAccessInterface()->mConfigurationData.GetPropertyAsString(
        GP::misc_settings::PauseScreenNamePn, pause, true));
    EXPECT_EQ(pause, "StandardPauseScreen");
    EXPECT_FALSE(machines().mCreateEntranceRoom);
    ASSERT_TRUE(mMediator->Init());
    // The entrance room is switched on by Init; the check before Init shows that it was still off
    // after construction.
    EXPECT_TRUE(machines().mCreateEntranceRoom);
    EXPECT_EQ(mUi.Log(), (Lines{"Initializing ControlMediator", "Successfull"}));
    EXPECT_EQ(mFacade.CallNames().back(), "RegisterEventHandler");
    // The last registration is the one for event 34, the new-window event, so it comes after those
    // of the machines.
    EXPECT_EQ(Args<zelto::EventId>("RegisterEventHandler", 1).back(), 34u);
    // The machines got the entrance-screen name and the create default.
    EXPECT_EQ(machines().mCreateSessionDefault, 4);
}

// Shows how far Init gets when the machines fail: one log line, the entrance-room flag already
// set, and no command connected to the interface.
TEST_F(ControlMediatorTest, InitFailsSilentlyWhenTheMachinesCannotRegister) {
    // Another component holds connection event 0: the machines' InitFsm fails.
    hx_test::ScriptedFacade& facade = mFacade;
    ASSERT_EQ(facade.RegisterEventHandler(
                  0, [](zelto::FlatInterfaceFacade*, Handle, zelto::EventId, hx::ErrorID, void*) {}, nullptr, false),
              0);
    EXPECT_FALSE(mMediator->Init());
    // The second line, "Successfull", is missing, and nothing else is reported to the interface's
    // log.
    EXPECT_EQ(mUi.Log(), Lines{"Initializing ControlMediator"});
    EXPECT_TRUE(machines().mCreateEntranceRoom);
    // No command is connected.
    mUi.mSignalQuit();
    // A connected command would ask the interface for the session id, so the count 0 below proves
    // that no slot was reached.
    mUi.mSignalConnectSession();
    EXPECT_EQ(mUi.Count("GetSessionId"), 0);
}

// ---- the main loop ----

TEST_F(ControlMediatorTest, CommandsEmittedOnAnotherThreadRunOnTheLoopThread) {
    ASSERT_TRUE(mMediator->Init());
    mUi.PresetSessionId("S-7");
    std::thread gtk([this] { mUi.mSignalConnectSession(); });
    gtk.join();
    // The emitting thread has already ended, and this thread has not slept since, so the command
    // must still be in the queue.
    EXPECT_EQ(mUi.Count("GetSessionId"), 0) << "the command ran on the emitting thread";
    ASSERT_TRUE(WaitOnLoop([this] { return mUi.Count("GetSessionId") == 1; }));
    // Emitted on the loop's own thread, a command runs at once.
    mUi.mSignalConnectSession();
    // No sleep is needed for the second call: the count goes from 1 to 2 before the signal
    // returns.
    EXPECT_EQ(mUi.Count("GetSessionId"), 2);
}

// The quit is queued before Run starts, so Run must find it in its own first sleep and leave
// without any session request to the facade.
TEST_F(ControlMediatorTest, AQuitWhileOfflineEndsRunWithinOnePassAndSendsNothing) {
    ASSERT_TRUE(mMediator->Init());
    const std::size_t mark = Mark();
    std::thread gtk([this] { mUi.mSignalQuit(); });
    gtk.join();
    // The loop sleeps without a bound until a queued call wakes it: a quit
    // that did not end it leaves Run asleep, a hang the suite's bound ends.
    mMediator->Run();
    for (const char* call : {"SessionManagement_CreateSession", "SessionManagement_EnterSession",
                             "SessionManagement_ExitSession", "SessionManagement_CloseSession"})
        EXPECT_EQ(CountCalls(call, mark), 0) << call;
    EXPECT_EQ(mUi.LogCount("Running ControlMediator"), 1);
    // Run itself started the machines: the application level stands at Running although the test
    // sent no start event.
    EXPECT_EQ(machines().GetAppStartupState(), Machines::State_Running);
}

// The loop sleeps while nothing happens; a state and an access id stored on
// another thread wake it, and it shows them.
TEST_F(ControlMediatorTest, AStateStoredOnAnotherThreadIsShownByTheSleepingLoop) {
    ASSERT_TRUE(mMediator->Init());
    // Written by the other thread and read after the join; the check stays on the test's thread.
    std::atomic<bool> shown{false};
    std::thread outside([&] {
        // Run's first pass has shown the state it started in.
        if (!WaitOffLoop([this] { return !mUi.Calls().empty(); })) return mUi.mSignalQuit();
        // The id is stored before the state on purpose. Offline states show no id, so a pass
        // between the two stores would not show it, and the pass for 206 shows it exactly once.
        session().SetAccessId("S-9");
        session().SetConnectionState(SessionStateAccessorInterface::SessionState_ConnectingToSession);
        shown = WaitOffLoop([this] { return mUi.Count("SetStatus 206 Connecting to Session") == 1; });
        mUi.mSignalQuit();
    });
    mMediator->Run();
    outside.join();
    EXPECT_TRUE(shown.load());
    EXPECT_EQ(mUi.Count("SetSessionId S-9"), 1);
}

// Run occupies the loop's thread here, so the server and the user are both played by a second
// thread. It enters a session, quits, and confirms the exit late.
TEST_F(ControlMediatorTest, AQuitInASessionLeavesItOnceAndWaitsUntilItIsLeft) {
    ASSERT_TRUE(mMediator->Init());
    std::atomic<bool> entered{false};
    std::thread outside([&] {
        entered = EnterFromOutside();
        // Sent even if entering failed; without it Run would not return and the failure could not
        // be reported.
        mUi.mSignalQuit();
        // The server confirms the exit a little later, from its own thread.
        WaitOffLoop([this] { return CountCalls("SessionManagement_ExitSession") > 0; });
        // The delay gives a Run that does not wait for the confirmation time to return too early,
        // which the IsInSession check below would notice.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Raise(3);
    });
    mMediator->Run();
    outside.join();
    ASSERT_TRUE(entered.load());
    // One exit request, although the loop kept making passes during the wait for the confirmation.
    EXPECT_EQ(CountCalls("SessionManagement_ExitSession"), 1);
    EXPECT_FALSE(mMediator->IsInSession()) << "Run returned before the session was left";
    EXPECT_EQ(machines().GetStartupState(), Machines::State_Idle);
}

TEST_F(ControlMediatorTest, TheFinalWaitIsBounded) {
    LogCapture log(hx::LogError);
    ASSERT_TRUE(mMediator->Init());
    // Shortens the wait so the test stays quick; the same number appears in the error line
    // expected at the end.
    mMediator->SetQuitWait(300);
    std::atomic<bool> entered{false};
    std::atomic<std::uint64_t> quitAt{0};
    std::thread outside([&] {
        entered = EnterFromOutside();
        // Taken before the signal is emitted, so the measured time includes the whole wait and
        // cannot fall below 300 ms because of the order of these two lines.
        quitAt = hx::time::time_ms();
        mUi.mSignalQuit();
    });
    mMediator->Run();
    // Read before the join, so the time the other thread needs to end is not counted.
    const std::uint64_t returned = hx::time::time_ms();
    outside.join();
    ASSERT_TRUE(entered.load());
    EXPECT_GE(returned - quitAt.load(), 300u);
    EXPECT_LT(returned - quitAt.load(), 3000u);
    // No exit was confirmed in this case, so Run gave up waiting with the session still entered.
    EXPECT_TRUE(mMediator->IsInSession());
    EXPECT_EQ(CountCalls("SessionManagement_ExitSession"), 1);
    EXPECT_TRUE(log.WaitFor("the session was not left within 300 ms", 5000));
}

// Drives the refresh directly, without Run, through the known states and an unknown one. A refresh
// acts when the state or the access id differs from what was last shown; otherwise it leaves the
// interface alone.
TEST_F(ControlMediatorTest, DoUpdateGuiFollowsTheSessionState) {
    LogCapture log(hx::LogError);
    session().SetAccessId("S-5");
    struct Case {
        int state;
        const char* text;
        Lines calls;  // before SetStatus
    } cases[] = {
        {201, "Error", {"SetState 0"}},
        {202, "Not Connected", {"SetState 0"}},
        {203, "Detecting Connection", {}},
        {204, "", {}},
        {205, "Creating Session", {}},
        {206, "Connecting to Session", {"SetSessionId S-5"}},
        {207, "Waiting for Password", {}},
        {208, "Waiting for Authentication", {}},
        {209, "Initializing Session", {}},
        {210, "Leaving Session", {}},
        {211, "Closing Session", {}},
        {212, "Connected Interactive Session", {"SetState 1", "SetSessionId S-5"}},
        {213, "Connected Remote Session", {"SetState 1", "SetSessionId S-5"}},
        {999, "", {}},
        {200, "Undefined", {"SetState 0"}},
    };
    // The first pass in 200 shows it and logs no change; a second one finds
    // nothing changed and leaves the interface alone.
    mMediator->DoUpdateGui();
    EXPECT_EQ(mUi.Calls(), (Lines{"SetState 0", "SetStatus 200 Undefined"}));
    EXPECT_TRUE(mUi.Log().empty());
    mUi.Clear();
    mMediator->DoUpdateGui();
    EXPECT_TRUE(mUi.Calls().empty());
    // 200 stands last in the table because it was already shown above; coming from 999 it counts
    // as a change and is logged like the others.
    for (const Case& c : cases) {
        session().SetConnectionState(static_cast<SessionStateAccessorInterface::SessionState>(c.state));
        // Cleared after the state was stored, so what is recorded next comes from the refresh.
        mUi.Clear();
        mMediator->DoUpdateGui();
        Lines expected = c.calls;
        // For 206 the expected list is thus "SetSessionId S-5", then "SetStatus 206 Connecting to
        // Session".
        expected.push_back("SetStatus " + std::to_string(c.state) + " " + c.text);
        EXPECT_EQ(mUi.Calls(), expected) << c.state;
        EXPECT_EQ(mUi.Log(), Lines{std::string("New State: ") + c.text}) << c.state;
        // A second pass in the same state logs and shows nothing.
        mUi.Clear();
        mMediator->DoUpdateGui();
        EXPECT_TRUE(mUi.Log().empty()) << c.state;
        EXPECT_TRUE(mUi.Calls().empty()) << c.state;
    }
    // A new access id in the same state is shown.
    session().SetConnectionState(SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession);
    mMediator->DoUpdateGui();
    // The state stays 212; only the id differs. The refresh then repeats the online state and the
    // status too, not just the id.
    session().SetAccessId("S-6");
    mUi.Clear();
    mMediator->DoUpdateGui();
    EXPECT_EQ(mUi.Calls(), (Lines{"SetState 1", "SetSessionId S-6", "SetStatus 212 Connected Interactive Session"}));
    // In 210 every pass sends 106 to the session machine (not started here,
    // so it logs each event it gets).
    session().SetConnectionState(SessionStateAccessorInterface::SessionState_LeavingSession);
    // State 210 was already passed in the table, so the log may hold such lines from there; the
    // count is compared with this starting value.
    const int before = log.Count("got the message 106");
    mMediator->DoUpdateGui();
    mMediator->DoUpdateGui();
    // Two passes, two messages: unlike the display, this step is not skipped when the state is
    // unchanged.
    EXPECT_TRUE(log.WaitForCount("got the message 106", before + 2, 5000));
}

// Both errors and the context go into the log, the context in decimal: 0x8065 is 32869. The
// interface is given the first error, 45, alone.
TEST_F(ControlMediatorTest, HandleErrorLogsAllAndShowsTheFirstErrorOnly) {
    LogCapture log(hx::LogError);
    EXPECT_TRUE(mMediator->HandleError(static_cast<hx::ErrorID>(45), static_cast<hx::ErrorID>(0x20000), 0x8065, 0));
    EXPECT_TRUE(log.WaitFor(
        "Error=zelto_WrongSessionPassword, hxError==sl_GeneralException, messageContext=32869, 0)", 5000));
    EXPECT_EQ(mUi.Calls(), Lines{"ShowError 45"});
}

// ---- commands ----

TEST_F(ControlMediatorTest, ConnectCopiesTheUserTheIdAndTheRoute) {
    // The machines must be idle before a connect command can lead to the entering state checked
    // below.
    Started();
    hx::configuration::PropertyStoreInterface& options = mMediator->GetZeltoAccessInterface()->mConfigurationData;
    struct Case {
        const char* id;
        bool setProxy;
        int hasProxy;
        bool direct;
    } cases[] = {{"S-1", false, 0, true}, {"", true, 0, true}, {"S-3", true, 1, false}};
    for (const Case& c : cases) {
        if (c.setProxy) {
            options.SetPropertyAsInt(GP::connection_settings::UseProxyConnectionPn, c.hasProxy, true);
            options.SetPropertyAsString(GP::connection_settings::ProxyAddressPn, "proxy.example", true);
            options.SetPropertyAsString(GP::connection_settings::ProxyPortPn, "3128", true);
        }
        mUi.PresetSessionId(c.id);
        const std::size_t mark = Mark();
        mMediator->ControlConnectSession();
        EXPECT_EQ(machines().GetStartupState(), Machines::State_Entering) << c.id;
        // The facade call carries the session settings as argument 0 and the user as argument 1;
        // both are read from the one call made after the mark.
        const std::vector<zelto::SessionSettings> sent = Args<zelto::SessionSettings>("SessionManagement_EnterSession", 0, mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].mSessionId, c.id);
        const std::vector<zelto::UserInformation> user = Args<zelto::UserInformation>("SessionManagement_EnterSession", 1, mark);
        EXPECT_EQ(user[0].mUserName, "Lea");
        EXPECT_EQ(user[0].mPrimaryUserColor, 0xFF0000u);
        // The route is direct whenever the use of a proxy is off, even if an address is stored, as
        // in the second row.
        EXPECT_EQ(machines().mConnectionSettings.mDirect, c.direct) << c.id;
        // The address is copied in any case; in the second row it is present although the route is
        // direct.
        EXPECT_EQ(machines().mConnectionSettings.mProxyAddress, c.setProxy ? "proxy.example" : "");
        EXPECT_EQ(machines().mPauseScreenName, "StandardPauseScreen");
        const std::vector<std::string> keys = Args<std::string>("SetPropertyAsString", 0, mark);
        const std::vector<std::string> values = Args<std::string>("SetPropertyAsString", 1, mark);
        ASSERT_FALSE(keys.empty());
        // The user's name is the first string property handed to the facade, ahead of whatever
        // else the connect sets.
        EXPECT_EQ(keys[0], GP::template_data_tags::UserNamePn);
        EXPECT_EQ(values[0], "Lea");
        mMediator->ControlCloseConnection();
        // The next row needs an idle machine, and closing finishes only when the loop has run.
        ASSERT_TRUE(WaitOnLoop([this] { return machines().GetStartupState() == Machines::State_Idle; }));
    }
}

TEST_F(ControlMediatorTest, CreateSendsThePasswordTheTagAndTheApplicationId) {
    Started();
    // An empty password is the second case: it must be passed on as empty, yet set no password
    // tag.
    for (const char* password : {"my key", ""}) {
        mSettings.Set<std::string>("SessionPassword", password);
        const std::size_t mark = Mark();
        mMediator->ControlCreateSession();
        // Differs from both passwords, so an option that was never written cannot pass for an
        // empty one.
        std::string stored = "unset";
        mMediator->GetZeltoAccessInterface()->mConfigurationData.GetPropertyAsString(
            GP::private_settings::EncryptionKeyPn, stored, true);
        EXPECT_EQ(stored, password);
        const std::vector<zelto::SessionSettings> sent = Args<zelto::SessionSettings>("SessionManagement_CreateSession", 0, mark);
        ASSERT_EQ(sent.size(), 1u) << password;
        EXPECT_EQ(sent[0].mSessionId, "");
        // The same 4 that Init left in the machine's mCreateSessionDefault.
        EXPECT_EQ(sent[0].mEntryValue, 4u);
        EXPECT_EQ(sent[0].mApplicationIdTag, 0x082416F3u);
        // The 7 given to the mediator's constructor in SetUp.
        EXPECT_EQ(sent[0].mApplicationId, 7);
        // One setting fills both password fields of the request, and the encryption-key option
        // above as well.
        EXPECT_EQ(sent[0].mSessionPassword, password);
        EXPECT_EQ(sent[0].mConnectionPassword, password);
        const std::vector<std::string> keys = Args<std::string>("SetPropertyAsString", 0, mark);
        const bool passwordTag =
            std::find(keys.begin(), keys.end(), GP::template_data_tags::SessionPasswordPn) != keys.end();
        // Whether the tag was written follows from the length alone: "my key" sets it, an empty
        // text leaves the key out of the calls.
        EXPECT_EQ(passwordTag, std::string(password).size() > 0) << password;
        mMediator->ControlCloseConnection();
        ASSERT_TRUE(WaitOnLoop([this] { return machines().GetStartupState() == Machines::State_Idle; }));
    }
}

// The windows are shown in the order in which the facade listed them, 3, 1, 2, without sorting.
TEST_F(ControlMediatorTest, ShowMyDesktopShowsEveryWindowInOrder) {
    Started();
    const std::size_t mark = Mark();
    mMediator->ControlShowMy();
    EXPECT_EQ(Args<Handle>("ApplicationManagement_ShowWindow", 0, mark),
              (std::vector<Handle>{Handle(0x08000003, 3), Handle(0x08000001, 1), Handle(0x08000002, 2)}));
    EXPECT_EQ(mUi.Log().back(), "Showing 3 windows ...");
}

// Three paths are sent: a folder, a file and a path that does not exist. The first two each reach
// their own mount call; the third reaches neither and raises no failure here.
TEST_F(ControlMediatorTest, SendFileOffersDirectoriesAndFilesAndNothingElse) {
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("report.txt"), "r");
    // No session is entered in this case, so the file control is attached to a service point by
    // hand.
    ASSERT_TRUE(mMediator->GetFileTransferControl().AttachToServicePoint(Handle(0x04000007, 0x07000007)));
    const std::size_t mark = Mark();
    mMediator->ControlSendFile(dir.path());
    mMediator->ControlSendFile(dir.file("report.txt"));
    mMediator->ControlSendFile(dir.file("missing.txt"));
    EXPECT_EQ(Args<std::string>("FileServices_MountLocalDirectory", 1, mark), Lines{dir.path()});
    EXPECT_EQ(Args<std::string>("FileServices_MountLocalFile", 1, mark), Lines{dir.file("report.txt")});
}

TEST_F(ControlMediatorTest, ZoomReachesTheSeeingTransferAndTheSettings) {
    const Handle seeing(0x05000009, 9);
    // Names the transfer through which a partner's desktop is seen; the zoom property must go to
    // exactly this handle.
    desktop().SeeingStarted(seeing);
    for (bool zoom : {true, false}) {
        const std::size_t mark = Mark();
        mMediator->ControlChangeZoom(zoom);
        EXPECT_EQ(Args<Handle>("Services_SetServicePropertyAsInt", 0, mark), std::vector<Handle>{seeing});
        EXPECT_EQ(Args<std::string>("Services_SetServicePropertyAsInt", 1, mark), Lines{"InternalViewerZoom"});
        EXPECT_EQ(Args<int>("Services_SetServicePropertyAsInt", 2, mark), std::vector<int>{zoom ? 1 : 0});
        std::string stored;
        // Asks the backend and not the settings object, so the value is known to have reached the
        // place it is stored.
        ASSERT_TRUE(mBackend.Fetch("EnableZoom", stored));
        EXPECT_EQ(stored, zoom ? "1" : "0");
    }
}

TEST_F(ControlMediatorTest, RecordingGoesIntoANewFolderBelowTheVideosAndEndsWithTheSession) {
    hx_test::TempDir dir;
    // The videos folder is taken from the user's folder list, found through XDG_CONFIG_HOME, which
    // the next line points at the temporary directory.
    hx_test::WriteFile(dir.file("user-dirs.dirs"), "XDG_VIDEOS_DIR=\"" + dir.file("films") + "\"\n");
    const hx_test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    session().SetAccessId("12345678");
    // Not made, or made and not begun: reported unticked, nothing left running.
    for (const char* failing : {"SessionLogging_CreateLogAndRecording", "SessionLogging_StartStopRecording"}) {
        // Both answers are set back to success in each round before one is made to fail; otherwise
        // the second round would still fail at the creation.
        mFacade.Answer("SessionLogging_CreateLogAndRecording", 0);
        mFacade.Answer("SessionLogging_StartStopRecording", 0);
        mFacade.Answer(failing, hx::zelto_ServiceIsInactive);
        mUi.Clear();
        const std::size_t mark = Mark();
        mMediator->ControlRecordSession(true);
        EXPECT_EQ(mUi.Count("OnMeRecording 0"), 1) << failing;
        // A recording that was created but could not be started must be closed again. One that was
        // not created has nothing to close, hence 1 for the second round and 0 for the first.
        EXPECT_EQ(CountCalls("SessionLogging_CloseLogAndRecording", mark),
                  std::string(failing) == "SessionLogging_StartStopRecording" ? 1 : 0)
            << failing;
    }
    mFacade.Answer("SessionLogging_StartStopRecording", 0);

    // Made: a new folder named by the date, the time and the session; a
    // second tick starts nothing more.
    std::size_t mark = Mark();
    mMediator->ControlRecordSession(true);
    mMediator->ControlRecordSession(true);
    const Lines folders = Args<std::string>("SessionLogging_CreateLogAndRecording", 0, mark);
    ASSERT_EQ(folders.size(), 1u);
    const std::string below = dir.file("films") + "/velmora/";
    // rfind with position 0 can match at the very start only, so this checks that the folder
    // begins with the expected path.
    ASSERT_EQ(folders[0].rfind(below, 0), 0u) << folders[0];
    // What remains must be the date, the time and the access id, joined by underscores and closed
    // by a slash.
    EXPECT_TRUE(std::regex_match(folders[0].substr(below.size()),
                                 std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_12345678/)")))
        << folders[0];
    EXPECT_EQ(Args<bool>("SessionLogging_StartStopRecording", 0, mark), std::vector<bool>{true});
    // Unticked: paused, then closed.
    mark = Mark();
    mMediator->ControlRecordSession(false);
    // The same facade call starts and pauses: true began the recording above, false pauses it
    // before it is closed.
    EXPECT_EQ(Args<bool>("SessionLogging_StartStopRecording", 0, mark), std::vector<bool>{false});
    EXPECT_EQ(CountCalls("SessionLogging_CloseLogAndRecording", mark), 1);
    // Leaving the session ends a running recording and unticks it.
    mMediator->ControlRecordSession(true);
    mUi.Clear();
    mark = Mark();
    // Called directly, without a server, since only the mediator's own reaction to leaving is of
    // interest.
    mMediator->OnLeavingSession();
    EXPECT_EQ(CountCalls("SessionLogging_CloseLogAndRecording", mark), 1);
    EXPECT_EQ(mUi.Count("OnMeRecording 0"), 1);
}

// The mediator has to remember which request is open, because the interface's answer carries the
// text alone. Three requests in a row show that each answer follows the latest one.
TEST_F(ControlMediatorTest, PasswordAnswersGoWhereTheyWereAskedFor) {
    Started();
    // The encryption key (7), then the session password (6), then a remote
    // session's password, which goes to the machine only.
    mMediator->DoAskSessionPassword(false);
    mMediator->ControlPasswordEntered("k3y");
    EXPECT_EQ(mUi.Count("AskPassword"), 1);
    EXPECT_EQ(mUi.Log().back(), "DoAskSessionPassword (ForRemoteSession:0)");
    EXPECT_EQ(Args<std::string>("SessionManagement_SetEncryptionKey", 0), Lines{"k3y"});
    EXPECT_EQ(Args<bool>("SessionManagement_SetEncryptionKey", 1), std::vector<bool>{true});

    mUi.PresetSessionId("S-6");
    mMediator->ControlConnectSession();
    // During an attempt to enter, event 6 with error 45 is the session asking for its password;
    // the request passes through the machine to the interface.
    ASSERT_TRUE(Raise(6, Handle(), static_cast<hx::ErrorID>(45)));
    EXPECT_EQ(mUi.Count("AskPassword"), 2) << "the password request did not reach the interface";
    mUi.mSignalPasswordEntered(std::string("pw"));
    EXPECT_EQ(Args<std::string>("SessionManagement_SetSessionPassword", 0), Lines{"pw"});
    EXPECT_EQ(Args<bool>("SessionManagement_SetSessionPassword", 1), std::vector<bool>{true});
    mUi.mSignalPasswordDenied();
    // A denied request is answered with an empty password, so the session is not left waiting for
    // an answer.
    EXPECT_EQ(Args<std::string>("SessionManagement_SetSessionPassword", 0), (Lines{"pw", ""}));

    const std::size_t mark = Mark();
    mMediator->DoAskSessionPassword(true);
    mMediator->ControlPasswordEntered("remote");
    // Both counts are added up, so a call to either of the two facade functions would make the
    // check fail.
    EXPECT_EQ(CountCalls("SessionManagement_SetSessionPassword", mark) + CountCalls("SessionManagement_SetEncryptionKey", mark), 0);
}

// A wrong password ends the attempt and the password is asked again: the
// answer starts a new attempt, whose password request it answers without
// asking once more.
TEST_F(ControlMediatorTest, ThePasswordAskedAgainAfterAWrongOneLogsIn) {
    Started();
    mUi.PresetSessionId("12345678");
    std::size_t mark = Mark();
    mMediator->ControlConnectSession();
    ASSERT_TRUE(Raise(4));
    // The same error code has two roles in this case: with event 6 it is a request for the
    // password, with event 2 further down it is the end of the attempt.
    ASSERT_TRUE(Raise(6, Handle(), hx::zelto_WrongSessionPassword));
    mUi.mSignalPasswordEntered(std::string("wrong"));
    ASSERT_TRUE(Raise(2, Handle(), hx::zelto_WrongSessionPassword));
    EXPECT_EQ(session().GetConnectionState(), SessionStateAccessorInterface::SessionState_NotConnected);
    // The second request comes from the failed attempt itself, along with the error, while the
    // state is already back at not connected.
    EXPECT_EQ(mUi.Count("AskPassword"), 2);
    EXPECT_EQ(mUi.Count("ShowError 45"), 1);
    mUi.mSignalPasswordEntered(std::string("right"));
    // The count of 2 covers the whole case since the mark: the user's connect and the new attempt
    // started by typing the second password.
    EXPECT_EQ(CountCalls("SessionManagement_EnterSession", mark), 2) << "the answer started no new attempt";
    ASSERT_TRUE(Raise(4));
    ASSERT_TRUE(Raise(6, Handle(), hx::zelto_WrongSessionPassword));
    EXPECT_EQ(mUi.Count("AskPassword"), 2) << "the new attempt asked again";
    // "right" was typed before the new attempt had asked for anything, so it was kept and handed
    // over when event 6 came.
    EXPECT_EQ(Args<std::string>("SessionManagement_SetSessionPassword", 0, mark), (Lines{"wrong", "right"}));
    // Cancelled instead: nothing starts.
    ASSERT_TRUE(Raise(2, Handle(), hx::zelto_WrongSessionPassword));
    // Taken after the attempt has ended, so that only an attempt started by the denial would be
    // counted.
    mark = Mark();
    mUi.mSignalPasswordDenied();
    EXPECT_EQ(CountCalls("SessionManagement_EnterSession", mark), 0);
}

// A session password the settings name but could not give: no session
// without it; the user is told why.
TEST_F(ControlMediatorTest, CreateRefusesWhenTheSettingsPasswordCouldNotBeUsed) {
    Started();
    // Marks the entry as named but not usable and gives the reason, which appears word for word at
    // the end of the message expected below.
    mSettings.SetUnusable("SessionPassword", "The file can be read by others.");
    const std::size_t mark = Mark();
    mMediator->ControlCreateSession();
    EXPECT_EQ(CountCalls("SessionManagement_CreateSession", mark), 0);
    EXPECT_EQ(mUi.Calls().back(),
              "ShowMessage error No session was created: the settings name a SessionPassword that could not be used, "
              "and without it the session would be open to anyone who has its id. The file can be read by others.");
}

// ---- notifications ----

TEST_F(ControlMediatorTest, NotificationsReachTheInterface) {
    LogCapture log(hx::LogError);
    // The mediator compares each handle with this one to tell the local user from partners; the
    // expected calls below depend on it.
    users().SetLocalUserHandle(kMediatorOwn);
    Partner(kMediatorBob, "Bob");
    mBackend.Store("EnableZoom", "1");
    const Handle seeing(0x05000009, 9);
    desktop().SeeingStarted(seeing);

    std::size_t mark = Mark();
    mMediator->OnMeStartedSeeing();
    // Zoom is set first, from the stored setting, and then the visibility. The values stand in the
    // same order: 1 for zoom, 0 for show.
    EXPECT_EQ(Args<std::string>("Services_SetServicePropertyAsInt", 1, mark),
              (Lines{"InternalViewerZoom", "InternalViewerShow"}));
    // Nobody shows yet: no viewer.
    EXPECT_EQ(Args<int>("Services_SetServicePropertyAsInt", 2, mark), (std::vector<int>{1, 0}));
    EXPECT_EQ(Args<std::string>("Services_SetServicePropertyAsString", 1, mark), Lines{"InternalViewerCaption"});
    EXPECT_EQ(Args<std::string>("Services_SetServicePropertyAsString", 2, mark), Lines{"velmora"});
    EXPECT_EQ(Args<Handle>("Services_SetServicePropertyAsString", 0, mark), std::vector<Handle>{seeing});

    mUi.Clear();
    mMediator->OnUserStoppedShowing(kMediatorOwn);
    mMediator->OnUserStoppedShowing(kMediatorBob);
    mMediator->OnUserStartedRemoteControlled(kMediatorOwn);
    mMediator->OnUserStoppedRemoteControlled(kMediatorBob);
    // A copy of the list's entry; both notifications below work on it and not on the stored one.
    zelto::UserInformation bob = *users().GetUserInfo(kMediatorBob);
    mMediator->OnUserEntered(bob);
    mMediator->OnUserLeft(bob);
    // For the local user every change is reported twice, once as a user's and once as the user's
    // own. For Bob the second call is missing.
    EXPECT_EQ(mUi.Calls(), (Lines{"UserShowing own 0", "OnMeShowing 0", "UserShowing bob 0", "UserAllowingControl own 1",
                                  "OnMeGettingControlled 1", "UserAllowingControl bob 0", "UserEntered bob Bob",
                                  "UserLeft bob", "ShowMessage Bob left the session"}));

    mUi.Clear();
    mMediator->OnNewFileAvailable(zelto::BlockInformation());
    mMediator->OnNewClipboardAvailable(zelto::BlockInformation());
    mMediator->DoDisplayUserAnnouncement(kMediatorBob);
    EXPECT_EQ(mMediator->GetCurrentPeer(), kMediatorBob);
    // Cid is not in the user list. He still becomes the current peer, but there is no "Username"
    // line and the error log gets an entry instead.
    mMediator->DoDisplayUserAnnouncement(kMediatorCid);
    EXPECT_EQ(mUi.Log(), (Lines{"OnNewFileAvaiable", "OnNewClipboardAvaiable", "DoDisplayUserAnnouncement",
                                "Username: Bob", "DoDisplayUserAnnouncement"}));
    EXPECT_EQ(mMediator->GetCurrentPeer(), kMediatorCid);
    EXPECT_TRUE(log.WaitFor("Where is my new User?", 5000));
}

TEST_F(ControlMediatorTest, NewWindowsAreShownOnlyWithAutoShowWindows) {
    // Init is needed here, since it registers the handler for event 34; the machines need not be
    // started.
    ASSERT_TRUE(mMediator->Init());
    const Handle window(0x08000009, 9);
    for (const char* autoShow : {"0", "1"}) {
        mBackend.Store("AutoShowWindows", autoShow);
        const std::size_t mark = Mark();
        ASSERT_TRUE(Raise(34, window));
        // The event is taken in both rounds; the setting, read anew each time, decides whether a
        // window is shown.
        EXPECT_EQ(Args<Handle>("ApplicationManagement_ShowWindow", 0, mark).size(), autoShow[0] == '1' ? 1u : 0u);
    }
    // From the facade's own thread the event is handled on the loop.
    const std::size_t mark = Mark();
    // AutoShowWindows still has the "1" of the last round, so exactly one window must be shown
    // once the loop has slept.
    std::thread delivery([this, window] { Raise(34, window); });
    delivery.join();
    ASSERT_TRUE(WaitOnLoop([&] { return CountCalls("ApplicationManagement_ShowWindow", mark) == 1; }));
}

// The viewer opens when a partner starts showing (every time: the user may
// have closed it) and closes when he stops; the local user's own showing
// opens none.
TEST_F(ControlMediatorTest, TheViewerIsOpenWhileAPartnerShows) {
    // Without the local handle the mediator could not tell that the second pair of notifications
    // concerns the user's own desktop.
    users().SetLocalUserHandle(kMediatorOwn);
    Partner(kMediatorBob, "Bob");
    const Handle seeing(0x05000009, 9);
    desktop().SeeingStarted(seeing);
    const std::size_t mark = Mark();
    mMediator->OnUserStartedShowing(kMediatorBob);
    mMediator->OnUserStartedShowing(kMediatorBob);
    mMediator->OnUserStoppedShowing(kMediatorBob);
    mMediator->OnUserStartedShowing(kMediatorOwn);
    mMediator->OnUserStoppedShowing(kMediatorOwn);
    std::vector<int> shown;
    const std::vector<std::string> names = Args<std::string>("Services_SetServicePropertyAsInt", 1, mark);
    const std::vector<int> values = Args<int>("Services_SetServicePropertyAsInt", 2, mark);
    const std::vector<Handle> transfers = Args<Handle>("Services_SetServicePropertyAsInt", 0, mark);
    // The three lists were read from the same calls, so equal positions belong together. Zoom
    // settings are skipped and only the visibility is collected.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != "InternalViewerShow") continue;
        shown.push_back(values[i]);
        EXPECT_EQ(transfers[i], seeing);
    }
    // Two starts open the viewer twice, the stop closes it once; the local user's own start and
    // stop add nothing.
    EXPECT_EQ(shown, (std::vector<int>{1, 1, 0}));
}

// ---- the session and its transfer controls ----

TEST_F(ControlMediatorTest, EnteringAttachesTheControlsAndLeavingDetachesThem) {
    Started();
    // Sharing the clipboard automatically only when the setting says so;
    // once on, it stays on.
    for (const char* share : {"", "0", "1"}) {
        // The empty text stands for a setting nobody has stored, so the first round checks the
        // default; nothing is written then.
        if (*share) mBackend.Store("AutoShareClipboard", share);
        const std::size_t mark = Mark();
        EnterByCreating();
        const Handle clipboardSp = machines().GetSessionElement(Fsm::SessionElement_Clipboard);
        const Handle fileSp = machines().GetSessionElement(Fsm::SessionElement_File);
        // The clipboard's connection is opened before the file one, each to the service point the
        // machine keeps for it.
        EXPECT_EQ(Args<Handle>("BlockServices_StartConnectionToServicePoint", 0, mark),
                  (std::vector<Handle>{clipboardSp, fileSp}));
        EXPECT_EQ(mMediator->GetClipboardControl().GetSharingMode(),
                  std::string(share) == "1" ? ClipboardControl::SharingMode_Automatic : ClipboardControl::SharingMode_Manual)
            << "[" << share << "]";
        EXPECT_EQ(mUi.LogCount("OnEnteredSession "), 1);
        EXPECT_EQ(mUi.Count("UserEntered own Lea"), 1);

        // A clipboard change is offered only while sharing automatically.
        const std::size_t changed = Mark();
        // Event 83 announces a local clipboard change. It is taken in every round, but leads to an
        // offer only in automatic mode.
        ASSERT_TRUE(Raise(83));
        EXPECT_EQ(CountCalls("ClipboardService_MountLocalClipboard", changed), std::string(share) == "1" ? 1 : 0);

        mUi.Clear();
        mMediator->ControlCloseConnection();
        ASSERT_TRUE(Raise(3));
        // Event 3 confirms the exit, and the rest of the leaving runs from the loop, so the checks
        // must wait for it.
        ASSERT_TRUE(WaitOnLoop([this] { return !mMediator->IsInSession(); }));
        EXPECT_EQ(mUi.Count("ClearUsers"), 1);
        EXPECT_EQ(mUi.LogCount("OnLeftSession"), 1);
        EXPECT_TRUE(mMediator->GetClipboardControl().GetConnection().IsNone());
        EXPECT_TRUE(mMediator->GetFileTransferControl().GetConnection().IsNone());
        // Counted from before the entry: one cancelled connection for each of the two controls.
        EXPECT_EQ(CountCalls("BlockServices_CancelConnectionToServicePoint", mark), 2);
        const std::size_t left = Mark();
        // The handler itself stays registered after the session, hence the true; with no
        // connection there is nothing to offer on, not even in the round with automatic sharing.
        ASSERT_TRUE(Raise(83));
        EXPECT_EQ(CountCalls("ClipboardService_MountLocalClipboard", left), 0) << "offered on a closed connection";
    }
}

// ---- the start-up command ----

class MediatorStartupCommandTest : public ControlMediatorTest {
protected:
    void SetUp() override {
        ControlMediatorTest::SetUp();
        // Tells the echo program where to write its arguments. It has to be set before the command
        // starts, since the child takes over the environment.
        setenv("HX_ARGV_ECHO_OUT", mDir.file("argv").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HX_ARGV_ECHO_OUT");
        ControlMediatorTest::TearDown();
    }
    // The argument vector the echo program wrote, once it has (read through
    // the FIFO where a test makes one).
    Lines Echoed() {
        const std::string path = mDir.file("argv");
        std::string bytes;
        const std::uint64_t end = hx::time::time_ms() + 60000;
        while (hx::time::time_ms() < end) {
            // Reading through cat with a time limit matters for the FIFO: opening one without a
            // writer blocks, and the limit keeps a program that was not started from hanging the
            // test.
            bytes = hx_test::RunCommand("timeout 60 cat " + hx_test::ShellQuote(path) + " 2>/dev/null");
            // The text is complete only if it ends with a zero byte, because one closes each
            // argument; a partly written file is read again.
            if (!bytes.empty() && bytes.back() == '\0') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Lines words;
        std::string::size_type start = 0, zero;
        // Cuts at zero bytes and keeps empty arguments: "a", zero, "b c", zero becomes the two
        // words "a" and "b c".
        while ((zero = bytes.find('\0', start)) != std::string::npos) {
            words.push_back(bytes.substr(start, zero - start));
            start = zero + 1;
        }
        return words;
    }
    void Enter(const std::string& accessId) {
        // The machines are not running in these cases, so the clipboard's service point is put in
        // by hand before the entry is announced.
        mMediator->GetMachines().SetSessionElement(Handle(0x04000008, 0x05000008), Fsm::SessionElement_Clipboard);
        session().SetAccessId(accessId);
        mMediator->OnEnteredSession();
    }
    hx_test::TempDir mDir;
};

TEST_F(MediatorStartupCommandTest, TheIdGoesIntoSingleArgumentsWithoutAShell) {
    // Double quotes group words and are removed; single quotes mean nothing special. The last part
    // therefore arrives as two arguments that still carry their quote characters and semicolons.
    mSettings.Set<std::string>("StartupCommand", std::string(HX_ARGV_ECHO) + " \"a b\" --id=%ID% %ID% ';touch " +
                                                     mDir.file("pwned") + ";'");
    // The program blocks opening its output, a FIFO, until the test reads
    // it below: a mediator that waited for the program never returns from
    // Enter (a hang the suite's bound ends).
    ASSERT_EQ(mkfifo(mDir.file("argv").c_str(), 0600), 0);
    Enter("12345678");
    // %ID% is replaced inside a longer argument as well as on its own, and the number of arguments
    // does not change by it.
    EXPECT_EQ(Echoed(), (Lines{HX_ARGV_ECHO, "a b", "--id=12345678", "12345678", "';touch", mDir.file("pwned") + ";'"}));
    EXPECT_EQ(hx_test::RunCommand("test -e " + mDir.file("pwned") + " || echo absent"), "absent\n") << "a shell ran";
    // No local user was set in this case, so he is reported with the none handle and an empty
    // name. The call shows that OnEnteredSession went on to its end.
    EXPECT_EQ(mUi.Count("UserEntered none "), 1) << "the local user was not reported after the program started";
}

// The id holds a blank and an option-like word. It is refused as a whole: nothing is started, and
// the reason is logged once.
TEST_F(MediatorStartupCommandTest, AnIdThatIsNoPlainTokenStartsNothing) {
    LogCapture log(hx::LogError);
    mSettings.Set<std::string>("StartupCommand", std::string(HX_ARGV_ECHO) + " %ID%");
    Enter("1234 --evil");
    ASSERT_TRUE(log.WaitFor("StartupCommand not started", 5000));
    EXPECT_EQ(log.Count("StartupCommand not started"), 1);
    // Gives a program started by mistake the time to write its file, so that the check for the
    // missing file means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(hx_test::RunCommand("test -e " + mDir.file("argv") + " || echo absent"), "absent\n");
}

// ---- timed grants of remote control ----

class MediatorGrantTest : public ControlMediatorTest {
protected:
    void SetUp() override {
        ControlMediatorTest::SetUp();
        // A short delay set before any grant can be scheduled; the waits of these cases are
        // measured against it.
        mMediator->SetTimedGrantDelay(50);
        Started();
        EnterByCreating();
    }
    // Waits well past the grant delay on the loop's thread.
    void PastTheDelay() {
        // The condition stays false, so this lasts the full 300 ms, six times the delay set in
        // SetUp, with the loop running all the while.
        WaitOnLoop([] { return false; }, 300);
    }
};

TEST_F(MediatorGrantTest, AManualGrantIsRepeatedOnlyForThatUserWhileHeIsPresent) {
    Partner(kMediatorBob, "Bob");
    // The announcement makes Bob the current peer, and the permission given next applies to him.
    mMediator->DoDisplayUserAnnouncement(kMediatorBob);
    mMediator->ControlAllowRemoteControl();
    // Taken after the manual grant, so only grants repeated because of the new showing are
    // counted.
    std::size_t mark = Mark();
    ShowMyDesktop();
    EXPECT_EQ(Granted(mark), Lines{}) << "the grant comes after the delay";
    ASSERT_TRUE(WaitOnLoop([&] { return !Granted(mark).empty(); }, 5000));
    EXPECT_EQ(Granted(mark), Lines{"bob"});

    // Bob leaves; Cid comes and is announced: the next showing grants nothing.
    StopShowingMyDesktop();
    // The permission belonged to Bob. Cid is now both present and the current peer, which shows
    // that neither is enough to inherit it.
    users().RemoveUser(kMediatorBob);
    Partner(kMediatorCid, "Cid");
    mMediator->DoDisplayUserAnnouncement(kMediatorCid);
    mark = Mark();
    ShowMyDesktop();
    PastTheDelay();
    EXPECT_EQ(Granted(mark), Lines{});
}

// OnLeavingSession is called by hand while the machine stays in the session, so the desktop can
// still be shown afterwards and only the forgotten permission explains the missing grant.
TEST_F(MediatorGrantTest, LeavingTheSessionForgetsTheGrant) {
    Partner(kMediatorBob, "Bob");
    mMediator->DoDisplayUserAnnouncement(kMediatorBob);
    mMediator->ControlAllowRemoteControl();
    mMediator->OnLeavingSession();
    const std::size_t mark = Mark();
    ShowMyDesktop();
    PastTheDelay();
    EXPECT_EQ(Granted(mark), Lines{});
}

// Three showings change one condition at a time: two partners, then one partner in a remote
// session, then the same partner in an interactive one. The last proves that the silence before
// was not due to the set-up.
TEST_F(MediatorGrantTest, AutoAllowControlGrantsOnlyToTheOnePartnerOfAnInteractiveSession) {
    mBackend.Store("AutoAllowControl", "1");
    Partner(kMediatorBob, "Bob");
    Partner(kMediatorCid, "Cid");
    std::size_t mark = Mark();
    ShowMyDesktop();
    PastTheDelay();
    EXPECT_EQ(Granted(mark), Lines{}) << "two partners: nobody is chosen";
    StopShowingMyDesktop();

    users().RemoveUser(kMediatorCid);
    // Cid is gone, so the number of partners would now allow a grant; the connection state is the
    // only thing left to prevent it.
    session().SetConnectionState(SessionStateAccessorInterface::SessionState_ConnectedRemoteSession);
    mark = Mark();
    ShowMyDesktop();
    PastTheDelay();
    EXPECT_EQ(Granted(mark), Lines{}) << "a remote session never grants";
    StopShowingMyDesktop();

    session().SetConnectionState(SessionStateAccessorInterface::SessionState_ConnectedInteractiveSession);
    mark = Mark();
    ShowMyDesktop();
    ASSERT_TRUE(WaitOnLoop([&] { return !Granted(mark).empty(); }, 5000));
    EXPECT_EQ(Granted(mark), Lines{"bob"});
}

// Here the showing starts from a partner's request and not from the user's command, and the yes
// must count for the showing alone.
TEST_F(MediatorGrantTest, YesToAPartnersRequestShowsTheDesktopAndGrantsNothing) {
    Partner(kMediatorBob, "Bob");
    const Handle offered(0x05000077, 0x77);
    // Event 19 carries two handles: the desktop service point, by which the machine recognises the
    // request, and the transfer the partner offers.
    ASSERT_TRUE(mFacade.Raise<zelto::DoubleHandleEventHandler>(
        19, hx::NoError, machines().GetSessionElement(Fsm::SessionElement_Desktop), offered));
    ASSERT_EQ(mUi.Count("AskShowScreen"), 1);
    const std::size_t mark = Mark();
    mUi.mSignalShowScreenResponse(true);
    // The offered transfer itself is started; no new one to the service point is made, as
    // ControlShowMy would do.
    EXPECT_EQ(Args<Handle>("StreamServices_StartTransfer", 0, mark), std::vector<Handle>{offered});
    // All three windows of the facade's list are shown, as with the user's own command.
    EXPECT_EQ(Args<Handle>("ApplicationManagement_ShowWindow", 0, mark).size(), 3u);
    ASSERT_TRUE(Raise(24, offered));
    ASSERT_EQ(machines().GetState(), Fsm::State_Showing);
    // Well past the machine's own automatic grant (500 ms): nobody steers.
    WaitOnLoop([] { return false; }, 900);
    // No user handle appears in any request after the mark, neither at once nor after the wait.
    EXPECT_EQ(Granted(mark), Lines{});
}

TEST_F(MediatorGrantTest, UninitRemovesEveryRegistrationAndCancelsAWaitingGrant) {
    Partner(kMediatorBob, "Bob");
    mMediator->DoDisplayUserAnnouncement(kMediatorBob);
    mMediator->ControlAllowRemoteControl();
    // Raised from 50 to 200 ms, so the grant is certainly still waiting when Uninit is called
    // right after the showing has begun.
    mMediator->SetTimedGrantDelay(200);
    const std::size_t mark = Mark();
    ShowMyDesktop();
    EXPECT_TRUE(mMediator->Uninit());
    PastTheDelay();
    // Twice 300 ms with the loop running: three times the delay of a grant that had not been
    // cancelled.
    PastTheDelay();
    EXPECT_EQ(Granted(mark), Lines{});
    // The list mixes the machines' events with the mediator's own 34 and the clipboard's 83; all
    // must be refused by the facade, since nobody is registered any more.
    for (zelto::EventId id : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 9u, 14u, 24u, 34u, 83u})
        EXPECT_FALSE(Raise(id, Handle(0x01000001, 1))) << "event " << id << " is still registered";
}

TEST_F(MediatorGrantTest, DestroyedWithWorkStillQueued) {
    Partner(kMediatorBob, "Bob");
    mMediator->DoDisplayUserAnnouncement(kMediatorBob);
    mMediator->ControlAllowRemoteControl();
    ShowMyDesktop();
    // Commands and facade events queued from other threads, and a grant
    // waiting: none of them may reach the mediator once it is gone.
    std::thread gtk([this] {
        // This thread is not the loop's, so the 60 calls pile up in the queue while the test's
        // thread waits in join.
        for (int i = 0; i < 20; ++i) {
            mUi.mSignalShowMy();
            mUi.mSignalChangeZoom(true);
            Raise(34, Handle(0x08000001, 1));
        }
    });
    gtk.join();
    mMediator.reset();
    // Sleeping runs whatever the loop still holds. A call left behind for the mediator would now
    // reach a destroyed object, which is the failure this case would expose.
    PastTheDelay();
}

// ---- the receive path ----

// In a session with Bob, whose downloads folder is "$HOME/Incoming" by the
// user's folder list, and whose session id is 4711.
class MediatorReceiveTest : public ControlMediatorTest {
protected:
    void SetUp() override {
        ControlMediatorTest::SetUp();
        // Written before the session is entered, so the folder list is in place whenever the
        // mediator looks for the downloads folder.
        hx_test::WriteFile(mHome.file("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
        Started();
        EnterByCreating();
        ASSERT_EQ(users().GetLocalUserHandle(), kMediatorOwn);
        Partner(kMediatorBob, "Bob");
        // Set after the entry, because the create road gives no id of its own here; the receive
        // folder ends with it.
        session().SetAccessId("4711");
        // Kept for the offers of the tests. They change with each session, so a test that enters
        // again has to read them anew.
        mFiles = mMediator->GetFileTransferControl().GetConnection();
        mClipboard = mMediator->GetClipboardControl().GetConnection();
        ASSERT_FALSE(mFiles.IsNone());
        ASSERT_FALSE(mClipboard.IsNone());
    }

    std::string Received(const std::string& relative) const {
        // Received("docs/note.txt") is thus the Incoming folder below home, then
        // velmora/4711/docs/note.txt.
        return mHome.path() + "/Incoming/velmora/4711/" + relative;
    }
    // The defaults describe a plain file of Bob's. Block type 2 makes it a folder, and related
    // names the folder an item belongs to; service type 7 marks files, 5 the clipboard.
    static zelto::BlockInformation ReceiveBlock(Handle block, const std::string& name, std::uint32_t blockType = 1,
                                                Handle owner = kMediatorBob, Handle related = Handle(),
                                                zelto::ServiceTypeId serviceType = 7) {
        zelto::BlockInformation info;
        info.mServiceType = serviceType;
        info.mBlockType = blockType;
        info.mName = name;
        info.mOwnerHandle = owner;
        info.mBlockHandle = block;
        info.mRelatedHandle = related;
        return info;
    }
    static zelto::BlockInformation ClipboardBlock(Handle block, Handle owner = kMediatorBob) {
        return ReceiveBlock(block, "Clipboard-Content", 0, owner, Handle(), 5);
    }
    // A partner offers info's block on connection: the mediator asks for
    // its description there, and the facade answers with info.
    void Offer(Handle connection, const zelto::BlockInformation& info) {
        const std::size_t mark = Mark();
        // Raised for the connection itself, not for the facade as a whole: the mediator listens to
        // event 55 on its two connections only.
        ASSERT_TRUE(mFacade.Raise<zelto::DoubleHandleEventHandler>(connection, 55, hx::NoError, connection,
                                                                   info.mBlockHandle));
        ASSERT_EQ(Args<Handle>("BlockServices_QueryBlockInfo", 0, mark), std::vector<Handle>{connection});
        ASSERT_EQ(Args<Handle>("BlockServices_QueryBlockInfo", 1, mark), std::vector<Handle>{info.mBlockHandle});
        ASSERT_TRUE(Describe(info));
    }
    bool Describe(const zelto::BlockInformation& info) {
        // Event 65 brings a block's description. Unlike the offer it is not tied to a connection,
        // so it can also arrive after the session.
        return mFacade.Raise<zelto::BlockInformationEventHandler>(65, hx::NoError, info.mBlockHandle, info);
    }
    bool Ended(Handle block, hx::ErrorID error = hx::NoError) {
        // Event 67 ends a transfer of one block, well or with an error; the tests use it for file
        // downloads and for clipboard fetches.
        return mFacade.Raise<zelto::MemoryBlockEventHandler>(67, error, block, Handle(), zelto::MemoryBlock());
    }
    bool Listed(Handle folder, const zelto::HandleList& items) {
        // Event 68 lists a folder's items; the first handle is the folder, or none for the general
        // list of available blocks.
        return mFacade.Raise<zelto::HandleListEventHandler>(68, hx::NoError, folder, items);
    }
    // The local paths of the downloads asked for from index from on; each
    // must go through the file connection.
    Lines Downloads(std::size_t from = 0) const {
        for (const Handle& connection : Args<Handle>("FileServices_DownloadBlockToLocalFile", 0, from))
            EXPECT_EQ(connection, mFiles);
        return Args<std::string>("FileServices_DownloadBlockToLocalFile", 2, from);
    }

    // Declared before the two environment members, which take its path. They are destroyed first,
    // so the old values are back before the directory goes.
    hx_test::TempDir mHome;
    hx_test::ScopedEnv mHomeEnv{"HOME", mHome.path().c_str()};
    hx_test::ScopedEnv mConfigEnv{"XDG_CONFIG_HOME", mHome.path().c_str()};
    Handle mFiles;
    Handle mClipboard;
};

TEST_F(MediatorReceiveTest, APartnersFileIsDownloadedIntoTheSessionsFolder) {
    // For listening, the file connection comes first and the clipboard second, the reverse of the
    // order in which the connections are opened.
    EXPECT_EQ(Args<Handle>("BlockServices_RegisterConnectionEventHandler", 0), (std::vector<Handle>{mFiles, mClipboard}));
    EXPECT_EQ(Args<zelto::EventId>("BlockServices_RegisterConnectionEventHandler", 1),
              (std::vector<zelto::EventId>{55, 55}));
    // The folder is given without a slash at its end; the received name is put below it.
    EXPECT_EQ(mMediator->GetReceiveFolder(), mHome.path() + "/Incoming/velmora/4711");

    const Handle report(0x07000002, 21);
    Offer(mFiles, ReceiveBlock(report, "report.txt"));
    EXPECT_EQ(Downloads(), Lines{Received("report.txt")});
    EXPECT_EQ(Args<Handle>("FileServices_DownloadBlockToLocalFile", 1), std::vector<Handle>{report});
    EXPECT_EQ(mUi.LogCount("OnNewFileAvaiable"), 1);
    ASSERT_TRUE(Ended(report));
    // The file is announced with its full local path, and only when event 67 reports a good end;
    // the download request alone does not announce it.
    EXPECT_EQ(mUi.LogCount("Received " + Received("report.txt")), 1);

    // The same block described again is not received twice.
    const std::size_t again = Mark();
    // The description is still asked for, as Offer() checks; the block is recognised as already
    // taken when it arrives.
    Offer(mFiles, ReceiveBlock(report, "report.txt"));
    EXPECT_EQ(Downloads(again), Lines{});

    // A failed download is reported, not announced as received.
    LogCapture log(hx::LogError);
    const Handle broken(0x07000002, 22);
    Offer(mFiles, ReceiveBlock(broken, "broken.bin"));
    // The facade still had a handler for the event, so the failure was handled and not lost.
    ASSERT_TRUE(Ended(broken, hx::zelto_ObsoleteErrorCode));
    EXPECT_TRUE(log.WaitFor("could not receive \"" + Received("broken.bin") + "\"", 5000));
    EXPECT_EQ(mUi.LogCount("Received " + Received("broken.bin")), 0);

    // Without user folders the downloads folder is below home.
    ::unlink(mHome.file("user-dirs.dirs").c_str());
    // Changes as soon as the file is deleted, so the folder list is read again at each call and
    // not kept.
    EXPECT_EQ(mMediator->GetReceiveFolder(), mHome.path() + "/Downloads/velmora/4711");
}

TEST_F(MediatorReceiveTest, NamesThatLeaveTheFolderAndStrangersBlocksAreRefused) {
    const Handle stranger(0x07000009, 9);
    const Handle someFolder(0x07000002, 99);
    // Names of files are taken as they are and must be one plain component. Folder names may be
    // whole paths, of which the last component counts, so these rows are paths whose last
    // component is "..", or that have none.
    struct Case {
        const char* name;
        std::uint32_t blockType;
        Handle owner;
        Handle related;
    } cases[] = {
        {"../escape.txt", 1, kMediatorBob, Handle()},
        {"sub/inside.txt", 1, kMediatorBob, Handle()},
        {"/etc/passwd", 1, kMediatorBob, Handle()},
        {"..", 1, kMediatorBob, Handle()},
        {".", 1, kMediatorBob, Handle()},
        {"", 1, kMediatorBob, Handle()},
        {"/home/bob/..", 2, kMediatorBob, Handle()},
        {"/home/bob/../", 2, kMediatorBob, Handle()},
        {"/", 2, kMediatorBob, Handle()},
        {"", 2, kMediatorBob, Handle()},
        // Only partners in the session are received from.
        {"fine.txt", 1, kMediatorOwn, Handle()},
        {"fine.txt", 1, stranger, Handle()},
        // An item of a folder comes only through its folder's item list.
        {"item.txt", 1, kMediatorBob, someFolder},
    };
    // Gives each offer its own block handle, so that a refusal cannot be due to the block having
    // been seen before.
    std::uint32_t serial = 100;
    for (const Case& c : cases) Offer(mFiles, ReceiveBlock(Handle(0x07000002, ++serial), c.name, c.blockType, c.owner, c.related));
    // A session id that is no plain name gives no folder at all.
    session().SetAccessId("../4711");
    // The id becomes a folder name, so one with a path in it is refused. An empty answer means
    // there is no place to receive into, and even a good file from Bob is then turned down.
    EXPECT_EQ(mMediator->GetReceiveFolder(), "");
    Offer(mFiles, ReceiveBlock(Handle(0x07000002, ++serial), "fine.txt"));

    // One check for all offers: from the start of the case until now not a single download was
    // requested.
    EXPECT_EQ(Downloads(), Lines{});
    EXPECT_FALSE(hx_test::Exists(mHome.file("Incoming"))) << "something was written";
}

// A partner who offers at once after joining may do so before his entry
// reaches the user list: his offer is kept and received once he enters,
// a clipboard as well as a file; a stranger's stays unreceived.
TEST_F(MediatorReceiveTest, AnOfferMadeBeforeItsOwnerIsInTheUserListIsReceivedWhenHeEnters) {
    // Sharing must be on, or the early clipboard would stay away for that reason and not for its
    // missing owner.
    mBackend.Store("AutoShareClipboard", "1");
    const Handle carol(0x03000007, 7), stranger(0x03000009, 9);
    const Handle early(0x07000002, 41), strangers(0x07000002, 42), clip(0x07000005, 43);
    // Each of the three offers is fully described while its owner is still unknown, so the
    // decision has to be put off and not taken on the spot.
    Offer(mFiles, ReceiveBlock(early, "early.txt", 1, carol));
    Offer(mFiles, ReceiveBlock(strangers, "other.txt", 1, stranger));
    Offer(mClipboard, ClipboardBlock(clip, carol));
    EXPECT_EQ(Downloads(), Lines{});
    EXPECT_EQ(Args<Handle>("BlockServices_QueryBlockData", 1), std::vector<Handle>{});

    Partner(carol, "Carol");
    // Being in the list is not enough by itself: the kept offers are looked at when the entry is
    // announced, which the next line does.
    zelto::UserInformation entered = *users().GetUserInfo(carol);
    mMediator->OnUserEntered(entered);
    EXPECT_EQ(Downloads(), Lines{Received("early.txt")});
    // Carol's clipboard is fetched with her entry. The file of the other stranger, who did not
    // enter, is missing from the downloads above.
    EXPECT_EQ(Args<Handle>("BlockServices_QueryBlockData", 1), std::vector<Handle>{clip});
    // Received once: a second entry finds nothing kept of Carol's.
    mMediator->OnUserEntered(entered);
    // The list is read from the beginning of the case, so an unchanged single entry means that
    // nothing was requested again.
    EXPECT_EQ(Downloads(), Lines{Received("early.txt")});
}

TEST_F(MediatorReceiveTest, AFolderIsReceivedItemByItem) {
    const Handle docs(0x07000002, 31), note(0x07000002, 32), sub(0x07000002, 33), deep(0x07000002, 34),
        escape(0x07000002, 35);
    // Folders come with their full path on the partner's side, here even with a slash at the end;
    // "/home/bob/docs/" is reduced to "docs".
    Offer(mFiles, ReceiveBlock(docs, "/home/bob/docs/", 2));
    EXPECT_EQ(Downloads(), Lines{Received("docs")});

    // The folder's items: each one's description is asked for.
    std::size_t mark = Mark();
    ASSERT_TRUE(Listed(docs, {note, sub}));
    EXPECT_TRUE(hx_test::Exists(Received("docs"))) << "the folder is made even before a file lands in it";
    EXPECT_EQ(Args<Handle>("BlockServices_QueryBlockInfo", 1, mark), (std::vector<Handle>{note, sub}));
    // The item names docs as its folder, and that link turns "note.txt" into the local path
    // docs/note.txt.
    ASSERT_TRUE(Describe(ReceiveBlock(note, "note.txt", 1, kMediatorBob, docs)));
    ASSERT_TRUE(Describe(ReceiveBlock(sub, "/home/bob/docs/sub", 2, kMediatorBob, docs)));
    // The subfolder is requested like a file and gets its path below its parent, although its own
    // name was a full path.
    EXPECT_EQ(Downloads(mark), (Lines{Received("docs/note.txt"), Received("docs/sub")}));

    // A list naming blocks taken already (even the folder itself) asks
    // only for the new ones; a hostile item is refused.
    mark = Mark();
    ASSERT_TRUE(Listed(sub, {note, sub, docs, deep, escape}));
    // Of the five handles three are known already. Skipping them also ends what would otherwise be
    // a circle, since sub lists its own parent and itself.
    EXPECT_EQ(Args<Handle>("BlockServices_QueryBlockInfo", 1, mark), (std::vector<Handle>{deep, escape}));
    ASSERT_TRUE(Describe(ReceiveBlock(deep, "deep.txt", 1, kMediatorBob, sub)));
    ASSERT_TRUE(Describe(ReceiveBlock(escape, "../../../escape.txt", 1, kMediatorBob, sub)));
    // deep.txt lies two levels down because the paths of docs and sub are put together; the item
    // with ".." in its name is left out.
    EXPECT_EQ(Downloads(mark), Lines{Received("docs/sub/deep.txt")});

    // The list of available blocks (none handle) and lists of folders not
    // asked for are not folders being received.
    mark = Mark();
    ASSERT_TRUE(Listed(Handle(), {Handle(0x07000002, 40)}));
    // The list for docs has been taken once before, so a second one is no longer expected and its
    // new block is not asked about.
    ASSERT_TRUE(Listed(docs, {Handle(0x07000002, 41)}));
    EXPECT_EQ(CountCalls("BlockServices_QueryBlockInfo", mark), 0);
}

// Leaving and joining the session again receives only what did not
// arrive whole before: a file is the same when its block, name and size
// are; a folder is listed again and its items judged one by one.
TEST_F(MediatorReceiveTest, RejoiningReceivesNoFileTwice) {
    const Handle report(0x07000002, 21), broken(0x07000002, 22), docs(0x07000002, 23), note(0x07000002, 24),
        renamed(0x07000002, 25);
    // Builds on ReceiveBlock and adds the size, which takes part in deciding whether a file is the
    // same one as before.
    auto file = [](Handle block, const std::string& name, std::uint32_t size, Handle related = Handle()) {
        zelto::BlockInformation info = ReceiveBlock(block, name, 1, kMediatorBob, related);
        info.mSize = size;
        return info;
    };
    auto offerAll = [&](std::uint32_t reportSize) {
        Offer(mFiles, file(report, "report.txt", reportSize));
        Offer(mFiles, file(broken, "broken.bin", 2000));
        Offer(mFiles, file(renamed, "old.txt", 30));
        Offer(mFiles, ReceiveBlock(docs, "/home/bob/docs/", 2));
        // The item's description counts only after the folder's list has named it, hence the list
        // before the description.
        ASSERT_TRUE(Listed(docs, {note}));
        ASSERT_TRUE(Describe(file(note, "note.txt", 5, docs)));
    };
    // Leaves and enters like a user who reconnects. Bob has to be added again, and mFiles is read
    // again because the old connection has ended.
    auto rejoin = [&](const std::string& id) {
        mMediator->ControlCloseConnection();
        ASSERT_TRUE(Raise(3));
        ASSERT_TRUE(WaitOnLoop([this] { return !mMediator->IsInSession(); }));
        EnterByCreating();
        Partner(kMediatorBob, "Bob");
        session().SetAccessId(id);
        mFiles = mMediator->GetFileTransferControl().GetConnection();
    };
    offerAll(1000);
    EXPECT_EQ(Downloads(), (Lines{Received("report.txt"), Received("broken.bin"), Received("old.txt"),
                                  Received("docs"), Received("docs/note.txt")}));
    ASSERT_TRUE(Ended(report));
    // One of the four files ends with an error. It does not count as received and has to be
    // fetched again after the return.
    ASSERT_TRUE(Ended(broken, hx::zelto_ObsoleteErrorCode));
    ASSERT_TRUE(Ended(renamed));
    ASSERT_TRUE(Ended(note));

    rejoin("4711");
    std::size_t mark = Mark();
    offerAll(1000);
    // The block that was offered as old.txt a moment ago, and skipped, is now described under
    // another name with the same size.
    ASSERT_TRUE(Describe(file(renamed, "new.txt", 30)));
    // report.txt, old.txt and note.txt arrived whole and are skipped. The broken file and the
    // folder are asked for again, and the new name makes new.txt a different file.
    EXPECT_EQ(Downloads(mark), (Lines{Received("broken.bin"), Received("docs"), Received("new.txt")}));

    // The same block with another size is another file.
    rejoin("4711");
    mark = Mark();
    // One byte more than the 1000 received before; block and name are the same.
    Offer(mFiles, file(report, "report.txt", 1001));
    EXPECT_EQ(Downloads(mark), Lines{Received("report.txt")});

    // Another session receives everything.
    rejoin("4712");
    mark = Mark();
    Offer(mFiles, file(report, "report.txt", 1000));
    // What has been received is remembered per session: under the id 4712 the file counts as new
    // and goes into that session's folder.
    EXPECT_EQ(Downloads(mark), Lines{mHome.path() + "/Incoming/velmora/4712/report.txt"});
}

TEST_F(MediatorReceiveTest, APartnersClipboardIsAppliedOnlyWhileSharing) {
    std::uint32_t serial = 50;
    for (const char* share : {"", "0", "1"}) {
        if (*share) mBackend.Store("AutoShareClipboard", share);
        // Both the missing setting and "0" mean no sharing, so the first two rounds expect the
        // same calls.
        const bool sharing = std::string(share) == "1";
        const Handle clip(0x07000002, ++serial);
        const std::size_t mark = Mark();
        Offer(mClipboard, ClipboardBlock(clip));
        // The serial runs 51, 52, 53, so the expected number of log lines is 1, 2, 3: the
        // clipboard is announced in each round, shared or not.
        EXPECT_EQ(mUi.LogCount("OnNewClipboardAvaiable"), static_cast<int>(serial - 50)) << "[" << share << "]";
        EXPECT_EQ(Args<Handle>("BlockServices_QueryBlockData", 0, mark), sharing ? std::vector<Handle>{mClipboard} : std::vector<Handle>{})
            << "[" << share << "]";
        EXPECT_EQ(Args<Handle>("BlockServices_QueryBlockData", 1, mark), sharing ? std::vector<Handle>{clip} : std::vector<Handle>{});
        // The end of a fetch is raised even when none was started. It must be taken without
        // applying anything, as the next checks show for the first two rounds.
        ASSERT_TRUE(Ended(clip));
        EXPECT_EQ(Args<Handle>("ClipboardService_ApplyClipboardData", 0, mark), sharing ? std::vector<Handle>{mClipboard} : std::vector<Handle>{});
        EXPECT_EQ(Args<Handle>("ClipboardService_ApplyClipboardData", 1, mark), sharing ? std::vector<Handle>{clip} : std::vector<Handle>{});
        // A clipboard block must not go the way of a file, though both kinds of offer use the same
        // events.
        EXPECT_EQ(CountCalls("FileServices_DownloadBlockToLocalFile", mark), 0);
    }

    // The query's answer for one block is no verdict: the facade answers 1
    // to every such query, and the end of the fetch is event 67.
    mFacade.Answer("BlockServices_QueryBlockData", hx::zelto_InvalidHandle);
    const Handle answeredOne(0x07000002, 60);
    std::size_t mark = Mark();
    Offer(mClipboard, ClipboardBlock(answeredOne));
    ASSERT_TRUE(Ended(answeredOne));
    // Sharing is still on from the last round, and the fetch ended well, so the content is applied
    // in spite of the error the query had answered.
    EXPECT_EQ(Args<Handle>("ClipboardService_ApplyClipboardData", 1, mark), std::vector<Handle>{answeredOne});

    // Of two offers the newer one wins; a failed fetch applies nothing.
    const Handle older(0x07000002, 61), newer(0x07000002, 62);
    mark = Mark();
    Offer(mClipboard, ClipboardBlock(older));
    Offer(mClipboard, ClipboardBlock(newer));
    // Ended well, yet it is no longer the latest offer and so is not applied. The newer one fails,
    // and the mediator does not fall back on the older.
    ASSERT_TRUE(Ended(older));
    ASSERT_TRUE(Ended(newer, hx::zelto_ObsoleteErrorCode));
    EXPECT_EQ(CountCalls("BlockServices_QueryBlockData", mark), 2);
    EXPECT_EQ(CountCalls("ClipboardService_ApplyClipboardData", mark), 0);

    // A stranger's clipboard is not fetched; one fetched while sharing is
    // not applied once sharing is off.
    mark = Mark();
    // The owner 0x07000009 is not in the session's user list.
    Offer(mClipboard, ClipboardBlock(Handle(0x07000009, 63), Handle(0x07000009, 9)));
    EXPECT_EQ(CountCalls("BlockServices_QueryBlockData", mark), 0);
    const Handle late(0x07000002, 64);
    Offer(mClipboard, ClipboardBlock(late));
    // Switched off between the request and its end, so the setting has to be looked at a second
    // time before the content is applied.
    mBackend.Store("AutoShareClipboard", "0");
    ASSERT_TRUE(Ended(late));
    // The single query is the one for the last block; the stranger's offer added none.
    EXPECT_EQ(CountCalls("BlockServices_QueryBlockData", mark), 1);
    EXPECT_EQ(CountCalls("ClipboardService_ApplyClipboardData", mark), 0);
}

TEST_F(MediatorReceiveTest, LeavingStopsListeningAndUninitUnregisters) {
    mMediator->ControlCloseConnection();
    ASSERT_TRUE(Raise(3));
    ASSERT_TRUE(WaitOnLoop([this] { return !mMediator->IsInSession(); }));
    // The listeners on the two connections are gone with the session, so the facade finds nobody
    // for an offer there.
    EXPECT_FALSE(mFacade.Raise<zelto::DoubleHandleEventHandler>(mFiles, 55, hx::NoError, mFiles, Handle(0x07000002, 1)));
    EXPECT_FALSE(mFacade.Raise<zelto::DoubleHandleEventHandler>(mClipboard, 55, hx::NoError, mClipboard, Handle(0x07000002, 2)));
    // A description arriving late starts nothing.
    const std::size_t mark = Mark();
    // The handler for descriptions belongs to the mediator's whole life and still takes the event;
    // without a session it requests nothing.
    ASSERT_TRUE(Describe(ReceiveBlock(Handle(0x07000002, 3), "late.txt")));
    EXPECT_EQ(Downloads(mark), Lines{});

    EXPECT_TRUE(mMediator->Uninit());
    // After Uninit the three general handlers, for descriptions, ends and folder lists, are
    // removed as well.
    EXPECT_FALSE(Describe(ReceiveBlock(Handle(0x07000002, 4), "late.txt")));
    EXPECT_FALSE(Ended(Handle(0x07000002, 4)));
    EXPECT_FALSE(Listed(Handle(0x07000002, 4), {}));
}

// ---- threads ----

TEST_F(ControlMediatorTest, CommandsRacingFacadeEventsRunOneAtATime) {
    Started();
    EnterByCreating();
    Partner(kMediatorBob, "Bob");
    mMediator->DoDisplayUserAnnouncement(kMediatorBob);
    std::atomic<bool> done{false};
    // Plays the facade's delivery with 3000 events while the second thread sends 400 commands. All
    // of them are queued for this thread, which runs them in its sleeps.
    std::thread facadeThread([this, &done] {
        for (int i = 0; i < 1000; ++i) {
            Raise(34, Handle(0x08000001, 1));
            Raise(83);
            Raise(32, kMediatorBob);
        }
        // Set after the last event; the test's thread keeps the loop running until then.
        done = true;
    });
    std::thread gtk([this] {
        for (int i = 0; i < 100; ++i) {
            mUi.mSignalShowMy();
            mUi.mSignalStopShowMy();
            mUi.mSignalAllowRemoteControl();
            mUi.mSignalDisallowRemoteControl();
        }
    });
    ASSERT_TRUE(WaitOnLoop([&] { return done.load(); }, 60000));
    gtk.join();
    facadeThread.join();
    // The commands may have outlasted the events, so the loop gets a further 200 ms to work off
    // the rest.
    WaitOnLoop([] { return false; }, 200);
    // Commands and events of this mix neither leave nor break the session; a changed state here
    // would point to steps that ran into each other.
    EXPECT_TRUE(mMediator->IsInSession());
}

// The label drops the return type, a leading static, the parameter list and what follows it, and
// adds the line number. Template arguments that belong to the name, such as <Base>, are kept.
TEST(FunctionLabelTest, KeepsTheQualifiedName) {
    struct Case {
        const char* signature;
        const char* label;
    } cases[] = {
        {"void ApplicationStartupFsmForStandard<Base>::enter(int) [with Base = X]", "ApplicationStartupFsmForStandard<Base>::enter (Line 12)"},
        {"int main(int, char**)", "main (Line 12)"},
        {"Foo::Foo()", "Foo::Foo (Line 12)"},
        {"static void ns::Cls::Run(bool)", "ns::Cls::Run (Line 12)"},
    };
    for (const Case& c : cases) EXPECT_EQ(FunctionLabel(c.signature, 12), c.label) << c.signature;
}

}  // namespace
