// The metafile content's painting layer: the areas its tile calls report,
// the rendered picture and its drawing into the composed desktop.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "FullLog.h"
#include "LogCapture.h"
#include "WindowTestDomain.h"
#include "graphic/Bitmap.h"

namespace {

using namespace service_layer;
// Sends metafile tiles to a content through its remote call handlers and checks the areas reported
// to the collector, the tiles kept in its layered bitmap and the pixels Paint writes. Tiles are
// placed relative to the window box, while reported areas are in desktop coordinates, so the
// window position (100, 50) is added to each expected rectangle. A content reports only once it is
// connected and laid out visible, which BindAndShow does. Forget empties the collector between
// steps, so that each expectation sees just the calls since the last one.
typedef WindowTypeStore4Client_w_Paint Store;
typedef Store::EmfContent PaintedEmf;

const std::uint32_t kFill = 0x00112233;
const std::uint32_t kMarker = 0x00ABCDEF;

// A tile placed at pixel offsets from the window box's left-top corner, or
// (right) from its right edge.
EmfTile Tile(int left, int top, int right, int bottom, bool fromRight = false) {
    // With fromRight both horizontal offsets count from the right edge, so a tile inside the box
    // has a negative left offset: -10 to 0 is the last ten columns. Vertical offsets count from
    // the top in either case.
    EmfTile tile;
    const hx::RelativeCorner::X_Pos x = fromRight ? hx::RelativeCorner::Right : hx::RelativeCorner::Left;
    tile.mPlacement.leftTop.Set(x, 0, left, hx::RelativeCorner::Top, 0, top);
    tile.mPlacement.rightBottom.Set(x, 0, right, hx::RelativeCorner::Top, 0, bottom);
    tile.mPicture = window_test::Picture("metafile");
    return tile;
}

// A content of a window at (100, 50) whose region is (0, 0, 64, 48),
// bound to a collector and laid out visible.
class EmfPaintingTest : public ::testing::Test {
protected:
    // top keeps to the collector and the counter, and content to the domain, so those members have
    // to be declared before them.
    EmfPaintingTest() : top(&collector, &passes, 0), content(hx::smart_ptr::MakePtr<PaintedEmf>(&domain)) {}
    void BindAndShow(const hx::Region& window = hx::Region(hx::Rect(0, 0, 64, 48)), bool visible = true) {
        content->ConnectPaintingEvents(top);
        Layout(window, visible);
        // Drops whatever connecting and the first layout reported, so a test starts with an empty
        // collector.
        Forget();
    }
    void Layout(const hx::Region& window, bool visible = true) {
        hx::Region covered;
        content->UpdatePaintingRegion(hx::Point(100, 50), window, covered, window, kFill, hx::ColorFilter(), visible);
    }
    // Consuming returns the gathered region and resets the collector; the two counts are
    // discarded, so a test that needs them must read them before this call.
    hx::Region Forget() {
        std::int32_t changes = 0, layoutChanges = 0;
        return collector.Consume(changes, layoutChanges);
    }
    void Add(std::uint16_t id, EmfTile tile) { content->HandleRpcAddEmf(id, tile); }

