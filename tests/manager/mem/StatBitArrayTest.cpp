// hx::StatBitArray: counts that follow every change, containment, the set-bit
// iterator, and random operation sequences against a plain vector<bool> model.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graphic/Region.h"
#include "mem/StatBitArray.h"

using hx::BitArray;
using hx::Point;
using hx::Rect;
using hx::Region;
using hx::StatBitArray;

namespace {

// Lists the positions in the order the iterator yields them. A clear start is not listed, because
// construction already moves on to the next set bit: Walk(Point(33, 0), a) below begins with (69,
// 0).
std::vector<Point> Walk(Point start, const BitArray& bits) {
    std::vector<Point> out;
    for (StatBitArray::iterator it(start, bits); !it.AtEnd(); ++it) out.push_back(*it);
    return out;
}

}  // namespace

// Set and Reset return how many bits really changed, not the area of the rectangle. Right and
// bottom edges are left out: Rect(2, 1, 5, 3) covers columns 2 to 4 of rows 1 and 2, so 3 * 2 = 6
// bits, and setting it again gives 0.
TEST(StatBitArray, RectangleCountsFollowTheBits) {
    StatBitArray a(Point(10, 4));
    EXPECT_EQ(a.Set(Rect(2, 1, 5, 3)), 6);
    EXPECT_EQ(a.RowCount(0), 0);
    EXPECT_EQ(a.RowCount(1), 3);
    EXPECT_EQ(a.RowCount(2), 3);
    EXPECT_EQ(a.GetSumSetPositions(), 6);
    EXPECT_EQ(a.Set(Rect(2, 1, 5, 3)), 0);
    EXPECT_EQ(a.Set(Rect(4, 2, 20, 9)), 2 * 6 - 1);  // clipped; bit (4, 2) was set
    // Clipping leaves columns and rows 0 to 2, where just (2, 1) and (2, 2) are set. Setting (2,
    // 1) again afterwards therefore counts as a change.
    EXPECT_EQ(a.Reset(Rect(-3, -3, 3, 3)), 2);
    EXPECT_EQ(a.Set(2, 1), 1);
    EXPECT_EQ(a.Reset(0, 0), 0);
    EXPECT_TRUE(a.CheckConsistency());
    a.Reset(Rect(0, 0, 10, 4));
    EXPECT_EQ(a.GetSumSetPositions(), 0);
}

TEST(StatBitArray, WholeArrayOperations) {
    StatBitArray a(Point(33, 3));
    a.Set(1, 1);
    a.Negate();
    EXPECT_EQ(a.GetSumSetPositions(), 33 * 3 - 1);
    EXPECT_EQ(a.RowCount(1), 32);
    a.Set();
    EXPECT_EQ(a.GetSumSetPositions(), 99);
    EXPECT_EQ(a.RowCount(2), 33);
    EXPECT_TRUE(a.CheckConsistency());
    StatBitArray b(Point(33, 3));
    b.Set(Rect(0, 0, 33, 3));
    EXPECT_TRUE(a.Equals(b));
    a.Reset();
    EXPECT_EQ(a.GetSumSetPositions(), 0);
    EXPECT_FALSE(a.Equals(b));
    // Equality takes in the size as well as the bits: both temporaries are all clear, like the
    // reset array, yet the one that is a column narrower differs.
    EXPECT_TRUE(a.Equals(StatBitArray(Point(33, 3))));
    EXPECT_FALSE(a.Equals(StatBitArray(Point(32, 3))));
}

