// Tile types without a palette: true colour, DCT and reference tiles, the
// pixel mask, creation by type and the per-class pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "Crc16.h"
#include "Threads.h"
#include "TileHolder.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/PaletteTiles.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;
using tile_test::TileHolder;

namespace {

// The right and bottom edges are exclusive: Rect(1, 1, 2, 2) is the single pixel 17.
TileMask MaskOf(const hx::Rect& r) {
    TileMask m;
    m.AddMask(hx::Region(r));
    return m;
}

// A buffer of 16 rows of stride pixels. Where the stride is above 16, the gap after each row holds
// the value too, so a write into it can be seen.
std::vector<std::uint32_t> Filled(std::uint32_t value, int stride = 16) {
    return std::vector<std::uint32_t>(static_cast<std::size_t>(stride) * 16, value);
}

}  // namespace

TEST(PixelMaskTest, AddMaskAndClassification) {
    TileMask whole;
    EXPECT_EQ(whole.AddMask(hx::Region(hx::Rect(0, 0, 16, 16))), 256);
    EXPECT_EQ(whole.count(), 256);
    EXPECT_EQ(whole.Classify(), TileMask::Full);

    TileMask part;
    EXPECT_EQ(part.AddMask(hx::Region(hx::Rect(2, 3, 5, 4))), 3);
    EXPECT_EQ(part.count(), 3);
    // A pixel's bit is 16 * y + x, so row 3 from column 2 gives 3 * 16 + 2 = 50 up to 52.
    for (int bit : {50, 51, 52}) EXPECT_TRUE(part.test(bit)) << bit;
    // Word 1 holds bits 32 to 63, and bit 50 is its bit 50 - 32 = 18.
    EXPECT_EQ(part.word(1), 0x7u << 18);
    EXPECT_EQ(part.Classify(), TileMask::Partial);

    // A region of two rectangles counts both; the mask is rebuilt each time.
    hx::Region two(hx::Rect(0, 0, 2, 1));
    two.AddRect(hx::Rect(14, 15, 16, 16));
    // Four, not seven: the three bits of the earlier call are gone.
    EXPECT_EQ(part.AddMask(two), 4);
    EXPECT_TRUE(part.test(0) && part.test(1) && part.test(254) && part.test(255));
    EXPECT_EQ(part.count(), 4);

    EXPECT_EQ(TileMask().Classify(), TileMask::Empty);
}

TEST(PixelMaskTest, AllSetIsAConstantFromTheStart) {
    // Constant-initialised: every bit set before any tile operation ran.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(TileMask::g_allSet.word(i), 0xFFFFFFFFu);
    EXPECT_EQ(TileMask::g_allSet.Classify(), TileMask::Full);
    EXPECT_EQ(hx::Bitset<40>::AllSet().count(), 40);
    // 40 bits take one full word and 8 bits of the next. The 24 spare bits stay clear, as count()
    // and whole-word comparisons need.
    EXPECT_EQ(hx::Bitset<40>::AllSet().word(1), 0xFFu);
}

TEST(MicroTileTest, CreateAndDeleteByType) {
    {
        // Value 5 also yields a true-colour tile, which reports TRUE_COLOR: the type asked for and
        // the type reported can differ, so code must go by GetType.
        TileHolder<TrueColorTile> t(static_cast<COLOR_GROUP>(5));
        ASSERT_NE(t.tile, nullptr);
        EXPECT_EQ(t->GetType(), TRUE_COLOR);
    }
    // Values outside the known types give null rather than some default tile, so callers with a
    // type from elsewhere must check the result.
    EXPECT_EQ(MicroTile::Create(static_cast<COLOR_GROUP>(8)), nullptr);
    EXPECT_EQ(MicroTile::Create(static_cast<COLOR_GROUP>(-1)), nullptr);
    {
        TileHolder<DctTile> d(DCT);
        ASSERT_NE(d.tile, nullptr);
        EXPECT_EQ(d->GetType(), DCT);
        // The memory comes from a pool and may have held another tile, so creation has to clear
        // the coefficients.
        for (int i = 0; i < DctTile::kCoefficients; ++i) ASSERT_EQ(d->Coefficients()[i], 0) << i;
    }
    {
        TileHolder<ReferenceTile> r(REFERENCE);
        ASSERT_NE(r.tile, nullptr);
        EXPECT_EQ(r->GetType(), REFERENCE);
        EXPECT_TRUE(r->CheckConsistency());
    }
    MicroTile::Delete(nullptr);
    EXPECT_FALSE(HasSimdSupport());
    EXPECT_EQ(g_bit_per_pixel_per_group[3], 4);
}

