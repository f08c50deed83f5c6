// Receiving bitmap deltas: bands made by the layered bitmap's writer and a
// deflate stream of the sender's settings are applied in order; every
// message that does not fit is dropped with both bitmaps and the inflate
// state as they were, which the next good message proves by applying.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CompressState.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "SetRegionCall.h"
#include "WindowTestDomain.h"
#include "applicationsharing/BitmapDeltaStream.h"
#include "bitmap_compression/DctTile.h"

namespace {

using namespace service_layer;
using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;
// The receiving side of each test. Most tests build it with a null domain, because bands reach it
// by direct calls. It keeps a state bitmap, a delta bitmap and, through its cache, the inflate
// state that the tests look up at index 0.
typedef WindowTypeStore4Client_w_Capturing::BmpContent Content;

typedef window_test::SetRegionArgs ReceivedBand;

// The sender's side of the tests: a picture with palette tiles in its top
// half and DCT tiles in its bottom half, and the shared deflate stream.
class DeltaPicture {
public:
    DeltaPicture() : bitmap(hx::Point(6, 6)) {
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                // The checkerboard fills 9 of the 18 upper cells, and the x != y rule below fills
                // 15 of the 18 lower ones. The gaps make a band's maps tell present cells from
                // missing ones.
                if (y < 3 && (x + y) % 2 == 0)
                    bitmap.SetTile(hx::Point(x, y), bmp_processing::PALETTE_LAYER,
                                   MicroTile::Create(bmp_processing::SINGLE_COLOR));
                if (y >= 3 && x != y)
                    bitmap.SetTile(hx::Point(x, y), bmp_processing::DCT_LAYER, MicroTile::Create(bmp_processing::DCT));
            }
        // Started once per picture, so bands made one after another continue the same stream and
        // have to be applied in the order they were made.
        stream.InitializeCompressionStates(bitmap_delta::kCompressionLevel);
    }

    // The band of rect, both layers, compressed on the stream.
    void Make(ReceivedBand& band, const hx::Rect& rect, bool dropDctPayload = false) {
        // The rect is cut at row 3, where the picture changes from palette to DCT tiles. For (0,
        // 0, 6, 6), layer 0 gets rows 0 to 2 and layer 2 gets rows 3 to 5.
        band.layer0 = hx::Region(hx::Rect(rect.left, rect.top, rect.right, std::min(rect.bottom, 3)));
        band.layer2 = hx::Region(hx::Rect(rect.left, std::max(rect.top, 3), rect.right, rect.bottom));
        // A rect that lies in one half leaves the other layer without height: (0, 0, 6, 3) gives
        // layer 2 the rect (0, 3, 6, 3). Such a layer is sent as an empty region.
        if (band.layer0.GetRgnBox().bottom <= band.layer0.GetRgnBox().top) band.layer0 = hx::Region();
        if (band.layer2.GetRgnBox().bottom <= band.layer2.GetRgnBox().top) band.layer2 = hx::Region();
        // Both layers write into one payload, palette data first and DCT data after it, while each
        // keeps a map of its own.
        bitmap.Serialize(band.map0, band.payload, bmp_processing::PALETTE_LAYER, band.layer0, nullptr, false, nullptr,
                         nullptr);
        hx::mem::MemoryAtomList dct;
        // With dropDctPayload the map still announces the DCT tiles, but their data ends up in a
        // local list that is thrown away. The message then promises more than it carries.
        bitmap.Serialize(band.map2, dropDctPayload ? dct : band.payload, bmp_processing::DCT_LAYER, band.layer2,
                         nullptr, false, nullptr, nullptr);
        // Position and expected length are both taken before Compress. Compressing moves the
        // stream on and replaces the payload by its deflated bytes, so afterwards neither the
        // band's starting point nor its inflated size could be read here.
        band.position = bitmap_delta::SendPosition(stream);
        band.expected = band.payload.size();
        EXPECT_EQ(stream.Compress(band.payload), 0);
    }

    LayeredBitmapEx bitmap;
    hx::CompressState stream;
};

// Apply takes its band by non-const reference, so a test that needs the same message for a second
// content, or for a spoilt variant, copies it first.
void CopyBand(const ReceivedBand& from, ReceivedBand& to) { window_test::CopySetRegion(from, to); }

void Apply(Content& content, ReceivedBand& band) { window_test::ApplySetRegion(content, band); }

bool SamePicture(const LayeredBitmapEx& a, const LayeredBitmapEx& b) {
    return a.Equals(b, bmp_processing::PALETTE_LAYER, bmp_processing::REFERENCE_LAYER);
}

