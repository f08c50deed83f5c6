/*
 * Keeps a set of pixels as an array of boxes with common extents and leaves the set algebra to the
 * Rgn functions, which work on the RgnData each object owns. Boxes computed here by scaling,
 * snapping or splitting are gathered in a Collector, reduced to 16-bit position and size, and then
 * united in one call. The exports read the box array directly and depend on its order: bands of
 * equal y1 from top to bottom. The destructor releases the array with free, so code that replaces
 * it must stay with malloc and realloc.
 */
#include "graphic/Region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <tuple>
#include <vector>

#include "FullLog.h"
#include "LogIndent.h"

namespace hx {

namespace {

constexpr std::int32_t kCoordMax = std::numeric_limits<std::int32_t>::max();
// One above the smallest 32-bit value, so a clamped coordinate can be negated without overflow.
constexpr std::int32_t kCoordMin = -kCoordMax;

// Only the lower side needs a test, because no 32-bit value exceeds kCoordMax.
inline std::int32_t clampCoord(std::int32_t v) { return v < kCoordMin ? kCoordMin : v; }

inline RgnBox boxOf(const Rect& r) { return makeBox(r.left, r.right, r.top, r.bottom); }
inline Rect rectOf(const RgnBox& b) { return Rect(b.x1, b.y1, b.x2, b.y2); }

// The rectangle clamped into -2147483647 ... 2147483647, as a box.
inline RgnBox clampedBox(const Rect& r) {
    return makeBox(clampCoord(r.left), clampCoord(r.right), clampCoord(r.top), clampCoord(r.bottom));
}
inline bool boxEmpty(const RgnBox& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; }

// A one-box engine region whose box array is its own extents field.
struct OneBox {
    RgnData rgn;
    explicit OneBox(const RgnBox& b) {
        rgn.size = 1;
        rgn.numRects = 1;
        rgn.extents = b;
        // The array pointer refers into this object and not to the heap. A OneBox may therefore
        // serve only as a source operand, never as a destination whose array could be reallocated
        // or freed.
        rgn.rects = &rgn.extents;
    }
    // A copied pointer would still refer to the extents of the source object.
    OneBox(const OneBox&) = delete;
    OneBox& operator=(const OneBox&) = delete;
};

// The 16-bit entry: x and y truncated to signed 16 bits, width and height to
// unsigned 16 bits; false when the truncated width or height is 0.
template <class T>
inline bool entry16(T left, T top, T right, T bottom, RgnRect16* out) {
    out->x = static_cast<std::int16_t>(left);
    out->y = static_cast<std::int16_t>(top);
    // The size is taken from the untruncated edges, so a box from 70000 to 70010 gets x 4464 and
    // still has width 10. The unsigned subtraction wraps instead of overflowing.
    out->width = static_cast<std::uint16_t>(static_cast<std::uint64_t>(right) - static_cast<std::uint64_t>(left));
    out->height = static_cast<std::uint16_t>(static_cast<std::uint64_t>(bottom) - static_cast<std::uint64_t>(top));
    return out->width != 0 && out->height != 0;
}

inline RgnBox boxOf16(const RgnRect16& r) {
    // The sums are made in int, so a right edge may lie beyond the 16-bit range: 32767 + 65535
    // gives 98302.
    return makeBox(r.x, r.x + r.width, r.y, r.y + r.height);
}

// Collects boxes that pass the 16-bit entry, to be united in one go.
struct Collector {
    std::vector<RgnBox> boxes;
    template <class T>
    void add(T left, T top, T right, T bottom) {
        RgnRect16 r;
        if (entry16(left, top, right, bottom, &r)) boxes.push_back(boxOf16(r));
    }
    void add(const Rect& r) { add(r.left, r.top, r.right, r.bottom); }
    void into(RgnData* d) const { RgnSetBoxes(d, boxes.data(), static_cast<std::int32_t>(boxes.size())); }
};

inline std::uint64_t boxArea64(const RgnBox& b) {
    // The edges are widened before subtracting, since a box from -2147483647 to 2147483647 is
    // 4294967294 wide, more than a 32-bit int holds.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(b.x2) - b.x1) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(b.y2) - b.y1);
}

// The exact area (below 2^64); 0 for an empty rectangle.
inline std::uint64_t rectArea64u(const Rect& r) {
    // Without this test the negative extent of an inverted rectangle would turn into a huge
    // unsigned factor.
    if (r.IsEmpty()) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r.right) - r.left) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(r.bottom) - r.top);
}