TEST(TrueColorTileTest, CopyInFullMaskClearsTopBytePartialKeepsIt) {
    TileHolder<TrueColorTile> t(TRUE_COLOR);
    const std::vector<std::uint32_t> src = Filled(0xFF123456u, 20);
    // The source stride differs from the tile's 16, so tile pixel 255 comes from source element 15
    // * 20 + 15 = 315.
    t->CopyIn(src.data(), 20, TileMask::g_allSet);
    EXPECT_EQ(t->Pixels()[0], 0x00123456u);
    EXPECT_EQ(t->Pixels()[255], 0x00123456u);

    // A mask with every bit set but not g_allSet takes the full path too.
    TileMask all;
    all.set();
    std::vector<std::uint32_t> other = Filled(0xAB000001u);
    t->CopyIn(other.data(), 16, all);
    EXPECT_EQ(t->Pixels()[17], 0x00000001u);

    // The mask covers pixel 17 alone. It takes the source word with its top byte 0xFF, which
    // CopyOut later uses for blending, while its neighbour 16 keeps the earlier value.
    t->CopyIn(src.data(), 20, MaskOf(hx::Rect(1, 1, 2, 2)));
    EXPECT_EQ(t->Pixels()[17], 0xFF123456u);
    EXPECT_EQ(t->Pixels()[16], 0x00000001u);

    t->CopyIn(src.data(), 20, TileMask());
    EXPECT_EQ(t->Pixels()[16], 0x00000001u);
}

TEST(TrueColorTileTest, CopyOutThroughFilters) {
    struct Case {
        const char* name;
        std::uint32_t pixel, destination;
        hx::ColorFilter filter;
        std::uint32_t expected;
    };
    // The filter's arguments are offset and scale for red, then green, then blue. Results are
    // limited to a byte: 10 + 300 and 200 * 2 both give 255, and 16 - 40 gives 0. A top byte
    // weighs the destination: at 128 the red of the tile becomes 255 * 127 / 256 = 126 (0x7E) and
    // the blue of the destination 255 * 128 / 256 = 127 (0x7F), both rounded down.
    const Case cases[] = {
        {"identity", 0x00102030u, 0x00FFFFFFu, hx::ColorFilter(), 0x00102030u},
        {"opaque top byte 255 keeps nothing of the tile", 0xFF102030u, 0x00000000u, hx::ColorFilter(), 0x00000000u},
        {"top byte 128 blends", 0x80FF0000u, 0x000000FFu, hx::ColorFilter(), 0x007E007Fu},
        {"red offset +300 limits to 255", 0x000A0000u, 0u, hx::ColorFilter(300, 1.0f), 0x00FF0000u},
        {"green scale 2.0 limits to 255", 0x0000C800u, 0u, hx::ColorFilter(0, 1.0f, 0, 2.0f), 0x0000FF00u},
        {"negative blue offset limits to 0", 0x00000010u, 0u, hx::ColorFilter(0, 1.0f, 0, 1.0f, -40, 1.0f),
         0x00000000u},
    };
    for (const Case& c : cases) {
        TileHolder<TrueColorTile> t(TRUE_COLOR);
        const std::vector<std::uint32_t> src = Filled(c.pixel);
        t->CopyIn(src.data(), 16, MaskOf(hx::Rect(0, 0, 16, 1)));  // partial: keeps the top byte
        std::vector<std::uint32_t> dst = Filled(c.destination);
        t->CopyOut(dst.data(), 16, MaskOf(hx::Rect(0, 0, 16, 1)), c.filter);
        EXPECT_EQ(dst[5], c.expected) << c.name;
        // Element 16 starts row 1, just past the one-row mask.
        EXPECT_EQ(dst[16], c.destination) << c.name << ": outside the mask";
    }

    TileHolder<TrueColorTile> t(TRUE_COLOR);
    const std::vector<std::uint32_t> src = Filled(0x00445566u);
    t->CopyIn(src.data(), 16, TileMask::g_allSet);
    std::vector<std::uint32_t> dst = Filled(7u, 24);
    t->CopyOut(dst.data(), 24, TileMask::g_allSet, hx::ColorFilter());
    EXPECT_EQ(dst[15 * 24 + 15], 0x00445566u);
    // The tile's last row ends at column 15; column 16 of the wider destination must keep its
    // value.
    EXPECT_EQ(dst[15 * 24 + 16], 7u) << "stride gap untouched";
    // The filter would change the red channel, so a pixel drawn despite the empty mask would show.
    t->CopyOut(dst.data(), 24, TileMask(), hx::ColorFilter(100, 1.0f));
    EXPECT_EQ(dst[0], 0x00445566u) << "an empty mask draws nothing";
}

