// The remote capturing server's one-window list: the whole virtual display
// under the placeholder id, refreshed only for position and size changes,
// and silent.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "XServer.h"
#include "applicationsharing/DisplayDescription.h"
#include "applicationsharing/SingleTopLevelWindowList.h"
#include "linux/XlibTools.h"

namespace {

using hx::windows::TopLevelWindowInfo;
using service_layer::SingleTopLevelWindowList;

// The X server is started once for the suite; SetScreenSize relies on it, since it reaches the
// display through the process-wide XlibTools object.
class SingleTopLevelWindowListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
};

TEST_F(SingleTopLevelWindowListTest, HoldsOnlyTheDesktopWindow) {
    SingleTopLevelWindowList list;
    auto desktop = list.GetWindow(0xFFFFFFFEu);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->GetSystemWindowHandle(), 0xFFFFFFFEu);
    EXPECT_EQ(desktop->GetType(), 0x10004u);
    for (std::uint32_t id : {0u, 1u, 0xFFFFFFFFu, 0xFFFFFFFDu}) EXPECT_FALSE(list.GetWindow(id)) << id;
    // The list starts with three ids so that the comparison below also proves GetWindowList
    // replaces old entries instead of appending.
    std::list<std::uint32_t> ids = {1, 2, 3};
    list.GetWindowList(ids);
    EXPECT_EQ(ids, (std::list<std::uint32_t>{0xFFFFFFFEu}));

    EXPECT_EQ(desktop->GetWindowPos(), hx::Point(0, 0));
}

// Sets the size of screen 0 as the connection sees it, the way the
// connection's own update after a screen change notification does.
void SetScreenSize(int width, int height) {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    Screen* screen = ScreenOfDisplay(tools->mDisplay, 0);
    // These writes change only Xlib's client-side Screen record. No request goes to the server, so
    // the test must put the old size back itself.
    screen->width = width;
    screen->height = height;
}

TEST_F(SingleTopLevelWindowListTest, RefreshFollowsTheLayoutOnceAndStaysSilent) {
    SingleTopLevelWindowList list;
    int events = 0;
    struct Counter : hx::delegate::comfort::CallBack {
        int* count;
        void On(TopLevelWindowInfo::WindowChange, hx::smart_ptr::Ptr<TopLevelWindowInfo>) { ++*count; }
        // The counter is declared after the list and so dies first; it has to leave the list's
        // event before its own memory goes.
        ~Counter() { disconnect_all(); }
    } counter;
    counter.count = &events;
    list.GetWindowEvent().connect(&counter, &Counter::On);

    EXPECT_EQ(list.RefreshWindows(0x10, 0), 0);  // already fits
    const int width = service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetMainDisplay().Width();
    const int height = service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetMainDisplay().Height();
    SetScreenSize(800, 600);
    // Mask 0x0F lacks bit 0x10, so the new size is not taken up and stays pending. The next call
    // with 0x10 reports it as 1, and repeating that call gives 0.
    EXPECT_EQ(list.RefreshWindows(0x0F, 0), 0);
    EXPECT_EQ(list.RefreshWindows(0x10, 0), 1);
    EXPECT_EQ(list.RefreshWindows(0x10, 0), 0);
    EXPECT_EQ(list.RefreshWindows(0x7FFF, 0), 0);
    SetScreenSize(width, height);
    // Bit 0x20 alone is enough as well: going back to the old size counts as one change.
    EXPECT_EQ(list.RefreshWindows(0x20, 5000), 1);
    EXPECT_EQ(list.RefreshWindows(0x30, 0), 0);
    EXPECT_EQ(list.GetWindow(0xFFFFFFFEu)->GetWindowPos(), hx::Point(0, 0));
    EXPECT_EQ(events, 0);
}

}  // namespace
