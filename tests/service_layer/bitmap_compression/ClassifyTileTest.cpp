// Tile classification: rating the clouds of single tiles, AnalyzeRects over
// a captured bitmap, a pass mirrored through the palette update and the
// stream, and the profile log.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "LogCapture.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer;
using namespace service_layer::bmp_processing;

namespace {

// The result is one 16 by 16 tile stored row by row, so pixel (x, y) sits at index y * 16 + x. The
// tests pass it to Classify with a stride of 16.
std::vector<std::uint32_t> Flat(std::uint32_t color) { return std::vector<std::uint32_t>(256, color); }

// A flat tile with a block of another colour holding `pixels` pixels.
std::vector<std::uint32_t> WithBlock(int pixels) {
    // The block starts at (2, 2) and fills rows of eight from the left. With 63 pixels the last
    // one lands at index (2 + 7) * 16 + 2 + 6 = 152, which is (8, 9); the 64th completes the
    // square at (9, 9). Counts up to 112 stay inside the tile, as the block then ends in row 15.
    std::vector<std::uint32_t> px = Flat(0x00F0F0F0u);
    for (int p = 0; p < pixels; ++p) px[(2 + p / 8) * 16 + 2 + p % 8] = 0x00102080u;
    return px;
}

}  // namespace

TEST(ClassifyTileTest, OneColorMakesASingleColorTile) {
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(2, 2));
    Clouds palette = target.GetAdaptivePalette();
    // The palette is put into COLLECT before Classify in the tests that check the returned layer
    // choice. The edge tests leave this step out because they look only at the pixel table.
    palette->SetState(SortedPixelClouds::COLLECT);
    const std::vector<std::uint32_t> px = Flat(0x00336699u);
    EXPECT_EQ(classifier.Classify(px.data(), 16, target, hx::Point(1, 0), palette), ClassifyTile::PALETTE_ONLY);
    const PixelCloud& cloud = *classifier.GetTileClouds().GetMap().begin()->second;
    EXPECT_EQ(classifier.GetTileClouds().GetInUse(), 1);
    EXPECT_EQ(cloud.mPixelCount, 256);
    EXPECT_EQ(cloud.GetNumberColors(), 1);
    // Rating 2 marks a cloud that stays in the palette layer. A cloud that goes to the true-colour
    // layer is rated 1, as the test with four equal groups shows.
    EXPECT_EQ(cloud.mRating, 2);
    EXPECT_EQ(classifier.GetFrequentColors().count(0x00336699u), 1u);
    ASSERT_NE(target.GetTile(hx::Point(1, 0), PALETTE_LAYER), nullptr);
    EXPECT_EQ(target.GetTile(hx::Point(1, 0), PALETTE_LAYER)->GetType(), SINGLE_COLOR);
    // A PALETTE_ONLY result leaves the true-colour slot of the tile empty, so callers have to
    // expect null there.
    EXPECT_EQ(target.GetTile(hx::Point(1, 0), TRUECOLOR_LAYER), nullptr);
}

TEST(ClassifyTileTest, EdgeStrengthThreshold) {
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(1, 1));
    Clouds palette = target.GetAdaptivePalette();
    // Pixel (5, 0) has five neighbours at squared distance 50² + 50² = 5,000 each.
    std::vector<std::uint32_t> px = Flat(0x00000000u);
    // Red and green are 0x32 = 50 and the ground is black. In the top row the pixel has two
    // neighbours beside it and three below, hence 5 * 5,000 = 25,000. The second test pixel is
    // nine rows away, so neither adds to the other's sum.
    px[5] = 0x00323200u;
    // Pixel (5, 9) has eight neighbours at 3 * 56² = 9,408: 75,264 in all.
    px[9 * 16 + 5] = 0x00383838u;
    classifier.Classify(px.data(), 16, target, hx::Point(), palette);
    EXPECT_EQ(classifier.GetPixelTable()[5].edgeStrength, 25000);
    // The two sums enclose the threshold: 25,000 must not count as an edge and 75,264 must. A
    // change of kEdgeStrength passes here as long as it stays at or above the first and below the
    // second.
    EXPECT_EQ(classifier.GetPixelTable()[5].edge, 0);
    EXPECT_EQ(classifier.GetPixelTable()[9 * 16 + 5].edge, 1);
    EXPECT_EQ(classifier.GetPixelTable()[0].edgeStrength, 0);
}

