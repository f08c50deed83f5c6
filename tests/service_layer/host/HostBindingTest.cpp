// The host bound to a capturing window manager: moving the binding, the
// capturing requests and the visible area against what the manager
// reports, show states applied to the manager's nodes, and the poll of
// desktop switching on the timer.

#include "HostFixtures.h"  // first: it orders GoogleTest before Xlib

#include "../../serialization/remote_objects/ExternizableProbes.h"

#include "LogCapture.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "TimerProfile.h"
#include "XServer.h"
#include "time/LayerTimer.h"

namespace {

using host_test::Describe;
using host_test::ListedWindows;
using host_test::TestManager;
using host_test::TestSwitching;
using hx::smart_ptr::Ptr;
using service::applicationsharing::ApplicationSharingHost;
using service::applicationsharing::ApplicationWindow;
using service_layer::WindowNodeInterface;

// The names of the methods invoked on an object since the last call,
// separated by blanks.
class BindingInvoked : public sl_test::InvokedNames {
public:
    using sl_test::InvokedNames::InvokedNames;
    std::string Take() {
        const auto calls = Calls();
        std::string names;
        for (; mSeen < calls.size(); ++mSeen) names += (names.empty() ? "" : " ") + calls[mSeen].second;
        return names;
    }

private:
    std::size_t mSeen = 0;
};

hx::Region BindingRect(int left, int top, int right, int bottom) {
    return hx::Region(hx::Rect(left, top, right, bottom));
}

class HostBindingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    hx::configuration::MapPropertyStore mSettings;
};

TEST_F(HostBindingTest, TheBindingMovesWithItsEventsAndTakesEachManagersState) {
    ListedWindows windows(2);
    Ptr<TestManager> a = TestManager::Create(mSettings), b = TestManager::Create(mSettings);
    a->PauseVisualGrabbing(true);
    a->SetVisibleMonitorRegion(BindingRect(0, 0, 100, 100));
    b->ActivateVisualGrabbing(true, nullptr);
    b->SetVisibleMonitorRegion(BindingRect(0, 0, 200, 300));
    ApplicationSharingHost host;
    BindingInvoked invoked(host);

    host.SetWindowManager(a);
    EXPECT_EQ(invoked.Take(), "OnCapturingStateChanged");
    EXPECT_FALSE(host.mCapturingOnOff);
    EXPECT_TRUE(host.mPauseCapturingOnOff);
    EXPECT_EQ(host.mVisibleArea, BindingRect(0, 0, 100, 100));
    // The same manager again: nothing announced, no second connection.
    host.SetWindowManager(a);
    EXPECT_EQ(invoked.Take(), "");
    EXPECT_EQ(a->GetCapturingWindowEvent()->GetNumberConnectedSlots(), 1);
    a->Emit(1, Describe(windows[0], 7));
    EXPECT_EQ(host.GetApplicationCount(), 1u);

    host.SetWindowManager(b);
    EXPECT_EQ(invoked.Take(), "OnCapturingStateChanged");
    EXPECT_TRUE(host.mCapturingOnOff);
    EXPECT_FALSE(host.mPauseCapturingOnOff);
    EXPECT_EQ(host.mVisibleArea, BindingRect(0, 0, 200, 300));
    EXPECT_EQ(a->GetCapturingWindowEvent()->GetNumberConnectedSlots(), 0);
    a->Emit(1, Describe(windows[1], 8));
    EXPECT_EQ(host.GetApplicationCount(), 1u) << "A's events no longer arrive";
    b->Emit(1, Describe(windows[1], 8));
    EXPECT_EQ(host.GetApplicationCount(), 2u);

    // Unbound: no events, the last state stays.
    host.SetWindowManager(Ptr<service_layer::WindowManagerInterface>());
    EXPECT_EQ(invoked.Take(), "");
    b->Emit(2, Describe(windows[1], 8));
    EXPECT_EQ(host.GetApplicationCount(), 2u);
    EXPECT_TRUE(host.mCapturingOnOff);
    EXPECT_EQ(host.mVisibleArea, BindingRect(0, 0, 200, 300));
    EXPECT_FALSE(host.GetWindowManager());
}

