// Desktop parts in pixel-memory mode, from the desktop-transfer provider's
// change handler (a region of 1, 16 and 256 separate 32 x 32 rectangles of a
// 1920 x 1080 picture) through the facade's part slot and the registry's
// queue to the application's event-37 handler having run for every
// rectangle, beside its anchor in the same binary: a memcpy of the changed
// bytes plus one condition-variable queue hand-off per rectangle.
//
// Counters of our case: pointer_identity (1 when every handler received the
// address of its rectangle inside the picture itself, so no pixel was
// copied) and allocations_per_rect (operator new calls while the parts are
// emitted and delivered, per rectangle; the queued call is a pooled
// object).
//
// Pairs and goals (read by scripts/bench --report):
// | case                                    | anchor                                    | measure              | goal   |
// | BM_DesktopParts/*                       | BM_Anchor_CopyAndHandOff/*                | time                 | <= 1.5 |
// | BM_DesktopParts/256/manual_time         | -                                         | pointer_identity     | >= 1   |
// | BM_DesktopParts/256/manual_time         | -                                         | allocations_per_rect | <= 1   |

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "LatencyAnchors.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "XServer.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "zelto/StandardInterface.h"

namespace {

std::atomic<bool> g_partsCounting{false};
std::atomic<long> g_partsAllocations{0};

}  // namespace

// Counts the allocations made while g_partsCounting is set.
void* operator new(std::size_t n) {
    if (g_partsCounting.load(std::memory_order_relaxed)) g_partsAllocations.fetch_add(1);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> PartsFacade;

constexpr int kPartsWidth = 1920;
constexpr int kPartsHeight = 1080;
constexpr int kPartsSide = 32;

// The rectangles of count separate squares, two sides apart.
std::vector<hx::Rect> PartsRects(int count) {
    std::vector<hx::Rect> rects;
    for (int y = 0; y + kPartsSide <= kPartsHeight && static_cast<int>(rects.size()) < count; y += 2 * kPartsSide)
        for (int x = 0; x + kPartsSide <= kPartsWidth && static_cast<int>(rects.size()) < count; x += 2 * kPartsSide)
            rects.push_back(hx::Rect(x, y, x + kPartsSide, y + kPartsSide));
    return rects;
}

struct PartsScene {
    PartsScene() {
        hx_test::UseXServer();
        facade.reset(new PartsFacade(nullptr, nullptr, true));
        desktop = facade->GetServiceProviderForDesktopTransfer();
        zelto::TransferConnectionDescriptor d;
        d.mServiceType = 1;
        d.mTransfer = zelto::Handle(0x05FFFFFFu, 1);
        facade->ServiceFactory().SelectAndCreateServiceProvider(d);
        transfer = d.mTransfer;
        picture = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(kPartsWidth, kPartsHeight, false));
        desktop->BitmapReallocSignalHandler(picture);
        facade->DesktopTransferService_RegisterDesktopPartCallback(transfer, 37, &PartsScene::Handler, this);
    }

    static void Handler(zelto::FlatInterfaceFacade*, zelto::Handle, int x, int y, int, int, void* pixels,
                        zelto::EventId, hx::ErrorID, void* context) {
        PartsScene* scene = static_cast<PartsScene*>(context);
        const std::uint32_t* expected = scene->picture->GetPixels() + static_cast<std::ptrdiff_t>(y) * kPartsWidth + x;
        if (pixels != expected) scene->copied.store(true, std::memory_order_relaxed);
        const long seen = scene->seen.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (seen == scene->awaited.load(std::memory_order_acquire)) scene->done.Set(seen);
    }

    std::unique_ptr<PartsFacade> facade;
    al::ServiceProviderForDesktopTransfer* desktop = nullptr;
    zelto::Handle transfer;
    hx::smart_ptr::Ptr<hx::Bitmap> picture;
    std::atomic<long> seen{0};
    std::atomic<long> awaited{0};
    std::atomic<bool> copied{false};
    bench::Flag done;
};

PartsScene& Scene() {
    static PartsScene* scene = new PartsScene;
    return *scene;
}

void BM_DesktopParts(benchmark::State& state) {
    PartsScene& scene = Scene();
    const std::vector<hx::Rect> rects = PartsRects(static_cast<int>(state.range(0)));
    hx::smart_ptr::Ptr<hx::Region> region(new hx::Region);
    for (const hx::Rect& r : rects) region->AddRect(r);
    // The provider hands out the rectangles its own way; count them once.
    hx::Rectlist handed;
    hx::Region(*region).MinimizeRectCosts(1, 100, handed);
    const long perPass = static_cast<long>(handed.size());
    long allocations = 0, passes = 0;
    for (auto _ : state) {
        scene.awaited.store(scene.seen.load() + perPass, std::memory_order_release);
        g_partsCounting = true;
        const long before = g_partsAllocations.load();
        const auto start = std::chrono::steady_clock::now();
        scene.desktop->BitmapPartChangeSignalHandler(region);
        bench::SpinUntil(scene.done.value, scene.awaited.load());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_partsCounting = false;
        allocations += g_partsAllocations.load() - before;
        ++passes;
        state.SetIterationTime(seconds);
    }
    state.counters["rects"] = static_cast<double>(perPass);
    state.counters["pointer_identity"] = scene.copied.load() ? 0 : 1;
    state.counters["allocations_per_rect"] =
        passes && perPass ? static_cast<double>(allocations) / static_cast<double>(passes * perPass) : 0;
}
BENCHMARK(BM_DesktopParts)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

void BM_Anchor_CopyAndHandOff(benchmark::State& state) {
    static bench::CondvarQueue* queue = new bench::CondvarQueue;
    const std::vector<hx::Rect> rects = PartsRects(static_cast<int>(state.range(0)));
    std::vector<std::uint32_t> source(static_cast<std::size_t>(kPartsWidth) * kPartsHeight, 7);
    std::vector<std::uint32_t> target(source.size());
    bench::Flag done;
    long v = 0;
    for (auto _ : state) {
        const long last = v + static_cast<long>(rects.size());
        const auto start = std::chrono::steady_clock::now();
        for (const hx::Rect& r : rects) {
            for (int y = r.top; y < r.bottom; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * kPartsWidth + static_cast<std::size_t>(r.left);
                std::memcpy(&target[at], &source[at], sizeof(std::uint32_t) * static_cast<std::size_t>(r.right - r.left));
            }
            const long mine = ++v;
            queue->Post([&done, mine] { done.Set(mine); });
        }
        bench::SpinUntil(done.value, last);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(target.data());
}
BENCHMARK(BM_Anchor_CopyAndHandOff)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

}  // namespace