TEST(ClassifyTileTest, EdgeStrengthIsTheSumOfNeighbourDistances) {
    // Random colours and alpha bytes (both sides of the weight's step at 128),
    // with runs of equal pixels, against a plain eight-neighbour sum.
    std::mt19937 random(7);
    // The seed is fixed and the standard defines the raw output of mt19937, so a failure comes
    // back with the same pixels on each run. Pixels 4, 9, 14 and so on copy the one before them,
    // which gives neighbours at distance zero.
    std::vector<std::uint32_t> px(256);
    for (int p = 0; p < 256; ++p) px[p] = p % 5 == 4 ? px[p - 1] : static_cast<std::uint32_t>(random());
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(1, 1));
    Clouds palette = target.GetAdaptivePalette();
    classifier.Classify(px.data(), 16, target, hx::Point(), palette);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            std::int64_t expected = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // Neighbours beyond the tile border add nothing, as the classifier sees one
                    // tile and not the bitmap around it. A corner pixel therefore sums three
                    // distances, a border pixel five and an inner pixel eight.
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx > 15 || ny > 15) continue;
                    expected += hx::RGBQUAD::RgbSquareDistance(px[y * 16 + x], px[ny * 16 + nx]);
                }
            const PixelDescription& d = classifier.GetPixelTable()[y * 16 + x];
            ASSERT_EQ(d.edgeStrength, expected) << x << "," << y;
            // The comparison is strict: a sum equal to kEdgeStrength is not an edge.
            ASSERT_EQ(d.edge, expected > ClassifyTile::kEdgeStrength ? 1 : 0) << x << "," << y;
        }
}

TEST(ClassifyTileTest, FewTrueColorPixelsStayInThePalette) {
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(2, 1));
    Clouds palette = target.GetAdaptivePalette();
    palette->SetState(SortedPixelClouds::COLLECT);
    // The two tiles differ in a single pixel, which fixes the limit exactly: a block of 63 pixels
    // stays in the palette layer, one of 64 gets a true-colour cloud.
    std::vector<std::uint32_t> px = WithBlock(63);
    EXPECT_EQ(classifier.Classify(px.data(), 16, target, hx::Point(0, 0), palette), ClassifyTile::PALETTE_ONLY);
    EXPECT_EQ(classifier.GetTrueColorClouds(), 0);
    px = WithBlock(64);
    // The same classifier and palette take the second tile, so the counts read afterwards must
    // describe this tile and not a total over both calls.
    EXPECT_EQ(classifier.Classify(px.data(), 16, target, hx::Point(1, 0), palette), ClassifyTile::BOTH);
    EXPECT_EQ(classifier.GetTrueColorClouds(), 1);
    EXPECT_EQ(target.GetTile(hx::Point(1, 0), PALETTE_LAYER)->GetType(), PALETTE_2);
}

TEST(ClassifyTileTest, OfEqualGroupsTheFirstMadeGoesToTheTrueColorLayer) {
    // Columns in four far-apart colours: every pixel is an edge pixel, each
    // colour an edge-rich cloud of 64 pixels and a group of its own.
    const std::uint32_t colors[4] = {0x00000000u, 0x00F80000u, 0x0000F800u, 0x000000F8u};
    std::vector<std::uint32_t> px(256);
    // The width of 16 is a multiple of 4, so p % 4 depends on the column alone and the colours
    // form vertical stripes of 256 / 4 = 64 pixels. Even the weakest pixel, the corner (0, 0), has
    // two red neighbours at 248² = 61,504, together 123,008, more than the 75,264 that counts as
    // an edge in the threshold test.
    for (int p = 0; p < 256; ++p) px[p] = colors[p % 4];
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(1, 1));
    Clouds palette = target.GetAdaptivePalette();
    palette->SetState(SortedPixelClouds::COLLECT);
    EXPECT_EQ(classifier.Classify(px.data(), 16, target, hx::Point(), palette), ClassifyTile::BOTH);
    EXPECT_EQ(classifier.GetTrueColorClouds(), 1);
    EXPECT_EQ(classifier.GetPaletteClouds(), 3);
    // Black is the colour of pixel 0 and so the first group made. With equal sizes this order
    // decides, and the black cloud alone gets rating 1. A container or sort that loses the order
    // of creation would break this.
    for (const auto& entry : classifier.GetTileClouds().GetMap())
        EXPECT_EQ(entry.second->mRating, entry.second->mSeedColor == 0u ? 1 : 2) << std::hex << entry.second->mSeedColor;
}

