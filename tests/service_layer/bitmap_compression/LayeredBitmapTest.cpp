// The layered bitmap as a container: sizing, tile access, counting,
// comparison, hashing and moving tiles between bitmaps.
#include <gtest/gtest.h>

#include "Crc16.h"
#include "TileHolder.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "mem/StatBitArray.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;

namespace {

// A true-colour tile of one colour.
MicroTile* ColoredTile(std::uint32_t color) {
    // Gives every pixel the same value, which is why ColorAt can identify the tile later from its
    // first pixel alone.
    auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
    std::fill(tile->Pixels(), tile->Pixels() + kTilePixels, color);
    return tile;
}

// A single-colour tile of palette index.
MicroTile* SingleTile(std::uint8_t index) {
    // The index goes in through Deserialize as a one-byte list, together with an all-zero palette.
    // Tiles built here with different indices therefore stand for the same colour, and
    // EqualsAndHash depends on that.
    auto* tile = static_cast<SingleColorTile*>(MicroTile::Create(SINGLE_COLOR));
    hx::mem::MemoryAtomList list;
    list.push_back(&index, 1);
    tile->Deserialize(list, Palette(kPaletteSize, 0));
    return tile;
}

// Returns 0xDEAD when the position holds no tile or the layer is absent, so test colours must
// differ from that value or a missing tile would look present.
std::uint32_t ColorAt(const LayeredBitmapEx& b, int x, int y) {
    const MicroTile* t = b.GetTile(hx::Point(x, y), TRUECOLOR_LAYER);
    return t ? static_cast<const TrueColorTile*>(t)->Pixels()[0] : 0xDEADu;
}

}  // namespace

TEST(LayeredBitmapTest, SizingKeepsTilesAtTheirPositions) {
    LayeredBitmapEx b(hx::Point(4, 4));
    EXPECT_EQ(b.GetTile(hx::Point(0, 0), PALETTE_LAYER), nullptr);
    // Storing null where there is nothing must leave the count at zero.
    b.SetTile(hx::Point(1, 1), PALETTE_LAYER, nullptr);
    EXPECT_EQ(b.GetNumberTiles(hx::Rect(0, 0, 4, 4), PALETTE_LAYER, LAYER_END), 0u);

    // The negative left edge and the smaller extent change nothing about the size; the call only
    // has to provide the true-colour grid.
    ASSERT_TRUE(b.PreserveWorkSize(hx::Rect(-2, 0, 1, 1), TRUECOLOR_LAYER));
    EXPECT_EQ(b.GetSize(), hx::Point(4, 4));
    b.SetTile(hx::Point(3, 3), TRUECOLOR_LAYER, ColoredTile(33));
    b.SetTile(hx::Point(1, 2), TRUECOLOR_LAYER, ColoredTile(12));
    EXPECT_EQ(b.GetTile(hx::Point(4, 0), TRUECOLOR_LAYER), nullptr) << "column width is outside";
    EXPECT_EQ(b.GetTile(hx::Point(0, 4), TRUECOLOR_LAYER), nullptr);
    EXPECT_EQ(b.GetTile(hx::Point(3, 3), DCT_LAYER), nullptr) << "absent layer";

    // Each axis grows on its own: 4x4 with a 6x2 request gives 6x4. The wider row also exposes
    // tiles kept by linear index instead of by coordinates, since index 15 is (3,3) at width 4 but
    // (3,2) at width 6.
    ASSERT_TRUE(b.PreserveWorkSize(hx::Rect(0, 0, 6, 2), LAYER_END));
    EXPECT_EQ(b.GetSize(), hx::Point(6, 4));
    EXPECT_EQ(ColorAt(b, 3, 3), 33u);
    EXPECT_EQ(ColorAt(b, 1, 2), 12u);

    // One tile beyond the limit is refused, and the size reached before must survive the refusal.
    EXPECT_FALSE(b.PreserveWorkSize(hx::Rect(0, 0, LayeredBitmapEx::kMaxTiles + 1, 1), LAYER_END));
    EXPECT_EQ(b.GetSize(), hx::Point(6, 4));

    // Unlike PreserveWorkSize, Resize can shrink. At 2x3 the tile at (1,2) still fits while (3,3)
    // is dropped, so one true-colour tile is left; the counting rectangle may reach past the grid.
    b.Resize(hx::Point(2, 3));
    EXPECT_EQ(ColorAt(b, 1, 2), 12u);
    EXPECT_EQ(b.GetNumberTiles(hx::Rect(0, 0, 6, 4), TRUE_COLOR, DCT), 1);
    // A zero width leaves no positions although the height of 5 is kept, and growing again must
    // not bring old tiles back.
    b.Resize(hx::Point(0, 5));
    EXPECT_EQ(b.GetSize(), hx::Point(0, 5));
    b.Resize(hx::Point(2, 2));
    EXPECT_EQ(b.GetNumberTiles(hx::Rect(0, 0, 2, 2), PALETTE_LAYER, LAYER_END), 0u) << "every grid was deleted";
}

