// The compressed bitmap stream: tile-map codes, the palette and true-colour
// payloads, long walks, malformed streams, and a Python reader written from
// the format as an independent check of the writer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"
#include "mem/StatBitArray.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;

namespace {

// "4A 06" -> the two bytes.
std::string Hex(const std::string& text) {
    // Splitting on white space makes each group one byte, so "4A 06" needs the blank: "4A06" would
    // be read as a single number and cut down to its low byte, 06. An empty string gives no bytes.
    std::istringstream in(text);
    std::string out, byte;
    while (in >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
    return out;
}

// Lower-case digits with no blanks between the bytes, the form that the Python reader passes to
// bytes.fromhex.
std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable matters: with a signed char a byte such as 0xB3 would be
    // negative, and c >> 4 would index before the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

hx::mem::MemoryAtomList ListOf(const std::string& bytes) {
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return list;
}

// Builds a tile from its stream bytes, without the type byte that precedes it in a payload. The
// type must be a palette type because of the cast. A failed read is recorded by EXPECT_TRUE, but
// the tile is still returned, so the test goes on.
MicroTile* ReadTile(int type, const std::string& bytes) {
    auto* tile = static_cast<PaletteBasedTile*>(MicroTile::Create(static_cast<COLOR_GROUP>(type)));
    hx::mem::MemoryAtomList list = ListOf(bytes);
    EXPECT_TRUE(tile->Deserialize(list, Palette(kPaletteSize, 0)));
    return tile;
}

// The whole body of a single-colour tile is one byte, its palette index.
MicroTile* Single(std::uint8_t index) { return ReadTile(SINGLE_COLOR, std::string(1, static_cast<char>(index))); }

// A palette tile of the type whose pixels all name index, the first pixel first.
MicroTile* Indexed(int type, std::uint8_t first, std::uint8_t index) {
    // One index byte for each of the 16 x 16 pixels. A first pixel unlike the rest lets a test
    // tell tiles apart by their first byte.
    std::string bytes(256, static_cast<char>(index));
    bytes[0] = static_cast<char>(first);
    return ReadTile(type, bytes);
}

// The output of one Serialize call. The tiles value is its return value: the number of tiles
// written, or -1 when the walk has a gap that no tile-map code can hold.
struct Written {
    std::string map, payload;
    int tiles;
};

// Serializes one layer into fresh lists, so map and payload hold nothing from an earlier call.
// With clear set, the call also changes the caller's selection: the bits of the written tiles are
// reset.
Written Write(const LayeredBitmapEx& b, LAYER layer, const hx::Region& region, hx::StatBitArray* selection = nullptr,
              bool clear = false, const hx::StatBitArray* block = nullptr, hx::StatBitArray* sent = nullptr) {
    hx::mem::MemoryAtomList map, payload;
    const int tiles = b.Serialize(map, payload, layer, region, selection, clear, block, sent);
    return {hx_test::Bytes(map), hx_test::Bytes(payload), tiles};
}

// A row of width single-colour tiles at the given columns (index = column).
std::unique_ptr<LayeredBitmapEx> Row(int width, std::initializer_list<int> columns) {
    auto b = std::make_unique<LayeredBitmapEx>(hx::Point(width, 1));
    // Gives the palette layer a grid even when columns is empty. Row(5, {}) is expected to write a
    // skip over its five positions, while a layer without a grid writes nothing.
    b->PreserveWorkSize(hx::Rect(0, 0, 1, 1), PALETTE_LAYER);
    for (int x : columns) b->SetTile(hx::Point(x, 0), PALETTE_LAYER, Single(static_cast<std::uint8_t>(x)));
    return b;
}

}  // namespace

// Checks one or more codes of each length in both directions. A code holds a prefix, the skip, and
// the run minus one. For (3, 2) that is 00, then 00011, then 1, which makes 07; for (1, 20) it is
// 10, then 1, then 10011 for 19, which makes B3.
TEST(TileMapTest, CodeTable) {
    const struct {
        std::uint32_t skip, run;
        const char* hex;
    } cases[] = {
        {0, 1, "00"},          {3, 2, "07"},          {1, 3, "46"},          {1, 20, "B3"},
        {5, 100, "CA 63"},     {300, 1, "D9 60"},     {40, 40, "EA 27"},     {1000, 1, "F0 FA 00 00"},
        {16383, 16384, "FF FF FF FF"},
    };
    for (const auto& c : cases) {
        std::uint8_t code[4];
        const int n = ProcessTileFrequency::Encode(c.skip, c.run, code);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(code), n), Hex(c.hex)) << c.skip << "," << c.run;
        // The reader gives back c.skip empty positions, then c.run tiles.
        hx::mem::MemoryAtomList list = ListOf(Hex(c.hex));
        ProcessTileFrequency reader(list);
        int skipped = 0, run = 0;
        while (reader.GetNextTile() == 0) ++skipped;
        // The loop above has already taken the first tile of the run, so counting starts at 1. For
        // (3, 2) it sees three zeros and a one, and this loop takes the one tile left. The bound
        // is tested first, so the reader is not asked for a position past the code.
        for (run = 1; run < static_cast<int>(c.run) && reader.GetNextTile() == 1; ++run) {
        }
        EXPECT_EQ(skipped, static_cast<int>(c.skip));
        EXPECT_EQ(run, static_cast<int>(c.run));
    }
    std::uint8_t code[4];
    // Skip and run have at most 14 bits each. As the run is stored minus one, the limits are 16383
    // and 16384; one more in either field gives length 0, meaning no code.
    EXPECT_EQ(ProcessTileFrequency::Encode(16384, 1, code), 0);
    EXPECT_EQ(ProcessTileFrequency::Encode(0, 16385, code), 0);
}