TEST(TrueColorTileTest, EqualsByMaskAndType) {
    TileHolder<TrueColorTile> a(TRUE_COLOR), b(TRUE_COLOR);
    std::vector<std::uint32_t> src = Filled(0x00112233u);
    a->CopyIn(src.data(), 16, TileMask::g_allSet);
    // The two tiles differ in pixel 40 alone, which is column 8 of row 2.
    src[40] = 0x00000000u;
    b->CopyIn(src.data(), 16, TileMask::g_allSet);

    // With no bit set there is nothing to compare, so tiles of the same type are equal.
    EXPECT_TRUE(a->Equals(*b, TileMask()));
    EXPECT_FALSE(a->Equals(*b, TileMask::g_allSet));
    // Rows 0 and 1 are pixels 0 to 31 and miss the difference; the next mask is exactly pixel 40.
    EXPECT_TRUE(a->Equals(*b, MaskOf(hx::Rect(0, 0, 16, 2))));
    EXPECT_FALSE(a->Equals(*b, MaskOf(hx::Rect(8, 2, 9, 3))));
    EXPECT_TRUE(b->Equals(src.data(), 16, TileMask::g_allSet));
    EXPECT_FALSE(a->Equals(src.data(), 16, TileMask::g_allSet));

    TileHolder<MicroTile> copy(b->Clone());
    EXPECT_TRUE(b->Equals(*copy, TileMask::g_allSet));

    TileHolder<DctTile> dct(DCT);
    // The type is checked before the mask: tiles of different types differ even where an empty
    // mask would make two true-colour tiles equal.
    EXPECT_FALSE(a->Equals(*dct, TileMask()));
    EXPECT_FALSE(dct->Equals(*a, TileMask::g_allSet));
}

TEST(TrueColorTileTest, TwentyFourBitRowsAndHash) {
    TileHolder<TrueColorTile> t(TRUE_COLOR);
    std::vector<std::uint32_t> src(256);
    for (int p = 0; p < 256; ++p) src[p] = 0xEE000000u | static_cast<std::uint32_t>(p * 0x010203);
    // Two partial copies cover the whole tile. One copy with a full mask would clear the top
    // bytes, which the checks below need.
    t->CopyIn(src.data(), 16, MaskOf(hx::Rect(0, 0, 16, 15)));  // top bytes kept where copied
    t->CopyIn(src.data(), 16, MaskOf(hx::Rect(0, 15, 16, 16)));

    std::vector<std::uint32_t> rows(13 * 16, 0xCCCCCCCCu);  // 12 words a row plus one spare
    // The stride is in 32-bit words, not bytes: 16 pixels of 3 bytes fill 12 words, and the
    // thirteenth is padding.
    t->CopyOut24(rows.data(), 13);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rows.data());
    const std::uint32_t p1 = t->Pixels()[1];
    // Pixel 1 starts at byte 3, in the order red, green, blue. Its channels are 1, 2 and 3, so a
    // swapped order would show.
    EXPECT_EQ(bytes[3], static_cast<std::uint8_t>(p1 >> 16));
    EXPECT_EQ(bytes[4], static_cast<std::uint8_t>(p1 >> 8));
    EXPECT_EQ(bytes[5], static_cast<std::uint8_t>(p1));
    EXPECT_EQ(rows[12], 0xCCCCCCCCu) << "48 bytes a row, the rest untouched";

    TileHolder<TrueColorTile> back(TRUE_COLOR);
    back->CopyIn24(rows.data(), 13);
    // The 24-bit form has no room for the top byte, so it comes back as 0.
    for (int p = 0; p < 256; ++p) ASSERT_EQ(back->Pixels()[p], t->Pixels()[p] & 0xFFFFFFu) << p;

    // The hash is the pixel words' bytes, least significant first.
    std::vector<std::uint8_t> expected;
    for (int p = 0; p < 256; ++p)
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(t->Pixels()[p] >> (8 * i)));
    // Both checksums must start from the same value, as each result depends on it. The top bytes
    // kept in the tile are part of the hash, so tiles that differ in them alone have different
    // input to it.
    hx::Crc16 reference(0xFFFF), hashed(0xFFFF);
    reference.crc16_update(expected.data(), expected.size());
    t->UpdateHash(hashed);
    EXPECT_EQ(hashed.mCrc, reference.mCrc);
}

