// Export to rectangle lists, cost-driven reduction, the area cut, scaling and
// cutting off area: worked examples, and on random regions that no pixel
// of the region is ever lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <list>
#include <random>
#include <vector>

#include "RegionTestUtil.h"
#include "graphic/Region.h"

using hx::Point;
using hx::Rect;
using hx::Rectlist;
using hx::Region;
using regiontest::BandInvariants;
using regiontest::PixelSet;
using regiontest::RandomRects;

namespace {

constexpr int kLo = -8;
constexpr int kSpan = 160;

Rectlist List(std::initializer_list<Rect> rects) { return Rectlist(rects); }

Region Random(std::mt19937& rng, int maxCount, int hi, int maxSize) {
    std::vector<Rect> r = RandomRects(rng, 1 + static_cast<int>(rng() % static_cast<unsigned>(maxCount)), 0, hi, maxSize);
    return Region(Rectlist(r.begin(), r.end()));
}

PixelSet Pixels(const Region& r) { return PixelSet::of(r, kLo, kLo, kSpan, kSpan); }

PixelSet Pixels(const Rectlist& list) {
    PixelSet p(kLo, kLo, kSpan, kSpan);
    for (const Rect& r : list) p.fill(r);
    return p;
}

// Every pixel of a is in b.
bool Covers(const PixelSet& b, const PixelSet& a) { return a.combine(b, 2).count() == 0; }

bool Disjoint(const Rectlist& list) {
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j) {
            const Rect& a = list[i];
            const Rect& b = list[j];
            if (std::max(a.left, b.left) < std::min(a.right, b.right) &&
                std::max(a.top, b.top) < std::min(a.bottom, b.bottom))
                return false;
        }
    return true;
}

// MinimizeRectCosts spelled out on a std::list, pass by pass, as a slow reference.
Rectlist ReferenceMinimize(const Region& region, int a, int b) {
    Rectlist exported;
    region.GetRegionData(exported);
    std::list<Rect> L(exported.begin(), exported.end());
    auto area = [](const Rect& r) { return static_cast<long long>(r.right - r.left) * (r.bottom - r.top); };
    long long threshold = b / 3;
    for (;;) {
        long long best = b;
        for (auto m = L.begin(); m != L.end(); ++m) {
            for (auto n = std::next(m); n != L.end();) {
                Rect u(std::min(m->left, n->left), std::min(m->top, n->top), std::max(m->right, n->right),
                       std::max(m->bottom, n->bottom));
                long long cost = (area(u) - area(*m) - area(*n)) * a;
                best = std::min(best, cost);
                if (cost < threshold) {
                    *m = u;
                    n = L.erase(n);
                } else if (static_cast<long long>(m->right - m->left) * (n->top - m->bottom) * a > threshold) {
                    break;
                } else {
                    ++n;
                }
            }
        }
        if (best >= b) break;
        threshold = std::min<long long>(threshold + b / 3, b);
    }
    return Rectlist(L.begin(), L.end());
}

}  // namespace

TEST(RegionExport, RegionDataStripsOfBoundedArea) {
    Region r(Rect(0, 0, 10, 25));
    Rectlist out;
    ASSERT_TRUE(r.GetRegionData(out, true, true, 100));
    EXPECT_EQ(List({Rect(0, 0, 10, 10), Rect(0, 10, 10, 20), Rect(0, 20, 10, 25)}), out);

    Region wide(Rect(0, 0, 200, 3));
    wide.GetRegionData(out, true, true, 100);
    EXPECT_EQ(List({Rect(0, 0, 200, 3)}), out);

    // Strips are emitted top to bottom even when the bands are visited bottom up.
    r.GetRegionData(out, true, false, 100);
    EXPECT_EQ(List({Rect(0, 0, 10, 10), Rect(0, 10, 10, 20), Rect(0, 20, 10, 25)}), out);
}

