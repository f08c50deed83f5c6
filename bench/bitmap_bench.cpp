// Bitmap copies, comparisons and blends on a 1920 x 1080 screen picture
// (8.3 MB), each beside its anchor on the same bytes:
//
//   BM_BitBltCopy_Full / BM_RegionBlit_Full / BM_RegionCopyEx_Full  vs  BM_memcpy_Full
//   BM_RegionBlit_Tiles (half of a 16 x 16 tile grid)                vs  BM_memcpy_Half
//                                                                     and BM_memcpy_TileRows
//   BM_Equal_Same / BM_DeltaRect_Same / BM_DeltaRect_OnePixel         vs  BM_memcmp_Full
//   BM_BitBltAlpha_32 (pointer image)                                 vs  BM_pixman_Over_32
//   BM_FillTransparent_Full                                           (no anchor: arithmetic per pixel)
//
// Every benchmark reports bytes per second of picture touched, so ratios
// read directly off one run.
//
// Pairs and goals (read by scripts/bench --report):
// | case                    | anchor             | measure | goal   |
// | BM_BitBltCopy_Full      | BM_memcpy_Full     | rate    | <= 1.5 |
// | BM_RegionBlit_Full      | BM_memcpy_Full     | rate    | <= 1.5 |
// | BM_RegionCopyEx_Full    | BM_memcpy_Full     | rate    | <= 1.5 |
// | BM_RegionBlit_Tiles     | BM_memcpy_Half     | rate    | -      |
// | BM_RegionBlit_Tiles     | BM_memcpy_TileRows | rate    | <= 1.2 |
// | BM_Equal_Same           | BM_memcmp_Full     | rate    | <= 1.5 |
// | BM_DeltaRect_Same       | BM_memcmp_Full     | rate    | <= 1.5 |
// | BM_DeltaRect_OnePixel   | BM_memcmp_Full     | rate    | <= 1.5 |
// | BM_BitBltAlpha_32       | BM_pixman_Over_32  | time    | -      |
// | BM_FillTransparent_Full | -                  | rate    | -      |
//
// BM_RegionBlit_Tiles is held to BM_memcpy_TileRows, not to BM_memcpy_Half:
// the half copies one contiguous 4 MB block, while the tiles are 8,576 rows
// of 480 bytes at the screen's 7,680-byte stride, half of them starting in
// the middle of a cache line. The plain loop of one memcpy per tile row does
// exactly the blit's copies and itself runs at 1.4 to 1.8 x memcpy_Half; the
// blit adds only its region walk to it.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphic/Bitmap.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kBytes = std::size_t(kWidth) * kHeight * 4;

void FillRandom(hx::Bitmap& b, unsigned seed) {
    std::mt19937 rng(seed);
    std::uint32_t* p = b.GetPixels();
    const std::size_t n = std::size_t(b.GetWidth()) * b.GetHeight();
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint32_t>(rng());
}

// A captured screen and the frame it is copied into.
struct Screens {
    hx::Bitmap src{kWidth, kHeight, false};
    hx::Bitmap dst{kWidth, kHeight, false};
    Screens() {
        FillRandom(src, 1);
        FillRandom(dst, 2);
    }
};

Screens& screens() {
    static Screens s;
    return s;
}

