// hx::BitArray: bits, rectangles and regions, bounding boxes, growth, row
// operations between arrays of different widths, and downsizing against a
// brute-force reference.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graphic/Region.h"
#include "mem/BitArray.h"

using hx::BitArray;
using hx::Point;
using hx::Rect;
using hx::Region;

namespace {

// GetRgnBox delivers the number of set bits through its argument; the box it returns is not needed
// here.
int CountAll(const BitArray& a) {
    int count = 0;
    a.GetRgnBox(count);
    return count;
}

// Every word beyond width x height, up to the storage's end, must be 0.
bool OutsideIsClear(const BitArray& a) {
    // Walks the allocated rows and words, not the logical size, so stale bits in spare capacity
    // are found too.
    for (int y = 0; y < a.RowsAllocated(); ++y) {
        for (int w = 0; w < a.WordsPerRow(); ++w) {
            const std::uint32_t word = a.Row(y)[w];
            for (int b = 0; b < 32; ++b) {
                // Bit 0 of a word is its leftmost column. At width 70, word 2 bit 5 is column 69,
                // the last valid one, and bit 6 is column 70, which must be clear.
                const int x = w * 32 + b;
                if (((word >> b) & 1u) && (x >= a.Width() || y >= a.Height())) return false;
            }
        }
    }
    return true;
}

// The draw is 0 to 99, so percent 0 sets nothing and 100 sets everything. The generator is taken
// by reference, so successive calls continue one sequence and a fixed seed makes the whole test
// repeatable.
BitArray Random(Point size, std::mt19937& rng, int percent) {
    BitArray a(size);
    std::uniform_int_distribution<int> p(0, 99);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            if (p(rng) < percent) a.Set(x, y);
    return a;
}

}  // namespace

TEST(BitArray, SingleBitsReportChangesAndMapToWords) {
    BitArray a(Point(70, 3));
    EXPECT_EQ(a.WordsPerRow(), 3);
    // The result is the change in the number of set bits: 1 for a newly set bit, 0 for no change,
    // -1 for a cleared one.
    EXPECT_EQ(a.Set(33, 2), 1);
    EXPECT_EQ(a.Set(33, 2), 0);
    // Column 33 is 32 + 1, hence word 1, bit 1.
    EXPECT_EQ(a.Row(2)[1], 1u << 1);
    EXPECT_TRUE(a.Get(33, 2));
    EXPECT_EQ(a.Reset(33, 2), -1);
    EXPECT_EQ(a.Reset(33, 2), 0);
    // Positions outside the array change nothing.
    EXPECT_EQ(a.Set(70, 0), 0);
    EXPECT_EQ(a.Set(-1, 0), 0);
    EXPECT_EQ(a.Set(0, 3), 0);
    EXPECT_FALSE(a.Get(70, 0));
    EXPECT_EQ(CountAll(a), 0);
    EXPECT_TRUE(OutsideIsClear(a));
}

TEST(BitArray, RectanglesAreClippedToTheArray) {
    // Rectangles exclude their right and bottom edges, and bits is the area left after clipping to
    // 70 x 5. For (60, 3, 200, 5) columns 60 to 69 and rows 3 to 4 remain, which is 20 bits. An
    // inverted rectangle such as (8, 2, 3, 4) counts as empty.
    struct Case {
        Rect rect;
        int bits;
    } cases[] = {
        {Rect(0, 0, 3, 2), 6},    {Rect(-5, -5, 2, 1), 2},  {Rect(60, 3, 200, 5), 2 * 10}, {Rect(31, 0, 33, 1), 2},
        {Rect(0, 0, 70, 5), 350}, {Rect(70, 0, 80, 5), 0},  {Rect(10, 10, 20, 20), 0},     {Rect(5, 1, 5, 4), 0},
        {Rect(8, 2, 3, 4), 0},    {Rect(32, 4, 64, 5), 32}, {Rect(-3, 2, 90, 4), 140},
    };
    for (const Case& c : cases) {
        BitArray a(Point(70, 5));
        a.Set(c.rect);
        EXPECT_EQ(CountAll(a), c.bits) << c.rect;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(a.Get(x, y), x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom)
                    << c.rect << " at " << x << "," << y;
        EXPECT_TRUE(OutsideIsClear(a));
        a.Reset(c.rect);
        EXPECT_EQ(CountAll(a), 0) << c.rect;
        // Clearing a full array leaves exactly the bits outside the rectangle.
        BitArray full(Point(70, 5));
        full.Set(Rect(0, 0, 70, 5));
        full.Reset(c.rect);
        // 350 is 70 x 5, so the rectangle with 20 bits after clipping must leave 330.
        EXPECT_EQ(CountAll(full), 350 - c.bits) << c.rect;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(full.Get(x, y), !(x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom))
                    << c.rect << " at " << x << "," << y;
        EXPECT_TRUE(OutsideIsClear(full));
    }
}

