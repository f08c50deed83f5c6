// Worked examples and the behaviour of each hx::Region operation.

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <sstream>

#include "LogIndent.h"
#include "RegionTestUtil.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

using hx::Point;
using hx::Rect;
using hx::Rectlist;
using hx::Region;
using regiontest::BandInvariants;

namespace {

// Gives the boxes in stored order, so comparing two lists checks the exact band layout and not
// just the covered area. The return value is dropped because an empty region simply yields an
// empty list.
Rectlist Boxes(const Region& r) {
    Rectlist l;
    r.GetRegionData(l);
    return l;
}

// The parentheses of the call shield the commas of a braced list from the preprocessor, which lets
// such lists stand inside the EXPECT macros.
Rectlist RectsOf(std::initializer_list<Rect> rects) { return Rectlist(rects); }

// Boxes of one band are stored next to each other and share y1, so each change of y1 starts a new
// band. Tops of 0, 2, 2, 4 count as three.
int Bands(const Region& r) {
    const hx::RgnData& d = r.Engine();
    int bands = 0;
    for (int i = 0; i < d.numRects; ++i) {
        if (i == 0 || d.rects[i].y1 != d.rects[i - 1].y1) ++bands;
    }
    return bands;
}

}  // namespace

TEST(Region, NewRegionIsEmpty) {
    Region r;
    EXPECT_EQ(0, r.NumRects());
    EXPECT_EQ(Rect(), r.GetRgnBox());
    EXPECT_EQ(0u, r.Area());
    EXPECT_GE(r.Engine().size, 1);
    EXPECT_TRUE(BandInvariants(r));

    Region s(Rect(0, 0, 10, 10));
    // Left equals right, so the rectangle has no width. Reset must then clear the old extents as
    // well as the box.
    s.Reset(Rect(3, 3, 3, 8));
    EXPECT_EQ(0, s.NumRects());
    EXPECT_EQ(Rect(), s.GetRgnBox());
    EXPECT_EQ(0u, s.Area());
    // Inverted corners count as empty too; they are not swapped into a valid rectangle.
    EXPECT_EQ(0, Region(Rect(5, 5, 1, 1)).NumRects());
}

TEST(Region, TouchingBoxesMergeAndBandsCoalesce) {
    Region a(Rect(0, 0, 10, 10));
    // Right and bottom edges are exclusive, so a box ending at x = 10 and one starting there leave
    // no gap and must be joined.
    Region u = a.Union(Region(Rect(10, 0, 20, 10)));
    EXPECT_EQ(RectsOf({Rect(0, 0, 20, 10)}), Boxes(u));

    // Here the boxes lie in two bands with the same x span and touching edges, which have to
    // become one band.
    Region v = a.Union(Region(Rect(0, 10, 10, 20)));
    EXPECT_EQ(RectsOf({Rect(0, 0, 10, 20)}), Boxes(v));
    EXPECT_TRUE(BandInvariants(u));
    EXPECT_TRUE(BandInvariants(v));

    // Four quadrants in any order give one box.
    Region q;
    // The first two boxes meet only at a corner and stay apart. The third widens the lower band to
    // [0, 10), and the fourth does the same for the upper band, after which both bands match and
    // coalesce.
    q.AddRect(Rect(5, 5, 10, 10));
    q.AddRect(Rect(0, 0, 5, 5));
    q.AddRect(Rect(0, 5, 5, 10));
    q.AddRect(Rect(5, 0, 10, 5));
    EXPECT_EQ(RectsOf({Rect(0, 0, 10, 10)}), Boxes(q));
}

