// The damage capture path beside plain Xlib and the region engine, under a
// private 1920 x 1080 Xvfb with one registered window covering the screen:
// - BM_DamagePass: 1,000 damage rectangles reach the observer as damage
//   events, then one pass (Update and BlowChangedRegionToRaster at 48 x 48),
//   beside BM_RegionUnion (the same rectangles united in one region and
//   grown to the same raster); goal: within 1.2 x.
// - BM_GetWindowImage: one pass whose change is a 512 x 512 box and the
//   window picture brought up to date (one read of the box), beside
//   BM_XGetImageCopy (XGetImage of the box and a row copy into a bitmap)
//   and BM_XShmGetImageCopy (the box read into a shared-memory image and
//   its rows copied into a bitmap); goal: within 1.5 x BM_XShmGetImageCopy
//   (the picture reads through MIT-SHM too). BM_XShmGetImage, the read
//   alone, does less and is kept, report only: it leaves the pixels in the
//   shared segment, where the picture is a bitmap of the window's own
//   (a 1 MB row copy: with it the anchor took 136 us, without it 85 us).
//
// Pairs and goals (read by scripts/bench --report):
// | case              | anchor              | measure | goal   |
// | BM_DamagePass     | BM_RegionUnion      | time    | <= 1.2 |
// | BM_GetWindowImage | BM_XShmGetImageCopy | time    | <= 1.5 |
// | BM_GetWindowImage | BM_XShmGetImage     | time    | -      |
// | BM_GetWindowImage | BM_XGetImageCopy    | time    | -      |

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "XServer.h"
#include "XShmAnchor.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/XObservation.h"
#include "linux/XlibTools.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRects = 1000;
constexpr int kBox = 512;
constexpr int kBoxX = 300;
constexpr int kBoxY = 200;

// The benchmark's X server and one mapped window filled with a pattern.
struct Screen {
    service_layer::XlibTools* tools;
    Window window;
    int damageBase;

    Screen() {
        static hx_test::XvfbProcess* server = new hx_test::XvfbProcess("1920x1080x24");
        setenv("DISPLAY", server->display().c_str(), 1);
        tools = service_layer::XlibTools::GetDynamicSingletonPtr();
        hx::threading::Lock display(tools);
        Display* d = tools->mDisplay;
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, 0, 0x204060);
        XMapWindow(d, window);
        GC gc = XCreateGC(d, window, 0, nullptr);
        for (int y = 0; y < kHeight; y += 16)
            for (int x = 0; x < kWidth; x += 16) {
                XSetForeground(d, gc, static_cast<unsigned long>((x * 131 + y * 17) & 0xFFFFFF));
                XFillRectangle(d, window, gc, x, y, 16, 16);
            }
        XFreeGC(d, gc);
        int error = 0;
        XDamageQueryExtension(d, &damageBase, &error);
        XSync(d, False);
    }
};

Screen& TheScreen() {
    static Screen* screen = new Screen;
    return *screen;
}

// The damage event of rectangle r on the window.
XEvent DamageEvent(const hx::Rect& r) {
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    XDamageNotifyEvent& damage = reinterpret_cast<XDamageNotifyEvent&>(event);
    damage.type = TheScreen().damageBase + XDamageNotify;
    damage.drawable = TheScreen().window;
    damage.area.x = static_cast<short>(r.left);
    damage.area.y = static_cast<short>(r.top);
    damage.area.width = static_cast<unsigned short>(r.Width());
    damage.area.height = static_cast<unsigned short>(r.Height());
    return event;
}

// 1,000 small rectangles of random places, as drawing produces them.
const std::vector<hx::Rect>& Rects() {
    static const std::vector<hx::Rect> rects = [] {
        std::mt19937 rng(37);
        std::vector<hx::Rect> out;
        for (int i = 0; i < kRects; ++i) {
            const int w = 1 + static_cast<int>(rng() % 120), h = 1 + static_cast<int>(rng() % 40);
            const int x = static_cast<int>(rng() % (kWidth - w)), y = static_cast<int>(rng() % (kHeight - h));
            out.emplace_back(x, y, x + w, y + h);
        }
        return out;
    }();
    return rects;
}

