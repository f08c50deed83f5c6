// Colour clustering: the key table, pixel insertion, packing, and the
// adaptive palette's passes and their palette updates.
#include <gtest/gtest.h>

#include <vector>

#include "LogCapture.h"
#include "bitmap_compression/PixelClouds.h"

using namespace service_layer::bmp_processing;

static_assert(gShiftedColorTable[1] == 1 && gShiftedColorTable[2] == 16, "bit k goes to bit 4k");
// 0x55 has bits 0, 2, 4 and 6 set, which land on bits 0, 8, 16 and 24. Bit 7 of 0x80 lands on bit
// 28.
static_assert(gShiftedColorTable[0x55] == 0x01010101u && gShiftedColorTable[0x80] == (1u << 28),
              "the table is built at compile time");

namespace {

// A cloud of another set: count pixels of one colour.
PixelCloud PixelCloudOf(std::uint32_t color, int count) {
    PixelCloud c;
    c.Reset(color, false, 0);
    // Just the total is raised; the top colours and channel sums stay as Reset left them for a
    // single colour. Tests using this helper should therefore rely on the seed and the pixel
    // count.
    c.mPixelCount = count;
    return c;
}

// 16 greys 16 apart (squared distance 768), grey i holding i + 1 pixels:
// every merge costs more than 500, the cheapest is grey 0 into grey 16.
void InsertGreys(SortedPixelClouds& set) {
    // Neighbouring greys are far beyond the distance at which pixels share a cloud, so this makes
    // 16 clouds with 1 + 2 + ... + 16 = 136 pixels. Merging grey i into the next costs 768 * (i +
    // 1), which rises with i and leaves no tie for the cheapest pair.
    for (int i = 0; i < 16; ++i)
        for (int n = 0; n <= i; ++n) set.InsertPixel(0x010101u * (16u * i), 0);
}

// One whole pass of the adaptive palette that publishes clouds.
void PublishingPass(SortedPixelClouds& palette, std::initializer_list<PixelCloud> clouds) {
    // The order matters: clouds go in during COLLECT, FINISH packs them and builds the update, and
    // DONE closes the pass so that the next COLLECT starts a new one.
    palette.SetState(SortedPixelClouds::COLLECT);
    for (const PixelCloud& c : clouds) palette.InsertPixelSet(c);
    palette.SetState(SortedPixelClouds::FINISH);
    palette.SetState(SortedPixelClouds::DONE);
}

bool HasCloud(const SortedPixelClouds& set, std::uint32_t color) {
    // The map is keyed by the seed colour, not by the average, so after a merge the surviving
    // cloud is still found under its own seed and the absorbed seed is gone.
    return set.GetMap().count(ColorKey(color)) == 1;
}

}  // namespace

TEST(PixelCloudsTest, ColorKeyInterleavesChannels) {
    EXPECT_EQ(gShiftedColorTable[0xFF], 0x11111111u);
    EXPECT_EQ(ColorKey(0xFF000001u), 1u) << "alpha ignored";
    EXPECT_EQ(ColorKey(0x00000100u), 2u);
    EXPECT_EQ(ColorKey(0x00010000u), 4u);
    // Bit k of blue goes to bit 4k of the key, of green to 4k + 1 and of red to 4k + 2. The top
    // red bit therefore lands on 4 * 7 + 2 = 30, and bit 31 stays clear.
    EXPECT_EQ(ColorKey(0x00800000u), 1u << 30);
}

TEST(PixelCloudsTest, EqualPixelsMakeOneCloud) {
    SortedPixelClouds set(16);
    // InsertPixel returns the id of the cloud that took the pixel. The second argument is added to
    // the edge count, so the 128 odd rounds give 128 edge pixels.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(set.InsertPixel(0xAA336699u, i % 2), 0);
    ASSERT_EQ(set.GetInUse(), 1);
    const PixelCloud& cloud = *set.GetMap().begin()->second;
    EXPECT_EQ(cloud.mPixelCount, 256);
    EXPECT_EQ(cloud.mEdgePixels, 128);
    EXPECT_EQ(cloud.GetNumberColors(), 1);
    EXPECT_EQ(cloud.mTopColors[0].count, 256);
    EXPECT_EQ(cloud.mSeedColor, 0x336699u);
    // The channel sums are totals, not averages; the alpha of the inserted pixel reaches neither
    // them nor the seed.
    EXPECT_EQ(cloud.mRedSum, 256 * 0x33);
    EXPECT_EQ(set.GetNumberPixels(), 256);
}

