// Randomised checks: every result keeps the band invariants and equals a
// pixel-set oracle on small grids and pixman's regions on the same inputs.

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <climits>
#include <random>
#include <tuple>
#include <vector>

#include "RegionTestUtil.h"
#include "graphic/Region.h"

using hx::Point;
using hx::Rect;
using hx::Rectlist;
using hx::Region;
using regiontest::BandInvariants;
using regiontest::Pix;
using regiontest::PixelSet;
using regiontest::RandomRects;
using regiontest::SameAsPixman;

namespace {

// The oracle window of the small-grid tests; inputs lie in [0, 24).
constexpr int kGridLo = -40;
// The window is [-40, 70) on both axes. Moves of up to 15 and growth of up to 6 keep grid inputs
// inside it, so no pixel is lost at the border.
constexpr int kGridSpan = 110;

// The flag picks the route into Region: AddRect one by one, or SetRectsRgn with the whole list.
// AddRect cuts coordinates to 16 bits, so callers pass true only for small grid inputs.
Region FromRects(const std::vector<Rect>& rects, bool sixteenBit) {
    Region r;
    if (sixteenBit) {
        for (const Rect& x : rects) r.AddRect(x);
    } else {
        r.SetRectsRgn(Rectlist(rects.begin(), rects.end()));
    }
    return r;
}

// Painted straight from the input rectangles without touching Region, which makes it an
// independent answer. Overlapping rectangles simply set the same pixels twice.
PixelSet GridPixels(const std::vector<Rect>& rects) {
    PixelSet p(kGridLo, kGridLo, kGridSpan, kGridSpan);
    for (const Rect& r : rects) p.fill(r);
    return p;
}

// Reads a result back over the same window as the overload above, so the two sets can be compared
// pixel by pixel.
PixelSet GridPixels(const Region& r) { return PixelSet::of(r, kGridLo, kGridLo, kGridSpan, kGridSpan); }

// Erosion (n > 0) or dilation (n < 0) of a pixel set by |n| along one axis.
PixelSet Morph(const PixelSet& in, int n, bool xAxis) {
    PixelSet out(in.x0(), in.y0(), in.w(), in.h());
    // The amounts passed here lie in -6 ... 6, so the negation cannot overflow.
    const int a = n < 0 ? -n : n;
    for (int y = in.y0(); y < in.y0() + in.h(); ++y) {
        for (int x = in.x0(); x < in.x0() + in.w(); ++x) {
            // These are the neutral starting values for the "and" and "or" folds below.
            bool all = true, any = false;
            for (int k = -a; k <= a; ++k) {
                // Near the border this asks for positions up to a pixels outside the window, so
                // get has to accept them.
                bool v = xAxis ? in.get(x + k, y) : in.get(x, y + k);
                all = all && v;
                any = any || v;
            }
            // Erosion keeps a pixel when its whole neighbourhood is set, dilation when at least
            // one neighbour is. The run [0, 10) becomes [1, 9) for n = 1 and [-1, 11) for n = -1.
            bool keep = n > 0 ? all : n < 0 ? any : in.get(x, y);
            if (keep) out.set(x, y);
        }
    }
    return out;
}

// The codes are 0 union, 1 intersect, 2 subtract and otherwise xor. HxOp uses the same numbering,
// and the tests pass the same op to PixelSet::combine, so a change here must be made in all three.
void PixmanOp(int op, pixman_region32_t* d, pixman_region32_t* a, pixman_region32_t* b) {
    switch (op) {
        case 0: pixman_region32_union(d, a, b); break;
        case 1: pixman_region32_intersect(d, a, b); break;
        case 2: pixman_region32_subtract(d, a, b); break;
        // Xor is put together as (a - b) united with (b - a). Both differences go to temporaries,
        // so d is written only once, at the end.
        default: {
            Pix t1, t2;
            pixman_region32_subtract(&t1.r, a, b);
            pixman_region32_subtract(&t2.r, b, a);
            pixman_region32_union(d, &t1.r, &t2.r);
        }
    }
}

Region HxOp(int op, const Region& a, const Region& b) {
    switch (op) {
        case 0: return a.Union(b);
        case 1: return a.Intersect(b);
        case 2: return a.Subtract(b);
        default: {
            // AssignXor works in place, so it runs on a copy and the caller's operand stays usable
            // for the next op.
            Region x(a);
            x.AssignXor(b);
            return x;
        }
    }
}

// pixman's own erosion/dilation by translates: the intersection (or union)
// of the region shifted by every amount in -|n| ... |n| along one axis.
void PixmanMorph(pixman_region32_t* r, int n, bool xAxis) {
    if (n == 0) return;
    const int a = n < 0 ? -n : n;
    Pix acc;
    // The accumulator starts as the unshifted region, which is the k = 0 term; the loop therefore
    // skips that step.
    pixman_region32_copy(&acc.r, r);
    for (int k = -a; k <= a; ++k) {
        if (k == 0) continue;
        Pix t;
        // Each translate starts from the untouched r. Shifting the accumulator instead would add
        // the shifts up.
        pixman_region32_copy(&t.r, r);
        pixman_region32_translate(&t.r, xAxis ? k : 0, xAxis ? 0 : k);
        // For [0, 10) and n = 1 the copies are [-1, 9), [0, 10) and [1, 11). Their intersection is
        // [1, 9); with n = -1 their union is [-1, 11).
        if (n > 0) {
            pixman_region32_intersect(&acc.r, &acc.r, &t.r);
        } else {
            pixman_region32_union(&acc.r, &acc.r, &t.r);
        }
    }
    // The result replaces r only after the loop, since every step reads r. Writing in place lets
    // callers chain an x pass and a y pass.
    pixman_region32_copy(r, &acc.r);
}

}  // namespace

