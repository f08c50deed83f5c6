// The capturing window manager on a real X server with openbox: its nodes
// follow the top-level windows the test makes, its passes send what the
// application shows over a loopback pair of the factories' stacks to a
// painting viewer, and the viewer's composed desktop holds the pixels the X
// server holds (checked in-process and once more with xwd and ImageMagick).

// First the stacks, one of whose template parameters X11/X.h names as a
// macro (Below), then the test client, which orders GoogleTest before Xlib.
#include "../../serialization/stack/FactoryLoopback.h"
#include "../linux/XClient.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "CallBacks.h"
#include "SetRegionCall.h"
#include "WindowTestDomain.h"
#include "XServer.h"
#include "XwdShot.h"
#include "applicationsharing/CaptureWindowInfo.h"
#include "applicationsharing/WindowManager.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadObj.h"

namespace {

using namespace service_layer;
// The sharer's store also paints and records. The casts in the fixture's constructor depend on
// these typedefs matching the stores the two WindowManager factories build.
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording CaptureStore;
typedef CaptureStore::Manager CaptureSharer;
typedef CaptureStore::Node CaptureNode;
typedef WindowTypeStore4Client_w_Paint::Manager CaptureViewer;
typedef WindowTypeStore4Client_w_Paint::Node CaptureViewerNode;
typedef WindowTypeStore4Client_w_Paint::EmfContent CaptureViewerEmf;
typedef WindowTypeStore4Client_w_Paint::BmpContent CaptureViewerBmp;
using hx_test::WaitUntil;

// The tests' one X client for the whole process: window ids are never
// reused, so the window list never mistakes a new window for a gone one.
hx_test::XClient& CaptureClient() {
    // Made on first use and never deleted, so its connection and the windows made through it stay
    // valid until the process ends.
    static hx_test::XClient* client = new hx_test::XClient;
    return *client;
}

// The four quarter colours of a test window.
const unsigned long kQuarters[4] = {0xC02020, 0x20A040, 0x2040C0, 0xF0E0A0};

// Sets up a capturing sharer and a painting viewer joined by a loopback pair, with a recorder as a
// second sink on the sharer's channel. Tests make X windows, start the capture, and wait until the
// viewer's nodes or pixels agree; the recorder tells them what was sent. Almost everything happens
// on other threads, so state is read under the owning manager's domain lock and awaited with
// WaitUntil.
class WindowCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }

    // The viewer is set to receive before the sharer is set to send, so the first packets already
    // find their reader. If the stacks do not connect, the constructor only returns early, as a
    // fatal assertion cannot be used in a constructor; SetUp then ends the test before its body
    // runs.
    WindowCaptureTest()
        : sharerPtr(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          viewerPtr(WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF)),
          sharer(dynamic_cast<CaptureSharer&>(*sharerPtr)),
          viewer(dynamic_cast<CaptureViewer&>(*viewerPtr)) {
        sharer.ConnectSink(sharer.GetChannelId(), recorder);
        joined = pair.Connect();
        EXPECT_TRUE(joined);
        if (!joined) return;
        pair.Receive(viewer, *pair.mServer);
        pair.Send(sharer, *pair.mClient);
    }
    ~WindowCaptureTest() override {
        client.Sync();
        // Capturing stops before the recorder leaves the channel. A test that has already stopped
        // it gets sl_WrongState here, which is ignored. The recorder is a member that dies before
        // the sharer, so it must be disconnected by hand.
        sharer.ActivateVisualGrabbing(false, nullptr);
        sharer.DisconnectSink(sharer.GetChannelId(), recorder);
    }
    void SetUp() override { ASSERT_TRUE(joined) << "the loopback stacks did not connect"; }

    // An override-redirect window (openbox leaves it where it is, unframed)
    // of four coloured quarters, mapped and raised.
    Window MakeWindow(int x, int y, int w, int h) {
        // The window is created without being shown, because override_redirect has to be set
        // before the map request: the server looks at the attribute then to decide whether the
        // window manager takes over.
        const Window win = client.Create(x, y, w, h, "captured", 0, false);
        XSetWindowAttributes unmanaged;
        unmanaged.override_redirect = True;
        XChangeWindowAttributes(client.display(), win, CWOverrideRedirect, &unmanaged);
        XMapRaised(client.display(), win);
        client.Sync();
        // Drawing waits until the window is viewable, since X does not keep what is drawn into an
        // unmapped window.
        EXPECT_TRUE(WaitUntil([&] { return client.IsShown(win); }));
        DrawQuarters(win, w, h);
        return win;
    }
    void DrawQuarters(Window win, int w, int h) {
        // For q = 3 in a 160 x 128 window this fills 80 x 64 pixels from (80, 64). Width and
        // height should be even, or the last column or row stays unpainted.
        for (int q = 0; q < 4; ++q) client.Fill(win, (q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2, kQuarters[q]);
    }
    // The colour a window of MakeWindow holds at (x, y) of a w x h window.
    static std::uint32_t QuarterAt(int x, int y, int w, int h) {
        // The inverse of DrawQuarters: (100, 10) in a 160 x 128 window lies right of 80 and above
        // 64, so the index is 1 + 0.
        return static_cast<std::uint32_t>(kQuarters[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)]);
    }

    // The sharer's node of window, once the capture has one (of size w x h
    // when w is given).
    CaptureNode* NodeOf(Window win, int w = 0, int h = 0) {
        // Each attempt looks the node up afresh under the lock. If only the size never fits, the
        // wait fails the test but the node found last is still returned. The pointer is used after
        // the lock is released, so it holds only while the window exists and the capture runs.
        CaptureNode* node = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            hx::threading::Lock lock(sharer.GetDomainLock());
            node = dynamic_cast<CaptureNode*>(sharer.GetWindowNode(static_cast<unsigned int>(win)));
            return node != nullptr && (w == 0 || node->mProperties.mRegion.GetRgnBox() == hx::Rect(0, 0, w, h));
        })) << "no node for window " << hx_test::Hex(win);
        return node;
    }
    // The viewer's copy of the node numbered id, or null; under the viewer's lock.
    CaptureViewerNode* ViewerNode(std::uint32_t id) {
        // Walks all desktops' trees with a stack of its own instead of recursion. Desktops without
        // a root node are skipped, and an unknown id ends in null once the stack is empty.
        std::vector<CaptureViewerNode*> pending;
        for (const auto& entry : viewer.mDesktops)
            if (entry.second.mRootNode) pending.push_back(entry.second.mRootNode.get());
        while (!pending.empty()) {
            CaptureViewerNode* node = pending.back();
            pending.pop_back();
            if (node->mProperties.mNodeId == id) return node;
            for (const auto& child : node->mChildren) pending.push_back(child.get());
        }
        return nullptr;
    }
    // Waits until check holds for the viewer's copy of node (null while it has none).
    bool ViewerHas(CaptureNode* node, const std::function<bool(CaptureViewerNode*)>& check) {
        // A node carries the same mProperties.mNodeId on both sides, which is what ties the
        // sharer's node to the viewer's copy. The check runs inside the viewer's lock and must not
        // keep the pointer it is given.
        const std::uint32_t id = node->mProperties.mNodeId;
        return WaitUntil([&] {
            hx::threading::Lock lock(viewer.GetDomainLock());
            return check(ViewerNode(id));
        });
    }
    // Whether the viewer's composed desktop holds expected(x, y) over
    // area (desktop pixels; expected gets window-local ones).
    bool ViewerShows(const hx::Rect& area, const std::function<std::uint32_t(int, int)>& expected) {
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = viewer.GetBitmap();
        if (!bitmap) return false;
        hx::threading::Lock lock(bitmap.get());
        // While the composed desktop is missing or still too small for the area the answer is
        // false, so callers can simply poll without reading past the bitmap's rows.
        if (area.right > bitmap->GetWidth() || area.bottom > bitmap->GetHeight()) return false;
        // Pixels lie row by row, and the mask drops the top byte so that only the three colour
        // bytes count. For an area starting at (96, 80), desktop pixel (100, 85) is compared with
        // expected(4, 5).
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if ((bitmap->GetPixels()[y * bitmap->GetWidth() + x] & 0xFFFFFFu) !=
                    expected(x - area.left, y - area.top))
                    return false;
        return true;
    }
    // The viewer's composed pixels of area as a bitmap of their own.
    std::unique_ptr<hx::Bitmap> ViewerPicture(const hx::Rect& area) {
        // Checks neither for a missing bitmap nor for the bounds, so it may be called only after
        // ViewerShows has succeeded for the same area.
        auto picture = std::make_unique<hx::Bitmap>(area.right - area.left, area.bottom - area.top, false, 0u);
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = viewer.GetBitmap();
        hx::threading::Lock lock(bitmap.get());
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                picture->GetPixels()[(y - area.top) * picture->GetWidth() + x - area.left] =
                    bitmap->GetPixels()[y * bitmap->GetWidth() + x];
        return picture;
    }
    // The tiles (16 x 16 pixels, content coordinates) of the SetRegion
    // messages sent since packet from.
    hx::Region SentTiles(std::size_t from) {
        hx::Region tiles;
        const auto packets = recorder.Packets();
        for (std::size_t i = from; i < packets.size(); ++i) {
            window_test::SetRegionArgs args;
            // Packets are told apart by their form, not by their id: one that does not read as the
            // nine arguments, or leaves bytes over, is skipped.
            if (!window_test::ReadSentSetRegion(*packets[i], args)) continue;
            // Both layers' regions are joined, so a tile counts as sent whichever of the two
            // carried it, and a tile sent twice counts once.
            tiles.AssignUnion(args.layer0);
            tiles.AssignUnion(args.layer2);
        }
        return tiles;
    }
    long Passes() { return sharer.mCapturePasses.get(); }
    // Waits until n more passes have run.
    bool PassesRun(long n) {
        // The goal is fixed when the call is made: with seven passes done and n = 2 it waits for
        // nine.
        const long until = Passes() + n;
        return WaitUntil([&] { return Passes() >= until; });
    }

    // Members die in reverse order: the pair first, then the recorder, the viewer and the sharer,
    // and the settings the managers were created with last of all.
    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr sharerPtr;
    WindowManager::ManagerPtr viewerPtr;
    // The references point into the managers owned by the two pointers above and need those to be
    // initialised first. A manager of another type would make the dynamic_cast throw.
    CaptureSharer& sharer;
    CaptureViewer& viewer;
    serial_test::RecordingSink recorder;
    hx_test::XClient& client = CaptureClient();
    // Declared last: it takes the domains off its stacks before they go.
    stack_test::FactoryPair pair;
    bool joined = false;
};