// Checks the codes for small rows, including how a walk ends. Empty positions at the end need a
// code too, and since a code cannot hold a run of 0, it names a run of 1 that lies past the end of
// the region.
TEST(TileMapTest, WalksOfOneRow) {
    // 4A is skip 2, run 3 for columns 2 to 4. 06 is skip 3, run 1: it covers columns 5 to 7, and
    // its run falls outside the row.
    EXPECT_EQ(Write(*Row(8, {2, 3, 4}), PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 8, 1))).map, Hex("4A 06"));
    EXPECT_EQ(Write(*Row(5, {0, 1, 2, 3, 4}), PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 5, 1))).map, Hex("84"));
    // Skip 5, run 1: all five positions are empty and the run lies past the end. This differs from
    // an empty map, which carries no positions at all.
    EXPECT_EQ(Write(*Row(5, {}), PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 5, 1))).map, Hex("0A"));
    EXPECT_EQ(Write(*Row(3, {0, 2}), PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 3, 1))).map, Hex("00 02"));
    const Written none = Write(*Row(3, {0, 2}), PALETTE_LAYER, hx::Region());
    EXPECT_EQ(none.map + none.payload, "");
    EXPECT_EQ(none.tiles, 0);
    EXPECT_EQ(Write(*Row(3, {0}), TRUECOLOR_LAYER, hx::Region(hx::Rect(0, 0, 3, 1))).tiles, 0) << "no grid";

    // Reading "none written" empties the positions and takes no payload byte.
    auto b = Row(5, {0, 1, 2, 3, 4});
    hx::mem::MemoryAtomList map = ListOf(Hex("0A")), payload = ListOf("next");
    hx::BitArray received(hx::Point(5, 1));
    ASSERT_TRUE(b->Deserialize(PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 5, 1)), false, map, payload, received));
    // The old tiles are gone: a position that the map skips is cleared in the receiver, not left
    // as it was.
    EXPECT_EQ(b->GetNumberTiles(hx::Rect(0, 0, 5, 1), PALETTE_LAYER, LAYER_END), 0u);
    EXPECT_EQ(hx_test::Bytes(payload), "next");
    int count = 0;
    received.GetRgnBox(count);
    EXPECT_EQ(count, 0);

    // An empty tile map reads nothing and changes nothing.
    auto kept = Row(2, {1});
    hx::mem::MemoryAtomList empty;
    ASSERT_TRUE(kept->Deserialize(PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 2, 1)), false, empty, payload, received));
    EXPECT_NE(kept->GetTile(hx::Point(1, 0), PALETTE_LAYER), nullptr);
}

