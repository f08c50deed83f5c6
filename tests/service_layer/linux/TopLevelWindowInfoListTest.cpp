// The top-level window list under openbox: every refresh's batch of window
// events compared in full, with xwininfo as the truth of the stacking order,
// and the stacking-value adjustment as a pure function.

#include "linux/TopLevelWindowInfoList_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Command.h"
#include "XClient.h"
#include "XServer.h"
#include "linux/XlibEvents.h"
#include "linux/XlibTools.h"

namespace {

using hx::smart_ptr::Ptr;
using hx::windows::AdjustStackingValues;
using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfoList;
using hx_test::XClient;

// Bounds both the refresh loop in WaitFor and the wait for the marker in Drain.
constexpr auto kTimeout = std::chrono::seconds(20);

// ---- stacking values ----

TEST(StackingValues, AdjustmentTable) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> before, after;
        std::vector<bool> changed;
    };
    // Values are listed from the bottom window up and must rise. A value out of order moves to the
    // midpoint of its neighbours: between 0x10000 and 0x20000 it becomes 0x18000, at the bottom
    // below 0x10000 it becomes 0x8000, and at the top it is the one below plus 0x10000. Where no
    // integer fits between the neighbours, the values upward are renumbered in steps of 0x10000
    // until one is already high enough: after 5 come 0x10005 and 0x20005, and 0x100000 stays.
    const std::vector<Case> cases = {
        {"in order", {0x10000, 0x20000, 0x30000}, {0x10000, 0x20000, 0x30000}, {false, false, false}},
        {"W1 raised to the top", {0x20000, 0x30000, 0x10000}, {0x20000, 0x30000, 0x40000}, {false, false, true}},
        {"W3 lowered to the bottom", {0x30000, 0x10000, 0x20000}, {0x8000, 0x10000, 0x20000}, {true, false, false}},
        {"new window on top", {0x10000, 0x20000, 0x30000}, {0x10000, 0x20000, 0x30000}, {false, false, false}},
        {"midpoint between neighbours", {0x10000, 0x40000, 0x20000, 0x30000},
         {0x10000, 0x18000, 0x20000, 0x30000}, {false, true, false, false}},
        {"no gap: renumbering", {0x10000, 0x10002, 0x10001, 0x10002},
         {0x10000, 0x20000, 0x30000, 0x40000}, {false, true, true, true}},
        {"renumbering stops at an ordered window", {5, 6, 5, 0x100000},
         {5, 0x10005, 0x20005, 0x100000}, {false, true, true, false}},
        {"past 0x7FFDFFF0 all renumbered", {0x7FFDFFF0, 0x7FFE0000, 0x7FFE0001},
         {0x10000, 0x20000, 0x30000}, {true, true, true}},
        {"one window", {-1}, {-1}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> z = c.before;
        // The call rewrites z in place and returns one flag per window, so the new values can only
        // be compared after it.
        EXPECT_EQ(AdjustStackingValues(z), c.changed);
        EXPECT_EQ(z, c.after);
    }
}

// ---- batches on a real server ----

struct Event {
    // A set of bits: one event can report several changes of the same window.
    std::uint32_t kinds;
    unsigned window;  // 0 for the batch events
    int z;
};
typedef std::vector<Event> Batch;

// The quiet-refresh test compares this text literally, so the format, including the space after
// each event, is part of an expectation.
std::string Describe(const Batch& batch) {
    std::ostringstream os;
    os << std::hex;
    for (const Event& e : batch) os << "(0x" << e.kinds << ", 0x" << e.window << ") ";
    return os.str();
}

// batch without its removals (windows of earlier tests may go at any time).
Batch WithoutRemovals(const Batch& batch) {
    Batch rest;
    // Only events that are purely a removal are dropped; the order of the rest is kept.
    for (const Event& e : batch)
        if (e.kinds != TopLevelWindowInfo::WindowRemoved) rest.push_back(e);
    return rest;
}