TEST(RegionRandom, BuildersAgreeWithOracleAndPixman) {
    // The seed is fixed, so the iteration number printed on a failure leads back to the same
    // inputs on the next run.
    std::mt19937 rng(1);
    for (int iter = 0; iter < 1500; ++iter) {
        const int count = 1 + static_cast<int>(rng() % 12);
        std::vector<Rect> rects = RandomRects(rng, count, 0, 24, 10);
        Region a = FromRects(rects, false);
        Region b = FromRects(rects, true);
        // The list constructor, SetRectsRgn (merged runs) and AddRect one by one agree.
        Region c{Rectlist(rects.begin(), rects.end())};
        ASSERT_TRUE(BandInvariants(a));
        ASSERT_TRUE(BandInvariants(b));
        ASSERT_TRUE(a.Equals(b)) << iter;
        ASSERT_TRUE(a.Equals(c)) << iter;
        // Compared with the raw input rectangles, not with a second Region, so a mistake shared by
        // all three builders would still show.
        ASSERT_TRUE(GridPixels(a) == GridPixels(rects)) << iter;
        Pix p(rects);
        ASSERT_TRUE(SameAsPixman(a, &p.r)) << iter;
        // Input rectangles may overlap; counting set pixels counts shared area once, which is what
        // Area has to return.
        ASSERT_EQ(static_cast<uint32_t>(GridPixels(rects).count()), a.Area());
    }
}

