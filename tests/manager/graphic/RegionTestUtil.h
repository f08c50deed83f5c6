/*
 * Judges the boxes a region stores in three separate ways: painted into a bitmap, tested against
 * the rules of the banded form, and compared box for box with pixman's result. A test can feed the
 * same rectangles to hx::Region and to Pix and pass both to SameAsPixman, or paint regions with
 * PixelSet::of and compare them with what PixelSet::combine gives. The checks read the stored
 * boxes through Region::Engine(), and the two check functions return an AssertionResult that tells
 * which rule or box failed.
 */
#pragma once
// Helpers of the region tests: a pixel-set oracle on small grids, the band
// invariants, random rectangles and the conversion to pixman's regions (an
// independent implementation of the same banded form).

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "graphic/RgnEngine.h"

namespace regiontest {

// The pixels of a window [x0, x0 + w) x [y0, y0 + h); pixels outside it must not be set.
class PixelSet {
public:
    // The product is formed in int before the cast, so the window has to stay small and its sides
    // must not be negative.
    PixelSet(int x0, int y0, int w, int h) : mX0(x0), mY0(y0), mW(w), mH(h), mBits(static_cast<size_t>(w * h), 0) {}

    bool inside(int x, int y) const { return x >= mX0 && y >= mY0 && x < mX0 + mW && y < mY0 + mH; }
    // Reading outside the window gives false, while setting outside it fails the test.
    bool get(int x, int y) const { return inside(x, y) && mBits[idx(x, y)] != 0; }
    // EXPECT lets the test run on after a stray pixel, so the second inside() check is what keeps
    // the write within mBits.
    void set(int x, int y, bool v = true) {
        EXPECT_TRUE(inside(x, y)) << "pixel " << x << "," << y << " outside the oracle window";
        if (inside(x, y)) mBits[idx(x, y)] = v ? 1 : 0;
    }
    // Right and bottom are exclusive: Rect(0, 0, 2, 1) sets two pixels, and an empty rectangle
    // sets none.
    void fill(const hx::Rect& r, bool v = true) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) set(x, y, v);
    }
    // Overlapping boxes leave no trace here because a pixel is just set twice; BandInvariants is
    // what finds them.
    static PixelSet of(const hx::Region& region, int x0, int y0, int w, int h) {
        PixelSet p(x0, y0, w, h);
        const hx::RgnData& r = region.Engine();
        for (int i = 0; i < r.numRects; ++i) {
            const hx::RgnBox& b = r.rects[i];
            p.fill(hx::Rect(b.x1, b.y1, b.x2, b.y2));
        }
        return p;
    }
    long count() const {
        long n = 0;
        for (auto b : mBits) n += b;
        return n;
    }
    // Pixels are paired by index, so both sets must cover the same window; the result takes its
    // window from this one.
    PixelSet combine(const PixelSet& o, int op) const {  // 0 union, 1 intersect, 2 subtract, 3 xor
        PixelSet r(mX0, mY0, mW, mH);
        for (size_t i = 0; i < mBits.size(); ++i) {
            bool a = mBits[i] != 0;
            bool b = o.mBits[i] != 0;
            bool v = op == 0 ? (a || b) : op == 1 ? (a && b) : op == 2 ? (a && !b) : (a != b);
            r.mBits[i] = v ? 1 : 0;
        }
        return r;
    }
    // Only the bits are compared, not the origin or the width, so both sides must come from the
    // same window.
    bool operator==(const PixelSet& o) const { return mBits == o.mBits; }
    int x0() const { return mX0; }
    int y0() const { return mY0; }
    int w() const { return mW; }
    int h() const { return mH; }

private:
    // Row by row: with mX0 = -2, mY0 = -1 and mW = 4, pixel (0, 1) has index 2 * 4 + 2 = 10.
    size_t idx(int x, int y) const { return static_cast<size_t>((y - mY0) * mW + (x - mX0)); }
    int mX0, mY0, mW, mH;
    std::vector<uint8_t> mBits;
};

