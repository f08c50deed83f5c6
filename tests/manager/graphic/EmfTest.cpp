/*
 * Checks two parts of the graphics code: the Emf container, which holds the raw bytes of a
 * metafile, and ScaleBitBlt, which copies pixels between bitmaps at another size. The container
 * tests follow bytes from a temporary file into an Emf, out to a MemoryAtomList and back, and look
 * at size, bytes and handle after success and after failure. The painting tests start from a
 * bitmap filled with kBackground and ask which pixels no longer have that colour.
 */
#include <gtest/gtest.h>

#include "ByteLists.h"

#include <cstdint>
#include <string>

#include "BitmapTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "graphic/Bitmap.h"
#include "graphic/Emf.h"
#include "graphic/ScaleBitBlt.h"
#include "mem/MemoryAtomList.h"

using bitmaptest::At;
using bitmaptest::Block;
using bitmaptest::Changed;
using bitmaptest::PaintPattern;
using hx::Bitmap;
using hx::Emf;
using hx::Point;
using hx::Rect;
using hx::mem::MemoryAtomList;
using hx_test::TempDir;
using hx_test::WriteFile;

using hx_test::Bytes;

namespace {

const std::uint32_t kBackground = 0x00ABCDEFu;


// Built from pointer and size, so zero bytes inside the metafile are kept. Meant for a filled
// container: GetBytes() is null after a failed load.
std::string Content(const Emf& emf) {
    return std::string(reinterpret_cast<const char*>(emf.GetBytes()), emf.GetSize());
}

TEST(Emf, LoadKeepsTheExactBytesOrNothing) {
    TempDir dir;
    // The explicit length is needed because the literal holds zero bytes, at which a plain
    // conversion to a string would stop.
    const std::string bytes("\x01\x00\x00\x00metafile\xFF\x00 bytes", 19);
    WriteFile(dir.file("a.emf"), bytes);
    Emf emf;
    ASSERT_EQ(hx::NoError, emf.Load(dir.file("a.emf")));
    EXPECT_EQ(bytes, Content(emf));
    EXPECT_EQ(-1, emf.GetHandle());

    // A failed load leaves the container empty, not with the old content.
    EXPECT_EQ(131573, emf.Load(dir.file("missing.emf")));
    EXPECT_EQ(0u, emf.GetSize());
    EXPECT_EQ(nullptr, emf.GetBytes());
    EXPECT_EQ(0, emf.GetHandle());

    // An empty file is no error: unlike the missing one it gives NoError, though the size is 0
    // both times.
    WriteFile(dir.file("empty.emf"), "");
    EXPECT_EQ(hx::NoError, emf.Load(dir.file("empty.emf")));
    EXPECT_EQ(0u, emf.GetSize());
}

TEST(Emf, ConstructorLogsAFailedLoad) {
    TempDir dir;
    // The constructor has no return value to carry the error, so the log is where the failure
    // shows. The capture has to exist before the Emf is built.
    hx_test::LogCapture log(hx::LogError);
    Emf emf(dir.file("missing.emf"));
    EXPECT_EQ(0u, emf.GetSize());
    EXPECT_TRUE(log.WaitFor("could not open file \"" + dir.file("missing.emf") + "\""));
    EXPECT_TRUE(
        log.WaitFor("reuslt of loading emf-file \"" + dir.file("missing.emf") + "\": error = hx_CouldNotOpenFile"));
}

// The wire form is a four-byte little-endian size followed by that many bytes. An empty container
// is therefore four zero bytes, and reading those back succeeds with size 0 and handle -1.
TEST(Emf, WireFormRoundTripsAndRefusesShortLists) {
    MemoryAtomList list;
    Emf empty;
    empty.Serialize(list);
    EXPECT_EQ(std::string(4, '\0'), Bytes(list));
    Emf back;
    ASSERT_EQ(hx::NoError, back.Deserialize(list));
    EXPECT_EQ(0u, back.GetSize());
    EXPECT_EQ(-1, back.GetHandle());
    EXPECT_TRUE(list.empty());

    TempDir dir;
    WriteFile(dir.file("a.emf"), "metafile");
    Emf loaded(dir.file("a.emf"));
    loaded.Serialize(list);
    list.push_back("xy", 2);  // what follows in the buffer stays there
    EXPECT_EQ(std::string("\x08\0\0\0"
                          "metafilexy",
                          14),
              Bytes(list));
    // Deserialize takes exactly 4 + 8 bytes off the front of the list and leaves "xy" for the next
    // reader.
    ASSERT_EQ(hx::NoError, back.Deserialize(list));
    EXPECT_EQ("metafile", Content(back));
    EXPECT_EQ("xy", Bytes(list));

    // The literals are split after the size because a, b and c are hex digits: written in one
    // piece, "\xFFabc" would be read as a single escape.
    const std::string shortLists[] = {
        std::string("\x09\0\0\0"
                    "metafile",
                    12),  // one byte missing
        std::string("\xFF\xFF\xFF\xFF"
                    "abc",
                    7),              // 4 GiB claimed
        std::string("\x01\0\0", 3),  // not even the size
    };
    for (const std::string& wire : shortLists) {
        MemoryAtomList bad;
        bad.push_back(wire.data(), static_cast<std::uint32_t>(wire.size()));
        EXPECT_EQ(hx::sl_DataContentError, back.Deserialize(bad));
        // A refused list keeps its bytes and the container keeps its former content. This differs
        // from a failed Load, which empties the container.
        EXPECT_EQ(wire, Bytes(bad));
        EXPECT_EQ("metafile", Content(back));
        EXPECT_EQ(-1, back.GetHandle());
    }
}

TEST(Emf, BitBltPaintsThePlaceholderAtTheOriginAndReturnsFalse) {
    Emf emf;
    Bitmap target(40, 30, false, kBackground);
    EXPECT_FALSE(emf.BitBlt(target, Point(0, 0), hx::RelativeRectRegion(), false, nullptr));
    EXPECT_TRUE(Changed(target, kBackground).empty());

    target.SetOrigin(Point(5, 4));
    EXPECT_FALSE(emf.BitBlt(target, Point(20, 10), hx::RelativeRectRegion(), false, nullptr));
    // Only the rectangle of the given size at the origin is painted.
    const bitmaptest::PointSet changed = Changed(target, kBackground);
    EXPECT_FALSE(changed.empty());
    for (const auto& p : changed) {
        // With the origin at (5, 4) and a size of 20 x 10, the painted area may span x 5 to 24 and
        // y 4 to 13.
        EXPECT_TRUE(p.first >= 5 && p.first < 25 && p.second >= 4 && p.second < 14) << p.first << "," << p.second;
    }
}

TEST(ScaleBitBlt, RepeatsOrSkipsSourcePixels) {
    Bitmap source(4, 4, false);
    PaintPattern(source);

    // 2 x 2 into 4 x 4: each source pixel fills a 2 x 2 block.
    Bitmap up(6, 6, false, kBackground);
    hx::ScaleBitBlt(source, up, Rect(1, 1, 3, 3), Rect(1, 1, 5, 5));
    EXPECT_EQ(Block(1, 1, 5, 5), Changed(up, kBackground));
    // The factor is 2 / 4, so target columns 1 and 2 read source column 1, and columns 3 and 4
    // read column 2.
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 5; ++x) EXPECT_EQ(At(source, 1 + (x - 1) / 2, 1 + (y - 1) / 2), At(up, x, y));

