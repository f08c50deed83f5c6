// The facade's window operations over a real capturing window manager on
// Xvfb with openbox, its events reaching registered handlers, and its
// custom-message and session-logging answers.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../serialization/serial/SerialTestDomain.h"
#include "LogCapture.h"
#include "XServer.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/WindowManager.h"
#include "configuration/PropertyStore.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"
#include "zelto/StandardInterface.h"
// Last: Xlib's macros (Below, None) would rename names of the headers above.
#include "../service_layer/linux/XClient.h"

namespace {

// The tests create real X windows through a client connection of their own, call the facade from
// the test thread and check its return codes, its window table and the events it reports. Events
// arrive on another thread, so the fixture's handler gathers them in one mutex-guarded list that
// the tests poll with WaitUntil. A window is addressed by a handle made of 0x08B19F01 and the id
// of the window manager's frame, so a test must wait until its window has been framed before it
// can build that handle. The input and custom-message tests need no window and look at a recording
// sink or the log instead.
typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> WindowsFacade;
using zelto::Handle;
using hx_test::WaitUntil;

// The window events handlers received, each with whether it ran on the
// facade's internal thread.
struct FacadeWindowEvents {
    // Guards both fields below, since the handler writes them on the facade's thread while the
    // test thread reads them.
    std::mutex mutex;
    std::vector<std::pair<Handle, zelto::EventId>> seen;
    // Sticky: one call on a wrong thread sets it and nothing resets it, so a single check at the
    // end covers every event before it.
    bool offThread = false;

    // Takes the mutex itself, so a caller that already holds it would deadlock. It finds an event
    // received at any time since the list was last cleared, not just the latest one.
    bool Has(Handle window, zelto::EventId event) {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& each : seen)
            if (each.first == window && each.second == event) return true;
        return false;
    }
};

// The error argument is ignored, so an event counts as seen whatever result it carries. That is
// how the event for an unknown window can be waited for like the others.
void FacadeWindowHandler(zelto::FlatInterfaceFacade* facade, Handle window, zelto::EventId event, hx::ErrorID,
                         void* context) {
    FacadeWindowEvents* events = static_cast<FacadeWindowEvents*>(context);
    std::lock_guard<std::mutex> guard(events->mutex);
    if (!facade->CurrentIsInternalZeltoThread()) events->offThread = true;
    events->seen.emplace_back(window, event);
}

// The platform's remote-control client, noting what the facade hands it.
class FacadeInputClient : public service_layer::RemoteControlPeerClient_linux {
public:
    // Notes the call before passing it to the base class. The list therefore holds repeats that
    // the base class then does not send, and comparing it with the sink's packets shows where a
    // repeat was dropped.
    void SendRemoteControlMouseEvent(Handle handle, service_layer::InputEvents::MODIFIERS modifiers,
                                     std::int16_t wheel, hx::Point position) override {
        calls.push_back("mouse " + std::to_string(position.x) + "," + std::to_string(position.y) + " wheel " +
                        std::to_string(wheel) + " " + Bits(modifiers) + (handle.IsNone() ? "" : " handle"));
        RemoteControlPeerClient_linux::SendRemoteControlMouseEvent(handle, modifiers, wheel, position);
    }
    void SendControlKeyboardEvent(Handle handle, std::uint16_t keyval, service_layer::InputEvents::MODIFIERS modifiers,
                                  bool flag) override {
        calls.push_back("key " + std::to_string(keyval) + " " + Bits(modifiers) + (flag ? " flag" : "") +
                        (handle.IsNone() ? "" : " handle"));
        RemoteControlPeerClient_linux::SendControlKeyboardEvent(handle, keyval, modifiers, flag);
    }
    // Eight hex digits, the prefix and the terminator need 11 bytes, so 16 are enough for every
    // 32-bit value.
    static std::string Bits(std::uint32_t bits) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%X", bits);
        return text;
    }
    // Has no lock: the test reads it after the inject calls have returned, on the thread that made
    // them.
    std::vector<std::string> calls;
};