void BM_memcpy_Full(benchmark::State& state) {
    std::vector<std::uint8_t> a(kBytes, 1), b(kBytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kBytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_memcpy_Full);

void BM_BitBltCopy_Full(benchmark::State& state) {
    Screens& s = screens();
    for (auto _ : state) {
        s.dst.BitBltCopy(hx::Point(), s.src, hx::Rect(0, 0, kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_BitBltCopy_Full);

void BM_RegionBlit_Full(benchmark::State& state) {
    Screens& s = screens();
    const hx::Region full(hx::Rect(0, 0, kWidth, kHeight));
    for (auto _ : state) {
        s.dst.BitBlt(hx::Point(), s.src, full, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RegionBlit_Full);

void BM_RegionCopyEx_Full(benchmark::State& state) {
    Screens& s = screens();
    const hx::Region full(hx::Rect(0, 0, kWidth, kHeight));
    for (auto _ : state) {
        s.dst.BitBltCopyRegionEx(hx::Point(), s.src, full);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RegionCopyEx_Full);

// Half of a 16 x 16 grid of tiles, as a checkerboard: 128 boxes in 16 bands.
hx::Region Checkerboard() {
    hx::Region r;
    const int tw = kWidth / 16, th = kHeight / 16;
    for (int y = 0; y < 16; ++y)
        for (int x = y % 2; x < 16; x += 2) r.AddRect(hx::Rect(x * tw, y * th, (x + 1) * tw, (y + 1) * th));
    return r;
}

void BM_memcpy_Half(benchmark::State& state) {
    const std::size_t half = std::size_t(Checkerboard().Area()) * 4;
    std::vector<std::uint8_t> a(half, 1), b(half, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), half);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * half);
}
BENCHMARK(BM_memcpy_Half);

// The same tiles copied by a plain loop of one memcpy per tile row between
// the same buffers: what the short runs cost by themselves.
void BM_memcpy_TileRows(benchmark::State& state) {
    Screens& s = screens();
    hx::Rectlist boxes;
    Checkerboard().GetRegionData(boxes);
    std::size_t bytes = 0;
    for (const hx::Rect& r : boxes) bytes += std::size_t(r.Area()) * 4;
    for (auto _ : state) {
        for (const hx::Rect& r : boxes)
            for (int y = r.top; y < r.bottom; ++y)
                std::memcpy(s.dst.GetPixels() + std::size_t(y) * kWidth + r.left,
                            s.src.GetPixels() + std::size_t(y) * kWidth + r.left, std::size_t(r.Width()) * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_memcpy_TileRows);

void BM_RegionBlit_Tiles(benchmark::State& state) {
    Screens& s = screens();
    const hx::Region tiles = Checkerboard();
    for (auto _ : state) {
        s.dst.BitBlt(hx::Point(), s.src, tiles, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::size_t(tiles.Area()) * 4);
}
BENCHMARK(BM_RegionBlit_Tiles);

void BM_memcmp_Full(benchmark::State& state) {
    std::vector<std::uint8_t> a(kBytes, 1), b(kBytes, 1);
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kBytes));
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_memcmp_Full);

// Two equal pictures: every byte must be compared.
struct EqualScreens {
    hx::Bitmap a{kWidth, kHeight, false};
    hx::Bitmap b{kWidth, kHeight, false};
    EqualScreens() {
        FillRandom(a, 3);
        FillRandom(b, 3);
    }
};

EqualScreens& equalScreens() {
    static EqualScreens s;
    return s;
}

void BM_Equal_Same(benchmark::State& state) {
    EqualScreens& s = equalScreens();
    hx::Point where;
    for (auto _ : state) benchmark::DoNotOptimize(s.a.Equal(s.b, where));
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Equal_Same);

void BM_DeltaRect_Same(benchmark::State& state) {
    EqualScreens& s = equalScreens();
    for (auto _ : state) benchmark::DoNotOptimize(s.a.GetDeltaBoundingRect(s.b));
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_DeltaRect_Same);

void BM_DeltaRect_OnePixel(benchmark::State& state) {
    EqualScreens& s = equalScreens();
    std::uint32_t& p = s.b.GetPixels()[std::size_t(kHeight / 2) * kWidth + kWidth / 2];
    p ^= 1;
    for (auto _ : state) benchmark::DoNotOptimize(s.a.GetDeltaBoundingRect(s.b));
    p ^= 1;
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_DeltaRect_OnePixel);

// The pointer image: 32 x 32 with varied transparency, blended onto the screen.
void BM_BitBltAlpha_32(benchmark::State& state) {
    Screens& s = screens();
    hx::Bitmap pointer(32, 32, true);
    FillRandom(pointer, 4);
    for (auto _ : state) {
        s.dst.BitBltAlpha(hx::Point(900, 500), pointer, hx::Rect(0, 0, 32, 32));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 32 * 32 * 4);
}
BENCHMARK(BM_BitBltAlpha_32);

void BM_pixman_Over_32(benchmark::State& state) {
    Screens& s = screens();
    std::vector<std::uint32_t> pointer(32 * 32);
    std::mt19937 rng(4);
    for (auto& p : pointer) p = static_cast<std::uint32_t>(rng());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, 32, 32, pointer.data(), 32 * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, s.dst.GetPixels(), kWidth * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 900, 500, 32, 32);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(state.iterations() * 32 * 32 * 4);
}
BENCHMARK(BM_pixman_Over_32);

void BM_FillTransparent_Full(benchmark::State& state) {
    Screens& s = screens();
    for (auto _ : state) {
        s.dst.FillTransparentRect(hx::Rect(0, 0, kWidth, kHeight), 96, 0x00336699u);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_FillTransparent_Full);

}  // namespace
