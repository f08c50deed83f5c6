// The layered bitmap's palette operations, painting into a bitmap, and the
// difference check against the reference layer.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>
#include <vector>

#include "LogCapture.h"
#include "Threads.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;

namespace {

// A single-colour tile is read from one index byte, the other groups from 256, so the list given
// is cut or padded with its last value: {2, 9} makes pixel 0 index 2 and the other 255 pixels
// index 9. The list must not be empty, because back() needs an element. The tile picks up its
// colours from the palette during Deserialize, so a test has to set the palette entries before it
// calls this.
MicroTile* PaletteTileOf(const LayeredBitmapEx& b, int type, std::vector<std::uint8_t> bytes) {
    bytes.resize(type == SINGLE_COLOR ? 1 : 256, bytes.back());
    auto* tile = static_cast<PaletteBasedTile*>(MicroTile::Create(static_cast<COLOR_GROUP>(type)));
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(tile->Deserialize(list, b.GetPalette()));
    return tile;
}

// Fills all the tile's pixels with one colour, so a test can tell which tile a target pixel came
// from by reading any pixel inside that tile's area.
MicroTile* PaintColoredTile(std::uint32_t color) {
    auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
    std::fill(tile->Pixels(), tile->Pixels() + kTilePixels, color);
    return tile;
}

// The colour tile (x, y) draws at its first pixel.
std::uint32_t Drawn(const LayeredBitmapEx& b, int x, int y) {
    // Draws the tile by itself into a 16 by 16 buffer, without a true-colour tile or background.
    // The cast is unchecked, so the position must hold a palette tile. The result shows the
    // colours the tile has stored, which can differ from what the bitmap's palette says at that
    // moment.
    std::vector<std::uint32_t> out(256, 0);
    static_cast<const PaletteBasedTile*>(b.GetTile(hx::Point(x, y), PALETTE_LAYER))
        ->CopyOut(out.data(), 16, TileMask::g_allSet, hx::ColorFilter());
    return out[0];
}

}  // namespace

// Tile (0, 0) uses index 2 alone; tile (1, 0) uses index 2 for its first pixel and 9 for the rest.
// Both have their first pixel on index 2, so one move of that index must show in both kinds of
// tile.
TEST(LayeredBitmapPaletteTest, MovesThenEntries) {
    LayeredBitmapEx b(hx::Point(2, 1));
    b.GetPalette()[2] = 0x00AA0000u;
    b.GetPalette()[5] = 0x0000BB00u;
    b.GetPalette()[9] = 0x000000CCu;
    b.SetTile(hx::Point(0, 0), PALETTE_LAYER, PaletteTileOf(b, SINGLE_COLOR, {2}));
    b.SetTile(hx::Point(1, 0), PALETTE_LAYER, PaletteTileOf(b, PALETTE_2, {2, 9}));

    // An entry in mChanged replaces the palette's colour but does not make the tiles read it
    // again: palette entry 2 becomes 0x00123456 while the tile goes on drawing 0x00AA0000.
    PaletteUpdate changedOnly;
    changedOnly.mChanged[2] = 0x00123456u;
    ASSERT_TRUE(b.UpdatePalette(changedOnly));
    EXPECT_EQ(b.GetPalette()[2], 0x00123456u);
    EXPECT_EQ(Drawn(b, 0, 0), 0x00AA0000u) << "changed entries alone leave the tiles";

    PaletteUpdate update;
    // The pair {2, 5} turns index 2 into 5 in the tiles, while the colour goes the other way, from
    // palette entry 5 to entry 2. Entry 2 therefore gets 0x0000BB00, and only then does mFull put
    // 0x00DDDDDD into entry 5. In the opposite order entry 2 would end up as 0x00DDDDDD as well.
    update.mMoves = {{2, 5}};
    update.mFull[5] = 0x00DDDDDDu;
    ASSERT_TRUE(b.UpdatePalette(update));
    EXPECT_EQ(b.GetPalette()[2], 0x0000BB00u) << "the move copies the colour before the full entry";
    EXPECT_EQ(b.GetPalette()[5], 0x00DDDDDDu);
    EXPECT_EQ(static_cast<const SingleColorTile*>(b.GetTile(hx::Point(0, 0), PALETTE_LAYER))->GetIndex(), 5u);
    EXPECT_EQ(Drawn(b, 0, 0), 0x00DDDDDDu);
    EXPECT_EQ(Drawn(b, 1, 0), 0x00DDDDDDu);
    // Slot 1 holds index 9, which no move names, so it stays. A tile read from bytes has no pixel
    // count in its entry, which is why the whole value is plain 9.
    EXPECT_EQ(static_cast<const PaletteTile2*>(b.GetTile(hx::Point(1, 0), PALETTE_LAYER))->GetEntry(1), 9u);

    hx_test::LogCapture log(hx::LogError);
    const Palette before = b.GetPalette();
    PaletteUpdate bad;
    // Entry 4 would be valid alone. It stays in the update for both refusals, so the unchanged
    // palette shows that one index out of range, in the moves or in the changed entries, rejects
    // the whole update and not just the bad part.
    bad.mFull[4] = 1;
    bad.mMoves = {{255, 4}};
    EXPECT_FALSE(b.UpdatePalette(bad));
    EXPECT_EQ(b.GetPalette(), before);
    EXPECT_TRUE(log.WaitFor("beyond the palette"));
    bad.mMoves.clear();
    bad.mChanged[255] = 1;
    EXPECT_FALSE(b.UpdatePalette(bad));
    EXPECT_EQ(b.GetPalette(), before);
}