// The top-level window (the window manager's frame) of win.
std::uint32_t FacadeWindowsTopLevelOf(Display* display, Window win) {
    // Climbs from the window towards the root and returns the last window below it. Before the
    // window manager has put win into a frame, win itself is that window, so callers poll until
    // the result differs from win. If a query fails, the loop ends and the window reached so far
    // is returned.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(display, win, &root, &parent, &children, &count)) {
        // Xlib allocates the child list on each query and leaves freeing it to the caller; it is
        // null for a window without children.
        if (children) XFree(children);
        // A parent of 0 means that win is the root itself, which has nothing above it.
        if (parent == root || parent == 0) break;
        win = parent;
    }
    return static_cast<std::uint32_t>(win);
}

class FacadeWindowsTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture is built. The window manager is needed because the tests
    // wait for their windows to be framed.
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }

    FacadeWindowsTest() : facade(nullptr, nullptr, true) {
        // As the tests below use them, 34 reports a new window, 35 a removed one and 36 a shown
        // one.
        for (zelto::EventId event : {34u, 35u, 36u})
            EXPECT_EQ(facade.RegisterEventHandler(event, FacadeWindowHandler, &events, true), 0);
    }

    // Must stay declared before the facade: members are destroyed in reverse order, so the list
    // the handlers write to outlives the facade that calls them.
    FacadeWindowEvents events;
    WindowsFacade facade;
};

TEST_F(FacadeWindowsTest, TheSmallOperationsAnswerBeforeAnyWindowIsCaptured) {
    zelto::FlatInterfaceFacade& f = facade;
    EXPECT_EQ(f.ApplicationManagement_SystemSettingTuningOn(3), 0);
    EXPECT_EQ(f.ApplicationManagement_SystemSettingTuningOff(), 0);
    EXPECT_EQ(f.ApplicationManagement_SetWindowReplacement(Handle(0x08B19F01u, 5), "x.emf"), hx::zelto_NotImplemented);
    // Starts with one entry, so the empty result proves that the call clears the list and does not
    // merely leave it alone.
    zelto::HandleList windows{Handle(1, 1)};
    EXPECT_EQ(f.ApplicationManagement_GetWindowList(windows), 0);
    EXPECT_TRUE(windows.empty());
    const Handle unknown(0x08B19F01u, 0x777);
    EXPECT_EQ(f.ApplicationManagement_ShowWindow(unknown), hx::zelto_InvalidHandle);
    EXPECT_TRUE(WaitUntil([&] { return events.Has(unknown, 36); })) << "reported for an unknown window too";
    EXPECT_EQ(f.ApplicationManagement_SetWindowAccessMode(unknown, zelto::ViewShown, true), hx::zelto_InvalidHandle);

    // The recording needs a desktop transfer to record; the other
    // session-logging operations are not provided.
    std::string file = "kept";
    // The output name is filled beforehand to show that a refused recording leaves it untouched.
    EXPECT_EQ(f.SessionLogging_CreateLogAndRecording("/tmp/log", file), hx::zelto_ServiceIsInactive);
    EXPECT_EQ(file, "kept");
    EXPECT_EQ(f.SessionLogging_StartStopRecording(true), hx::zelto_ServiceIsInactive);
    EXPECT_EQ(f.SessionLogging_CloseLogAndRecording(), hx::zelto_ServiceIsInactive);
    zelto::UserInformation user;
    zelto::BlockInformation block;
    const int answers[] = {f.SessionLogging_LogUserAction(user, "a"), f.SessionLogging_LogSessionComment("a", "b", 1),
                           f.SessionLogging_LogFileTransfer(user, user, block, hx::NoError),
                           f.SessionLogging_LogXmlString("<a/>")};
    for (int answer : answers) EXPECT_EQ(answer, hx::zelto_ServiceTypeNotSupported);
}