TEST(Region, SubtractHoleGivesFourBoxesInThreeBands) {
    // The hole takes 4 of 100 pixels. Its top and bottom edges cut the square into bands [0, 2),
    // [2, 4) and [4, 10), and only the middle one is split in two.
    Region r = Region(Rect(0, 0, 10, 10)).Subtract(Region(Rect(2, 2, 4, 4)));
    EXPECT_EQ(4, r.NumRects());
    EXPECT_EQ(3, Bands(r));
    EXPECT_EQ(96u, r.Area());
    EXPECT_EQ(RectsOf({Rect(0, 0, 10, 2), Rect(0, 2, 2, 4), Rect(4, 2, 10, 4), Rect(0, 4, 10, 10)}), Boxes(r));
    EXPECT_EQ(Rect(0, 0, 10, 10), r.GetRgnBox());
    EXPECT_TRUE(BandInvariants(r));

    // Filling the hole again coalesces back to one box.
    r.AddRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(RectsOf({Rect(0, 0, 10, 10)}), Boxes(r));

    Region s(Rect(0, 0, 10, 10));
    s.SubRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(96u, s.Area());
    EXPECT_EQ(4, s.NumRects());
}

TEST(Region, SixteenBitEntry) {
    Region r;
    // AddRect keeps only the low 16 bits of the width: 70000 - 65536 = 4464.
    r.AddRect(Rect(0, 0, 70000, 10));
    EXPECT_EQ(RectsOf({Rect(0, 0, 70000 - 65536, 10)}), Boxes(r));

    // A width of exactly 65536 truncates to 0: nothing is added.
    Region z;
    z.AddRect(Rect(0, 0, 65536, 10));
    EXPECT_EQ(0, z.NumRects());

    // x and y truncate to signed 16 bits.
    Region t;
    // As a signed 16-bit value 40000 becomes -25536. The width of 10 fits, so the box keeps its
    // size and only moves.
    t.AddRect(Rect(40000, 0, 40010, 10));
    EXPECT_EQ(RectsOf({Rect(40000 - 65536, 0, 40010 - 65536, 10)}), Boxes(t));

    // SetRectsRgn, the list constructor and SubRect take the full width.
    Region s;
    s.SetRectsRgn(RectsOf({Rect(0, 0, 70000, 10)}));
    EXPECT_EQ(RectsOf({Rect(0, 0, 70000, 10)}), Boxes(s));
    EXPECT_EQ(RectsOf({Rect(0, 0, 70000, 10)}), Boxes(Region(RectsOf({Rect(0, 0, 70000, 10)}))));
    // The cut ends at 69000, beyond 16 bits; if it were truncated, the right-hand remainder would
    // start in the wrong place.
    s.SubRect(Rect(100, 0, 69000, 10));
    EXPECT_EQ(RectsOf({Rect(0, 0, 100, 10), Rect(69000, 0, 70000, 10)}), Boxes(s));
}