TEST(RegionRandom, SetOperationsOnSmallGrids) {
    std::mt19937 rng(2);
    for (int iter = 0; iter < 3000; ++iter) {
        std::vector<Rect> ra = RandomRects(rng, 1 + static_cast<int>(rng() % 10), 0, 24, 12);
        std::vector<Rect> rb = RandomRects(rng, 1 + static_cast<int>(rng() % 10), 0, 24, 12);
        if (iter % 17 == 0) rb.clear();  // empty operands
        // The full square covers each grid operand, so b - a must come out empty and the
        // intersection must be b itself. At iteration 0 both special cases meet: a full a and an
        // empty b.
        if (iter % 23 == 0) ra = {Rect(0, 0, 24, 24)};
        // Testing iter against 2 and 3 runs through all four pairings of the two builders within
        // six iterations.
        Region a = FromRects(ra, iter % 2 == 0);
        Region b = FromRects(rb, iter % 3 == 0);
        PixelSet pa = GridPixels(ra), pb = GridPixels(rb);
        Pix xa(ra), xb(rb);
        for (int op = 0; op < 4; ++op) {
            Region r = HxOp(op, a, b);
            ASSERT_TRUE(BandInvariants(r)) << "iter " << iter << " op " << op;
            ASSERT_TRUE(GridPixels(r) == pa.combine(pb, op)) << "iter " << iter << " op " << op;
            Pix xr;
            PixmanOp(op, &xr.r, &xa.r, &xb.r);
            ASSERT_TRUE(SameAsPixman(r, &xr.r)) << "iter " << iter << " op " << op;
            // In place, with this as either operand.
            Region in(a);
            Region other(b);
            switch (op) {
                case 0: in.AssignUnion(b); other.AssignUnion(a); break;
                case 1: in.AssignIntersect(b); other.AssignIntersect(a); break;
                // Subtraction is not symmetric, so other is left alone here and its check is
                // skipped below.
                case 2: in.AssignSubtract(b); break;
                default: in.AssignXor(b); other.AssignXor(a); break;
            }
            ASSERT_TRUE(in.Equals(r)) << "iter " << iter << " op " << op;
            if (op != 2) {
                ASSERT_TRUE(other.Equals(r)) << "iter " << iter << " op " << op;
            }
        }
    }
}

TEST(RegionRandom, SetOperationsAgreeWithPixmanOnLargeInputs) {
    std::mt19937 rng(3);
    for (int iter = 0; iter < 300; ++iter) {
        // Three input shapes take turns: coordinates around plus or minus 1e9, a medium field of
        // 2000, and a field of 400. They are too large for the pixel window, so pixman is the only
        // reference.
        const int lo = iter % 3 == 0 ? -1000000000 : 0;
        const int hi = iter % 3 == 0 ? 1000000000 : (iter % 3 == 1 ? 2000 : 400);
        const int maxSize = iter % 3 == 0 ? 300000000 : (iter % 3 == 1 ? 300 : 60);
        std::vector<Rect> ra = RandomRects(rng, 20 + static_cast<int>(rng() % 200), lo, hi, maxSize);
        std::vector<Rect> rb = RandomRects(rng, 20 + static_cast<int>(rng() % 200), lo, hi, maxSize);
        // Both operands go through SetRectsRgn, because AddRect would cut the wide coordinates to
        // 16 bits.
        Region a = FromRects(ra, false);
        Region b = FromRects(rb, false);
        Pix xa(ra), xb(rb);
        // The operands are checked before any operation, so a later failure points at the
        // operation and not at the building step.
        ASSERT_TRUE(SameAsPixman(a, &xa.r)) << iter;
        ASSERT_TRUE(SameAsPixman(b, &xb.r)) << iter;
        for (int op = 0; op < 4; ++op) {
            Region r = HxOp(op, a, b);
            ASSERT_TRUE(BandInvariants(r)) << "iter " << iter << " op " << op;
            Pix xr;
            PixmanOp(op, &xr.r, &xa.r, &xb.r);
            ASSERT_TRUE(SameAsPixman(r, &xr.r)) << "iter " << iter << " op " << op;
        }
    }
}

TEST(RegionRandom, OffsetAgreesWithOracleAndPixman) {
    std::mt19937 rng(4);
    // A shift of at most 15 moves [0, 24) to somewhere within [-15, 39), well inside the oracle
    // window.
    std::uniform_int_distribution<int> shift(-15, 15);
    for (int iter = 0; iter < 1000; ++iter) {
        std::vector<Rect> ra = RandomRects(rng, 1 + static_cast<int>(rng() % 10), 0, 24, 12);
        Region a = FromRects(ra, false);
        Point d(shift(rng), shift(rng));
        Region moved(a);
        moved.OffsetRgn(d);
        ASSERT_TRUE(BandInvariants(moved));
        PixelSet expect(kGridLo, kGridLo, kGridSpan, kGridSpan);
        // The expectation moves the input rectangles themselves, so it does not depend on
        // OffsetRgn.
        for (const Rect& r : ra) expect.fill(Rect(r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y));
        ASSERT_TRUE(GridPixels(moved) == expect) << iter;
        Pix xa(ra);
        pixman_region32_translate(&xa.r, d.x, d.y);
        ASSERT_TRUE(SameAsPixman(moved, &xa.r)) << iter;
        // Equality with an offset, both ways.
        ASSERT_TRUE(moved.Equals(a, d));
        // a.Equals(b, d) asks whether a is b moved by d, so swapping the two regions needs the
        // negated offset.
        ASSERT_TRUE(a.Equals(moved, Point(-d.x, -d.y)));
        // A bounded, non-empty region equals its moved copy only for a zero shift. The count above
        // is at least 1 because an empty region would match under any shift.
        ASSERT_EQ(d.x == 0 && d.y == 0, moved.Equals(a));
    }
}

