#pragma once
// The banded-rectangle engine under hx::Region: the classic y-x banded region
// algorithm (banded boxes, band-by-band set operations with band coalescing)
// with 32-bit box coordinates.
//
// A region is a list of boxes that keeps five band invariants:
//  1. boxes are sorted by y1, then by x1;
//  2. a band is a maximal run of boxes with the same y1; all boxes of a band
//     have the same y1 and y2, and bands do not overlap in y;
//  3. within a band the boxes neither overlap nor touch (x2 < next x1);
//  4. two vertically adjacent bands (the first's y2 equals the second's y1)
//     never have identical x-spans box for box: they are coalesced into one;
//  5. no box is empty.
// For a given pixel set this form is unique, so two regions are equal
// exactly when their box lists are.
//
// Storage is on the process heap (malloc, realloc, free). An operation that
// cannot allocate returns false and leaves its destination unchanged.

#include <cstdint>

namespace hx {

// Covers x1 <= x < x2 and y1 <= y < y2. The field order keeps the x-span of a
// box in one 64-bit word.
struct RgnBox {
    std::int32_t x1;
    std::int32_t x2;
    std::int32_t y1;
    std::int32_t y2;
};

// A box from its four sides, in the field order x1, x2, y1, y2.
inline RgnBox makeBox(std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2) {
    RgnBox b;
    b.x1 = x1;
    b.x2 = x2;
    b.y1 = y1;
    b.y2 = y2;
    return b;
}

// An engine region.
struct RgnData {
    std::int32_t size;      // boxes the array can hold; at least 1 once created
    std::int32_t numRects;  // boxes in use
    RgnBox* rects;          // owned box array
    RgnBox extents;         // bounding box; all zero when numRects is 0
};

// The engine's 16-bit rectangle.
struct RgnRect16 {
    std::int16_t x;
    std::int16_t y;
    std::uint16_t width;
    std::uint16_t height;
};

// New empty region with room for one box; nullptr when out of memory.
RgnData* RgnCreate();
// Frees boxes and region (nullptr is ignored).
void RgnDestroy(RgnData* r);

// d becomes a copy of s; d's array grows to exactly s's count when too small.
bool RgnCopy(RgnData* d, const RgnData* s);
// d = r | s (with r == s a copy of r). d may be r or s.
bool RgnUnion(const RgnData* r, const RgnData* s, RgnData* d);
// d = r & s. d may be r or s.
bool RgnIntersect(const RgnData* r, const RgnData* s, RgnData* d);
// d = r - s. d may be r or s.
bool RgnSubtract(const RgnData* r, const RgnData* s, RgnData* d);
// d = (r - s) | (s - r), through two temporary regions. d may be r or s.
bool RgnXor(const RgnData* r, const RgnData* s, RgnData* d);
// d = s | rect; a rectangle of width or height 0 leaves d a copy of s.
bool RgnUnionRect(const RgnRect16& rect, const RgnData* s, RgnData* d);

// Moves every box and the extents. A coordinate that would leave the range
// -2147483647 ... 2147483647 is clamped to it, and boxes that become empty
// are dropped.
void RgnOffset(RgnData* r, std::int32_t dx, std::int32_t dy);
// Shrinks by dx and dy on each side (grows for negative values).
bool RgnShrink(RgnData* r, std::int32_t dx, std::int32_t dy);

// Same box count and, when not empty, same extents and identical boxes.
bool RgnEqual(const RgnData* r, const RgnData* s);
// r equals s moved by (dx, dy), compared without building the moved copy.
bool RgnEqualWOffset(const RgnData* r, const RgnData* s, std::int32_t dx, std::int32_t dy);
// The box that holds the point, or nullptr.
const RgnBox* RgnFindBox(const RgnData* r, std::int32_t x, std::int32_t y);
// The point lies in some box.
bool RgnPointIn(const RgnData* r, std::int32_t x, std::int32_t y);
// 0 when the rectangle is outside, 1 when completely inside, 2 when partly inside.
int RgnRectIn(const RgnData* r, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
// Same with the rectangle as a box (x1 <= x2, y1 <= y2).
int RgnBoxIn(const RgnData* r, const RgnBox& box);
// The extents as x, y, width, height (truncated to 16 bits).
void RgnClipBox(const RgnData* r, RgnRect16* out);
// No boxes.
bool RgnEmpty(const RgnData* r);

// --- Helpers beyond the classic set ---

// Makes d the empty region; storage kept.
void RgnClear(RgnData* d);
// Makes d exactly the box (which must not be empty); storage kept.
void RgnSetBox(RgnData* d, const RgnBox& box);
// Makes d the union of the n boxes, in any order, overlapping or not; empty
// boxes are skipped. Runs that already form a banded list are adopted as
// they are, the rest is merged pairwise. The result equals uniting the boxes
// one by one.
bool RgnSetBoxes(RgnData* d, const RgnBox* boxes, std::int32_t n);
// The five band invariants and the extents hold.
bool RgnCheckInvariants(const RgnData* r);

}  // namespace hx
