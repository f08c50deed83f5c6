// Palette tiles: filling from classification with the adaptive palette,
// reading from a stream, palette changes, drawing and comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteLists.h"
#include "TileHolder.h"
#include "bitmap_compression/PaletteTiles.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/ColorFilter.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;
using tile_test::TileHolder;

namespace {

Palette TestPalette() {
    Palette p(kPaletteSize);
    // The low byte of an entry is its index, so no two entries are alike and a wrong index shows
    // as a wrong colour. Entry 7 is 0x00170707. From entry 240 on the sum carries into the top
    // byte, as in 0x0100F0F0.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = 0x00010101u * static_cast<std::uint32_t>(i) + 0x00100000u;
    return p;
}

// A palette tile of group G read from 256 index bytes.
template <int G>
PaletteTile<G>* Read(const std::vector<std::uint8_t>& bytes, const Palette& palette = TestPalette()) {
    // G serves both as template argument and as group number for Create, so the cast fits the tile
    // made. Read<1>, Read<2> and Read<3> give the tests their 2-, 4- and 16-colour tiles. The
    // caller has to free the tile, through a TileHolder or MicroTile::Delete. A refused payload
    // fails the test but still returns the tile.
    auto* tile = static_cast<PaletteTile<G>*>(MicroTile::Create(static_cast<COLOR_GROUP>(G)));
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(tile->Deserialize(list, palette));
    return tile;
}

// The first bytes come from head and all others, up to 256, are rest. An empty head gives a tile
// of one index.
std::vector<std::uint8_t> Pattern(std::initializer_list<std::uint8_t> head, std::uint8_t rest) {
    std::vector<std::uint8_t> bytes(head);
    bytes.resize(256, rest);
    return bytes;
}

PixelCloud CloudOf(std::uint32_t color, int count) {
    PixelCloud c;
    c.Reset(color, false, 0);
    // The count is set after Reset, so whatever Reset does to the cloud cannot undo it.
    c.mPixelCount = count;
    return c;
}

// The classifier's side of a tile: 100 pixels of a palette colour, the
// other 156 of a far colour that stays in the true-colour layer.
struct ClassifiedTile {
    static constexpr std::uint32_t kText = 0x00204080u, kPhoto = 0x00F0A010u;
    ClassifiedTile() : tileClouds(16) {
        for (int p = 0; p < 256; ++p) {
            pixels[p] = p < 100 ? kText : kPhoto;
            table[p].color = pixels[p];
            table[p].cloudId = tileClouds.InsertPixel(pixels[p], 0);
        }
        // The ratings decide where the pixels go: the cloud rated 2 moves into the palette tile,
        // the one rated 1 stays in the true-colour layer. Pixel 0 stands for the first 100 pixels
        // and pixel 255 for the other 156, since equal colours share a cloud.
        tileClouds.GetCloudById(table[0].cloudId)->mRating = 2;
        tileClouds.GetCloudById(table[255].cloudId)->mRating = 1;
    }
    std::uint32_t pixels[256];
    PixelDescription table[256];
    SortedPixelClouds tileClouds;
};

}  // namespace