TEST(DctTileTest, CheckInputEqualsCloneAndHash) {
    TileHolder<DctTile> d(DCT);
    std::int16_t block[64] = {};
    block[0] = 2047;
    block[63] = -2047;
    // The accepted range is symmetric, from -2047 to 2047. The -2048 tried below is refused
    // although the type could hold it.
    EXPECT_TRUE(d->CheckInput(block));
    block[10] = 2048;
    EXPECT_FALSE(d->CheckInput(block));
    block[10] = -2048;
    EXPECT_FALSE(d->CheckInput(block));

    // The values run from -5000 upwards and change with each index, so both signs and both bytes
    // of a coefficient are used. Writing through Coefficients() is not held to the range of
    // CheckInput.
    for (int i = 0; i < DctTile::kCoefficients; ++i) d->Coefficients()[i] = static_cast<std::int16_t>(i * 37 - 5000);
    TileHolder<DctTile> copy(d->Clone());
    // A DCT tile has no pixels to select, so the mask is ignored: the copy is compared in full
    // even with an empty one.
    EXPECT_TRUE(d->Equals(*copy, TileMask()));
    // A single bit in a late coefficient has to be enough to make the tiles differ.
    copy->Coefficients()[383] ^= 1;
    EXPECT_FALSE(d->Equals(*copy, TileMask::g_allSet));

    std::vector<std::uint8_t> expected;
    for (int i = 0; i < DctTile::kCoefficients; ++i) {
        const auto v = static_cast<std::uint16_t>(d->Coefficients()[i]);
        // Each coefficient enters the hash as two bytes, low byte first, with negative values in
        // two's complement.
        expected.push_back(static_cast<std::uint8_t>(v));
        expected.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    hx::Crc16 reference(0xFFFF), hashed(0xFFFF);
    reference.crc16_update(expected.data(), expected.size());
    d->UpdateHash(hashed);
    EXPECT_EQ(hashed.mCrc, reference.mCrc);
}

TEST(ReferenceTileTest, BrightnessCodesAndGreyPicture) {
    // White has brightness 223, binary 11 01 11 11. In row 0, column k keeps bits 2k and 2k + 1 of
    // it, so from the lowest pair up the codes are 3, 3, 1, 3.
    const int codes[4] = {3, 3, 1, 3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ReferenceTile::BrightnessCode(0xFFFFFFu, k, 0), static_cast<std::uint32_t>(codes[k])) << k;
        EXPECT_EQ(ReferenceTile::BrightnessCode(0x00000000u, 0, k), 0u);
    }
    EXPECT_EQ(ReferenceTile::BrightnessCode(0xFF000000u, 0, 0), 0u) << "top byte ignored";

    TileHolder<ReferenceTile> r(REFERENCE);
    const std::vector<std::uint32_t> white = Filled(0x00FFFFFFu);
    r->CopyIn(white.data(), 16, TileMask::g_allSet);
    // The four codes 11 11 01 11 make the byte 0xF7, repeated for each group of four columns.
    EXPECT_EQ(r->Rows()[0], 0xF7F7F7F7u) << "codes 3,3,1,3 from column 0 in the top bits";
    std::vector<std::uint32_t> out = Filled(0x12345678u);
    // The filter would shift and double red, but the grey comes out unchanged: reference tiles
    // ignore it.
    r->CopyOut(out.data(), 16, TileMask::g_allSet, hx::ColorFilter(50, 2.0f));
    // 0xDF is 223 again. A pixel stores just two bits of its brightness, so CopyOut has to draw on
    // the codes of neighbouring pixels for the other six.
    for (int p = 0; p < 256; ++p) ASSERT_EQ(out[p], 0x00DFDFDFu) << p;

    out = Filled(1u);
    r->CopyOut(out.data(), 16, MaskOf(hx::Rect(3, 3, 4, 4)), hx::ColorFilter());
    EXPECT_EQ(out[3 * 16 + 3], 0x00DFDFDFu);
    EXPECT_EQ(out[3 * 16 + 2], 1u);

    // A partial CopyIn changes only the masked codes.
    const std::vector<std::uint32_t> black = Filled(0u);
    r->CopyIn(black.data(), 16, MaskOf(hx::Rect(0, 0, 1, 1)));
    // The code of column 0 goes from 3 to 0 and the others stay, so the leading digit 1111 becomes
    // 0011.
    EXPECT_EQ(r->Rows()[0], 0x37F7F7F7u);
}