TEST_F(WindowCaptureTest, StartingTwiceAndStoppingTwiceAnswerWrongState) {
    EXPECT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_TRUE(sharer.IsGrabbing());
    // While it shares its own windows the manager turns away packets from peers.
    EXPECT_FALSE(sharer.AcceptsPeerPackets());
    EXPECT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::sl_WrongState);
    EXPECT_TRUE(PassesRun(2)) << "passes run on the manager's thread";
    EXPECT_EQ(sharer.ActivateVisualGrabbing(false, nullptr), hx::NoError);
    EXPECT_FALSE(sharer.IsGrabbing());
    EXPECT_EQ(sharer.ActivateVisualGrabbing(false, nullptr), hx::sl_WrongState);
    const long stopped = Passes();
    EXPECT_TRUE(sharer.mDesktops.empty()) << "the capture's own desktop goes with it";
    std::list<unsigned int> ids;
    sharer.GetWindowList(ids);
    EXPECT_TRUE(ids.empty());
    // Started again, the nodes come back.
    EXPECT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_TRUE(PassesRun(1));
    // The pass count goes on from its old value across a restart, so comparing it with an earlier
    // reading stays meaningful.
    EXPECT_GT(Passes(), stopped);
    sharer.GetWindowList(ids);
    EXPECT_FALSE(ids.empty());
}