// Checks the prefix bytes between tiles. A byte with the high bit set names the type of the next
// tile; a byte n without it says that n + 1 more tiles of the current type follow, with no prefix
// between them.
TEST(BitmapStreamTest, PalettePayloadTypeAndRepeatBytes) {
    LayeredBitmapEx b(hx::Point(6, 1));
    b.SetTile(hx::Point(0, 0), PALETTE_LAYER, Single(11));
    b.SetTile(hx::Point(1, 0), PALETTE_LAYER, Single(12));
    b.SetTile(hx::Point(2, 0), PALETTE_LAYER, Single(13));
    b.SetTile(hx::Point(3, 0), PALETTE_LAYER, Indexed(PALETTE_16, 1, 2));
    b.SetTile(hx::Point(4, 0), PALETTE_LAYER, Indexed(PALETTE_16, 3, 4));
    b.SetTile(hx::Point(5, 0), PALETTE_LAYER, Indexed(PALETTE_2, 5, 6));
    const Written w = Write(b, PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 6, 1)));
    std::string t16a(256, '\x02'), t16b(256, '\x04'), t2(256, '\x06');
    t16a[0] = 1;
    t16b[0] = 3;
    t2[0] = 5;
    // 80 sets type 0 for tile 0B; 01 covers the two tiles 0C and 0D; 83 sets type 3 for the first
    // 16-colour tile; 00 covers one more of that type; 81 changes to type 1 for the last tile.
    EXPECT_EQ(w.payload, Hex("80 0B 01 0C 0D 83") + t16a + Hex("00") + t16b + Hex("81") + t2);
    EXPECT_EQ(w.tiles, 6);

    LayeredBitmapEx seventeen(hx::Point(17, 1));
    for (int x = 0; x < 17; ++x) seventeen.SetTile(hx::Point(x, 0), PALETTE_LAYER, Single(static_cast<std::uint8_t>(x)));
    const Written s = Write(seventeen, PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 17, 1)));
    // After the tile that follows the type byte, 0E covers 15 more tiles, indices 1 to 15. The
    // seventeenth tile needs a repeat byte of its own, 00, ahead of its index 10 (16).
    std::string expected = Hex("80 00 0E");
    for (int x = 1; x <= 15; ++x) expected += static_cast<char>(x);
    expected += Hex("00 10");
    EXPECT_EQ(s.payload, expected);

    // Layer 0 then layer 1 in one payload: the palette reader stops at the
    // first byte of the true-colour layer.
    seventeen.SetTile(hx::Point(16, 0), TRUECOLOR_LAYER, MicroTile::Create(TRUE_COLOR));
    std::fill_n(static_cast<TrueColorTile*>(seventeen.GetTile(hx::Point(16, 0), TRUECOLOR_LAYER))->Pixels(), 256,
                0x00FFFFFFu);
    // Each layer has its own tile map, but both append to one payload. They must therefore be read
    // back in the order they were written, each read taking its own bytes off the front.
    hx::mem::MemoryAtomList map0, map1, payload;
    const hx::Region row(hx::Rect(0, 0, 17, 1));
    seventeen.Serialize(map0, payload, PALETTE_LAYER, row, nullptr, false, nullptr, nullptr);
    seventeen.Serialize(map1, payload, TRUECOLOR_LAYER, row, nullptr, false, nullptr, nullptr);
    LayeredBitmapEx copy(hx::Point(1, 1));
    hx::BitArray received(hx::Point(17, 1));
    ASSERT_TRUE(copy.Deserialize(PALETTE_LAYER, row, false, map0, payload, received));
    // What is left is one true-colour tile: 256 pixels of two bytes. White becomes 0x7FFF, low
    // byte first, hence FF 7F.
    EXPECT_EQ(payload.size(), 512u);
    EXPECT_EQ(hx_test::Bytes(payload).substr(0, 2), Hex("FF 7F"));
    ASSERT_TRUE(copy.Deserialize(TRUECOLOR_LAYER, row, false, map1, payload, received));
    EXPECT_EQ(payload.size(), 0u);
    EXPECT_TRUE(copy.Equals(seventeen, PALETTE_LAYER, TRUECOLOR_LAYER));
    for (int x = 0; x < 17; ++x)
        EXPECT_EQ(static_cast<const SingleColorTile*>(copy.GetTile(hx::Point(x, 0), PALETTE_LAYER))->GetIndex(),
                  static_cast<std::uint32_t>(x));
    // Five bits are kept per channel and the low three come back as zero, so FF returns as F8.
    EXPECT_EQ(static_cast<const TrueColorTile*>(copy.GetTile(hx::Point(16, 0), TRUECOLOR_LAYER))->Pixels()[9],
              0x00F8F8F8u);
    EXPECT_TRUE(received.Get(16, 0));
}

