// Tile colour clustering and the true-colour tile's copy and compare paths,
// beside memcpy and memcmp of the same 1 KiB tile; the layered bitmap's
// stream, Update and hash over a 1920 x 1080 frame beside memcpy and CRC-16;
// classification and painting of a captured frame beside memcpy and libjpeg.
//
// Pairs and goals (read by scripts/bench --report):
// | case                 | anchor               | measure | goal |
// | BM_InsertPixel/0     | BM_MemcpyTile        | time    | -    |
// | BM_InsertPixel/1     | BM_MemcpyTile        | time    | -    |
// | BM_InsertPixel/2     | BM_MemcpyTile        | time    | -    |
// | BM_TrueColorCopyOut  | BM_MemcpyTile        | time    | -    |
// | BM_TrueColorEquals   | BM_MemcmpTile        | time    | -    |
// | BM_PackClouds        | -                    | time    | -    |
// | BM_StreamWrite       | BM_MemcpyPayload     | time    | -    |
// | BM_StreamRead        | BM_MemcpyPayload     | time    | -    |
// | BM_Update            | BM_MemcpyPointerGrid | time    | -    |
// | BM_GetHash           | BM_Crc16OfFrameBytes | time    | -    |
// | BM_ClassifyUnchanged | BM_MemcpyFrame       | time    | -    |
// | BM_ClassifyFrame     | BM_JpegFrame         | time    | -    |
// | BM_PaintFrame        | BM_MemcpyFrame       | time    | -    |

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "Crc16.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PixelClouds.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;
using service_layer::TileMask;