TEST(RegionRandom, ShrinkAndGrowAgreeWithOracleAndPixman) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> amount(-6, 6);
    for (int iter = 0; iter < 800; ++iter) {
        std::vector<Rect> ra = RandomRects(rng, 1 + static_cast<int>(rng() % 8), 0, 24, 14);
        Region a = FromRects(ra, false);
        const int dx = amount(rng), dy = amount(rng);
        Region r(a);
        r.ShrinkRgn(Point(dx, dy));
        ASSERT_TRUE(BandInvariants(r)) << iter;
        // The x pass must come first when the signs differ. Take pixels 0 and 1 in row 0 and pixel
        // 2 in row 1, with dx = 1 and dy = -1: eroding x first leaves nothing, but growing y first
        // fills 0 to 2 in row 0, and pixel 1 survives.
        PixelSet expect = Morph(Morph(GridPixels(ra), dx, true), dy, false);
        ASSERT_TRUE(GridPixels(r) == expect) << "iter " << iter << " dx " << dx << " dy " << dy;
        Pix xa(ra);
        PixmanMorph(&xa.r, dx, true);
        PixmanMorph(&xa.r, dy, false);
        ASSERT_TRUE(SameAsPixman(r, &xa.r)) << "iter " << iter << " dx " << dx << " dy " << dy;
    }
    // Larger amounts on a larger region, against pixman only.
    for (int iter = 0; iter < 40; ++iter) {
        std::vector<Rect> ra = RandomRects(rng, 30, 0, 1000, 200);
        Region a = FromRects(ra, false);
        // The remainder is cast to int before 20 is taken off; in unsigned arithmetic a negative
        // amount would wrap. The range is -20 ... 20.
        const int dx = static_cast<int>(rng() % 41) - 20, dy = static_cast<int>(rng() % 41) - 20;
        Region r(a);
        r.ShrinkRgn(Point(dx, dy));
        ASSERT_TRUE(BandInvariants(r));
        Pix xa(ra);
        PixmanMorph(&xa.r, dx, true);
        PixmanMorph(&xa.r, dy, false);
        ASSERT_TRUE(SameAsPixman(r, &xa.r)) << "iter " << iter << " dx " << dx << " dy " << dy;
    }
}