TEST(PixelCloudsTest, DistanceFortyNineSharesACloudFiftyDoesNot) {
    SortedPixelClouds near(16);
    EXPECT_EQ(near.InsertPixel(0x000000u, 0), 0);
    EXPECT_EQ(near.InsertPixel(0x000007u, 0), 0);  // 7 * 7 = 49
    EXPECT_EQ(near.GetInUse(), 1);

    SortedPixelClouds apart(16);
    EXPECT_EQ(apart.InsertPixel(0x000000u, 0), 0);
    EXPECT_EQ(apart.InsertPixel(0x000107u, 0), 1);  // 49 + 1 = 50
    // The current cloud is now the one seeded 0x000107, at distance 50 from black, so the pixel
    // cannot simply join it.
    EXPECT_EQ(apart.InsertPixel(0x000000u, 0), 0) << "back to the first cloud through the map";
    // The distance to the current cloud's seed is 36 + 1 = 37, below 50. The other cloud is
    // nearer, at distance 1, but is not considered: the result depends on the order of insertion.
    EXPECT_EQ(apart.InsertPixel(0x000106u, 0), 0) << "near the current cloud: no map search";
    EXPECT_EQ(apart.GetInUse(), 2);
}

TEST(PixelCloudsTest, TopColorsTrackFrequentColors) {
    PixelCloud c;
    c.Reset(0x10u, false, 0);
    // Reset already counts its colour once, so 0x10 ends with 2. The colours 0x11 to 0x13 fill the
    // remaining three pairs, and 0x14 finds all four taken.
    for (std::uint32_t color : {0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x14u, 0x14u}) c.AddPixel(color, 0);
    // 0x14 took the first pair of smallest count (0x11's) and kept counting.
    EXPECT_EQ(c.mTopColors[0].color, 0x10u);
    EXPECT_EQ(c.mTopColors[0].count, 2);
    EXPECT_EQ(c.mTopColors[1].color, 0x14u);
    EXPECT_EQ(c.mTopColors[1].count, 3);
    EXPECT_EQ(c.GetNumberColors(), 4);
    // The two largest counts are 3 and 2. Their sum, 5, exceeds 4 but not 5, so a sum equal to the
    // argument is not enough.
    EXPECT_TRUE(c.AreTwoColorsCovering(4));
    EXPECT_FALSE(c.AreTwoColorsCovering(5));
}

TEST(PixelCloudsTest, SeventeenthFarColorMergesTheCheapestPairFirst) {
    SortedPixelClouds set(16);
    InsertGreys(set);
    ASSERT_EQ(set.GetInUse(), 16);
    // All 16 clouds are in use and red is far from every grey, so a cloud must be freed first.
    // Grey 0 with its single pixel goes into 0x101010, for 768.
    set.InsertPixel(0xFF0000u, 0);
    EXPECT_EQ(set.GetInUse(), 16);
    EXPECT_FALSE(HasCloud(set, 0x000000u));
    EXPECT_TRUE(HasCloud(set, 0xFF0000u));
    // 1 + 2 pixels: the merge keeps the counts, and the total grows just by the new red pixel.
    EXPECT_EQ(set.GetMap().at(ColorKey(0x101010u))->mPixelCount, 3);
    EXPECT_EQ(set.GetNumberPixels(), 136 + 1);
}