TEST(Region, ClampAtTheIntLimits) {
    // The constructor raises INT_MIN to -INT_MAX, so boxes made this way lie in the symmetric
    // range -INT_MAX ... INT_MAX.
    Region r(Rect(INT_MIN, 0, 5, 5));
    EXPECT_EQ(RectsOf({Rect(-INT_MAX, 0, 5, 5)}), Boxes(r));
    EXPECT_EQ(Rect(-INT_MAX, 0, 5, 5), r.GetRgnBox());

    Region s;
    s.Reset(Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    EXPECT_EQ(RectsOf({Rect(-INT_MAX, -INT_MAX, INT_MAX, INT_MAX)}), Boxes(s));
    // SubRect clamps too.
    s.SubRect(Rect(INT_MIN, INT_MIN, 0, INT_MAX));
    EXPECT_EQ(RectsOf({Rect(0, -INT_MAX, INT_MAX, INT_MAX)}), Boxes(s));
    EXPECT_TRUE(BandInvariants(s));

    // A rectangle that becomes empty by the clamp gives an empty region.
    EXPECT_EQ(0, Region(Rect(INT_MIN, 0, -INT_MAX, 5)).NumRects());

    // Set operations near the limits stay exact.
    Region a(Rect(INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX));
    Region b(Rect(-INT_MAX, -INT_MAX, -INT_MAX + 10, -INT_MAX + 10));
    // The extents of this union are 4294967294 wide, more than an int can hold, while the two
    // boxes are only 10 by 10 each and give the area of 200.
    Region u = a.Union(b);
    EXPECT_EQ(2, u.NumRects());
    EXPECT_EQ(Rect(-INT_MAX, -INT_MAX, INT_MAX, INT_MAX), u.GetRgnBox());
    EXPECT_EQ(200u, u.Area());
    EXPECT_TRUE(BandInvariants(u));
    // INT_MAX is an exclusive edge, so the last pixel inside is INT_MAX - 1; the lower edge is
    // inclusive.
    EXPECT_TRUE(u.PointInRegion(Point(INT_MAX - 1, INT_MAX - 1)));
    EXPECT_TRUE(u.PointInRegion(Point(-INT_MAX, -INT_MAX)));
    EXPECT_FALSE(u.PointInRegion(Point(0, 0)));

    // Offsets that would leave the range clamp and drop what becomes empty.
    Region o(Rect(0, 0, 100, 100));
    // The right edge would land at INT_MAX + 50 and stops at INT_MAX, leaving 50 of the 100
    // columns.
    o.OffsetRgn(Point(INT_MAX - 50, 0));
    EXPECT_EQ(RectsOf({Rect(INT_MAX - 50, 0, INT_MAX, 100)}), Boxes(o));
    EXPECT_TRUE(BandInvariants(o));
    // Now both edges clamp to INT_MAX. The box has no width left and is dropped, and the extents
    // go back to zero.
    o.OffsetRgn(Point(100, 0));
    EXPECT_EQ(0, o.NumRects());
    EXPECT_EQ(Rect(), o.GetRgnBox());
}

TEST(Region, EqualsWithOffset) {
    Region a(Rect(3, 4, 13, 14));
    Region b(Rect(0, 0, 10, 10));
    // The offset applies to the argument: b moved by (3, 4) gives a. The reverse question needs
    // (-3, -4).
    EXPECT_TRUE(a.Equals(b, Point(3, 4)));
    EXPECT_FALSE(b.Equals(a, Point(3, 4)));
    EXPECT_TRUE(b.Equals(a, Point(-3, -4)));
    // An empty region has no position, so any offset matches.
    EXPECT_TRUE(Region().Equals(Region(), Point(5, 7)));
    EXPECT_FALSE(a.Equals(b));
    EXPECT_TRUE(a.Equals(Region(a)));
    EXPECT_TRUE(a == Region(Rect(3, 4, 13, 14)));
    EXPECT_FALSE(Region().Equals(b, Point(0, 0)));
}

TEST(Region, LessOrdersByExtentsCountThenBoxes) {
    Region left0(Rect(0, 0, 10, 10));
    Region left1(Rect(1, 0, 10, 10));
    EXPECT_TRUE(left0.Less(left1));
    EXPECT_FALSE(left1.Less(left0));

    // Same extents, fewer boxes is less.
    Region one(Rect(0, 0, 10, 10));
    Region three(Rect(0, 0, 10, 10));
    three.SubRect(Rect(2, 0, 4, 10));  // 2 boxes
    // The first cut leaves two full-height boxes. Removing rows 4 to 6 then splits each of them,
    // giving four boxes in two bands with the extents unchanged, so the count decides.
    three.SubRect(Rect(0, 4, 10, 6));  // more boxes, same extents
    ASSERT_EQ(one.GetRgnBox(), three.GetRgnBox());
    EXPECT_TRUE(one.Less(three));
    EXPECT_FALSE(three.Less(one));

    // Equal regions are not less either way.
    EXPECT_FALSE(one.Less(Region(one)));
    EXPECT_FALSE(Region().Less(Region()));
    // Which of the two comes first is left open; they only have to be ordered one way or the
    // other.
    EXPECT_TRUE(Region().Less(Region(Rect(0, 0, 1, 1))) || Region(Rect(0, 0, 1, 1)).Less(Region()));

    // Usable as a key of sorted containers.
    std::set<Region> set;
    set.insert(left1);
    set.insert(left0);
    // Neither this copy nor left0 is less than the other, so the set treats it as a duplicate and
    // holds two entries.
    set.insert(Region(left0));
    EXPECT_EQ(2u, set.size());
}

TEST(Region, RectInRegion) {
    Region r(Rect(0, 0, 10, 10));
    r.AddRect(Rect(20, 0, 30, 10));
    // The result is 1 when the rectangle is fully covered, 2 when partly covered and 0 when
    // nothing overlaps.
    EXPECT_EQ(1, r.RectInRegion(Rect(2, 2, 5, 5)));
    EXPECT_EQ(1, r.RectInRegion(Rect(0, 0, 10, 10)));
    EXPECT_EQ(2, r.RectInRegion(Rect(5, 5, 15, 15)));
    EXPECT_EQ(2, r.RectInRegion(Rect(-1, 0, 3, 3)));
    EXPECT_EQ(2, r.RectInRegion(Rect(5, 0, 25, 10)));  // spans the gap
    // This lies inside the extents but wholly in the gap between the boxes, so testing the extents
    // alone would give a wrong answer.
    EXPECT_EQ(0, r.RectInRegion(Rect(11, 0, 19, 10)));
    EXPECT_EQ(0, r.RectInRegion(Rect(40, 40, 50, 50)));
    EXPECT_EQ(0, Region().RectInRegion(Rect(0, 0, 1, 1)));
}

TEST(Region, PointsBoxesAndLargest) {
    Region r = Region(Rect(0, 0, 10, 10)).Subtract(Region(Rect(2, 2, 4, 4)));
    EXPECT_TRUE(r.PointInRegion(Point(0, 0)));
    EXPECT_FALSE(r.PointInRegion(Point(2, 2)));
    EXPECT_FALSE(r.PointInRegion(Point(10, 0)));
    EXPECT_TRUE(r.PointInRegion(Point(4, 3)));
    // The point lies in the band [2, 4), right of the hole, and the answer is the whole stored box
    // around it.
    EXPECT_EQ(Rect(4, 2, 10, 4), r.GetRectFromPoint(Point(5, 3)));
    EXPECT_EQ(Rect(0, 4, 10, 10), r.GetRectFromPoint(Point(9, 9)));
    EXPECT_EQ(Rect(), r.GetRectFromPoint(Point(3, 3)));
    // The box areas are 20, 4, 12 and 60, so the last box is the largest.
    EXPECT_EQ(Rect(0, 4, 10, 10), r.GetLargestIncludedRect());
    EXPECT_EQ(Rect(), Region().GetLargestIncludedRect());

    // On a tie the first box in band order wins.
    Region tie(Rect(0, 0, 5, 5));
    tie.AddRect(Rect(10, 0, 15, 5));
    EXPECT_EQ(Rect(0, 0, 5, 5), tie.GetLargestIncludedRect());
}

TEST(Region, ClearResetAndStorage) {
    Region r;
    // The one-pixel gaps keep the four boxes from merging, so the storage has to hold more than
    // one.
    r.SetRectsRgn(RectsOf({Rect(0, 0, 1, 1), Rect(2, 0, 3, 1), Rect(4, 0, 5, 1), Rect(6, 0, 7, 1)}));
    ASSERT_EQ(4, r.NumRects());
    const int size = r.Engine().size;
    r.Clear();
    EXPECT_EQ(0, r.NumRects());
    EXPECT_EQ(Rect(), r.GetRgnBox());
    EXPECT_EQ(size, r.Engine().size);  // storage kept
    r.Reset(Rect(1, 2, 3, 4));
    EXPECT_EQ(RectsOf({Rect(1, 2, 3, 4)}), Boxes(r));
    // Reset works in the storage that Clear left in place instead of swapping it for a smaller
    // block.
    EXPECT_EQ(size, r.Engine().size);
}

TEST(Region, CopiesNeverShareBoxes) {
    Region a(Rect(0, 0, 10, 10));
    Region b(a);
    Region c;
    c = a;
    Region d;
    d.CopyFrom(a);
    EXPECT_NE(a.Engine().rects, b.Engine().rects);
    EXPECT_NE(a.Engine().rects, c.Engine().rects);
    EXPECT_NE(a.Engine().rects, d.Engine().rects);
    // Changing a after the copies were made shows that copy construction, assignment and CopyFrom
    // each took boxes of their own.
    a.SubRect(Rect(0, 0, 5, 10));
    EXPECT_EQ(100u, b.Area());
    EXPECT_EQ(100u, c.Area());
    EXPECT_EQ(100u, d.Area());
    c = c;  // self-assignment keeps the boxes
    EXPECT_EQ(100u, c.Area());

    Region moved(std::move(b));
    EXPECT_EQ(100u, moved.Area());
    EXPECT_EQ(0, b.NumRects());  // NOLINT: a moved-from region is empty and usable
    b.AddRect(Rect(0, 0, 2, 2));
    EXPECT_EQ(4u, b.Area());
}

TEST(Region, HeldThroughSmartPointers) {
    hx::smart_ptr::Ptr<Region> p(new Region(Rect(0, 0, 4, 4)));
    hx::smart_ptr::Ptr<Region> q = p;
    // Both pointers hold the same region, and the count is read from the region itself.
    EXPECT_EQ(2, p->GetRefCount());
    EXPECT_EQ(16u, q->Area());
}

TEST(Region, SetOperationsInPlaceAndXor) {
    Region a(Rect(0, 0, 10, 10));
    Region b(Rect(5, 5, 15, 15));
    Region x(a);
    // Each square has 100 pixels and they share 25, so xor gives 100 + 100 - 2 * 25 = 150. By the
    // same numbers subtract leaves 75 and union gives 175.
    x.AssignXor(b);
    EXPECT_EQ(150u, x.Area());
    EXPECT_EQ(RectsOf({Rect(0, 0, 10, 5), Rect(0, 5, 5, 10), Rect(10, 5, 15, 10), Rect(5, 10, 15, 15)}), Boxes(x));
    Region i(a);
    i.AssignIntersect(b);
    EXPECT_EQ(RectsOf({Rect(5, 5, 10, 10)}), Boxes(i));
    Region s(a);
    s.AssignSubtract(b);
    EXPECT_EQ(75u, s.Area());
    Region u(a);
    u.AssignUnion(b);
    EXPECT_EQ(175u, u.Area());
    EXPECT_EQ(Rect(0, 0, 15, 15), u.GetRgnBox());
    // Operands that are the same object.
    Region self(a);
    // Target and argument are one object here, so the operation must not overwrite boxes it still
    // has to read.
    self.AssignUnion(self);
    EXPECT_TRUE(self.Equals(a));
    self.AssignSubtract(self);
    EXPECT_EQ(0, self.NumRects());
    Region selfI(a);
    selfI.AssignIntersect(selfI);
    EXPECT_TRUE(selfI.Equals(a));
    Region selfX(a);
    selfX.AssignXor(selfX);
    EXPECT_EQ(0, selfX.NumRects());
}

TEST(Region, SetExtentsAndOrderedRectsAdoptsTheList) {
    Region r;
    Rectlist l = RectsOf({Rect(0, 0, 10, 2), Rect(0, 2, 2, 4), Rect(4, 2, 10, 4), Rect(0, 4, 10, 10)});
    // The caller supplies matching extents and a list already in band order. This is the layout
    // Subtract produces for the same hole, as the last check confirms.
    r.SetExtentsAndOrderedRects(Rect(0, 0, 10, 10), l);
    EXPECT_EQ(l, Boxes(r));
    EXPECT_EQ(Rect(0, 0, 10, 10), r.GetRgnBox());
    EXPECT_TRUE(BandInvariants(r));
    EXPECT_TRUE(r.Equals(Region(Rect(0, 0, 10, 10)).Subtract(Region(Rect(2, 2, 4, 4)))));
}

TEST(Region, WireFormRoundTripThroughRegionData) {
    Region r = Region(Rect(0, 0, 10, 10)).Subtract(Region(Rect(2, 2, 4, 4)));
    // A separate box outside the square makes the round trip cover two disjoint parts and five
    // boxes.
    r.AddRect(Rect(20, 20, 30, 25));
    Rectlist l;
    ASSERT_TRUE(r.GetRegionData(l));
    Region back;
    back.SetRectsRgn(l);
    EXPECT_TRUE(back.Equals(r));
    EXPECT_TRUE(BandInvariants(back));
    // l still holds the five boxes from above; the call on an empty region returns false and must
    // also clear the list.
    EXPECT_FALSE(Region().GetRegionData(l));
    EXPECT_TRUE(l.empty());
}

TEST(Region, Derivation) {
    Region a(Rect(0, 0, 10, 10));
    EXPECT_EQ(100, a.Derivation(Region(a)));
    EXPECT_EQ(0, a.Derivation(Region(Rect(20, 0, 30, 10))));
    // With both areas zero the formula would divide by zero, so two empty regions have to give 0.
    EXPECT_EQ(0, Region().Derivation(Region()));
    // The overlap is 50 pixels and the areas are 100 each: 200 * 50 / (100 + 100) = 50.
    EXPECT_EQ(50, a.Derivation(Region(Rect(5, 0, 15, 10))));
    Region holes = a.Subtract(Region(Rect(2, 2, 4, 4)));
    // 200 * 96 / (96 + 100) = 97.
    EXPECT_EQ(97, holes.Derivation(a));
}

TEST(Region, ShrinkAndGrow) {
    Region r(Rect(0, 0, 10, 10));
    // The amount comes off each side, so the width drops by 2 and the height by 4.
    r.ShrinkRgn(Point(1, 2));
    EXPECT_EQ(RectsOf({Rect(1, 2, 9, 8)}), Boxes(r));
    // Negative amounts grow: x goes from [1, 9) to [-2, 12) and y from [2, 8) to [1, 9).
    r.ShrinkRgn(Point(-3, -1));
    EXPECT_EQ(RectsOf({Rect(-2, 1, 12, 9)}), Boxes(r));
    // The box is 14 wide and would lose 8 on each side, so nothing is left.
    r.ShrinkRgn(Point(8, 0));
    EXPECT_EQ(0, r.NumRects());
}

TEST(Region, TextForm) {
    Region r = Region(Rect(0, 0, 10, 10)).Subtract(Region(Rect(2, 2, 4, 4)));
    std::ostringstream os;
    os << r;
    // Boxes are written as origin and size, not as two corners: Rect(4, 2, 10, 4) prints as 4,2
    // 6x2.
    EXPECT_EQ(
        "num rects 4 extents 0,0 10x10\n"
        "    rect 0,0 10x2\n"
        "    rect 0,2 2x2\n"
        "    rect 4,2 6x2\n"
        "    rect 0,4 10x6\n",
        os.str());
    std::ostringstream e;
    e << Region(Rect(-5, -6, -1, -2));
    EXPECT_EQ("num rects 1 extents -5,-6 4x4\n    rect -5,-6 4x4\n", e.str());
    std::ostringstream z;
    z << Region();
    EXPECT_EQ("num rects 0 extents 0,0 0x0\n", z.str());
    EXPECT_TRUE(r.check_integrity());
    // One level deeper: the box lines follow the caller's indentation, and
    // the caller's level is back when the dump is done.
    {
        // The deeper level lasts as long as this object, so the dump must happen inside the block.
        // Box lines go from four spaces to eight, while the summary line stays unindented.
        hx::LogIdent deeper;
        std::ostringstream d;
        d << Region(Rect(0, 0, 10, 10));
        EXPECT_EQ("num rects 1 extents 0,0 10x10\n        rect 0,0 10x10\n", d.str());
    }
    std::ostringstream level0;
    level0 << Region(Rect(0, 0, 10, 10));
    EXPECT_EQ("num rects 1 extents 0,0 10x10\n    rect 0,0 10x10\n", level0.str());
}

TEST(RgnEngine, CreateCopyClipBoxAndRect16) {
    hx::RgnData* r = hx::RgnCreate();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r->size);
    EXPECT_TRUE(hx::RgnEmpty(r));
    // The fields are x, y, width and height, so this covers x in [-5, 5) and y in [7, 10).
    hx::RgnRect16 rect = {-5, 7, 10, 3};
    // r is both source and target, so the union has to cope with writing to its own input.
    ASSERT_TRUE(hx::RgnUnionRect(rect, r, r));
    hx::RgnRect16 zero = {0, 0, 0, 9};
    ASSERT_TRUE(hx::RgnUnionRect(zero, r, r));  // ignored
    EXPECT_EQ(1, r->numRects);
    hx::RgnRect16 box;
    hx::RgnClipBox(r, &box);
    EXPECT_EQ(-5, box.x);
    EXPECT_EQ(7, box.y);
    EXPECT_EQ(10, box.width);
    EXPECT_EQ(3, box.height);
    EXPECT_TRUE(hx::RgnPointIn(r, -5, 7));
    EXPECT_FALSE(hx::RgnPointIn(r, 5, 7));
    EXPECT_EQ(1, hx::RgnRectIn(r, -4, 8, 2, 2));
    // This covers x in [-6, -4), one column outside and one inside, hence the partial result.
    EXPECT_EQ(2, hx::RgnRectIn(r, -6, 8, 2, 2));

    hx::RgnData* c = hx::RgnCreate();
    hx::RgnRect16 more = {20, 0, 5, 5};
    ASSERT_TRUE(hx::RgnUnionRect(more, r, r));
    ASSERT_TRUE(hx::RgnCopy(c, r));
    EXPECT_EQ(2, c->size);  // grown to exactly the count
    EXPECT_TRUE(hx::RgnEqual(c, r));
    // Moves the copy only; r stays put, so c now equals r moved by (1, 1) and no longer r itself.
    hx::RgnOffset(c, 1, 1);
    EXPECT_FALSE(hx::RgnEqual(c, r));
    EXPECT_TRUE(hx::RgnEqualWOffset(c, r, 1, 1));
    // These are raw engine objects without an owner class, so each RgnCreate needs its own
    // RgnDestroy.
    hx::RgnDestroy(c);
    hx::RgnDestroy(r);
}

