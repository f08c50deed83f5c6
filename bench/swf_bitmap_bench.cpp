// Bitmap tags of a recording beside their anchors, in one binary:
// - the palette layer of a 1024 x 768 text-like frame (3072 tiles, one
//   rectangle) through SerializeBitmap, beside building the same index image
//   from the tiles' rows with memcpy plus compress2 at level 4 over colour
//   table and indices;
// - 500 single-tile rectangles beside 500 such compress2 calls (the shared
//   compressor is set up again for every bitmap);
// - the DCT tag of the frame beside SerializeDctLayer alone on the same
//   rectangle. The two do the same work but for the tag's header and the
//   clip (0.4 % more instructions), so the 5 % goal is judged on the median
//   of five runs of each, the two taking turns: one run of 0.2 s swings by
//   more than that on a busy machine.
//
// Pairs and goals (read by scripts/bench --report):
// | case                  | anchor                      | measure | goal    |
// | BM_PaletteFrame       | BM_PaletteFrameAnchor       | time    | <= 1.2  |
// | BM_PaletteTiles500    | BM_PaletteTiles500Anchor    | time    | <= 1.5  |
// | BM_DctFrame/turns:5   | BM_DctFrameAnchor/turns:5   | time    | <= 1.05 |

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BoundedWait.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteTiles.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "swf/SwfBitmap.h"
#include "swf/SwfMovieClip.h"

using namespace service_layer::bmp_processing;

namespace {

constexpr int kW = 64, kH = 48;  // tiles of a 1024 x 768 frame

struct Frame {
    LayeredBitmapEx text{hx::Point(kW, kH)};
    LayeredBitmapEx photo{hx::Point(kW, kH)};
    hx::BitArray all{hx::Point(kW, kH)};
    // Each text tile's 256 index bytes and the frame's colour table, for the anchor.
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> table;

    Frame() {
        all.Set(hx::Rect(0, 0, kW, kH));
        Classify(text, false);
        Classify(photo, true);
        photo.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kW, kH));
        Palette colors(kPaletteSize, 0);
        int highest = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const auto* tile = dynamic_cast<const PaletteBasedTile*>(text.GetTile(hx::Point(x, y), PALETTE_LAYER));
                hx::mem::MemoryAtomList list;
                for (int r = 0; r < 16; ++r) tile->SerializeRow(list, r);
                std::vector<std::uint8_t> bytes(256);
                list.copy(bytes.data());
                rows.push_back(bytes);
                highest = std::max(highest, tile->ExportColorTable(colors));
            }
        }
        for (int i = 0; i <= highest; ++i) {
            table.push_back(static_cast<std::uint8_t>(colors[i] >> 16));
            table.push_back(static_cast<std::uint8_t>(colors[i] >> 8));
            table.push_back(static_cast<std::uint8_t>(colors[i]));
            table.push_back(255);
        }
    }

    static void Classify(LayeredBitmapEx& target, bool photo) {
        hx::Bitmap source(kW * 16, kH * 16, false);
        std::uint32_t* p = source.GetPixels();
        for (int y = 0; y < kH * 16; ++y)
            for (int x = 0; x < kW * 16; ++x)
                p[y * kW * 16 + x] = photo ? static_cast<std::uint32_t>((x / 4) << 16 | (y / 3) << 8 | ((x + y) / 7))
                                           : ((x % 7 == 2 && y % 16 > 3 && y % 16 < 13) || (y % 16 == 8 && x % 16 < 9)
                                                  ? (x / 16 % 3 ? 0x2040A0u : 0x202020u)
                                                  : 0xF0F0E8u);
        LayeredBitmapEx reference(hx::Point(kW, kH));
        ClassifyTile classifier;
        std::pair<hx::Rect, unsigned> rects[2];
        hx::BitArray bits[4] = {hx::BitArray(hx::Point(kW, kH)), hx::BitArray(hx::Point(kW, kH)),
                                hx::BitArray(hx::Point(kW, kH)), hx::BitArray(hx::Point(kW, kH))};
        classifier.AnalyzeRects(target, rects, bits, hx::Point(), hx::Point(),
                                hx::Region(hx::Rect(0, 0, kW * 16, kH * 16)), source, reference, 0, nullptr);
    }
};