// Empty operands are not skipped: an all-zero rectangle would stretch the result to the origin.
inline Rect boundingRect(const Rect& a, const Rect& b) {
    return Rect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom));
}

// Floor and ceiling to a multiple of a positive step (the rectangles' rule), in 64 bits.
inline std::int64_t floorTo(std::int64_t v, std::int64_t s) {
    // Division truncates toward zero, so negative values are moved down first: -5 with step 4
    // becomes -8 and stays -8, while 5 gives 4.
    if (v < 0) v = v + 1 - s;
    return v / s * s;
}
inline std::int64_t ceilTo(std::int64_t v, std::int64_t s) {
    // The mirror case: 5 with step 4 becomes 8 and stays 8, while -5 truncates to -4.
    if (v > 0) v = v + s - 1;
    return v / s * s;
}

// The left edge is compared before the top, so this order differs from the band order of the box
// array.
inline std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t> orderKey(const RgnBox& b) {
    return std::make_tuple(b.x1, b.y1, b.x2, b.y2);
}

// An empty engine region with room for `room` boxes (at least one).
RgnData newEngineRegion(std::int32_t room = 1) {
    if (room < 1) room = 1;
    RgnData r;
    r.rects = static_cast<RgnBox*>(std::malloc(static_cast<std::size_t>(room) * sizeof(RgnBox)));
    // After a failed allocation the region is empty with a null array and size 0, so a later
    // realloc acts as a first malloc.
    r.size = r.rects ? room : 0;
    r.numRects = 0;
    r.extents = makeBox(0, 0, 0, 0);
    return r;
}

// The passes of MinimizeRectCosts over the linked list (list, next), with
// costs in the integer type W.
template <class W>
void minimizePasses(Rectlist& list, std::vector<std::int32_t>& next, int areaCost, int rectCost) {
    // The list size doubles as the end marker of the links. Merged rectangles stay in the list and
    // are only unlinked, so the indexes remain valid throughout.
    const std::int32_t n = static_cast<std::int32_t>(list.size());
    auto area = [](const Rect& r) {
        return static_cast<W>(static_cast<std::int64_t>(r.right) - r.left) *
               static_cast<W>(static_cast<std::int64_t>(r.bottom) - r.top);
    };
    // Areas are cached per index; the entry of M must be renewed whenever M grows.
    std::vector<W> areas(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) areas[k] = area(list[k]);

    const W a = areaCost;
    const W b = rectCost;
    // Cheap merges go first: the limit starts at a third of the rectangle cost and rises by a
    // third after each pass. With rectCost 100 the passes use 33, 66, 99 and then 100.
    W threshold = b / 3;
    while (n > 0) {
        W best = b;
        for (std::int32_t m = 0; m != n; m = next[static_cast<std::size_t>(m)]) {
            Rect& M = list[static_cast<std::size_t>(m)];
            W& areaM = areas[static_cast<std::size_t>(m)];
            std::int32_t prev = m;
            std::int32_t k = next[static_cast<std::size_t>(m)];
            while (k != n) {
                const Rect& N = list[static_cast<std::size_t>(k)];
                const Rect U = boundingRect(M, N);
                const W areaU = area(U);
                // The price of a merge is the number of extra pixels the bounding rectangle
                // covers, times areaCost. Two 10x10 boxes side by side with a gap of 2 have a
                // 22x10 bound, so 20 extra pixels. The value can be negative once a grown M
                // overlaps N, hence a signed W.
                const W cost = (areaU - areaM - areas[static_cast<std::size_t>(k)]) * a;
                // Costs that are not yet acceptable are recorded too; they tell the outer loop
                // whether a pass with a higher limit can still find something.
                if (cost < best) best = cost;
                if (cost < threshold) {
                    // M becomes U; N leaves the list; the walk goes on after N.
                    M = U;
                    areaM = areaU;
                    k = next[static_cast<std::size_t>(k)];
                    // prev stays where it is, because the new k now follows it directly.
                    // Rectangles already passed over are not tried again with the larger M until
                    // the next pass.
                    next[static_cast<std::size_t>(prev)] = k;
                } else {
                    // Any bound of M and N contains the strip of M's width between M's bottom and
                    // N's top. With the rectangles sorted by top edge, that strip only grows for
                    // later ones, which allows the walk to stop.
                    const W gapCost = static_cast<W>(static_cast<std::int64_t>(M.right) - M.left) *
                                      static_cast<W>(static_cast<std::int64_t>(N.top) - M.bottom) * a;
                    if (gapCost > threshold) break;  // later rectangles lie lower still
                    prev = k;
                    k = next[static_cast<std::size_t>(k)];
                }
            }
        }
        // No pair seen in this pass was cheaper than keeping a separate rectangle.
        if (best >= b) break;
        threshold = std::min(threshold + b / 3, b);
    }
}

}  // namespace