TEST_F(WindowCaptureTest, TheDesktopNodeIsTheRootsAndEveryOtherNodeAWindowsAllHiddenAtFirst) {
    const Window win = MakeWindow(40, 40, 64, 48);
    ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    // Waiting for the full size makes sure the node's region has been filled in before the
    // position and region are compared below.
    CaptureNode* node = NodeOf(win, 64, 48);
    ASSERT_TRUE(node);
    // Held for the rest of the test, so no node can be removed between listing the ids and using
    // the raw pointers found for them.
    hx::threading::Lock lock(sharer.GetDomainLock());
    std::list<unsigned int> ids;
    sharer.GetWindowList(ids);
    int desktops = 0;
    for (unsigned int id : ids) {
        WindowNodeInterface* each = sharer.GetWindowNode(id);
        ASSERT_TRUE(each && each->CapGetWindowInfoPtr()) << "every node has a capture description";
        const bool desktop = each->CapGetWindowInfoPtr()->IsDesktop();
        // Checks both directions at once: the root window's node must be the desktop, and no other
        // node may claim to be.
        EXPECT_EQ(desktop, id == static_cast<unsigned int>(client.root())) << hx_test::Hex(id);
        desktops += desktop ? 1 : 0;
        EXPECT_EQ(static_cast<CaptureNode*>(each)->mProperties.mShowState, WindowNodeInterface::HIDDEN);
        EXPECT_FALSE(static_cast<CaptureNode*>(each)->mProperties.mContent);
    }
    EXPECT_EQ(desktops, 1);
    // An id that belongs to no window gives null, not the desktop.
    EXPECT_EQ(sharer.GetWindowNode(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(node->GetTopLevelWindowInfo()->GetSystemWindowHandle(), static_cast<unsigned int>(win));
    EXPECT_EQ(node->mProperties.mPosition, hx::Point(40, 40));
    EXPECT_EQ(node->mProperties.mRegion.GetRgnBox(), hx::Rect(0, 0, 64, 48));
    XDestroyWindow(client.display(), win);
}

TEST_F(WindowCaptureTest, AShownWindowArrivesAtItsPlaceAndALaterChangeSendsOnlyItsTiles) {
    const int x = 96, y = 80, w = 160, h = 128;
    const Window win = MakeWindow(x, y, w, h);
    ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    CaptureNode* node = NodeOf(win, w, h);
    ASSERT_TRUE(node);
    node->CapShowContent(true);
    const hx::Rect area(x, y, x + w, y + h);
    ASSERT_TRUE(WaitUntil([&] { return ViewerShows(area, [&](int i, int j) { return QuarterAt(i, j, w, h); }); }))
        << "the window's pixels never arrived at its place";
    // ViewerShows compared with the colours the test meant to draw; this compares with what the
    // server really holds, so a mistake in QuarterAt cannot hide one in the capture.
    EXPECT_EQ(hx_test::XwdDifferences(win, *ViewerPicture(area)), 0) << "the X server holds other pixels";

    // A 64 x 64 square at (32, 16) of the window: tiles 2..5 across, 1..4 down.
    ASSERT_TRUE(PassesRun(2));
    const std::size_t before = recorder.Packets().size();
    client.Fill(win, 32, 16, 64, 64, 0x102030);
    auto changed = [&](int i, int j) {
        return i >= 32 && i < 96 && j >= 16 && j < 80 ? 0x102030u : QuarterAt(i, j, w, h);
    };
    ASSERT_TRUE(WaitUntil([&] { return ViewerShows(area, changed); })) << "the change never arrived";
    // Region edges on the right and bottom are exclusive: pixels 32 to 96 and 16 to 80 divided by
    // 16 give (2, 1, 6, 5). Equality catches a missing tile as well as one sent needlessly.
    EXPECT_EQ(SentTiles(before), hx::Region(hx::Rect(2, 1, 6, 5))) << "only the changed tiles travel";
    EXPECT_EQ(hx_test::XwdDifferences(win, *ViewerPicture(area)), 0);
    XDestroyWindow(client.display(), win);
}

TEST_F(WindowCaptureTest, HiddenShapeAndFilteredWindowsArriveAsShown) {
    const Window hidden = MakeWindow(20, 300, 64, 64);
    const Window shape = MakeWindow(120, 300, 64, 64);
    const Window filtered = MakeWindow(220, 300, 64, 64);
    ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    CaptureNode* hiddenNode = NodeOf(hidden, 64, 64);
    CaptureNode* shapeNode = NodeOf(shape, 64, 64);
    CaptureNode* filteredNode = NodeOf(filtered, 64, 64);
    ASSERT_TRUE(hiddenNode && shapeNode && filteredNode);
    // Of the three windows one is shown as a shape, one with content and a filter, and the hidden
    // one is deliberately not told anything.
    shapeNode->CapShowShape();
    const hx::ColorFilter quarterAlpha(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 0.25f);
    filteredNode->CapShowContent(true);
    filteredNode->CapSetColorFilter(quarterAlpha, 0);
    EXPECT_TRUE(ViewerHas(filteredNode, [&](CaptureViewerNode* n) {
        return n && n->mProperties.mColorFilter == quarterAlpha &&
               dynamic_cast<CaptureViewerBmp*>(n->mProperties.mContent.get());
    })) << "the filter and the content arrive";
    EXPECT_TRUE(ViewerHas(shapeNode, [&](CaptureViewerNode* n) {
        return n && n->mProperties.mShowState == WindowNodeInterface::SHOW_SHAPE && !n->mProperties.mContent &&
               n->mProperties.mRegion.GetRgnBox() == hx::Rect(0, 0, 64, 64);
    })) << "the shape arrives as its region without content";
    // The absence of content proves something only after the capture has had its chance to add it,
    // so three further passes go by first.
    ASSERT_TRUE(PassesRun(3));
    {
        hx::threading::Lock lock(sharer.GetDomainLock());
        EXPECT_FALSE(hiddenNode->mProperties.mContent) << "nothing holds a hidden window's pixels";
        EXPECT_FALSE(shapeNode->mProperties.mContent);
    }
    // Hidden does not mean unknown to the viewer: the node must exist there, only without content.
    EXPECT_TRUE(ViewerHas(hiddenNode, [](CaptureViewerNode* n) {
        return n && n->mProperties.mShowState == WindowNodeInterface::HIDDEN && !n->mProperties.mContent;
    })) << "the viewer has the hidden window as a hidden node without content";
    for (Window win : {hidden, shape, filtered}) XDestroyWindow(client.display(), win);
}

TEST_F(WindowCaptureTest, AChangeMadeWhilePausedArrivesAfterTheResume) {
    const int x = 400, y = 100, w = 96, h = 96;
    const Window win = MakeWindow(x, y, w, h);
    ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    CaptureNode* node = NodeOf(win, w, h);
    ASSERT_TRUE(node);
    node->CapShowContent(true);
    const hx::Rect area(x, y, x + w, y + h);
    ASSERT_TRUE(WaitUntil([&] { return ViewerShows(area, [&](int i, int j) { return QuarterAt(i, j, w, h); }); }));

    EXPECT_EQ(sharer.PauseVisualGrabbing(true), hx::NoError);
    EXPECT_TRUE(sharer.IsGrabbingPausing());
    // A pass under way when the pause came ends first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The baselines are taken after the pause has settled and before the window is painted, so a
    // late pass from before the pause is not mistaken for one that ignored it.
    const std::size_t before = recorder.Packets().size();
    const long passes = Passes();
    client.Fill(win, 0, 0, w, h, 0x808080);
    // Ten pass periods: a pass that captured would have sent by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Passes(), passes) << "a paused capture runs no pass";
    EXPECT_TRUE(SentTiles(before).IsEmpty()) << "nothing is sent while paused";

    EXPECT_EQ(sharer.PauseVisualGrabbing(false), hx::NoError);
    // Nothing is drawn after the resume. The grey can only arrive if the capture finds out by
    // itself what changed while it was paused.
    EXPECT_TRUE(WaitUntil([&] { return ViewerShows(area, [](int, int) { return 0x808080u; }); }))
        << "the change arrives after the resume";
    XDestroyWindow(client.display(), win);
}

// The capturing window events as received, each with whether the node had
// already followed the change when it came.
class CaptureEventLog : public hx::delegate::comfort::CallBack {
public:
    explicit CaptureEventLog(CaptureSharer& sharer) : mSharer(sharer) {
        // Connecting is safe to do in the body since the mutex and the vector are already
        // constructed, and an event may come from the capture's thread at once.
        sharer.GetCapturingWindowEvent()->connect(this, &CaptureEventLog::OnEvent);
    }
    // Leaves the event before the members go, so no late call finds a destroyed mutex.
    ~CaptureEventLog() { disconnect_all(); }

    void OnEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                 hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info) {
        if (!info) return;
        const unsigned int window = info->GetSystemWindowHandle();
        // The domain lock is taken first and mMutex inside it. Saw takes only mMutex, and whoever
        // extends it must not ask for the domain lock while holding that, or the two threads could
        // block each other.
        hx::threading::Lock lock(mSharer.GetDomainLock());
        CaptureNode* node = dynamic_cast<CaptureNode*>(mSharer.GetWindowNode(window));
        bool followed = false;
        // For a removal the node must already be gone when the event comes. For any other change
        // it must exist and already hold the position and title the event reports.
        if (change & hx::windows::TopLevelWindowInfo::WindowRemoved)
            followed = node == nullptr;
        else
            followed = node && node->mProperties.mPosition == info->GetWindowPos() &&
                       node->mProperties.mSystemWindowText == info->GetWindowName();
        std::lock_guard<std::mutex> guard(mMutex);
        mEvents.push_back(Event{change, window, followed});
    }
    // Whether an event of window with bits of mask came, the first such
    // one after its node followed.
    bool Saw(unsigned long window, hx::windows::TopLevelWindowInfo::WindowChange mask) {
        // The first matching event decides. If it came before the node had followed, the answer
        // stays false however many later ones are in order, and a WaitUntil on it runs out.
        std::lock_guard<std::mutex> guard(mMutex);
        for (const Event& event : mEvents)
            if (event.window == window && (event.change & mask)) return event.followed;
        return false;
    }

private:
    struct Event {
        hx::windows::TopLevelWindowInfo::WindowChange change;
        unsigned int window;
        bool followed;
    };
    CaptureSharer& mSharer;
    std::mutex mMutex;
    std::vector<Event> mEvents;
};

// The child of the root that holds win (the window manager's frame).
Window CaptureFrameOf(Display* display, Window win) {
    // Climbs parent by parent until the parent is the root. An unframed window is itself the
    // answer, and a failed query gives 0. The window passed in must lie below the root, not be the
    // root.
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, win, &root, &parent, &children, &count)) return 0;
        // Xlib allocates the list of children even though only the parent is of interest here.
        if (children) XFree(children);
        if (parent == root) return win;
        win = parent;
    }
}

