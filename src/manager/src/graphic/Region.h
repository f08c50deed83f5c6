#pragma once
// hx::Region: the integer pixel set of the whole system (captured changes,
// repaint areas, clip areas, regions sent to a peer). It owns one engine
// region of the banded-rectangle engine (graphic/RgnEngine.h) and adds
// snapping and scaling to grids, export to rectangle lists, cost-driven
// reduction of the rectangle count, cutting off a share of the area,
// equality with an offset and a total ordering.
//
// Rectangles are half-open (hx::Rect). Regions never share boxes; a region
// has no lock of its own.
//
// Coordinate paths:
//  - Reset, the rectangle constructor and SubRect clamp rectangle coordinates
//    into -2147483647 ... 2147483647;
//  - AddRect and the steps that collect result rectangles inside
//    ScaleAndMinimzeCosts, AssignScale and AssignSubtractArea go through the
//    engine's 16-bit rectangle (x, y truncated to signed 16 bits, width and
//    height to unsigned 16 bits; nothing is added for a width or height of 0);
//  - SetRectsRgn, the rectangle-list constructor, SubRect and every
//    region-with-region operation use the full 32-bit values.

#include <cstdint>
#include <iosfwd>

#include "graphic/Rect.h"
#include "graphic/RgnEngine.h"
#include "smart_ptr.h"

namespace hx {

class Region : public smart_ptr::Obj {
public:
    // Empty.
    Region();
    // One clamped rectangle; empty for an empty rectangle.
    explicit Region(const Rect& rect);
    // Copy (own boxes).
    Region(const Region& other);
    // The source is left empty.
    Region(Region&& other) noexcept;
    // Union of every non-empty rectangle of the list, at full 32-bit width.
    explicit Region(const Rectlist& list);
    ~Region() override;

    Region& operator=(const Region& other);
    Region& operator=(Region&& other) noexcept;

    // No boxes, extents zero, storage kept.
    void Clear();
    // Exactly the clamped rectangle (empty for an empty rectangle), in the existing storage.
    void Reset(const Rect& rect);
    // Unites the rectangle through the 16-bit entry; an empty rectangle adds nothing.
    void AddRect(const Rect& rect);
    // Subtracts the clamped rectangle; nothing for an empty rectangle, an
    // empty region or disjoint extents.
    void SubRect(const Rect& rect);
    // Clears, then unites each non-empty rectangle (full 32-bit values).
    void SetRectsRgn(const Rectlist& list);
    // Adopts the list as the boxes and the rectangle as the extents without
    // any check: the list must already obey the band invariants.
    void SetExtentsAndOrderedRects(const Rect& extents, const Rectlist& rects);

    void AssignUnion(const Region& other);
    void AssignIntersect(const Region& other);
    void AssignSubtract(const Region& other);
    void AssignXor(const Region& other);
    Region Union(const Region& other) const;
    Region Intersect(const Region& other) const;
    Region Subtract(const Region& other) const;
    void CopyFrom(const Region& other) { *this = other; }

    // Moves the region.
    void OffsetRgn(Point offset);
    // Shrinks by offset.x and offset.y on each side (grows for negative
    // values): the engine's shrink on a region.
    void ShrinkRgn(Point amount);

    // Same pixels.
    bool Equals(const Region& other) const;
    // This equals other moved by offset; two empty regions are equal whatever the offset.
    bool Equals(const Region& other, Point offset) const;
    // Strict total order for sorted containers: extents as (x1, y1, x2, y2),
    // then the box count, then the boxes pairwise.
    bool Less(const Region& other) const;
    bool operator==(const Region& other) const { return Equals(other); }
    bool operator!=(const Region& other) const { return !Equals(other); }
    bool operator<(const Region& other) const { return Less(other); }

    // 32-bit sum of the box areas.
    std::uint32_t Area() const;
    int NumRects() const { return mRgn.numRects; }
    bool IsEmpty() const { return mRgn.numRects == 0; }
    // Extents; all zero for an empty region.
    Rect GetRgnBox() const;
    bool PointInRegion(Point p) const;
    // 0 outside, 1 inside, 2 partly inside (an empty rectangle counts as
    // width and height 0 at its left-top corner).
    int RectInRegion(const Rect& rect) const;
    // The box holding the point; all zero when none.
    Rect GetRectFromPoint(Point p) const;
    // The box of largest area, the first in band order on a tie; all zero when empty.
    Rect GetLargestIncludedRect() const;

    // Exports the boxes (bands top to bottom when yAscending, boxes left to
    // right when xAscending), each cut into strips of at most maxArea pixels
    // (maxArea 0: no limit). Returns true when the list is not empty.
    bool GetRegionData(Rectlist& out, bool xAscending = true, bool yAscending = true, int maxArea = 0) const;
    // Exports the top part of the region: everything above the end of the
    // first whole rows (rowStep pixels, aligned to multiples of rowStep) that
    // hold at least `area` pixels. The top is clamped at 0.
    void GetAreaAsRegionData(std::uint32_t area, int rowStep, Rectlist& out) const;
    // Covering rectangles with fewer members: boxes are merged into their
    // bounding box while the wasted area (times areaCost) is cheap compared
    // with rectCost (at least 3). out is replaced.
    void MinimizeRectCosts(int areaCost, int rectCost, Rectlist& out) const;
    // Grid-snapped covering rectangles, merged while the merged area stays
    // within maxArea. Appends to out.
    void ScaleAndMinimzeCosts(Point grid, std::uint32_t maxArea, Rectlist& out) const;
    // Rescales in place: multiply, snap to the grid (outward, or inward when
    // inward is true; not when grid.x * grid.y is 1), divide (when
    // divisor.x * divisor.y > 1).
    void AssignScale(Point multiplier, Point grid, bool inward, Point divisor);
    // Removes about `area` pixels (from the first boxes when fromFront, else
    // from the last ones) and returns them.
    Region AssignSubtractArea(int area, bool fromFront);
    // 200 * area(this & other) / (area(this) + area(other)); 0 when both are empty.
    int Derivation(const Region& other) const;
    bool check_integrity() const { return true; }

    // The engine region, for reading.
    const RgnData& Engine() const { return mRgn; }

private:
    RgnData mRgn;
};

// "num rects " count " extents " x1 "," y1 " " width "x" height and a line
// end, then one line "rect " x1 "," y1 " " width "x" height per box, each
// indented (hx::tab) one level deeper than the calling thread's indentation.
std::ostream& operator<<(std::ostream& os, const Region& region);

}  // namespace hx