Region::Region() : mRgn(newEngineRegion()) {}

Region::Region(const Rect& rect) : mRgn(newEngineRegion()) { Reset(rect); }

// The new array gets room for all boxes of the source before the copy is made.
Region::Region(const Region& other) : Obj(other), mRgn(newEngineRegion(other.mRgn.numRects)) {
    RgnCopy(&mRgn, &other.mRgn);
}

// Takes over the array of the other region without allocating. The source is left with a null
// array, so its destructor frees nothing and the boxes have a single owner. The Obj base is
// copied, not moved.
Region::Region(Region&& other) noexcept : Obj(other), mRgn(other.mRgn) {
    other.mRgn.size = 0;
    other.mRgn.numRects = 0;
    other.mRgn.rects = nullptr;
    other.mRgn.extents = makeBox(0, 0, 0, 0);
}

Region::Region(const Rectlist& list) : mRgn(newEngineRegion()) { SetRectsRgn(list); }

Region::~Region() { std::free(mRgn.rects); }

Region& Region::operator=(const Region& other) {
    // Only the engine data is assigned; the Obj base of this object keeps its state.
    RgnCopy(&mRgn, &other.mRgn);
    return *this;
}

Region& Region::operator=(Region&& other) noexcept {
    // The previous array goes to the other object, whose destructor releases it.
    if (this != &other) std::swap(mRgn, other.mRgn);
    return *this;
}

void Region::Clear() { RgnClear(&mRgn); }

void Region::Reset(const Rect& rect) {
    // Only the clamp applies here, so unlike AddRect this keeps coordinates beyond 16 bits. An
    // empty rectangle clears the region.
    const RgnBox b = clampedBox(rect);
    if (boxEmpty(b)) {
        RgnClear(&mRgn);
    } else {
        RgnSetBox(&mRgn, b);
    }
}

void Region::AddRect(const Rect& rect) {
    if (rect.IsEmpty()) return;
    RgnRect16 r;
    // Positions wrap to signed 16 bits on this path: a left edge of 40000 enters the region as
    // -25536.
    if (!entry16(rect.left, rect.top, rect.right, rect.bottom, &r)) return;
    OneBox one(boxOf16(r));
    RgnUnion(&mRgn, &one.rgn, &mRgn);
}

void Region::SubRect(const Rect& rect) {
    const RgnBox b = clampedBox(rect);
    if (boxEmpty(b) || mRgn.numRects == 0) return;
    const RgnBox& e = mRgn.extents;
    // Half-open boxes that merely touch share no pixel, so the comparisons are strict: extents
    // ending at x 10 are unaffected by a rectangle starting at 10. Leaving here spares the engine
    // call.
    if (!(e.x2 > b.x1 && e.x1 < b.x2 && e.y2 > b.y1 && e.y1 < b.y2)) return;
    // The operand lives on the stack: no heap allocation for it.
    OneBox one(b);
    RgnSubtract(&mRgn, &one.rgn, &mRgn);
}

void Region::SetRectsRgn(const Rectlist& list) {
    std::vector<RgnBox> boxes;
    boxes.reserve(list.size());
    for (const Rect& r : list) {
        // These boxes keep their full 32-bit coordinates; they do not pass through the 16-bit
        // entry.
        if (!r.IsEmpty()) boxes.push_back(boxOf(r));
    }
    if (!RgnSetBoxes(&mRgn, boxes.data(), static_cast<std::int32_t>(boxes.size()))) {
        HX_LOG(LogError) << "alloc failed" << std::endl;
    }
}