TEST(PixelCloudsTest, PackCloudsMergesByThresholdOrTheCheapestWhenOneIsWanted) {
    SortedPixelClouds set(16);
    InsertGreys(set);
    // With no merge demanded, the threshold alone decides, and the cheapest pair at 768 is above
    // 500.
    set.PackClouds(500, 0);
    EXPECT_EQ(set.GetInUse(), 16);

    // One merge is demanded, so the cheapest pair goes although it costs more than the threshold.
    set.PackClouds(500, 1);
    EXPECT_EQ(set.GetInUse(), 15);
    EXPECT_FALSE(HasCloud(set, 0x000000u));
    EXPECT_EQ(set.GetMap().at(ColorKey(0x101010u))->mPixelCount, 3);
    // The merged cloud's id now stands for the cloud that took it over.
    EXPECT_EQ(set.GetCloudById(0), set.GetMap().at(ColorKey(0x101010u)));

    // Many wanted merges raise the threshold until they are made.
    set.PackClouds(500, 10);
    // Ten merges from 15 clouds leave 5, and the check also accepts fewer. No pixel may be lost
    // however many merges are made.
    EXPECT_LE(set.GetInUse(), 5);
    EXPECT_EQ(set.GetNumberPixels(), 136);
}

TEST(PixelCloudsTest, CostsOfLargeCloudsDoNotWrap) {
    // 64 * 64 * 2^20 is 2^32: a 32-bit cost would be 0 for the far pair.
    SortedPixelClouds set(8);
    set.InsertPixelSet(PixelCloudOf(0x000000u, 1 << 20));
    set.InsertPixelSet(PixelCloudOf(0x000040u, 1 << 20));
    set.InsertPixelSet(PixelCloudOf(0xFF0000u, 10));
    set.InsertPixelSet(PixelCloudOf(0xFF000Au, 10));
    // The cost is the squared distance times the smaller pixel count. The red pair costs 10 * 10 *
    // 10 = 1000, above the threshold but the cheapest, so it is the one merge asked for.
    set.PackClouds(500, 1);
    EXPECT_EQ(set.GetInUse(), 3);
    // The count of 3 would hold for either pair; finding both blue seeds shows that the large
    // clouds were left apart.
    EXPECT_TRUE(HasCloud(set, 0x000000u));
    EXPECT_TRUE(HasCloud(set, 0x000040u));
}

TEST(AdaptivePaletteTest, ReservedSeedsPublishTheSubstitute) {
    SortedPixelClouds palette(253);
    palette.SetState(SortedPixelClouds::COLLECT);
    // 1,000 pixels each keep the two (1 apart) from merging.
    palette.InsertPixelSet(PixelCloudOf(0xFF55FFu, 1000));
    palette.InsertPixelSet(PixelCloudOf(0xFF56FFu, 1000));
    palette.InsertPixelSet(PixelCloudOf(0x123456u, 4));
    palette.SetState(SortedPixelClouds::FINISH);
    // Both reserved seeds are sent as 0xFF57FF, yet they stay two clouds with a slot each. The
    // third colour is sent unchanged.
    EXPECT_EQ(palette.GetUpdate().mFull,
              (PaletteUpdate::Entries{{0, 0xFF57FFu}, {1, 0xFF57FFu}, {2, 0x123456u}}));
    EXPECT_TRUE(palette.GetUpdate().mMoves.empty());
    EXPECT_EQ(palette.GetFinishedPasses(), 1);
}

TEST(AdaptivePaletteTest, PublishedCloudsKeepTheirSlotAcrossPasses) {
    SortedPixelClouds palette(253);
    PublishingPass(palette, {PixelCloudOf(0x404040u, 20)});

    palette.SetState(SortedPixelClouds::COLLECT);
    // The update of the first pass is gone once the next pass collects, so a caller has to take it
    // before then.
    EXPECT_TRUE(palette.GetUpdate().IsEmpty());
    EXPECT_EQ(palette.InsertPixelSet(PixelCloudOf(0x404040u, 3)), 0);
    EXPECT_EQ(palette.InsertPixelSet(PixelCloudOf(0x404040u, 3)), 0);
    EXPECT_EQ(palette.InsertPixelSet(PixelCloudOf(0x00FF00u, 3)), 1);
    palette.SetState(SortedPixelClouds::FINISH);
    EXPECT_EQ(palette.GetCloudById(0)->mSlot, 0);
    // 20 + 3 + 3: sets with the seed of a published cloud join it and keep its id. Its colour is
    // not sent again, and the update holds just the new slot 1.
    EXPECT_EQ(palette.GetCloud(0).mPixelCount, 26);
    EXPECT_EQ(palette.GetUpdate().mFull, (PaletteUpdate::Entries{{1, 0x00FF00u}}));
}