namespace {

// 64 tiles of 256 pixels: one colour, text-like (2-4 colours in runs) or noise.
std::vector<std::uint32_t> Tiles(int kind) {
    // The seed depends on kind alone, so every call with the same kind returns the same 64 tiles,
    // and runs stay comparable.
    std::mt19937 rng(static_cast<unsigned>(kind) + 1);
    std::vector<std::uint32_t> px(64 * 256);
    for (std::size_t t = 0; t < 64; ++t) {
        std::uint32_t colors[4];
        for (std::uint32_t& c : colors) c = static_cast<std::uint32_t>(rng()) & 0xFFFFFFu;
        // Gives 2, 3 or 4: a draw of 7 leaves 7 % 3 = 1, so the tile picks from colors[0] to
        // colors[2].
        const int used = 2 + static_cast<int>(rng() % 3);
        std::uint32_t current = colors[0];
        for (std::size_t p = 0; p < 256; ++p) {
            // A text-like tile redraws its colour at about one pixel in five and otherwise keeps
            // the last one, which makes runs. A redraw can pick the same colour again, so runs
            // average more than five pixels. For the other kinds the test stops before drawing a
            // number.
            if (kind == 1 && rng() % 5 == 0) current = colors[rng() % used];
            px[t * 256 + p] = kind == 0 ? colors[0] : kind == 1 ? current : static_cast<std::uint32_t>(rng()) & 0xFFFFFFu;
        }
    }
    return px;
}

// Times the clustering of one whole tile per iteration, reset included. The 64 tiles are generated
// beforehand and visited in turn, so the result is an average over varied content rather than the
// cost of one lucky tile.
void BM_InsertPixel(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Tiles(static_cast<int>(state.range(0)));
    // Built once outside the loop, so its construction is not timed; only the reset that readies
    // it for the next tile is.
    SortedPixelClouds set(16);
    std::size_t t = 0;
    for (auto _ : state) {
        // Without this the clouds of the previous tile would still be there, and each insert would
        // be measured against a mixture of tiles.
        set.Reset();
        // The index wraps after 64 tiles: t = 65 gives tile 1, which starts at pixel 256.
        const std::uint32_t* tile = px.data() + (t++ % 64) * 256;
        int id = 0;
        // The second argument alternates 0, 1, 0, 1 along the tile. The returned ids are summed so
        // that every insert feeds the value handed to DoNotOptimize.
        for (int p = 0; p < 256; ++p) id += set.InsertPixel(tile[p], p & 1);
        benchmark::DoNotOptimize(id);
    }
    // 1024 is one tile: 256 pixels of 4 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
// 0 one colour, 1 text-like, 2 noise.
BENCHMARK(BM_InsertPixel)->Arg(0)->Arg(1)->Arg(2);

// Walks the 64 source tiles in the same order as BM_InsertPixel, so the anchor also reads through
// 64 KiB of source instead of one tile that stays in the nearest cache. The output is a single
// tile, overwritten each time.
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
    // Only the first of the 64 generated tiles is used. Its 256 pixels lie packed as 16 rows of
    // 16, which is why 16 is passed here and again for the output buffer in CopyOut.
    tile->CopyIn(px.data(), 16, TileMask::g_allSet);
    std::vector<std::uint32_t> out(256);
    const hx::ColorFilter identity;
    for (auto _ : state) {
        tile->CopyOut(out.data(), 16, TileMask::g_allSet, identity);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
    // This tile was never handed to a bitmap, so the benchmark has to release it itself, unlike
    // the tiles TextFrame passes to SetTile.
    MicroTile::Delete(tile);
}
BENCHMARK(BM_TrueColorCopyOut);

void BM_TrueColorEquals(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Tiles(1);
    TrueColorTile* a = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
    a->CopyIn(px.data(), 16, TileMask::g_allSet);
    // The clone has the same pixels in a tile of its own, so the comparison finds no difference to
    // stop at and has to cover the whole tile.
    MicroTile* b = a->Clone();
    for (auto _ : state) benchmark::DoNotOptimize(a->Equals(*b, TileMask::g_allSet));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
    MicroTile::Delete(a);
    MicroTile::Delete(b);
}
BENCHMARK(BM_TrueColorEquals);

void BM_MemcmpTile(benchmark::State& state) {
    const std::vector<std::uint32_t> a = Tiles(1);
    // A separate buffer with equal contents: memcmp must read all 1024 bytes, as the tile
    // comparison does.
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
        // Gives each cloud a weight from 1 to 5000 pixels, so that the clouds differ in size as
        // well as in colour.
        c.mPixelCount = 1 + static_cast<int>(rng() % 5000);
    }
    for (auto _ : state) {
        // PackClouds changes the set, so each iteration needs a freshly filled one, and the clock
        // stands still while it is built. The set is destroyed at the end of the loop body, after
        // timing has resumed.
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

// ---- the layered bitmap and its stream over a 1920 x 1080 frame --------


namespace {

// The frame's size in tiles, not pixels: 1920 / 16 = 120, and 1080 / 16 = 67.5 rounded up to 68,
// which makes 8,160 positions. The regions and rectangles built from it are in tiles too.
const hx::Point kFrame(120, 68);

// Text-like content: mostly single colours and 2- or 4-colour tiles, with a
// true-colour tile under every fifth position.
std::unique_ptr<LayeredBitmapEx> TextFrame() {
    auto frame = std::make_unique<LayeredBitmapEx>(kFrame);
    // The fixed seed makes every call build the same frame. The stream benchmarks and their memcpy
    // anchor rely on this: each builds its own frame, yet all handle the same payload.
    std::mt19937 rng(11);
    const Palette palette(kPaletteSize, 0x00808080u);
    for (int y = 0; y < kFrame.y; ++y)
        for (int x = 0; x < kFrame.x; ++x) {
            const int type = static_cast<int>(rng() % 3);
            // A type 0 tile is written as a single byte, the other two as one byte per pixel.
            std::vector<std::uint8_t> bytes(type == 0 ? 1 : 256);
            // Six draws in eight give 1 and the rest 7, so type 1 holds just these two values.
            // Type 2 adds p % 3: at p = 4 a common draw gives 1 + 1 = 2, and a rare one 7 + 1 = 8.
            for (std::size_t p = 0; p < bytes.size(); ++p)
                bytes[p] = static_cast<std::uint8_t>((rng() % 8 < 6 ? 1 : 7) + (type == 2 ? p % 3 : 0));
            auto* tile = static_cast<PaletteBasedTile*>(MicroTile::Create(static_cast<COLOR_GROUP>(type)));
            hx::mem::MemoryAtomList list;
            list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            tile->Deserialize(list, palette);
            // The frame takes the tile over here; nothing in this function deletes it.
            frame->SetTile(hx::Point(x, y), PALETTE_LAYER, tile);
            // Adds a second tile at the same position, in another layer. As 120 is a multiple of
            // 5, each row has 24 such positions, 1,632 in the whole frame.
            if ((x + y) % 5 == 0) {
                auto* tc = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
                for (int p = 0; p < 256; ++p) tc->Pixels()[p] = static_cast<std::uint32_t>(rng()) & 0xFFFFFFu;
                frame->SetTile(hx::Point(x, y), TRUECOLOR_LAYER, tc);
            }
        }
    return frame;
}

void BM_StreamWrite(benchmark::State& state) {
    const auto frame = TextFrame();
    const hx::Region region(hx::Rect(0, 0, kFrame.x, kFrame.y));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // New lists for each pass: the two Serialize calls append to one payload, which would
        // otherwise grow from pass to pass. Each layer has its own map, while the payload holds
        // the palette tiles first and the true-colour tiles after them.
        hx::mem::MemoryAtomList map0, map1, payload;
        frame->Serialize(map0, payload, PALETTE_LAYER, region, nullptr, false, nullptr, nullptr);
        frame->Serialize(map1, payload, TRUECOLOR_LAYER, region, nullptr, false, nullptr, nullptr);
        // Counts the payload alone, without the maps, so the rate refers to the same bytes that
        // BM_MemcpyPayload copies.
        bytes = payload.size();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond);

void BM_StreamRead(benchmark::State& state) {
    const auto frame = TextFrame();
    const hx::Region region(hx::Rect(0, 0, kFrame.x, kFrame.y));
    hx::mem::MemoryAtomList map0, map1, payload;
    frame->Serialize(map0, payload, PALETTE_LAYER, region, nullptr, false, nullptr, nullptr);
    frame->Serialize(map1, payload, TRUECOLOR_LAYER, region, nullptr, false, nullptr, nullptr);
    // The lists are flattened once into plain buffers, from which each pass can quickly make fresh
    // input lists.
    std::vector<std::uint8_t> m0(map0.size()), m1(map1.size()), p(payload.size());
    map0.copy(m0.data());
    map1.copy(m1.data());
    payload.copy(p.data());
    hx::BitArray received(kFrame);
    // Declared outside the loop so that the previous pass's bitmap, with all its tiles, is
    // destroyed by the assignment in the paused section and not on the clock.
    std::unique_ptr<LayeredBitmapEx> target;
    for (auto _ : state) {
        state.PauseTiming();
        hx::mem::MemoryAtomList a, b, c;
        a.push_back(m0.data(), static_cast<std::uint32_t>(m0.size()));
        b.push_back(m1.data(), static_cast<std::uint32_t>(m1.size()));
        c.push_back(p.data(), static_cast<std::uint32_t>(p.size()));
        target = std::make_unique<LayeredBitmapEx>(kFrame);
        state.ResumeTiming();
        // The layers must be read in the order they were written, since both take their tiles from
        // the one payload c: the true-colour bytes begin where the palette bytes end.
        target->Deserialize(PALETTE_LAYER, region, false, a, c, received);
        target->Deserialize(TRUECOLOR_LAYER, region, false, b, c, received);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond);

// The anchor of both: a memcpy of the same payload bytes.
void BM_MemcpyPayload(benchmark::State& state) {
    const auto frame = TextFrame();
    hx::mem::MemoryAtomList map0, map1, payload;
    const hx::Region region(hx::Rect(0, 0, kFrame.x, kFrame.y));
    frame->Serialize(map0, payload, PALETTE_LAYER, region, nullptr, false, nullptr, nullptr);
    frame->Serialize(map1, payload, TRUECOLOR_LAYER, region, nullptr, false, nullptr, nullptr);
    std::vector<std::uint8_t> p(payload.size()), out(payload.size());
    payload.copy(p.data());
    for (auto _ : state) {
        std::memcpy(out.data(), p.data(), p.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_MemcpyPayload)->Unit(benchmark::kMillisecond);

// Update of all 8,160 positions, moving the tiles there and back.
void BM_Update(benchmark::State& state) {
    auto a = TextFrame();
    LayeredBitmapEx b(kFrame);
    hx::BitArray all(kFrame);
    all.Set(hx::Rect(0, 0, kFrame.x, kFrame.y));
    const hx::Rect rect(0, 0, kFrame.x, kFrame.y);
    for (auto _ : state) {
        // The first call takes the tiles from a to b and the second brings them back, so every
        // iteration starts from the same state and needs no untimed setup.
        b.Update(hx::Point(), *a, rect, PALETTE_LAYER, LAYER_END, all);
        a->Update(hx::Point(), b, rect, PALETTE_LAYER, LAYER_END, all);
    }
    // Both directions count: 2 x 120 x 68 = 16,320 positions per iteration.
    state.SetItemsProcessed(state.iterations() * 2 * kFrame.x * kFrame.y);
}
BENCHMARK(BM_Update);

void BM_MemcpyPointerGrid(benchmark::State& state) {
    // Four pointers for each of the 8,160 positions, 32,640 in all. They are copied there and
    // back, like the tiles in BM_Update, and the items are counted in the same way.
    std::vector<void*> a(static_cast<std::size_t>(kFrame.x) * kFrame.y * 4), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(void*));
        std::memcpy(a.data(), b.data(), a.size() * sizeof(void*));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kFrame.x * kFrame.y);
}
BENCHMARK(BM_MemcpyPointerGrid);

void BM_GetHash(benchmark::State& state) {
    const auto frame = TextFrame();
    const hx::Region region(hx::Rect(0, 0, kFrame.x, kFrame.y));
    for (auto _ : state) benchmark::DoNotOptimize(frame->GetHash(TRUECOLOR_LAYER, region));
    // TextFrame fills only the palette and true-colour layers, so this counts the 1,632
    // true-colour tiles. At 1,024 bytes each, one hash is credited with 1,671,168 bytes.
    const unsigned tiles = frame->GetNumberTiles(hx::Rect(0, 0, kFrame.x, kFrame.y), TRUECOLOR_LAYER, DCT_LAYER);
    state.SetBytesProcessed(state.iterations() * tiles * 1024);
}
BENCHMARK(BM_GetHash);

// The anchor: CRC-16 over the same number of bytes in one buffer.
void BM_Crc16OfFrameBytes(benchmark::State& state) {
    // The frame is built only to learn the tile count, which keeps the buffer length tied to what
    // BM_GetHash reports.
    const auto frame = TextFrame();
    const unsigned tiles = frame->GetNumberTiles(hx::Rect(0, 0, kFrame.x, kFrame.y), TRUECOLOR_LAYER, DCT_LAYER);
    std::vector<std::uint8_t> bytes(tiles * 1024u, 0x5A);
    for (auto _ : state) {
        // A new object per pass, so that each checksum starts from the same value instead of
        // continuing the last one.
        hx::Crc16 crc(0xFFFF);
        benchmark::DoNotOptimize(crc.crc16_update(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Crc16OfFrameBytes);

}  // namespace

// ---- classification and painting of a 1920 x 1080 frame ----------------

namespace {

// A frame of flat, text-like, photographic and (in BM_ClassifyUnchanged)
// unchanged tiles, a quarter of each kind.
std::unique_ptr<hx::Bitmap> CapturedFrame() {
    // 1088 rows rather than 1080, so that the height is exactly 68 tiles of 16 and no tile is cut
    // off at the bottom edge.
    auto frame = std::make_unique<hx::Bitmap>(1920, 1088, false, 0u);
    std::mt19937 rng(3);
    std::uint32_t* px = frame->GetPixels();
    for (int y = 0; y < 1088; ++y)
        for (int x = 0; x < 1920; ++x) {
            // The kind is constant within a tile and shifts by one per tile row, giving diagonal
            // stripes: tile (3, 2) has kind 5 % 4 = 1. With 120 tiles per row, each kind gets 30
            // in every row.
            const int kind = (x / 16 + y / 16) % 4;
            std::uint32_t c = 0x00E0E0E0u;
            // Slanted dark strokes on a light ground, two pixels in every seven along a row. At y
            // = 0, x = 0 gives 0 and x = 3 gives 15 % 7 = 1, both dark, while x = 1 gives 5, which
            // is light.
            if (kind == 1) c = (x * 5 + y * 3) % 7 < 2 ? 0x00102040u : 0x00F0F0F0u;
            if (kind == 2) c = static_cast<std::uint32_t>(rng()) & 0x00FFFFFFu;
            // A faint ramp of 16 neighbouring colours from left to right, repeated in every row of
            // the tile: x = 17 gives 0x00808001.
            if (kind == 3) c = 0x00808000u + static_cast<std::uint32_t>(x % 16);
            px[y * 1920 + x] = c;
        }
    return frame;
}

void BM_ClassifyFrame(benchmark::State& state) {
    const auto frame = CapturedFrame();
    const hx::Region region(hx::Rect(0, 0, 1920, 1088));
    ClassifyTile classifier;
    // The reference stays empty throughout, so no tile can be skipped as unchanged and every pass
    // classifies the full frame. BM_ClassifyUnchanged fills its reference to get the opposite
    // case.
    LayeredBitmapEx target(hx::Point(0, 0)), reference(hx::Point(0, 0));
    std::pair<hx::Rect, unsigned> rects[2];
    for (auto _ : state)
        classifier.AnalyzeRects(target, rects, nullptr, hx::Point(), hx::Point(), region, *frame, reference, 0, nullptr);
    state.SetItemsProcessed(state.iterations() * 120 * 68);
    state.SetLabel("items are tiles");
}
BENCHMARK(BM_ClassifyFrame)->Unit(benchmark::kMillisecond);

// Every tile equal to the reference: the skip path.
void BM_ClassifyUnchanged(benchmark::State& state) {
    const auto frame = CapturedFrame();
    const hx::Region region(hx::Rect(0, 0, 1920, 1088));
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(0, 0)), reference(hx::Point(0, 0));
    // An untimed first pass against the empty reference produces the frame's tiles in target. The
    // Update below then puts them into the reference. Both have to come before the loop, or its
    // passes would have nothing to match.
    classifier.AnalyzeRects(target, nullptr, nullptr, hx::Point(), hx::Point(), region, *frame, reference, 0, nullptr);
    // The mask and the rectangles given to Update are in tiles (120 x 68), whereas the region
    // given to AnalyzeRects is in pixels.
    hx::BitArray all(hx::Point(120, 68));
    all.Set(hx::Rect(0, 0, 120, 68));
    reference.Update(hx::Point(), target, hx::Rect(0, 0, 120, 68), REFERENCE_LAYER, LAYER_END, all);
    for (auto _ : state)
        classifier.AnalyzeRects(target, nullptr, nullptr, hx::Point(), hx::Point(), region, *frame, reference, 0, nullptr);
    state.SetItemsProcessed(state.iterations() * 120 * 68);
}
BENCHMARK(BM_ClassifyUnchanged)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
    const auto frame = CapturedFrame();
    std::vector<std::uint32_t> out(1920u * 1088u);
    for (auto _ : state) {
        std::memcpy(out.data(), frame->GetPixels(), out.size() * 4);
        benchmark::ClobberMemory();
    }
    // Counted in tiles, although the copy moves 1920 x 1088 x 4 = 8,355,840 bytes, so that the
    // rate can be set beside BM_ClassifyUnchanged.
    state.SetItemsProcessed(state.iterations() * 120 * 68);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

// libjpeg-turbo at quality 40 on the same frame: the photographic path's anchor.
void BM_JpegFrame(benchmark::State& state) {
    const auto frame = CapturedFrame();
    std::vector<unsigned char> rgb(1920u * 1088u * 3u);
    // libjpeg is given three bytes per pixel in the order red, green, blue, so the pixels are
    // unpacked before timing starts: 0x00102040 becomes 0x10, 0x20, 0x40.
    for (std::size_t i = 0; i < 1920u * 1088u; ++i) {
        const std::uint32_t c = frame->GetPixels()[i];
        rgb[3 * i] = static_cast<unsigned char>(c >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(c >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(c);
    }
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        // The error manager must be in place before jpeg_create_compress, which may already report
        // errors through it.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        // With a null pointer and size zero, jpeg_mem_dest allocates the output buffer itself and
        // enlarges it as needed. That buffer then belongs to the caller.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = 1920;
        cinfo.image_height = 1088;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // The order matters: the defaults are derived from in_color_space, so that is set first,
        // and they include a quality of their own, so jpeg_set_quality has to follow.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 40, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the
        // next row of rgb.
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = &rgb[cinfo.next_scanline * 1920u * 3u];
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // jpeg_destroy_compress does not release the memory destination's buffer, so without this
        // each iteration would leak one compressed picture.
        std::free(out);
    }
    state.SetItemsProcessed(state.iterations() * 120 * 68);
}
BENCHMARK(BM_JpegFrame)->Unit(benchmark::kMillisecond);

void BM_PaintFrame(benchmark::State& state) {
    const auto frame = CapturedFrame();
    ClassifyTile classifier;
    LayeredBitmapEx layered(hx::Point(0, 0)), reference(hx::Point(0, 0));
    // Classification runs once, before the loop, so the timing covers only painting the finished
    // layers into target. The same picture is painted over itself on every pass.
    classifier.AnalyzeRects(layered, nullptr, nullptr, hx::Point(), hx::Point(), hx::Region(hx::Rect(0, 0, 1920, 1088)),
                            *frame, reference, 0, nullptr);
    hx::Bitmap target(1920, 1088, false, 0u);
    const hx::ColorFilter identity;
    for (auto _ : state) layered.Paint(target, hx::Point(), identity, 0x00FFFFFFu);
    state.SetBytesProcessed(state.iterations() * 1920 * 1088 * 4);
}
BENCHMARK(BM_PaintFrame)->Unit(benchmark::kMillisecond);

}  // namespace