TEST(RegionExport, RegionDataOrdering) {
    // Two bands: {0..2: [0,2) [4,6)}, {5..7: [1,3) [8,9)}.
    Region r;
    r.SetRectsRgn(List({Rect(0, 0, 2, 2), Rect(4, 0, 6, 2), Rect(1, 5, 3, 7), Rect(8, 5, 9, 7)}));
    Rectlist out;
    r.GetRegionData(out, true, true, 0);
    EXPECT_EQ(List({Rect(0, 0, 2, 2), Rect(4, 0, 6, 2), Rect(1, 5, 3, 7), Rect(8, 5, 9, 7)}), out);
    r.GetRegionData(out, false, true, 0);
    EXPECT_EQ(List({Rect(4, 0, 6, 2), Rect(0, 0, 2, 2), Rect(8, 5, 9, 7), Rect(1, 5, 3, 7)}), out);
    r.GetRegionData(out, true, false, 0);
    EXPECT_EQ(List({Rect(1, 5, 3, 7), Rect(8, 5, 9, 7), Rect(0, 0, 2, 2), Rect(4, 0, 6, 2)}), out);
    r.GetRegionData(out, false, false, 0);
    EXPECT_EQ(List({Rect(8, 5, 9, 7), Rect(1, 5, 3, 7), Rect(4, 0, 6, 2), Rect(0, 0, 2, 2)}), out);
    // The out list is replaced.
    out.push_back(Rect(50, 50, 60, 60));
    Region().GetRegionData(out);
    EXPECT_TRUE(out.empty());
}

TEST(RegionExport, RegionDataNeverLosesAPixel) {
    std::mt19937 rng(11);
    for (int iter = 0; iter < 400; ++iter) {
        Region r = Random(rng, 12, 100, 40);
        const int maxArea = iter % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 300);
        const bool xa = rng() % 2, ya = rng() % 2;
        Rectlist out;
        ASSERT_EQ(r.NumRects() > 0, r.GetRegionData(out, xa, ya, maxArea));
        ASSERT_TRUE(Pixels(out) == Pixels(r)) << iter;
        ASSERT_TRUE(Disjoint(out)) << iter;
        ASSERT_EQ(r.Area(), out.Area());
        // Each strip is within the limit unless its box is wider than the limit.
        for (const Rect& s : out) {
            if (maxArea > 0 && s.Width() <= maxArea) {
                ASSERT_LE(s.Area(), maxArea);
            }
        }
        // Bands in the order asked for, boxes within a band in the order asked
        // for, the strips of one box together and top to bottom.
        for (size_t i = 1; i < out.size(); ++i) {
            const Rect p = r.GetRectFromPoint(Point(out[i - 1].left, out[i - 1].top));
            const Rect c = r.GetRectFromPoint(Point(out[i].left, out[i].top));
            if (p == c) {
                ASSERT_EQ(out[i - 1].bottom, out[i].top);
            } else if (p.top == c.top) {
                ASSERT_EQ(xa, p.left < c.left) << iter;
            } else {
                ASSERT_EQ(ya, p.top < c.top) << iter;
            }
        }
    }
}

TEST(RegionExport, MinimizeRectCostsExamples) {
    Region merge;
    merge.SetRectsRgn(List({Rect(0, 0, 10, 10), Rect(0, 10, 12, 20)}));
    ASSERT_EQ(2, merge.NumRects());
    Rectlist out;
    merge.MinimizeRectCosts(1, 100, out);
    EXPECT_EQ(List({Rect(0, 0, 12, 20)}), out);

    Region apart;
    apart.SetRectsRgn(List({Rect(0, 0, 10, 10), Rect(30, 0, 40, 10)}));
    apart.MinimizeRectCosts(1, 100, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 10), Rect(30, 0, 40, 10)}), out);

    // {0,0,10,10} above {0,10,a,11} wastes 11a - 100 - a = 10a - 100: 30
    // merges in the first pass (threshold 33), 90 in the third (99), 100 never.
    Region w30;
    w30.SetRectsRgn(List({Rect(0, 0, 10, 10), Rect(0, 10, 13, 11)}));
    w30.MinimizeRectCosts(1, 100, out);
    EXPECT_EQ(List({Rect(0, 0, 13, 11)}), out);
    Region w90;
    w90.SetRectsRgn(List({Rect(0, 0, 10, 10), Rect(0, 10, 19, 11)}));
    w90.MinimizeRectCosts(1, 100, out);
    EXPECT_EQ(List({Rect(0, 0, 19, 11)}), out);
    Region w100;
    w100.SetRectsRgn(List({Rect(0, 0, 10, 10), Rect(0, 10, 20, 11)}));  // waste 100
    w100.MinimizeRectCosts(1, 100, out);
    EXPECT_EQ(2u, out.size());

    Region().MinimizeRectCosts(1, 100, out);
    EXPECT_TRUE(out.empty());
}