// Stores the boxes exactly as given, without uniting, sorting or checking them. The caller must
// supply them in the engine's band order, with extents that enclose them, because lookups and
// exports rely on both.
void Region::SetExtentsAndOrderedRects(const Rect& extents, const Rectlist& rects) {
    const std::size_t n = rects.size();
    // The array only grows here; a shorter list reuses the existing room.
    if (n > static_cast<std::size_t>(mRgn.size)) {
        // The limit keeps the array's byte count within a signed 32-bit value.
        RgnBox* p = n > static_cast<std::size_t>(kCoordMax / static_cast<std::int32_t>(sizeof(RgnBox)))
                        ? nullptr
                        : static_cast<RgnBox*>(std::realloc(mRgn.rects, n * sizeof(RgnBox)));
        // A failed realloc leaves the old block valid, and mRgn has not been touched yet, so the
        // region keeps its previous content.
        if (!p) {
            HX_LOG(LogError) << "alloc failed" << std::endl;
            return;
        }
        mRgn.rects = p;
        mRgn.size = static_cast<std::int32_t>(n);
    }
    for (std::size_t i = 0; i < n; ++i) mRgn.rects[i] = boxOf(rects[i]);
    mRgn.numRects = static_cast<std::int32_t>(n);
    mRgn.extents = boxOf(extents);
}

void Region::AssignUnion(const Region& other) { RgnUnion(&mRgn, &other.mRgn, &mRgn); }
void Region::AssignIntersect(const Region& other) { RgnIntersect(&mRgn, &other.mRgn, &mRgn); }
void Region::AssignSubtract(const Region& other) { RgnSubtract(&mRgn, &other.mRgn, &mRgn); }
void Region::AssignXor(const Region& other) { RgnXor(&mRgn, &other.mRgn, &mRgn); }

// The result is built in a fresh region, so both operands stay unchanged; Intersect and Subtract
// work the same way.
Region Region::Union(const Region& other) const {
    Region r;
    RgnUnion(&mRgn, &other.mRgn, &r.mRgn);
    return r;
}

Region Region::Intersect(const Region& other) const {
    Region r;
    RgnIntersect(&mRgn, &other.mRgn, &r.mRgn);
    return r;
}

Region Region::Subtract(const Region& other) const {
    Region r;
    RgnSubtract(&mRgn, &other.mRgn, &r.mRgn);
    return r;
}

void Region::OffsetRgn(Point offset) { RgnOffset(&mRgn, offset.x, offset.y); }

void Region::ShrinkRgn(Point amount) { RgnShrink(&mRgn, amount.x, amount.y); }

bool Region::Equals(const Region& other) const { return RgnEqual(&mRgn, &other.mRgn); }

bool Region::Equals(const Region& other, Point offset) const {
    return RgnEqualWOffset(&mRgn, &other.mRgn, offset.x, offset.y);
}

// A strict order for sorted containers: extents first, then the number of boxes, then the boxes
// one by one. Equal regions give false in both directions.
bool Region::Less(const Region& other) const {
    const auto a = orderKey(mRgn.extents);
    const auto b = orderKey(other.mRgn.extents);
    if (a != b) return a < b;
    if (mRgn.numRects != other.mRgn.numRects) return mRgn.numRects < other.mRgn.numRects;
    // With fewer than two boxes the extents, already found equal, describe the whole region.
    if (mRgn.numRects < 2) return false;
    for (std::int32_t i = 0; i < mRgn.numRects; ++i) {
        const auto x = orderKey(mRgn.rects[i]);
        const auto y = orderKey(other.mRgn.rects[i]);
        if (x != y) return x < y;
    }
    return false;
}

std::uint32_t Region::Area() const {
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < mRgn.numRects; ++i) {
        const RgnBox& b = mRgn.rects[i];
        // Unsigned arithmetic makes the sum wrap modulo 2^32: a box of 65536x65536 adds 0.
        // GetLargestIncludedRect compares in 64 bits instead.
        sum += (static_cast<std::uint32_t>(b.x2) - static_cast<std::uint32_t>(b.x1)) *
               (static_cast<std::uint32_t>(b.y2) - static_cast<std::uint32_t>(b.y1));
    }
    return sum;
}