// Checks the two-byte pixel, low byte first: one alpha bit, then five bits each of red, green and
// blue. The conversion loses the low three bits of each colour channel.
TEST(BitmapStreamTest, Rgb555Pixels) {
    {
        auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
        std::fill_n(tile->Pixels(), 256, 0x00FFFFFFu);
        // Alpha 80 sets the top bit; 12, 34 and 56 shorten to 00010, 00110 and 01010. Together
        // they make 0x88CA, stored as CA 88. Read back, the colours are 10, 30 and 50, and the
        // alpha bit widens to FF.
        tile->Pixels()[1] = 0x80123456u;
        hx::mem::MemoryAtomList list;
        tile->Serialize(list);
        const std::string bytes = hx_test::Bytes(list);
        EXPECT_EQ(bytes.substr(0, 4), Hex("FF 7F CA 88"));
        ASSERT_TRUE(tile->Deserialize(list));
        EXPECT_EQ(tile->Pixels()[0], 0x00F8F8F8u);
        EXPECT_EQ(tile->Pixels()[1], 0xFF103050u);
        hx::mem::MemoryAtomList shortList = ListOf(bytes.substr(0, 511));
        EXPECT_FALSE(tile->Deserialize(shortList));
        // A tile that is one byte short is refused before anything is taken from the list.
        EXPECT_EQ(shortList.size(), 511u);
        // This tile was never handed to a bitmap through SetTile, so the test frees it itself.
        MicroTile::Delete(tile);
    }
}