TEST(RegionExport, MinimizeRectCostsCoversTheRegion) {
    std::mt19937 rng(12);
    for (int iter = 0; iter < 300; ++iter) {
        Region r = Random(rng, 25, 100, 30);
        Rectlist out;
        const int a = 1 + static_cast<int>(rng() % 3);
        const int b = iter % 2 ? 100 : 3 + static_cast<int>(rng() % 400);
        r.MinimizeRectCosts(a, b, out);
        ASSERT_TRUE(Covers(Pixels(out), Pixels(r))) << iter;
        ASSERT_LE(out.size(), static_cast<size_t>(r.NumRects()));
        ASSERT_EQ(ReferenceMinimize(r, a, b), out) << iter;
    }
    // Extents wider than 2^20 take the 128-bit cost path; same answers.
    for (int iter = 0; iter < 100; ++iter) {
        Region r = Random(rng, 25, 100, 30);
        r.AddRect(Rect(0, 0, 1, 1));
        Region far(Rect(3000000, 7, 3000005, 9));
        if (iter % 2) far.OffsetRgn(Point(-6000000, 0));
        r.AssignUnion(far);
        Rectlist out;
        r.MinimizeRectCosts(1, 100, out);
        ASSERT_EQ(ReferenceMinimize(r, 1, 100), out) << iter;
    }
}

TEST(RegionExport, AreaCutExamples) {
    // Rows of 4 in a 10-wide box: 25 pixels need three rows (30 >= 25 after row 3? no: 10, 20, 30).
    Region r(Rect(0, 0, 10, 20));
    Rectlist out;
    r.GetAreaAsRegionData(25, 1, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 3)}), out);
    r.GetAreaAsRegionData(25, 4, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 4)}), out);
    r.GetAreaAsRegionData(40, 4, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 4)}), out);
    r.GetAreaAsRegionData(41, 4, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 8)}), out);
    // More than the region: all of it.
    r.GetAreaAsRegionData(100000, 4, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 20)}), out);
    // Area 0 or an empty region: nothing.
    out.push_back(Rect(1, 1, 2, 2));
    r.GetAreaAsRegionData(0, 4, out);
    EXPECT_TRUE(out.empty());
    Region().GetAreaAsRegionData(10, 4, out);
    EXPECT_TRUE(out.empty());

    // Rows are aligned to multiples of the step, not to the region's top.
    Region s(Rect(0, 6, 10, 30));
    s.GetAreaAsRegionData(15, 8, out);  // row [0, 8) holds 20 pixels
    EXPECT_EQ(List({Rect(0, 6, 10, 8)}), out);
    EXPECT_EQ(20u, out.Area());

    // A tall box beside short ones: the tall one is cut at the row end.
    Region t;
    t.SetRectsRgn(List({Rect(0, 0, 5, 40), Rect(10, 0, 15, 4), Rect(10, 20, 15, 24)}));
    t.GetAreaAsRegionData(50, 8, out);  // row [0, 8): 40 + 20 = 60 >= 50
    EXPECT_EQ(List({Rect(0, 0, 5, 4), Rect(10, 0, 15, 4), Rect(0, 4, 5, 8)}), out);

    // Empty rows are skipped to the row holding the next box.
    Region gap;
    gap.SetRectsRgn(List({Rect(0, 0, 2, 2), Rect(0, 100, 10, 120)}));
    gap.GetAreaAsRegionData(10, 4, out);  // 4 in row [0,4), then row [100,104) brings 40
    EXPECT_EQ(List({Rect(0, 0, 2, 2), Rect(0, 100, 10, 104)}), out);

    // The top is clamped at 0.
    Region neg(Rect(0, -10, 10, 10));
    neg.GetAreaAsRegionData(1, 4, out);
    EXPECT_EQ(List({Rect(0, 0, 10, 0)}), out);  // row [-8, -4) is enough; the bottom is kept >= the top 0
}