TEST(BitArray, RegionsSetClearAndCompare) {
    Region region;
    region.AddRect(Rect(2, 1, 40, 3));
    region.AddRect(Rect(30, 2, 90, 6));  // reaches beyond the width
    BitArray a(Point(64, 8));
    a.Set(region);
    Region inside = region.Intersect(Region(Rect(0, 0, 64, 8)));
    EXPECT_TRUE(a.Equals(inside));
    EXPECT_TRUE(a.Equals(region));  // compared as drawn into the same size
    // The first rectangle alone lacks rows 3 to 5 and the wider part of row 2, so a subset must
    // not pass as equal.
    EXPECT_FALSE(a.Equals(Region(Rect(2, 1, 40, 3))));
    EXPECT_TRUE(OutsideIsClear(a));

    // One counter per row, indexed by the row number. ResetWCount lowers each by the bits it
    // really cleared there, so rows outside the region, such as row 1, keep their 100.
    std::vector<int> counts(8, 100);
    const int cleared = a.ResetWCount(Region(Rect(0, 2, 35, 4)), counts);
    EXPECT_EQ(cleared, (35 - 2) + (35 - 30));  // row 2 (2...34) and row 3 (30...34)
    EXPECT_EQ(counts[1], 100);
    EXPECT_EQ(counts[2], 100 - 33);
    EXPECT_EQ(counts[3], 100 - 5);
    a.Reset(region);
    EXPECT_EQ(CountAll(a), 0);
}

TEST(BitArray, NegateAndEqualsStayInsideTheSize) {
    BitArray a(Point(37, 3));
    a.Set(5, 1);
    a.Negate();
    // Width 37 uses 5 bits of the second word. Flipping whole words without masking would also set
    // the other 27, which both this count and the check below guard against.
    EXPECT_EQ(CountAll(a), 37 * 3 - 1);
    EXPECT_FALSE(a.Get(5, 1));
    EXPECT_TRUE(OutsideIsClear(a));

    BitArray b(Point(37, 3));
    b.Set(Rect(0, 0, 37, 3));
    EXPECT_FALSE(a.Equals(b));
    b.Reset(5, 1);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(BitArray(Point(37, 4))));
    // Equal bits at different strides are equal.
    BitArray c(Point(80, 3));
    // Shrinking keeps the three words per row that width 80 needed, while an array made with width
    // 37 has two. Equality therefore has to go row by row and cannot compare the storage as one
    // block.
    c.Resize(Point(37, 3), false, nullptr);
    c.Set(Rect(0, 0, 37, 3));
    c.Reset(5, 1);
    EXPECT_NE(c.WordsPerRow(), a.WordsPerRow());
    EXPECT_TRUE(a.Equals(c));
}

TEST(BitArray, RgnBoxBoundsTheSetBits) {
    BitArray a(Point(64, 8));
    int count = -1;
    // With no bits set the box is inverted: left and top hold the size, right and bottom hold 0.
    // Callers should look at the count before using the box.
    EXPECT_EQ(a.GetRgnBox(count), Rect(64, 8, 0, 0));
    EXPECT_EQ(count, 0);
    a.Set(33, 5);
    EXPECT_EQ(a.GetRgnBox(count), Rect(33, 5, 34, 6));
    EXPECT_EQ(count, 1);
    a.Set(63, 0);
    a.Set(2, 7);
    // The set columns are 2, 33 and 63 and the rows 0, 5 and 7; right and bottom are one past the
    // largest, giving 64 and 8.
    EXPECT_EQ(a.GetRgnBox(count), Rect(2, 0, 64, 8));
    EXPECT_EQ(count, 3);
}