Rect Region::GetRgnBox() const { return rectOf(mRgn.extents); }

bool Region::PointInRegion(Point p) const { return RgnPointIn(&mRgn, p.x, p.y); }

int Region::RectInRegion(const Rect& rect) const {
    RgnBox b = boxOf(rect);
    if (rect.IsEmpty()) {
        // An empty or inverted rectangle is collapsed to a zero-size box at its left-top corner,
        // so the engine is not handed inverted edges.
        b.x2 = b.x1;
        b.y2 = b.y1;
    }
    return RgnBoxIn(&mRgn, b);
}

Rect Region::GetRectFromPoint(Point p) const {
    const RgnBox* b = RgnFindBox(&mRgn, p.x, p.y);
    // A point outside the region yields the all-zero rectangle.
    return b ? rectOf(*b) : Rect();
}

Rect Region::GetLargestIncludedRect() const {
    Rect best;
    std::uint64_t bestArea = 0;
    for (std::int32_t i = 0; i < mRgn.numRects; ++i) {
        const std::uint64_t a = boxArea64(mRgn.rects[i]);
        // The strict comparison keeps the first box in array order when several have the same
        // area.
        if (a > bestArea) {
            bestArea = a;
            best = rectOf(mRgn.rects[i]);
        }
    }
    return best;
}

// Replaces out with the boxes in the requested order and returns whether there were any. A
// positive maxArea also splits tall boxes into horizontal strips.
bool Region::GetRegionData(Rectlist& out, bool xAscending, bool yAscending, int maxArea) const {
    out.clear();
    const std::int32_t n = mRgn.numRects;
    out.reserve(static_cast<std::size_t>(n));
    const RgnBox* rects = mRgn.rects;

    auto emit = [&out, maxArea](const RgnBox& b) {
        const std::int64_t width = static_cast<std::int64_t>(b.x2) - b.x1;
        // The number of full rows that fit in maxArea: width 100 and maxArea 1000 give 10 rows, so
        // a box 25 high becomes strips of 10, 10 and 5. A box wider than maxArea gives 0 and is
        // exported whole.
        const std::int64_t strip = maxArea > 0 ? maxArea / width : 0;
        if (strip == 0) {
            out.push_back(rectOf(b));
            return;
        }
        // Strips run from top to bottom even when the bands are asked for in descending order. The
        // 64-bit y cannot overflow when the last step passes the bottom edge.
        for (std::int64_t y = b.y1; y < b.y2; y += strip) {
            const std::int64_t h = std::min<std::int64_t>(strip, b.y2 - y);
            out.push_back(Rect(b.x1, static_cast<std::int32_t>(y), b.x2, static_cast<std::int32_t>(y + h)));
        }
    };

    if (xAscending && yAscending && maxArea <= 0) {
        // The engine order: the export every other operation and the wire form use.
        out.resize(static_cast<std::size_t>(n));
        Rect* o = out.data();
        for (std::int32_t i = 0; i < n; ++i) o[i] = rectOf(rects[i]);
        return n > 0;
    }

    // The bands in the order asked for; within each band the boxes in the order asked for.
    std::int32_t i = yAscending ? 0 : n;
    // i stands on a band boundary at each turn: it climbs from 0 to n or falls from n to 0.
    while (yAscending ? i < n : i > 0) {
        std::int32_t first;
        std::int32_t last;  // one past the band
        if (yAscending) {
            first = i;
            last = i + 1;
            while (last < n && rects[last].y1 == rects[first].y1) ++last;
            i = last;
        } else {
            // Going backwards, the band's end is known first, and first moves down until the top
            // edge changes. The range stays half-open, as in the ascending case.
            last = i;
            first = i - 1;
            while (first > 0 && rects[first - 1].y1 == rects[last - 1].y1) --first;
            i = first;
        }
        if (xAscending) {
            for (std::int32_t k = first; k < last; ++k) emit(rects[k]);
        } else {
            for (std::int32_t k = last; k > first; --k) emit(rects[k - 1]);
        }
    }
    return !out.empty();
}