TEST_F(FacadeWindowsTest, InjectedInputReachesTheRemoteControlClientAndRepeatsAreNotSent) {
    serial_test::RecordingSink sink;
    FacadeInputClient client;
    client.ConnectSink(client.GetChannelId(), sink);
    // Connecting the sink may already have produced packets, so the later checks count from here.
    const std::size_t snapshot = sink.Packets().size();
    zelto::FlatInterfaceFacade& f = facade;
    EXPECT_EQ(f.MouseBasedServices_InjectMouseEvent(10, 20, 1, zelto::InputModifier(0x10)), 0)
        << "answered before a client is attached";
    // The earlier injection was answered with 0 but is missing from the client's list, so it is
    // not kept and delivered on attaching.
    facade.AttachRemoteControlClient(&client);
    // 65537 is 0x10001. Only the low 16 bits fit the client's wheel argument, so it arrives as 1.
    EXPECT_EQ(f.MouseBasedServices_InjectMouseEvent(10, 20, 65537, zelto::InputModifier(0x10)), 0);
    EXPECT_EQ(f.MouseBasedServices_InjectMouseEvent(10, 20, 65537, zelto::InputModifier(0x10)), 0);
    EXPECT_EQ(sink.Packets().size(), snapshot + 1) << "a repeated event is sent once";
    EXPECT_EQ(f.KeyboardBasedServices_InjectKeyboardEvent(0x61, 9, zelto::InputModifier(0x400000)), 0);
    // 0x10061 is cut to 16 bits and arrives as 0x61, which is 97, the same key as before. The
    // modifiers differ (0x4000000 against 0x4400000), so this is not a repeat and gets a packet of
    // its own.
    EXPECT_EQ(f.KeyboardBasedServices_InjectKeyboardEvent(0x10061, 9, zelto::InputModifier(0)), 0);
    EXPECT_EQ(sink.Packets().size(), snapshot + 3);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"mouse 10,20 wheel 1 0x10", "mouse 10,20 wheel 1 0x10",
                                                      "key 97 0x4400000 flag", "key 97 0x4000000 flag"}));
    // The client is a local while the facade belongs to the fixture and lives longer, so it must
    // be detached before the test returns.
    facade.AttachRemoteControlClient(nullptr);
    client.DisconnectAll(client.GetChannelId());
}

TEST_F(FacadeWindowsTest, CustomMessagesTheWireCannotCarryAreRefused) {
    hx_test::LogCapture log(hx::LogError);
    // One byte more than the longest accepted message, so that the refused length of 32768 is
    // still backed by real memory.
    std::vector<unsigned char> bytes(32768, 0x5A);
    struct Case {
        std::int32_t length;
        int answer;
    } const cases[] = {{0, 0}, {16, 0}, {32767, 0}, {32768, hx::zelto_InvalidParameter}, {-1, hx::zelto_InvalidParameter}};
    // 32767 is the largest signed 16-bit value, and the limit lies right behind it. An empty
    // message is accepted, a negative length is not.
    for (const Case& c : cases)
        EXPECT_EQ(facade.SendCustomMessage(Handle(), zelto::MemoryBlock(bytes.data(), c.length)), c.answer)
            << "before any session, length " << c.length;
    // Two of the five lengths are refused, 32768 and -1, and each logs one line.
    EXPECT_TRUE(log.WaitForCount("custom message of", 2));
}

