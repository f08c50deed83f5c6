// The viewer's frame drawing: the Cairo path's paint of a 1920 x 1080 frame
// (into an image surface, so the X transfer is left out) against pixman
// composites of the same frame, at scale 1 (SRC) and 0.5 (scaled, bilinear);
// and, under a private Xvfb with Mesa's llvmpipe, the latency from a desktop
// model's InvalidBitmapRegion of a 256 x 256 area to the end of the OpenGL
// repaint and the copy of that area to the window, beside the GTK thread's
// bare post-to-run latency in the same run.
//
// Expected: each Cairo paint within 1.5 x its pixman anchor; the repaint
// latency's per-sample median p50_us under 5 ms (its 99th percentile p99_us
// reported beside it).

#include <benchmark/benchmark.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/window.h>
#include <pixman.h>

#include <cstdint>
#include <memory>

#include "LatencyAnchors.h"
#include "applicationsharing/BitmapViewProperties.h"
#include "XServer.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/GTKMessageLoop.h"
#include "linux/WindowContext_linux_gtk.h"
#include "threading/Lockable.h"

namespace {

using hx::smart_ptr::Ptr;
using service_layer::WindowContext_linux_gtk;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

Ptr<hx::Bitmap> Frame(int width, int height) {
    Ptr<hx::Bitmap> frame(new hx::Bitmap(width, height, false));
    std::uint32_t* p = frame->GetPixels();
    for (int i = 0; i < width * height; ++i) p[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu;
    return frame;
}

// ---- Cairo paint against pixman ----

struct CairoScene {
    hx::threading::Lockable lock;
    Ptr<hx::Bitmap> frame = Frame(kWidth, kHeight);
    WindowContext_linux_gtk context;
    Cairo::RefPtr<Cairo::ImageSurface> target;
    Cairo::RefPtr<Cairo::Context> cr;
    hx::Region all{hx::Rect(0, 0, kWidth, kHeight)};

    explicit CairoScene(double scale)
        : context((WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kCairoMode, frame), &lock),
          target(Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, static_cast<int>(kWidth * scale),
                                             static_cast<int>(kHeight * scale))),
          cr(Cairo::Context::create(target)) {
        context.ReinitializeImageSurface();
        cr->scale(scale, scale);
    }
};

void CairoPaint(benchmark::State& state, double scale) {
    CairoScene scene(scale);
    for (auto _ : state) {
        scene.context.DrawCairoFrame(scene.cr, scene.all);
        scene.target->flush();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void PixmanComposite(benchmark::State& state, double scale) {
    const Ptr<hx::Bitmap> frame = Frame(kWidth, kHeight);
    const int w = static_cast<int>(kWidth * scale);
    const int h = static_cast<int>(kHeight * scale);
    std::unique_ptr<std::uint32_t[]> out(new std::uint32_t[static_cast<std::size_t>(w) * h]);
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, frame->GetPixels(), kWidth * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, out.get(), w * 4);
    if (scale != 1.0) {
        pixman_transform_t transform;
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(1 / scale), pixman_double_to_fixed(1 / scale));
        pixman_image_set_transform(src, &transform);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void BM_CairoPaintScale1(benchmark::State& state) { CairoPaint(state, 1.0); }
void BM_PixmanSrcScale1(benchmark::State& state) { PixmanComposite(state, 1.0); }
void BM_CairoPaintScaleHalf(benchmark::State& state) { CairoPaint(state, 0.5); }
void BM_PixmanScaledHalf(benchmark::State& state) { PixmanComposite(state, 0.5); }
BENCHMARK(BM_CairoPaintScale1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanSrcScale1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoPaintScaleHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanScaledHalf)->Unit(benchmark::kMillisecond);

// ---- repaint latency ----

service_layer::GTKMessageLoop* Loop() {
    hx_test::UseXServer();
    return service_layer::GTKMessageLoop::GetDynamicSingletonPtr();
}

bench::Flag g_ran;
void MarkRan(long v) { g_ran.Set(v); }

// A desktop model of 1024 x 768 shown in an OpenGL view.
struct GLScene {
    std::unique_ptr<Gtk::Window> window;
    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> model;

    GLScene() {
        service_layer::GTKMessageLoop* loop = Loop();
        {
            hx::threading::Lock gtkGuard(loop);
            window.reset(new Gtk::Window);
            window->set_default_size(1024, 768);
            window->show();
        }
        WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kOpenGLMode;
        model = new service_layer::BitmapViewProperties(Frame(1024, 768));
        model->mWindowContext->ConnectView(window.get());
    }
};

void BM_GLRepaintLatency256(benchmark::State& state) {
    static GLScene* scene = new GLScene;
    service_layer::GTKMessageLoop* loop = Loop();
    const Ptr<hx::Region> area(new hx::Region(hx::Rect(300, 200, 556, 456)));
    bench::TimeHandOffs(state, g_ran, [&](long v) {
        scene->model->InvalidBitmapRegion(area);
        // Posted after the repaint, so it runs once the repaint has shown its area.
        loop->Execute(&MarkRan, v);
    });
}
BENCHMARK(BM_GLRepaintLatency256)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_GTKPostLatency(benchmark::State& state) {
    service_layer::GTKMessageLoop* loop = Loop();
    bench::TimeHandOffs(state, g_ran, [loop](long v) { loop->Execute(&MarkRan, v); });
}
BENCHMARK(BM_GTKPostLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