// Exports the upper part of the region, down to the end of the grid row in which the running pixel
// count reaches area. One 100x100 box at the origin with area 1000 and rowStep 16 counts 1600
// pixels in its first row, so the result is 100x16. If the region holds less than area, the row
// ends below its last box.
void Region::GetAreaAsRegionData(std::uint32_t area, int rowStep, Rectlist& out) const {
    out.clear();
    const std::int32_t n = mRgn.numRects;
    if (area == 0 || n == 0) return;
    const RgnBox* rects = mRgn.rects;
    const RgnBox& ext = mRgn.extents;

    const std::int64_t step = rowStep;
    // The first row is aligned to multiples of rowStep: a top edge of 37 with step 16 starts the
    // row at 32. rowStep must not be 0.
    std::int64_t rowTop = ext.y1 / step * step;
    std::int64_t rowBottom = rowTop + step;
    std::uint64_t accumulated = 0;
    std::int32_t i = 0;
    std::int32_t deferred = -1;
    // Each turn adds the part of one box that lies inside the current row. A box reaching below
    // the row has to be visited again for the next one, so the first such box is remembered in
    // deferred.
    while (i < n) {
        const RgnBox& b = rects[i];
        const std::int64_t cx1 = std::max(b.x1, ext.x1);
        const std::int64_t cx2 = std::min(b.x2, ext.x2);
        const std::int64_t cy1 = std::max<std::int64_t>(b.y1, rowTop);
        const std::int64_t cy2 = std::min<std::int64_t>(b.y2, rowBottom);
        if (cx2 > cx1 && cy2 > cy1) accumulated += static_cast<std::uint64_t>(cx2 - cx1) * static_cast<std::uint64_t>(cy2 - cy1);
        // Leaving before the row moves keeps rowBottom at the row that reached the target.
        if (accumulated >= area) break;
        const bool deferredHere = deferred < 0 && b.y2 > rowBottom;
        if (deferredHere) deferred = i;
        if (b.y1 < rowBottom) {
            // The last box ends the row; if a box is still deferred, the next row resumes there.
            // Otherwise i becomes n and the walk is over.
            if (i == n - 1 && deferred >= 0) {
                rowTop += step;
                rowBottom += step;
                i = deferred;
                deferred = -1;
            } else {
                ++i;
            }
        } else if (deferredHere) {
            // A box at or below the row end always reaches below it, so no
            // box is ever undeferred when it gets here: the box defers
            // itself and the window steps down one row at a time, every step
            // coming back to this box and adding nothing, until the row holds
            // the box's top. Those steps are taken at once.
            rowTop += (b.y1 - rowTop) / step * step;
            // The jump keeps the row grid: from rowTop 0 with step 16, a box starting at 50 moves
            // the row to 48 through 64.
            rowBottom = rowTop + step;
            deferred = -1;
        } else {
            // This box starts below the row, but an earlier one reaches into the next row, so
            // counting resumes at the earlier one.
            rowTop += step;
            rowBottom += step;
            i = deferred;
            deferred = -1;
        }
    }

    for (std::int32_t k = 0; k < n; ++k) {
        const RgnBox& b = rects[k];
        // The boxes are ordered by top edge, so no later box can start above the row end either.
        if (b.y1 >= rowBottom) break;
        const std::int32_t left = std::max(b.x1, ext.x1);
        // Rows above y 0 are cut off; the lower bounds on right and bottom keep the result from
        // being inverted.
        const std::int32_t top = std::max(b.y1, 0);
        const std::int32_t right = std::max(std::min(b.x2, ext.x2), left);
        const std::int32_t bottom =
            static_cast<std::int32_t>(std::max<std::int64_t>(std::min<std::int64_t>(b.y2, rowBottom), top));
        out.push_back(Rect(left, top, right, bottom));
    }
}