TEST(BitmapStreamTest, SelectionsAndSentSet) {
    LayeredBitmapEx b(hx::Point(6, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) b.SetTile(hx::Point(x, y), PALETTE_LAYER, Single(1));
    const hx::Region all(hx::Rect(0, 0, 6, 6));

    // One block bit stands for 3 x 3 tiles. The single bit lets through the 9 tiles at the top
    // left; tiles beyond the block array count as not selected.
    hx::StatBitArray block(hx::Point(1, 1));
    block.Set(0, 0);
    EXPECT_EQ(Write(b, PALETTE_LAYER, all, nullptr, false, &block).tiles, 9);

    hx::StatBitArray selection(hx::Point(6, 6)), sent(hx::Point(6, 6));
    // Two full rows give 12 bits, and taking out (2, 0) leaves 11 tiles in the walk.
    selection.Set(hx::Rect(0, 0, 6, 2));
    selection.Reset(2, 0);
    const Written w = Write(b, PALETTE_LAYER, all, &selection, true, nullptr, &sent);
    EXPECT_EQ(w.tiles, 11);
    // 01 covers tiles 0 and 1; A8 skips tile 2 and covers tiles 3 to 11; 30 skips the 24 positions
    // left of the 36.
    EXPECT_EQ(w.map, Hex("01 A8 30")) << "(0, 2), (1, 9), then the trailing skip as (24, 1)";
    EXPECT_EQ(selection.GetSumSetPositions(), 0) << "written bits cleared";
    EXPECT_EQ(sent.GetSumSetPositions(), 11);
    EXPECT_FALSE(sent.Get(2, 0));
}

// Checks walks longer than one code can describe. A long run can be split over several codes, but
// a long gap cannot, because each code ends in a run of at least one tile. Such a region has to be
// cut with SplitForStream before it is written.
TEST(BitmapStreamTest, LongWalksStayInStep) {
    // 20,000 positions all written: a run longer than any code.
    LayeredBitmapEx b(hx::Point(200, 100));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) b.SetTile(hx::Point(x, y), PALETTE_LAYER, Single(static_cast<std::uint8_t>(x)));
    const hx::Region all(hx::Rect(0, 0, 200, 100));
    const Written w = Write(b, PALETTE_LAYER, all);
    std::uint8_t a[4], c[4];
    // The run is split into 16384, the largest that fits, and the remaining 3616, both with skip
    // 0.
    const int na = ProcessTileFrequency::Encode(0, 16384, a), nc = ProcessTileFrequency::Encode(0, 20000 - 16384, c);
    EXPECT_EQ(w.map, std::string(reinterpret_cast<char*>(a), na) + std::string(reinterpret_cast<char*>(c), nc));
    // Starts without any size: an accepted layer makes the grid grow to the region it covers.
    LayeredBitmapEx copy(hx::Point(0, 0));
    hx::mem::MemoryAtomList map = ListOf(w.map), payload = ListOf(w.payload);
    hx::BitArray received(hx::Point(200, 100));
    ASSERT_TRUE(copy.Deserialize(PALETTE_LAYER, all, false, map, payload, received));
    EXPECT_EQ(copy.GetNumberTiles(hx::Rect(0, 0, 200, 100), PALETTE_LAYER, LAYER_END), 20000u);

    // A gap of 19,999 positions has no code: nothing is written at all.
    LayeredBitmapEx sparse(hx::Point(200, 100));
    sparse.SetTile(hx::Point(199, 99), PALETTE_LAYER, Single(1));
    hx::StatBitArray sent(hx::Point(200, 100));
    // The lists start with a byte each, so the check below shows that a refused walk leaves
    // earlier output in place and adds no partial codes or tiles after it.
    hx::mem::MemoryAtomList map2 = ListOf("m"), payload2 = ListOf("p");
    EXPECT_EQ(sparse.Serialize(map2, payload2, PALETTE_LAYER, all, nullptr, false, nullptr, &sent), -1);
    EXPECT_EQ(hx_test::Bytes(map2) + hx_test::Bytes(payload2), "mp");
    EXPECT_EQ(sent.GetSumSetPositions(), 0);

    // Cut into pieces, the same walk and a whole 3840 x 2160 frame travel.
    for (const hx::Region& piece : LayeredBitmapEx::SplitForStream(all)) EXPECT_EQ(Write(sparse, PALETTE_LAYER, piece).tiles >= 0, true);
    // At 16 x 16 pixels per tile, 3840 x 2160 is 240 x 135 tiles, or 32,400 positions.
    LayeredBitmapEx frame(hx::Point(240, 135)), received4k(hx::Point(0, 0));
    // Leaves one position in five empty, shifted from row to row, so that the pieces contain many
    // short runs and gaps.
    for (int y = 0; y < 135; ++y)
        for (int x = 0; x < 240; ++x)
            if ((x * 7 + y * 3) % 5 != 0) frame.SetTile(hx::Point(x, y), PALETTE_LAYER, Single(static_cast<std::uint8_t>(y)));
    const std::vector<hx::Region> pieces = LayeredBitmapEx::SplitForStream(hx::Region(hx::Rect(0, 0, 240, 135)));
    ASSERT_GE(pieces.size(), 2u);
    std::uint32_t area = 0;
    hx::BitArray got(hx::Point(240, 135));
    for (const hx::Region& piece : pieces) {
        // A piece of at most 16,383 positions cannot contain a gap longer than the largest skip,
        // so writing it cannot fail for want of a code.
        EXPECT_LE(piece.Area(), 16383u);
        area += piece.Area();
        const Written p = Write(frame, PALETTE_LAYER, piece);
        ASSERT_GE(p.tiles, 0);
        hx::mem::MemoryAtomList pm = ListOf(p.map), pp = ListOf(p.payload);
        ASSERT_TRUE(received4k.Deserialize(PALETTE_LAYER, piece, false, pm, pp, got));
        EXPECT_EQ(pp.size(), 0u);
    }
    // Equal areas, together with the equal tiles checked below, show that the pieces cover the
    // frame without overlap.
    EXPECT_EQ(area, 240u * 135u);
    ASSERT_EQ(received4k.GetSize(), hx::Point(240, 135));
    EXPECT_TRUE(received4k.Equals(frame, PALETTE_LAYER, TRUECOLOR_LAYER));
    EXPECT_EQ(received4k.GetNumberTiles(hx::Rect(0, 0, 240, 135), PALETTE_LAYER, LAYER_END),
              frame.GetNumberTiles(hx::Rect(0, 0, 240, 135), PALETTE_LAYER, LAYER_END));
}