TEST(AdaptivePaletteTest, PublishedCloudMergedAwayBecomesAMove) {
    SortedPixelClouds palette(253);
    PublishingPass(palette, {PixelCloudOf(0x404040u, 5)});

    // The new cloud is 16 away and 20 times larger: the published one
    // merges into it for 80.
    palette.SetState(SortedPixelClouds::COLLECT);
    palette.InsertPixelSet(PixelCloudOf(0x404044u, 100));
    palette.SetState(SortedPixelClouds::FINISH);
    EXPECT_EQ(palette.GetUpdate().mFull, (PaletteUpdate::Entries{{1, 0x404044u}}));
    // The move tells the receiver that what used slot 0 now uses slot 1. The larger cloud
    // survives, so the older slot is the one given up.
    EXPECT_EQ(palette.GetUpdate().mMoves, (std::vector<PaletteUpdate::Move>{{0, 1}}));
    EXPECT_EQ(palette.GetRepointedSlots(), 1);
    EXPECT_EQ(palette.GetInUse(), 1);
    EXPECT_EQ(palette.GetCloud(1).mPixelCount, 105);
}

TEST(AdaptivePaletteTest, RemovingAllPixelsFreesTheSlot) {
    SortedPixelClouds palette(253);
    PublishingPass(palette, {PixelCloudOf(0x102030u, 10), PixelCloudOf(0xA0B0C0u, 10)});

    palette.RemovePixels(0, 4, 0);
    EXPECT_EQ(palette.GetCloud(0).mPixelCount, 6);
    // Taking the last 6 of 10 pixels releases the cloud, and the number in use drops from 2 to 1.
    palette.RemovePixels(0, 6, 0);
    EXPECT_EQ(palette.GetInUse(), 1);
    palette.RemovePixels(0, 6, 0);  // a free cloud is not released twice
    EXPECT_EQ(palette.GetInUse(), 1);

    palette.SetState(SortedPixelClouds::COLLECT);
    palette.InsertPixelSet(PixelCloudOf(0x00FF00u, 1));
    palette.SetState(SortedPixelClouds::FINISH);
    // The new cloud gets the freed slot 0 rather than slot 2, and is sent as a full entry there.
    EXPECT_EQ(palette.GetUpdate().mFull, (PaletteUpdate::Entries{{0, 0x00FF00u}}));
}

TEST(AdaptivePaletteTest, ComparePixelCountLogsEachDifference) {
    SortedPixelClouds palette(253);
    palette.InsertPixelSet(PixelCloudOf(0x00ABCDEFu, 12));
    // The comparison gets a bare pointer without a length, so the array must be large enough for
    // the whole palette; 255 entries cover its 253 clouds.
    std::vector<PixelColorCount> expected(255);
    expected[0] = {0x00ABCDEFu, 12};
    EXPECT_TRUE(palette.ComparePixelCount(expected.data()));

    hx_test::LogCapture log(hx::LogError);
    // Count and colour are both wrong now. Each has its own message, so the comparison has to go
    // on after the first difference.
    expected[0] = {0x00123456u, 10};
    EXPECT_FALSE(palette.ComparePixelCount(expected.data()));
    ASSERT_TRUE(log.WaitFor("expected 10 pixels, found 12 instead!"));
    ASSERT_TRUE(log.WaitFor("expected color 0x123456, found color 0xabcdef instead!"));
    EXPECT_NE(log.Text().find("src/service_layer/src/bitmap_compression/AnalyzeTile.cpp"), std::string::npos);
}