TEST(RegionExport, AreaCutNeverLosesAPixel) {
    std::mt19937 rng(13);
    for (int iter = 0; iter < 500; ++iter) {
        Region r = Random(rng, 15, 100, 40);
        const int step = 1 + static_cast<int>(rng() % 16);
        const uint32_t area = 1 + static_cast<uint32_t>(rng() % (r.Area() + 50));
        Rectlist out;
        r.GetAreaAsRegionData(area, step, out);
        ASSERT_FALSE(out.empty());
        // Brute force: the first row end L (rows of `step` aligned to multiples
        // of it) above which the region holds at least `area` pixels; the whole
        // region when there is none.
        const int top = r.GetRgnBox().top / step * step;
        int line = r.GetRgnBox().bottom;
        for (int l = top + step; l < r.GetRgnBox().bottom; l += step) {
            if (r.Intersect(Region(Rect(-1000, -1000, 1000, l))).Area() >= area) {
                line = l;
                break;
            }
        }
        const Region above = r.Intersect(Region(Rect(-1000, -1000, 1000, line)));
        ASSERT_TRUE(Pixels(out) == Pixels(above)) << iter;
        ASSERT_TRUE(Disjoint(out));
        ASSERT_GE(above.Area(), std::min(area, r.Area())) << iter;
    }
}

TEST(RegionExport, ScaleAndMinimizeCosts) {
    Region r(Rect(1, 1, 2, 2));
    r.AddRect(Rect(60, 5, 70, 6));
    Rectlist out;
    out.push_back(Rect(-5, -5, -1, -1));  // appended to, not cleared
    r.ScaleAndMinimzeCosts(Point(16, 16), 2000, out);
    // Snapped: {0,0,16,16} and {48,0,80,16}; merged {0,0,80,16} = 1280 <= 2000.
    EXPECT_EQ(List({Rect(-5, -5, -1, -1), Rect(0, 0, 80, 16)}), out);
    out.clear();
    r.ScaleAndMinimzeCosts(Point(16, 16), 1000, out);
    EXPECT_EQ(List({Rect(0, 0, 16, 16), Rect(48, 0, 80, 16)}), out);

    std::mt19937 rng(14);
    for (int iter = 0; iter < 300; ++iter) {
        Region x = Random(rng, 15, 100, 30);
        const Point grid(1 + static_cast<int>(rng() % 16), 1 + static_cast<int>(rng() % 16));
        const uint32_t maxArea = static_cast<uint32_t>(rng() % 3000);
        Rectlist o;
        x.ScaleAndMinimzeCosts(grid, maxArea, o);
        ASSERT_TRUE(Covers(Pixels(o), Pixels(x))) << iter;
        for (const Rect& s : o) {
            ASSERT_EQ(0, ((s.left % grid.x) + grid.x) % grid.x);
            ASSERT_EQ(0, ((s.top % grid.y) + grid.y) % grid.y);
            ASSERT_EQ(0, s.right % grid.x);
            ASSERT_EQ(0, s.bottom % grid.y);
        }
    }
}