TEST(PaletteTileTest, TwoColorTileFromClassification) {
    // The palette has to be collecting while CopyIn runs, because the tile adds its pixels to it
    // then. Indices are fixed only after the state moves to FINISH, so until FinishPaletteIndizes
    // the tile is pending and its entry is no final index.
    Clouds adaptive(new SortedPixelClouds(253));
    adaptive->SetState(SortedPixelClouds::COLLECT);
    ClassifiedTile c;
    TileHolder<TrueColorTile> trueColor(MicroTile::Create(TRUE_COLOR));
    trueColor->CopyIn(c.pixels, 16, TileMask::g_allSet);
    TileHolder<PaletteTile2> tile(MicroTile::Create(PALETTE_2));
    tile->CopyIn(trueColor.tile, c.table, adaptive, c.tileClouds, 0x00777777u);

    EXPECT_TRUE(tile->IndicesPending());
    EXPECT_EQ(tile->GetEntryCount(), 1);
    EXPECT_EQ(tile->GetTrueColorSlot(), 1);
    // An entry holds the index in its low part and the number of counted pixels from bit 16 up:
    // 253 with 156 pixels is 0x009C00FD. The entry count leaves out this true-colour slot, hence 1
    // and not 2.
    EXPECT_EQ(tile->GetEntry(1), 253u | 156u << 16);
    EXPECT_EQ(tile->GetEntry(0) >> 16, 100u);
    EXPECT_EQ(trueColor->Pixels()[0], 0x00777777u) << "palette pixels carry the fill colour";
    EXPECT_EQ(trueColor->Pixels()[200], ClassifiedTile::kPhoto);

    adaptive->SetState(SortedPixelClouds::FINISH);
    tile->FinishPaletteIndizes();
    EXPECT_FALSE(tile->IndicesPending());
    EXPECT_EQ(tile->GetEntry(0), 0u | 100u << 16) << "the cloud's slot is index 0";
    EXPECT_EQ(tile->GetColor(0), ClassifiedTile::kText);
    EXPECT_EQ(tile->GetColor(1), kUnsetColor);

    hx::mem::MemoryAtomList bytes;
    tile->Serialize(bytes);
    // The string is built by length because index 0 is a zero byte, which would end a plain
    // literal. The 100 palette pixels are written as index 0 and the 156 true-colour pixels as
    // 253.
    std::string expected(100, '\0');
    expected += std::string(156, '\xFD');
    EXPECT_EQ(hx_test::Bytes(bytes), expected);

    // A finished tile is never resolved again, whatever the palette's ids say now.
    adaptive->SetState(SortedPixelClouds::DONE);
    adaptive->SetState(SortedPixelClouds::COLLECT);
    adaptive->InsertPixelSet(CloudOf(0x0000FF00u, 1));
    tile->FinishPaletteIndizes();
    EXPECT_EQ(tile->GetEntry(0), 0u | 100u << 16);
}

TEST(PaletteTileTest, DeletingGivesBackOnlyCountedPixels) {
    Clouds adaptive(new SortedPixelClouds(253));
    adaptive->SetState(SortedPixelClouds::COLLECT);
    ClassifiedTile c;
    auto* tile = static_cast<PaletteTile2*>(MicroTile::Create(PALETTE_2));
    // Without a true-colour tile to fall back on, the 156 photo pixels are pointed at slot 0 and
    // drawn in its palette colour, but they are not added to its count. Slot 1 still carries 253,
    // with no pixels. The adaptive palette therefore knows of 100 pixels, not 256.
    tile->CopyIn(nullptr, c.table, adaptive, c.tileClouds, 0);
    adaptive->SetState(SortedPixelClouds::FINISH);
    tile->FinishPaletteIndizes();
    EXPECT_EQ(tile->GetTrueColorSlot(), 1);
    EXPECT_EQ(tile->GetEntry(0) >> 16, 100u) << "without a true-colour tile, other pixels are not counted";
    EXPECT_EQ(tile->GetEntry(1), 253u);
    EXPECT_EQ(tile->GetSlot(200), 0);
    ASSERT_EQ(adaptive->GetNumberPixels(), 100);

    // Each counted pixel may be given back once. If a clone gave back the same 100, the palette
    // would free a colour that the first tile still uses. A tile read from bytes never registered
    // any pixels, so it has none to return.
    MicroTile* clone = tile->Clone();
    MicroTile::Delete(clone);
    EXPECT_EQ(adaptive->GetNumberPixels(), 100) << "a clone counts nothing";
    MicroTile::Delete(Read<1>(Pattern({}, 0)));
    EXPECT_EQ(adaptive->GetNumberPixels(), 100) << "a tile read from a stream counts nothing";
    MicroTile::Delete(tile);
    EXPECT_EQ(adaptive->GetNumberPixels(), 0);
    EXPECT_EQ(adaptive->GetInUse(), 0);
}