TEST(LayeredBitmapTest, CountingByTypeLayerAndSelection) {
    LayeredBitmapEx b(hx::Point(6, 6));
    b.SetTile(hx::Point(0, 0), PALETTE_LAYER, SingleTile(1));
    b.SetTile(hx::Point(4, 4), PALETTE_LAYER, SingleTile(2));
    b.SetTile(hx::Point(0, 0), TRUECOLOR_LAYER, ColoredTile(1));
    b.SetTile(hx::Point(1, 5), REFERENCE_LAYER, MicroTile::Create(REFERENCE));
    const hx::Rect all(0, 0, 6, 6);
    // The enum type of the bounds picks what is counted, tile types here and layers further down.
    // The end bound is exclusive, so equal bounds count nothing.
    EXPECT_EQ(b.GetNumberTiles(all, SINGLE_COLOR, TRUE_COLOR), 2);
    EXPECT_EQ(b.GetNumberTiles(all, TRUE_COLOR, TRUE_COLOR), 0);
    EXPECT_EQ(b.GetNumberTiles(all, SINGLE_COLOR, static_cast<COLOR_GROUP>(8)), 4);
    // Position (0,0) counts twice because it holds a tile in two layers.
    EXPECT_EQ(b.GetNumberTiles(all, PALETTE_LAYER, LAYER_END), 4u);

    // One bit of the block array covers 3x3 tiles, whereas a bit of the selection below covers a
    // single tile.
    hx::StatBitArray block(hx::Point(1, 1));
    block.Set(0, 0);
    EXPECT_EQ(b.GetNumberTiles(all, PALETTE_LAYER, LAYER_END, nullptr, &block), 2u) << "only x < 3 and y < 3";
    hx::StatBitArray selection(hx::Point(6, 6));
    selection.Set(4, 4);
    EXPECT_EQ(b.GetNumberTiles(all, PALETTE_LAYER, LAYER_END, &selection), 1u);

    // Whole rows are taken from the top until the wanted number is reached: row 0 gives two tiles
    // and row 4 the third, so the rectangle ends at 5 and the tile in row 5 stays out.
    const auto rows = b.GetRectWithNumberTiles(all, PALETTE_LAYER, LAYER_END, 3);
    EXPECT_EQ(rows.first, hx::Rect(0, 0, 6, 5));
    EXPECT_EQ(rows.second, 3u);

    hx::Region defined;
    b.GetDefinedRegion(all, PALETTE_LAYER, defined);
    EXPECT_EQ(defined.Area(), 2u);
    EXPECT_TRUE(defined.PointInRegion(hx::Point(4, 4)));

    // A tile in any layer satisfies a wanted position: (1,5) has only a reference tile.
    hx::BitArray wanted(hx::Point(8, 8));
    wanted.Set(0, 0);
    wanted.Set(1, 5);
    wanted.Set(7, 7);  // outside the grid: ignored
    EXPECT_TRUE(b.Contains(wanted));
    wanted.Set(2, 2);
    EXPECT_FALSE(b.Contains(wanted));
    // With no grid positions at all, every wanted bit lies outside and is ignored.
    EXPECT_TRUE(LayeredBitmapEx(hx::Point()).Contains(wanted));
}

TEST(LayeredBitmapTest, EqualsAndHash) {
    LayeredBitmapEx a(hx::Point(3, 2)), b(hx::Point(3, 2));
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, LAYER_END));
    // Both sizes have six positions, so the dimensions themselves must be compared.
    EXPECT_FALSE(a.Equals(LayeredBitmapEx(hx::Point(2, 3)), PALETTE_LAYER, LAYER_END));
    EXPECT_TRUE(LayeredBitmapEx(hx::Point()).Equals(LayeredBitmapEx(hx::Point()), PALETTE_LAYER, LAYER_END));

    a.PreserveWorkSize(hx::Rect(0, 0, 1, 1), PALETTE_LAYER);  // an empty grid on one side only
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, LAYER_END));
    a.SetTile(hx::Point(2, 1), PALETTE_LAYER, SingleTile(3));
    EXPECT_FALSE(a.Equals(b, PALETTE_LAYER, LAYER_END));
    EXPECT_TRUE(a.Equals(b, TRUECOLOR_LAYER, LAYER_END));
    b.SetTile(hx::Point(2, 1), PALETTE_LAYER, SingleTile(3));
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, LAYER_END));
    b.SetTile(hx::Point(2, 1), PALETTE_LAYER, SingleTile(4));
    EXPECT_TRUE(a.Equals(b, PALETTE_LAYER, LAYER_END)) << "both palettes are zero, so the colours agree";

    // With nothing to hash, the CRC keeps its start value 0xFFFF, whose 16-bit complement is 0. An
    // absent layer gives the same result.
    EXPECT_EQ(a.GetHash(PALETTE_LAYER, hx::Region()), 0x0000);
    EXPECT_EQ(a.GetHash(DCT_LAYER, hx::Region(hx::Rect(0, 0, 3, 2))), 0x0000);

    a.SetTile(hx::Point(0, 0), TRUECOLOR_LAYER, ColoredTile(0x00010203u));
    a.SetTile(hx::Point(1, 1), TRUECOLOR_LAYER, ColoredTile(0x00040506u));
    // A CRC depends on order, so the tiles are fed in row by row. The region hashed below
    // overhangs the bitmap on all sides, and neither the overhang nor the empty positions
    // contribute.
    hx::Crc16 expected(0xFFFF);
    a.GetTile(hx::Point(0, 0), TRUECOLOR_LAYER)->UpdateHash(expected);
    a.GetTile(hx::Point(1, 1), TRUECOLOR_LAYER)->UpdateHash(expected);
    EXPECT_EQ(a.GetHash(TRUECOLOR_LAYER, hx::Region(hx::Rect(-5, -5, 10, 10))),
              static_cast<std::uint16_t>(~expected.mCrc));
}