TEST(ReferenceTileTest, AFullCopyHoldsEachPixelsCode) {
    // Varied pixels in a buffer wider than the tile: every row word is the
    // codes of its pixels, column 0 in the top bits.
    std::vector<std::uint32_t> px(16 * 20);
    std::uint32_t v = 12345;
    // Unsigned arithmetic wraps, so the sequence is well defined and the same on each run. The top
    // bytes vary as well, and the codes must not depend on them.
    for (std::uint32_t& p : px) p = v = v * 1103515245u + 12345u;
    TileHolder<ReferenceTile> r(REFERENCE);
    r->CopyIn(px.data(), 20, TileMask::g_allSet);
    for (int y = 0; y < 16; ++y) {
        std::uint32_t expected = 0;
        // Column x sits at bits 30 - 2x and 31 - 2x: column 0 at the top, column 15 in bits 0 and
        // 1. The source index uses the stride of 20, so reading with the tile's width would break
        // from row 1 on.
        for (int x = 0; x < 16; ++x) expected |= ReferenceTile::BrightnessCode(px[y * 20 + x], x, y) << (30 - 2 * x);
        EXPECT_EQ(r->Rows()[y], expected) << "row " << y;
    }
}

TEST(ReferenceTileTest, EqualsWithBufferAndTile) {
    TileHolder<ReferenceTile> r(REFERENCE);
    std::vector<std::uint32_t> px = Filled(0x00808080u);
    r->CopyIn(px.data(), 16, TileMask::g_allSet);
    EXPECT_TRUE(r->Equals(px.data(), 16, hx::Rect(0, 0, 16, 16)));

    // 0x808080 has s = 112 and 0x808088 s = 113: only bit 0 differs. Pixel
    // (0, 0) keeps bits 0-1 and sees it.
    px[0] = 0x00808088u;
    EXPECT_FALSE(r->Equals(px.data(), 16, hx::Rect(0, 0, 16, 16)));
    EXPECT_TRUE(r->Equals(px.data(), 16, hx::Rect(1, 0, 16, 16))) << "outside the rectangle";
    EXPECT_TRUE(r->Equals(px.data(), 16, hx::Rect(0, 5, 16, 5))) << "empty rectangle";
    // Pixel (1, 0) keeps bits 2-3, so the same change goes unseen there.
    px[0] = 0x00808080u;
    px[1] = 0x00808088u;
    EXPECT_TRUE(r->Equals(px.data(), 16, hx::Rect(0, 0, 16, 16)));

    TileHolder<MicroTile> copy(r->Clone());
    TileHolder<ReferenceTile> other(REFERENCE);
    const std::vector<std::uint32_t> white = Filled(0x00FFFFFFu);
    other->CopyIn(white.data(), 16, TileMask::g_allSet);
    // An empty mask makes a reference tile compare its rows, while for true-colour tiles it means
    // equal without a look at the pixels. Code that handles both types must not treat the two
    // alike.
    EXPECT_TRUE(r->Equals(*copy, TileMask()));
    EXPECT_FALSE(r->Equals(*other, TileMask()));
    EXPECT_TRUE(r->Equals(*other, MaskOf(hx::Rect(0, 0, 1, 1)))) << "any mask bit: equal without comparing";
    TileHolder<TrueColorTile> tc(TRUE_COLOR);
    EXPECT_FALSE(r->Equals(*tc, TileMask())) << "only reference tiles have rows to compare";

    hx::Crc16 reference(0xFFFF), hashed(0xFFFF);
    // 16 rows of one 32-bit word are 64 bytes, hashed as they lie in memory.
    reference.crc16_update(r->Rows(), 64);
    r->UpdateHash(hashed);
    EXPECT_EQ(hashed.mCrc, reference.mCrc);
}