void Region::MinimizeRectCosts(int areaCost, int rectCost, Rectlist& out) const {
    Rectlist list;
    // The engine order is required: the early stop in minimizePasses relies on top edges that
    // never decrease.
    GetRegionData(list, true, true, 0);
    // The linked list L over the exported rectangles: next[k] follows k; the
    // list's size ends it.
    std::vector<std::int32_t> next(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) next[k] = static_cast<std::int32_t>(k + 1);

    // Every rectangle stays inside the extents. Within 2^20 pixels each way
    // (and a cost factor below 2^20) all costs fit in 64 bits; otherwise
    // they are computed in 128 bits (an area of the full 32-bit plane needs
    // 64 bits, a difference of areas one more, the cost factor 32 more).
    const RgnBox& e = mRgn.extents;
    const std::int64_t limit = std::int64_t(1) << 20;
    // At these limits an area is at most 2^40, and times a factor of 2^20 that makes 2^60, which a
    // signed 64-bit value holds.
    if (static_cast<std::int64_t>(e.x2) - e.x1 <= limit && static_cast<std::int64_t>(e.y2) - e.y1 <= limit &&
        areaCost <= limit && areaCost >= -limit) {
        minimizePasses<std::int64_t>(list, next, areaCost, rectCost);
    } else {
        minimizePasses<__int128>(list, next, areaCost, rectCost);
    }

    out.clear();
    const std::int32_t end = static_cast<std::int32_t>(list.size());
    // Following the links skips the rectangles that were merged into others; for an empty region
    // the walk ends at once.
    for (std::int32_t k = 0; k != end; k = next[static_cast<std::size_t>(k)]) {
        out.push_back(list[static_cast<std::size_t>(k)]);
    }
}

// Snaps each box outward to the grid, unites the results and then joins neighbours in array order
// while their bounding rectangle stays within maxArea. The rectangles are appended to out, which
// is not cleared.
void Region::ScaleAndMinimzeCosts(Point grid, std::uint32_t maxArea, Rectlist& out) const {
    Collector snapped;
    snapped.boxes.reserve(static_cast<std::size_t>(mRgn.numRects));
    for (std::int32_t i = 0; i < mRgn.numRects; ++i) {
        const RgnBox& b = mRgn.rects[i];
        const std::int64_t x1 = floorTo(b.x1, grid.x);
        const std::int64_t y1 = floorTo(b.y1, grid.y);
        const std::int64_t x2 = ceilTo(b.x2, grid.x);
        const std::int64_t y2 = ceilTo(b.y2, grid.y);
        if (x1 < x2 && y1 < y2) snapped.add(x1, y1, x2, y2);
    }
    Region t;
    // Snapping can make neighbouring boxes overlap; uniting them first prevents pixels from being
    // exported twice because of that.
    snapped.into(&t.mRgn);

    bool haveM = false;
    for (std::int32_t i = 0; i < t.mRgn.numRects; ++i) {
        const Rect box = rectOf(t.mRgn.rects[i]);
        // The flag, rather than a test for an empty list, keeps the first box from being merged
        // into rectangles the caller already had in out.
        if (!haveM) {
            out.push_back(box);
            haveM = true;
            continue;
        }
        // Fetched anew for each box, since push_back may move the elements.
        Rect& M = out.back();
        const Rect U = boundingRect(M, box);
        // The whole bound counts, gaps included: two 32x32 boxes with 32 pixels between them have
        // a 96x32 bound of 3072 pixels and are joined when maxArea is 4096.
        if (rectArea64u(U) > maxArea) {
            out.push_back(box);
        } else {
            M = U;
        }
    }
}

// Applies the steps in a fixed order: multiply, snap, divide. A span from 3 to 7 with multiplier
// 2, grid 8 and divisor 2 becomes 6 to 14, outward 0 to 16, and finally 0 to 8.
void Region::AssignScale(Point multiplier, Point grid, bool inward, Point divisor) {
    const bool snap = static_cast<std::int64_t>(grid.x) * grid.y != 1;
    const bool divide = static_cast<std::uint32_t>(divisor.x) * static_cast<std::uint32_t>(divisor.y) > 1u;
    Collector scaled;
    scaled.boxes.reserve(static_cast<std::size_t>(mRgn.numRects));
    for (std::int32_t i = 0; i < mRgn.numRects; ++i) {
        const RgnBox& b = mRgn.rects[i];
        std::int64_t left = static_cast<std::int64_t>(b.x1) * multiplier.x;
        std::int64_t right = static_cast<std::int64_t>(b.x2) * multiplier.x;
        std::int64_t top = static_cast<std::int64_t>(b.y1) * multiplier.y;
        std::int64_t bottom = static_cast<std::int64_t>(b.y2) * multiplier.y;
        if (snap) {
            if (inward) {
                // Inward snapping can use up a small box: 6 to 14 on a grid of 8 becomes 8 to 8,
                // which the test before scaled.add drops.
                left = ceilTo(left, grid.x);
                top = ceilTo(top, grid.y);
                right = floorTo(right, grid.x);
                bottom = floorTo(bottom, grid.y);
            } else {
                left = floorTo(left, grid.x);
                top = floorTo(top, grid.y);
                right = ceilTo(right, grid.x);
                bottom = ceilTo(bottom, grid.y);
            }
        }
        if (divide) {
            // These divisions truncate toward zero, unlike the snapping above.
            left /= divisor.x;
            right /= divisor.x;
            top /= divisor.y;
            bottom /= divisor.y;
        }
        if (left < right && top < bottom) scaled.add(left, top, right, bottom);
    }
    // The region is overwritten only now, after all its boxes have been read.
    scaled.into(&mRgn);
}