TEST(ClassifyTileTest, FrequentColorTableIsBoundedAndSaturates) {
    ClassifyTile classifier;
    // The counts rise with the colour, from 1000 for 0x100 to 1007 for 0x107, so it is clear which
    // entries a trim has to keep. Eight entries still fit without one.
    for (std::int32_t i = 0; i < 8; ++i) classifier.CountFrequentColor(0x100u + i, 1000 + i);
    EXPECT_EQ(classifier.GetFrequentColors().size(), 8u);
    // The ninth colour triggers the trim. Counts 1004 to 1007 survive, 0x103 with 1003 is the
    // largest to go, and the new colour enters after the trim. That order matters: its count of 5
    // is lower than those just dropped, so trimming afterwards would throw it out at once.
    classifier.CountFrequentColor(0x999u, 5);
    EXPECT_EQ(classifier.GetFrequentColors().size(), 5u) << "trimmed to 4, then the new colour";
    EXPECT_EQ(classifier.GetFrequentColors().count(0x107u), 1u) << "the largest counts stay";
    EXPECT_EQ(classifier.GetFrequentColors().count(0x103u), 0u);
    // The entry already holds 1007, and 0x7FFFFFF0 leaves room for just 15 more. The sum has to
    // stop at the largest 32-bit value, since wrapping to a negative count would make the most
    // frequent colour look like the rarest.
    classifier.CountFrequentColor(0x107u, 0x7FFFFFF0);
    EXPECT_EQ(classifier.GetFrequentColors().at(0x107u), 0x7FFFFFFF);
}