// The five band invariants and the extents, spelled out independently of the engine's own check.
inline ::testing::AssertionResult BandInvariants(const hx::Region& region) {
    const hx::RgnData& r = region.Engine();
    if (r.numRects < 0 || r.numRects > r.size) return ::testing::AssertionFailure() << "count/size";
    // An empty region must have all-zero extents. Returning here also makes rects[0] valid in the
    // extents check at the end.
    if (r.numRects == 0) {
        const hx::RgnBox& e = r.extents;
        if (e.x1 || e.x2 || e.y1 || e.y2) return ::testing::AssertionFailure() << "empty region with extents";
        return ::testing::AssertionSuccess();
    }
    // Only x needs a running minimum and maximum. Rules 1 and 2 make the first box's y1 the lowest
    // and the last box's y2 the highest.
    int64_t ex1 = INT64_MAX, ex2 = INT64_MIN;
    int bandStart = 0;
    // Stays -1 until a second band starts, so the first band is not compared with anything.
    int prevBandStart = -1;
    for (int i = 0; i < r.numRects; ++i) {
        const hx::RgnBox& b = r.rects[i];
        if (b.x1 >= b.x2 || b.y1 >= b.y2) return ::testing::AssertionFailure() << "empty box " << i;  // 5
        ex1 = std::min<int64_t>(ex1, b.x1);
        ex2 = std::max<int64_t>(ex2, b.x2);
        if (i > 0) {
            const hx::RgnBox& p = r.rects[i - 1];
            if (b.y1 < p.y1 || (b.y1 == p.y1 && b.x1 <= p.x1)) return ::testing::AssertionFailure() << "order " << i;  // 1
            if (b.y1 == p.y1) {
                if (b.y2 != p.y2) return ::testing::AssertionFailure() << "band y2 " << i;        // 2
                // Equal edges count as an error too: [0, 3) and [3, 5) in one band must be stored
                // as [0, 5).
                if (p.x2 >= b.x1) return ::testing::AssertionFailure() << "touching boxes " << i;  // 3
            } else {
                if (b.y1 < p.y2) return ::testing::AssertionFailure() << "bands overlap " << i;  // 2
                prevBandStart = bandStart;
                bandStart = i;
            }
        }
        // 4: when a band ends, compare it with the band before.
        bool bandEnds = i + 1 == r.numRects || r.rects[i + 1].y1 != b.y1;
        // With bands starting at 0 and 2 and the second ending at i = 3, cur is 4 - 2 and prev is
        // 2 - 0. Equal x ranges are an error only if the bands also meet in y; with a gap between
        // them they must stay apart.
        if (bandEnds && prevBandStart >= 0) {
            int cur = i + 1 - bandStart;
            int prev = bandStart - prevBandStart;
            if (cur == prev && r.rects[prevBandStart].y2 == r.rects[bandStart].y1) {
                bool same = true;
                for (int k = 0; k < cur; ++k) {
                    same = same && r.rects[prevBandStart + k].x1 == r.rects[bandStart + k].x1 &&
                           r.rects[prevBandStart + k].x2 == r.rects[bandStart + k].x2;
                }
                if (same) return ::testing::AssertionFailure() << "uncoalesced bands at " << bandStart;
            }
        }
    }
    const hx::RgnBox& e = r.extents;
    if (e.x1 != ex1 || e.x2 != ex2 || e.y1 != r.rects[0].y1 || e.y2 != r.rects[r.numRects - 1].y2)
        return ::testing::AssertionFailure() << "extents";
    if (!hx::RgnCheckInvariants(&r)) return ::testing::AssertionFailure() << "engine check disagrees";
    return ::testing::AssertionSuccess();
}

inline std::string Dump(const hx::Region& r) {
    std::ostringstream os;
    os << r;
    return os.str();
}

// Random rectangles with corners in [lo, hi) and sizes up to maxSize.
inline std::vector<hx::Rect> RandomRects(std::mt19937& rng, int count, int lo, int hi, int maxSize) {
    // The distribution includes both ends, hence hi - 1. It needs lo < hi, and maxSize of at least
    // 1.
    std::uniform_int_distribution<int> pos(lo, hi - 1);
    std::uniform_int_distribution<int> size(1, maxSize);
    std::vector<hx::Rect> out;
    for (int i = 0; i < count; ++i) {
        int x = pos(rng), y = pos(rng);
        int w = size(rng), h = size(rng);
        // Clipping cannot empty a rectangle, as x < hi and w >= 1: with hi = 10, x = 9 and w = 5
        // the right edge is 10.
        out.emplace_back(x, y, std::min(x + w, hi), std::min(y + h, hi));
    }
    return out;
}

// pixman ---------------------------------------------------------------------

struct Pix {
    // Set up in both constructors and released once in the destructor. Copying is deleted because
    // two owners would release the same box storage.
    pixman_region32_t r;
    Pix() { pixman_region32_init(&r); }
    explicit Pix(const std::vector<hx::Rect>& rects) {
        pixman_region32_init(&r);
        for (const hx::Rect& x : rects) {
            // A negative width would turn into a huge unsigned one in the call below, for example
            // -2 into 4294967294.
            if (x.IsEmpty()) continue;
            pixman_region32_union_rect(&r, &r, x.left, x.top, static_cast<unsigned>(x.right - x.left),
                                       static_cast<unsigned>(x.bottom - x.top));
        }
    }
    ~Pix() { pixman_region32_fini(&r); }
    Pix(const Pix&) = delete;
    Pix& operator=(const Pix&) = delete;
};

// Same boxes in the same order (both sides build the canonical banded form).
inline ::testing::AssertionResult SameAsPixman(const hx::Region& region, pixman_region32_t* p) {
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(p, &n);
    const hx::RgnData& r = region.Engine();
    if (n != r.numRects)
        return ::testing::AssertionFailure() << "box count " << r.numRects << " vs pixman " << n << "\n" << Dump(region);
    for (int i = 0; i < n; ++i) {
        const hx::RgnBox& b = r.rects[i];
        if (b.x1 != boxes[i].x1 || b.y1 != boxes[i].y1 || b.x2 != boxes[i].x2 || b.y2 != boxes[i].y2) {
            return ::testing::AssertionFailure() << "box " << i << " differs: " << b.x1 << "," << b.y1 << "-" << b.x2
                                                 << "," << b.y2 << " vs pixman " << boxes[i].x1 << "," << boxes[i].y1
                                                 << "-" << boxes[i].x2 << "," << boxes[i].y2;
        }
    }
    // Extents are compared for non-empty regions only; BandInvariants covers the zero extents of
    // an empty one.
    if (n > 0) {
        const pixman_box32_t* e = pixman_region32_extents(p);
        const hx::RgnBox& x = r.extents;
        if (x.x1 != e->x1 || x.y1 != e->y1 || x.x2 != e->x2 || x.y2 != e->y2)
            return ::testing::AssertionFailure() << "extents differ from pixman";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace regiontest
