// Descriptions of top-level windows: the display-area rules, the visibility
// rules and the text forms, and what a description reads from a real window.

#include "linux/TopLevelWindowInfo_linux.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Command.h"
#include "XClient.h"
#include "XServer.h"

namespace {

using hx::Point;
using hx::Rect;
using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfo_linux;
using hx_test::XClient;

// A description that reads nothing from the server, with no pending kinds.
Ptr<TopLevelWindowInfo_linux> Detached() {
    // Id 0 stands for no window, so every value starts at its default. TakeChanges clears whatever
    // construction raised, so that a later GetChanges shows only what the test's own setters
    // caused.
    Ptr<TopLevelWindowInfo_linux> info(new TopLevelWindowInfo_linux(0));
    info->TakeChanges();
    return info;
}

// An override-redirect window: a child of the root that no window manager frames.
Window Unmanaged(XClient& client, int x, int y, int w, int h, bool map) {
    // The rest of the struct may stay uninitialised, because the server is sent only the fields
    // named in the mask, here CWOverrideRedirect.
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    const Window win = XCreateWindow(client.display(), client.root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
    if (map) XMapWindow(client.display(), win);
    // Xlib buffers requests. Without the sync, a reader on another connection could look the
    // window up before it exists or is mapped.
    client.Sync();
    return win;
}

class TopLevelWindowInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
};

// The probe runs as its own process, so the sequence starts afresh whatever descriptions this
// process has made. Each step adds 0x14 to the low byte alone: after f0 comes 0x104, which is kept
// as 04, with no carry into the 32 above it.
TEST_F(TopLevelWindowInfoTest, SyntheticColoursRiseBy20FromTheFirstDescription) {
    const std::string out = hx_test::RunCommand(std::string(HX_XLIB_PROBE) + " colours 2>&1");
    EXPECT_NE(out.find("colours 64323200 64323214 64323228 6432323c 64323250 64323264 64323278 6432328c "
                       "643232a0 643232b4 643232c8 643232dc 643232f0 64323204\n"),
              std::string::npos)
        << out;
}

TEST_F(TopLevelWindowInfoTest, DisplayAreaUpdatesRaiseMoveAndSizeKinds) {
    struct Case {
        const char* name;
        Rect from, to;
        std::uint32_t kinds;
    };
    // Bit 0x10 stands for a changed corner and 0x20 for a changed size. Emptying (10, 10, 110, 60)
    // changes both, hence 0x30. In the last case the raw widths differ, 0 against -5, but both
    // rectangles are empty and raise nothing.
    const Case cases[] = {
        {"same rectangle", Rect(10, 10, 110, 60), Rect(10, 10, 110, 60), 0},
        {"moved by (5, 0)", Rect(10, 10, 110, 60), Rect(15, 10, 115, 60), 0x10},
        {"100 x 50 to 100 x 60", Rect(10, 10, 110, 60), Rect(10, 10, 110, 70), 0x20},
        {"to the empty rectangle", Rect(10, 10, 110, 60), Rect(0, 0, 0, 0), 0x30},
        {"moved and resized", Rect(10, 10, 110, 60), Rect(0, 0, 50, 50), 0x30},
        {"empty rectangles of any corner", Rect(5, 5, 5, 5), Rect(5, 5, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<TopLevelWindowInfo_linux> info = Detached();
        info->SetDisplayArea(c.from);
        // The starting rectangle raises kinds of its own, which must be dropped before the step
        // under test.
        info->TakeChanges();
        info->SetDisplayArea(c.to);
        EXPECT_EQ(info->GetChanges(), c.kinds);
        EXPECT_EQ(info->GetWindowPos(), Point(c.to.left, c.to.top));
        // The window region is in the window's own coordinates, so it starts at (0, 0) wherever
        // the window stands. An empty area gives a region without rectangles.
        EXPECT_TRUE(info->GetWindowRegion().Equals(
            c.to.IsEmpty() ? hx::Region() : hx::Region(Rect(0, 0, c.to.Width(), c.to.Height()))));
    }
}

TEST_F(TopLevelWindowInfoTest, UnmappedWindowsShowNothing) {
    Ptr<TopLevelWindowInfo_linux> info = Detached();
    info->SetDisplayArea(Rect(10, 10, 110, 60));
    info->SetWindowName("Mozilla Firefox");
    // A description counts as mapped until SetMapped(false), even for window 0.
    EXPECT_TRUE(info->IsVisible());
    EXPECT_TRUE(info->IsSpecialBrowserWindow());
    info->SetMapped(false);
    EXPECT_EQ(info->GetWindowRegion().NumRects(), 0);
    EXPECT_FALSE(info->IsVisible());
    EXPECT_FALSE(info->IsSpecialBrowserWindow());
    // The interface's own rules.
    EXPECT_FALSE(info->TopLevelWindowInfo::IsVisible());
    // The qualified call bypasses virtual dispatch and so reaches the base class version rather
    // than the override.
    EXPECT_FALSE(info->TopLevelWindowInfo::IsSpecialBrowserWindow());
}

TEST_F(TopLevelWindowInfoTest, SettersAndTheirKinds) {
    Ptr<TopLevelWindowInfo_linux> info = Detached();
    info->SetTransparency(128);
    // The transparency setter has no effect here: the value stays 0 and, as checked below, no kind
    // is raised.
    EXPECT_EQ(info->GetTransparency(), 0);
    // Storing the value already held is not a change.
    info->SetSyntheticColor(info->GetSyntheticColor());
    EXPECT_EQ(info->GetChanges(), 0u);
    info->SetSyntheticColor(0x12345678);
    EXPECT_EQ(info->GetChanges(), 0x200u);
    EXPECT_EQ(info->GetOwnerWindow(), 0xFFFFFFFFu);
    EXPECT_EQ(info->GetOwningProcess(), -1);
    EXPECT_FALSE(info->IsOwnApplicationWindow());
    EXPECT_EQ(info->GetDesktopName(), "");  // window 0 reads nothing

    EXPECT_EQ(TopLevelWindowInfo::Create(0, 0x10004)->GetType(), 0x10004u);
    Ptr<TopLevelWindowInfo> clone = info->Clone();
    EXPECT_EQ(clone->GetSyntheticColor(), 0x12345678u);
    // The clone takes over the pending kinds as well as the values. Reading them with GetChanges
    // above did not clear them; that is left to TakeChanges.
    EXPECT_EQ(static_cast<TopLevelWindowInfo_linux*>(clone.get())->GetChanges(), 0x200u);
}

TEST_F(TopLevelWindowInfoTest, PrintForms) {
    Ptr<TopLevelWindowInfo_linux> info = Detached();
    info->SetDisplayArea(Rect(10, 20, 110, 70));
    info->SetZValue(0x30000);
    std::ostringstream own;
    info->Print(own);
    EXPECT_EQ(own.str(),
              "window: 0, process: -1\n"
              "Name: \n"
              ", mPosition: x: 10, y: 20, window region:     rect: x: 0, y: 0, 100x50\n"
              "mDisplayArea:     rect: x: 10, y: 20, 100x50\n"
              ", child region:     rect: x: 0, y: 0, 0x0\n"
              ", Z-Value: 196608\n"
              ", class: , DesktopName ");
    std::ostringstream base;
    info->SetType(0x10004);
    info->TopLevelWindowInfo::Print(base);
    // The transparency is streamed as a character, so 0 comes out as a single NUL byte. It is
    // built as a std::string because a NUL inside the literal would end the expected text there.
    EXPECT_EQ(base.str(),
              "Window \n\tId:           0\n\tFilename:     \n\tClassname:    \n\tAllow Single Capturing: 1\n"
              "\tZValue:       196608\n\tDisplay Area:     rect: x: 10, y: 20, 100x50\n"
              "\tPosition:     x: 10, y: 20\n\tTransparency: " +
                  std::string(1, '\0') + "\n\tType:         0x10004\n");
}

TEST_F(TopLevelWindowInfoTest, ADescriptionReadsItsWindowOnce) {
    // Everything below depends on the shared connection, so the test stops here if it is missing.
    ASSERT_TRUE(service_layer::XlibTools::GetDynamicSingletonPtr()->IsConnected());
    XClient client;
    const Window shown = Unmanaged(client, 10, 10, 100, 50, true);
    // The narrowing cast loses nothing, since X resource ids fit in 29 bits.
    Ptr<TopLevelWindowInfo> info = TopLevelWindowInfo::Create(static_cast<unsigned>(shown), 0);
    auto* linux = static_cast<TopLevelWindowInfo_linux*>(info.get());
    // The first read leaves its kinds pending: 0x10 and 0x20 for position and size, plus 0x01. The
    // unmapped and the destroyed window below lack 0x20, as they have no region to show.
    EXPECT_EQ(linux->GetChanges(), 0x31u);
    EXPECT_EQ(info->GetDisplayArea(), Rect(10, 10, 110, 60));
    EXPECT_EQ(info->GetDesktopName(), "X11 Desktop");
    EXPECT_TRUE(info->IsVisible());

    const Window hidden = Unmanaged(client, 0, 0, 30, 30, false);
    Ptr<TopLevelWindowInfo> unmapped = TopLevelWindowInfo::Create(static_cast<unsigned>(hidden), 0);
    EXPECT_EQ(static_cast<TopLevelWindowInfo_linux*>(unmapped.get())->GetChanges(), 0x11u);
    EXPECT_FALSE(unmapped->IsVisible());

    // A window that is gone reads as unmapped and empty.
    XDestroyWindow(client.display(), hidden);
    client.Sync();
    Ptr<TopLevelWindowInfo> gone = TopLevelWindowInfo::Create(static_cast<unsigned>(hidden), 0);
    EXPECT_EQ(static_cast<TopLevelWindowInfo_linux*>(gone.get())->GetChanges(), 0x11u);
    EXPECT_EQ(gone->GetDisplayArea(), Rect(0, 0, 0, 0));
    EXPECT_FALSE(gone->IsVisible());

    // Focus: on this window, on another one.
    XSetInputFocus(client.display(), shown, RevertToParent, CurrentTime);
    client.Sync();
    EXPECT_TRUE(info->HasInputFocus());
    // It has to be mapped, because focusing a window that is not viewable is a BadMatch error.
    // Override-redirect lets the map take effect without the window manager.
    const Window other = Unmanaged(client, 200, 200, 20, 20, true);
    XSetInputFocus(client.display(), other, RevertToParent, CurrentTime);
    client.Sync();
    // The same description now answers differently, so focus is looked up at each call and not
    // kept from creation.
    EXPECT_FALSE(info->HasInputFocus());
}

}  // namespace