TEST(LayeredBitmapPaletteTest, CurrentAndAdaptivePalette) {
    LayeredBitmapEx b(hx::Point(1, 1));
    b.GetPalette()[3] = 0x00000003u;
    b.GetPalette()[7] = 0x00000007u;
    PaletteUpdate update;
    // Entry 7 is already in the update with a value of its own. GetCurrentPalette keeps it and
    // adds just the palette entries that are set and not yet listed, so 3 joins with its palette
    // colour and 7 stays 0x77 instead of turning back into 7.
    update.mFull[7] = 0x77u;
    b.GetCurrentPalette(update);
    EXPECT_EQ(update.mFull, (PaletteUpdate::Entries{{3, 3u}, {7, 0x77u}}));

    // Both calls must hand out the same object, since tiles register their pixels in it and later
    // give them back. Its 253 slots cover the indices 0 to 252, which leaves index 253 free to
    // mark true-colour pixels.
    const Clouds first = b.GetAdaptivePalette(), second = b.GetAdaptivePalette();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->GetCapacity(), 253);
}

TEST(LayeredBitmapPaintTest, ClipBackgroundAndTransparency) {
    LayeredBitmapEx b(hx::Point(3, 2));
    hx::Bitmap target(48, 32, false, 0x00ABCDEFu);

    target.SetClipping(hx::Region());
    b.Paint(target, hx::Point(), hx::ColorFilter(), 0x00102030u);
    EXPECT_EQ(target.GetPixel(hx::Point(5, 5)).Value(), 0x00ABCDEFu) << "an empty clip writes nothing";

    // Rectangles exclude their right and bottom edge, so (19, 9) is the last pixel inside and (20,
    // 9) the first one outside. The filter adds 16 to the red channel: 0x10 becomes 0x20, and the
    // background 0x00102030 is written as 0x00202030.
    target.SetClipping(hx::Region(hx::Rect(4, 4, 20, 10)));
    b.Paint(target, hx::Point(), hx::ColorFilter(16, 1.0f), 0x00102030u);
    EXPECT_EQ(target.GetPixel(hx::Point(4, 4)).Value(), 0x00202030u) << "background through the filter";
    EXPECT_EQ(target.GetPixel(hx::Point(19, 9)).Value(), 0x00202030u);
    EXPECT_EQ(target.GetPixel(hx::Point(20, 9)).Value(), 0x00ABCDEFu);
    EXPECT_EQ(target.GetPixel(hx::Point(3, 4)).Value(), 0x00ABCDEFu);

    // Transparent palette pixels show the true-colour tile, or the background.
    b.SetTile(hx::Point(0, 0), PALETTE_LAYER, PaletteTileOf(b, PALETTE_2, {253}));
    // The three columns cover the cases: column 0 has index 253 over a true-colour tile, column 1
    // has index 253 with nothing beneath it, and column 2 has a real palette colour over a
    // true-colour tile. Entry 4 is set before the last palette tile is built, because the tile
    // reads its colour then.
    b.SetTile(hx::Point(1, 0), PALETTE_LAYER, PaletteTileOf(b, PALETTE_2, {253}));
    b.SetTile(hx::Point(0, 0), TRUECOLOR_LAYER, PaintColoredTile(0x00336699u));
    b.SetTile(hx::Point(2, 0), TRUECOLOR_LAYER, PaintColoredTile(0x00445566u));
    b.GetPalette()[4] = 0x00FF0000u;
    b.SetTile(hx::Point(2, 0), PALETTE_LAYER, PaletteTileOf(b, SINGLE_COLOR, {4}));
    target.SetClipping(hx::Region(hx::Rect(0, 0, 48, 32)));
    b.Paint(target, hx::Point(), hx::ColorFilter(), 0x00000001u);
    EXPECT_EQ(target.GetPixel(hx::Point(3, 3)).Value(), 0x00336699u);
    EXPECT_EQ(target.GetPixel(hx::Point(19, 3)).Value(), 0x00000001u);
    EXPECT_EQ(target.GetPixel(hx::Point(40, 3)).Value(), 0x00FF0000u) << "the palette tile over the true colour";
    // PaintLayer draws the one layer over what the target already holds and fills in no
    // background. Column 2 therefore turns from the palette's red to 0x00445566, while column 1
    // keeps the 0x00000001 of the Paint call before.
    b.PaintLayer(target, TRUECOLOR_LAYER);
    EXPECT_EQ(target.GetPixel(hx::Point(40, 3)).Value(), 0x00445566u);
    EXPECT_EQ(target.GetPixel(hx::Point(19, 3)).Value(), 0x00000001u) << "no tile there: nothing drawn";

    // Offset (16, 0): layer column 1 lands at x 0; the origin moves drawing.
    b.Paint(target, hx::Point(16, 0), hx::ColorFilter(), 0x00000002u);
    // Target pixel (3, 3) shows layer pixel (19, 3), in column 1, which is transparent and gives
    // the new background. Target pixel (20, 3) shows layer pixel (36, 3), in column 2.
    EXPECT_EQ(target.GetPixel(hx::Point(3, 3)).Value(), 0x00000002u);
    EXPECT_EQ(target.GetPixel(hx::Point(20, 3)).Value(), 0x00FF0000u);
    // GetPixel goes by buffer coordinates and does not follow the origin. Buffer pixel (8, 3) is
    // drawing position (0, 3), hence the left edge of tile (0, 0).
    target.SetOrigin(hx::Point(8, 0));
    b.Paint(target, hx::Point(), hx::ColorFilter(), 0x00000002u);
    EXPECT_EQ(target.GetPixel(hx::Point(8, 3)).Value(), 0x00336699u);
}