    window_test::WindowDomain<Store> domain;
    ExportInterface::ChangeCollector collector;
    hx::threading::SaveCounterBase<long> passes;
    ExportInterface top;
    hx::smart_ptr::Ptr<PaintedEmf> content;
};

TEST_F(EmfPaintingTest, TileCallsReportTheOldAndNewAreasAndNoLayoutChange) {
    BindAndShow();
    Add(1, Tile(0, 0, 10, 10));
    EXPECT_EQ(Forget(), hx::Region(hx::Rect(100, 50, 110, 60)));
    Add(1, Tile(20, 0, 30, 10));
    EXPECT_EQ(Forget(), hx::Region(hx::Rect(100, 50, 110, 60)).Union(hx::Region(hx::Rect(120, 50, 130, 60))))
        << "a re-added id replaces the tile: old and new areas";
    ASSERT_EQ(content->mTiles.size(), 1u);

    std::uint16_t id = 1;
    hx::RelativeRectRegion moved = Tile(40, 20, 50, 30).mPlacement;
    std::uint8_t property = 0;
    bool flag = false;
    content->HandleRpcSetEmfProperties(id, moved, property, flag);
    // One move counts as two changes, matching the old and the new area.
    EXPECT_EQ(collector.mChangeCount.get(), 2);
    EXPECT_EQ(collector.mLayoutChangeCount.get(), 0);
    EXPECT_EQ(Forget(), hx::Region(hx::Rect(120, 50, 130, 60)).Union(hx::Region(hx::Rect(140, 70, 150, 80))));

    std::uint16_t unknown = 9;
    {
        hx_test::LogCapture log(hx::LogError);
        content->HandleRpcSetEmfProperties(unknown, moved, property, flag);
        content->HandleRpcEraseEmf(unknown);
        // A closing line to wait for: once it has been captured, the lines logged before it have
        // been too, and the count below is final.
        HX_LOG(hx::LogError) << "end of calls" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of calls"));
        int lines = 0;
        for (const auto& piece : log.Pieces())
            if (piece.text.find("non existing grafik") != std::string::npos) ++lines;
        EXPECT_EQ(lines, 1) << "only the erase is logged";
        std::ostringstream address;
        address << std::hex << reinterpret_cast<std::uintptr_t>(content.get());
        EXPECT_NE(log.Text().find(", this: $" + address.str() + " : delete non existing grafik: 9"), std::string::npos)
            << log.Text();
    }
    EXPECT_TRUE(collector.mInvalidRegion.IsEmpty()) << "unknown ids report nothing";
    // GetTile takes a cell of the bitmap's grid, not a pixel. The tile moved to (40, 20, 50, 30)
    // reaches the cell in column 2, row 1.
    EXPECT_NE(content->mLayeredBitmap.GetTile(hx::Point(2, 1), bmp_processing::TRUECOLOR_LAYER), nullptr)
        << "the picture still holds the tile";

    content->HandleRpcEraseEmf(id);
    EXPECT_EQ(Forget(), hx::Region(hx::Rect(140, 70, 150, 80)));
    EXPECT_EQ(content->mLayeredBitmap.GetTile(hx::Point(2, 1), bmp_processing::TRUECOLOR_LAYER), nullptr);
    EXPECT_EQ(content->mRepaintTimerId, hx::LayerTimer::INVALID_HANDLE) << "the drawing never asks for a refresh";
}

TEST_F(EmfPaintingTest, ARightAnchoredTileFollowsTheGrownShape) {
    BindAndShow();
    Add(3, Tile(-10, 0, 0, 10, true));
    // The right edge is at 64, so the tile spans 54 to 64 in the window and 154 to 164 on the
    // desktop. After the growth to 96 it spans 86 to 96, and the erase must report 186 to 196, the
    // place it has now and not the one it was added at.
    EXPECT_EQ(Forget(), hx::Region(hx::Rect(154, 50, 164, 60)));
    Layout(hx::Region(hx::Rect(0, 0, 96, 48)));
    Forget();
    std::uint16_t id = 3;
    content->HandleRpcEraseEmf(id);
    EXPECT_EQ(Forget(), hx::Region(hx::Rect(186, 50, 196, 60)));
}

TEST_F(EmfPaintingTest, UnboundOrInvisibleContentsRenderButReportNothing) {
    // The first tile arrives before the content is connected or laid out, the second when it is
    // connected but invisible. Neither is reported, yet both must be in the picture.
    Add(1, Tile(0, 0, 10, 10));
    content->ConnectPaintingEvents(top);
    Layout(hx::Region(hx::Rect(0, 0, 64, 48)), false);
    Add(2, Tile(16, 0, 26, 10));
    EXPECT_EQ(collector.mChangeCount.get(), 0);
    EXPECT_TRUE(collector.mInvalidRegion.IsEmpty());
    EXPECT_NE(content->mLayeredBitmap.GetTile(hx::Point(0, 0), bmp_processing::TRUECOLOR_LAYER), nullptr);
    EXPECT_NE(content->mLayeredBitmap.GetTile(hx::Point(1, 0), bmp_processing::TRUECOLOR_LAYER), nullptr);
    hx::Bitmap target(256, 128, false, kMarker);
    content->Paint(target);
    EXPECT_EQ(target.GetPixels()[50 * 256 + 100], kMarker) << "an invisible content draws nothing";
}

// The picture is drawn pixel for pixel as the metafile drawing made it,
// over the fill colour, and only inside the window's region.
TEST_F(EmfPaintingTest, PaintDrawsTheRenderedTilesClippedToTheWindow) {
    // An L shape: full width down to row 24, then only the left 20 columns down to row 48. The
    // tile added below crosses the missing corner, so drawing by the bounding box alone would
    // fail.
    hx::Region shape(hx::Rect(0, 0, 64, 24));
    shape.AssignUnion(hx::Region(hx::Rect(0, 24, 20, 48)));
    BindAndShow(shape);
    Add(1, Tile(5, 3, 45, 40));

    const hx::Rect box = shape.GetRgnBox();
    hx::Bitmap expected(64, 48, false, kFill);
    // The origin puts the drawing at the tile's left-top corner, and the size 40 by 37 is 45 - 5
    // by 40 - 3. Pixels the tile leaves alone keep the fill colour, which Paint must show as well.
    expected.SetOrigin(hx::Point(5, 3));
    window_test::Picture("metafile")->BitBlt(expected, hx::Point(40, 37), Tile(5, 3, 45, 40).mPlacement, false,
                                             nullptr);
    ASSERT_EQ(box, hx::Rect(0, 0, 64, 48));

    hx::Bitmap target(256, 128, false, kMarker);
    // The clip ends at row 90 while the window reaches row 98, so its last eight rows must keep
    // the marker.
    target.SetClipping(hx::Region(hx::Rect(0, 0, 256, 90)));
    content->Paint(target);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const hx::Point local(x - 100, y - 50);
            const bool inside = shape.PointInRegion(local) && y < 90;
            // The expected picture is indexed only for inside points, where local lies within 64
            // by 48. Inside, the top byte is masked out of the comparison; outside, all 32 bits
            // must still equal the marker.
            const std::uint32_t want = inside ? expected.GetPixels()[local.y * 64 + local.x] & 0x00FFFFFF : kMarker;
            ASSERT_EQ(target.GetPixels()[y * 256 + x] & (inside ? 0x00FFFFFFu : 0xFFFFFFFFu), want)
                << "at " << x << ", " << y;
        }
    EXPECT_EQ(target.GetClipping(), hx::Region(hx::Rect(0, 0, 256, 90))) << "the caller's clip region is restored";
}

}  // namespace