    // 4 x 4 into 2 x 2: every second column and row.
    Bitmap down(2, 2, false, kBackground);
    hx::ScaleBitBlt(source, down, Rect(0, 0, 4, 4), Rect(0, 0, 2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(At(source, 2 * x, 2 * y), At(down, x, y));

    // Target pixels outside the target and samples outside the source are skipped.
    Bitmap edge(3, 3, false, kBackground);
    // The scale is 1 and the target starts at -2, so target pixel (0, 0) takes source pixel (2,
    // 2). Clipping must not shift the samples.
    hx::ScaleBitBlt(source, edge, Rect(0, 0, 4, 4), Rect(-2, -2, 2, 2));
    EXPECT_EQ(Block(0, 0, 2, 2), Changed(edge, kBackground));
    EXPECT_EQ(At(source, 2, 2), At(edge, 0, 0));
    EXPECT_EQ(At(source, 3, 3), At(edge, 1, 1));
    Bitmap beyond(3, 3, false, kBackground);
    // Source columns and rows 4 and 5 do not exist, so only the target pixels fed from 2 and 3
    // change.
    hx::ScaleBitBlt(source, beyond, Rect(2, 2, 6, 6), Rect(0, 0, 4, 4));
    EXPECT_EQ(Block(0, 0, 2, 2), Changed(beyond, kBackground));

    // No target size: nothing, and no division by it.
    Bitmap none(3, 3, false, kBackground);
    hx::ScaleBitBlt(source, none, Rect(0, 0, 4, 4), Rect(0, 0, 0, 3));
    hx::ScaleBitBlt(source, none, Rect(0, 0, 4, 4), Rect(0, 0, 3, 0));
    EXPECT_TRUE(Changed(none, kBackground).empty());
}

}  // namespace
