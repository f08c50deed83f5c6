// The facade's table of shareable windows and its window operations: the
// table against the capturing window manager on a real X server with
// openbox (and xwininfo's view of it), its following of window changes,
// and the show operations checked call by call on recording nodes.

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../service_layer/host/FakeWindowInfo.h"
#include "Command.h"
#include "LogCapture.h"
#include "XServer.h"
#include "applicationsharing/CaptureWindowInfo.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "remote_control/RemoteControlPeerClient.h"
#include "zelto/ShareableWindows.h"
// Last: Xlib's macros (Below, None) would rename names of the headers above.
#include "../service_layer/linux/XClient.h"

namespace {

using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfo;
using hx_test::WaitUntil;
using zelto::Handle;
using zelto::ShareableWindows;
using zelto::WindowInformation;

// Pairs the handle with the event id. In the tests below 34 comes with an added record, 36 with a
// change and 35 with a removal. Being plain pairs, whole vectors of them compare with ==, order
// included.
typedef std::pair<Handle, zelto::EventId> WindowEventRecord;

// The events a table reports, in order.
class WindowEventLog {
public:
    // The returned function holds a pointer to this log, so the log must outlive the table that
    // calls it. Both fixtures declare the log before the table, which builds it first and destroys
    // it last.
    ShareableWindows::Report Reporter() {
        return [this](Handle window, zelto::EventId event) {
            std::lock_guard<std::mutex> guard(mMutex);
            mEvents.emplace_back(window, event);
        };
    }
    // Swaps the events out under the lock, so a second call returns just what was reported since
    // the first. Tests also call it with the result dropped, to forget events they caused on the
    // way.
    std::vector<WindowEventRecord> Take() {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<WindowEventRecord> events;
        events.swap(mEvents);
        return events;
    }

private:
    std::mutex mMutex;
    std::vector<WindowEventRecord> mEvents;
};

// The X ids xwininfo lists as the root window's direct children.
std::set<unsigned int> XwininfoTopLevelIds() {
    std::set<unsigned int> ids;
    std::istringstream lines(hx_test::WindowTree());
    // Exactly five blanks must stand before the id. A window nested deeper is indented further, so
    // a blank follows where the pattern wants 0x and the line is skipped.
    const std::regex child("^     (0x[0-9a-f]+) ");
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_search(line, match, child)) ids.insert(static_cast<unsigned int>(std::stoul(match[1], nullptr, 16)));
    return ids;
}

// X ids fit in 32 bits although Xlib passes them as unsigned long, so the narrowing loses nothing.
Handle WindowHandleOf(unsigned long window) { return Handle(zelto::kWindowHandleWord, static_cast<std::uint32_t>(window)); }

// ---- the table against the real capturing window manager ----

class ShareableWindowsXTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture is constructed, so the server and the window manager are
    // there when the members are built.
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }

    // Members are built in declaration order, not in the order written here: settings exists
    // before the manager that takes it, and events before the table that reports to it.
    ShareableWindowsXTest()
        : managerPtr(service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          table(events.Reporter()) {}
    // The body runs while all members are still alive. The windows are destroyed over the open
    // connection, Sync pushes those requests through, and capturing is switched off before the
    // table and the manager go.
    ~ShareableWindowsXTest() override {
        for (const auto& entry : clients) XDestroyWindow(client.display(), entry.second);
        client.Sync();
        managerPtr->ActivateVisualGrabbing(false, nullptr);
    }

    // A window of openbox's titled name; returns its top-level window (the
    // frame, a child of the root) once the process's window list describes
    // it with that name.
    unsigned long MakeWindow(int x, int y, int w, int h, const std::string& name) {
        // The helper returns a value, so it can't use the ASSERT macros, which return void. A wait
        // that runs out marks the test as failed, but the test goes on with whatever window was
        // found.
        const Window win = client.Create(x, y, w, h, name);
        EXPECT_TRUE(WaitUntil([&] { return client.IsShown(win); }));
        unsigned long top = 0;
        // The window manager wraps the window in a frame some time after it is created, and the
        // title may reach the window list later still. So each poll climbs again: top equal to win
        // means there is no frame yet.
        EXPECT_TRUE(WaitUntil([&] {
            top = TopLevelOf(win);
            return top != win && Describe(top) && Describe(top)->GetWindowName() == name;
        })) << "the window list never named " << name;
        clients[top] = win;
        return top;
    }
    unsigned long TopLevelOf(Window win) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // Climbs one parent at a time until the parent is the root. With a client inside a frame
        // inside the root, the first round moves to the frame and the second stops there. If a
        // query fails, the last window reached is returned. The list of children is allocated by
        // Xlib and must be freed in each round.
        while (XQueryTree(client.display(), win, &root, &parent, &children, &count)) {
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            win = parent;
        }
        return win;
    }
    // Waits until the manager has a node for window.
    bool ManagerHasNode(unsigned long window) {
        // The domain lock is taken anew for each poll and released in between, so the manager can
        // add the node while the test waits. The node pointer is only compared with null and
        // doesn't leave the lock.
        return WaitUntil([&] {
            hx::threading::Lock lock(managerPtr->GetDomainLock());
            return managerPtr->GetWindowNode(static_cast<unsigned int>(window)) != nullptr;
        });
    }
    // The process's window list's description of a top-level window.
    static Ptr<TopLevelWindowInfo> Describe(unsigned long window) {
        return hx::windows::TopLevelWindowInfoList::GetDynamicSingleton()->GetWindow(static_cast<std::uint32_t>(window));
    }

    // Maps each frame to the client window inside it. Tests handle windows by their frame, but
    // titles are set on the client window and the destructor destroys that one.
    std::map<unsigned long, Window> clients;
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr managerPtr;
    WindowEventLog events;
    ShareableWindows table;
    hx_test::XClient client;
};

