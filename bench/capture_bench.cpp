// The polling capture path beside plain Xlib and pixman, under a private
// 1920 x 1080 Xvfb:
// - BM_GrabFromScreen: the screen grabber copying the whole screen into a
//   bitmap, beside BM_XGetImage (the same area read with XGetImage) and
//   BM_XShmGetImageCopy (read into a shared-memory image, then its rows
//   copied into a bitmap); goal: within 1.5 x BM_XShmGetImageCopy (the
//   grabber reads through MIT-SHM too). BM_XShmGetImage, the read alone,
//   does less and is kept, report only: it leaves the pixels in the shared
//   segment, where the grabber must hand them over in the caller's bitmap
//   (an 8 MB copy: with it the anchor took 0.79 ms, without it 0.33 ms).
//   The grabber also keeps the rows it writes over until the read has
//   settled, so that a grab refused part way leaves the bitmap as it was.
// - BM_VisibilityCheck: VisibilityStack::Check over 200 windows after the
//   rearmost and the frontmost one moved, beside BM_VisibilityPixman (the
//   same subtractions with pixman_region32); goal: within 1.5 x.
// - BM_SamplingStep: one sampling step of the screen cache (one line per
//   tile row read and compared), beside BM_SampleLinesXGetImage (XGetImage
//   of the same lines).
//
// Pairs and goals (read by scripts/bench --report):
// | case               | anchor                  | measure | goal    |
// | BM_GrabFromScreen  | BM_XGetImage            | time    | <= 1.15 |
// | BM_GrabFromScreen  | BM_XShmGetImageCopy     | time    | <= 1.5  |
// | BM_GrabFromScreen  | BM_XShmGetImage         | time    | -       |
// | BM_VisibilityCheck | BM_VisibilityPixman     | time    | <= 1.5  |
// | BM_SamplingStep    | BM_SampleLinesXGetImage | time    | -       |

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <vector>

#include "XServer.h"
#include "XShmAnchor.h"
#include "applicationsharing/ScreenGrabber.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/ScreenGrabberCache.h"
#include "linux/VisibilityStack.h"
#include "linux/XlibTools.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWindows = 200;

// The benchmark's own X server of the wanted size, started before the
// process's first X connection.
service_layer::XlibTools& Tools() {
    static hx_test::XvfbProcess* server = [] {
        auto* s = new hx_test::XvfbProcess("1920x1080x24");
        setenv("DISPLAY", s->display().c_str(), 1);
        return s;
    }();
    (void)server;
    return *service_layer::XlibTools::GetDynamicSingletonPtr();
}

// Fills the screen with a pattern, so reads move real pixels.
void PaintScreen() {
    static bool painted = false;
    if (painted) return;
    painted = true;
    service_layer::XlibTools& tools = Tools();
    hx::threading::Lock display(&tools);
    Display* d = tools.mDisplay;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int y = 0; y < kHeight; y += 16)
        for (int x = 0; x < kWidth; x += 16) {
            XSetForeground(d, gc, static_cast<unsigned long>((x * 131 + y * 17) & 0xFFFFFF));
            XFillRectangle(d, root, gc, x, y, 16, 16);
        }
    XFreeGC(d, gc);
    XSync(d, False);
}