TEST(TilePoolTest, EachClassHasItsOwnPool) {
    TileHolder<TrueColorTile> t(TRUE_COLOR);
    TileHolder<DctTile> d(DCT);
    TileHolder<ReferenceTile> r(REFERENCE);
    // The statistics are read while a tile of each class is alive, which is why at least one chunk
    // and one block can be expected.
    const hx::mem::PoolStats stats[] = {TrueColorTile::GetPoolStats(), DctTile::GetPoolStats(),
                                        ReferenceTile::GetPoolStats()};
    const std::size_t sizes[] = {sizeof(TrueColorTile), sizeof(DctTile), sizeof(ReferenceTile)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(stats[i].chunks, 1);
        EXPECT_EQ(stats[i].virtualAllocatedMemory, 32700L * stats[i].chunks);
        EXPECT_GE(stats[i].elementSize, static_cast<int>(sizes[i]));
        // The division rounds down and the rest of the chunk stays unused. A true-colour tile has
        // 256 pixels of 4 bytes, so at most 31 fit into 32700 bytes.
        EXPECT_EQ(stats[i].elementsPerChunk, 32700 / stats[i].elementSize);
        EXPECT_GE(stats[i].allocatedBlocks, 1);
    }
    EXPECT_NE(stats[0].elementSize, stats[2].elementSize);
}

TEST(TilePoolTest, ThreadsCreatingAndDeletingLoseAndDoubleNothing) {
    // Compared against at the end, so tiles still alive elsewhere in the process do not matter.
    const long before[] = {TrueColorTile::GetPoolStats().allocatedBlocks, DctTile::GetPoolStats().allocatedBlocks,
                           ReferenceTile::GetPoolStats().allocatedBlocks};
    const COLOR_GROUP types[] = {TRUE_COLOR, DCT, REFERENCE};
    // Shared by all threads, hence atomic; the list of live tiles and the pixel buffer belong to
    // one thread each.
    std::atomic<int> damaged{0};
    hx_test::RunConcurrently(4, [&](int thread) {
        struct Live {
            MicroTile* tile;
            std::uint32_t mark;
        };
        std::vector<Live> live;
        std::vector<std::uint32_t> px(256);
        // Each tile carries its maker's mark; a block handed out twice would
        // be overwritten by its second owner.
        auto marked = [&](const Live& l) {
            std::fill(px.begin(), px.end(), l.mark);
            // Each type is read back in the form it was written: pixels, raw coefficients or
            // brightness codes of the marked buffer.
            switch (l.tile->GetType()) {
            case TRUE_COLOR:
                return static_cast<TrueColorTile*>(l.tile)->Equals(px.data(), 16, TileMask::g_allSet);
            case DCT:
                return std::memcmp(static_cast<DctTile*>(l.tile)->Coefficients(), px.data(), 768) == 0;
            default:
                return static_cast<ReferenceTile*>(l.tile)->Equals(px.data(), 16, hx::Rect(0, 0, 16, 16));
            }
        };
        for (int round = 0; round < 3000; ++round) {
            // A round number stays below 2^20, so the thread number above it never overlaps it and
            // no two tiles share a mark. The mark also leaves the top byte clear, which a full
            // CopyIn into a true-colour tile would zero.
            const Live l{MicroTile::Create(types[round % 3]), static_cast<std::uint32_t>(thread << 20 | round)};
            std::fill(px.begin(), px.end(), l.mark);
            // DCT tiles hold coefficients, so the mark is copied over their 768 bytes directly
            // instead of through CopyIn.
            if (l.tile->GetType() == DCT)
                std::memcpy(static_cast<DctTile*>(l.tile)->Coefficients(), px.data(), 768);
            else
                l.tile->CopyIn(px.data(), 16, TileMask::g_allSet);
            live.push_back(l);
            // The oldest tile goes on every seventh round and whenever more than 40 are alive.
            // Creations and deletions of all three types thus interleave, and tiles live long
            // enough for another thread to damage them if a block were shared.
            if (live.size() > 40 || round % 7 == 0) {
                if (!marked(live.front())) ++damaged;
                MicroTile::Delete(live.front().tile);
                live.erase(live.begin());
            }
        }
        // The remaining tiles are checked and deleted too; without this the block counts could not
        // return to their start.
        for (const Live& l : live) {
            if (!marked(l)) ++damaged;
            MicroTile::Delete(l.tile);
        }
    });
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(TrueColorTile::GetPoolStats().allocatedBlocks, before[0]);
    EXPECT_EQ(DctTile::GetPoolStats().allocatedBlocks, before[1]);
    EXPECT_EQ(ReferenceTile::GetPoolStats().allocatedBlocks, before[2]);
}