TEST(RegionRandom, ContainmentAgreesWithBruteForce) {
    std::mt19937 rng(6);
    // Rectangles start up to 3 pixels outside the grid and end at 39 at the latest, so they can
    // miss the region, cross its edge or lie within it.
    std::uniform_int_distribution<int> pos(-3, 27);
    std::uniform_int_distribution<int> size(1, 12);
    for (int iter = 0; iter < 600; ++iter) {
        // The count may be 0, which also exercises the queries on an empty region.
        std::vector<Rect> ra = RandomRects(rng, static_cast<int>(rng() % 9), 0, 24, 12);
        Region a = FromRects(ra, iter % 2 == 0);
        PixelSet pa = GridPixels(a);
        Pix xa(ra);
        for (int y = -3; y < 27; ++y) {
            for (int x = -3; x < 27; ++x) {
                ASSERT_EQ(pa.get(x, y), a.PointInRegion(Point(x, y)));
                ASSERT_EQ(pa.get(x, y), pixman_region32_contains_point(&xa.r, x, y, nullptr) != 0);
                // A hit may be any box holding the point, tested half-open; a miss must be the
                // default rectangle.
                Rect hit = a.GetRectFromPoint(Point(x, y));
                if (pa.get(x, y)) {
                    ASSERT_TRUE(hit.left <= x && x < hit.right && hit.top <= y && y < hit.bottom);
                } else {
                    ASSERT_EQ(Rect(), hit);
                }
            }
        }
        for (int k = 0; k < 40; ++k) {
            const int x = pos(rng), y = pos(rng);
            Rect r(x, y, x + size(rng), y + size(rng));
            long in = 0, total = 0;
            for (int py = r.top; py < r.bottom; ++py)
                for (int px = r.left; px < r.right; ++px) {
                    ++total;
                    in += pa.get(px, py) ? 1 : 0;
                }
            // The codes are 0 for no overlap, 1 for fully covered and 2 for partly covered. Sizes
            // are at least 1, so total is never 0 and the first test cannot hide a full cover.
            const int expect = in == 0 ? 0 : in == total ? 1 : 2;
            ASSERT_EQ(expect, a.RectInRegion(r)) << "iter " << iter << " rect " << r;
            pixman_box32_t box = {r.left, r.top, r.right, r.bottom};
            const pixman_region_overlap_t o = pixman_region32_contains_rectangle(&xa.r, &box);
            // pixman's enum is mapped by name to the codes above, so its numeric values do not
            // matter.
            ASSERT_EQ(expect, o == PIXMAN_REGION_OUT ? 0 : o == PIXMAN_REGION_IN ? 1 : 2);
        }
    }
}

TEST(RegionRandom, EqualityWithOffsetAgreesWithBruteForce) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 1500; ++iter) {
        std::vector<Rect> ra = RandomRects(rng, static_cast<int>(rng() % 5), 0, 16, 8);
        std::vector<Rect> rb = ra;
        if (rng() % 2) rb = RandomRects(rng, static_cast<int>(rng() % 5), 0, 16, 8);
        const Point d(static_cast<int>(rng() % 5) - 2, static_cast<int>(rng() % 5) - 2);
        // Moving rb back by d means that an rb copied from ra matches again once Equals applies d.
        for (Rect& r : rb) r = Rect(r.left - d.x, r.top - d.y, r.right - d.x, r.bottom - d.y);
        // Dropping the last rectangle makes near misses. It may have been covered by others, in
        // which case the regions are still equal, so the pixel sets decide.
        if (rng() % 4 == 0 && !rb.empty()) rb.pop_back();
        Region a = FromRects(ra, false);
        Region b = FromRects(rb, true);
        // a equals b moved by d exactly when the pixel sets say so.
        PixelSet pa = GridPixels(ra);
        PixelSet pbMoved(kGridLo, kGridLo, kGridSpan, kGridSpan);
        for (const Rect& r : rb) pbMoved.fill(Rect(r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y));
        ASSERT_EQ(pa == pbMoved, a.Equals(b, d)) << iter;
        ASSERT_EQ(GridPixels(ra) == GridPixels(rb), a.Equals(b)) << iter;
        ASSERT_EQ(a.Equals(b), b.Equals(a));
    }
}