TEST_F(FacadeWindowsTest, AnAttachedManagersWindowsAreListedFollowedAndShown) {
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr manager =
        service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    ASSERT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    hx_test::XClient client;
    auto topLevelOf = [&](Window win) { return FacadeWindowsTopLevelOf(client.display(), win); };
    // The domain lock covers the lookup only. The node may go once it is released, so just the
    // answer leaves the lambda, never the pointer.
    auto hasNode = [&](std::uint32_t id) {
        hx::threading::Lock lock(manager->GetDomainLock());
        return manager->GetWindowNode(id) != nullptr;
    };
    const Window first = client.Create(20, 30, 100, 80, "first");
    std::uint32_t firstTop = 0;
    // Waits for the frame and for the manager's node, so that the window is already known when the
    // manager is attached. Its entry in the list then comes from the attaching and not from a
    // later event.
    ASSERT_TRUE(WaitUntil([&] { return (firstTop = topLevelOf(first)) != first && hasNode(firstTop); }));

    facade.AttachWindowManager(*manager);
    zelto::HandleList windows;
    facade.ApplicationManagement_GetWindowList(windows);
    EXPECT_NE(std::find(windows.begin(), windows.end(), Handle(0x08B19F01u, firstTop)), windows.end());

    // A window made later reaches the table through the manager's event.
    const Window second = client.Create(300, 30, 100, 80, "second");
    std::uint32_t secondTop = 0;
    ASSERT_TRUE(WaitUntil([&] { return (secondTop = topLevelOf(second)) != second; }));
    const Handle handle(0x08B19F01u, secondTop);
    // Stops the test on failure, because the following steps need the window in the table.
    ASSERT_TRUE(WaitUntil([&] { return events.Has(handle, 34); })) << "no event 34 for the new window";

    EXPECT_EQ(facade.ApplicationManagement_ShowWindow(handle), 0);
    EXPECT_TRUE(WaitUntil([&] { return events.Has(handle, 36); }));
    zelto::WindowInformation record;
    ASSERT_EQ(facade.ApplicationManagement_GetWindowInformation(handle, record), 0);
    EXPECT_TRUE(record.mDesktopSharing);

    XDestroyWindow(client.display(), second);
    // Xlib only queues the destroy request; without the sync it could stay in the buffer while the
    // test waits for event 35.
    client.Sync();
    EXPECT_TRUE(WaitUntil([&] { return events.Has(handle, 35); })) << "no event 35 for the gone window";
    // Needs no wait: once event 35 has been seen, the window must already be out of the table.
    EXPECT_EQ(facade.ApplicationManagement_GetWindowInformation(handle, record), hx::zelto_InvalidHandle);
    {
        std::lock_guard<std::mutex> guard(events.mutex);
        EXPECT_FALSE(events.offThread) << "handlers run on the facade's internal thread";
    }
    XDestroyWindow(client.display(), first);
    client.Sync();
    manager->ActivateVisualGrabbing(false, nullptr);
}

// Showing the desktop announces the capture's windows; stopping it reports
// each of them removed and leaves the table empty, until showing starts again.
TEST_F(FacadeWindowsTest, StoppingTheCaptureReportsEveryWindowRemoved) {
    zelto::FlatInterfaceFacade& f = facade;
    service_layer::WindowManagerInterface& manager = f.GetServiceProviderForDesktopTransfer()->WindowManager();
    hx_test::XClient client;
    const Window win = client.Create(60, 70, 100, 80, "withdrawn");
    std::uint32_t top = 0;
    ASSERT_TRUE(WaitUntil([&] { return (top = FacadeWindowsTopLevelOf(client.display(), win)) != win; }));
    const Handle handle(0x08B19F01u, top);
    const Handle desktopPoint(0x04FFFFFFu, 0x01000008u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first showing" : "showing again");
        {
            std::lock_guard<std::mutex> guard(events.mutex);
            // The handle is the same in both rounds, so a removal left over from the first would
            // satisfy the second round's wait.
            events.seen.clear();
        }
        Handle transfer;
        ASSERT_EQ(f.StreamServices_StartTransferToServicePoint(desktopPoint, transfer), 0);
        ASSERT_TRUE(manager.IsGrabbing());
        // The window existed before the capture started, yet its entry may appear only after the
        // start has returned, hence the polling.
        ASSERT_TRUE(WaitUntil([&] {
            zelto::WindowInformation record;
            return f.ApplicationManagement_GetWindowInformation(handle, record) == 0;
        })) << "the capture's window is not in the table";
        zelto::HandleList shown;
        // Taken before the cancel, which empties the table; afterwards nothing would tell which
        // windows must be reported.
        f.ApplicationManagement_GetWindowList(shown);
        ASSERT_EQ(f.StreamServices_CancelTransfer(transfer), 0);
        // Grabbing and the table are checked without waiting, as both must be settled when the
        // cancel returns. Only the events may lag behind.
        EXPECT_FALSE(manager.IsGrabbing());
        zelto::HandleList left;
        f.ApplicationManagement_GetWindowList(left);
        EXPECT_TRUE(left.empty()) << left.size() << " windows left in the table";
        EXPECT_TRUE(WaitUntil([&] {
            for (const Handle& window : shown)
                if (!events.Has(window, 35)) return false;
            return true;
        })) << "not every withdrawn window was reported removed (35)";
    }
    XDestroyWindow(client.display(), win);
    client.Sync();
}