// The result is 1 when each set bit of the argument is set here too, which an empty argument meets
// trivially, 2 when just some of them are, and 0 when none is.
TEST(StatBitArray, BitArrayInBitArray) {
    StatBitArray here(Point(40, 2)), other(Point(40, 2)), empty(Point(40, 2));
    here.Set(Rect(0, 0, 20, 1));
    EXPECT_EQ(here.BitArrayInBitArray(empty), 1);
    EXPECT_EQ(empty.BitArrayInBitArray(empty), 1);
    other.Set(3, 0);
    other.Set(19, 0);
    EXPECT_EQ(here.BitArrayInBitArray(other), 1);
    EXPECT_EQ(empty.BitArrayInBitArray(other), 0);
    other.Set(20, 0);
    EXPECT_EQ(here.BitArrayInBitArray(other), 2);
    // Leaves (20, 0) as the one set bit of other, just outside columns 0 to 19 of here, so the
    // answer drops from 2 to 0.
    other.Reset(Rect(0, 0, 20, 1));
    EXPECT_EQ(here.BitArrayInBitArray(other), 0);
    // Bits beyond this array's size are not set here.
    StatBitArray wide(Point(80, 3));
    wide.Set(5, 0);
    wide.Set(70, 2);
    EXPECT_EQ(here.BitArrayInBitArray(wide), 2);
}

TEST(StatBitArray, IteratorVisitsSetBitsInRowOrder) {
    StatBitArray a(Point(70, 4));
    // Must be listed row by row and left to right, since the walks are compared with this vector
    // and its tails as they stand.
    const std::vector<Point> bits = {Point(0, 0), Point(31, 0), Point(32, 0), Point(69, 0), Point(64, 2), Point(5, 3)};
    for (Point p : bits) a.Set(p.x, p.y);
    EXPECT_EQ(Walk(Point(0, 0), a), bits);
    EXPECT_EQ(Walk(Point(32, 0), a), std::vector<Point>(bits.begin() + 2, bits.end()));  // a set start stays
    EXPECT_EQ(Walk(Point(33, 0), a), std::vector<Point>(bits.begin() + 3, bits.end()));
    EXPECT_EQ(Walk(Point(90, 1), a), std::vector<Point>(bits.begin() + 4, bits.end()));  // beyond the width

    // The end position is column 0 of the row after the last, here (0, 4). A walk that finds no
    // further bit lands there too.
    StatBitArray::iterator end(Point(0, 4), a);
    EXPECT_TRUE(end.AtEnd());
    EXPECT_EQ(*end, Point(0, 4));
    ++end;  // stays at the end
    EXPECT_EQ(*end, Point(0, 4));
    StatBitArray::iterator tail(Point(6, 3), a);  // a clear bit with nothing after it
    EXPECT_EQ(*tail, Point(0, 4));
    EXPECT_TRUE(Walk(Point(0, 0), StatBitArray(Point(70, 4))).empty());
}

TEST(StatBitArray, ResizeKeepsCountsForTheRowsThatStay) {
    StatBitArray a(Point(50, 6));
    a.Set(Rect(0, 0, 50, 6));
    // Resize returns the number of set bits cut off: 10 columns from each of the 4 rows that stay,
    // plus 2 whole rows of 50, makes 140. Growing cuts nothing and brings in clear bits, so the
    // later call returns 0 and the sum stays 160.
    EXPECT_EQ(a.Resize(Point(40, 4)), 10 * 4 + 50 * 2);
    EXPECT_EQ(a.GetSumSetPositions(), 40 * 4);
    EXPECT_EQ(a.RowCount(3), 40);
    EXPECT_TRUE(a.CheckConsistency());
    EXPECT_EQ(a.Resize(Point(60, 8)), 0);
    EXPECT_EQ(a.RowCount(7), 0);
    EXPECT_EQ(a.GetSumSetPositions(), 160);
    EXPECT_TRUE(a.CheckConsistency());
}

TEST(StatBitArray, RowOperationsReturnTheChangeOfTheTotal) {
    StatBitArray a(Point(40, 3)), b(Point(40, 3));
    a.Set(Rect(0, 0, 10, 3));
    b.Set(Rect(5, 0, 15, 3));
    StatBitArray u = a;
    // The arguments are the destination row, the source, its first row and the row count. Each row
    // of a holds columns 0 to 9 and each row of b columns 5 to 14, so the union gains 5 bits in
    // each of 3 rows.
    EXPECT_EQ(u.AssignUnion(0, b, 0, 3), 15);
    StatBitArray i = a;
    EXPECT_EQ(i.AssignIntersect(0, b, 0, 3), -15);
    StatBitArray s = a;
    // Rows 1 and 2 lose the shared columns 5 to 9, twice 5 bits; row 0 is not touched.
    EXPECT_EQ(s.AssignSubtract(1, b, 0, 2), -10);
    StatBitArray c = a;
    // The result is the net change of the count, not the number of flipped bits: row 0 goes from
    // columns 0 to 9 to columns 5 to 14, ten bits flip, and the total stays the same.
    EXPECT_EQ(c.Assign(0, b, 0, 1), 0);
    EXPECT_EQ(c.Assign(2, StatBitArray(Point(40, 1)), 0, 1), -10);
    EXPECT_EQ(c.RowCount(0), 10);
    EXPECT_EQ(c.RowCount(2), 0);
    for (const StatBitArray* x : {&u, &i, &s, &c}) EXPECT_TRUE(x->CheckConsistency());
}

