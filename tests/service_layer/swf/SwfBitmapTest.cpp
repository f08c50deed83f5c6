// Bitmap tags from layered tile bitmaps, decoded by the walker (Python's
// zlib) and djpeg; the shared compressor under two writing threads.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "SwfBitmapFixtures.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "swf/SwfBitmap.h"
#include "swf/SwfMovieClip.h"

using namespace service_layer::bmp_processing;
using swf::SwfMovieClip;
using swf_test::MemoryStream;

namespace {

// The bitmap tag of one rectangle and layer in a clip, walked.
struct Written {
    std::uint16_t id = 0;
    std::string walk;     // the walker's lines for the movie
    std::string indices;  // the walker's index rows (palette bitmaps)
    std::string tag;      // the tag's bytes
};

Written Write(const LayeredBitmapEx& bitmap, const hx::Rect& rect, LAYER layer, const hx::BitArray& filter) {
    MemoryStream file;
    SwfMovieClip clip;
    clip.Create(file, 9, 10, -1, false, true, false, true, true, hx::Point(64, 64), 0x91A7B2, true);
    const std::uint32_t start = clip.GetAppendedBytes();
    Written w;
    w.id = swf::Bitmap::SerializeBitmap(clip, rect, bitmap, layer, filter);
    clip.Close();
    const std::string movie = file.Bytes();
    w.tag = movie.substr(start, movie.size() - start - 2);
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("b.swf"), movie);
    w.walk = swf_test::Walk(dir.file("b.swf"));
    if (w.id && layer == PALETTE_LAYER) w.indices = swf_test::Walk(dir.file("b.swf"), "--indices " + std::to_string(w.id));
    return w;
}

std::string Repeat(const std::string& hex, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += hex;
    return out;
}