TEST(PaletteTileTest, ReadingFromAStream) {
    TileHolder<PaletteTile2> sevens(Read<1>(Pattern({}, 7)));
    EXPECT_EQ(sevens->GetEntryCount(), 1);
    EXPECT_EQ(sevens->GetEntry(0), 7u);
    EXPECT_EQ(sevens->GetTrueColorSlot(), -1);
    EXPECT_EQ(sevens->GetColor(0), TestPalette()[7]);
    for (int p = 0; p < 256; ++p) ASSERT_EQ(sevens->GetSlot(p), 0);

    // Slots are handed out in the order the indices first appear, so 9 gets slot 0 and 4 gets slot
    // 1. Index 253 takes the last slot, 3, wherever it appears, and is left out of the entry
    // count. A tile without 253 reports -1 as its true-colour slot.
    TileHolder<PaletteTile4> four(Read<2>(Pattern({9, 253, 4, 9}, 9)));
    EXPECT_EQ(four->GetEntry(0), 9u);
    EXPECT_EQ(four->GetEntry(1), 4u);
    EXPECT_EQ(four->GetEntry(3), 253u);
    EXPECT_EQ(four->GetTrueColorSlot(), 3);
    EXPECT_EQ(four->GetEntryCount(), 2);
    EXPECT_EQ(four->GetSlot(1), 3);
    EXPECT_EQ(four->GetSlot(2), 1);
    EXPECT_EQ(four->GetColor(3), kUnsetColor);

    hx::mem::MemoryAtomList row;
    four->SerializeRow(row, 0);
    EXPECT_EQ(hx_test::Bytes(row), std::string("\x09\xFD\x04\x09", 4) + std::string(12, '\x09'));
}

// The payload writer gives back exactly the index bytes a tile was read
// from, for every pixel position of each group's bit width.
template <int G>
void ExpectIndicesRoundTrip(const std::vector<std::uint8_t>& indices) {
    std::vector<std::uint8_t> bytes(256);
    // The factor 7 is odd and the list sizes are 2, 4 and 16, so each row of 16 pixels runs
    // through all indices. The row term shifts the pattern by 3 per row, so a column does not
    // repeat one index either. For pixel 17 and 16 indices: (119 + 3) % 16 = 10.
    for (int p = 0; p < 256; ++p) bytes[p] = indices[(p * 7 + p / 16 * 3) % indices.size()];
    TileHolder<PaletteTile<G>> tile(Read<G>(bytes));
    std::vector<std::uint8_t> written(256);
    tile->WriteIndices(written.data());
    EXPECT_EQ(written, bytes) << "group " << G;
}

TEST(PaletteTileTest, WrittenIndicesRepeatTheReadOnes) {
    ExpectIndicesRoundTrip<1>({5, 200});
    ExpectIndicesRoundTrip<1>({5, 253});
    ExpectIndicesRoundTrip<2>({1, 2, 3, 253});
    // Fifteen palette indices and 253 fill all 16 slots, so every value a 4-bit slot number can
    // take is packed and unpacked.
    ExpectIndicesRoundTrip<3>({0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 110, 121, 132, 143, 154, 253});
}

