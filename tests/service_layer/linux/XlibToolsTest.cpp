// The X connection and its helpers against a real Xvfb (and openbox), with
// xwininfo, xwd and ImageMagick as the independent view of the server.

#include "linux/XlibTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Command.h"
#include "LogCapture.h"
#include "XClient.h"
#include "XServer.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace {

using hx_test::Hex;
using hx_test::LogCapture;
using hx_test::XClient;
using service_layer::XlibTools;

// Tests the X connection object in two ways. Cases that depend on how the connection was opened
// run in a probe process, and their printed output is searched. The other cases call the singleton
// in this process, which stays connected to one server with a window manager. Window tests create
// windows through an XClient and sync it before asking the singleton about them. Conversion tests
// need no window: they lay an image structure over a local array and compare bitmap pixels with
// values worked out beforehand. Log entries arrive with a delay, so a test that expects silence
// drains the log first.
XlibTools& Tools() { return *XlibTools::GetDynamicSingletonPtr(); }

// Waits until every entry written before the call has reached log.
void Drain(LogCapture& log) {
    // Entries reach the capture some time after they are written. That an entry is missing can be
    // asserted only once a later one has arrived, and the marker is that later one.
    HX_LOG(hx::LogError) << "drain marker" << std::endl;
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    ASSERT_TRUE(log.WaitFor("drain marker"));
}

// Runs the probe program with environment settings put before it.
std::string Probe(const std::string& environment, const std::string& mode) {
    // The environment text stands first in the shell command, so it can be an assignment such as
    // DISPLAY=..., a wrapper such as env -u DISPLAY, or empty to inherit this process's display.
    // The redirection puts error output into the same searched text.
    return hx_test::RunCommand(environment + " " + HX_XLIB_PROBE + " " + mode + " 2>&1");
}

// Parent of window as xwininfo reports it.
unsigned long ParentOf(unsigned long window) {
    // Asks an outside program, so that the expected parent does not come from the code under test.
    const std::string text = hx_test::CommandOutput("xwininfo -tree -id " + Hex(window));
    const std::string label = "Parent window id: ";
    const std::size_t at = text.find(label);
    // No label means xwininfo did not describe the window; 0 is no valid window id.
    if (at == std::string::npos) return 0;
    // Base 16 accepts the 0x prefix and stops at the first character that is no hex digit, so the
    // rest of the line does no harm.
    return std::strtoul(text.c_str() + at + label.size(), nullptr, 16);
}

class XlibToolsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the server is chosen before Tools() is
    // first called.
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::WithWindowManager); }
};

// ---- connection variants, each in a process of its own ----

TEST_F(XlibToolsTest, WithoutDisplayEverythingRefusesWithoutTouchingX) {
    // Removes DISPLAY for the probe alone; this process keeps its own.
    const std::string out = Probe("env -u DISPLAY", "open");
    EXPECT_NE(out.find("connected 0"), std::string::npos) << out;
    EXPECT_NE(out.find("property null"), std::string::npos) << out;
    EXPECT_NE(out.find("text null"), std::string::npos) << out;
    EXPECT_NE(out.find("name []"), std::string::npos) << out;
    EXPECT_NE(out.find("subroot 0"), std::string::npos) << out;
    EXPECT_NE(out.find("workspace 0"), std::string::npos) << out;
    // The probe passes a well-formed 1x1 image with 32 bits per pixel and a bitmap of the same
    // size. The refusal therefore comes from the missing connection and not from layout or size,
    // although a conversion only moves memory.
    EXPECT_NE(out.find("insert hx_NotSupportedFeature full hx_NotSupportedFeature compare hx_NotSupportedFeature"), std::string::npos) << out;
    EXPECT_NE(out.find("could not connect to XServer"), std::string::npos) << out;
    EXPECT_EQ(out.find("X11 Error happened"), std::string::npos) << out;
}