// Collects the batches of the change signal, with the thread that emitted each.
class Batches : public hx::delegate::comfort::CallBack {
public:
    explicit Batches(TopLevelWindowInfoList& list) { list.GetWindowEvent().connect(this, &Batches::OnEvent); }
    // The members are destroyed before the base class, so the connection has to end here;
    // otherwise an event could reach OnEvent with the mutex and vectors already gone.
    ~Batches() { disconnect_all(); }

    void OnEvent(TopLevelWindowInfo::WindowChange kinds, Ptr<TopLevelWindowInfo> info) {
        std::lock_guard<std::mutex> guard(mMutex);
        // The batch start and end events come without a window, so a null info is recorded as
        // window 0.
        mCurrent.push_back(Event{kinds, info ? info->GetSystemWindowHandle() : 0u, info ? info->GetZValue() : 0});
        if (kinds == TopLevelWindowInfo::BatchEnd) {
            // A batch becomes visible to WaitFor and Mine only when its end event arrives, so
            // neither ever sees half a batch. The thread id tells the test's own refreshes from
            // those made elsewhere.
            mDone.push_back(std::make_pair(std::this_thread::get_id(), mCurrent));
            mCurrent.clear();
            mChanged.notify_all();
        }
    }

    // Refreshes until a batch holds an event for window with all of kinds;
    // returns that batch (empty after the time-out).
    Batch WaitFor(TopLevelWindowInfoList& list, unsigned window, std::uint32_t kinds) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Refreshing emits events on this same thread, and OnEvent takes mMutex. The lock is
            // therefore taken only afterwards; holding it across this call would deadlock.
            list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
            std::lock_guard<std::mutex> guard(mMutex);
            // Batches from other threads count here too. The position is kept between calls, so
            // each batch is examined once, and those after a match are left for the next call.
            while (mSeen < mDone.size()) {
                const Batch& batch = mDone[mSeen++].second;
                for (const Event& e : batch)
                    if (e.window == window && (e.kinds & kinds) == kinds) return batch;
            }
        }
        return Batch();
    }

    // The batches emitted on the calling thread since the last call.
    std::vector<Batch> Mine() {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<Batch> mine;
        // Has its own position, independent of WaitFor's. Batches of other threads are skipped for
        // good, not kept for a later call.
        for (; mTaken < mDone.size(); ++mTaken)
            if (mDone[mTaken].first == std::this_thread::get_id()) mine.push_back(mDone[mTaken].second);
        return mine;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    Batch mCurrent;
    std::vector<std::pair<std::thread::id, Batch>> mDone;
    std::size_t mTaken = 0;
    std::size_t mSeen = 0;  // batches WaitFor has looked at
};


// The root's children, bottom-most first (xwininfo lists the top-most first).
std::vector<unsigned> Children() {
    std::istringstream text(hx_test::CommandOutput("xwininfo -root -children"));
    std::vector<unsigned> ids;
    bool inList = false;
    for (std::string line; std::getline(text, line);) {
        // xwininfo prints ids of the root and its parent ahead of the list, so ids count only
        // after this heading, which reads "child:" when there is just one.
        if (line.find("children:") != std::string::npos || line.find("child:") != std::string::npos) {
            inList = true;
            continue;
        }
        if (!inList) continue;
        // The id comes first on the line, so a window name that itself contains "0x" does no harm.
        const std::size_t at = line.find("0x");
        if (at != std::string::npos) ids.push_back(static_cast<unsigned>(std::strtoul(line.c_str() + at, nullptr, 16)));
    }
    return std::vector<unsigned>(ids.rbegin(), ids.rend());
}

// Position of id among the root's children (bottom-most 0), or -1.
int Place(unsigned id) {
    // Each call runs xwininfo anew, so two places compared in one expression come from two
    // separate listings.
    const std::vector<unsigned> children = Children();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i] == id) return static_cast<int>(i);
    return -1;
}

