/*
 * Moves pixel rectangles from bitmaps into a MemoryAtomList and back, then does the same with
 * serialized colour filters. Reading consumes the list from the front, so a size of zero
 * afterwards shows that exactly the written bytes were used. A refused read must leave both the
 * list and its target as they were, which lets the tests go on with the same list after a refusal.
 */
#include <gtest/gtest.h>

#include "ByteLists.h"

#include <vector>

#include "BitmapTestUtil.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "mem/MemoryAtomList.h"

using bitmaptest::At;
using bitmaptest::Pattern;
using hx::Bitmap;
using hx::ColorFilter;
using hx::Rect;
using hx::mem::MemoryAtomList;

namespace {
std::vector<std::uint8_t> ListBytes(const MemoryAtomList& list) {
    const std::string bytes = hx_test::Bytes(list);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
}  // namespace

TEST(BitmapByteList, SixteenBySixteenIs1024BytesAndRoundTrips) {
    Bitmap source(16, 16, false);
    bitmaptest::PaintPattern(source);
    MemoryAtomList list;
    source.BitBlt(list, Rect(0, 0, 16, 16));
    ASSERT_EQ(list.size(), 1024u);
    const std::vector<std::uint8_t> bytes = ListBytes(list);
    // Pixel (1, 0) as blue, green, red, alpha.
    const std::uint32_t p = Pattern(1, 0);
    // Four bytes per pixel put pixel (1, 0) at bytes 4 to 7. Pattern(1, 0) has blue 37 + 5 = 42
    // and alpha 1, and the alpha byte is written although the bitmap has no transparency channel.
    EXPECT_EQ(bytes[4], p & 0xFF);
    EXPECT_EQ(bytes[7], p >> 24);

    Bitmap target(16, 16, false);
    bitmaptest::PaintSolid(target, 0);
    target.BitBlt(Rect(0, 0, 16, 16), list);
    EXPECT_EQ(list.size(), 0u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(At(target, x, y), Pattern(x, y)) << x << "," << y;
}

TEST(BitmapByteList, PartialRectanglesAndRefusals) {
    Bitmap source(8, 6, false);
    bitmaptest::PaintPattern(source);
    MemoryAtomList list;
    source.BitBlt(list, Rect(2, 1, 5, 3));
    ASSERT_EQ(list.size(), 3u * 2u * 4u);

    Bitmap target(8, 6, false);
    bitmaptest::PaintSolid(target, 7);
    target.BitBlt(Rect(2, 1, 5, 4), list);  // needs 36 bytes, has 24: refused
    EXPECT_EQ(list.size(), 24u);
    EXPECT_EQ(At(target, 2, 1), 7u);
    // Here 3 x 2 pixels match the 24 bytes, so only the right edge, 9 against a width of 8, can
    // cause the refusal.
    target.BitBlt(Rect(6, 4, 9, 6), list);  // outside the bitmap: refused
    EXPECT_EQ(list.size(), 24u);
    // Right and bottom are exclusive, so 8 still fits. The bytes came from (2, 1) and land at (5,
    // 2), a shift of (3, 1).
    target.BitBlt(Rect(5, 2, 8, 4), list);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(At(target, 5, 2), Pattern(2, 1));
    EXPECT_EQ(At(target, 7, 3), Pattern(4, 2));
    EXPECT_EQ(At(target, 4, 2), 7u);

    MemoryAtomList none;
    source.BitBlt(none, Rect(-1, 0, 3, 3));  // outside: nothing appended
    source.BitBlt(none, Rect(3, 3, 3, 5));   // empty
    EXPECT_EQ(none.size(), 0u);
}

TEST(ColorFilterByteList, WireFormThroughAByteList) {
    MemoryAtomList list;
    ColorFilter().Serialize(list);
    ColorFilter(-20).Serialize(list);
    // The default filter is the single byte 0x00; the other nine bytes belong to the second
    // filter, where 0xEC 0xFF is -20 as a little-endian 16-bit value.
    EXPECT_EQ(ListBytes(list), (std::vector<std::uint8_t>{0x00, 0x02, 0, 0, 0, 0, 0xEC, 0xFF, 0, 0}));

    // Starting from 5 shows that reading a default filter really overwrites the old value.
    ColorFilter first(5), second;
    ASSERT_EQ(first.Deserialize(list), hx::NoError);
    EXPECT_TRUE(first.Equals(ColorFilter()));
    ASSERT_EQ(second.Deserialize(list), hx::NoError);
    EXPECT_TRUE(second.Equals(ColorFilter(-20)));
    EXPECT_EQ(list.size(), 0u);

    // A cut wire form is refused, leaving list and filter as they were.
    for (std::uint32_t cut = 0; cut < 9; ++cut) {
        MemoryAtomList whole;
        ColorFilter(-20).Serialize(whole);
        MemoryAtomList shortList;
        whole.pop_front(shortList, cut);
        ColorFilter kept(3);
        EXPECT_EQ(kept.Deserialize(shortList), hx::sl_DataContentError) << cut;
        EXPECT_EQ(shortList.size(), cut);
        EXPECT_TRUE(kept.Equals(ColorFilter(3)));
    }
}