TEST(BitmapDeltaReceive, BandsInStreamOrderRebuildThePicture) {
    DeltaPicture picture;
    Content content(nullptr);
    ReceivedBand top, bottom;
    picture.Make(top, hx::Rect(0, 0, 6, 3));
    picture.Make(bottom, hx::Rect(0, 3, 6, 6));
    EXPECT_EQ(top.position, 0u);
    EXPECT_GT(bottom.position, 0u);
    Apply(content, top);
    Apply(content, bottom);
    EXPECT_TRUE(SamePicture(content.mStateBitmap, picture.bitmap));
    // Positions count compressed bytes. After both bands the receiver must have consumed exactly
    // what the sender's stream has put out, or the next band would not fit.
    EXPECT_EQ(bitmap_delta::LocalPosition(content.cache->Decompressor(0)),
              static_cast<std::uint32_t>(picture.stream.StreamTotalOut()));
}

// A message that is refused, and the log text it leaves.
struct Refusal {
    const char* name;
    // Alters a copy of a good band in the one respect the case is about.
    std::function<void(ReceivedBand&)> spoil;
    // A part of the log text that is particular to the check expected to refuse the band, so a
    // refusal for another reason fails the test.
    const char* log;
};

TEST(BitmapDeltaReceive, RefusedMessagesChangeNothingAndTheStreamGoesOn) {
    const Refusal refusals[] = {
        {"other position", [](ReceivedBand& b) { b.position += 1; }, "had an illegal compressor state, local state is: "},
        {"index 8", [](ReceivedBand& b) { b.index = 8; }, "the compressor index names no state"},
        {"region below 0", [](ReceivedBand& b) { b.layer2 = hx::Region(hx::Rect(-1, 3, 6, 6)); }, "outside the tile grid"},
        {"region beyond 2048",
         [](ReceivedBand& b) { b.layer0 = hx::Region(hx::Rect(0, 0, 2049, 1)); }, "outside the tile grid"},
        {"length beyond the regions", [](ReceivedBand& b) { b.expected = 36 * 2048 + 1; }, "more than the regions can carry"},
        {"length beyond 64 MiB",
         [](ReceivedBand& b) {
             // The region is enlarged to 2048 x 2048 cells, still inside the grid limit, so that
             // the size of the area is not what rules the length out. The length is 67,108,865
             // bytes, one more than 64 MiB.
             b.layer0 = hx::Region(hx::Rect(0, 0, 2048, 2048));
             b.expected = (64u << 20) + 1;
         },
         "more than the regions can carry"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        DeltaPicture picture;
        // The witness receives the first band only and so shows what the content must still look
        // like after the refusal.
        Content content(nullptr), witness(nullptr);
        ReceivedBand first, second, spoilt;
        picture.Make(first, hx::Rect(0, 0, 6, 3));
        ReceivedBand firstCopy;
        CopyBand(first, firstCopy);
        // Applying a good band first puts the stream at a position other than 0 and tiles into the
        // bitmaps, so a refusal that reset either one would show.
        Apply(content, first);
        Apply(witness, firstCopy);
        picture.Make(second, hx::Rect(0, 3, 6, 6));
        CopyBand(second, spoilt);
        refusal.spoil(spoilt);

        hx_test::LogCapture log(hx::LogError);
        const std::uint32_t before = bitmap_delta::LocalPosition(content.cache->Decompressor(0));
        Apply(content, spoilt);
        // A marker logged after the call. Once it has arrived, whatever the refusal logged before
        // it can be searched for.
        HX_LOG(hx::LogError) << "end of message" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of message"));
        EXPECT_NE(log.Text().find(refusal.log), std::string::npos) << log.Text();
        EXPECT_EQ(bitmap_delta::LocalPosition(content.cache->Decompressor(0)), before);
        EXPECT_TRUE(SamePicture(content.mStateBitmap, witness.mStateBitmap));
        EXPECT_TRUE(SamePicture(content.mDeltaBitmap, witness.mDeltaBitmap));

        // The unspoilt band was made for the position noted above. Had the refused message
        // consumed even one byte of the stream, this band would be refused too.
        Apply(content, second);
        EXPECT_TRUE(SamePicture(content.mStateBitmap, picture.bitmap));
    }
}

TEST(BitmapDeltaReceive, AStateWithoutAStreamInflatesNothing) {
    Content content(nullptr);
    hx_test::LogCapture log(hx::LogError);
    ReceivedBand band;
    // The same number that a state without a stream reports as its local position, 4294967295. The
    // two positions match here, and the message must still be refused.
    band.position = 0xFFFFFFFFu;
    band.layer0 = hx::Region(hx::Rect(0, 0, 1, 1));
    band.expected = 4;
    band.payload.push_back("abcd", 4);
    Apply(content, band);
    // The plain mismatch, for comparison: 7 against the same local value.
    band.position = 7;
    Apply(content, band);
    HX_LOG(hx::LogError) << "end of messages" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of messages"));
    EXPECT_NE(log.Text().find("local state is: 4294967295, remote it is: 4294967295"), std::string::npos);
    EXPECT_NE(log.Text().find("local state is: 4294967295, remote it is: 7"), std::string::npos);
    EXPECT_EQ(content.cache->Decompressor(0).GetMode(), hx::CompressState::NoStream);
    // The bitmap was not even resized for the announced region.
    EXPECT_EQ(content.mStateBitmap.GetSize(), hx::Point(0, 0));
}

TEST(BitmapDeltaReceive, ACorruptPayloadDropsEverythingUntilTheNextStart) {
    DeltaPicture picture;
    Content content(nullptr);
    ReceivedBand first, second, third;
    picture.Make(first, hx::Rect(0, 0, 6, 3));
    Apply(content, first);
    picture.Make(second, hx::Rect(0, 3, 6, 6));
    // Garbage in place of the compressed bytes.
    hx::mem::MemoryAtomList garbage;
    // The junk is as long as the real payload, and position, region, map and expected length are
    // those of the good band. The message therefore passes the checks made beforehand and fails
    // only while inflating.
    const std::string junk(second.payload.size(), '\x5A');
    garbage.push_back(junk.data(), static_cast<std::uint32_t>(junk.size()));
    ReceivedBand corrupt;
    corrupt.position = second.position;
    corrupt.layer2 = second.layer2;
    corrupt.map2 = second.map2;
    corrupt.expected = second.expected;
    corrupt.payload = garbage;

    hx_test::LogCapture log(hx::LogError);
    // A reference, not a copy, so the comparisons below see the bitmap as it is after each later
    // Apply.
    const LayeredBitmapEx& state = content.mStateBitmap;
    Apply(content, corrupt);
    HX_LOG(hx::LogError) << "end of corrupt" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of corrupt"));
    EXPECT_NE(log.Text().find("had an error while decompressing...: "), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find(", after " + std::to_string(second.position) + " bytes"), std::string::npos);

    // The good band at the same position no longer fits the receiver's stream.
    Apply(content, second);
    EXPECT_FALSE(SamePicture(state, picture.bitmap));

    // A fresh start at 0 brings the whole picture back.
    picture.stream.InitializeCompressionStates(bitmap_delta::kCompressionLevel);
    picture.stream.ReleaseCompressionStates();
    picture.stream.InitializeCompressionStates(bitmap_delta::kCompressionLevel);
    // One band over both halves, since the receiver never got the lower half. Position 0 is what
    // lets it start inflating anew after the error.
    picture.Make(third, hx::Rect(0, 0, 6, 6));
    ASSERT_EQ(third.position, 0u);
    Apply(content, third);
    EXPECT_TRUE(SamePicture(state, picture.bitmap));
}

TEST(BitmapDeltaReceive, ALayerTwoThatDoesNotReadPutsLayerZeroBack) {
    DeltaPicture picture;
    Content content(nullptr), witness(nullptr);
    ReceivedBand band;
    // The expected length covers the palette data alone and agrees with the payload. Layer 0 can
    // thus be read in full before layer 2 runs out of data, which is the case where work already
    // done has to be undone.
    picture.Make(band, hx::Rect(0, 0, 6, 6), true);
    ASSERT_NE(band.map0.size(), 0u);
    ASSERT_NE(band.map2.size(), 0u);
    hx_test::LogCapture log(hx::LogError);
    Apply(content, band);
    HX_LOG(hx::LogError) << "end of band" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of band"));
    EXPECT_NE(log.Text().find("its DCT tiles do not read"), std::string::npos) << log.Text();
    // The delta bitmap may have been resized for the band, so it counts as put back either when it
    // equals an untouched one or when it holds no tiles.
    EXPECT_TRUE(SamePicture(content.mDeltaBitmap, witness.mDeltaBitmap) ||
                content.mDeltaBitmap.GetNumberTiles(hx::Rect(0, 0, 6, 6), bmp_processing::PALETTE_LAYER,
                                                    bmp_processing::LAYER_END) == 0u);
    EXPECT_EQ(content.mStateBitmap.GetNumberTiles(hx::Rect(0, 0, 6, 6), bmp_processing::PALETTE_LAYER,
                                                  bmp_processing::LAYER_END),
              0u);
}

// The time that LazyNow reports, kept in a global so the test can move it without waiting.
std::uint64_t g_lazyNow = 0;
std::uint64_t LazyNow() { return g_lazyNow; }

TEST(BitmapDeltaReceive, AnAppliedBandSweepsTheDomainsLazyDeleteCacheAndADroppedOneDoesNot) {
    window_test::WindowDomain<WindowTypeStore4Client_w_Capturing> domain;
    WindowContentInterface::SetLazyDeleteClock(&LazyNow);
    g_lazyNow = 1000;
    int released = 0;
    WindowContentInterface::ScheduleForLazyDelete(
        WindowContentPtr(new window_test::TestContent(&domain, 1, &released)));
    // One tick past the delay, so the scheduled content is due. It still stays in the cache until
    // something sweeps it.
    g_lazyNow += WindowContentInterface::kLazyDeleteDelay + 1;
    {
        // The inner scope ends the lock and then the content while the domain and the test clock
        // are still in place.
        Content content(&domain);
        DeltaPicture picture;
        ReceivedBand band, spoilt;
        picture.Make(band, hx::Rect(0, 0, 6, 6));
        CopyBand(band, spoilt);
        // A new receiver expects the stream to start at 0, so position 5 gets this copy dropped.
        spoilt.position = 5;
        hx::threading::Lock lock(domain.GetDomainLock());
        Apply(content, spoilt);
        EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 1u) << "a dropped band sweeps nothing";
        EXPECT_EQ(released, 0);
        Apply(content, band);
        EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&domain), 0u);
        EXPECT_EQ(released, 1);
    }
    // Takes the test clock out again so that later tests do not run on g_lazyNow.
    WindowContentInterface::SetLazyDeleteClock(nullptr);
}