// The capture has to run and have a node for the window before the table is filled, because the
// table takes its windows from the manager's nodes. The next test shows that it stays empty
// otherwise.
TEST_F(ShareableWindowsXTest, AfterInitializationTheTableHoldsTheManagersTopLevelWindowsWithTheirRecords) {
    const unsigned long win = MakeWindow(50, 60, 120, 90, "shareable one");
    ASSERT_EQ(managerPtr->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ASSERT_TRUE(ManagerHasNode(win));
    table.InitializeWindowLists(*managerPtr);
    EXPECT_TRUE(events.Take().empty()) << "filling the table reports nothing";

    // Starts with a handle that no window has, so a list that is appended to instead of replaced
    // would be noticed.
    zelto::HandleList handles{Handle(1, 2)};
    EXPECT_EQ(table.GetWindowList(handles), 0);
    ASSERT_FALSE(handles.empty());
    EXPECT_EQ(std::count(handles.begin(), handles.end(), Handle(1, 2)), 0) << "the vector is cleared first";
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));

    // Every record is one of the manager's windows, which xwininfo lists too.
    const std::set<unsigned int> listed = XwininfoTopLevelIds();
    std::list<unsigned int> nodeIds;
    managerPtr->GetWindowList(nodeIds);
    std::set<unsigned int> described;
    {
        // Held over the whole loop, since the nodes are the manager's and are reached through
        // plain pointers.
        hx::threading::Lock lock(managerPtr->GetDomainLock());
        for (unsigned int id : nodeIds) {
            service_layer::WindowNodeInterface* node = managerPtr->GetWindowNode(id);
            // A node without a top-level description is left out, as the table has no record for
            // it. The comparison of both sets below then fails on a missing record as well as on a
            // surplus one.
            if (node && node->GetTopLevelWindowInfo()) described.insert(id);
        }
    }
    std::set<unsigned int> inTable;
    for (const Handle& handle : handles) {
        // Checked against the number itself. WindowHandleOf uses the named constant, so a change
        // of that constant would go unnoticed in the other comparisons.
        EXPECT_EQ(handle.first, 0x08B19F01u);
        inTable.insert(handle.second);
        EXPECT_TRUE(listed.count(handle.second)) << hx_test::Hex(handle.second) << " is not a top-level window";
    }
    EXPECT_EQ(inTable, described);
    EXPECT_TRUE(inTable.count(static_cast<unsigned int>(win)));

    WindowInformation record;
    ASSERT_EQ(table.GetWindowInformation(WindowHandleOf(win), record), 0);
    const Ptr<TopLevelWindowInfo> info = Describe(win);
    EXPECT_EQ(record.mWindowName, "shareable one");
    EXPECT_EQ(record.mClassName, info->GetClassName());
    EXPECT_EQ(record.mFileName, info->GetFileName());
    EXPECT_EQ(record.mWindowHandle, WindowHandleOf(win));
    EXPECT_EQ(record.mOwnerHandle, Handle(0x08B19F01u, info->GetOwnerWindow()));
    EXPECT_EQ(record.mProcessHandle, Handle(0x08B19F01u, static_cast<std::uint32_t>(info->GetOwningProcess())));
    EXPECT_EQ(record.mSystemWindowHandle, static_cast<std::uint32_t>(win));
    EXPECT_EQ(record.mReservedValue, 0u);
    EXPECT_FALSE(record.mTypeBit6 || record.mTypeBit2 || record.mTypeBits2Or3 || record.mTypeBit8 || record.mTypeBit5);
    EXPECT_EQ(hx::Point(record.mX, record.mY), info->GetWindowPos());
    EXPECT_EQ(record.mZValue, info->GetZValue());
    // The size comes from the bounding box of the window's region, with right and bottom
    // exclusive: a box from 49 to 171 is 122 wide. The frame can't be narrower than its client,
    // hence at least 120.
    const hx::Rect box = info->GetWindowRegion().GetRgnBox();
    EXPECT_GE(record.mWidth, 120) << "the frame holds the client";
    EXPECT_EQ(record.mWidth, box.right - box.left);
    EXPECT_EQ(record.mHeight, box.bottom - box.top);
    EXPECT_FALSE(record.mDesktopSharing);
}

