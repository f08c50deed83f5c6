// The screen grabber and the display description against a bare Xvfb of
// 1280 x 1024, with xwd and ImageMagick as the view of the screen's pixels.

#include "XClient.h"  // first: it orders GoogleTest before Xlib

#include <cstdint>
#include <sstream>
#include <string>

#include "Command.h"
#include "LogCapture.h"
#include "XServer.h"
#include "applicationsharing/DisplayDescription.h"
#include "applicationsharing/ScreenGrabber.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/XImageReader.h"

namespace {

using hx_test::XClient;
using service_layer::DisplayDescription;
using service_layer::ScreenGrabber;

// Check and Screen index the raw pixels with these sizes, so they must match the geometry of the
// server that SetUpTestSuite selects.
const int kScreenW = 1280, kScreenH = 1024;
const std::uint32_t kUntouched = 0x5a5a5a;  // no screen pixel has this value

// Each test gets a freshly drawn screen and one reference copy of it in screen, taken by a route
// that does not involve ScreenGrabber. That copy is only as current as the last xwd call, so a
// test that draws more has to take it again before comparing.
class ScreenGrabberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::BareXServer); }

    void SetUp() override {
        client.reset(new XClient);
        // A pattern that differs in every part of the screen the tests read.
        client->Create(0, 0, 700, 500, "", 0x203040);
        // The sizes and colours grow with i, so neighbouring areas differ and a misplaced grab
        // shows up. For i = 3 the window lies at (159, 111), is 51 x 35 and has the colour
        // 0x400000 + 0x1833 = 0x401833. The last one, i = 11, ends at (690, 482), still inside the
        // 700 x 500 background.
        for (int i = 0; i < 12; ++i)
            client->Create(i * 53 % 640, i * 37 % 460, 30 + i * 7, 20 + i * 5, "", 0x100000u * (i + 1) + 0x0811u * i);
        // Created last, so it lies above the pattern and its whole area is visible on the screen.
        // The fill below covers only part of it, which lets the window grab notice a wrong offset.
        mapped = client->Create(150, 80, 120, 90, "", 0xc03020);
        client->Fill(mapped, 10, 10, 50, 40, 0x30e050);
        // xwd is a separate client, so the drawing has to have reached the server before it reads
        // the root window.
        client->Sync();
        // The rgb: output is headerless, three bytes per pixel, row after row without padding,
        // which is the layout Screen relies on.
        screen = hx_test::CommandOutput("xwd -silent -root | convert xwd:- rgb:-");
        // A failed tool would leave a short string and Screen would then read past its end, so the
        // test stops here unless all 1280 * 1024 * 3 = 3932160 bytes are there.
        ASSERT_EQ(static_cast<std::size_t>(kScreenW * kScreenH * 3), screen.size());
    }

    // The screen's pixel (x, y) as 0xRRGGBB.
    std::uint32_t Screen(int x, int y) const {
        // Pixel (2, 1) starts at byte 3 * (1 * 1280 + 2) = 3846. There is no range check, so the
        // caller must pass a position on the screen.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(screen.data()) + 3 * (y * kScreenW + x);
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }

    // Checks that target holds, at every pixel (x, y) of copied (target
    // coordinates), the screen pixel (x, y) - shift, and kUntouched elsewhere.
    static std::string Check(const hx::Bitmap& target, const hx::Rect& copied, hx::Point shift,
                             const ScreenGrabberTest& test) {
        // Every pixel of the target is visited, so a write outside copied is found as well as a
        // wrong pixel inside it. Only the first mismatch is described; an empty string means a
        // match, and comparing with "" makes GoogleTest print the description.
        for (int y = 0; y < target.GetHeight(); ++y)
            for (int x = 0; x < target.GetWidth(); ++x) {
                const std::uint32_t got = target.GetPixels()[y * target.GetWidth() + x];
                // Right and bottom are exclusive, so a rectangle of zero width or height contains
                // no pixel and demands a wholly untouched target.
                const bool inside = x >= copied.left && x < copied.right && y >= copied.top && y < copied.bottom;
                const std::uint32_t want = inside ? test.Screen(x - shift.x, y - shift.y) : kUntouched;
                // The top byte is left out of the comparison, since the reference copy has only
                // three colour bytes.
                if ((got & 0xffffff) != want) {
                    std::ostringstream text;
                    text << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", not " << want;
                    return text.str();
                }
            }
        return "";
    }

    std::unique_ptr<XClient> client;
    Window mapped = 0;
    std::string screen;
    ScreenGrabber grabber;
};