TEST(PaletteTileTest, PayloadsBreakingTheLimitsAreRefused) {
    struct Case {
        const char* name;
        int group;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // Index 253 takes up one of the tile's 2, 4 or 16 slots, so a 4-colour tile holds at most
    // three palette indices beside it. The 17-index case is 1 to 16 plus the 0 that fills the
    // rest. Index 254 is the highest one accepted, and a payload of 255 bytes is one short.
    const Case cases[] = {
        {"three indices in a 2-colour tile", 1, Pattern({1, 2}, 3), false},
        {"an index and 253 in a 2-colour tile", 1, Pattern({253}, 3), true},
        {"four indices and 253 in a 4-colour tile", 2, Pattern({1, 2, 3, 253}, 4), false},
        {"three indices and 253 in a 4-colour tile", 2, Pattern({1, 2, 253}, 3), true},
        {"index 255", 3, Pattern({255}, 0), false},
        {"index 254", 3, Pattern({254}, 0), true},
        {"17 indices in a 16-colour tile", 3, Pattern({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0), false},
        {"short payload", 3, std::vector<std::uint8_t>(255, 1), false},
    };
    for (const Case& c : cases) {
        MicroTile* tile = MicroTile::Create(static_cast<COLOR_GROUP>(c.group));
        hx::mem::MemoryAtomList list;
        list.push_back(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
        EXPECT_EQ(static_cast<PaletteBasedTile*>(tile)->Deserialize(list, TestPalette()), c.accepted) << c.name;
        // An accepted payload is taken off the list completely; a refused one leaves the list at
        // its full length, so a failed read consumes nothing.
        EXPECT_EQ(list.size(), c.accepted ? 0u : c.bytes.size()) << c.name;
        MicroTile::Delete(tile);
    }
    TileHolder<SingleColorTile> single(MicroTile::Create(SINGLE_COLOR));
    hx::mem::MemoryAtomList list;
    list.push_back("\xFF", 1);
    EXPECT_FALSE(single->Deserialize(list, TestPalette()));
    EXPECT_EQ(list.size(), 1u);
}

TEST(PaletteTileTest, PaletteChangesAndExport) {
    Palette palette = TestPalette();
    TileHolder<PaletteTile4> tile(Read<2>(Pattern({3, 9, 253}, 9)));
    Palette exported(kPaletteSize, 0);
    // The result is the highest index the tile uses. The true-colour slot counts too, which gives
    // 253 here and 9 for the tile without it. Just the entries in use are written to the table,
    // with the unset colour for 253.
    EXPECT_EQ(tile->ExportColorTable(exported), 253);
    EXPECT_EQ(exported[3], palette[3]);
    EXPECT_EQ(exported[9], palette[9]);
    EXPECT_EQ(exported[253], kUnsetColor);
    TileHolder<PaletteTile4> plain(Read<2>(Pattern({3}, 9)));
    EXPECT_EQ(plain->ExportColorTable(exported), 9);

    // The map is looked up by old index, and 0xFFFFFFFF means the index stays. Index 9 becomes 12
    // and takes its colour from the palette passed in, so entry 12 must be set before the call.
    std::vector<std::uint32_t> map(256, 0xFFFFFFFFu);
    map[9] = 12;
    palette[12] = 0x00ABCDEFu;
    tile->ExchangeColorTable(map, palette);
    EXPECT_EQ(tile->GetEntry(0), 3u);
    EXPECT_EQ(tile->GetEntry(1), 12u);
    EXPECT_EQ(tile->GetColor(1), 0x00ABCDEFu);
    EXPECT_EQ(tile->GetColor(3), kUnsetColor) << "the true-colour slot stays";

    // Counted pixels stay with a moved index.
    Clouds adaptive(new SortedPixelClouds(253));
    adaptive->SetState(SortedPixelClouds::COLLECT);
    ClassifiedTile c;
    // This tile is declared after the adaptive palette and is therefore destroyed before it, which
    // lets it hand back its 100 pixels while the palette still exists.
    TileHolder<PaletteTile2> counted(MicroTile::Create(PALETTE_2));
    counted->CopyIn(nullptr, c.table, adaptive, c.tileClouds, 0);
    adaptive->SetState(SortedPixelClouds::FINISH);
    counted->FinishPaletteIndizes();
    map[0] = 12;
    counted->ExchangeColorTable(map, palette);
    EXPECT_EQ(counted->GetEntry(0), 12u | 100u << 16);
    EXPECT_EQ(counted->GetColor(0), 0x00ABCDEFu);
    // Index 12 exists just in the tile; the adaptive palette counted these pixels at index 0. Each
    // entry is looked up once, so 12 goes to 0 and is not sent on to 12 again by map[0].
    map[12] = 0;
    counted->ExchangeColorTable(map, palette);  // give the palette its pixels back at index 0
}

TEST(PaletteTileTest, DrawingWithAndWithoutTheTrueColorTile) {
    TileHolder<PaletteTile2> tile(Read<1>(Pattern({253}, 7)));
    const std::vector<std::uint32_t> trueColor(256, 0x00336699u);
    std::vector<std::uint32_t> out(256, 0);
    tile->CopyOut(out.data(), 16, trueColor.data(), 16, TileMask::g_allSet, hx::ColorFilter());
    EXPECT_EQ(out[0], 0x00336699u);
    EXPECT_EQ(out[1], TestPalette()[7]);
    // The overload without a true-colour source still writes pixel 0: the unset colour replaces
    // the 0x00336699 left by the call before.
    tile->CopyOut(out.data(), 16, TileMask::g_allSet, hx::ColorFilter());
    EXPECT_EQ(out[0], kUnsetColor);

    // The last pair of the filter acts on the lowest byte, where 0x99 + 0x10 = 0xA9 does not
    // overflow. That is why adding 16 to the whole word gives the right expected colour.
    tile->CopyOut(out.data(), 16, trueColor.data(), 16, TileMask::g_allSet, hx::ColorFilter(0, 1.0f, 0, 1.0f, 16, 1.0f));
    EXPECT_EQ(out[0], 0x00336699u + 16u) << "the filter applies to the true-colour pixel";
}

TEST(PaletteTileTest, SingleColorSummarizesTheWholeTile) {
    Clouds adaptive(new SortedPixelClouds(253));
    adaptive->SetState(SortedPixelClouds::COLLECT);
    // Five colours with 5000 pixels each are in the palette before the tile's 256 pixels arrive,
    // so the tile's colour ends at index 5. Reading a field that was never resolved, or slot 0,
    // would not pass for it.
    for (std::uint32_t i = 0; i < 5; ++i) adaptive->InsertPixelSet(CloudOf(0x00300000u * i + 0x10u, 5000));
    SortedPixelClouds tileClouds(16);
    PixelDescription table[256];
    for (PixelDescription& d : table) d.cloudId = tileClouds.InsertPixel(0x00123456u, 0);
    tileClouds.GetCloudById(0)->mRating = 2;
    TileHolder<SingleColorTile> single(MicroTile::Create(SINGLE_COLOR));
    single->CopyIn(nullptr, table, adaptive, tileClouds, 0);
    adaptive->SetState(SortedPixelClouds::FINISH);
    single->FinishPaletteIndizes();
    ASSERT_EQ(single->GetIndex(), 5u);
    EXPECT_EQ(single->GetColor(), 0x00123456u);

    std::vector<PixelColorCount> counts(255);
    // Ten pixels are already counted at index 5. Summarizing adds the tile's 256 to them, giving
    // 266, and replaces the reserved colour with the tile's own, so several tiles can be summed
    // into one table.
    counts[5] = {kReservedColor, 10};
    EXPECT_EQ(single->SummarizePixels(counts.data()), 256);
    EXPECT_EQ(counts[5].color, 0x00123456u);
    EXPECT_EQ(counts[5].count, 266);

    hx::mem::MemoryAtomList row;
    single->SerializeRow(row, 9);
    EXPECT_EQ(hx_test::Bytes(row), std::string(16, '\x05'));
}

TEST(PaletteTileTest, Equality) {
    // The two tiles share neither an index nor a colour, yet they compare equal under the full
    // mask. For these tiles a true result therefore does not mean that the pixels match.
    TileHolder<PaletteTile16> a(Read<3>(Pattern({1, 2}, 3))), b(Read<3>(Pattern({4}, 5)));
    EXPECT_TRUE(a->Equals(*b, TileMask::g_allSet));

    auto single = [](std::uint8_t index) {
        auto* t = static_cast<SingleColorTile*>(MicroTile::Create(SINGLE_COLOR));
        hx::mem::MemoryAtomList list;
        // The byte lives in the parameter, so the list may point to it only until this call ends;
        // Deserialize reads it before then.
        list.push_back(&index, 1);
        EXPECT_TRUE(t->Deserialize(list, TestPalette()));
        return t;
    };
    TileHolder<SingleColorTile> s1(single(4)), s2(single(4)), s3(single(5));
    // Single-colour tiles are told apart by their index even with a default mask, and a tile of
    // another group is unequal to them. A clone keeps the index and so equals its source.
    EXPECT_TRUE(s1->Equals(*s2, TileMask()));
    EXPECT_FALSE(s1->Equals(*s3, TileMask()));
    EXPECT_FALSE(s1->Equals(*a, TileMask()));
    TileHolder<MicroTile> copy(s3->Clone());
    EXPECT_TRUE(s3->Equals(*copy, TileMask()));
}
