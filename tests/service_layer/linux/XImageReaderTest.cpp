// The image reader against private Xvfb servers with and without MIT-SHM, of
// 24 and 16 bits: what it reads is byte for byte what XGetImage reads, its
// one segment grows only when an area does not fit, and no segment outlives
// the reader, a killed process or a server that went away (the kernel's
// segment table is the independent view).

#include "linux/XImageReader.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "XClient.h"
#include "XServer.h"
#include "linux/XlibTools.h"

namespace {

using hx_test::XvfbProcess;
using service_layer::XImagePtr;
using service_layer::XImageReader;
using service_layer::XlibTools;

// One row of the kernel's System V segment table.
struct SegmentRow {
    int id;
    unsigned mode;  // with 01000 once marked for removal
    std::size_t size;
    int attached;
};

// The kernel's table, each row with the id of the process that created it.
std::vector<std::pair<long, SegmentRow>> SegmentTable() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    std::vector<std::pair<long, SegmentRow>> rows;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        SegmentRow row{};
        std::string mode;
        long creator = 0, last = 0;
        if (!(fields >> key >> row.id >> mode >> row.size >> creator >> last >> row.attached)) continue;
        row.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), nullptr, 8));
        rows.push_back(std::make_pair(creator, row));
    }
    return rows;
}

// The segments that existed when this program started: one that an earlier
// process of the same id left behind is not this process's.
const std::set<int> gPreexisting = [] {
    std::set<int> ids;
    for (const auto& r : SegmentTable()) ids.insert(r.second.id);
    return ids;
}();

// The segments that process pid created.
std::vector<SegmentRow> SegmentsOf(pid_t pid) {
    std::vector<SegmentRow> rows;
    for (const auto& r : SegmentTable())
        if (r.first == pid && gPreexisting.count(r.second.id) == 0) rows.push_back(r.second);
    return rows;
}

// A connection of its own (its own XlibTools) to a server of its own.
struct PrivateServer {
    std::unique_ptr<XvfbProcess> xvfb;
    std::unique_ptr<XlibTools> tools;