TEST(RegionRandom, LessIsAStrictTotalOrder) {
    std::mt19937 rng(8);
    std::vector<Region> regions;
    for (int i = 0; i < 120; ++i) {
        // At most three rectangles on a 6 by 6 field, so that ties in extents and count, and equal
        // regions, can turn up among the 120.
        std::vector<Rect> r = RandomRects(rng, static_cast<int>(rng() % 4), 0, 6, 4);
        regions.push_back(FromRects(r, false));
    }
    // The order spelled out by brute force: extents, count, then the boxes.
    auto key = [](const Region& r) {
        const hx::RgnData& d = r.Engine();
        std::vector<std::tuple<int, int, int, int>> k;
        k.emplace_back(d.extents.x1, d.extents.y1, d.extents.x2, d.extents.y2);
        k.emplace_back(d.numRects, 0, 0, 0);
        // With fewer than two boxes the extents already describe the region, so the boxes are left
        // out of the key. Vectors compare element by element, which gives the lexicographic order.
        for (int i = 0; i < d.numRects && d.numRects >= 2; ++i)
            k.emplace_back(d.rects[i].x1, d.rects[i].y1, d.rects[i].x2, d.rects[i].y2);
        return k;
    };
    for (const Region& a : regions) {
        ASSERT_FALSE(a.Less(a));
        for (const Region& b : regions) {
            const bool ab = a.Less(b), ba = b.Less(a);
            ASSERT_EQ(key(a) < key(b), ab);
            ASSERT_FALSE(ab && ba);
            ASSERT_EQ(!ab && !ba, a.Equals(b));  // incomparable exactly when equal
            for (const Region& c : regions) {
                // Transitivity is tried on every triple drawn from the list.
                if (ab && b.Less(c)) {
                    ASSERT_TRUE(a.Less(c));
                }
            }
        }
    }
    std::vector<Region> sorted = regions;
    std::sort(sorted.begin(), sorted.end(), [](const Region& a, const Region& b) { return a.Less(b); });
    // Neighbours may be equal, so the check is only that no element is less than the one before
    // it.
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_FALSE(sorted[i].Less(sorted[i - 1]));
}

TEST(RegionRandom, SubRectAndAddRectAgreeWithOracle) {
    std::mt19937 rng(9);
    for (int iter = 0; iter < 500; ++iter) {
        Region r;
        PixelSet p(kGridLo, kGridLo, kGridSpan, kGridSpan);
        for (int k = 0; k < 20; ++k) {
            std::vector<Rect> one = RandomRects(rng, 1, 0, 24, 10);
            if (rng() % 3 == 0) {
                r.SubRect(one[0]);
                p.fill(one[0], false);
            } else {
                r.AddRect(one[0]);
                p.fill(one[0], true);
            }
            // Checked after each step, because the next step builds on this result; the printed k
            // names the step that first went wrong.
            ASSERT_TRUE(BandInvariants(r));
            ASSERT_TRUE(GridPixels(r) == p) << iter << " step " << k;
        }
    }
}

// The same next to the lower coordinate limit, where growing clamps: the
// region is moved so that it starts 3 pixels inside the limit, grown or
// shrunk, and moved back; the oracle is cut at the limit.
TEST(RegionRandom, ShrinkAndGrowAtTheLowerLimit) {
    std::mt19937 rng(10);
    std::uniform_int_distribution<int> amount(-6, 6);
    // This is -2147483644, three above the lowest coordinate -INT_MAX.
    const int s = -INT_MAX + 3;
    for (int iter = 0; iter < 400; ++iter) {
        std::vector<Rect> ra = RandomRects(rng, 1 + static_cast<int>(rng() % 8), 0, 24, 14);
        Region r = FromRects(ra, false);
        const int dx = amount(rng), dy = amount(rng);
        // Taken before the shrink, since this position is needed to move the result back and to
        // place the cut.
        const Rect box = r.GetRgnBox();
        // The move is made in two steps because one sum could overflow: with box.left = 20, s - 20
        // is -2147483664, below INT_MIN.
        r.OffsetRgn(Point(-box.left, -box.top));
        r.OffsetRgn(Point(s, s));
        r.ShrinkRgn(Point(dx, dy));
        ASSERT_TRUE(BandInvariants(r)) << iter;
        r.OffsetRgn(Point(-s, -s));
        r.OffsetRgn(Point(box.left, box.top));
        PixelSet expect = Morph(Morph(GridPixels(ra), dx, true), dy, false);
        // The limit lies 3 pixels left of and above the original box. Growing by 6 would reach
        // box.left - 6, but only the part from box.left - 3 on can survive the clamp.
        for (int y = kGridLo; y < kGridLo + kGridSpan; ++y)
            for (int x = kGridLo; x < kGridLo + kGridSpan; ++x)
                if (x < box.left - 3 || y < box.top - 3) expect.set(x, y, false);
        ASSERT_TRUE(GridPixels(r) == expect) << "iter " << iter << " dx " << dx << " dy " << dy;
    }
}