// Tiles go back to the lowest free place of their class's pool first, on
// whichever thread they were freed, so the chunks at the end empty out.
TEST(TilePoolTest, TheLowestFreeTileComesBackFirst) {
    for (const COLOR_GROUP type : {SINGLE_COLOR, PALETTE_2, PALETTE_4, PALETTE_16, TRUE_COLOR, DCT, REFERENCE}) {
        SCOPED_TRACE(type);
        std::vector<MicroTile*> tiles;
        for (int i = 0; i < 8; ++i) tiles.push_back(MicroTile::Create(type));
        // The order of freeing is neither ascending nor descending, so a pool that simply returned
        // the last freed place first would fail.
        std::vector<MicroTile*> freed = {tiles[5], tiles[1], tiles[3]};
        MicroTile::Delete(tiles[5]);
        // The join ends the other thread before the next delete, so the order is fixed and the
        // check does not depend on timing.
        std::thread([&] { MicroTile::Delete(tiles[1]); }).join();
        MicroTile::Delete(tiles[3]);
        std::sort(freed.begin(), freed.end());
        for (MicroTile* lowest : freed) {
            MicroTile* again = MicroTile::Create(type);
            EXPECT_EQ(again, lowest);
        }
        // The recreated tiles have the addresses still held in the list, so this frees all eight,
        // each once.
        for (MicroTile* tile : tiles) MicroTile::Delete(tile);
    }
}

// A disposal destroys tiles at once and gives their places back a batch at
// a time: all of them by its end (the true-colour alias with true colour),
// the lowest coming back first as after deletes one by one; null is passed
// over.
TEST(TilePoolTest, ADisposalGivesEveryTileBackByItsEnd) {
    struct Kind {
        COLOR_GROUP type;
        hx::mem::PoolStats (*stats)();
    };
    const Kind kinds[] = {{SINGLE_COLOR, &SingleColorTile::GetPoolStats}, {PALETTE_2, &PaletteTile2::GetPoolStats},
                          {PALETTE_4, &PaletteTile4::GetPoolStats},       {PALETTE_16, &PaletteTile16::GetPoolStats},
                          {TRUE_COLOR, &TrueColorTile::GetPoolStats},     {DCT, &DctTile::GetPoolStats},
                          {REFERENCE, &ReferenceTile::GetPoolStats}};
    std::vector<std::vector<MicroTile*>> made;
    std::vector<long> before;
    std::vector<int> chunksWhileOut;
    std::vector<MicroTile*> all;
    for (const Kind& kind : kinds) {
        before.push_back(kind.stats().allocatedBlocks);
        made.emplace_back();
        for (int n = 0; n < 150; ++n)  // more than two batches
            made.back().push_back(MicroTile::Create(kind.type == TRUE_COLOR && n % 2 ? TRUE_COLOR_ALIAS : kind.type));
        // Noted while the tiles are alive, to tell below whether a chunk was given up in between.
        chunksWhileOut.push_back(kind.stats().chunks);
        all.insert(all.end(), made.back().begin(), made.back().end());
    }
    // The tiles are handed over last made first, so the order in which places come back cannot
    // stem from the order of the deletes.
    std::reverse(all.begin(), all.end());
    {
        // The inner block matters: the last batch may be incomplete and goes back when the
        // disposal is destroyed, so the counts are right only after it.
        TileDisposal disposal;
        for (MicroTile* tile : all) disposal.Delete(tile);
        disposal.Delete(nullptr);
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(kinds[i].type);
        EXPECT_EQ(kinds[i].stats().allocatedBlocks, before[i]);
        // The first tile made was the pool's lowest free element (in the
        // pool's row order, which need not be the order of addresses), and
        // nothing was freed until the disposal, so it comes back first;
        // unless a wholly free chunk went back to the system, as a pool that
        // holds many free elements does (after earlier cases in the same
        // process, say), and took the tile's place with it.
        const bool chunksKept = kinds[i].stats().chunks == chunksWhileOut[i];
        MicroTile* again = MicroTile::Create(kinds[i].type);
        if (chunksKept) EXPECT_EQ(again, made[i].front());
        // Deleted in either case, so the pool is left as it was found.
        MicroTile::Delete(again);
    }
}