TEST_F(XlibToolsTest, OpeningOnABareServerLogsTheMissingHintsOnce) {
    // A server of its own without a window manager, so nobody has set _NET_SUPPORTED on its root
    // window.
    hx_test::XvfbProcess bare;
    const std::string out = Probe("DISPLAY=" + bare.display(), "none");
    EXPECT_NE(out.find("connected 1"), std::string::npos) << out;
    // The spelling has to match the logged text letter for letter, odd words included.
    const std::string head = "Return format of XGetWindowProperty was diferrent from question, propertyName: _NET_SUPPORTED";
    const std::size_t first = out.find(head);
    ASSERT_NE(first, std::string::npos) << out;
    // Searching from one past the first hit finds only a second entry, so npos here means exactly
    // one.
    EXPECT_EQ(out.find(head, first + 1), std::string::npos) << out;
    // The formats printed are type atoms. A property that does not exist comes back with type
    // None, which is 0, while the question asked for XA_ATOM, which is 4.
    for (const char* entry : {"Return Format:    0\n", "Requested Format: 4\n", "Window          : ", "Window Name     : "})
        EXPECT_NE(out.find(entry, first), std::string::npos) << entry << "\n" << out;
    EXPECT_NE(out.find("WindowProperty(_NET_SUPPORTED) returned an error!"), std::string::npos) << out;
}

TEST_F(XlibToolsTest, OpeningUnderAWindowManagerLogsNothing) {
    // With an empty environment the probe opens the same display as the test process, the one with
    // the window manager.
    const std::string out = Probe("", "none");
    EXPECT_NE(out.find("connected 1"), std::string::npos) << out;
    EXPECT_EQ(out.find("_NET_SUPPORTED"), std::string::npos) << out;
    EXPECT_EQ(out.find("Return Format"), std::string::npos) << out;
}

TEST_F(XlibToolsTest, GrabbedWindowsConvertToXwdPixelsAt24And16Bits) {
    XClient client;
    // The helper returns a description of the difference, so the empty string means equal pixels.
    EXPECT_EQ(hx_test::CompareGrabWithXwd(Tools(), client), "");
    // This process is already connected to the suite's server, so the 16-bit server has to be read
    // by a probe with its own connection.
    hx_test::XvfbProcess x16("1280x1024x16");
    const std::string out = Probe("DISPLAY=" + x16.display(), "grab");
    EXPECT_NE(out.find("grab equal"), std::string::npos) << out;
}

// ---- errors ----