TEST(BitmapDeltaReceive, DeltaCoefficientsAddToTheTilesPresentAndANewTileStartsFromZero) {
    using bmp_processing::DctTile;
    auto dct = [](std::int16_t first, std::int16_t second) {
        DctTile* tile = static_cast<DctTile*>(MicroTile::Create(bmp_processing::DCT));
        tile->Coefficients()[0] = first;
        tile->Coefficients()[70] = second;
        return tile;
    };
    // The message: +5 and -3 at (0, 0), 9 and 2 at (1, 0), as deltas.
    LayeredBitmapEx sent(hx::Point(2, 1));
    sent.SetTile(hx::Point(0, 0), bmp_processing::DCT_LAYER, dct(5, -3));
    sent.SetTile(hx::Point(1, 0), bmp_processing::DCT_LAYER, dct(9, 2));
    hx::CompressState stream;
    stream.InitializeCompressionStates(bitmap_delta::kCompressionLevel);
    ReceivedBand band;
    band.layer2 = hx::Region(hx::Rect(0, 0, 2, 1));
    sent.Serialize(band.map2, band.payload, bmp_processing::DCT_LAYER, band.layer2, nullptr, false, nullptr, nullptr);
    band.expected = band.payload.size();
    ASSERT_EQ(stream.Compress(band.payload), 0);
    // Marks the coefficients as differences to be added to a tile already there instead of
    // replacing it.
    band.incremental = true;

    Content content(nullptr);
    content.mDeltaBitmap.Resize(hx::Point(2, 1));
    // The existing tile is placed in the delta bitmap, while the sums are read from the state
    // bitmap. At (0, 0) they are 100 + 5 = 105 and 7 - 3 = 4. Cell (1, 0) is left empty, so its 9
    // and 2 arrive unchanged.
    content.mDeltaBitmap.SetTile(hx::Point(0, 0), bmp_processing::DCT_LAYER, dct(100, 7));
    Apply(content, band);
    const auto* summed =
        static_cast<const DctTile*>(content.mStateBitmap.GetTile(hx::Point(0, 0), bmp_processing::DCT_LAYER));
    const auto* fresh =
        static_cast<const DctTile*>(content.mStateBitmap.GetTile(hx::Point(1, 0), bmp_processing::DCT_LAYER));
    ASSERT_TRUE(summed && fresh);
    EXPECT_EQ(summed->Coefficients()[0], 105);
    EXPECT_EQ(summed->Coefficients()[70], 4);
    EXPECT_EQ(fresh->Coefficients()[0], 9);
    EXPECT_EQ(fresh->Coefficients()[70], 2);
}

}  // namespace