TEST(RgnEngine, ResultStorageIsShrunk) {
    Region a;
    Rectlist stripes;
    // Each stripe is one pixel wide with a gap of two after it, so none merge and a holds 100
    // boxes.
    for (int i = 0; i < 100; ++i) stripes.push_back(Rect(i * 3, 0, i * 3 + 1, 10));
    a.SetRectsRgn(stripes);
    Region big(Rect(0, 0, 1000, 10));
    // Of the stripes only [0, 1) reaches into [0, 3), so one box is left from an operation on a
    // hundred.
    Region i = a.Intersect(Region(Rect(0, 0, 3, 10)));
    EXPECT_EQ(1, i.NumRects());
    EXPECT_EQ(1, i.Engine().size);  // below half of 2 * 100: shrunk to the count
    // This range falls exactly into the first gap.
    Region e = a.Intersect(Region(Rect(1, 0, 3, 10)));
    EXPECT_EQ(0, e.NumRects());
    Region s = a.Subtract(big);
    EXPECT_EQ(0, s.NumRects());
    EXPECT_EQ(1, s.Engine().size);  // an empty result keeps one box of storage
}

// Boxes that span the whole 32-bit plane: every operation stays defined
// (the sanitizer build checks for overflow) and keeps its meaning.
TEST(Region, FullRangeCoordinates) {
    Region huge;
    // Unlike the single-rectangle constructor, SetRectsRgn keeps INT_MIN as it is. The result is a
    // full-width band above y = 0 and a left-half band from y = 5 on, with rows 0 to 4 empty.
    huge.SetRectsRgn(RectsOf({Rect(INT_MIN, INT_MIN, INT_MAX, 0), Rect(INT_MIN, 5, 0, INT_MAX)}));
    ASSERT_TRUE(BandInvariants(huge));
    EXPECT_EQ(2, huge.NumRects());

    Rectlist out;
    huge.MinimizeRectCosts(1, 100, out);
    EXPECT_EQ(2u, out.size());  // merging would waste far too much
    huge.GetRegionData(out, false, false, INT_MAX);
    EXPECT_EQ(2u, out.size());  // wider than the limit: whole boxes
    huge.GetAreaAsRegionData(1000, 1 << 30, out);
    EXPECT_FALSE(out.empty());
    // Comparing these areas needs 64 bits: the upper box is (2^32 - 1) * 2^31, which still fits a
    // signed 64-bit value.
    EXPECT_EQ(Rect(INT_MIN, INT_MIN, INT_MAX, 0), huge.GetLargestIncludedRect());
    EXPECT_EQ(100, huge.Derivation(huge));
    EXPECT_EQ(1, huge.RectInRegion(Rect(INT_MIN, INT_MIN, INT_MAX, -1)));
    // The rectangle takes in the empty rows 0 to 4, so it is covered only in part.
    EXPECT_EQ(2, huge.RectInRegion(Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)));
    (void)huge.Area();
    std::ostringstream os;
    os << huge;
    // A find result of 0 means the text starts with this line. INT_MAX - INT_MIN is 4294967295, so
    // the printed size must be computed in more than 32 bits.
    EXPECT_EQ(0u, os.str().find("num rects 2 extents -2147483648,-2147483648 4294967295x4294967295\n"));

    Region cut(huge);
    Region removed = cut.AssignSubtractArea(1000, true);
    EXPECT_TRUE(BandInvariants(removed));
    EXPECT_TRUE(BandInvariants(cut));
    Region scaled(huge);
    scaled.AssignScale(Point(3, 3), Point(16, 16), false, Point(2, 2));
    EXPECT_TRUE(BandInvariants(scaled));
    huge.ScaleAndMinimzeCosts(Point(16, 16), 1000, out);

    Region grown(Region(Rect(0, 0, 10, 10)));
    // The amount cannot be negated as an int, since -INT_MIN does not fit. The growth has to be
    // worked out in a wider type or clamped, and it ends at the limits on all sides.
    grown.ShrinkRgn(Point(INT_MIN, INT_MIN));
    EXPECT_TRUE(BandInvariants(grown));
    EXPECT_EQ(Rect(-INT_MAX, -INT_MAX, INT_MAX, INT_MAX), grown.GetRgnBox());
    Region shrunk(huge);
    shrunk.ShrinkRgn(Point(INT_MAX, 1));
    EXPECT_TRUE(BandInvariants(shrunk));
    EXPECT_EQ(0, shrunk.NumRects());

    Region moved(huge);
    moved.OffsetRgn(Point(INT_MIN, INT_MAX));
    EXPECT_TRUE(BandInvariants(moved));
    EXPECT_FALSE(moved.Equals(huge, Point(INT_MIN, INT_MAX)));  // clamped, so not a plain move
    Region back(Region(Rect(0, 0, 10, 10)));
    // The left edge lands on INT_MIN and is raised to -INT_MAX, while the right edge at INT_MIN +
    // 10 is in range, so 9 of the 10 columns remain.
    back.OffsetRgn(Point(INT_MIN, 0));
    EXPECT_EQ(RectsOf({Rect(-INT_MAX, 0, INT_MIN + 10, 10)}), Boxes(back));
    back.OffsetRgn(Point(-20, 0));
    EXPECT_EQ(0, back.NumRects());

    // Growing next to the lower limit keeps what lies inside the range.
    Region edge(Rect(-INT_MAX + 5, -INT_MAX + 1, -INT_MAX + 10, -INT_MAX + 3));
    // Only the top edge passes the limit: -INT_MAX + 1 - 4 clamps to -INT_MAX. The other three
    // edges move by the full amount.
    edge.ShrinkRgn(Point(-3, -4));
    EXPECT_EQ(RectsOf({Rect(-INT_MAX + 2, -INT_MAX, -INT_MAX + 13, -INT_MAX + 7)}), Boxes(edge));
    Region top(Rect(0, INT_MAX - 3, 10, INT_MAX));
    // The bottom edge already sits at INT_MAX and stays there, while the top still moves up by 2.
    top.ShrinkRgn(Point(-1, -2));
    EXPECT_EQ(RectsOf({Rect(-1, INT_MAX - 5, 11, INT_MAX)}), Boxes(top));
    // Shrinking next to the limits.
    Region full(Rect(-INT_MAX, -INT_MAX, INT_MAX, INT_MAX));
    // Edges lying on the limits are ordinary edges for shrinking and move inwards by the full
    // amount.
    full.ShrinkRgn(Point(2, 3));
    EXPECT_EQ(RectsOf({Rect(-INT_MAX + 2, -INT_MAX + 3, INT_MAX - 2, INT_MAX - 3)}), Boxes(full));
}