TEST_F(XlibToolsTest, XErrorsAreLoggedAndTheConnectionGoesOn) {
    XClient client;
    LogCapture log(hx::LogVerbose);
    const Window gone = client.Create(0, 0, 10, 10, "", 0, false);
    XDestroyWindow(client.display(), gone);
    // Xlib buffers requests. Without the sync the destroy request could still be waiting when the
    // name is asked for, and the window would be found alive.
    client.Sync();
    EXPECT_EQ(Tools().WindowName(gone), "");
    ASSERT_TRUE(log.WaitFor("Error Text    :"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("X11 Error happened"), std::string::npos);
    // Code 3 is BadWindow in the X protocol. The minor code is 0 because core requests have none;
    // only extensions use it.
    EXPECT_NE(text.find("Error Code    :3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Minor Code    :0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Error Text    :BadWindow"), std::string::npos) << text;

    // Xlib's default error handler ends the process. A later request that gets its answer shows
    // that the error was handled and the connection is still usable.
    const Window live = client.Create(0, 0, 10, 10, "still here", 0, false);
    EXPECT_EQ(Tools().WindowName(live), "still here");

    // BadMatch: an image outside the window.
    {
        // The singleton is itself the lock for its display. Code that uses mDisplay directly has
        // to hold it, and the block gives it back before the next call on Tools().
        hx::threading::Lock display(&Tools());
        // The window is 10x10 and the rectangle runs from 5 to 25 in both directions, so it leaves
        // the window. XGetImage then returns null and the server reports BadMatch, code 8.
        XImage* image = XGetImage(Tools().mDisplay, live, 5, 5, 20, 20, AllPlanes, ZPixmap);
        EXPECT_EQ(image, nullptr);
        if (image) XDestroyImage(image);
    }
    ASSERT_TRUE(log.WaitFor("Error Code    :8"));
    EXPECT_EQ(Tools().WindowName(live), "still here");
}

TEST_F(XlibToolsTest, SubRootHandleClimbsToTheChildOfTheRoot) {
    XClient client;
    // Not managed by the window manager: a direct child of the root.
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    const Window direct = XCreateWindow(client.display(), client.root(), 0, 0, 10, 10, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    client.Sync();
    // A window directly under the root is its own answer; the climb must not step on to the root.
    EXPECT_EQ(Tools().SubRootHandle(direct), direct);

    const Window managed = client.Create(50, 50, 100, 100, "managed");
    const Window inner = client.Create(0, 0, 50, 50, "", 0, true, managed);
    // Two levels below the managed window, so the climb has to pass through the client's own
    // windows as well as those of the window manager.
    const Window innermost = client.Create(0, 0, 20, 20, "", 0, true, inner);
    // The window manager puts its frame around a window some time after it is mapped; until then
    // the parent is still the root.
    ASSERT_TRUE(hx_test::WaitUntil([&] { return ParentOf(managed) != client.root(); })) << "openbox never framed it";
    // Finds the expected frame by repeated xwininfo calls, since a window manager may nest more
    // than one window between the root and the client.
    unsigned long frame = managed;
    while (ParentOf(frame) != client.root()) frame = ParentOf(frame);
    EXPECT_EQ(Tools().SubRootHandle(innermost), frame);

    LogCapture log(hx::LogVerbose);
    // The root has no parent to climb to: the answer is 0, and the climb has to end after a single
    // failing request. The drain comes before the count so that a second error could not arrive
    // unseen.
    EXPECT_EQ(Tools().SubRootHandle(client.root()), 0u);
    Drain(log);
    const std::string text = log.Text();
    const std::size_t first = text.find("X11 Error happened");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("X11 Error happened", first + 1), std::string::npos) << text;
}

// ---- properties ----

TEST_F(XlibToolsTest, PropertiesAreReadUpTo1024ItemsOfTheAskedType) {
    XClient client;
    const Window win = client.Create(0, 0, 10, 10, "", 0, false);
    // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, so
    // neither the writing nor the reading side may use a 32-bit type.
    std::vector<long> items(1500);
    // Item i holds 3 * i, so a value also proves its position: item 1023 has to read 3069.
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<long>(i * 3);
    const Atom name = XInternAtom(client.display(), "HX_TEST_LIST", False);
    XChangeProperty(client.display(), win, name, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
    client.Sync();

    auto list = Tools().WindowProperty(win, "HX_TEST_LIST", XA_CARDINAL, true);
    ASSERT_TRUE(list);
    // The property holds 1500 items; the reading stops at 1024 and leaves the other 476 out
    // without failing.
    EXPECT_EQ(list->mCount, 1024u);
    EXPECT_EQ(list->mType, static_cast<unsigned long>(XA_CARDINAL));
    const long* read = reinterpret_cast<const long*>(list->mData);
    EXPECT_EQ(read[0], 0);
    EXPECT_EQ(read[1023], 1023 * 3);

    LogCapture log(hx::LogVerbose);
    // The property exists, but as XA_CARDINAL. Asking for XA_ATOM gives null, and the log names
    // both types: 6 for the one found, 4 for the one asked for.
    EXPECT_FALSE(Tools().WindowProperty(win, "HX_TEST_LIST", XA_ATOM, true));
    ASSERT_TRUE(log.WaitFor("Window Name     : "));
    const std::string text = log.Text();
    EXPECT_NE(text.find("propertyName: HX_TEST_LIST"), std::string::npos) << text;
    EXPECT_NE(text.find("Return Format:    6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Requested Format: 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Window          : " + std::to_string(win) + "\n"), std::string::npos) << text;
}

TEST_F(XlibToolsTest, AWindowWithoutNameHasTheEmptyNameSilently) {
    XClient client;
    const Window win = client.Create(0, 0, 10, 10, "", 0, false);
    LogCapture log(hx::LogVerbose);
    EXPECT_EQ(Tools().WindowName(win), "");
    EXPECT_FALSE(Tools().TextWindowProperty(win, "WM_NAME", false));
    Drain(log);
    // Both searches give the same result only if the first error entry is the marker itself, so
    // the two calls above logged no error.
    EXPECT_EQ(log.Find("LogError:"), log.Find("drain marker")) << log.Text();
    // The last argument decides whether a missing property is logged; the result is empty either
    // way.
    EXPECT_FALSE(Tools().TextWindowProperty(win, "WM_NAME", true));
    ASSERT_TRUE(log.WaitFor("XGetTextProperty generated error when going to get WM_NAME"));
}

TEST_F(XlibToolsTest, CurrentWorkspaceComesFromTheWindowManager) {
    const std::string truth = hx_test::CommandOutput("xprop -root _NET_CURRENT_DESKTOP");
    const std::size_t at = truth.find("= ");
    ASSERT_NE(at, std::string::npos) << truth;
    // Skips the two characters "= "; atoi stops at the end of the number.
    EXPECT_EQ(XlibTools::GetCurrentWorkspace(), std::atoi(truth.c_str() + at + 2));
}

// ---- conversions ----

// A synthetic image over words (the caller keeps them alive).
XImage MakeImage(int width, int height, int depth, int bitsPerPixel, unsigned long red, unsigned long green,
                 unsigned long blue, void* data, int bytesPerLine) {
    XImage image;
    // Zeroing also leaves the structure's function pointers null. Xlib calls that go through them,
    // such as XGetPixel or XDestroyImage, must not be used on such an image.
    std::memset(&image, 0, sizeof(image));
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.bits_per_pixel = bitsPerPixel;
    image.byte_order = LSBFirst;
    image.bytes_per_line = bytesPerLine;
    image.data = static_cast<char*>(data);
    image.red_mask = red;
    image.green_mask = green;
    image.blue_mask = blue;
    return image;
}

// Differs from the pixel values the tests expect, so a pixel that was not written, or was written
// by mistake, shows up.
constexpr std::uint32_t kFill = 0x5A5A5A5A;

TEST_F(XlibToolsTest, ConversionsPlacePixelsByLayout) {
    struct Case {
        const char* name;
        int depth, bpp;
        unsigned long r, g, b;
        std::vector<std::uint8_t> bytes;  // one row of two pixels
        std::uint32_t first, second;      // expected bitmap values
    };
    // Straight layouts copy the four bytes as one little-endian word, so 11 22 33 80 becomes
    // 0x80332211, fourth byte included even at depth 24. Reversed masks swap the first and third
    // byte, giving 0x80112233. In 565 the five or six bits move to the top of their byte and the
    // low bits stay 0: white, 0xffff, becomes 0x00f8fcf8.
    const std::vector<Case> cases = {
        {"straight", 24, 32, 0xff0000, 0xff00, 0xff, {0x11, 0x22, 0x33, 0x80, 1, 2, 3, 4}, 0x80332211, 0x04030201},
        {"straight depth 32", 32, 32, 0xff0000, 0xff00, 0xff, {1, 2, 3, 4, 5, 6, 7, 8}, 0x04030201, 0x08070605},
        {"reversed", 24, 32, 0xff, 0xff00, 0xff0000, {0x11, 0x22, 0x33, 0x80, 1, 2, 3, 4}, 0x80112233, 0x04010203},
        {"565 white and red", 16, 16, 0xf800, 0x7e0, 0x1f, {0xff, 0xff, 0x00, 0xf8}, 0x00f8fcf8, 0x00f80000},
        {"565 blue and green", 16, 16, 0xf800, 0x7e0, 0x1f, {0x1f, 0x00, 0xe0, 0x07}, 0x000000f8, 0x0000fc00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> row = c.bytes;
        // A conversion that runs past the two pixels would bring 0xEE bytes into the bitmap.
        row.resize(row.size() + 8, 0xEE);  // padding beyond the pixels
        const int bytesPerLine = static_cast<int>(c.bytes.size()) + 8;
        XImage image = MakeImage(2, 1, c.depth, c.bpp, c.r, c.g, c.b, row.data(), bytesPerLine);
        // The bitmap is larger than the image on all sides. With the offset (1, 1) only (1, 1) and
        // (2, 1) may change, and the loop checks all twelve pixels.
        hx::Bitmap bitmap(4, 3, true, kFill);
        ASSERT_EQ(Tools().InsertXImage(image, bitmap, hx::Point(1, 1)), hx::NoError);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                std::uint32_t expected = kFill;
                if (y == 1 && x == 1) expected = c.first;
                if (y == 1 && x == 2) expected = c.second;
                EXPECT_EQ(bitmap.GetPixel(hx::Point(x, y)).Value(), expected) << x << ", " << y;
            }
        }
        XImage whole = MakeImage(2, 1, c.depth, c.bpp, c.r, c.g, c.b, row.data(), bytesPerLine);
        hx::Bitmap exact(2, 1, true, kFill);
        ASSERT_EQ(Tools().FullCopyXImage(whole, exact), hx::NoError);
        EXPECT_EQ(exact.GetPixel(hx::Point(0, 0)).Value(), c.first);
        EXPECT_EQ(exact.GetPixel(hx::Point(1, 0)).Value(), c.second);
    }
}

TEST_F(XlibToolsTest, RowsAreReadBytesPerLineApart) {
    // Two rows of one pixel, 12 bytes apart; the bytes between are not pixels.
    std::uint32_t words[6] = {0x00A1A1A1, 0xDEADBEEF, 0xDEADBEEF, 0x00B2B2B2, 0xDEADBEEF, 0xDEADBEEF};
    XImage image = MakeImage(1, 2, 24, 32, 0xff0000, 0xff00, 0xff, words, 12);
    hx::Bitmap bitmap(1, 2, true, kFill);
    ASSERT_EQ(Tools().FullCopyXImage(image, bitmap), hx::NoError);
    EXPECT_EQ(bitmap.GetPixel(hx::Point(0, 0)).Value(), 0x00A1A1A1u);
    EXPECT_EQ(bitmap.GetPixel(hx::Point(0, 1)).Value(), 0x00B2B2B2u);
    // The bytes within each colour are equal, so swapping red and blue changes nothing and only
    // the choice of row is tested.
    XImage reversed = MakeImage(1, 2, 24, 32, 0xff, 0xff00, 0xff0000, words, 12);
    ASSERT_EQ(Tools().InsertXImage(reversed, bitmap, hx::Point(0, 0)), hx::NoError);
    EXPECT_EQ(bitmap.GetPixel(hx::Point(0, 1)).Value(), 0x00B2B2B2u);
}

TEST_F(XlibToolsTest, UnknownLayoutsAndMisfitsAreRefusedAndLeaveTheBitmap) {
    std::uint32_t words[16];
    for (auto& w : words) w = 0x01020304;
    struct Case {
        const char* name;
        XImage image;
        hx::Point offset;
        // Marks refusals caused by the pixel layout, which must also log a description of the
        // image; the others are misfits of place or size.
        bool formatCase;
    };
    XImage otherOrder = MakeImage(2, 2, 24, 32, 0xff0000, 0xff00, 0xff, words, 8);
    otherOrder.byte_order = MSBFirst;
    // At (3, 2) a 2x2 image would reach (5, 4) in a 4x3 bitmap. The short stride gives 4 bytes to
    // a row whose two pixels need 8.
    const std::vector<Case> cases = {
        {"555", MakeImage(2, 2, 16, 16, 0x7c00, 0x3e0, 0x1f, words, 4), hx::Point(0, 0), true},
        {"24 bits per pixel", MakeImage(2, 2, 24, 24, 0xff0000, 0xff00, 0xff, words, 6), hx::Point(0, 0), true},
        {"other byte order", otherOrder, hx::Point(0, 0), true},
        {"outside at offset", MakeImage(2, 2, 24, 32, 0xff0000, 0xff00, 0xff, words, 8), hx::Point(3, 2), false},
        {"negative offset", MakeImage(2, 2, 24, 32, 0xff0000, 0xff00, 0xff, words, 8), hx::Point(-1, 0), false},
        {"short stride", MakeImage(2, 2, 24, 32, 0xff0000, 0xff00, 0xff, words, 4), hx::Point(0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(hx::LogVerbose);
        hx::Bitmap bitmap(4, 3, true, kFill);
        EXPECT_EQ(Tools().InsertXImage(c.image, bitmap, c.offset), hx::hx_NotSupportedFeature);
        hx::Bitmap same(2, 2, true, kFill);
        // A full copy takes no offset, so the cases that differ only by their offset say nothing
        // about it.
        if (c.offset == hx::Point(0, 0)) {
            EXPECT_EQ(Tools().FullCopyXImage(c.image, same), hx::hx_NotSupportedFeature);
        }
        for (int i = 0; i < 12; ++i) EXPECT_EQ(bitmap.GetPixels()[i], kFill);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(same.GetPixels()[i], kFill);
        Drain(log);
        const std::string text = log.Text();
        if (c.formatCase) {
            EXPECT_NE(text.find("X11 Image format not supported"), std::string::npos) << text;
            EXPECT_NE(text.find("Depth: " + std::to_string(c.image.depth)), std::string::npos) << text;
            EXPECT_NE(text.find("R/G/B Mask "), std::string::npos) << text;
        }
    }
    // A bitmap of another size than the image.
    XImage image = MakeImage(2, 2, 24, 32, 0xff0000, 0xff00, 0xff, words, 8);
    // The image would fit into this bitmap, but a full copy asks for equal sizes.
    hx::Bitmap larger(3, 2, true, kFill);
    EXPECT_EQ(Tools().FullCopyXImage(image, larger), hx::hx_NotSupportedFeature);
    EXPECT_EQ(larger.GetPixels()[0], kFill);
}

TEST_F(XlibToolsTest, CompareXImageAddsTheTilesThatDiffer) {
    const int n = 10;
    std::vector<std::uint32_t> words(n * n);
    // Neighbouring pixels all differ, so a comparison that is off by one row or column would
    // report changes.
    for (int i = 0; i < n * n; ++i) words[i] = 0x00102030u + static_cast<std::uint32_t>(i);
    // 12x11 is the smallest bitmap that holds the 10x10 image at (2, 1).
    hx::Bitmap reference(n + 2, n + 1, false, 0);
    XImage image = MakeImage(n, n, 24, 32, 0xff0000, 0xff00, 0xff, words.data(), n * 4);
    ASSERT_EQ(Tools().InsertXImage(image, reference, hx::Point(2, 1)), hx::NoError);

    hx::Region changed;
    ASSERT_EQ(Tools().CompareXImage(image, reference, hx::Point(2, 1), changed, hx::Point(4, 4)), hx::NoError);
    EXPECT_EQ(changed.NumRects(), 0);

    // Flips the lowest bit of pixel (9, 9). With tiles of 4 the last column and row start at 8 and
    // are cut off at 10, so the result is (8, 8) to (10, 10), counted from the image's corner and
    // not the bitmap's.
    words[9 * n + 9] ^= 1;
    ASSERT_EQ(Tools().CompareXImage(image, reference, hx::Point(2, 1), changed, hx::Point(4, 4)), hx::NoError);
    EXPECT_TRUE(changed.Equals(hx::Region(hx::Rect(8, 8, 10, 10))));

    // A width that is a multiple of the tile width: the last column is 5 wide.
    changed.Clear();
    ASSERT_EQ(Tools().CompareXImage(image, reference, hx::Point(2, 1), changed, hx::Point(5, 5)), hx::NoError);
    EXPECT_TRUE(changed.Equals(hx::Region(hx::Rect(5, 5, 10, 10))));

    // Every tile of the other byte order differs.
    changed.Clear();
    // Red is 0x10 and blue is at least 0x30 in each pixel, so swapping them changes every pixel.
    XImage reversed = MakeImage(n, n, 24, 32, 0xff, 0xff00, 0xff0000, words.data(), n * 4);
    ASSERT_EQ(Tools().CompareXImage(reversed, reference, hx::Point(2, 1), changed, hx::Point(4, 4)), hx::NoError);
    EXPECT_TRUE(changed.Equals(hx::Region(hx::Rect(0, 0, 10, 10))));

    std::uint16_t shorts[4] = {};
    // The same 565 layout that can be inserted is refused for comparing, and the region stays
    // empty.
    XImage sixteen = MakeImage(2, 2, 16, 16, 0xf800, 0x7e0, 0x1f, shorts, 4);
    changed.Clear();
    EXPECT_EQ(Tools().CompareXImage(sixteen, reference, hx::Point(0, 0), changed, hx::Point(4, 4)),
              hx::hx_NotSupportedFeature);
    EXPECT_EQ(changed.NumRects(), 0);
}

}  // namespace