TEST(ClassifyTileTest, AnalyzeRectsSkipsUnchangedAndFillsPartialTiles) {
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(1, 1)), reference(hx::Point(1, 1));
    hx::Bitmap source(32, 32, false, 0x00405060u);
    std::pair<hx::Rect, unsigned> rects[2];
    hx::BitArray bits[2] = {hx::BitArray(hx::Point(9, 9)), hx::BitArray(hx::Point(9, 9))};
    // This bit lies far outside the tiles of the 32 by 32 source, which are 2 by 2. It shows that
    // the whole array is cleared, not just the part a pass covers.
    bits[0].Set(8, 8);

    classifier.AnalyzeRects(target, rects, bits, hx::Point(), hx::Point(), hx::Region(), source, reference, 0, nullptr);
    // With an empty region no tile is found, and the rectangle stays inverted, with left greater
    // than right. Callers must look at the count of 0 before using it as an area.
    EXPECT_EQ(rects[0].first, hx::Rect(937, 937, -937, -937));
    EXPECT_EQ(rects[0].second, 0u);
    EXPECT_FALSE(bits[0].Get(8, 8)) << "an earlier pass's bits are cleared";

    // A partial tile: the region covers (0, 0)-(8, 16); the rest counts as fill.
    classifier.AnalyzeRects(target, rects, bits, hx::Point(), hx::Point(), hx::Region(hx::Rect(0, 0, 8, 16)), source,
                            reference, 0x00FFFFFFu, nullptr);
    // Rectangles and bits are in tile units, not pixels: the covered 8 by 16 pixels lie in tile
    // (0, 0), which gives (0, 0)-(1, 1) and a count of 1.
    EXPECT_EQ(rects[0].first, hx::Rect(0, 0, 1, 1));
    EXPECT_EQ(rects[0].second, 1u);
    EXPECT_TRUE(bits[0].Get(0, 0));
    const MicroTile* tile = target.GetTile(hx::Point(0, 0), PALETTE_LAYER);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->GetType(), PALETTE_2) << "the source colour and the fill colour";
    EXPECT_FALSE(static_cast<const PaletteBasedTile*>(tile)->IndicesPending());
    const auto* ref = static_cast<const ReferenceTile*>(target.GetTile(hx::Point(0, 0), REFERENCE_LAYER));
    ASSERT_NE(ref, nullptr);
    // The reference tile is compared with the source over the covered half alone. The fill colour
    // is no part of the captured content.
    EXPECT_TRUE(ref->Equals(source.GetPixels(), 32, hx::Rect(0, 0, 8, 16)));
    EXPECT_EQ(ref->Rows()[0] & 0xFFFFu, 0u) << "uncovered pixels hold no codes";

    // With the reference layer holding what was sent, the same tile is skipped.
    hx::BitArray all(hx::Point(4, 4));
    all.Set(hx::Rect(0, 0, 4, 4));
    // This copies the reference layer of the tile just analysed into the bitmap that the next
    // AnalyzeRects call compares with. Without it the unchanged tile would be classified again.
    reference.Update(hx::Point(), target, hx::Rect(0, 0, 2, 2), REFERENCE_LAYER, LAYER_END, all);
    const MicroTile* before = target.GetTile(hx::Point(0, 0), PALETTE_LAYER);
    classifier.AnalyzeRects(target, rects, bits, hx::Point(), hx::Point(), hx::Region(hx::Rect(0, 0, 8, 16)), source,
                            reference, 0x00FFFFFFu, nullptr);
    EXPECT_EQ(rects[0].second + rects[1].second, 0u);
    EXPECT_FALSE(bits[0].Get(0, 0));
    // The pointer is compared on purpose: a skipped tile has to keep its object, while one rebuilt
    // with equal content would be a different one.
    EXPECT_EQ(target.GetTile(hx::Point(0, 0), PALETTE_LAYER), before);
}