void BM_GrabFromScreen(benchmark::State& state) {
    PaintScreen();
    service_layer::ScreenGrabber grabber;
    hx::Bitmap target(kWidth, kHeight, false, 0);
    for (auto _ : state) {
        if (grabber.GrabFromScreen(target, 0) != hx::NoError) state.SkipWithError("grab failed");
        benchmark::DoNotOptimize(target.GetPixels());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_GrabFromScreen)->Unit(benchmark::kMillisecond);

void BM_XGetImage(benchmark::State& state) {
    PaintScreen();
    service_layer::XlibTools& tools = Tools();
    for (auto _ : state) {
        hx::threading::Lock display(&tools);
        XImage* image = XGetImage(tools.mDisplay, DefaultRootWindow(tools.mDisplay), 0, 0, kWidth, kHeight,
                                  AllPlanes, ZPixmap);
        if (!image) state.SkipWithError("XGetImage failed");
        benchmark::DoNotOptimize(image);
        if (image) XDestroyImage(image);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_XGetImage)->Unit(benchmark::kMillisecond);

void BM_XShmGetImage(benchmark::State& state) {
    PaintScreen();
    service_layer::XlibTools& tools = Tools();
    bench_anchor::XShmGetImageLoop(state, tools, DefaultRootWindow(tools.mDisplay), 0, 0, kWidth, kHeight);
}
BENCHMARK(BM_XShmGetImage)->Unit(benchmark::kMillisecond);

void BM_XShmGetImageCopy(benchmark::State& state) {
    PaintScreen();
    service_layer::XlibTools& tools = Tools();
    hx::Bitmap target(kWidth, kHeight, false, 0);
    bench_anchor::XShmGetImageLoop(state, tools, DefaultRootWindow(tools.mDisplay), 0, 0, kWidth, kHeight, &target);
}
BENCHMARK(BM_XShmGetImageCopy)->Unit(benchmark::kMillisecond);

// 200 overlapping windows of random places and sizes, frontmost first.
struct Layout {
    std::vector<hx::Rect> rects;
    Layout() {
        std::mt19937 rng(36);
        for (int i = 0; i < kWindows; ++i) {
            const int w = 100 + static_cast<int>(rng() % 700), h = 80 + static_cast<int>(rng() % 500);
            const int x = static_cast<int>(rng() % (kWidth - 100)), y = static_cast<int>(rng() % (kHeight - 80));
            rects.emplace_back(x, y, x + w, y + h);
        }
    }
};

const Layout& Windows() {
    static const Layout layout;
    return layout;
}

void BM_VisibilityCheck(benchmark::State& state) {
    const Layout& layout = Windows();
    service_layer::VisibilityStack stack(hx::Region(hx::Rect(0, 0, kWidth, kHeight)));
    for (int i = 0; i < kWindows; ++i) {
        const hx::Rect& r = layout.rects[static_cast<std::size_t>(i)];
        stack.Add(static_cast<unsigned>(i + 1), kWindows - i, hx::Point(r.left, r.top),
                  hx::Region(hx::Rect(0, 0, r.Width(), r.Height())));
    }
    stack.Check();
    const hx::Rect& front = layout.rects.front();
    const hx::Rect& back = layout.rects.back();
    int shift = 0;
    for (auto _ : state) {
        shift ^= 1;
        stack.ChangePos(static_cast<unsigned>(kWindows), hx::Point(back.left + shift, back.top));
        stack.ChangePos(1u, hx::Point(front.left + shift, front.top));
        stack.Check();
    }
}
BENCHMARK(BM_VisibilityCheck)->Unit(benchmark::kMicrosecond);

void BM_VisibilityPixman(benchmark::State& state) {
    const Layout& layout = Windows();
    std::vector<pixman_region32_t> available(kWindows);
    for (pixman_region32_t& r : available) pixman_region32_init(&r);
    pixman_region32_t remaining;
    pixman_region32_init(&remaining);
    int shift = 0;
    for (auto _ : state) {
        shift ^= 1;
        pixman_region32_fini(&remaining);
        pixman_region32_init_rect(&remaining, 0, 0, kWidth, kHeight);
        for (int i = 0; i < kWindows; ++i) {
            const hx::Rect& r = layout.rects[static_cast<std::size_t>(i)];
            const int dx = (i == 0 || i == kWindows - 1) ? shift : 0;
            pixman_region32_copy(&available[static_cast<std::size_t>(i)], &remaining);
            pixman_region32_t window;
            pixman_region32_init_rect(&window, r.left + dx, r.top, static_cast<unsigned>(r.Width()),
                                      static_cast<unsigned>(r.Height()));
            pixman_region32_subtract(&remaining, &remaining, &window);
            pixman_region32_fini(&window);
        }
        benchmark::DoNotOptimize(pixman_region32_n_rects(&remaining));
    }
    pixman_region32_fini(&remaining);
    for (pixman_region32_t& r : available) pixman_region32_fini(&r);
}
BENCHMARK(BM_VisibilityPixman)->Unit(benchmark::kMicrosecond);

service_layer::ScreenGrabberCache& Cache() {
    static service_layer::ScreenGrabberCache* cache = [] {
        PaintScreen();
        auto* c = new service_layer::ScreenGrabberCache;
        c->Init();
        return c;
    }();
    return *cache;
}

void BM_SamplingStep(benchmark::State& state) {
    service_layer::ScreenGrabberCache& cache = Cache();
    int step = 0;
    for (auto _ : state) {
        hx::Region changed;
        cache.SampleLines((step++ * 7) % service_layer::ScreenGrabberCache::kTile, changed);
        if (!changed.IsEmpty()) state.SkipWithError("the unchanged screen was reported as changed");
    }
}
BENCHMARK(BM_SamplingStep)->Unit(benchmark::kMicrosecond);

void BM_SampleLinesXGetImage(benchmark::State& state) {
    Cache();
    service_layer::XlibTools& tools = Tools();
    const int tile = service_layer::ScreenGrabberCache::kTile;
    int step = 0;
    for (auto _ : state) {
        const int offset = (step++ * 7) % tile;
        hx::threading::Lock display(&tools);
        for (int y = offset; y < kHeight; y += tile) {
            XImage* image =
                XGetImage(tools.mDisplay, DefaultRootWindow(tools.mDisplay), 0, y, kWidth, 1, AllPlanes, ZPixmap);
            benchmark::DoNotOptimize(image);
            if (image) XDestroyImage(image);
        }
    }
}
BENCHMARK(BM_SampleLinesXGetImage)->Unit(benchmark::kMicrosecond);

}  // namespace