// Runs the same steps twice to show that a restart starts over: every window is announced again,
// and nothing from the earlier run, neither a record nor a sharing flag, is left in the table.
TEST_F(ShareableWindowsXTest, AStartedCaptureAnnouncesEveryWindowItFoundAgainAfterARestart) {
    const unsigned long win = MakeWindow(50, 60, 120, 90, "there before the capture");
    // The table of an attached manager whose capture had not started.
    table.InitializeWindowLists(*managerPtr);
    zelto::HandleList handles;
    table.GetWindowList(handles);
    EXPECT_TRUE(handles.empty());

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "restart");
        ASSERT_EQ(managerPtr->ActivateVisualGrabbing(true, nullptr), hx::NoError);
        ASSERT_TRUE(ManagerHasNode(win));
        table.AnnounceCaptureWindows(*managerPtr);
        const std::vector<WindowEventRecord> announced = events.Take();
        // The window is announced exactly once in each round, although in the second round the
        // table still had its record from the first.
        EXPECT_EQ(std::count(announced.begin(), announced.end(), WindowEventRecord(WindowHandleOf(win), 34)), 1);
        for (const WindowEventRecord& event : announced) EXPECT_EQ(event.second, 34u);
        table.GetWindowList(handles);
        // Old records must not pile up: after a restart the table holds as many records as were
        // just announced.
        EXPECT_EQ(handles.size(), announced.size()) << "one record per announced window";
        WindowInformation record;
        ASSERT_EQ(table.GetWindowInformation(WindowHandleOf(win), record), 0);
        EXPECT_FALSE(record.mDesktopSharing) << "the capture's new node is hidden";
        // Shown, then the capture restarts with every node hidden: the
        // record follows.
        EXPECT_EQ(table.ShowWindow(managerPtr.get(), nullptr, WindowHandleOf(win)), 0);
        ASSERT_EQ(managerPtr->ActivateVisualGrabbing(false, nullptr), hx::NoError);
        // Drops the event 36 from showing the window, along with anything the stop reported, so
        // that the next round counts announcements alone.
        events.Take();
    }
    // Nothing is announced while no capture runs.
    table.AnnounceCaptureWindows(*managerPtr);
    EXPECT_TRUE(events.Take().empty());
}