// Checks that a bad layer is refused as a unit. Whatever was decoded before the error must not
// show: grid size, tiles, payload and received bits all stay as they were, and one error line is
// logged.
TEST(BitmapStreamTest, MalformedLayersAreRefusedWhole) {
    const std::string tile3(256, '\x03');
    // The body now holds indices 1, 2 and 3, one more than a 2-colour tile can have.
    std::string threeIndices = tile3;
    threeIndices[0] = 1;
    threeIndices[1] = 2;
    struct Case {
        const char* name;
        LAYER layer;
        hx::Rect region;
        std::string map, payload;
    };
    // Several cases begin with valid data, so that the error comes after a good tile. In the
    // first, map 01 announces two tiles and 80 01 is a proper first one; the type byte 8F then
    // fails. In the truncated tile map, 00 describes one of three positions. C0 opens a two-byte
    // code whose second byte is absent.
    const Case cases[] = {
        {"type byte 0x8F", PALETTE_LAYER, hx::Rect(0, 0, 2, 1), Hex("01"), Hex("80 01 8F")},
        {"true-colour type in the palette layer", PALETTE_LAYER, hx::Rect(0, 0, 1, 1), Hex("00"), Hex("84")},
        {"repeat byte before any type byte", PALETTE_LAYER, hx::Rect(0, 0, 1, 1), Hex("00"), Hex("00 05")},
        {"truncated tile map", PALETTE_LAYER, hx::Rect(0, 0, 3, 1), Hex("00"), Hex("80 01")},
        {"truncated two-byte code", PALETTE_LAYER, hx::Rect(0, 0, 3, 1), Hex("C0"), Hex("80 01")},
        {"truncated payload", PALETTE_LAYER, hx::Rect(0, 0, 2, 1), Hex("01"), Hex("80 01")},
        {"truncated palette tile", PALETTE_LAYER, hx::Rect(0, 0, 1, 1), Hex("00"), Hex("83") + tile3.substr(9)},
        {"three indices in a 2-colour tile", PALETTE_LAYER, hx::Rect(0, 0, 1, 1), Hex("00"), Hex("81") + threeIndices},
        {"index 255", PALETTE_LAYER, hx::Rect(0, 0, 1, 1), Hex("00"), Hex("80 FF")},
        {"region below 0", PALETTE_LAYER, hx::Rect(-1, 0, 1, 1), Hex("01"), Hex("80 01 00 02")},
        {"region beyond 2,048 tiles", PALETTE_LAYER, hx::Rect(0, 2040, 1, 2049), Hex("00"), Hex("80 01")},
        {"truncated true-colour tile", TRUECOLOR_LAYER, hx::Rect(0, 0, 1, 1), Hex("00"), std::string(511, '\x01')},
    };
    hx_test::LogCapture log(hx::LogError);
    int lines = 0;
    for (const Case& c : cases) {
        // A new bitmap for each case, so that damage from one case could not hide in the next.
        // Three palette tiles and the true-colour tile make the count of 4 checked below.
        auto b = Row(3, {0, 1, 2});
        b->SetTile(hx::Point(1, 0), TRUECOLOR_LAYER, MicroTile::Create(TRUE_COLOR));
        // The hash is taken of the palette layer, where an overwritten tile would keep the tile
        // count the same and go unnoticed there.
        const std::uint16_t before = b->GetHash(PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 3, 1)));
        hx::mem::MemoryAtomList map = ListOf(c.map), payload = ListOf(c.payload);
        hx::BitArray received(hx::Point(3, 1));
        EXPECT_FALSE(b->Deserialize(c.layer, hx::Region(c.region), false, map, payload, received)) << c.name;
        ++lines;
        EXPECT_EQ(b->GetSize(), hx::Point(3, 1)) << c.name << ": the grid never grows";
        EXPECT_EQ(b->GetHash(PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 3, 1))), before) << c.name;
        EXPECT_EQ(b->GetNumberTiles(hx::Rect(0, 0, 3, 1), PALETTE_LAYER, LAYER_END), 4u) << c.name;
        EXPECT_EQ(hx_test::Bytes(payload), c.payload) << c.name << ": the payload keeps its bytes";
        int count = 0;
        received.GetRgnBox(count);
        EXPECT_EQ(count, 0) << c.name;
    }
    // The log is written in order: after the marker every line has arrived.
    HX_LOG(hx::LogError) << "end of the malformed layers" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of the malformed layers"));
    const std::string text = log.Text();
    int found = 0;
    // Counts the log lines by a phrase they share. The marker line does not contain it, so it is
    // not counted.
    for (std::size_t at = text.find("bitmap stream"); at != std::string::npos; at = text.find("bitmap stream", at + 1))
        ++found;
    EXPECT_EQ(found, lines) << "one log line per refused layer";
}