// An observer with the window registered (its first picture read).
service_layer::XObservation& Observer(int raster) {
    static service_layer::XObservation* observer = [] {
        TheScreen();
        auto* o = new service_layer::XObservation;
        if (!o->Init()) return o;
        o->AddWindow(static_cast<unsigned>(TheScreen().window));
        o->Update();
        o->GetWindowImage(static_cast<unsigned>(TheScreen().window));
        return o;
    }();
    observer->SetRaster(raster, raster);
    return *observer;
}

void BM_DamagePass(benchmark::State& state) {
    service_layer::XObservation& observer = Observer(48);
    if (!observer.IsInitialized()) {
        state.SkipWithError("no damage extension");
        return;
    }
    std::vector<XEvent> events;
    for (const hx::Rect& r : Rects()) events.push_back(DamageEvent(r));
    for (auto _ : state) {
        for (const XEvent& e : events) observer.OnXEvent(e);
        observer.Update();
        observer.BlowChangedRegionToRaster();
    }
    hx::Region change;
    if (!observer.PutWindowChange(static_cast<unsigned>(TheScreen().window), change) || change.IsEmpty())
        state.SkipWithError("no pass change");
    state.SetItemsProcessed(state.iterations() * kRects);
}
BENCHMARK(BM_DamagePass)->Unit(benchmark::kMicrosecond);

void BM_RegionUnion(benchmark::State& state) {
    const std::vector<hx::Rect>& rects = Rects();
    for (auto _ : state) {
        hx::Region change;
        for (const hx::Rect& r : rects) change.AddRect(r);
        change.AssignScale(hx::Point(1, 1), hx::Point(48, 48), false, hx::Point(1, 1));
        benchmark::DoNotOptimize(change);
    }
    state.SetItemsProcessed(state.iterations() * kRects);
}
BENCHMARK(BM_RegionUnion)->Unit(benchmark::kMicrosecond);

void BM_GetWindowImage(benchmark::State& state) {
    service_layer::XObservation& observer = Observer(1);
    if (!observer.IsInitialized()) {
        state.SkipWithError("no damage extension");
        return;
    }
    const XEvent box = DamageEvent(hx::Rect(kBoxX, kBoxY, kBoxX + kBox, kBoxY + kBox));
    const unsigned window = static_cast<unsigned>(TheScreen().window);
    const std::uint64_t readsBefore = observer.ReadCount();
    for (auto _ : state) {
        observer.OnXEvent(box);
        observer.Update();
        observer.BlowChangedRegionToRaster();
        hx::smart_ptr::Ptr<hx::Bitmap> image = observer.GetWindowImage(window);
        if (!image) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(image->GetPixels());
    }
    if (observer.ReadCount() - readsBefore != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("not one read per pass");
    state.SetBytesProcessed(state.iterations() * kBox * kBox * 4);
}
BENCHMARK(BM_GetWindowImage)->Unit(benchmark::kMicrosecond);

void BM_XGetImageCopy(benchmark::State& state) {
    Screen& screen = TheScreen();
    hx::Bitmap target(kWidth, kHeight, false, 0);
    for (auto _ : state) {
        hx::threading::Lock display(screen.tools);
        XImage* image = XGetImage(screen.tools->mDisplay, screen.window, kBoxX, kBoxY, kBox, kBox, AllPlanes, ZPixmap);
        if (!image) {
            state.SkipWithError("XGetImage failed");
            break;
        }
        for (int y = 0; y < kBox; ++y)
            std::memcpy(target.GetPixels() + static_cast<std::ptrdiff_t>(kBoxY + y) * kWidth + kBoxX,
                        image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line, kBox * 4);
        XDestroyImage(image);
        benchmark::DoNotOptimize(target.GetPixels());
    }
    state.SetBytesProcessed(state.iterations() * kBox * kBox * 4);
}
BENCHMARK(BM_XGetImageCopy)->Unit(benchmark::kMicrosecond);

void BM_XShmGetImage(benchmark::State& state) {
    Screen& screen = TheScreen();
    bench_anchor::XShmGetImageLoop(state, *screen.tools, screen.window, kBoxX, kBoxY, kBox, kBox);
}
BENCHMARK(BM_XShmGetImage)->Unit(benchmark::kMicrosecond);

void BM_XShmGetImageCopy(benchmark::State& state) {
    Screen& screen = TheScreen();
    hx::Bitmap target(kWidth, kHeight, false, 0);
    bench_anchor::XShmGetImageLoop(state, *screen.tools, screen.window, kBoxX, kBoxY, kBox, kBox, &target);
}
BENCHMARK(BM_XShmGetImageCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