// Hands the events to the table directly, with descriptions from the process's window list. No
// capture is started, so what the table reports follows from these calls alone.
TEST_F(ShareableWindowsXTest, WindowChangesAddRetitleAndRemoveRecordsWithOneEventEach) {
    const unsigned long win = MakeWindow(30, 40, 80, 60, "before");
    const unsigned long other = MakeWindow(200, 40, 80, 60, "not in the table");
    const Handle handle = WindowHandleOf(win);

    // Reported twice as new: one record, one event 34.
    table.OnWindowEvent(TopLevelWindowInfo::WindowAdded, Describe(win));
    table.OnWindowEvent(TopLevelWindowInfo::WindowAdded, Describe(win));
    EXPECT_EQ(events.Take(), (std::vector<WindowEventRecord>{{handle, 34}}));
    zelto::HandleList handles;
    table.GetWindowList(handles);
    EXPECT_EQ(handles, zelto::HandleList{handle});

    // A retitle replaces the record and keeps its sharing flag.
    table.UpdateDesktopSharingInWindowInformation(handle, true);
    // The title belongs to the client window, whereas win is the frame around it. The wait below
    // is needed because the window list learns of the new title later, and an earlier description
    // would still say "before".
    XStoreName(client.display(), clients[win], "after");
    client.Sync();
    ASSERT_TRUE(WaitUntil([&] { return Describe(win)->GetWindowName() == "after"; }));
    table.OnWindowEvent(TopLevelWindowInfo::NameChanged, Describe(win));
    EXPECT_EQ(events.Take(), (std::vector<WindowEventRecord>{{handle, 36}}));
    WindowInformation record;
    ASSERT_EQ(table.GetWindowInformation(handle, record), 0);
    EXPECT_EQ(record.mWindowName, "after");
    EXPECT_TRUE(record.mDesktopSharing);

    // Changes of a window not in the table, and an empty pointer, do nothing.
    table.OnWindowEvent(TopLevelWindowInfo::NameChanged, Describe(other));
    table.OnWindowEvent(TopLevelWindowInfo::WindowRemoved, Describe(other));
    table.OnWindowEvent(TopLevelWindowInfo::WindowAdded, Ptr<TopLevelWindowInfo>());
    EXPECT_TRUE(events.Take().empty());

    // Gone: event 35, and the handle is unknown from then on.
    table.OnWindowEvent(TopLevelWindowInfo::WindowRemoved | TopLevelWindowInfo::NameChanged, Describe(win));
    EXPECT_EQ(events.Take(), (std::vector<WindowEventRecord>{{handle, 35}}));
    // Filled beforehand to show that a failed lookup answers 1 and leaves the caller's record as
    // it was.
    WindowInformation kept;
    kept.mWindowName = "kept";
    EXPECT_EQ(table.GetWindowInformation(handle, kept), 1);
    EXPECT_EQ(kept.mWindowName, "kept");
    table.GetWindowList(handles);
    EXPECT_TRUE(handles.empty());
}