// ---------------------------------------------------------------------------
// Random sequences against a model.

namespace {

// The bits as a plain vector, resized and combined the obvious way.
struct Model {
    int w = 0, h = 0;
    std::vector<bool> bits;

    Model(int width, int height) : w(width), h(height), bits(static_cast<size_t>(width * height)) {}
    // Positions outside read as clear. resize relies on this when it grows, as it asks for cells
    // the old size did not have.
    bool get(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && bits[static_cast<size_t>(y * w + x)]; }
    // Sets (x, y) to v; returns +1, -1 or 0 for the change.
    int put(int x, int y, bool v) {
        // Writes outside are dropped and count as no change, so fill and the test can pass
        // unclipped coordinates.
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        const int before = get(x, y);
        bits[static_cast<size_t>(y * w + x)] = v;
        return int(v) - before;
    }
    int fill(const Rect& r, bool v) {
        int d = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) d += put(x, y, v);
        return d;
    }
    // Builds the new grid from empty and copies cell by cell through get, because a new width
    // moves each cell's index y * w + x. Cells past the new size are simply not copied.
    void resize(int nw, int nh) {
        Model m(nw, nh);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x) m.put(x, y, get(x, y));
        *this = m;
    }
    int count() const {
        int n = 0;
        for (bool b : bits) n += b;
        return n;
    }
};

// The size is compared first, so that the cell loops run over the same bounds in both. A failing
// ASSERT returns from this helper alone; the calling loop goes on.
void ExpectSame(const StatBitArray& a, const Model& m, int step) {
    ASSERT_EQ(a.GetSize(), Point(m.w, m.h)) << "step " << step;
    ASSERT_TRUE(a.CheckConsistency()) << "step " << step;
    ASSERT_EQ(a.GetSumSetPositions(), m.count()) << "step " << step;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) ASSERT_EQ(a.Get(x, y), m.get(x, y)) << "step " << step << " at " << x << "," << y;
}

}  // namespace

