// Bit arrays as tile masks: a region set on a 120 x 68 mask (1920 x 1088
// pixels in 16 x 16 tiles) and the downsizing of a pixel mask to that tile
// mask, beside a bit-by-bit downsizing, and the SWAR set-bit count the arrays
// use beside the POPCNT instruction.
//
// Pairs and goals (read by scripts/bench --report):
// | case                      | anchor                   | measure | goal |
// | BM_Downsize16/*           | BM_Downsize16_BitByBit/* | time    | -    |
// | BM_Count_Swar             | BM_Count_Popcnt          | rate    | -    |
// | BM_SetRegion_StatBitArray | BM_SetRegion_BitArray    | time    | -    |

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "BitHelpers.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/StatBitArray.h"

namespace {

const hx::Point kTiles(120, 68);
const hx::Point kPixels(1920, 1088);

// A damage-like region in tile units: a few dozen scattered rectangles.
hx::Region TileRegion() {
    std::mt19937 rng(9);
    hx::Region region;
    for (int i = 0; i < 40; ++i) {
        const int x = static_cast<int>(rng() % 120), y = static_cast<int>(rng() % 68);
        region.AddRect(hx::Rect(x, y, x + 1 + static_cast<int>(rng() % 20), y + 1 + static_cast<int>(rng() % 12)));
    }
    return region;
}

// Pixel mask with `percent` of its 16 x 16 cells touched by a few set pixels.
hx::BitArray PixelMask(int percent) {
    std::mt19937 rng(4);
    hx::BitArray mask(kPixels);
    for (int ty = 0; ty < kTiles.y; ++ty)
        for (int tx = 0; tx < kTiles.x; ++tx)
            if (static_cast<int>(rng() % 100) < percent)
                for (int k = 0; k < 3; ++k)
                    mask.Set(tx * 16 + static_cast<int>(rng() % 16), ty * 16 + static_cast<int>(rng() % 16));
    return mask;
}

void BM_SetRegion_StatBitArray(benchmark::State& state) {
    const hx::Region region = TileRegion();
    hx::StatBitArray mask(kTiles);
    for (auto _ : state) {
        mask.Reset();
        benchmark::DoNotOptimize(mask.Set(region));
    }
}
BENCHMARK(BM_SetRegion_StatBitArray);

void BM_SetRegion_BitArray(benchmark::State& state) {
    const hx::Region region = TileRegion();
    hx::BitArray mask(kTiles);
    for (auto _ : state) {
        mask.Reset(hx::Rect(0, 0, kTiles.x, kTiles.y));
        mask.Set(region);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetRegion_BitArray);

void BM_Downsize16(benchmark::State& state) {
    const hx::BitArray pixels = PixelMask(static_cast<int>(state.range(0)));
    hx::StatBitArray tiles(kTiles);
    for (auto _ : state) {
        tiles.Reset();
        benchmark::DoNotOptimize(tiles.AssignDownsizedTiles(0, pixels, 0, kPixels.y, 16, 16));
    }
}
BENCHMARK(BM_Downsize16)->Arg(5)->Arg(50)->Arg(100);

// Anchor: every source bit looked at one by one.
void BM_Downsize16_BitByBit(benchmark::State& state) {
    const hx::BitArray pixels = PixelMask(static_cast<int>(state.range(0)));
    hx::BitArray tiles(kTiles);
    for (auto _ : state) {
        tiles.Reset(hx::Rect(0, 0, kTiles.x, kTiles.y));
        for (int y = 0; y < kPixels.y; ++y)
            for (int x = 0; x < kPixels.x; ++x)
                if (pixels.Get(x, y)) tiles.Set(x / 16, y / 16);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Downsize16_BitByBit)->Arg(5)->Arg(50)->Arg(100);

void BM_Count_Swar(benchmark::State& state) {
    const hx::BitArray pixels = PixelMask(50);
    const int words = pixels.WordsPerRow() * pixels.Height();
    for (auto _ : state) {
        int count = 0;
        for (int i = 0; i < words; ++i) count += hx::distance(pixels.Row(0)[i]);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
}
BENCHMARK(BM_Count_Swar);

__attribute__((target("popcnt"))) int CountPopcnt(const std::uint32_t* words, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += __builtin_popcount(words[i]);
    return count;
}

void BM_Count_Popcnt(benchmark::State& state) {
    const hx::BitArray pixels = PixelMask(50);
    const int words = pixels.WordsPerRow() * pixels.Height();
    for (auto _ : state) benchmark::DoNotOptimize(CountPopcnt(pixels.Row(0), words));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
}
BENCHMARK(BM_Count_Popcnt);

}  // namespace