unsigned FrameOf(XClient& client, Window win) {
    unsigned frame = 0;
    hx_test::WaitUntil([&] {
        // Until openbox has put win into a frame, the root's child is win itself, so the wait goes
        // on until a different handle appears. If the wait gives up, the last handle seen is
        // returned, which may be 0 or win.
        frame = static_cast<unsigned>(service_layer::XlibTools::GetDynamicSingletonPtr()->SubRootHandle(win));
        return frame != 0 && frame != win;
    });
    (void)client;
    return frame;
}

// A managed window, once openbox has framed it and lists it.
Window Managed(XClient& client, const std::string& name, int x = 100, int y = 100) {
    const Window win = client.Create(x, y, 120, 80, name);
    // Being shown and being listed by the window manager are separate events, so both are awaited.
    // The name is searched as a substring of the whole listing, so a name must not also occur in
    // that of another window still listed.
    EXPECT_TRUE(hx_test::WaitUntil([&] {
        return hx_test::RunCommand("wmctrl -l 2>/dev/null").find(name) != std::string::npos && client.IsShown(win);
    })) << "openbox never showed " << name;
    return win;
}

Window Unmanaged(XClient& client, int x, int y, int w, int h) {
    XSetWindowAttributes attributes;
    // This makes the window manager leave the window alone: it gets no frame, stays a direct child
    // of the root, and its own id is the one the list reports. It takes effect only with
    // CWOverrideRedirect in the mask below.
    attributes.override_redirect = True;
    const Window win = XCreateWindow(client.display(), client.root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(client.display(), win);
    client.Sync();
    return win;
}

// True once a refresh lists the root's children as xwininfo does (openbox
// may still be restacking what it just framed).
bool FollowsTheServer(TopLevelWindowInfoList& list) {
    // The list and xwininfo read the server at different moments, so a single mismatch proves
    // nothing; refresh and comparison are repeated until they agree.
    return hx_test::WaitUntil([&] {
        list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
        std::list<std::uint32_t> ids;
        list.GetWindowList(ids);
        return std::vector<unsigned>(ids.begin(), ids.end()) == Children();
    });
}

// Waits until the pump has delivered every X event sent so far (the list's
// X event handling has run for them), then reports their effects in a batch
// of their own.
void Drain(XClient& client, TopLevelWindowInfoList& list) {
    // The marker is a window of its own. Its DestroyNotify comes after the events of everything
    // done before it, so once the pump has delivered that one, the earlier ones have been
    // delivered too.
    struct Marker : hx::delegate::comfort::CallBack {
        std::mutex mutex;
        std::condition_variable seen;
        Window window = 0;
        bool done = false;
        void On(const XEvent& e) {
            std::lock_guard<std::mutex> guard(mutex);
            if (e.type == DestroyNotify && e.xdestroywindow.window == window) {
                done = true;
                seen.notify_all();
            }
        }
        // Ends the connection while the mutex and condition variable still exist, since the base
        // class is destroyed after them.
        ~Marker() { disconnect_all(); }
    } marker;
    // Connected before the window exists, so its destruction cannot go by unseen.
    service_layer::XlibEvents::GetDynamicSingletonPtr()->mXEvent.connect(&marker, &Marker::On);
    {
        // Held while the id is stored, because On may be reading window for some other event at
        // the same time.
        std::lock_guard<std::mutex> guard(marker.mutex);
        marker.window = Unmanaged(client, 0, 0, 1, 1);
    }
    XDestroyWindow(client.display(), marker.window);
    client.Sync();
    {
        std::unique_lock<std::mutex> guard(marker.mutex);
        // The predicate covers the case that the event came before the wait began.
        EXPECT_TRUE(marker.seen.wait_for(guard, kTimeout, [&] { return marker.done; }));
    }
    // Reporting the collected changes now keeps them out of the batch that the test provokes next.
    list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
}

class TopLevelWindowInfoListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
    // Asks for the singleton each time. After Delete the next call gives a new list, and
    // references taken earlier must no longer be used.
    TopLevelWindowInfoList& List() { return *TopLevelWindowInfoList::GetDynamicSingleton(); }
};