// The tile map and palette payload read by a Python program written from
// the format: the walk positions it finds written, with each tile's type and
// first index byte, and the payload bytes it used.
TEST(BitmapStreamTest, PythonReaderAgreesWithTheWriter) {
    // Each entry of ROWS gives a prefix, its bit count, and the widths of skip and run. The code
    // length follows from their sum: 2 + 5 + 1 bits is one byte, 4 + 14 + 14 is four. The flags
    // may run one past the walk because of the closing run; zip stops at the shorter list and
    // drops it. For each line of input the script prints the tiles found and the number of payload
    // bytes used.
    static const char* kReader = R"PY(
import sys
ROWS = [(0, 2, 5, 1), (1, 2, 4, 2), (2, 2, 1, 5), (12, 4, 3, 9), (13, 4, 9, 3), (14, 4, 6, 6), (15, 4, 14, 14)]
def pairs(data):
    pos = 0
    while pos < len(data):
        for prefix, pb, sb, rb in ROWS:
            if data[pos] >> (8 - pb) == prefix:
                break
        n = (pb + sb + rb) // 8
        v = int.from_bytes(data[pos:pos + n], "big")
        pos += n
        yield (v >> rb) & ((1 << sb) - 1), (v & ((1 << rb) - 1)) + 1
for line in sys.stdin:
    rects, tmap, payload = line.strip().split("|")
    walk = []
    for r in filter(None, rects.split(";")):
        l, t, rr, b = map(int, r.split(","))
        walk += [(x, y) for y in range(t, b) for x in range(l, rr)]
    flags = []
    for s, n in pairs(bytes.fromhex(tmap)):
        flags += [False] * s + [True] * n
    payload = bytes.fromhex(payload)
    p, kind, repeat, out = 0, None, 0, []
    for (x, y), written in zip(walk, flags):
        if not written:
            continue
        if repeat > 0:
            repeat -= 1
        else:
            b = payload[p]
            p += 1
            if b & 0x80:
                kind = b & 0x7F
            else:
                repeat = b
        out.append("%d,%d,%d,%d" % (x, y, kind, payload[p]))
        p += 1 if kind == 0 else 256
    print(" ".join(out) + ";" + str(p))
)PY";
    // The fixed seed makes the rounds repeatable, so a failure can be run again.
    std::mt19937 rng(2024);
    std::string input, expected;
    for (int round = 0; round < 40; ++round) {
        const int w = 4 + static_cast<int>(rng() % 20), h = 4 + static_cast<int>(rng() % 12);
        LayeredBitmapEx b(hx::Point(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Types 1 to 3 give palette tiles and 0 a single colour; 4 and 5 set nothing,
                // which leaves about a third of the positions empty.
                const int type = static_cast<int>(rng() % 6);
                const auto index = static_cast<std::uint8_t>(rng() % 253);
                if (type == 0) b.SetTile(hx::Point(x, y), PALETTE_LAYER, Single(index));
                if (type >= 1 && type <= 3) b.SetTile(hx::Point(x, y), PALETTE_LAYER, Indexed(type, index, 7));
            }
        hx::Region region;
        for (int i = 0; i < 3; ++i) {
            const int l = static_cast<int>(rng() % w), t = static_cast<int>(rng() % h);
            // The right edge is at least l + 1 and at most w, and the bottom likewise with h, so
            // each rectangle is non-empty and inside the grid. The rectangles may overlap; the
            // region merges them.
            region.AddRect(hx::Rect(l, t, l + 1 + static_cast<int>(rng() % (w - l)), t + 1 + static_cast<int>(rng() % (h - t))));
        }
        // The block size is rounded up so that the last columns and rows have a block bit too: a
        // width of 4 tiles needs 2 blocks.
        hx::StatBitArray selection(hx::Point(w, h)), block(hx::Point((w + 2) / 3, (h + 2) / 3));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (rng() % 4 != 0) selection.Set(x, y);
        for (int y = 0; y < block.Height(); ++y)
            for (int x = 0; x < block.Width(); ++x)
                if (rng() % 3 != 0) block.Set(x, y);
        // The two periods give all four combinations: round 0 uses neither filter, round 1 the
        // selection, round 2 the blocks and round 5 both.
        const bool useSelection = round % 2 == 1, useBlock = round % 3 == 2;
        hx::StatBitArray kept = selection;

        hx::Rectlist rects;
        // The order of these rectangles is the order of the walk. The same list goes to the Python
        // reader and drives the expected tiles, each rectangle being taken row by row.
        region.GetRegionData(rects, true, true, 0);
        std::string line, want;
        int bytes = 0;
        for (const hx::Rect& r : rects) {
            line += std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                    std::to_string(r.bottom) + ";";
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    const MicroTile* t = b.GetTile(hx::Point(x, y), PALETTE_LAYER);
                    // Repeats the writer's choice of tiles by hand. It has to come before the call
                    // to Write, which clears the selection bits it reads here.
                    if (!t || (useSelection && !selection.Get(x, y)) || (useBlock && !block.Get(x / 3, y / 3))) continue;
                    hx::mem::MemoryAtomList one;
                    static_cast<const PaletteBasedTile*>(t)->Serialize(one);
                    want += (want.empty() ? "" : " ") + std::to_string(x) + "," + std::to_string(y) + "," +
                            std::to_string(t->GetType()) + "," + std::to_string(static_cast<unsigned char>(hx_test::Bytes(one)[0]));
                    bytes += static_cast<int>(one.size());
                }
        }
        const Written written = Write(b, PALETTE_LAYER, region, useSelection ? &selection : nullptr, true,
                                      useBlock ? &block : nullptr, nullptr);
        ASSERT_GE(written.tiles, 0);
        input += line + "|" + ToHex(written.map) + "|" + ToHex(written.payload) + "\n";
        // The payload's type and repeat bytes come on top of the tile bytes.
        expected += want + ";" + std::to_string(written.payload.size()) + "\n";
        EXPECT_LE(bytes, static_cast<int>(written.payload.size()));

        // Our own reader agrees with our writer.
        LayeredBitmapEx copy(hx::Point(0, 0));
        hx::mem::MemoryAtomList map = ListOf(written.map), payload = ListOf(written.payload);
        hx::BitArray received(hx::Point(w, h));
        ASSERT_TRUE(copy.Deserialize(PALETTE_LAYER, region, false, map, payload, received));
        EXPECT_EQ(payload.size(), 0u);
        if (useSelection) {
            // Write was called with clear set, so a tile that arrived must have lost its selection
            // bit. Bits of positions that were not written may still be set.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    EXPECT_FALSE(received.Get(x, y) && selection.Get(x, y)) << "the clear-selection flag";
        }
        (void)kept;
    }
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("reader.py"), kReader);
    hx_test::WriteFile(dir.file("input"), input);
    // All 40 rounds are compared in one string, one line per round, so a reader that stops early
    // fails as well.
    EXPECT_EQ(hx_test::CommandOutput("/usr/bin/python3 " + dir.file("reader.py") + " < " + dir.file("input")),
              expected);
}