TEST_F(WindowCaptureTest, WindowChangesFollowTheNodesThenReachTheCapturingEvent) {
    typedef hx::windows::TopLevelWindowInfo Info;
    ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ASSERT_TRUE(PassesRun(1));
    // Connected before the window is created; otherwise its WindowAdded event could pass unseen.
    CaptureEventLog events(sharer);
    // A managed window: openbox frames it, and the frame is the top-level window.
    const Window win = client.Create(300, 500, 80, 60, "capture-events", 0x123456, true);
    ASSERT_TRUE(WaitUntil([&] { return client.IsShown(win); }));
    const Window frame = CaptureFrameOf(client.display(), win);
    ASSERT_NE(frame, 0u);
    CaptureNode* node = NodeOf(frame);
    ASSERT_TRUE(node);
    // Kept for the end of the test, where the node itself no longer exists and only its number can
    // still be looked up.
    const std::uint32_t id = node->mProperties.mNodeId;
    EXPECT_TRUE(WaitUntil([&] { return events.Saw(frame, Info::WindowAdded); })) << "event 1 after the node was made";
    EXPECT_TRUE(ViewerHas(node, [](CaptureViewerNode* n) { return n != nullptr; })) << "the viewer has the node";

    // The title is set on the client window, but the node and the event belong to the frame, so
    // this also checks that the frame's name follows its client's.
    XStoreName(client.display(), win, "retitled");
    client.Sync();
    EXPECT_TRUE(WaitUntil([&] { return events.Saw(frame, Info::NameChanged); }));
    EXPECT_TRUE(ViewerHas(node, [](CaptureViewerNode* n) { return n && n->mProperties.mSystemWindowText == "retitled"; }));

    hx::Point before;
    {
        hx::threading::Lock lock(sharer.GetDomainLock());
        before = node->mProperties.mPosition;
    }
    // The frame's position depends on the decoration openbox adds, so the test waits for a
    // position other than the old one and does not expect (350, 520).
    XMoveWindow(client.display(), win, 350, 520);
    client.Sync();
    hx::Point moved = before;
    EXPECT_TRUE(WaitUntil([&] {
        hx::threading::Lock lock(sharer.GetDomainLock());
        moved = node->mProperties.mPosition;
        return moved != before;
    })) << "the node follows the move";
    EXPECT_TRUE(WaitUntil([&] { return events.Saw(frame, Info::PositionChanged); }));
    EXPECT_TRUE(ViewerHas(node, [&](CaptureViewerNode* n) { return n && n->mProperties.mPosition == moved; }));

    XDestroyWindow(client.display(), win);
    client.Sync();
    EXPECT_TRUE(WaitUntil([&] { return events.Saw(frame, Info::WindowRemoved); })) << "event 2 after the node went";
    // ViewerHas cannot be used here because it reads the id from the sharer's node, which is gone
    // by now.
    EXPECT_TRUE(WaitUntil([&] {
        hx::threading::Lock lock(viewer.GetDomainLock());
        return ViewerNode(id) == nullptr;
    })) << "the viewer's node goes";
}