Frame& TheFrame() {
    static Frame frame;
    return frame;
}

// A clip to write into, on a stream that keeps its output.
struct Sink {
    swf::SwfStreamInterface file;
    swf::SwfMovieClip clip;
    Sink() {
        file.Create(-1);
        clip.Create(file, 9, 10, -1, false, true, false, true, true, hx::Point(kW * 16, kH * 16), 0, false);
    }
};

void BM_PaletteFrame(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state) {
        Sink sink;
        benchmark::DoNotOptimize(
            swf::Bitmap::SerializeBitmap(sink.clip, hx::Rect(0, 0, kW, kH), f.text, PALETTE_LAYER, f.all));
    }
}
BENCHMARK(BM_PaletteFrame)->Unit(benchmark::kMillisecond);

// The index image of rect built from the tiles' rows, then compress2.
std::size_t AnchorImage(const Frame& f, int left, int top, int w, int h, std::vector<std::uint8_t>& image,
                        std::vector<Bytef>& packed) {
    image.assign(f.table.begin(), f.table.end());
    const std::size_t base = image.size();
    image.resize(base + static_cast<std::size_t>(w) * h * 256);
    std::uint8_t* out = image.data() + base;
    for (int y = 0; y < h; ++y)
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < w; ++x, out += 16)
                std::memcpy(out, f.rows[static_cast<std::size_t>(top + y) * kW + left + x].data() + r * 16, 16);
    uLongf size = compressBound(static_cast<uLong>(image.size()));
    packed.resize(size);
    compress2(packed.data(), &size, image.data(), image.size(), 4);
    return size;
}

void BM_PaletteFrameAnchor(benchmark::State& state) {
    Frame& f = TheFrame();
    std::vector<std::uint8_t> image;
    std::vector<Bytef> packed;
    for (auto _ : state) benchmark::DoNotOptimize(AnchorImage(f, 0, 0, kW, kH, image, packed));
}
BENCHMARK(BM_PaletteFrameAnchor)->Unit(benchmark::kMillisecond);

void BM_PaletteTiles500(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state) {
        Sink sink;
        for (int i = 0; i < 500; ++i)
            benchmark::DoNotOptimize(swf::Bitmap::SerializeBitmap(
                sink.clip, hx::Rect(i % kW, i / kW, i % kW + 1, i / kW + 1), f.text, PALETTE_LAYER, f.all));
    }
}
BENCHMARK(BM_PaletteTiles500)->Unit(benchmark::kMillisecond);

void BM_PaletteTiles500Anchor(benchmark::State& state) {
    Frame& f = TheFrame();
    std::vector<std::uint8_t> image;
    std::vector<Bytef> packed;
    for (auto _ : state)
        for (int i = 0; i < 500; ++i) benchmark::DoNotOptimize(AnchorImage(f, i % kW, i / kW, 1, 1, image, packed));
}
BENCHMARK(BM_PaletteTiles500Anchor)->Unit(benchmark::kMillisecond);

void BM_DctFrame(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state) {
        Sink sink;
        benchmark::DoNotOptimize(
            swf::Bitmap::SerializeBitmap(sink.clip, hx::Rect(0, 0, kW, kH), f.photo, DCT_LAYER, f.all));
    }
}

void BM_DctFrameAnchor(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state) {
        hx::mem::MemoryAtomList jpeg;
        benchmark::DoNotOptimize(f.photo.SerializeDctLayer(true, jpeg, hx::Rect(0, 0, kW, kH), &f.all));
    }
}

const int kDctTurns = bench::RegisterTurns<BM_DctFrame, BM_DctFrameAnchor>(
    "BM_DctFrame/turns:5", "BM_DctFrameAnchor/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); });

}  // namespace