TEST(LayeredBitmapTest, UpdateMovesTilesAndEmptiesTheSource) {
    LayeredBitmapEx target(hx::Point(4, 4)), source(hx::Point(4, 4));
    for (int x = 0; x < 4; ++x) {
        target.SetTile(hx::Point(x, 0), TRUECOLOR_LAYER, ColoredTile(100 + x));
        target.SetTile(hx::Point(x, 0), REFERENCE_LAYER, MicroTile::Create(REFERENCE));
        if (x != 2) source.SetTile(hx::Point(x, 0), TRUECOLOR_LAYER, ColoredTile(200 + x));
    }
    hx::BitArray changes(hx::Point(4, 4));
    changes.Set(hx::Rect(0, 0, 3, 1));  // positions 0, 1, 2 of row 0; 3 is not set
    // Taken before Update, because afterwards the source no longer holds the tile.
    const MicroTile* moved = source.GetTile(hx::Point(1, 0), TRUECOLOR_LAYER);
    // A tile moves only where the region and the change set overlap. There the target takes over
    // the source's state in each layer, including its gaps, so old target tiles can disappear.
    target.Update(hx::Point(), source, hx::Region(hx::Rect(0, 0, 4, 1)), PALETTE_LAYER, LAYER_END, changes);

    EXPECT_EQ(target.GetTile(hx::Point(1, 0), TRUECOLOR_LAYER), moved) << "moved by pointer";
    EXPECT_EQ(ColorAt(target, 0, 0), 200u);
    EXPECT_EQ(target.GetTile(hx::Point(2, 0), TRUECOLOR_LAYER), nullptr) << "the source held nothing there";
    EXPECT_EQ(ColorAt(target, 3, 0), 103u) << "not in the change set";
    EXPECT_EQ(target.GetTile(hx::Point(0, 0), REFERENCE_LAYER), nullptr) << "the source lacks that layer";
    EXPECT_NE(target.GetTile(hx::Point(3, 0), REFERENCE_LAYER), nullptr);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(source.GetTile(hx::Point(x, 0), TRUECOLOR_LAYER), nullptr);
    EXPECT_EQ(ColorAt(source, 3, 0), 203u);

    // An offset moves into a grown target; positions that land below 0 are skipped.
    LayeredBitmapEx grown(hx::Point(1, 1));
    changes.Set(3, 0);
    // Only x = 3 is left in the source; the offset takes (3,0) to (5,5), and the 1x1 target has to
    // grow to 6x6 to hold it.
    grown.Update(hx::Point(2, 5), source, hx::Rect(0, 0, 4, 1), TRUECOLOR_LAYER, DCT_LAYER, changes);
    EXPECT_EQ(grown.GetSize(), hx::Point(6, 6));
    EXPECT_EQ(ColorAt(grown, 5, 5), 203u);
    // Columns 0 to 3 would land at -9 to -6. A skipped tile is not taken from its source, so the
    // target still has its own.
    grown.Update(hx::Point(-9, 0), target, hx::Rect(0, 0, 4, 1), TRUECOLOR_LAYER, DCT_LAYER, changes);
    EXPECT_EQ(ColorAt(target, 0, 0), 200u);
}

TEST(LayeredBitmapTest, CloneCopiesARectangleToTheOrigin) {
    LayeredBitmapEx source(hx::Point(5, 5)), copy(hx::Point(1, 1));
    source.SetTile(hx::Point(3, 4), TRUECOLOR_LAYER, ColoredTile(7));
    source.SetTile(hx::Point(2, 2), PALETTE_LAYER, SingleTile(9));
    // The rectangle's corner (2,2) becomes the origin, so (3,4) arrives at (1,2), and the copy
    // takes the rectangle's size of 2x3.
    copy.Clone(source, hx::Rect(2, 2, 4, 5));
    EXPECT_EQ(copy.GetSize(), hx::Point(2, 3));
    EXPECT_EQ(ColorAt(copy, 1, 2), 7u);
    // Differing pointers show that the tile was duplicated, unlike Update, which hands over the
    // same object.
    EXPECT_NE(copy.GetTile(hx::Point(1, 2), TRUECOLOR_LAYER), source.GetTile(hx::Point(3, 4), TRUECOLOR_LAYER));
    EXPECT_EQ(static_cast<const SingleColorTile*>(copy.GetTile(hx::Point(0, 0), PALETTE_LAYER))->GetIndex(), 9u);
}