TEST_F(WindowCaptureTest, AMetafileOnTheDesktopNodeArrivesWithItsFill) {
    ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    // The desktop's node is filed under the root window's handle.
    CaptureNode* desktop = NodeOf(client.root());
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->CapGetWindowInfoPtr()->IsDesktop());
    hx::smart_ptr::Ptr<hx::Emf> picture = hx::smart_ptr::MakePtr<hx::Emf>();
    {
        const std::string bytes = "not really a metafile";
        hx::mem::MemoryAtomList list;
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        // The picture is read as a four-byte length followed by that many bytes, 21 here.
        // Deserialize takes them without looking for a real metafile, so plain text serves to test
        // the transport.
        list.push_back(&size, 4);
        list.push_back(bytes.data(), size);
        ASSERT_EQ(picture->Deserialize(list), hx::NoError);
    }
    desktop->CapSetEmfContent(picture, 0x474749);
    EXPECT_TRUE(ViewerHas(desktop, [](CaptureViewerNode* n) {
        CaptureViewerEmf* emf = n ? dynamic_cast<CaptureViewerEmf*>(n->mProperties.mContent.get()) : nullptr;
        // The fill colour has to arrive on the node and the background flag on the content,
        // together with the single picture.
        return emf && n->mProperties.mFillColor == 0x474749u && emf->mTiles.size() == 1 && emf->mFillBackground != 0;
    })) << "a metafile content with that fill";
    hx::smart_ptr::Ptr<hx::Emf> none;
    desktop->CapSetEmfContent(none, 0);
    EXPECT_TRUE(ViewerHas(desktop, [](CaptureViewerNode* n) {
        // The node must still be there: a null picture takes away the metafile, not the desktop.
        return n && !dynamic_cast<CaptureViewerEmf*>(n->mProperties.mContent.get());
    })) << "a null picture removes it";
}