TEST_F(HostBindingTest, CapturingRequestsAnnounceWhatTheManagerReports) {
    TestSwitching switching;
    Ptr<TestManager> manager = TestManager::Create(mSettings);
    ApplicationSharingHost host;
    host.mDesktopSwitching = &switching;
    BindingInvoked invoked(host);

    // Unbound: the requests do nothing; the area is only stored.
    host.AllowCapturing();
    host.PauseCapturing(true);
    host.SetVisibleArea(BindingRect(-10, -10, 5000, 5000));
    EXPECT_EQ(invoked.Take(), "");
    EXPECT_FALSE(host.mCapturingOnOff);
    EXPECT_EQ(host.mVisibleArea, BindingRect(-10, -10, 5000, 5000));

    host.SetWindowManager(manager);
    invoked.Take();
    // The manager's adjusted area is stored (and announced to peers).
    EXPECT_EQ(host.mVisibleArea, hx::Region());
    host.SetVisibleArea(BindingRect(-100, -100, 5000, 5000));
    EXPECT_EQ(host.mVisibleArea, BindingRect(0, 0, 1280, 1024));
    EXPECT_EQ(manager->GetVisibleMonitorRegion(), BindingRect(0, 0, 1280, 1024));

    host.AllowCapturing();
    EXPECT_EQ(invoked.Take(), "OnCapturingStateChanged");
    EXPECT_TRUE(manager->IsGrabbing());
    EXPECT_TRUE(host.mCapturingOnOff);
    EXPECT_EQ(manager->mSwitchingGiven.load(), &switching);

    // A pause the manager does not take is announced as it reports it.
    manager->mIgnorePause = true;
    host.PauseCapturing(true);
    EXPECT_EQ(invoked.Take(), "OnCapturingStateChanged");
    EXPECT_FALSE(host.mPauseCapturingOnOff);
    manager->mIgnorePause = false;
    host.PauseCapturing(true);
    EXPECT_TRUE(host.mPauseCapturingOnOff);

    host.DenyCapturing();
    EXPECT_FALSE(manager->IsGrabbing());
    EXPECT_FALSE(host.mCapturingOnOff);
    EXPECT_EQ(invoked.Take(), "OnCapturingStateChanged OnCapturingStateChanged");
}

TEST_F(HostBindingTest, ShowStatesReachTheWindowsNodeAtOnce) {
    ListedWindows windows(2);
    Ptr<TestManager> manager = TestManager::Create(mSettings);
    host_test::RecordingNode& node = manager->Node(windows[0]);
    ApplicationSharingHost host;
    host.SetWindowManager(manager);

    // A new window's state (hidden) is applied when it appears, and again on
    // a repeated appearance; the host follows the window once (each state
    // below reaches the node once).
    manager->Emit(1, Describe(windows[0], 7));
    EXPECT_EQ(node.Take(), "hide");
    manager->Emit(1, Describe(windows[0], 7));
    EXPECT_EQ(node.Take(), "hide");
    const ApplicationSharingHost::ApplicationPtr application = host.FindApplication(Describe(windows[0], 7));
    ASSERT_TRUE(application);
    const Ptr<ApplicationWindow> window = application->FindWindow(Describe(windows[0], 7));
    ASSERT_TRUE(window);

    const struct {
        WindowNodeInterface::SHOW_STATE state;
        const char* calls;
    } states[] = {{WindowNodeInterface::SHOW_SHAPE, "shape"},
                  {WindowNodeInterface::HIDDEN, "hide"},
                  {WindowNodeInterface::SHOW_CONTENT, "content(true)"},
                  {static_cast<WindowNodeInterface::SHOW_STATE>(7), ""}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.calls);
        window->SetWindowBehaviour(s.state, 0x55);
        EXPECT_EQ(window->mShowState, s.state);
        EXPECT_EQ(node.Take(), s.calls);
    }

    // A window without node is skipped.
    manager->Emit(1, Describe(windows[1], 7));
    EXPECT_EQ(application->GetWindowCount(), 2u);
    // Unbound, a show state only changes the window.
    host.SetWindowManager(Ptr<service_layer::WindowManagerInterface>());
    window->SetWindowBehaviour(WindowNodeInterface::SHOW_SHAPE, 0);
    EXPECT_EQ(node.Take(), "");
    EXPECT_EQ(window->mShowState, WindowNodeInterface::SHOW_SHAPE);
}