    PrivateServer(const std::string& screen, const std::string& extra) : xvfb(new XvfbProcess(screen, extra)) {
        const char* old = std::getenv("DISPLAY");
        const std::string saved = old ? old : "";
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        tools.reset(new XlibTools);
        if (old)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    Display* display() const { return tools->mDisplay; }
    unsigned depth() const { return static_cast<unsigned>(DefaultDepth(display(), DefaultScreen(display()))); }
};

// Fills drawable (of the server's depth) with a pattern in which every
// pixel of a row and every row differ, so that a shifted or cut read shows.
void Paint(Display* d, Drawable drawable, int width, int height) {
    const int screen = DefaultScreen(d);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                 0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            XPutPixel(image, x, y, static_cast<unsigned long>(x * 0x010305 + y * 0x070b0d) & 0xffffff);
    GC gc = XCreateGC(d, drawable, 0, nullptr);
    XPutImage(d, drawable, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSync(d, False);
}

// "" when image holds what XGetImage reads of the same area, else the
// first difference.
std::string SameAsXGetImage(PrivateServer& server, const XImage* image, Drawable drawable, int x, int y,
                            unsigned width, unsigned height) {
    if (!image) return "no image";
    const XImagePtr reference(XGetImage(server.display(), drawable, x, y, width, height, AllPlanes, ZPixmap));
    if (!reference) return "XGetImage refused";
    if (image->width != reference->width || image->height != reference->height ||
        image->depth != reference->depth || image->bits_per_pixel != reference->bits_per_pixel ||
        image->byte_order != reference->byte_order || image->red_mask != reference->red_mask ||
        image->green_mask != reference->green_mask || image->blue_mask != reference->blue_mask)
        return "the layouts differ";
    const std::size_t rowBytes = static_cast<std::size_t>(image->width) * image->bits_per_pixel / 8;
    for (int row = 0; row < image->height; ++row)
        if (std::memcmp(image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line,
                        reference->data + static_cast<std::ptrdiff_t>(row) * reference->bytes_per_line,
                        rowBytes) != 0)
            return "row " + std::to_string(row) + " differs";
    return "";
}

TEST(XImageReaderTest, ReadsWhatXGetImageReadsOnEveryServer) {
    struct Case {
        const char* name;
        const char* screen;
        const char* extra;
        bool shared;
    } cases[] = {
        {"24 bits with MIT-SHM", "640x480x24", "", true},
        {"24 bits without MIT-SHM", "640x480x24", "-extension MIT-SHM", false},
        {"16 bits with MIT-SHM", "640x480x16", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateServer server(c.screen, c.extra);
        Display* d = server.display();
        const Window root = DefaultRootWindow(d);
        const Window window = XCreateSimpleWindow(d, root, 20, 30, 300, 200, 0, 0, 0);
        XMapWindow(d, window);
        Paint(d, window, 300, 200);
        hx::threading::Lock display(server.tools.get());
        XImageReader reader(*server.tools);
        struct Area {
            Drawable drawable;
            int x, y;
            unsigned width, height;
        } areas[] = {
            {root, 0, 0, 640, 480},       // the whole screen
            {root, 50, 60, 37, 11},       // an odd width: rows are padded at 16 bits
            {window, 5, 7, 100, 50},      // a window's own coordinates
            {window, 0, 0, 300, 200},
        };
        for (const Area& a : areas) {
            SCOPED_TRACE(std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
                         std::to_string(a.height));
            const XImagePtr image = reader.Read(a.drawable, server.depth(), a.x, a.y, a.width, a.height);
            EXPECT_EQ("", SameAsXGetImage(server, image.get(), a.drawable, a.x, a.y, a.width, a.height));
            EXPECT_EQ(c.shared, reader.Shared());
            EXPECT_EQ(c.shared, image && image->obdata != nullptr) << "read in the segment";
        }
        // Depth unknown: XGetImage, and still the same pixels.
        const XImagePtr plain = reader.Read(window, 0, 1, 2, 30, 40);
        EXPECT_EQ("", SameAsXGetImage(server, plain.get(), window, 1, 2, 30, 40));
        EXPECT_EQ(nullptr, plain->obdata);
        // A refused read is null, as XGetImage is.
        EXPECT_FALSE(reader.Read(window, server.depth(), 250, 150, 100, 100));
        EXPECT_EQ(c.shared ? 1u : 0u, SegmentsOf(getpid()).size());
    }
}

TEST(XImageReaderTest, OneSegmentOfAtLeastTheScreenGrowsOnlyForALargerArea) {
    PrivateServer server("320x240x24", "");
    Display* d = server.display();
    const Pixmap large = XCreatePixmap(d, DefaultRootWindow(d), 400, 300, server.depth());
    Paint(d, large, 400, 300);
    hx::threading::Lock display(server.tools.get());
    XImageReader reader(*server.tools);
    const pid_t self = getpid();

    const Window root = DefaultRootWindow(d);
    EXPECT_EQ("", SameAsXGetImage(server, reader.Read(root, server.depth(), 10, 10, 20, 20).get(), root, 10, 10, 20,
                                  20));
    EXPECT_EQ(320u * 240 * 4, reader.SegmentBytes());
    std::vector<SegmentRow> segments = SegmentsOf(self);
    ASSERT_EQ(1u, segments.size());
    EXPECT_EQ(2, segments[0].attached) << "this process and the server";
    EXPECT_NE(0u, segments[0].mode & 01000) << "marked for removal from the start";
    const int first = segments[0].id;

    EXPECT_EQ("", SameAsXGetImage(server, reader.Read(large, server.depth(), 0, 0, 400, 300).get(), large, 0, 0, 400,
                                  300));
    EXPECT_EQ(400u * 300 * 4, reader.SegmentBytes());
    segments = SegmentsOf(self);
    ASSERT_EQ(1u, segments.size()) << "the smaller one is gone";
    EXPECT_NE(first, segments[0].id);
    const int grown = segments[0].id;

    EXPECT_EQ("", SameAsXGetImage(server, reader.Read(root, server.depth(), 0, 0, 320, 240).get(), root, 0, 0, 320,
                                  240));
    segments = SegmentsOf(self);
    ASSERT_EQ(1u, segments.size());
    EXPECT_EQ(grown, segments[0].id) << "a smaller area reuses the segment";

    reader.Release();
    EXPECT_EQ(0u, reader.SegmentBytes());
    EXPECT_TRUE(SegmentsOf(self).empty());
    // A read after the release makes a new one.
    EXPECT_TRUE(reader.Read(root, server.depth(), 0, 0, 8, 8));
    EXPECT_EQ(1u, SegmentsOf(self).size());
}

// MIT-SHM holds a window's area to the screen where XGetImage reads a
// redirected window whole; a read refused by both logs XGetImage's error
// alone.
TEST(XImageReaderTest, WhatMitShmRefusesIsXGetImagesToAnswer) {
    PrivateServer server("320x240x24", "");
    Display* d = server.display();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 600, 400, 0, 0, 0);
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    XMapWindow(d, window);
    Paint(d, window, 600, 400);
    hx_test::LogCapture log(hx::LogError);
    {
        hx::threading::Lock display(server.tools.get());
        XImageReader reader(*server.tools);
        const XImagePtr whole = reader.Read(window, server.depth(), 0, 0, 600, 400);
        EXPECT_EQ("", SameAsXGetImage(server, whole.get(), window, 0, 0, 600, 400));
        EXPECT_FALSE(reader.Read(window, server.depth(), 500, 300, 200, 200));
        EXPECT_TRUE(reader.Shared());
    }
    HX_LOG(hx::LogError) << "drain marker" << std::endl;
    ASSERT_TRUE(log.WaitFor("drain marker"));
    const std::string text = log.Text();
    const std::size_t first = text.find("X11 Error happened");
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_EQ(std::string::npos, text.find("X11 Error happened", first + 1)) << text;
    EXPECT_NE(std::string::npos, text.find("Error Code    :8\n")) << "BadMatch" << text;
}

// What ReadInBands handed its sink: the rows in the order they came, and
// the area as the last call left it.
struct BandRecord {
    std::vector<std::pair<int, int>> calls;  // (top, rows) of every call
    std::vector<char> rows;                  // width * bytes per pixel a row
    std::size_t rowBytes = 0;
    int stopAfter = -1;  // the sink refuses the call of this index

    XImageReader::BandSink Sink(unsigned width, unsigned height, int bitsPerPixel) {
        rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) / 8;
        rows.assign(rowBytes * height, 0);
        return [this](const XImage& band, int top) {
            calls.emplace_back(top, band.height);
            for (int r = 0; r < band.height; ++r)
                std::memcpy(rows.data() + (static_cast<std::size_t>(top) + r) * rowBytes,
                            band.data + static_cast<std::ptrdiff_t>(r) * band.bytes_per_line, rowBytes);
            return static_cast<int>(calls.size()) - 1 != stopAfter;
        };
    }
    // "" when the rows are what XGetImage reads of the area.
    std::string SameAsXGetImage(PrivateServer& server, Drawable drawable, int x, int y, unsigned width,
                                unsigned height) const {
        const XImagePtr reference(XGetImage(server.display(), drawable, x, y, width, height, AllPlanes, ZPixmap));
        if (!reference) return "XGetImage refused";
        for (unsigned row = 0; row < height; ++row)
            if (std::memcmp(rows.data() + row * rowBytes, reference->data + row * reference->bytes_per_line,
                            rowBytes) != 0)
                return "row " + std::to_string(row) + " differs";
        return "";
    }
};

// Through the segment a large area comes as bands of rows in order, each
// handed on as it arrives; without MIT-SHM as one image. Either way the
// rows are XGetImage's.
TEST(XImageReaderTest, BandsCoverTheAreaInOrderWithXGetImagesPixels) {
    struct Case {
        const char* name;
        const char* screen;
        const char* extra;
        bool banded;
    } cases[] = {
        {"24 bits with MIT-SHM", "640x480x24", "", true},
        {"16 bits with MIT-SHM", "640x480x16", "", true},
        {"24 bits without MIT-SHM", "640x480x24", "-extension MIT-SHM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateServer server(c.screen, c.extra);
        Display* d = server.display();
        const Window root = DefaultRootWindow(d);
        Paint(d, root, 640, 480);
        hx::threading::Lock display(server.tools.get());
        XImageReader reader(*server.tools);
        const int bitsPerPixel = server.depth() == 16 ? 16 : 32;
        struct Area {
            int x, y;
            unsigned width, height;
        } areas[] = {{0, 0, 640, 480}, {13, 7, 601, 463}, {100, 100, 20, 20}};
        for (const Area& a : areas) {
            SCOPED_TRACE(std::to_string(a.width) + "x" + std::to_string(a.height));
            BandRecord record;
            ASSERT_TRUE(reader.ReadInBands(root, server.depth(), a.x, a.y, a.width, a.height,
                                           record.Sink(a.width, a.height, bitsPerPixel)));
            EXPECT_EQ("", record.SameAsXGetImage(server, root, a.x, a.y, a.width, a.height));
            int next = 0;
            for (const auto& call : record.calls) {
                EXPECT_EQ(next, call.first) << "bands follow each other";
                next = call.first + call.second;
            }
            EXPECT_EQ(static_cast<int>(a.height), next);
            const bool large = a.width * a.height * bitsPerPixel / 8 >= 2 * 128 * 1024;
            EXPECT_EQ(c.banded && large, record.calls.size() > 1) << record.calls.size() << " calls";
        }
        EXPECT_EQ(c.banded, reader.Shared());
    }
}

// A read the segment refuses part way (a redirected window below the
// screen's edge: MIT-SHM holds it to the screen) ends with XGetImage's whole
// area; a sink that stops ends the read and leaves the connection in step.
TEST(XImageReaderTest, BandsRefusedPartWayEndWithXGetImageAndASinkMayStop) {
    PrivateServer server("640x480x24", "");
    Display* d = server.display();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 200, 600, 400, 0, 0, 0);
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    XMapWindow(d, window);
    Paint(d, window, 600, 400);
    hx::threading::Lock display(server.tools.get());
    XImageReader reader(*server.tools);

    BandRecord refused;
    ASSERT_TRUE(reader.ReadInBands(window, server.depth(), 0, 0, 600, 400, refused.Sink(600, 400, 32)));
    EXPECT_EQ("", refused.SameAsXGetImage(server, window, 0, 0, 600, 400));
    ASSERT_GE(refused.calls.size(), 2u);
    EXPECT_GT(refused.calls.front().second, 0);
    EXPECT_LT(refused.calls.front().second, 280) << "the rows on the screen came as bands first";
    EXPECT_EQ(std::make_pair(0, 400), refused.calls.back()) << "then XGetImage's whole area";

    BandRecord stopped;
    stopped.stopAfter = 1;
    EXPECT_FALSE(reader.ReadInBands(window, server.depth(), 0, 0, 600, 270, stopped.Sink(600, 270, 32)));
    EXPECT_EQ(2u, stopped.calls.size());
    // The replies that were still due do not confuse the next read.
    const XImagePtr after = reader.Read(window, server.depth(), 10, 10, 50, 50);
    EXPECT_EQ("", SameAsXGetImage(server, after.get(), window, 10, 10, 50, 50));

    // Refused both ways (outside the window): false, nothing handed on.
    BandRecord outside;
    EXPECT_FALSE(reader.ReadInBands(window, server.depth(), 500, 300, 200, 200, outside.Sink(200, 200, 32)));
    EXPECT_TRUE(outside.calls.empty());
    EXPECT_TRUE(reader.Shared());
}

TEST(XImageReaderTest, WithoutMitShmTheFallBackIsLoggedOnce) {
    PrivateServer server("320x240x24", "-extension MIT-SHM");
    hx_test::LogCapture log(hx::LogWarning);
    {
        hx::threading::Lock display(server.tools.get());
        XImageReader reader(*server.tools);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(reader.Read(DefaultRootWindow(server.display()), server.depth(), i, i, 16, 16));
        EXPECT_FALSE(reader.Shared());
    }
    HX_LOG(hx::LogError) << "drain marker" << std::endl;
    ASSERT_TRUE(log.WaitFor("drain marker"));
    const std::string text = log.Text();
    const std::string line = "the X server offers no MIT-SHM, reading with XGetImage";
    const std::size_t at = text.find(line);
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(line, at + 1)) << text;
    EXPECT_TRUE(SegmentsOf(getpid()).empty());
}