TEST_F(WindowCaptureTest, StoppingAndDestroyingWhileWindowsChangeDuringPassesIsClean) {
    const Window win = MakeWindow(600, 400, 128, 128);
    std::atomic<bool> drawing(true);
    // The drawing thread gets an X connection of its own, so it does not share the tests' client
    // with the main thread.
    hx_test::XClient painter;
    std::thread draw([&] {
        for (int i = 0; drawing; ++i) {
            // The square stays inside the 128 x 128 window: the offsets reach at most 88 and 92,
            // and 92 + 32 = 124. The grey changes at every step, so passes keep finding something
            // new.
            painter.Fill(win, (i * 8) % 96, (i * 4) % 96, 32, 32, 0x010101u * static_cast<unsigned long>(i % 200));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(sharer.ActivateVisualGrabbing(true, nullptr), hx::NoError);
        // Looked up anew each round, since stopping the capture removes its nodes and an old
        // pointer would dangle.
        CaptureNode* node = NodeOf(win, 128, 128);
        ASSERT_TRUE(node);
        node->CapShowContent(true);
        ASSERT_TRUE(PassesRun(3));
        ASSERT_EQ(sharer.ActivateVisualGrabbing(false, nullptr), hx::NoError);
        const long stopped = Passes();
        // Drawing goes on during this wait, so a pass that outlived the stop would have work to do
        // and would show in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(Passes(), stopped) << "no pass runs once stopping has returned";
    }
    // A grabbing manager of its own, destroyed while its passes run.
    {
        // Declared ahead of the manager, so the settings are still there while the manager is
        // being destroyed.
        hx::configuration::MapPropertyStore own;
        WindowManager::ManagerPtr other = WindowManager::CreateClient_w_Painting_Capturing_Recording(own, 0xFFFFFFFF);
        ASSERT_EQ(other->ActivateVisualGrabbing(true, nullptr), hx::NoError);
        {
            hx::threading::Lock lock(other->GetDomainLock());
            // The manager has only just started, so the window may have no node yet; the test then
            // goes on without showing it.
            if (WindowNodeInterface* shown = other->GetWindowNode(static_cast<unsigned int>(win)))
                shown->CapShowContent(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The thread has to end before the window is destroyed, or it would draw into a window that no
    // longer exists.
    drawing = false;
    draw.join();
    XDestroyWindow(client.display(), win);
}

}  // namespace

namespace {

TEST(WindowCaptureWithoutDisplay, StartingAnswersCouldNotInitializeLibAndChangesNothing) {
    // Nothing listens there; the process has made no X connection yet.
    setenv("DISPLAY", ":4093", 1);
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr manager =
        service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    // Creating the manager still works without a display; the missing server shows only when
    // grabbing starts.
    EXPECT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::hx_CouldNotInitializeLib);
    EXPECT_FALSE(manager->IsGrabbing());
    // A successful start makes this false, so a true answer shows that the failed one left no
    // half-started sharing behind.
    EXPECT_TRUE(manager->AcceptsPeerPackets()) << "the model is not shared either";
}

}  // namespace