TEST_F(TopLevelWindowInfoListTest, FirstListingFollowsTheServerAndAQuietRefreshIsAnEmptyBatch) {
    XClient client;
    Managed(client, "hx first one");
    Managed(client, "hx first two");
    // A new list numbers the windows afresh, which is what makes the exact values checked below
    // predictable: 0x10000 for the bottom window, then 0x20000, 0x30000 and so on.
    TopLevelWindowInfoList::Delete();
    TopLevelWindowInfoList& list = List();
    std::list<std::uint32_t> ids;
    list.GetWindowList(ids);
    const std::vector<unsigned> truth = Children();
    EXPECT_EQ(std::vector<unsigned>(ids.begin(), ids.end()), truth);
    int expected = 0x10000;
    for (std::uint32_t id : ids) {
        EXPECT_EQ(list.GetWindow(id)->GetZValue(), expected);
        expected += 0x10000;
    }
    // A handle that is not listed gives a null pointer.
    EXPECT_FALSE(list.GetWindow(0xFFFFFFFEu));

    Batches batches(list);
    // The first refresh takes up whatever openbox changed since the listing, so its content is not
    // checked; the second has to find nothing new.
    ASSERT_EQ(list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0), 1);
    ASSERT_EQ(batches.Mine().size(), 1u);
    ASSERT_EQ(list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0), 1);
    const auto mine = batches.Mine();
    ASSERT_EQ(mine.size(), 1u);
    // A refresh without changes still emits its start and end events, both without a window.
    EXPECT_EQ(Describe(mine[0]), "(0x8000, 0x0) (0x10000, 0x0) ");

    // Within the minimum interval nothing runs.
    EXPECT_EQ(list.RefreshWindows(0x370, 60000), 0);
    // The return value 0 means the refresh was skipped, and then not even an empty batch is
    // emitted.
    EXPECT_TRUE(batches.Mine().empty());
}

TEST_F(TopLevelWindowInfoListTest, AdditionsAndRemovalsAreReportedInBatchOrder) {
    XClient client;
    TopLevelWindowInfoList& list = List();
    list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);  // leftovers of earlier tests
    Batches batches(list);
    const Window win = client.Create(100, 100, 120, 80, "hx newcomer");
    // The list holds the root's children, so the newcomer is reported under the handle of its
    // frame, not under win.
    const unsigned frame = FrameOf(client, win);
    ASSERT_NE(frame, 0u);
    // openbox restacks windows of its own at times; those events are left out.
    Batch added;
    // Only pure restacking events of other windows are dropped. Any other event of a foreign
    // window is kept and makes the count of three below fail.
    for (const Event& e : WithoutRemovals(batches.WaitFor(list, frame, TopLevelWindowInfo::WindowAdded)))
        if (e.window == 0 || e.window == frame || e.kinds != TopLevelWindowInfo::ZOrderChanged) added.push_back(e);
    ASSERT_FALSE(added.empty());
    // Start, one event for the frame, end: everything about a new window comes in a single event.
    ASSERT_EQ(added.size(), 3u) << Describe(added);
    EXPECT_EQ(added.front().kinds, 0x8000u);
    EXPECT_EQ(added.back().kinds, 0x10000u);
    EXPECT_EQ(added[1].window, frame);
    // Both bits of 0x41 are required. The other bits of 0xF1, namely 0x10, 0x20 and 0x80, may or
    // may not come along, depending on what is known at that moment.
    EXPECT_EQ(added[1].kinds & 0x41u, 0x41u) << Describe(added);
    EXPECT_EQ(added[1].kinds & ~0xF1u, 0u) << Describe(added);
    // The name comes with the addition once openbox lists the window.
    if ((added[1].kinds & 0x80u) == 0) {
        EXPECT_FALSE(batches.WaitFor(list, frame, TopLevelWindowInfo::NameChanged).empty());
    }
    EXPECT_TRUE(FollowsTheServer(list));
    // The handle is the frame's, but the name is the one given to the window inside it.
    EXPECT_EQ(list.GetWindow(frame)->GetWindowName(), "hx newcomer");

    XDestroyWindow(client.display(), win);
    client.Sync();
    const Batch removed = batches.WaitFor(list, frame, TopLevelWindowInfo::WindowRemoved);
    ASSERT_GE(removed.size(), 3u);
    // Removals are emitted ahead of the start event, so the batch opens with the removal and its
    // start follows at index 1.
    EXPECT_EQ(removed[0].kinds, 0x2u) << Describe(removed);
    EXPECT_EQ(removed[0].window, frame);
    EXPECT_EQ(removed[1].kinds, 0x8000u) << Describe(removed);
    EXPECT_FALSE(list.GetWindow(frame));
}

