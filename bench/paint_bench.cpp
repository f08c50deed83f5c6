// The viewing side's composition of a 1920 x 1080 desktop of three
// overlapping windows with bitmap contents: a full composition step after
// the whole desktop was invalidated, beside a memcpy of the 8.3 MB frame; a
// step with one 64 x 64 change; an idle step with no change; and the 32 x 32
// pointer blend (BitBltAlpha) beside pixman's OVER composite of the same
// ARGB block (pixman linked into this benchmark only).
//
// Expected: the full step under 5 ms and at most 3 x the memcpy; the 64 x 64
// step at most 5 % of the full one; the idle step under 1 us; the pointer
// blend at most 2 x pixman.
//
// Pairs and goals (read by scripts/bench --report):
// | case               | anchor             | measure | goal    |
// | BM_FullComposition | -                  | time    | < 5 ms  |
// | BM_FullComposition | BM_MemcpyFrame     | time    | <= 3    |
// | BM_Tick64x64       | BM_FullComposition | time    | <= 0.05 |
// | BM_IdleTick        | -                  | time    | < 1 us  |
// | BM_PointerBlend    | BM_PixmanOver32x32 | time    | <= 2    |

#include <benchmark/benchmark.h>

#include <pixman.h>

#include <cstring>
#include <string>
#include <vector>

#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PixelMask.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"
#include "unix/MouseCursorBitmap_unix.h"

namespace {

using namespace service_layer;
using hx::smart_ptr::Ptr;
typedef WindowTypeStore4Client_w_Paint Store;
typedef Store::Manager Manager;
typedef Manager::NodePtr NodePtr;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A window at position of w x h pixels (multiples of 16) whose bitmap
// content holds a true-colour tile in every cell.
NodePtr Window(Manager& manager, hx::Point position, int w, int h, std::int32_t z, std::uint32_t seed) {
    NodePtr window(new Store::Node(&manager));
    window->mProperties.mRegion = hx::Region(hx::Rect(0, 0, w, h));
    window->mProperties.mPosition = position;
    window->mProperties.mZValue = z;
    Ptr<Store::BmpContent> content(new Store::BmpContent(&manager));
    {
        hx::threading::WriterLock write(&content->mStateBitmap);
        content->mStateBitmap.Resize(hx::Point(w / 16, h / 16));
        std::uint32_t pixels[256];
        for (int ty = 0; ty < h / 16; ++ty)
            for (int tx = 0; tx < w / 16; ++tx) {
                for (int i = 0; i < 256; ++i)
                    pixels[i] = (seed + static_cast<std::uint32_t>(i * 2654435761u + tx * 977 + ty * 131)) & 0xFFFFFFu;
                bmp_processing::MicroTile* tile = bmp_processing::MicroTile::Create(bmp_processing::TRUE_COLOR);
                tile->CopyIn(pixels, 16, TileMask::g_allSet);
                content->mStateBitmap.SetTile(hx::Point(tx, ty), bmp_processing::TRUECOLOR_LAYER, tile);
            }
    }
    WindowContentPtr held(content.get());
    window->HandleRpcSetContent(held);
    return window;
}

// A viewing manager showing the desktop; the benchmark holds its domain
// lock, so the manager's own timer never composes in between.
struct Scene {
    hx::configuration::MapPropertyStore settings;
    Manager manager{settings, 0xFFFFFFFFu};
    hx::threading::Lock hold{manager.GetDomainLock()};

    Scene() {
        NodePtr root(new Store::Node(&manager));
        root->mProperties.mRegion = hx::Region(hx::Rect(0, 0, kWidth, kHeight));
        root->mProperties.mFillColor = 0x00204060;
        std::string name = "desktop";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour(0x00204060);
        manager.HandleRpcAddDesktop(name, root, flag, colour);
        manager.HandleRpcSelectDesktop(name);
        Store::Node::NodeList windows;
        windows.push_back(Window(manager, hx::Point(0, 0), 1280, 800, 1, 1));
        windows.push_back(Window(manager, hx::Point(480, 200), 1440, 880, 2, 2));
        windows.push_back(Window(manager, hx::Point(200, 400), 960, 640, 3, 3));
        root->HandleRpcAddChilds(windows);
        Tick();
    }
    void Tick() { Manager::LayerTimerCallback(&manager, 0); }
};

void BM_FullComposition(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.manager.mCollector.AddInvalidRect(hx::Rect(0, 0, kWidth, kHeight));
        scene.Tick();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(BM_FullComposition)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<std::uint32_t> from(std::size_t(kWidth) * kHeight, 0x123456u), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

// One 64 x 64 change where all three windows overlap.
void BM_Tick64x64(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.manager.mCollector.AddInvalidRect(hx::Rect(640, 480, 704, 544));
        scene.Tick();
    }
}
BENCHMARK(BM_Tick64x64)->Unit(benchmark::kMicrosecond);

void BM_IdleTick(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.Tick();
}
BENCHMARK(BM_IdleTick);

// The pointer picture and a 32 x 32 place in the composed frame.
struct PointerScene {
    Ptr<hx::Bitmap> frame{new hx::Bitmap(kWidth, kHeight, false, 0x00204060u)};
    Ptr<hx::Bitmap> cursor = MouseCursorBitmap::GetDynamicSingletonPtr()->GetCursor(InputEvents::PV_ARROW);
    hx::Point at{900, 500};
};

void BM_PointerBlend(benchmark::State& state) {
    PointerScene scene;
    const hx::Rect whole(0, 0, scene.cursor->GetWidth(), scene.cursor->GetHeight());
    for (auto _ : state) {
        scene.frame->BitBltAlpha(scene.at, *scene.cursor, whole);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PointerBlend);

void BM_PixmanOver32x32(benchmark::State& state) {
    PointerScene scene;
    // The same picture as premultiplied opacity, as pixman takes it.
    std::vector<std::uint32_t> argb(32 * 32);
    for (int i = 0; i < 32 * 32; ++i) {
        const std::uint32_t p = scene.cursor->GetPixels()[i];
        const std::uint32_t a = 255 - (p >> 24);
        auto channel = [&](int shift) { return (((p >> shift) & 0xFF) * a / 255) << shift; };
        argb[i] = (a << 24) | channel(16) | channel(8) | channel(0);
    }
    pixman_image_t* source =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, 32, 32, argb.data(), 32 * 4);
    pixman_image_t* target =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, scene.frame->GetPixels(), kWidth * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, target, 0, 0, 0, 0, scene.at.x, scene.at.y, 32, 32);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(source);
    pixman_image_unref(target);
}
BENCHMARK(BM_PixmanOver32x32);

}  // namespace