// Applies each random operation to the array and to the model, then compares the signed change of
// the bit count (got against want) and the whole contents. The fixed seed repeats the same
// sequence on each run with the same library.
TEST(StatBitArray, RandomSequencesMatchTheModel) {
    std::mt19937 rng(2024);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Rectangles may start left of or above the array, run past its far edges or have no width or
    // height, so clipping and empty input come up as well.
    auto randomRect = [&](const Model& m) {
        const int x = rnd(-10, m.w + 5), y = rnd(-3, m.h + 2);
        return Rect(x, y, x + rnd(0, 50), y + rnd(0, 6));
    };

    for (int round = 0; round < 6; ++round) {
        StatBitArray a(Point(rnd(1, 80), rnd(1, 12)));
        Model m(a.Width(), a.Height());
        for (int step = 0; step < 400; ++step) {
            const int op = rnd(0, 11);
            int got = 0, want = 0;
            if (op == 0 || op == 1) {
                // A resize step can leave no columns or rows. rnd(0, -1) would then break the
                // distribution's rule that the lower bound is not above the upper.
                if (m.w == 0 || m.h == 0) continue;
                const int x = rnd(0, m.w - 1), y = rnd(0, m.h - 1);
                got = op == 0 ? a.Set(x, y) : a.Reset(x, y);
                want = m.put(x, y, op == 0);
            } else if (op == 2 || op == 3) {
                const Rect r = randomRect(m);
                // Reset returns cleared bits as a positive count while the model returns -1 for
                // each, hence the minus sign.
                got = op == 2 ? a.Set(r) : -a.Reset(r);
                want = m.fill(r, op == 2);
            } else if (op == 4 || op == 5) {
                Region region;
                for (int k = rnd(1, 4); k > 0; --k) {
                    Rect r = randomRect(m);
                    r.left = std::max(r.left, 0);
                    r.top = std::max(r.top, 0);
                    region.AddRect(r);
                }
                got = op == 4 ? a.Set(region) : -a.Reset(region);
                // Goes over the points of the array rather than the rectangles, so a point that
                // two of them cover is changed and counted once.
                for (int y = 0; y < m.h; ++y)
                    for (int x = 0; x < m.w; ++x)
                        if (region.PointInRegion(Point(x, y))) want += m.put(x, y, op == 4);
            } else if (op == 6) {
                // No change is returned here, so got and want both stay 0 and the check rests on
                // ExpectSame.
                a.Negate();
                for (int y = 0; y < m.h; ++y)
                    for (int x = 0; x < m.w; ++x) m.put(x, y, !m.get(x, y));
            } else if (op == 7) {
                const Point size(rnd(0, 90), rnd(0, 14));
                // Taken before the model shrinks; the difference afterwards is zero or negative,
                // matching the negated count of lost bits.
                const int before = m.count();
                got = -a.Resize(size);
                m.resize(size.x, size.y);
                want = m.count() - before;
            } else if (op >= 8 && op <= 10) {
                // Combine with another random array; rows as the callers give them.
                StatBitArray other(Point(rnd(1, 90), rnd(1, 14)));
                for (int k = rnd(0, 60); k > 0; --k) other.Set(rnd(0, other.Width() - 1), rnd(0, other.Height() - 1));
                if (m.h == 0) continue;
                const int dstRow = rnd(0, m.h - 1), srcRow = rnd(0, other.Height() - 1);
                // Keeps both row ranges inside their arrays, as the model reads and writes exactly
                // these rows. With height 5 and dstRow 4, one row is left. The result is at least
                // 1.
                const int rows = std::min(rnd(1, 6), std::min(m.h - dstRow, other.Height() - srcRow));
                // Columns that just one array has are left alone, even by Assign: a source 10 wide
                // changes columns 0 to 9 of a 40 wide destination and the rest keep their bits.
                const int common = std::min(m.w, other.Width());
                if (op == 8) got = a.AssignUnion(dstRow, other, srcRow, rows);
                if (op == 9) got = a.AssignSubtract(dstRow, other, srcRow, rows);
                if (op == 10) got = a.Assign(dstRow, other, srcRow, rows);
                for (int i = 0; i < rows; ++i) {
                    for (int x = 0; x < common; ++x) {
                        const bool d = m.get(x, dstRow + i), s = other.Get(x, srcRow + i);
                        want += m.put(x, dstRow + i, op == 8 ? d || s : op == 9 ? d && !s : s);
                    }
                }
            } else {
                StatBitArray src(Point(m.w * 4, m.h * 3 + 2));
                for (int k = rnd(0, 30); k > 0; --k) src.Set(randomRect(m));
                if (m.h == 0) continue;
                // Each tile of 4 by 3 source bits sets one destination bit if any bit in it is
                // set, and clears nothing. Tiles count from srcRow: with srcRow 2, source bit (9,
                // 6) has i = 4 and goes to column 9 / 4 = 2, row dstRow + 1. The rows may run past
                // the bottom of the destination, where put ignores them.
                const int dstRow = rnd(0, m.h - 1), srcRow = rnd(0, 3), rows = rnd(1, src.Height());
                got = a.AssignDownsizedTiles(dstRow, src, srcRow, rows, 4, 3);
                for (int i = 0; i < rows; ++i)
                    for (int x = 0; x < src.Width(); ++x)
                        if (src.Get(x, srcRow + i)) want += m.put(x / 4, dstRow + i / 3, true);
            }
            ASSERT_EQ(got, want) << "op " << op << " step " << step;
            ExpectSame(a, m, step);
        }
    }
}