TEST_F(HostBindingTest, AWindowOutlivingItsHostNoLongerReachesIt) {
    ListedWindows windows(1);
    Ptr<TestManager> manager = TestManager::Create(mSettings);
    host_test::RecordingNode& node = manager->Node(windows[0]);
    Ptr<ApplicationWindow> window;
    {
        ApplicationSharingHost host;
        host.SetWindowManager(manager);
        manager->Emit(1, Describe(windows[0], 7));
        EXPECT_EQ(node.Take(), "hide");
        window = host.FindApplication(Describe(windows[0], 7))->FindWindow(Describe(windows[0], 7));
        ASSERT_TRUE(window);
    }
    // The host is gone (AddressSanitizer reports a call into it); the
    // window still takes its state.
    window->SetWindowBehaviour(WindowNodeInterface::SHOW_SHAPE, 0);
    EXPECT_EQ(window->mShowState, WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(node.Take(), "");
}

// ---- the full host: timer and desktop switching ----

class HostTimerTest : public host_test::FullHostTest {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    std::unique_ptr<ApplicationSharingHost> MakeHost(service::applicationsharing::IDesktopSwitching* switching) {
        return FullHostTest::MakeHost(Ptr<service_layer::WindowManagerInterface>(), switching);
    }
    // Waits until switching has been polled n more times.
    static void WaitPolls(TestSwitching& switching, int n) {
        const int polls = switching.mPolls.load() + n;
        EXPECT_TRUE(hx_test::WaitUntil([&] { return switching.mPolls.load() >= polls; })) << "no polls";
    }
};

const char kHostSwitchingOn[] = "desktop switching is available";
const char kHostSwitchingOff[] = "desktop switching is not available";

TEST_F(HostTimerTest, ThePollIsNamedAndRunsEvery18Ticks) {
    hx_test::LogCapture log(hx::LogProfile);
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(nullptr);
    EXPECT_EQ(host->GetPollTicks(), 300000u / hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs());
    EXPECT_EQ(host->GetPollTicks(), 18u);
    EXPECT_NE(host->mTimer, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_TRUE(hx_test::TimerIsRegisteredAs(
        log, "service::applicationsharing::ApplicationSharingHost::ApplicationSharingHost (Line 312)"));
    // Registered under its name in the server.
    const sl::ObjectRepository* repository = mServer->GetObjectRepository();
    hx::threading::ReaderLock read(repository);
    EXPECT_EQ(repository->GetIExternizableInstance("DefaultAppCfg"), host.get());
}

TEST_F(HostTimerTest, SwitchingIsAnnouncedFromThePollAndAtTheEndOfConstruction) {
    {
        SCOPED_TRACE("without switching");
        hx_test::LogCapture log(hx::LogInfo);
        std::unique_ptr<ApplicationSharingHost> host = MakeHost(nullptr);
        host->AskUserForElevatedAccess();
        host.reset();
        EXPECT_EQ(log.Count("desktop switching"), 0);
    }
    hx_test::LogCapture log(hx::LogInfo);
    TestSwitching switching;
    switching.mState = 16;
    std::unique_ptr<ApplicationSharingHost> host = MakeHost(&switching);
    // Once from the first poll (a change), once more at the end.
    EXPECT_TRUE(log.WaitForCount(kHostSwitchingOn, 2));
    EXPECT_TRUE(host->mDesktopSwitchingEnabled);
    WaitPolls(switching, 3);
    EXPECT_EQ(log.Count(kHostSwitchingOn), 2) << "unchanged states are not announced";

    switching.mState = 0;
    EXPECT_TRUE(log.WaitFor(kHostSwitchingOff));
    EXPECT_TRUE(hx_test::WaitUntil([&] {
        hx::threading::ReaderLock hold(host.get());
        return !host->mDesktopSwitchingEnabled;
    }));
    // Asking for access polls at once.
    switching.mState = 16;
    host->AskUserForElevatedAccess();
    EXPECT_EQ(switching.mAsks.load(), 1);
    {
        hx::threading::ReaderLock hold(host.get());
        EXPECT_TRUE(host->mDesktopSwitchingEnabled);
    }
}

TEST_F(HostTimerTest, DestructionEndsThePollFirst) {
    TestSwitching switching;
    for (int round = 0; round < 5; ++round) {
        std::unique_ptr<ApplicationSharingHost> host = MakeHost(&switching);
        WaitPolls(switching, 1);
        switching.mState = round % 2 ? 16 : 0;  // the next poll announces
        host.reset();
    }
}

}  // namespace