TEST_F(TopLevelWindowInfoListTest, WindowsGoneByOneRefreshAreRemovedByAscendingHandle) {
    XClient client;
    TopLevelWindowInfoList& list = List();
    std::vector<unsigned> made;
    for (int i = 0; i < 12; ++i) made.push_back(static_cast<unsigned>(Unmanaged(client, 10 * i, 10, 5, 5)));
    Drain(client, list);  // all listed
    for (unsigned id : made) ASSERT_TRUE(list.IsListed(id)) << std::hex << id;
    // Connected only after Drain, so the batches that reported the additions are not collected.
    Batches batches(list);
    // Destroyed top-most first, so that neither the order of making nor
    // that of destroying gives the order of the report.
    for (auto it = made.rbegin(); it != made.rend(); ++it) XDestroyWindow(client.display(), *it);
    client.Sync();
    // One refresh has to find all twelve removals. WaitFor would not do here, as it may refresh
    // several times.
    ASSERT_EQ(list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0), 1);
    const std::vector<Batch> mine = batches.Mine();
    ASSERT_EQ(mine.size(), 1u);
    std::vector<unsigned> removed;
    for (const Event& e : mine[0])
        if (e.kinds == TopLevelWindowInfo::WindowRemoved) removed.push_back(e.window);
    std::vector<unsigned> expected = made;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (unsigned id : made) EXPECT_FALSE(list.IsListed(id));
}

TEST_F(TopLevelWindowInfoListTest, RestackingChangesOnlyTheMovedWindowsValue) {
    XClient client;
    TopLevelWindowInfoList& list = List();
    list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);  // leftovers of earlier tests
    const Window w1 = Managed(client, "hx stack one", 10, 10);
    const Window w2 = Managed(client, "hx stack two", 200, 10);
    const Window w3 = Managed(client, "hx stack three", 400, 10);
    const unsigned f1 = FrameOf(client, w1), f2 = FrameOf(client, w2), f3 = FrameOf(client, w3);
    // A fresh listing: values 0x10000 apart.
    TopLevelWindowInfoList::Delete();
    // From here on the earlier reference list is dead; only fresh may be used.
    TopLevelWindowInfoList& fresh = List();
    Batches batches(fresh);
    Drain(client, fresh);
    // Read after Drain, when the framing of the three windows has been taken in, so that later
    // differences stem from the commands below.
    const int z2 = fresh.GetWindow(f2)->GetZValue(), z3 = fresh.GetWindow(f3)->GetZValue();
    ASSERT_LT(z2, z3);

    // The command is given the client window, while the list and xwininfo show its frame, hence
    // the pairs w1 and f1.
    hx_test::CommandOutput("wmctrl -i -a " + hx_test::Hex(w1));
    // The server's order is checked first, so that a failure below points to the list and not to a
    // slow window manager.
    ASSERT_TRUE(hx_test::WaitUntil([&] { return Place(f1) > Place(f3) && Place(f3) > Place(f2); }));
    const Batch raised = batches.WaitFor(fresh, f1, TopLevelWindowInfo::ZOrderChanged);
    ASSERT_FALSE(raised.empty());
    // W2 and W3 keep their values; W1 lies above W3. (openbox may restack
    // windows of its own in the same step; their values follow the rules of
    // the adjustment table.)
    for (const Event& e : raised)
        EXPECT_TRUE(e.window != f2 && e.window != f3) << Describe(raised);
    // Compared rather than fixed to a number, because windows of openbox's own may lie in between
    // or above.
    EXPECT_GT(fresh.GetWindow(f1)->GetZValue(), z3);
    EXPECT_EQ(fresh.GetWindow(f2)->GetZValue(), z2);
    EXPECT_EQ(fresh.GetWindow(f3)->GetZValue(), z3);

    // Lowered below everything of its layer.
    hx_test::CommandOutput("wmctrl -i -r " + hx_test::Hex(w3) + " -b add,below");
    // WaitFor is used since the command may return before openbox has restacked the frame.
    ASSERT_FALSE(batches.WaitFor(fresh, f3, TopLevelWindowInfo::ZOrderChanged).empty());
    EXPECT_LT(fresh.GetWindow(f3)->GetZValue(), z2);
    EXPECT_TRUE(FollowsTheServer(fresh));
    std::list<std::uint32_t> ids;
    fresh.GetWindowList(ids);
    // Values rise strictly from the bottom.
    int previous = 0;
    // Because previous starts at 0, the bottom window's value must be positive as well.
    for (std::uint32_t id : ids) {
        EXPECT_GT(fresh.GetWindow(id)->GetZValue(), previous);
        previous = fresh.GetWindow(id)->GetZValue();
    }
}