TEST_F(ScreenGrabberTest, RegionFormWritesExactlyTheBox) {
    hx::Bitmap target(400, 300, false, kUntouched);
    hx::Region region(hx::Rect(100, 50, 300, 150));
    // This rectangle lies inside the first one, so the region has had two rectangles added while
    // its box stays (100, 50, 300, 150).
    region.AddRect(hx::Rect(250, 120, 300, 150));
    ASSERT_EQ(hx::NoError, grabber.GrabFromScreen(target, region, 0));
    EXPECT_EQ("", Check(target, hx::Rect(100, 50, 300, 150), hx::Point(0, 0), *this));
    EXPECT_EQ(0u, ScreenGrabber::Capabilities());
}

TEST_F(ScreenGrabberTest, WholeTargetFormBySize) {
    // The sizes cover a target equal to the screen, one smaller and one larger. With 1400 x 1100
    // only 1280 x 1024 pixels can be filled; the 120 columns on the right and the 76 rows at the
    // bottom must keep kUntouched.
    struct Case {
        int w, h;
    } cases[] = {{kScreenW, kScreenH}, {300, 200}, {1400, 1100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        hx::Bitmap target(c.w, c.h, false, kUntouched);
        ASSERT_EQ(hx::NoError, grabber.GrabFromScreen(target, 0));
        EXPECT_EQ("", Check(target, hx::Rect(0, 0, std::min(c.w, kScreenW), std::min(c.h, kScreenH)),
                            hx::Point(0, 0), *this));
    }
}

TEST_F(ScreenGrabberTest, ClippingKeepsPlacesAndStaysInsideTheTarget) {
    // The rectangle's corner belongs at position even when that corner is off the screen. In "left
    // and top overhang" the screen's x = 0 is 20 pixels into the rectangle and lands at 5 + 20 =
    // 25, and y = 0 lands at 5 + 10 = 15, hence the shift (25, 15). In "right and bottom of the
    // screen" only 1280 - 1240 = 40 columns and 1024 - 1000 = 24 rows exist.
    struct Case {
        const char* name;
        hx::Point position;
        hx::Rect rect;
        hx::Rect copied;  // in the 120 x 120 target
        hx::Point shift;  // target minus screen
    } cases[] = {
        {"inside", {5, 5}, {10, 20, 60, 70}, {5, 5, 55, 55}, {-5, -15}},
        {"left and top overhang", {5, 5}, {-20, -10, 80, 90}, {25, 15, 105, 105}, {25, 15}},
        {"past the target", {100, 90}, {0, 0, 80, 80}, {100, 90, 120, 120}, {100, 90}},
        {"negative position", {-30, -40}, {0, 0, 100, 100}, {0, 0, 70, 60}, {-30, -40}},
        {"right and bottom of the screen", {0, 0}, {1240, 1000, 1400, 1100}, {0, 0, 40, 24}, {-1240, -1000}},
        {"off screen", {0, 0}, {2000, 2000, 2100, 2100}, {0, 0, 0, 0}, {0, 0}},
        {"off the target", {500, 0}, {0, 0, 100, 100}, {0, 0, 0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx::Bitmap target(120, 120, false, kUntouched);
        // Clipping everything away is not an error: the two cases with an empty copied rectangle
        // also expect NoError, with no pixel written.
        ASSERT_EQ(hx::NoError, grabber.GrabFromScreen(target, c.position, c.rect, 0));
        EXPECT_EQ("", Check(target, c.copied, c.shift, *this));
    }
    // The region form addresses the target in screen coordinates.
    hx::Bitmap target(120, 120, false, kUntouched);
    // The same rectangle as in the overhang case, but without a position: screen pixel (0, 0) goes
    // to target pixel (0, 0), so the shift is zero and the parts at negative coordinates are
    // dropped.
    ASSERT_EQ(hx::NoError, grabber.GrabFromScreen(target, hx::Region(hx::Rect(-20, -10, 80, 90)), 0));
    EXPECT_EQ("", Check(target, hx::Rect(0, 0, 80, 90), hx::Point(0, 0), *this));
}

TEST_F(ScreenGrabberTest, WindowGrab) {
    hx::Bitmap target(200, 200, false, kUntouched);
    // The region is relative to the window, and its box corner, not the window's corner, goes to
    // the target position. The box is 65 x 55, so it fills (20, 30) to (85, 85), and target (20,
    // 30) shows screen (155, 85).
    ASSERT_EQ(hx::NoError, grabber.GrabFromWindow(target, hx::Point(20, 30), static_cast<unsigned>(mapped),
                                                  hx::Point(0, 0), hx::Region(hx::Rect(5, 5, 70, 60))));
    // Window (150, 80) + box (5, 5) lands at (20, 30).
    EXPECT_EQ("", Check(target, hx::Rect(20, 30, 85, 85), hx::Point(20 - 155, 30 - 85), *this));

    // A box of zero width reads nothing.
    hx::Bitmap untouched(50, 50, false, kUntouched);
    EXPECT_EQ(hx::NoError, grabber.GrabFromWindow(untouched, hx::Point(0, 0), static_cast<unsigned>(mapped),
                                                  hx::Point(0, 0), hx::Region(hx::Rect(10, 0, 10, 50))));
    EXPECT_EQ("", Check(untouched, hx::Rect(0, 0, 0, 0), hx::Point(0, 0), *this));
}

TEST_F(ScreenGrabberTest, WindowGrabFailures) {
    hx_test::LogCapture log;
    hx::Bitmap target(50, 50, false, kUntouched);
    // Handle 0 names no window, which gives both a specific error code and a log line. The capture
    // is set up before the call so that the line cannot be missed.
    EXPECT_EQ(hx::sl_GeneralException, grabber.GrabFromWindow(target, hx::Point(0, 0), 0, hx::Point(0, 0),
                                                              hx::Region(hx::Rect(0, 0, 10, 10))));
    EXPECT_EQ(0x20000, static_cast<int>(hx::sl_GeneralException));
    EXPECT_TRUE(log.WaitFor("Could not find SubRootWindow of 0"));

    // A window gone before the grab: its geometry is not used.
    const Window gone = client->Create(10, 10, 40, 40, "", 0xffffff);
    XDestroyWindow(client->display(), gone);
    // The destruction must have reached the server before the grab, or the grab could still find
    // the window.
    client->Sync();
    EXPECT_NE(hx::NoError, grabber.GrabFromWindow(target, hx::Point(0, 0), static_cast<unsigned>(gone),
                                                  hx::Point(0, 0), hx::Region(hx::Rect(0, 0, 40, 40))));
    // One check serves both failures, because both grabs were given the same target.
    EXPECT_EQ("", Check(target, hx::Rect(0, 0, 0, 0), hx::Point(0, 0), *this));
}

// A grab that the server refuses part way, through the shared segment and
// then plainly, fails and leaves the target as it was: the whole screen,
// and an area narrower than the target at an offset. The next grab works.
// (Without MIT-SHM there are no parts.)
TEST_F(ScreenGrabberTest, AGrabRefusedPartWayLeavesTheTargetAsItWas) {
    int opcode = 0, event = 0, error = 0;
    // The call needs the three output arguments, but only its result, whether the server has the
    // extension, matters here.
    if (!XQueryExtension(client->display(), "MIT-SHM", &opcode, &event, &error))
        GTEST_SKIP() << "without MIT-SHM a grab is one plain read, refused whole or not at all";
    struct Case {
        const char* name;
        hx::Point position;
        hx::Rect rect;
    } cases[] = {
        {"whole screen", {0, 0}, {0, 0, kScreenW, kScreenH}},
        {"area at an offset", {100, 30}, {200, 10, 1200, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx::Bitmap target(kScreenW, kScreenH, false, kUntouched);
        service_layer::XImageReader::g_refuseBand = 3;
        // The result is kept rather than asserted at once. g_refuseBand is global, and a failing
        // assertion between setting and resetting it would leave the refusal switched on for the
        // later grabs and tests.
        const hx::ErrorID refused = grabber.GrabFromScreen(target, c.position, c.rect, 0);
        service_layer::XImageReader::g_refuseBand = -1;
        EXPECT_NE(hx::NoError, refused);
        EXPECT_EQ("", Check(target, hx::Rect(0, 0, 0, 0), hx::Point(0, 0), *this));
        // The second grab goes into the same bitmap, so it also shows that the refused one left
        // the grabber usable.
        ASSERT_EQ(hx::NoError, grabber.GrabFromScreen(target, c.position, c.rect, 0));
        // For the offset area this is (100 - 200, 30 - 10) = (-100, 20). The area is 1000 x 890
        // and fits both screen and target, so the expected rectangle, (100, 30) to (1100, 920),
        // needs no clipping.
        const hx::Point shift(c.position.x - c.rect.left, c.position.y - c.rect.top);
        EXPECT_EQ("", Check(target, hx::Rect(c.position.x, c.position.y, c.position.x + c.rect.Width(),
                                             c.position.y + c.rect.Height()),
                            shift, *this));
    }
}

TEST_F(ScreenGrabberTest, HugeWindowIsClippedToRootAndTarget) {
    // From (100, 100) the window runs far past the screen's edge, so only 1180 x 924 of its 6000 x
    // 6000 pixels are on the root.
    const Window huge = client->Create(100, 100, 6000, 6000, "", 0x445566);
    client->Fill(huge, 0, 0, 300, 300, 0x665544);
    client->Fill(huge, 30, 30, 40, 40, 0x00ffff);
    client->Sync();
    // The new window changed the screen, so the copy made in SetUp no longer holds.
    screen = hx_test::CommandOutput("xwd -silent -root | convert xwd:- rgb:-");
    hx::Bitmap target(500, 500, false, kUntouched);
    ASSERT_EQ(hx::NoError, grabber.GrabFromWindow(target, hx::Point(0, 0), static_cast<unsigned>(huge),
                                                  hx::Point(0, 0), hx::Region(hx::Rect(0, 0, 6000, 6000))));
    EXPECT_EQ("", Check(target, hx::Rect(0, 0, 500, 500), hx::Point(-100, -100), *this));
    hx::Bitmap tail(500, 500, false, kUntouched);
    // The box starts at window (1000, 800), which is screen (1100, 900). That leaves 1280 - 1100 =
    // 180 columns and 1024 - 900 = 124 rows to copy.
    ASSERT_EQ(hx::NoError, grabber.GrabFromWindow(tail, hx::Point(0, 0), static_cast<unsigned>(huge),
                                                  hx::Point(0, 0), hx::Region(hx::Rect(1000, 800, 6000, 6000))));
    EXPECT_EQ("", Check(tail, hx::Rect(0, 0, 180, 124), hx::Point(-1100, -900), *this));
}

TEST_F(ScreenGrabberTest, DisplayDescriptionOfOneScreen) {
    const DisplayDescription& displays = *DisplayDescription::GetDynamicSingletonPtr();
    const hx::Rect full(0, 0, kScreenW, kScreenH);
    EXPECT_EQ(1u, displays.GetNumberDisplays());
    EXPECT_EQ(full, displays.GetDisplay(0));
    EXPECT_EQ(full, displays.GetMainDisplay());
    // An index past the last display gives an empty rectangle rather than a failure.
    EXPECT_EQ(hx::Rect(0, 0, 0, 0), displays.GetDisplay(1));
    EXPECT_EQ(0u, displays.GetMainDisplayId());
    EXPECT_EQ(hx::Point(0, 0), displays.GetVirtualOrigin());
    hx::Region virtualRegion;
    displays.GetVirtualDisplayRgn(virtualRegion);
    EXPECT_EQ(hx::Region(full), virtualRegion);
    std::ostringstream text, rect;
    text << displays;
    // The rectangle's own output operator builds the expected text, so the test does not depend on
    // how a rectangle is printed.
    rect << full;
    EXPECT_EQ("Display Count: 1\n0 Rect " + rect.str() + "\n", text.str());
}

std::string Probe(const std::string& environment) {
    // A process of its own gives each case its own DISPLAY without touching this process's
    // singleton. The error stream is merged in so that Xlib's messages appear when an expectation
    // fails.
    return hx_test::RunCommand(environment + " " + HX_XLIB_PROBE + " displays 2>&1");
}

TEST(DisplayDescriptionTest, TwoScreensAndNone) {
    std::ostringstream main, second, empty;
    main << hx::Rect(0, 0, 1280, 1024);
    second << hx::Rect(0, 0, 640, 480);
    empty << hx::Rect(0, 0, 0, 0);
    {
        // The scope ends this server before the case without a display begins.
        hx_test::XvfbProcess two("1280x1024x24", "-screen 1 640x480x24");
        const std::string out = Probe("DISPLAY=" + two.display());
        EXPECT_NE(std::string::npos, out.find("virtual " + main.str() + " main " + main.str() + " second " +
                                              second.str() + " origin x: 0, y: 0\nDisplay Count: 2\n0 Rect " +
                                              main.str() + "\n1 Rect " + second.str() + "\n"))
            << out;
    }
    const std::string out = Probe("env -u DISPLAY");
    // With no display to open, the probe must still print its full text, with empty rectangles and
    // a count of 0.
    EXPECT_NE(std::string::npos, out.find("virtual " + empty.str() + " main " + empty.str() + " second " +
                                          empty.str() + " origin x: 0, y: 0\nDisplay Count: 0\n"))
        << out;
}

}  // namespace
