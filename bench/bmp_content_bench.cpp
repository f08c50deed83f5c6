// Compare of two bitmap contents of a 1920 x 1080 window (120 x 68 tiles,
// palette tiles with a band of DCT tiles and true-colour tiles that differ),
// beside LayeredBitmapEx::Equals over the palette and the DCT layer of the
// same two bitmaps called directly. The two take turns, five runs each,
// and the report takes the medians: they do the same work to within 1 %,
// and one run of either took 73 or 108 us from one run to the next.
//
// Pairs and goals (read by scripts/bench --report):
// | case                        | anchor                           | measure | goal    |
// | BM_ContentCompare/turns:5   | BM_LayeredBitmapEquals/turns:5   | time    | <= 1.05 |

#include <benchmark/benchmark.h>

#include "BoundedWait.h"
#include "applicationsharing/WindowTypeStores.h"

namespace {

using namespace service_layer;
using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;
typedef WindowTypeStore4Client_w_Paint::BmpContent Content;

constexpr int kColumns = 120;
constexpr int kRows = 68;

// Palette tiles everywhere but in a photograph-like band of DCT tiles; a
// true-colour tile in every fifth position of the band when withTrueColor.
void Fill(LayeredBitmapEx& bitmap, bool withTrueColor) {
    static const bmp_processing::COLOR_GROUP kPalette[] = {bmp_processing::SINGLE_COLOR, bmp_processing::PALETTE_2,
                                                           bmp_processing::PALETTE_4, bmp_processing::PALETTE_16};
    bitmap.Resize(hx::Point(kColumns, kRows));
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            const hx::Point at(x, y);
            if (y >= 20 && y < 44 && x >= 30 && x < 90) {
                bitmap.SetTile(at, bmp_processing::DCT_LAYER, MicroTile::Create(bmp_processing::DCT));
                if (withTrueColor && (x + y) % 5 == 0)
                    bitmap.SetTile(at, bmp_processing::TRUECOLOR_LAYER, MicroTile::Create(bmp_processing::TRUE_COLOR));
            } else {
                bitmap.SetTile(at, bmp_processing::PALETTE_LAYER, MicroTile::Create(kPalette[(x * 7 + y) % 4]));
            }
        }
    }
}

struct Pair {
    Pair() : a(nullptr), b(nullptr) {
        Fill(a.mStateBitmap, true);
        Fill(b.mStateBitmap, false);
    }
    Content a;
    Content b;
};

Pair& Contents() {
    static Pair* pair = new Pair;
    return *pair;
}

void BM_ContentCompare(benchmark::State& state) {
    Pair& pair = Contents();
    for (auto _ : state) {
        const bool equal = pair.a.Compare(pair.b);
        if (!equal) state.SkipWithError("contents differ");
        benchmark::DoNotOptimize(equal);
    }
}

void BM_LayeredBitmapEquals(benchmark::State& state) {
    Pair& pair = Contents();
    const LayeredBitmapEx& a = pair.a.mStateBitmap;
    const LayeredBitmapEx& b = pair.b.mStateBitmap;
    for (auto _ : state) {
        const bool equal = a.Equals(b, bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER) &&
                           a.Equals(b, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER);
        if (!equal) state.SkipWithError("bitmaps differ");
        benchmark::DoNotOptimize(equal);
    }
}

const int kCompareTurns = bench::RegisterTurns<BM_ContentCompare, BM_LayeredBitmapEquals>(
    "BM_ContentCompare/turns:5", "BM_LayeredBitmapEquals/turns:5", 5, [](benchmark::internal::Benchmark*) {});

}  // namespace