TEST_F(TopLevelWindowInfoListTest, MappingGeometryAndNamesReachTheNextBatch) {
    XClient client;
    TopLevelWindowInfoList& list = List();
    list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);  // leftovers of earlier tests
    Batches batches(list);
    // Far from where the earlier tests' windows lie: openbox may still be
    // restacking or unframing those, which would change this window's
    // visible region in the middle of a step.
    const Window win = Unmanaged(client, 900, 700, 100, 50);
    // The window has no frame, so its own id is also the one in the list.
    const unsigned id = static_cast<unsigned>(win);
    ASSERT_FALSE(batches.WaitFor(list, id, TopLevelWindowInfo::WindowAdded).empty());
    // The rectangle holds edges, not sizes: 900 + 100 = 1000 and 700 + 50 = 750.
    EXPECT_EQ(list.GetWindow(id)->GetDisplayArea(), hx::Rect(900, 700, 1000, 750));

    struct Step {
        const char* name;
        std::string command;
        std::uint32_t kinds;
    };
    // The steps build on each other: the move takes the window from x = 900 to 930, and the resize
    // changes its height from 50 to 70, which gives the area checked after the loop.
    const Step steps[] = {
        {"move", "xdotool windowmove " + hx_test::Hex(win) + " 930 700", 0x10},
        {"resize", "xdotool windowsize " + hx_test::Hex(win) + " 100 70", 0x20},
        {"unmap", "xdotool windowunmap " + hx_test::Hex(win), 0x20},
        {"map", "xdotool windowmap " + hx_test::Hex(win), 0x20},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Without this, late events of the previous step could fall into this step's batch and add
        // bits to the kinds compared below.
        Drain(client, list);
        hx_test::CommandOutput(step.command);
        const Batch batch = batches.WaitFor(list, id, step.kinds);
        ASSERT_FALSE(batch.empty());
        // WaitFor accepts additional bits, so the exact comparison is made here, and only for this
        // window.
        for (const Event& e : batch)
            if (e.window == id) {
                EXPECT_EQ(e.kinds, step.kinds) << Describe(batch);
            }
        if (std::string(step.name) == "unmap") {
            // An unmapped window is still a child of the root, so it stays listed, with an empty
            // region.
            EXPECT_EQ(list.GetWindow(id)->GetWindowRegion().NumRects(), 0);
            EXPECT_FALSE(list.GetWindow(id)->IsVisible());
        }
    }
    EXPECT_EQ(list.GetWindow(id)->GetDisplayArea(), hx::Rect(930, 700, 1030, 770));
    EXPECT_TRUE(list.GetWindow(id)->IsVisible());

    // Names come with full refreshes only.
    const Window named = Managed(client, "hx before");
    const unsigned frame = FrameOf(client, named);
    // The first name has to be in the list before it is changed, or the check for the old name
    // below would have nothing to find.
    ASSERT_FALSE(batches.WaitFor(list, frame, TopLevelWindowInfo::NameChanged).empty());
    XStoreName(client.display(), named, "hx after");
    client.Sync();
    // This mask leaves names out, so the list keeps the old one although the server already has
    // the new one.
    list.RefreshWindows(0x370, 0);
    EXPECT_EQ(list.GetWindow(frame)->GetWindowName(), "hx before");
    const Batch renamed = batches.WaitFor(list, frame, TopLevelWindowInfo::NameChanged);
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(list.GetWindow(frame)->GetWindowName(), "hx after");
}