TEST(SwfBitmapTest, PaletteTables) {
    swf_test::SingleColorBitmap two({0, 1});  // 2 x 1 tiles of indices 0 and 1
    struct Case {
        const char* name;
        hx::Rect rect;
        hx::Rect filter;     // set bits
        hx::Point filterSize;
        const char* header;  // of the walker's line
        std::string row;     // every index row
    };
    const std::string zeros = Repeat("00", 16), ones = Repeat("01", 16);
    const Case cases[] = {
        {"two single colours", hx::Rect(0, 0, 2, 1), hx::Rect(0, 0, 2, 1), hx::Point(2, 1),
         "size=32x16 entries=2", zeros + ones},
        {"second tile filtered out", hx::Rect(0, 0, 2, 1), hx::Rect(0, 0, 1, 1), hx::Point(2, 1),
         "size=32x16 entries=255", zeros + Repeat("fe", 16)},
        {"filter smaller than the rectangle", hx::Rect(0, 0, 2, 1), hx::Rect(0, 0, 1, 1), hx::Point(1, 1),
         "size=32x16 entries=255", zeros + Repeat("fe", 16)},
        {"a place without a tile", hx::Rect(1, 0, 3, 1), hx::Rect(0, 0, 3, 1), hx::Point(3, 1),
         "size=32x16 entries=254", ones + Repeat("fd", 16)},
        {"empty rectangle", hx::Rect(0, 0, 0, 0), hx::Rect(0, 0, 2, 1), hx::Point(2, 1), "size=0x0 entries=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx::BitArray filter(c.filterSize);
        filter.Set(c.filter);
        const Written w = Write(two.bitmap, c.rect, PALETTE_LAYER, filter);
        EXPECT_EQ(w.id, 1);
        EXPECT_NE(w.walk.find("DefineBitsLossless2 id=1 format=3 " + std::string(c.header)), std::string::npos)
            << w.walk;
        // Rows from the top, 16 bytes per tile across; one line per pixel row.
        std::string expected;
        for (int r = 0; r < (c.row.empty() ? 0 : 16); ++r) expected += c.row + "\n";
        EXPECT_EQ(w.indices, expected.empty() ? "\n" : expected);
        EXPECT_EQ(static_cast<unsigned char>(w.tag[2 + 4 + 2 + 1 + 4]),
                  std::stoul(std::string(c.header).substr(std::string(c.header).find("entries=") + 8)) - 1)
            << "the table-size byte";
    }

    // The table: the tiles' colours with alpha 255 - the fourth byte (0 gives
    // 255), and the reserved colours opaque.
    hx::BitArray both(hx::Point(2, 1));
    both.Set(hx::Rect(0, 0, 2, 1));
    const Written w = Write(two.bitmap, hx::Rect(0, -1, 2, 1), PALETTE_LAYER, both);  // row -1: filtered
    const std::string table = w.walk.substr(w.walk.find("  table ") + 8);
    EXPECT_EQ(table.substr(0, 17), swf_test::SingleColorBitmap::Rgba(0) + " " + swf_test::SingleColorBitmap::Rgba(1));
    EXPECT_NE(table.find(" ff55ffff ff56ffff\n"), std::string::npos) << table;
}

TEST(SwfBitmapTest, OtherLayersWriteNothing) {
    swf_test::SingleColorBitmap two({0, 1});
    hx::BitArray all(hx::Point(2, 1));
    all.Set(hx::Rect(0, 0, 2, 1));
    for (LAYER layer : {TRUECOLOR_LAYER, REFERENCE_LAYER, DCT_LAYER}) {
        const Written w = Write(two.bitmap, hx::Rect(0, 0, 2, 1), layer, all);
        EXPECT_EQ(w.id, 0) << layer;
        EXPECT_TRUE(w.tag.empty()) << layer;
    }
}

TEST(SwfBitmapTest, DctLayerDecodesWithDjpeg) {
    swf_test::PictureBitmap picture(4, 3, true);  // photo-like tiles: the DCT layer
    ASSERT_TRUE(picture.bitmap.HasGrid(DCT_LAYER));
    hx::BitArray filter(hx::Point(4, 3));
    filter.Set(hx::Rect(0, 0, 4, 3));
    filter.Reset(3, 2);  // a place that takes the filler tile
    const Written w = Write(picture.bitmap, hx::Rect(0, 0, 4, 3), DCT_LAYER, filter);
    ASSERT_EQ(w.id, 1);
    EXPECT_EQ(swf_test::Hex(w.tag.substr(0, 10)).substr(0, 5), "7F 05");
    EXPECT_EQ(swf_test::Hex(w.tag.substr(6, 4)), "01 00 FF D8") << "the id, then the JPEG";
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("j.jpg"), w.tag.substr(8));
    const std::string pnm = hx_test::CommandOutput("djpeg -pnm " + hx_test::ShellQuote(dir.file("j.jpg")));
    EXPECT_EQ(pnm.substr(0, 9), "P6\n64 48\n");
    const std::string pixels = pnm.substr(pnm.size() - 64 * 48 * 3);
    EXPECT_LE(picture.MaxDifference(pixels, 64, hx::Rect(0, 0, 3, 3)), 12) << "tiles within the JPEG tolerance";
}

// The process-wide compressor is held for one whole bitmap: two threads
// writing into two clips give the bytes each gives alone.
TEST(SwfBitmapTest, TwoThreadsShareTheCompressor) {
    swf_test::PictureBitmap picture(8, 6, false);
    hx::BitArray all(hx::Point(8, 6));
    all.Set(hx::Rect(0, 0, 8, 6));
    auto run = [&](std::string& out) {
        MemoryStream file;
        SwfMovieClip clip;
        clip.Create(file, 9, 10, -1, false, true, false, true, true, hx::Point(128, 96), 0, false);
        for (int i = 0; i < 40; ++i)
            swf::Bitmap::SerializeBitmap(clip, hx::Rect(i % 4, 0, 8, 6), picture.bitmap, PALETTE_LAYER, all);
        clip.Close();
        out = file.Bytes();
    };
    std::string alone, first, second;
    run(alone);
    std::thread a([&] { run(first); });
    std::thread b([&] { run(second); });
    a.join();
    b.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

}  // namespace