// The facade shows windows on its own desktop transfer's window manager and
// tells its remote-control provider's client, which lets a partner steer
// only inside them.
TEST_F(FacadeWindowsTest, ShownWindowsAreWhereThePartnerMaySteer) {
    zelto::FlatInterfaceFacade& f = facade;
    service_layer::WindowManagerInterface& manager = f.GetServiceProviderForDesktopTransfer()->WindowManager();
    service_layer::RemoteControlPeerClient& steered = *facade.ServiceFactory().RemoteControlProvider().mClient;
    // Returns a copy made under the client's lock, so the comparisons below work on a stable set.
    auto shown = [&] {
        hx::threading::Lock lock(steered.GetDomainLock());
        return steered.mShownApplications;
    };
    ASSERT_EQ(manager.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    hx_test::XClient client;
    const Window win = client.Create(40, 50, 100, 80, "steered");
    std::uint32_t top = 0;
    ASSERT_TRUE(WaitUntil([&] {
        top = FacadeWindowsTopLevelOf(client.display(), win);
        hx::threading::Lock lock(manager.GetDomainLock());
        return top != win && manager.GetWindowNode(top) != nullptr;
    }));
    const Handle handle(0x08B19F01u, top);
    EXPECT_EQ(f.ApplicationManagement_ShowWindow(handle), 0);
    EXPECT_EQ(shown(), std::set<std::uint32_t>{top});
    // The last argument decides about steering: with false the window leaves the steerable set
    // although its mode is still ViewShown, and with true it comes back.
    EXPECT_EQ(f.ApplicationManagement_SetWindowAccessMode(handle, zelto::ViewShown, false), 0);
    EXPECT_TRUE(shown().empty()) << "shown without remote control";
    EXPECT_EQ(f.ApplicationManagement_SetWindowAccessMode(handle, zelto::ViewShown, true), 0);
    EXPECT_EQ(shown(), std::set<std::uint32_t>{top});
    EXPECT_EQ(f.ApplicationManagement_HideWindow(handle), 0);
    EXPECT_TRUE(shown().empty());
    // The desktop's node goes by the root window's id.
    const std::uint32_t root = static_cast<std::uint32_t>(DefaultRootWindow(client.display()));
    // The root has no frame, so its own id goes into the handle directly.
    EXPECT_EQ(f.ApplicationManagement_ShowWindow(Handle(0x08B19F01u, root)), 0);
    EXPECT_EQ(shown(), std::set<std::uint32_t>{root});
    EXPECT_EQ(f.ApplicationManagement_HideWindow(Handle(0x08B19F01u, root)), 0);
    XDestroyWindow(client.display(), win);
    client.Sync();
    manager.ActivateVisualGrabbing(false, nullptr);
}

}  // namespace