// Passes of random window content: the sender classifies, a mirror applies
// the palette update and reads both layers from the stream, and both paint
// the same pixels. Colours are multiples of 8, so the true-colour layer's
// 15-bit pixels carry them exactly.
TEST(ClassifyTileTest, PassesMirroredThroughTheStreamPaintAlike) {
    std::mt19937 rng(5);
    ClassifyTile classifier;
    LayeredBitmapEx sender(hx::Point(0, 0)), sent(hx::Point(0, 0)), mirror(hx::Point(0, 0));
    const int w = 96, h = 64;
    hx::Bitmap source(w, h, false, 0u);
    std::uint32_t text[6];
    for (std::uint32_t& c : text) c = static_cast<std::uint32_t>(rng()) & 0x00F8F8F8u;
    for (int pass = 0; pass < 6; ++pass) {
        std::uint32_t* px = source.GetPixels();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The window consists of 32-pixel squares in three kinds: 0 is flat, 1 looks like
                // text and 2 is noise. In pass 0 the upper row reads 0, 1, 2 and the lower 1, 2,
                // 0. Adding the pass moves each square to the next kind, so tiles have to change
                // between the layers.
                const int area = (x / 32 + y / 32 + pass) % 3;
                std::uint32_t c = text[(pass + y / 16) % 6];
                // In tile row 2 (y from 32 to 47) this index equals that of the ground colour, so
                // the text squares there come out flat.
                if (area == 1 && (x * 7 + y * 3 + pass) % 11 < 3) c = text[(pass + 2) % 6];
                if (area == 2) c = static_cast<std::uint32_t>(rng()) & 0x00F8F8F8u;
                px[y * w + x] = c;
            }
        const hx::Region region(hx::Rect(0, 0, w, h));
        std::pair<hx::Rect, unsigned> rects[2];
        classifier.AnalyzeRects(sender, rects, nullptr, hx::Point(), hx::Point(), region, source, sent, 0, nullptr);
        for (int y = 0; y < sender.GetSize().y; ++y)
            for (int x = 0; x < sender.GetSize().x; ++x) {
                const MicroTile* t = sender.GetTile(hx::Point(x, y), PALETTE_LAYER);
                ASSERT_FALSE(t && static_cast<const PaletteBasedTile*>(t)->IndicesPending());
            }

        // The update travels in its wire form; both ends apply it.
        hx::mem::MemoryAtomList wire;
        ASSERT_TRUE(sender.GetAdaptivePalette()->GetUpdate().Serialize(wire));
        PaletteUpdate received;
        ASSERT_TRUE(received.Deserialize(wire));
        // Both ends bring their palettes up to date before any tile is written or read. The tiles
        // refer to palette entries, so a mirror that read them against the old palette would paint
        // other colours.
        ASSERT_TRUE(sender.UpdatePalette(sender.GetAdaptivePalette()->GetUpdate()));
        ASSERT_TRUE(mirror.UpdatePalette(received));

        const hx::Region tiles(hx::Rect(0, 0, w / 16, h / 16));
        // The layers have a map each but share one payload list. The mirror therefore has to read
        // the palette layer first and the true-colour layer second, in the order they were
        // written.
        hx::mem::MemoryAtomList map0, map1, payload;
        ASSERT_GE(sender.Serialize(map0, payload, PALETTE_LAYER, tiles, nullptr, false, nullptr, nullptr), 0);
        ASSERT_GE(sender.Serialize(map1, payload, TRUECOLOR_LAYER, tiles, nullptr, false, nullptr, nullptr), 0);
        hx::BitArray got(hx::Point(w / 16, h / 16));
        ASSERT_TRUE(mirror.Deserialize(PALETTE_LAYER, tiles, false, map0, payload, got));
        ASSERT_TRUE(mirror.Deserialize(TRUECOLOR_LAYER, tiles, false, map1, payload, got));

        hx::BitArray all(hx::Point(w / 16, h / 16));
        all.Set(hx::Rect(0, 0, w / 16, h / 16));
        // What was sent becomes the reference for the next pass, as AnalyzeRects compares against
        // this bitmap.
        sent.Update(hx::Point(), sender, hx::Rect(0, 0, w / 16, h / 16), REFERENCE_LAYER, LAYER_END, all);

        // The two bitmaps start with different colours, so a pixel that neither side paints shows
        // up as a difference.
        hx::Bitmap a(w, h, false, 1u), b(w, h, false, 2u);
        sender.Paint(a, hx::Point(), hx::ColorFilter(), 0u);
        mirror.Paint(b, hx::Point(), hx::ColorFilter(), 0u);
        hx::Point where;
        ASSERT_TRUE(a.Equal(b, where)) << "pass " << pass << " at " << where.x << "," << where.y;
    }
}

TEST(ClassifyTileTest, ProfileLog) {
    hx_test::LogCapture log(hx::LogProfile);
    ClassifyTile first, second;
    first.StartProfileLog();
    second.StartProfileLog();
    // The text is read after the second session's name has arrived, so the entries of both
    // sessions can be searched in one copy.
    ASSERT_TRUE(log.WaitFor("name=\"SortedPixelClouds_session_2\""));
    const std::string text = log.Text();
    EXPECT_NE(text.find("<xs:complexType name=\"service_layer_SortedPixelClouds\"><xs:attribute "
                        "name=\"CpuUsageByInputClassification\" type=\"xs:int\" use=\"required\"/>"),
              std::string::npos);
    EXPECT_NE(text.find("name=\"CpuUsageByFillLosslessLayer\" type=\"xs:int\" use=\"required\"/></xs:complexType>"),
              std::string::npos);
    EXPECT_NE(text.find("src/service_layer/src/bitmap_compression/AnalyzeTile.cpp"), std::string::npos);
    EXPECT_EQ(second.GetProfileName(), "SortedPixelClouds_session_2");
    second.ProfileLog();
    // This classifier has not rated a tile, so its five values are all zero.
    ASSERT_TRUE(log.WaitFor("\"SortedPixelClouds_session_2\" 0 0 0 0 0"));
}
