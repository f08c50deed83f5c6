// X image conversions against memcpy and memcmp of the same bytes, and the
// window list's refresh against the same round trips made directly with
// Xlib, under a private Xvfb with openbox. The refresh and its anchor take
// turns, five runs a side for 50 and for 200 windows, read at their medians
// (/turns:5): run once a side, /50 read 0.86 to 1.22 and /200 0.74 to 1.07
// from one report to the next. Each run makes its own windows and waits
// until the window manager has let go of them again.
//
// Pairs and goals (read by scripts/bench --report):
// | case                        | anchor                      | measure | goal      |
// | BM_InsertStraight           | BM_Memcpy                   | rate    | <= 1.25   |
// | BM_FullCopyStraight         | BM_Memcpy                   | rate    | <= 1.25   |
// | BM_InsertReversed           | -                           | rate    | >= 1 GB/s |
// | BM_FullCopyReversed         | -                           | rate    | >= 1 GB/s |
// | BM_Insert565                | -                           | rate    | >= 1 GB/s |
// | BM_FullCopy565              | -                           | rate    | >= 1 GB/s |
// | BM_CompareEqual             | BM_Memcmp                   | rate    | -         |
// | BM_RefreshWindows/turns:5/* | BM_XlibRoundTrips/turns:5/* | time    | <= 1.2    |

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "BoundedWait.h"
#include "XServer.h"
#include "applicationsharing/TopLevelWindowInfo.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/TopLevelWindowInfoList_linux.h"
#include "linux/XlibTools.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

service_layer::XlibTools& Tools() {
    hx_test::UseXServer(hx_test::WithWindowManager);
    return *service_layer::XlibTools::GetDynamicSingletonPtr();
}

struct Frame {
    std::vector<std::uint32_t> words;
    XImage image;
    Frame(int depth, int bpp, unsigned long r, unsigned long g, unsigned long b)
        : words(static_cast<std::size_t>(kWidth) * kHeight, 0x00336699u) {
        std::memset(&image, 0, sizeof(image));
        image.width = kWidth;
        image.height = kHeight;
        image.depth = depth;
        image.bits_per_pixel = bpp;
        image.byte_order = LSBFirst;
        image.bytes_per_line = kWidth * bpp / 8;
        image.data = reinterpret_cast<char*>(words.data());
        image.red_mask = r;
        image.green_mask = g;
        image.blue_mask = b;
    }
};

Frame& Straight() { static Frame f(24, 32, 0xff0000, 0xff00, 0xff); return f; }
Frame& Reversed() { static Frame f(24, 32, 0xff, 0xff00, 0xff0000); return f; }
Frame& Rgb565() { static Frame f(16, 16, 0xf800, 0x7e0, 0x1f); return f; }

void Bytes(benchmark::State& state, std::int64_t perIteration) {
    state.SetBytesProcessed(state.iterations() * perIteration);
}

// The private X server and its window manager are started before the
// anchor's copies too, as for the conversions after it: otherwise the anchor
// ran alone and the conversions right after both programs started.
void BM_Memcpy(benchmark::State& state) {
    Tools();
    std::vector<std::uint32_t> out(Straight().words.size());
    for (auto _ : state) {
        std::memcpy(out.data(), Straight().words.data(), out.size() * 4);
        benchmark::DoNotOptimize(out.data());
    }
    Bytes(state, static_cast<std::int64_t>(out.size()) * 4);
}

void Insert(benchmark::State& state, Frame& frame) {
    service_layer::XlibTools& tools = Tools();
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    for (auto _ : state) benchmark::DoNotOptimize(tools.InsertXImage(frame.image, bitmap, hx::Point(0, 0)));
    Bytes(state, static_cast<std::int64_t>(kWidth) * kHeight * 4);
}

void FullCopy(benchmark::State& state, Frame& frame) {
    service_layer::XlibTools& tools = Tools();
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    for (auto _ : state) benchmark::DoNotOptimize(tools.FullCopyXImage(frame.image, bitmap));
    Bytes(state, static_cast<std::int64_t>(kWidth) * kHeight * 4);
}

void BM_InsertStraight(benchmark::State& s) { Insert(s, Straight()); }
void BM_InsertReversed(benchmark::State& s) { Insert(s, Reversed()); }
void BM_Insert565(benchmark::State& s) { Insert(s, Rgb565()); }
void BM_FullCopyStraight(benchmark::State& s) { FullCopy(s, Straight()); }
void BM_FullCopyReversed(benchmark::State& s) { FullCopy(s, Reversed()); }
void BM_FullCopy565(benchmark::State& s) { FullCopy(s, Rgb565()); }

void BM_Memcmp(benchmark::State& state) {
    std::vector<std::uint32_t> other = Straight().words;
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(other.data(), Straight().words.data(), other.size() * 4));
    Bytes(state, static_cast<std::int64_t>(other.size()) * 4);
}