// The probe program holding a screen grab's segment on display, until it is
// killed or its server goes away.
class Holder {
public:
    explicit Holder(const std::string& display) {
        mOutput = popen(("DISPLAY=" + display + " " + HX_XLIB_PROBE + " shm-hold 2>&1").c_str(), "r");
        char line[256] = {};
        long result = -1;
        while (mOutput && std::fgets(line, sizeof(line), mOutput) &&
               std::sscanf(line, "holding pid %d result %ld", &mPid, &result) != 2) {
        }
        mResult = static_cast<int>(result);
    }
    ~Holder() {
        if (mPid > 0) kill(mPid, SIGKILL);
        if (mOutput) pclose(mOutput);
    }
    pid_t pid() const { return mPid; }
    int result() const { return mResult; }
    // Waits until the probe has ended.
    void Wait() {
        if (mOutput) pclose(mOutput);
        mOutput = nullptr;
        mPid = 0;
    }

private:
    FILE* mOutput = nullptr;
    pid_t mPid = 0;
    int mResult = -1;
};

// A process killed while it holds a segment, or one whose server went away
// (which ends an X client), leaves none behind: the segment was marked for
// removal once both sides had it, so it goes when the last of them lets go.
TEST(XImageReaderTest, NoSegmentOutlivesAKilledProcessOrAServerThatWentAway) {
    for (bool killServer : {false, true}) {
        SCOPED_TRACE(killServer ? "the server went away" : "the process was killed");
        std::unique_ptr<XvfbProcess> xvfb(new XvfbProcess("320x240x24"));
        Holder holder(xvfb->display());
        const pid_t pid = holder.pid();
        ASSERT_GT(pid, 0) << "the probe never held a grab";
        EXPECT_EQ(0, holder.result());
        EXPECT_EQ(1u, SegmentsOf(pid).size());
        if (killServer) {
            xvfb.reset();
            holder.Wait();
        } else {
            ASSERT_EQ(0, kill(pid, SIGKILL));
            holder.Wait();
        }
        EXPECT_TRUE(hx_test::WaitUntil([&] { return SegmentsOf(pid).empty(); })) << "the segment is still there";
    }
}

}  // namespace