TEST_F(TopLevelWindowInfoListTest, ReadersOnOtherThreadsWhileWindowsComeAndGo) {
    TopLevelWindowInfoList& list = List();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // Held across the listing and the lookups, so that the refresher cannot remove a
            // window between the two and every listed id still has its info.
            hx::threading::Lock guard(&list);
            std::list<std::uint32_t> ids;
            list.GetWindowList(ids);
            for (std::uint32_t id : ids) {
                Ptr<TopLevelWindowInfo> info = list.GetWindow(id);
                // A failing assertion returns from the lambda only, ending this thread while the
                // others go on.
                ASSERT_TRUE(info);
                (void)info->GetZValue();
                (void)info->GetDisplayArea();
            }
        }
    });
    std::thread refresher([&] {
        while (!stop.load()) list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
    });
    {
        XClient client;
        std::vector<Window> windows;
        for (int i = 0; i < 200; ++i) {
            windows.push_back(Unmanaged(client, i % 50, i % 40, 20, 20));
            if (i % 3 == 0) {
                // Halving picks an earlier window and never the same one twice: i = 0, 3, 6 and 9
                // destroy windows 0, 1, 3 and 4.
                XDestroyWindow(client.display(), windows[i / 2]);
                client.Sync();
            }
        }
    }
    // Set only after the client has left its scope, so both threads are still running while it is
    // torn down. The joins would never return without it.
    stop.store(true);
    reader.join();
    refresher.join();
    EXPECT_TRUE(FollowsTheServer(list));
}

TEST_F(TopLevelWindowInfoListTest, DeleteWaitsForARunningRefresh) {
    TopLevelWindowInfoList& list = List();
    struct Blocker {
        static void On(TopLevelWindowInfo::WindowChange kinds, Ptr<TopLevelWindowInfo>) {
            // Runs on the refreshing thread in the middle of RefreshWindows, so holding here keeps
            // that refresh unfinished.
            if (kinds == TopLevelWindowInfo::BatchStart) hx_test::PassHolder::Get().Hold();
        }
    };
    hx_test::PassHolder::Get().Reset();
    // Connected before the refresher starts; otherwise the refresh could pass its start event
    // without being held.
    list.GetWindowEvent().connect(&Blocker::On);
    std::thread refresher([&] { list.RefreshWindows(TopLevelWindowInfo::AllChanges, 0); });
    hx_test::PassHolder::Get().ExpectTeardownWaits([] { TopLevelWindowInfoList::Delete(); });
    refresher.join();
    // The reference list ended with Delete, so the singleton is asked for again.
    List().GetWindowEvent().disconnect(&Blocker::On);
    std::list<std::uint32_t> ids;
    List().GetWindowList(ids);
    // The list made after the teardown has to work and show the root's children as before.
    EXPECT_FALSE(ids.empty());
}

}  // namespace