TEST(BitArray, ResizeGrowsInStepsAndClearsWhatFallsOutside) {
    // Expected capacity per dimension: the old one plus half of it, with the step capped, but at
    // least what the new size needs. 1280 columns are 40 words; half would be 20, the cap makes it
    // 16, so 56. Starting from 0 the half is 0 and the need decides. A dimension that still fits
    // keeps its capacity.
    struct Case {
        Point from, to;
        int words, rows;
    } cases[] = {
        {Point(32, 1000), Point(32, 1001), 1, 1256},  // +256 rows at most
        {Point(32, 10), Point(32, 11), 1, 15},        // half again
        {Point(32, 10), Point(32, 40), 1, 40},        // at least the new height
        {Point(1024, 1), Point(1025, 1), 48, 1},      // +16 words at most, half again here
        {Point(32 * 40, 1), Point(32 * 40 + 1, 1), 56, 1},
        {Point(64, 2), Point(65, 2), 3, 2},
        {Point(0, 0), Point(5, 1), 1, 1},
    };
    for (const Case& c : cases) {
        BitArray a(c.from);
        a.Resize(c.to, false, nullptr);
        EXPECT_EQ(a.WordsPerRow(), c.words) << c.from << " -> " << c.to;
        EXPECT_EQ(a.RowsAllocated(), c.rows) << c.from << " -> " << c.to;
        EXPECT_EQ(a.GetSize(), c.to);
    }

    std::mt19937 rng(5);
    BitArray a = Random(Point(40, 12), rng, 50);
    const BitArray before = a;
    // Without counting requested, the result is -1 and not a number of lost bits.
    EXPECT_EQ(a.Resize(Point(100, 30), false, nullptr), -1);
    // The loop covers the new size. Get() is false outside the old 40 x 12 array, so this also
    // checks that the added cells start clear.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(a.Get(x, y), before.Get(x, y));

    // Shrinking clears the rest; capacity stays, growing back shows it clear.
    std::vector<int> counts(30, 0);
    int expected = 0;
    // Only the old 40 x 12 area can hold bits, so counting those outside 25 x 7 there gives the
    // full number lost by shrinking.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x) expected += before.Get(x, y) && (x >= 25 || y >= 7);
    EXPECT_EQ(a.Resize(Point(25, 7), true, &counts), expected);
    EXPECT_TRUE(OutsideIsClear(a));
    // Growing from 40 to 100 columns went from 2 words to 4, as half again would only give 3;
    // shrinking must not give that back.
    EXPECT_EQ(a.WordsPerRow(), 4);
    a.Resize(Point(40, 12), false, nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(a.Get(x, y), before.Get(x, y) && x < 25 && y < 7);
}

// Row operations over arrays of different widths: the common width is
// combined, nothing beyond a width is ever set, and rows beyond either
// array are left out.
TEST(BitArray, RowOperationsCombineTheCommonWidth) {
    std::mt19937 rng(11);
    const Point sizes[] = {Point(45, 6), Point(64, 6), Point(20, 4), Point(100, 9)};
    for (Point ds : sizes) {
        for (Point ss : sizes) {
            const BitArray dst0 = Random(ds, rng, 50);
            const BitArray src = Random(ss, rng, 50);
            const int common = std::min(ds.x, ss.x);
            for (int op = 0; op < 3; ++op) {
                BitArray dst = dst0;
                // Destination row y pairs with source row y + 1, and the range covers destination
                // rows 1 to 5. A source of 4 rows therefore ends the work after row 2, one of 6
                // rows after row 4.
                const int dstRow = 1, srcRow = 2, rows = 5;
                bool equal = true;
                if (op == 0) dst.AssignUnion(dstRow, src, srcRow, rows);
                if (op == 1) equal = dst.AssignIntersect(dstRow, src, srcRow, rows);
                if (op == 2) dst.AssignSubtract(dstRow, src, srcRow, rows);
                EXPECT_TRUE(OutsideIsClear(dst));
                bool allEqual = true;
                for (int y = 0; y < ds.y; ++y) {
                    const int sy = y - dstRow + srcRow;
                    const bool inRange = y >= dstRow && y < dstRow + rows && sy < ss.y;
                    // The last common word is compared and masked as a whole.
                    const int lastWordEnd = std::min(ds.x, (common + 31) / 32 * 32);
                    for (int x = 0; x < ds.x; ++x) {
                        const bool d = dst0.Get(x, y);
                        const bool s = inRange && src.Get(x, sy);
                        bool want = d;
                        if (inRange && x < common) {
                            want = op == 0 ? (d || s) : op == 1 ? (d && s) : (d && !s);
                            allEqual = allEqual && d == s;
                        } else if (inRange && op == 1 && x < lastWordEnd) {
                            want = false;
                        }
                        ASSERT_EQ(dst.Get(x, y), want)
                            << "op " << op << " " << ds << " / " << ss << " at " << x << "," << y;
                    }
                }
                // Only the intersection returns a verdict; the other operations leave equal at its
                // initial value.
                if (op == 1) {
                    EXPECT_EQ(equal, allEqual) << ds << " / " << ss;
                }
            }
        }
    }
}

TEST(BitArray, IntersectReportsEqualityOfTheComparedWords) {
    BitArray a(Point(40, 2)), b(Point(40, 2));
    a.Set(Rect(0, 0, 40, 1));
    b.Set(Rect(0, 0, 40, 1));
    // Row 1 is empty in both arrays and counts as equal, just like the full row 0.
    EXPECT_TRUE(a.AssignIntersect(0, b, 0, 2));
    EXPECT_TRUE(a.AssignIntersect(0, b, 0, 0));  // empty row range
    b.Reset(39, 1);
    a.Set(39, 1);
    // The verdict describes the rows before masking: bit 39 was set only in a, so the call reports
    // a difference although it clears that bit itself.
    EXPECT_FALSE(a.AssignIntersect(0, b, 0, 2));
    EXPECT_FALSE(a.Get(39, 1));
    BitArray empty(Point(0, 2));
    // Unlike an empty row range, which is equal, a common width of zero is reported as not equal.
    EXPECT_FALSE(a.AssignIntersect(0, empty, 0, 2));  // zero common width
}

// Destination bit (i, j) is set exactly when the source cell
// (xf*i ... xf*i + xf - 1, yf*j ... yf*j + yf - 1) holds a set bit.
TEST(BitArray, DownsizingMatchesBruteForce) {
    std::mt19937 rng(3);
    struct Case {
        Point size;
        int xf, yf, percent;
    } cases[] = {
        {Point(1920 / 16 * 16, 64), 16, 16, 1},
        {Point(250, 70), 16, 16, 2},
        {Point(250, 70), 16, 16, 40},
        {Point(97, 33), 3, 5, 10},
        {Point(64, 8), 1, 1, 30},
        {Point(100, 20), 40, 7, 5},
    };
    for (const Case& c : cases) {
        const BitArray src = Random(c.size, rng, c.percent);
        // Rounds up so that partial cells at the right and bottom edges get a bit of their own:
        // 250 x 70 with factors of 16 gives 16 x 5.
        const Point dsize((c.size.x + c.xf - 1) / c.xf, (c.size.y + c.yf - 1) / c.yf);
        BitArray dst(dsize);
        dst.AssignDownsizedTiles(0, src, 0, c.size.y + 3, c.xf, c.yf);  // rows past the source are empty
        for (int j = 0; j < dsize.y; ++j) {
            for (int i = 0; i < dsize.x; ++i) {
                bool any = false;
                // Cells may reach past the source, where Get() is false, so no clipping is needed.
                // At width 250 the last cell spans columns 240 to 255. With a factor of 40, cell 1
                // spans 40 to 79 and crosses a word boundary.
                for (int y = c.yf * j; y < c.yf * (j + 1); ++y)
                    for (int x = c.xf * i; x < c.xf * (i + 1); ++x) any = any || src.Get(x, y);
                ASSERT_EQ(dst.Get(i, j), any)
                    << c.size << " factors " << c.xf << "x" << c.yf << " at " << i << "," << j;
            }
        }
        EXPECT_TRUE(OutsideIsClear(dst));
    }
}

TEST(BitArray, DownsizingIntoTooNarrowOrShortArraysDropsTheRest) {
    BitArray src(Point(64, 32));
    src.Set(Rect(0, 0, 64, 32));
    BitArray dst(Point(2, 1));  // needs 4 x 2 for factors 16 x 16
    dst.AssignDownsizedTiles(0, src, 0, 32, 16, 16);
    // The source is full, so all 4 x 2 cells would be set; only the two that fit in the
    // destination may remain.
    EXPECT_EQ(CountAll(dst), 2);
    EXPECT_TRUE(OutsideIsClear(dst));
    dst.AssignDownsizedTiles(0, src, 0, 32, 0, 16);  // no factor, no change
    EXPECT_EQ(CountAll(dst), 2);
}

TEST(BitArray, CopiesAreIndependent) {
    BitArray a(Point(40, 4));
    a.Set(3, 3);
    BitArray b = a;
    // Changing the copy must not show in a, which would happen if both shared one storage.
    b.Set(4, 3);
    EXPECT_FALSE(a.Get(4, 3));
    a = b;
    EXPECT_TRUE(a.Equals(b));
    BitArray c = std::move(b);
    EXPECT_TRUE(c.Equals(a));
    // The move leaves the source with a default size. This is a promise of the class itself that
    // the standard does not make for moved-from objects in general.
    EXPECT_EQ(b.GetSize(), Point());
}