// Moves about area pixels from this region into the returned one: whole rectangles as long as they
// fit, then a vertical strip of the next one. Everything after that stays here.
Region Region::AssignSubtractArea(int area, bool fromFront) {
    Rectlist rects;
    GetRegionData(rects, true, true, 0);
    Collector removed;
    Collector kept;
    // Areas exact in 64 bits (a box may hold more than 2^31 pixels).
    std::int64_t remaining = area;
    const std::size_t n = rects.size();
    for (std::size_t j = 0; j < n; ++j) {
        // From the front the topmost band goes first; otherwise the list is taken from its end.
        const Rect& r = rects[fromFront ? j : n - 1 - j];
        const std::uint64_t rArea = rectArea64u(r);
        if (remaining == 0) {
            kept.add(r);
        } else if (remaining > 0 && rArea <= static_cast<std::uint64_t>(remaining)) {
            removed.add(r);
            remaining -= static_cast<std::int64_t>(rArea);
        } else {
            Rect rest = r;
            // The strip is rounded to whole columns: 25 pixels from a 10x10 rectangle give (25 +
            // 5) / 10 = 3 columns, so 30 pixels.
            const Rect strip = rest.AssignSubtractArea(static_cast<int>(remaining), fromFront);
            removed.add(strip);
            // Rounding can take the full width: 96 pixels from 10x10 give 10 columns and leave
            // nothing to keep.
            if (!rest.IsEmpty()) kept.add(rest);
            // Set to 0 rather than reduced, so a rounding difference is not carried into the next
            // rectangle.
            remaining = 0;
        }
    }
    kept.into(&mRgn);
    Region result;
    removed.into(&result.mRgn);
    return result;
}

// Similarity from 0 for disjoint regions to 100 for equal ones: areas of 100 and 300 with an
// overlap of 100 give 20000 / 400 = 50.
int Region::Derivation(const Region& other) const {
    RgnData common{0, 0, nullptr, makeBox(0, 0, 0, 0)};
    RgnIntersect(&mRgn, &other.mRgn, &common);
    std::uint32_t overlap = 0;
    for (std::int32_t i = 0; i < common.numRects; ++i) overlap += static_cast<std::uint32_t>(boxArea64(common.rects[i]));
    // common is a bare RgnData without a destructor to release it, so its array is freed by hand.
    std::free(common.rects);
    const std::int64_t sum = static_cast<std::int64_t>(Area()) + other.Area();
    if (sum == 0) return 0;
    return static_cast<int>(200 * static_cast<std::int64_t>(overlap) / sum);
}

std::ostream& operator<<(std::ostream& os, const Region& region) {
    const RgnData& r = region.Engine();
    const RgnBox& e = r.extents;
    // Sizes are subtracted in 64 bits, because extents over the full coordinate range are wider
    // than a 32-bit int can show.
    os << "num rects " << r.numRects << " extents " << e.x1 << "," << e.y1 << " "
       << (static_cast<std::int64_t>(e.x2) - e.x1) << "x" << (static_cast<std::int64_t>(e.y2) - e.y1) << '\n';
    // The box lines sit one level deeper than the caller's indentation.
    LogIdent deeper;
    for (std::int32_t i = 0; i < r.numRects; ++i) {
        const RgnBox& b = r.rects[i];
        os << tab << "rect " << b.x1 << "," << b.y1 << " " << (static_cast<std::int64_t>(b.x2) - b.x1) << "x"
           << (static_cast<std::int64_t>(b.y2) - b.y1) << '\n';
    }
    return os;
}

}  // namespace hx
