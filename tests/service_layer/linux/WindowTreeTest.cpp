// The window tree fed with window-list events made by the test, on a bare
// Xvfb of 1280 x 1024 (the tree takes its screen from the display).

#include "XClient.h"  // first: it orders GoogleTest before Xlib

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "LogCapture.h"
#include "XServer.h"
#include "delegate/SignalObserver.h"
#include "linux/TopLevelWindowInfo_linux.h"
#include "linux/WindowTree.h"

namespace {

using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfo_linux;
using service_layer::WindowTree;

hx::Region TreeRgn(int l, int t, int r, int b) { return hx::Region(hx::Rect(l, t, r, b)); }

hx::smart_ptr::Ptr<TopLevelWindowInfo> Info(unsigned id, int z, hx::Point pos, const hx::Region& region,
                                            const std::string& desktop = "X11 Desktop") {
    hx::smart_ptr::Ptr<TopLevelWindowInfo> info = TopLevelWindowInfo::Create(id, 0);
    TopLevelWindowInfo_linux& linux = dynamic_cast<TopLevelWindowInfo_linux&>(*info);
    linux.SetZValue(z);
    linux.SetWindowName("w" + std::to_string(id));
    linux.SetMapped(true);
    info->SetDesktopName(desktop);
    info->SetWindowPosition(pos);
    info->SetWindowRegion(region);
    return info;
}

// Records mUncovered and checks, from another thread, that the tree can be
// queried while the signal runs (its lock is free).
class Uncovered : public hx::delegate::comfort::CallBack {
public:
    explicit Uncovered(WindowTree& tree) : mTree(tree) { tree.mUncovered.connect(this, &Uncovered::On); }
    ~Uncovered() { disconnect_all(); }

    void On(const hx::Region& region) {
        regions.push_back(region);
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        std::thread query([&] {
            hx::Region out;
            mTree.PutVisibility(out, 1, false);
            std::lock_guard<std::mutex> guard(mutex);
            answered = true;
            done.notify_all();
        });
        std::unique_lock<std::mutex> guard(mutex);
        treeFree = done.wait_for(guard, std::chrono::seconds(10), [&] { return answered; });
        guard.unlock();
        if (treeFree)
            query.join();
        else
            query.detach();  // the test fails; the query stays blocked
    }

    std::vector<hx::Region> regions;
    bool treeFree = false;

private:
    WindowTree& mTree;
};

class WindowTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::BareXServer); }

    hx::Region Visible(unsigned id) {
        hx::Region out;
        tree.PutVisibility(out, id, false);
        return out;
    }

    WindowTree tree;
};

TEST_F(WindowTreeTest, EventsAndUncoveredArea) {
    EXPECT_EQ("(Invalid Init Desktop)", tree.GetCurrentDesktop());
    tree.Init();
    EXPECT_EQ("(Invalid Init Desktop)", tree.GetCurrentDesktop());
    tree.SetCurrentDesktop("X11 Desktop");
    Uncovered uncovered(tree);

    tree.WindowEvent(TopLevelWindowInfo::BatchStart, hx::smart_ptr::Ptr<TopLevelWindowInfo>());
    tree.WindowEvent(TopLevelWindowInfo::WindowAdded, Info(1, 0x10000, hx::Point(0, 0), TreeRgn(0, 0, 1280, 1024)));
    tree.WindowEvent(TopLevelWindowInfo::WindowAdded, Info(2, 0x20000, hx::Point(100, 100), TreeRgn(0, 0, 300, 200)));
    tree.WindowEvent(TopLevelWindowInfo::BatchEnd, hx::smart_ptr::Ptr<TopLevelWindowInfo>());
    EXPECT_EQ(TreeRgn(0, 0, 1280, 1024).Subtract(TreeRgn(100, 100, 400, 300)), Visible(1));

    hx::Region local;
    tree.Screen2Window(local, TreeRgn(0, 0, 200, 200), 2, true);
    EXPECT_EQ(TreeRgn(0, 0, 100, 100), local);
    hx::Region onScreen;
    tree.WindowOnScreen(onScreen, 2, false);
    EXPECT_EQ(TreeRgn(100, 100, 400, 300), onScreen);

    // Several kinds at once: stacking, region and position.
    tree.WindowEvent(TopLevelWindowInfo::PositionChanged | TopLevelWindowInfo::SizeChanged,
                     Info(2, 0x20000, hx::Point(1200, 1000), TreeRgn(0, 0, 200, 100)));
    EXPECT_EQ(TreeRgn(1200, 1000, 1280, 1024), Visible(2));

    tree.WindowEvent(TopLevelWindowInfo::WindowRemoved, Info(2, 0x20000, hx::Point(1200, 1000), TreeRgn(0, 0, 200, 100)));
    ASSERT_EQ(1u, uncovered.regions.size());
    EXPECT_EQ(TreeRgn(1200, 1000, 1280, 1024), uncovered.regions[0]);
    EXPECT_TRUE(uncovered.treeFree) << "mUncovered was raised under the tree's lock";
    EXPECT_EQ(TreeRgn(0, 0, 1280, 1024), Visible(1));
    EXPECT_TRUE(Visible(2).IsEmpty());
}

TEST_F(WindowTreeTest, DesktopChangesAndMissingWindows) {
    tree.Init();
    tree.SetCurrentDesktop("X11 Desktop");
    tree.WindowEvent(TopLevelWindowInfo::WindowAdded, Info(1, 0x10000, hx::Point(0, 0), TreeRgn(0, 0, 50, 50)));

    hx_test::LogCapture log;
    // Unknown to every stack: logged, and its other kinds are not applied.
    tree.WindowEvent(TopLevelWindowInfo::DesktopChanged | TopLevelWindowInfo::ZOrderChanged,
                     Info(77, 5, hx::Point(0, 0), TreeRgn(0, 0, 10, 10), "Other"));
    // A change for a window its stack does not hold.
    tree.WindowEvent(TopLevelWindowInfo::PositionChanged, Info(9, 5, hx::Point(1, 1), TreeRgn(0, 0, 10, 10)));
    EXPECT_TRUE(log.WaitFor("Could not find old VisibilityStack fore Window 77"));
    EXPECT_TRUE(log.WaitFor("Window w9 Desktop: X11 Desktop seems not in it's Stack. (Current Stack=X11 Desktop)"));
    EXPECT_LT(log.Find("Window w77"), 0) << log.Text();

    // Moving window 1 to another desktop takes it out of the current one.
    tree.WindowEvent(TopLevelWindowInfo::DesktopChanged, Info(1, 0x10000, hx::Point(0, 0), TreeRgn(0, 0, 50, 50), "Other"));
    EXPECT_TRUE(Visible(1).IsEmpty());
    tree.SetCurrentDesktop("Other");
    EXPECT_EQ(TreeRgn(0, 0, 50, 50), Visible(1));
}

}  // namespace