// The masks are read bit by bit. 0x164 is 0x100 + 0x40 + 0x20 + 0x04, so bits 8, 6, 5 and 2 are
// set, and bit 2 also satisfies the combined flag. 0x008 is bit 3 alone, which sets the combined
// flag but not mTypeBit2.
TEST(ShareableWindowsRecordTest, TypeFlagsAndAnEmptyBoxComeFromTheDescription) {
    struct Case {
        TopLevelWindowInfo::TopLevelWindowInfoType type;
        bool bit6, bit2, bits2Or3, bit8, bit5;
    } const cases[] = {
        {0x000, false, false, false, false, false},
        {0x164, true, true, true, true, true},
        {0x008, false, false, true, false, false},
        {0x040, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        host_test::FakeWindowInfo window(0x1234, 77, c.type, "typed");
        const WindowInformation record = ShareableWindows::CreateZeltoWindowInformation(window);
        EXPECT_EQ(record.mTypeBit6, c.bit6) << c.type;
        EXPECT_EQ(record.mTypeBit2, c.bit2) << c.type;
        EXPECT_EQ(record.mTypeBits2Or3, c.bits2Or3) << c.type;
        EXPECT_EQ(record.mTypeBit8, c.bit8) << c.type;
        EXPECT_EQ(record.mTypeBit5, c.bit5) << c.type;
        EXPECT_TRUE(record.mOwnerHandle.IsNone()) << "a record outside the table has no owner";
        EXPECT_EQ(record.mProcessHandle, Handle(0x08B19F01u, 77));
        EXPECT_EQ(record.mWidth, 0);
        EXPECT_EQ(record.mHeight, 0);
    }
}

// The two handles whose first word begins with 08 give their whole second word, even where that is
// negative as an int: 0xFF000001 becomes -16777215. With 0x05000001 the id is the second word's
// top byte, taken as signed: 0x12345678 gives 0x12 and 0xFE000000 gives -2. A default handle gives
// -1.
TEST(ShareableWindowsRecordTest, TheWindowIdOfAHandle) {
    struct Case {
        Handle handle;
        int id;
    } const cases[] = {
        {Handle(0x08B19F01u, 0x00400007u), 0x00400007},
        {Handle(0x08000000u, 0xFF000001u), static_cast<int>(0xFF000001u)},
        {Handle(0x05000001u, 0x12345678u), 0x12},
        {Handle(0x05000001u, 0xFE000000u), -2},
        {Handle(), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ShareableWindows::WindowIdOf(c.handle), c.id) << hx_test::Hex(c.handle.first);
}

// ---- the node operations, call by call ----

// A node that records the show calls it gets; with a capture description
// unless made without one.
class ShareableRecordingNode : public service_layer::WindowNodeInterface {
public:
    ShareableRecordingNode(bool described, bool desktop) : service_layer::WindowNodeInterface(nullptr) {
        mInfo.mDesktop = desktop;
        mDescribed = described;
    }
    // The interface asks for a writable pointer from a const method, hence the cast. The
    // description lives inside the node and is valid as long as the node is. Null stands for a
    // node that can't be described, which the table answers with 1.
    service_layer::CaptureWindowInfo* CapGetWindowInfoPtr() const override {
        return mDescribed ? const_cast<service_layer::CaptureWindowInfo*>(&mInfo) : nullptr;
    }
    void CapShowShape() override { Add("shape"); }
    void CapShowContent(bool on) override { Add(on ? "content(true)" : "content(false)"); }
    void CapHide() override { Add("hide"); }
    // Only the flags go into the recorded text. The filter is kept aside so that a test can
    // compare it as a whole.
    void CapSetColorFilter(const hx::ColorFilter& filter, unsigned int flags) override {
        mFilter = filter;
        Add("filter(" + std::to_string(flags) + ")");
    }
    // Records whether there is a picture, not what is in it, and the fill in hexadecimal without a
    // prefix: 0xFFFFFF reads "ffffff".
    void CapSetEmfContent(Ptr<hx::Emf>& picture, unsigned int fill) override {
        std::ostringstream call;
        call << "emf(" << (picture ? "picture" : "none") << "," << std::hex << fill << ")";
        Add(call.str());
    }
    std::ostream& operator<<(std::ostream& os) const override { return os << "recording node"; }
    std::uint16_t GetClassId() const override { return 0; }
    int Serialize(sl::SerialScatterGather&) const override { return 0; }
    int Deserialize(sl::SerialScatterGather&) override { return 0; }
    const std::string& GetName() const override {
        static const std::string name = "recording node";
        return name;
    }
    // The calls so far, separated by blanks; forgets them.
    std::string Take() {
        // The order of the calls is kept, so "filter(0) shape" also states that the filter came
        // first. An empty text means that the node was not touched.
        std::string text;
        for (const std::string& call : mCalls) text += (text.empty() ? "" : " ") + call;
        mCalls.clear();
        return text;
    }

    hx::ColorFilter mFilter;

private:
    void Add(const std::string& call) { mCalls.push_back(call); }

    service_layer::CaptureWindowInfo mInfo;
    bool mDescribed;
    std::vector<std::string> mCalls;
};

// A capturing manager whose nodes are the test's recording nodes.
class ShareableRecordingManager : public service_layer::WindowTypeStore4Client_w_Capturing::Manager {
public:
    typedef service_layer::WindowTypeStore4Client_w_Capturing::Manager Base;
    explicit ShareableRecordingManager(hx::configuration::PropertyStoreInterface& settings)
        : Base(settings, 0xFFFFFFFF) {}
    // The body runs before the members are destroyed, so the connections are cut while the nodes
    // still exist.
    ~ShareableRecordingManager() override { disconnect_all(); }

    ShareableRecordingNode& Add(unsigned int id, bool described, bool desktop) {
        // Each node has its own allocation, so the returned references stay valid as more nodes
        // are added. Adding the same id again would destroy the earlier node and leave its
        // reference dangling.
        std::unique_ptr<ShareableRecordingNode>& node = mNodes[id];
        node.reset(new ShareableRecordingNode(described, desktop));
        return *node;
    }
    void GetWindowList(std::list<unsigned int>& windows) const override {
        for (const auto& entry : mNodes) windows.push_back(entry.first);
    }
    // The manager keeps the node; the caller gets a plain pointer, or null for an id that was
    // never added.
    service_layer::WindowNodeInterface* GetWindowNode(unsigned int id) override {
        const auto found = mNodes.find(id);
        return found == mNodes.end() ? nullptr : found->second.get();
    }

private:
    std::map<unsigned int, std::unique_ptr<ShareableRecordingNode>> mNodes;
};

class ShareableWindowsNodeTest : public ::testing::Test {
protected:
    static constexpr unsigned int kDesktopId = 0x100;
    static constexpr unsigned int kWindowId = 0x200;
    static constexpr unsigned int kBareId = 0x300;
    // Small enough to be a handle's top byte: the second word 0x12000000 leads to this node.
    static constexpr unsigned int kSmallId = 0x12;

    // The four node references come from the manager, so it must be declared, and thereby built,
    // before them. The same goes for noServer, the empty pointer that the client is created with.
    ShareableWindowsNodeTest()
        : manager(new ShareableRecordingManager(settings)),
          desktop(manager->Add(kDesktopId, true, true)),
          window(manager->Add(kWindowId, true, false)),
          bare(manager->Add(kBareId, false, false)),
          small(manager->Add(kSmallId, true, false)),
          client(service_layer::RemoteControlPeerClient::Create(false, noServer)),
          table(events.Reporter()) {
        // The window's record, so that the sharing flag can be read.
        table.OnWindowEvent(TopLevelWindowInfo::WindowAdded, Ptr<TopLevelWindowInfo>(new host_test::FakeWindowInfo(kWindowId, 1, 0, "shown")));
        // Forgets the event 34 from adding the record, so that each test starts with an empty log.
        events.Take();
    }
    ~ShareableWindowsNodeTest() override { client.reset(); }

    // Reads a fresh copy of the record each time, because a copy taken earlier wouldn't follow the
    // flag.
    bool Sharing() {
        WindowInformation record;
        EXPECT_EQ(table.GetWindowInformation(WindowHandleOf(kWindowId), record), 0);
        return record.mDesktopSharing;
    }
    bool ClientShows(unsigned int id) { return client->mShownApplications.count(id) != 0; }

    hx::configuration::MapPropertyStore settings;
    Ptr<ShareableRecordingManager> manager;
    ShareableRecordingNode& desktop;
    ShareableRecordingNode& window;
    ShareableRecordingNode& bare;
    ShareableRecordingNode& small;
    Ptr<service::remote_control::InputControlServer> noServer;
    std::unique_ptr<service_layer::RemoteControlPeerClient> client;
    WindowEventLog events;
    ShareableWindows table;
};

TEST_F(ShareableWindowsNodeTest, ShowAndHidePresentTheDesktopAndWindowsAndTellTheClient) {
    const Handle desktopHandle = WindowHandleOf(kDesktopId), windowHandle = WindowHandleOf(kWindowId);
    // The desktop is presented differently from a window: showing it first takes away the picture
    // and then turns the content on, and hiding it sets a picture and turns the content off. A
    // window gets no picture; when hidden it keeps its shape under a filter.
    EXPECT_EQ(table.ShowWindow(manager.get(), client.get(), desktopHandle), 0);
    EXPECT_EQ(desktop.Take(), "emf(none,ffffff) content(true)");
    EXPECT_TRUE(ClientShows(kDesktopId));
    EXPECT_EQ(table.HideWindow(manager.get(), client.get(), desktopHandle), 0);
    EXPECT_EQ(desktop.Take(), "emf(picture,474749) content(false)") << "Desktop.emf, empty when missing";
    EXPECT_FALSE(ClientShows(kDesktopId));

    EXPECT_EQ(table.ShowWindow(manager.get(), client.get(), windowHandle), 0);
    EXPECT_EQ(window.Take(), "content(true)");
    EXPECT_TRUE(ClientShows(kWindowId));
    EXPECT_TRUE(Sharing());
    EXPECT_EQ(table.HideWindow(manager.get(), client.get(), windowHandle), 0);
    EXPECT_EQ(window.Take(), "filter(0) shape");
    EXPECT_TRUE(window.mFilter == hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 0.25f));
    EXPECT_FALSE(ClientShows(kWindowId));
    EXPECT_FALSE(Sharing());

    // A handle of another kind names the window by its second word's top byte.
    EXPECT_EQ(table.ShowWindow(manager.get(), client.get(), Handle(0x05000001u, 0x12000000u)), 0);
    EXPECT_EQ(small.Take(), "content(true)");
    EXPECT_EQ(events.Take(), (std::vector<WindowEventRecord>{{desktopHandle, 36},
                                                             {desktopHandle, 36},
                                                             {windowHandle, 36},
                                                             {windowHandle, 36},
                                                             {Handle(0x05000001u, 0x12000000u), 36}}));
}

// Covers two ways to fail. The unknown and the default handle lead to no node, while the bare
// handle leads to a node without a description. Both show and hide answer 1 for each, yet still
// report 36.
TEST_F(ShareableWindowsNodeTest, ShowAndHideOfAWindowWithoutNodeOrDescriptionAnswerOneAndStillReport) {
    hx_test::LogCapture log;
    const Handle unknown = WindowHandleOf(0x999), none, bareHandle = WindowHandleOf(kBareId);
    for (const Handle& handle : {unknown, none, bareHandle}) {
        EXPECT_EQ(table.ShowWindow(manager.get(), client.get(), handle), 1);
        EXPECT_EQ(table.HideWindow(manager.get(), client.get(), handle), 1);
        EXPECT_EQ(events.Take(), (std::vector<WindowEventRecord>{{handle, 36}, {handle, 36}}));
    }
    EXPECT_EQ(bare.Take(), "");
    // Two lines fit the one show and the one hide of the bare node; the other two handles have no
    // node that could be asked.
    EXPECT_TRUE(log.WaitForCount("CapGetWindowInfo no implemented", 2));
    EXPECT_TRUE(client->mShownApplications.empty());
    // Without a window manager every window is unknown.
    EXPECT_EQ(table.ShowWindow(nullptr, client.get(), WindowHandleOf(kWindowId)), 1);
}

// The rows share one window, so their order matters. The flag set by mode 2 must be cleared by
// mode 0 in the next row, and again by mode 3, which makes no call on the node. The client follows
// remoteControl alone: it has the window in mode 0 and lacks it in the first row with mode 2.
TEST_F(ShareableWindowsNodeTest, AccessModesSwitchTheNodeAndTheClientAndTheSharingFlag) {
    const Handle handle = WindowHandleOf(kWindowId);
    struct Case {
        int mode;
        bool remoteControl;
        const char* calls;
        bool sharing;
    } const cases[] = {
        {1, true, "shape", false},
        {2, false, "content(true)", true},
        {0, true, "hide", false},
        {2, true, "content(true)", true},
        {3, true, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.SetWindowAccessMode(manager.get(), client.get(), handle, static_cast<zelto::ViewMode>(c.mode),
                                            c.remoteControl),
                  0);
        EXPECT_EQ(window.Take(), c.calls) << "mode " << c.mode;
        EXPECT_EQ(ClientShows(kWindowId), c.remoteControl) << "mode " << c.mode;
        EXPECT_EQ(Sharing(), c.sharing) << "mode " << c.mode;
        EXPECT_EQ(events.Take(), (std::vector<WindowEventRecord>{{handle, 36}})) << "mode " << c.mode;
    }
    // Differs from ShowWindow and HideWindow, which report 36 for an unknown window too. Here the
    // answer 1 comes with no event, and the client isn't told although remoteControl is true.
    EXPECT_EQ(table.SetWindowAccessMode(manager.get(), client.get(), WindowHandleOf(0x999), zelto::ViewShown, true), 1);
    EXPECT_TRUE(events.Take().empty()) << "an unknown window reports nothing";
    EXPECT_FALSE(ClientShows(0x999));
}

TEST_F(ShareableWindowsNodeTest, ColorationSetsTheFilterWithoutAnEvent) {
    // The eight numbers reach the filter unchanged and in the same order, with flags 0. The
    // distinct values in the first three pairs would reveal a swap.
    EXPECT_EQ(table.SetWindowColoration(manager.get(), WindowHandleOf(kWindowId), 10, 0.5f, 20, 1.0f, 30, 2.0f, 0, 0.75f),
              0);
    EXPECT_EQ(window.Take(), "filter(0)");
    EXPECT_TRUE(window.mFilter == hx::ColorFilter(10, 0.5f, 20, 1.0f, 30, 2.0f, 0, 0.75f));
    EXPECT_EQ(table.SetWindowColoration(manager.get(), WindowHandleOf(0x999), 0, 1, 0, 1, 0, 1, 0, 1), 1);
    EXPECT_TRUE(events.Take().empty());
}

}  // namespace