TEST(RegionExport, AssignScale) {
    Region r(Rect(1, 1, 2, 2));
    r.AssignScale(Point(1, 1), Point(48, 48), false, Point(1, 1));
    EXPECT_EQ(Region(Rect(0, 0, 48, 48)), r);
    EXPECT_TRUE(BandInvariants(r));

    // Inward snapping works box by box and drops boxes that hold no whole
    // cell: {50,0,90,16} is split into the bands [0,1) and [1,16) by the
    // other box, and neither part holds a 16 x 16 cell.
    Region in(Rect(1, 1, 40, 40));
    in.AddRect(Rect(50, 0, 90, 16));
    in.AddRect(Rect(100, 48, 140, 80));
    in.AssignScale(Point(1, 1), Point(16, 16), true, Point(1, 1));
    EXPECT_EQ(Region(Rect(16, 16, 32, 32)).Union(Region(Rect(112, 48, 128, 80))), in);

    // Resolution change with outward rounding: times 2, to a grid of 3, divided by 2.
    Region res(Rect(1, 1, 4, 2));
    res.AssignScale(Point(2, 2), Point(3, 3), false, Point(2, 2));
    // {2,2,8,4} snapped to {0,0,9,6}, halved to {0,0,4,3}.
    EXPECT_EQ(Region(Rect(0, 0, 4, 3)), res);

    // Grid (1, 1) and divisor (1, 1): unchanged.
    std::mt19937 rng(15);
    for (int iter = 0; iter < 200; ++iter) {
        Region x = Random(rng, 12, 100, 30);
        Region same(x);
        same.AssignScale(Point(1, 1), Point(1, 1), false, Point(1, 1));
        ASSERT_EQ(x, same);
        // Outward snapping covers every pixel of the region.
        Region snapped(x);
        const Point grid(1 + static_cast<int>(rng() % 20), 1 + static_cast<int>(rng() % 20));
        snapped.AssignScale(Point(1, 1), grid, false, Point(1, 1));
        ASSERT_TRUE(BandInvariants(snapped));
        ASSERT_TRUE(Covers(Pixels(snapped), Pixels(x))) << iter;
        // Inward snapping stays inside it... box by box.
        Region inward(x);
        inward.AssignScale(Point(1, 1), grid, true, Point(1, 1));
        ASSERT_TRUE(Covers(Pixels(x), Pixels(inward))) << iter;
    }
}

TEST(RegionExport, AssignSubtractArea) {
    Region r(Rect(0, 0, 10, 20));
    Region removed = r.AssignSubtractArea(150, true);
    EXPECT_EQ(Region(Rect(0, 0, 8, 20)), removed);  // (150 + 10) / 20 = 8 columns
    EXPECT_EQ(Region(Rect(8, 0, 10, 20)), r);

    Region back(Rect(0, 0, 10, 20));
    Region tail = back.AssignSubtractArea(150, false);
    EXPECT_EQ(Region(Rect(2, 0, 10, 20)), tail);
    EXPECT_EQ(Region(Rect(0, 0, 2, 20)), back);

    // Whole boxes first: fromFront takes the top band, then part of the next.
    Region two;
    two.SetRectsRgn(List({Rect(0, 0, 10, 2), Rect(0, 5, 10, 10)}));
    Region cut = two.AssignSubtractArea(30, true);
    EXPECT_EQ(Region(Rect(0, 0, 10, 2)).Union(Region(Rect(0, 5, 2, 10))), cut);
    EXPECT_EQ(Region(Rect(2, 5, 10, 10)), two);

    std::mt19937 rng(16);
    for (int iter = 0; iter < 400; ++iter) {
        Region x = Random(rng, 12, 100, 30);
        Region keep(x);
        const int area = static_cast<int>(rng() % (x.Area() + 20));
        const bool front = rng() % 2;
        Region gone = keep.AssignSubtractArea(area, front);
        ASSERT_TRUE(BandInvariants(gone));
        ASSERT_TRUE(BandInvariants(keep));
        // Nothing lost, nothing doubled.
        ASSERT_EQ(x, gone.Union(keep)) << iter;
        ASSERT_EQ(0, gone.Intersect(keep).NumRects()) << iter;
        // About `area`: off by less than one column of the box that was split.
        const long diff = static_cast<long>(gone.Area()) - area;
        ASSERT_LE(std::labs(diff), 100) << iter;
        if (area >= static_cast<int>(x.Area())) {
            ASSERT_EQ(0, keep.NumRects());
        }
        if (area == 0) {
            ASSERT_EQ(0, gone.NumRects());
        }
    }
}