void BM_CompareEqual(benchmark::State& state) {
    service_layer::XlibTools& tools = Tools();
    hx::Bitmap bitmap(kWidth, kHeight, false, 0);
    tools.FullCopyXImage(Straight().image, bitmap);
    for (auto _ : state) {
        hx::Region changed;
        benchmark::DoNotOptimize(
            tools.CompareXImage(Straight().image, bitmap, hx::Point(0, 0), changed, hx::Point(48, 48)));
    }
    Bytes(state, static_cast<std::int64_t>(kWidth) * kHeight * 4);
}

// ---- window list ----

// The clients in the window manager's stacking list.
std::vector<Window> StackedClients(Display* d) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                       XA_WINDOW, &type, &format, &count, &after, &data);
    std::vector<Window> clients;
    if (data) {
        const unsigned long* ids = reinterpret_cast<const unsigned long*>(data);
        clients.assign(ids, ids + count);
        XFree(data);
    }
    return clients;
}

// Whether the window manager lists any of the windows (sorted).
bool AnyListed(Display* d, const std::vector<Window>& windows) {
    for (Window w : StackedClients(d))
        if (std::binary_search(windows.begin(), windows.end(), w)) return true;
    return false;
}

// A client connection holding n mapped, named windows, made before either
// side's timing starts and held until the window manager lists every one of
// them, so that neither side times the server still framing them. Close()
// ends the connection and waits until the window manager has let go of the
// windows, so that the next run, of either side, finds only its own.
struct Windows {
    Display* display;
    std::vector<Window> made;
    explicit Windows(int n) : display(XOpenDisplay(nullptr)) {
        for (int i = 0; i < n; ++i) {
            Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), i % 600, i % 400, 50, 50, 0, 0, 0);
            XStoreName(display, w, ("bench " + std::to_string(i)).c_str());
            XMapWindow(display, w);
            made.push_back(w);
        }
        XSync(display, False);
        std::sort(made.begin(), made.end());
        const auto deadline = bench::WaitDeadline();
        for (;;) {
            std::vector<Window> listed = StackedClients(display);
            std::sort(listed.begin(), listed.end());
            if (std::includes(listed.begin(), listed.end(), made.begin(), made.end())) break;
            if (std::chrono::steady_clock::now() > deadline) {
                XCloseDisplay(display);
                throw bench::WaitTimedOut("the window manager to list the windows");
            }
            usleep(10000);
        }
    }
    void Close() {
        XCloseDisplay(display);
        display = nullptr;
        Display* d = XOpenDisplay(nullptr);
        const auto deadline = bench::WaitDeadline();
        while (AnyListed(d, made)) {
            if (std::chrono::steady_clock::now() > deadline) {
                XCloseDisplay(d);
                throw bench::WaitTimedOut("the window manager to let go of the windows");
            }
            usleep(1000);
        }
        XCloseDisplay(d);
    }
    ~Windows() {
        if (display) XCloseDisplay(display);
    }
};

void BM_RefreshWindows(benchmark::State& state) {
    Tools();
    Windows windows(static_cast<int>(state.range(0)));
    hx::windows::TopLevelWindowInfoList* list = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
    list->RefreshWindows(0x7FFF, 0);
    for (auto _ : state) benchmark::DoNotOptimize(list->RefreshWindows(0x7FFF, 0));
    windows.Close();
}

// The same round trips: the root's children, the stacking property, and per
// client its ancestry and WM_NAME.
void BM_XlibRoundTrips(benchmark::State& state) {
    Tools();
    Windows windows(static_cast<int>(state.range(0)));
    Display* d = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(d);
    const Atom stacking = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    auto pass = [&] {
        Window r, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d, root, &r, &parent, &children, &n);
        if (children) XFree(children);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, root, stacking, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after, &data);
        const unsigned long* clients = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; data && i < count; ++i) {
            Window w = clients[i];
            for (;;) {
                Window* c = nullptr;
                unsigned cn = 0;
                if (!XQueryTree(d, w, &r, &parent, &c, &cn)) break;
                if (c) XFree(c);
                if (parent == r) break;
                w = parent;
            }
            XTextProperty name;
            if (XGetWMName(d, clients[i], &name) && name.value) XFree(name.value);
        }
        if (data) XFree(data);
    };
    // One untimed pass first, as the refresh above has one.
    pass();
    for (auto _ : state) pass();
    XCloseDisplay(d);
    windows.Close();
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_InsertStraight);
BENCHMARK(BM_FullCopyStraight);
BENCHMARK(BM_InsertReversed);
BENCHMARK(BM_FullCopyReversed);
BENCHMARK(BM_Insert565);
BENCHMARK(BM_FullCopy565);
BENCHMARK(BM_Memcmp);
BENCHMARK(BM_CompareEqual);
// The refresh and its anchor take turns, five runs a side for each number
// of windows (see the top).
const int kRefreshTurns50 = bench::RegisterTurns<BM_RefreshWindows, BM_XlibRoundTrips>(
    "BM_RefreshWindows/turns:5", "BM_XlibRoundTrips/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Arg(50)->Unit(benchmark::kMillisecond); });
const int kRefreshTurns200 = bench::RegisterTurns<BM_RefreshWindows, BM_XlibRoundTrips>(
    "BM_RefreshWindows/turns:5", "BM_XlibRoundTrips/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Arg(200)->Unit(benchmark::kMillisecond); });

}  // namespace