TEST(LayeredBitmapPaintTest, EdgeTilesWriteOnlyInsideTheBuffer) {
    LayeredBitmapEx b(hx::Point(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) b.SetTile(hx::Point(x, y), TRUECOLOR_LAYER, PaintColoredTile(0x00010203u));
    // The tiles cover 32 by 32 pixels and the clip reaches to 64, so nothing but the buffer's own
    // size can stop the drawing. Of tile (1, 1) just 4 columns and 5 rows fit, and (19, 20) is the
    // last of them.
    hx::Bitmap target(20, 21, false, 0u);
    target.SetClipping(hx::Region(hx::Rect(0, 0, 64, 64)));
    b.Paint(target, hx::Point(), hx::ColorFilter(), 0u);
    EXPECT_EQ(target.GetPixel(hx::Point(19, 20)).Value(), 0x00010203u);
    b.PaintLayer(target, TRUECOLOR_LAYER);
    EXPECT_EQ(target.GetPixel(hx::Point(19, 20)).Value(), 0x00010203u);
}

// A frame at the lowest address a process may map: an address formed for a
// tile pixel above or left of it wraps below zero, which the undefined-
// behaviour checks of the test build report even when nothing is written.
class LowFrame {
public:
    LowFrame(int width, int height) : mBytes(static_cast<std::size_t>(width) * height * 4) {
        // MAP_FIXED_NOREPLACE makes the call fail if something is already mapped there, where
        // MAP_FIXED would replace it. A kernel that does not know the flag takes the address as a
        // hint and may map elsewhere; that mapping is given back at once and Pixels() stays null,
        // which callers must check.
        void* at = mmap(reinterpret_cast<void*>(0x10000), mBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (at == reinterpret_cast<void*>(0x10000)) mPixels = static_cast<std::uint32_t*>(at);
        else if (at != MAP_FAILED) munmap(at, mBytes);
    }
    ~LowFrame() {
        if (mPixels) munmap(mPixels, mBytes);
    }
    std::uint32_t* Pixels() const { return mPixels; }

private:
    std::size_t mBytes;
    std::uint32_t* mPixels = nullptr;
};

TEST(LayeredBitmapPaintTest, TilesAtTheFrameEdgeFormNoAddressOutsideIt) {
    // Rows of 2048 words: a tile row starting 8 rows above the frame lies
    // 64 KiB before it, below address zero.
    constexpr int kWidth = 2048, kHeight = 24;
    // One row is 2048 * 4 = 8192 bytes, so 8 rows up from 0x10000 is exactly address 0, and 8
    // columns to the left takes 32 bytes more. The frame is declared before the bitmap that uses
    // its memory, so it is unmapped after that bitmap is gone.
    LowFrame frame(kWidth, kHeight);
    if (!frame.Pixels()) GTEST_SKIP() << "address 0x10000 cannot be mapped here";
    LayeredBitmapEx b(hx::Point(3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
            // Each pixel holds its own layer position, row in the second byte and column in the
            // lowest. Pixel 20 of tile (1, 2) is row 33, column 20, stored as 0x2114. A copy
            // shifted by even one pixel then gives a wrong value. Positions end at 47, so the
            // white filler 0x00FFFFFF cannot be mistaken for one.
            for (int p = 0; p < kTilePixels; ++p) tile->Pixels()[p] = static_cast<std::uint32_t>((y * 16 + p / 16) << 8 | (x * 16 + p % 16));
            b.SetTile(hx::Point(x, y), TRUECOLOR_LAYER, tile);
        }
    const auto layerPixel = [](int x, int y) { return static_cast<std::uint32_t>(y << 8 | x); };
    hx::Bitmap target(0, 0, false);
    ASSERT_TRUE(target.Init_wo_Context(frame.Pixels(), kWidth, kHeight, false));
    std::fill(frame.Pixels(), frame.Pixels() + kWidth * kHeight, 0x00FFFFFFu);

    // Layer (8, 8) at the frame's corner: the first tile row and column start
    // 8 pixels before the frame.
    target.SetClipping(hx::Region(hx::Rect(0, 0, 40, kHeight)));
    b.Paint(target, hx::Point(8, 8), hx::ColorFilter(), 0u);
    for (const hx::Point at : {hx::Point(0, 0), hx::Point(7, 7), hx::Point(39, 23)})
        EXPECT_EQ(target.GetPixel(at).Value(), layerPixel(at.x + 8, at.y + 8)) << at.x << ", " << at.y;
    EXPECT_EQ(target.GetPixel(hx::Point(40, 0)).Value(), 0x00FFFFFFu);

    // The same through a drawing origin of (-8, -8); the clip, in drawing
    // coordinates, keeps (8, 8)-(40, 24) of it.
    std::fill(frame.Pixels(), frame.Pixels() + kWidth * kHeight, 0x00FFFFFFu);
    target.SetOrigin(hx::Point(-8, -8));
    b.PaintLayer(target, TRUECOLOR_LAYER);
    // Buffer pixel (31, 15) is drawing position (39, 23), the last one the clip keeps. PaintLayer
    // is given no offset here, so the shift of 8 in the expected value comes from the origin
    // alone.
    for (const hx::Point at : {hx::Point(0, 0), hx::Point(7, 7), hx::Point(31, 15)})
        EXPECT_EQ(target.GetPixel(at).Value(), layerPixel(at.x + 8, at.y + 8)) << at.x << ", " << at.y;

    // Reading the frame against reference tiles whose grid starts 8 pixels
    // before it: nothing differs, then one pixel does.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 40; ++x) frame.Pixels()[y * kWidth + x] = layerPixel(x + 8, y + 8);
    LayeredBitmapEx reference(hx::Point(3, 3));
    std::vector<std::uint32_t> copy(16 * 16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // The same buffer is refilled for the next tile, so CopyIn has to take what it needs
            // before it returns.
            for (int p = 0; p < kTilePixels; ++p) copy[p] = layerPixel(16 * x + p % 16, 16 * y + p / 16);
            MicroTile* tile = MicroTile::Create(REFERENCE);
            tile->CopyIn(copy.data(), 16, TileMask::g_allSet);
            reference.SetTile(hx::Point(x, y), REFERENCE_LAYER, tile);
        }
    const hx::Region area(hx::Rect(0, 0, 32, kHeight));
    hx::Region changed;
    EXPECT_FALSE(reference.CheckForDifference(hx::Point(8, 8), hx::Point(), area, target, 0, changed));
    // Frame pixel (5, 3) is layer pixel (13, 11) with the offset of 8, and so belongs to tile (0,
    // 0). The region comes back in layer coordinates and covers the whole tile, including the 8
    // rows and columns that lie outside the frame.
    frame.Pixels()[3 * kWidth + 5] = 0u;
    EXPECT_TRUE(reference.CheckForDifference(hx::Point(8, 8), hx::Point(), area, target, 0, changed));
    EXPECT_EQ(changed, hx::Region(hx::Rect(0, 0, 16, 16)));
}

TEST(LayeredBitmapPaintTest, ThreadsPaintWithTheirOwnBackground) {
    LayeredBitmapEx b(hx::Point(4, 4));
    b.SetTile(hx::Point(0, 0), TRUECOLOR_LAYER, PaintColoredTile(0x00111111u));
    std::atomic<int> wrong{0};
    // Both threads share the tiles under a reader lock but have their own target and background.
    // Position (40, 40) has no tile, so it shows the background of the call itself; if Paint kept
    // that colour in the shared bitmap, one thread could see the other's.
    hx_test::RunConcurrently(2, [&](int i) {
        hx::Bitmap target(64, 64, false, 0u);
        const std::uint32_t background = i == 0 ? 0x00AAAAAAu : 0x00555555u;
        for (int round = 0; round < 50; ++round) {
            hx::threading::ReaderLock lock(&b);
            b.Paint(target, hx::Point(), hx::ColorFilter(), background);
            if (target.GetPixel(hx::Point(40, 40)).Value() != background) ++wrong;
            if (target.GetPixel(hx::Point(1, 1)).Value() != 0x00111111u) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// Painting walks the clip region a tile row at a time and copies whole
// tiles without a mask: random clips (banded regions with holes, edges off
// the tile grid, parts outside the buffer), origins, offsets and filters,
// over tiles with transparent pixels and positions without a tile, each
// against a pixel-by-pixel reference.
TEST(LayeredBitmapPaintTest, RandomClipsMatchAPixelByPixelReference) {
    // The layer is 96 by 80 pixels and the target 83 by 71, neither side a multiple of 16, so
    // tiles are cut at the right and bottom edges. The fixed seed repeats the same rounds on every
    // run of a build.
    constexpr int kColumns = 6, kRows = 5, kWidth = 83, kHeight = 71;
    constexpr std::uint32_t kBackground = 0x00405060u, kOld = 0x00A0B0C0u;
    std::mt19937 random(38);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    LayeredBitmapEx b(hx::Point(kColumns, kRows));
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            if (between(0, 5) == 0) continue;
            auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
            for (int p = 0; p < kTilePixels; ++p)
                tile->Pixels()[p] = static_cast<std::uint32_t>(random()) & (between(0, 7) == 0 ? 0x80FFFFFFu : 0xFFFFFFu);
            b.SetTile(hx::Point(x, y), TRUECOLOR_LAYER, tile);
        }
    const auto layerPixel = [&](int x, int y) {
        // Integer division rounds towards zero, so -5 / 16 would give column 0; negative positions
        // are sent to -1 instead. Positions outside the layer on any side rely on GetTile giving
        // null there, which turns them into background.
        const int c = x >= 0 ? x / 16 : -1, r = y >= 0 ? y / 16 : -1;
        const MicroTile* t = b.GetTile(hx::Point(c, r), TRUECOLOR_LAYER);
        return t ? static_cast<const TrueColorTile*>(t)->Pixels()[(y - 16 * r) * 16 + (x - 16 * c)] : kBackground;
    };

    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        hx::Region clip;
        for (int i = between(1, 5); i > 0; --i) {
            const int x = between(-20, kWidth), y = between(-20, kHeight);
            clip.AssignUnion(hx::Region(hx::Rect(x, y, x + between(1, 60), y + between(1, 50))));
        }
        for (int i = between(0, 3); i > 0; --i) {
            const int x = between(0, kWidth), y = between(0, kHeight);
            clip.AssignSubtract(hx::Region(hx::Rect(x, y, x + between(1, 20), y + between(1, 20))));
        }
        if (round % 7 == 0) clip = hx::Region(hx::Rect(0, 0, kWidth, kHeight));
        const hx::Point origin(between(-24, 24), between(-24, 24)), offset(between(-24, 40), between(-24, 40));
        const hx::ColorFilter filter = round % 3 == 0 ? hx::ColorFilter(12, 0.75f, -8, 1.0f, 0, 1.25f) : hx::ColorFilter();

        hx::Bitmap target(kWidth, kHeight, false, kOld);
        target.SetClipping(clip);
        target.SetOrigin(origin);
        // The clip is read back after the origin is set, so it is the region that Paint will use,
        // in drawing coordinates. That is why it is tested below with (u, v) and not with the
        // buffer position.
        const hx::Region drawn = target.GetClipping();
        b.Paint(target, offset, filter, kBackground);

        const FilterTable table(filter);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // With origin 4 and offset 20, buffer column 10 is drawing column 6 and layer
                // column 26, which is pixel 10 of tile column 1. Outside the clip the old colour
                // must survive. FilteredWrite supplies the colour arithmetic, so what this loop
                // works out by itself is which source pixel belongs where.
                const int u = x - origin.x, v = y - origin.y;
                std::uint32_t expected = kOld;
                if (drawn.PointInRegion(hx::Point(u, v)))
                    FilteredWrite(expected, layerPixel(u + offset.x, v + offset.y), table);
                ASSERT_EQ(target.GetPixels()[y * kWidth + x], expected) << "at " << x << ", " << y;
            }
    }
}

TEST(LayeredBitmapPaintTest, CheckForDifference) {
    LayeredBitmapEx b(hx::Point(4, 4));
    hx::Bitmap captured(64, 64, false, 0x00808080u);
    hx::Region changed;
    // With no reference tile set, the area asked about counts as changed. It comes back with its
    // columns as given and two rows more at the top and the bottom, not rounded out to whole
    // tiles. An empty area reports no change even then.
    EXPECT_TRUE(b.CheckForDifference(hx::Point(), hx::Point(), hx::Region(hx::Rect(10, 10, 20, 20)), captured, 2,
                                     changed));
    EXPECT_EQ(changed, hx::Region(hx::Rect(10, 8, 20, 22)));
    EXPECT_FALSE(b.CheckForDifference(hx::Point(), hx::Point(), hx::Region(), captured, 2, changed));

    // Reference tiles made from the captured pixels: nothing changed.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            MicroTile* reference = MicroTile::Create(REFERENCE);
            // The source pointer is the tile's first pixel inside the 64-pixel-wide capture, and
            // the stride stays 64. Tile (1, 2) starts at 16 * 2 * 64 + 16 = 2064.
            reference->CopyIn(captured.GetPixels() + 16 * y * 64 + 16 * x, 64, TileMask::g_allSet);
            b.SetTile(hx::Point(x, y), REFERENCE_LAYER, reference);
        }
    hx::Region none;
    EXPECT_FALSE(b.CheckForDifference(hx::Point(), hx::Point(), hx::Region(hx::Rect(0, 0, 64, 64)), captured, 2, none));
    EXPECT_TRUE(none.IsEmpty());

    // A black pixel at (37, 21) changes tile (2, 1): the area (32, 16)-(48, 32).
    captured.GetPixels()[21 * 64 + 37] = 0u;
    hx::Region found;
    EXPECT_TRUE(b.CheckForDifference(hx::Point(), hx::Point(), hx::Region(hx::Rect(0, 0, 64, 64)), captured, 0, found));
    EXPECT_EQ(found, hx::Region(hx::Rect(32, 16, 48, 32)));
}
