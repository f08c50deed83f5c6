// Tile colour clustering and the true-colour tile's copy and compare paths,
// beside memcpy and memcmp of the same 1 KiB tile.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bitmap_compression/PixelClouds.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/ColorFilter.h"

using namespace service_layer::bmp_processing;
using service_layer::TileMask;

namespace {

// 64 tiles of 256 pixels: one colour, text-like (2-4 colours in runs) or noise.
std::vector<std::uint32_t> Tiles(int kind) {
    std::mt19937 rng(static_cast<unsigned>(kind) + 1);
    std::vector<std::uint32_t> px(64 * 256);
    for (std::size_t t = 0; t < 64; ++t) {
        std::uint32_t colors[4];
        for (std::uint32_t& c : colors) c = static_cast<std::uint32_t>(rng()) & 0xFFFFFFu;
        const int used = 2 + static_cast<int>(rng() % 3);
        std::uint32_t current = colors[0];
        for (std::size_t p = 0; p < 256; ++p) {
            if (kind == 1 && rng() % 5 == 0) current = colors[rng() % used];
            px[t * 256 + p] = kind == 0 ? colors[0] : kind == 1 ? current : static_cast<std::uint32_t>(rng()) & 0xFFFFFFu;
        }
    }
    return px;
}

void BM_InsertPixel(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Tiles(static_cast<int>(state.range(0)));
    SortedPixelClouds set(16);
    std::size_t t = 0;
    for (auto _ : state) {
        set.Reset();
        const std::uint32_t* tile = px.data() + (t++ % 64) * 256;
        int id = 0;
        for (int p = 0; p < 256; ++p) id += set.InsertPixel(tile[p], p & 1);
        benchmark::DoNotOptimize(id);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
// 0 one colour, 1 text-like, 2 noise.
BENCHMARK(BM_InsertPixel)->Arg(0)->Arg(1)->Arg(2);

void BM_MemcpyTile(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Tiles(2);
    std::vector<std::uint32_t> out(256);
    std::size_t t = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), px.data() + (t++ % 64) * 256, 1024);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_MemcpyTile);

void BM_TrueColorCopyOut(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Tiles(1);
    TrueColorTile* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
    tile->CopyIn(px.data(), 16, TileMask::g_allSet);
    std::vector<std::uint32_t> out(256);
    const hx::ColorFilter identity;
    for (auto _ : state) {
        tile->CopyOut(out.data(), 16, TileMask::g_allSet, identity);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
    MicroTile::Delete(tile);
}
BENCHMARK(BM_TrueColorCopyOut);

void BM_TrueColorEquals(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Tiles(1);
    TrueColorTile* a = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
    a->CopyIn(px.data(), 16, TileMask::g_allSet);
    MicroTile* b = a->Clone();
    for (auto _ : state) benchmark::DoNotOptimize(a->Equals(*b, TileMask::g_allSet));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
    MicroTile::Delete(a);
    MicroTile::Delete(b);
}
BENCHMARK(BM_TrueColorEquals);

void BM_MemcmpTile(benchmark::State& state) {
    const std::vector<std::uint32_t> a = Tiles(1);
    const std::vector<std::uint32_t> b = a;
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), 1024));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_MemcmpTile);

// A full adaptive palette of 253 clouds, one pass of PackClouds(500, 126)
// as a new colour needs room.
void BM_PackClouds(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<PixelCloud> clouds(253);
    for (PixelCloud& c : clouds) {
        c.Reset(static_cast<std::uint32_t>(rng()) & 0xFFFFFFu, false, 0);
        c.mPixelCount = 1 + static_cast<int>(rng() % 5000);
    }
    for (auto _ : state) {
        state.PauseTiming();
        SortedPixelClouds set(253);
        for (const PixelCloud& c : clouds) set.InsertPixelSet(c);
        state.ResumeTiming();
        set.PackClouds(500, 126);
        benchmark::DoNotOptimize(set.GetInUse());
    }
}
BENCHMARK(BM_PackClouds);

}  // namespace
