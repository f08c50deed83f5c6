#pragma once
// The integer geometry every graphic part is built from: the point, the
// half-open rectangle, the rectangle list and the placement of a rectangle
// relative to a reference rectangle. Plain value types: no locks, no
// reference counting, no virtual operations.

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "ErrorID.h"

namespace hx {

namespace mem {
class MemoryAtomList;
}

// Two signed 32-bit ints, x then y: a position, a size, an offset or a grid step.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    Point() = default;
    Point(std::int32_t px, std::int32_t py) : x(px), y(py) {}

    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
};

// Half-open rectangle: covers left <= x < right and top <= y < bottom.
// Empty when left >= right or top >= bottom; the all-zero rectangle is the
// empty result of the operations below.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    Rect() = default;
    Rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) : left(l), top(t), right(r), bottom(b) {}

    bool IsEmpty() const { return left >= right || top >= bottom; }
    // right - left in 32-bit arithmetic; 0 for an empty rectangle.
    std::int32_t Width() const;
    // bottom - top in 32-bit arithmetic; 0 for an empty rectangle.
    std::int32_t Height() const;
    // Width() * Height() in 32-bit arithmetic; 0 for an empty rectangle.
    std::int32_t Area() const;
    Point TopLeft() const { return Point(left, top); }

    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }

    // Widens this rectangle outward to the grid (positive steps): left and
    // top rounded down to multiples of grid.x and grid.y, right and bottom up.
    void AssignSnap(Point grid);
    // The outward snapping as a new rectangle.
    Rect Snap(Point grid) const;
    // Inward snapping as a new rectangle: left and top rounded up, right and
    // bottom down; empty (possibly inverted) when no whole grid cell fits.
    Rect SnapMin(Point grid) const;
    // 200 * area(this & other) / (area(this) + area(other)); 0 when both areas are 0.
    int Derivation(const Rect& other) const;
    // Cuts a vertical strip of about `area` pixels off this rectangle (from
    // the left side when fromLeft, else from the right side) and returns it.
    Rect AssignSubtractArea(int area, bool fromLeft);
};

// Ordered, growable sequence of rectangles. Order matters: the wire coding is
// relative from one rectangle to the next, and regions export in band order.
class Rectlist : public std::vector<Rect> {
public:
    using std::vector<Rect>::vector;

    // Replaces the content by a copy of the vector, same order.
    void CopyFrom(const std::vector<Rect>& rects) { assign(rects.begin(), rects.end()); }
    // 32-bit sum of width * height over the non-empty rectangles (overlaps count twice).
    std::uint32_t Area() const;

    // The 16-bit wire form (graphic/RectlistWire.cpp): groups of up to 12
    // rectangles behind a header word, each rectangle a delta word relative
    // to the one before or four full coordinate words.

    // Appends the wire form of the whole list to bytes.
    void Serialize(mem::MemoryAtomList& bytes) const;
    // Takes one wire-form list from the front of bytes and appends its
    // rectangles; sl_DataContentError, with both lists unchanged, when bytes
    // ends before the list does.
    ErrorID Deserialize(mem::MemoryAtomList& bytes);
    // The delta word of cur after prev, or 0xFFFF when cur needs the full form.
    static std::uint16_t EncodeDeltaRect(const Rect& prev, const Rect& cur);
    // The rectangle that delta word `word` describes after prev.
    static Rect DecodeDeltaRect(const Rect& prev, std::uint16_t word);
};

// A point given relative to a reference rectangle.
class RelativeCorner {
public:
    enum X_Pos : std::int32_t { Left = 0, Right = 1 };  // any value but 0 anchors at the right edge
    enum Y_Pos : std::int32_t { Top = 0, Bottom = 1 };  // any value but 0 anchors at the bottom edge

    X_Pos xPos = Left;
    Y_Pos yPos = Top;
    std::int32_t xFraction = 0;  // horizontal move in 1/10000 of the reference width
    std::int32_t yFraction = 0;  // vertical move in 1/10000 of the reference height
    std::int32_t xOffset = 0;    // horizontal move in pixels
    std::int32_t yOffset = 0;    // vertical move in pixels

    RelativeCorner() = default;
    RelativeCorner(X_Pos px, std::int32_t fx, std::int32_t ox, Y_Pos py, std::int32_t fy, std::int32_t oy) {
        Set(px, fx, ox, py, fy, oy);
    }

    void Set(X_Pos px, std::int32_t fx, std::int32_t ox, Y_Pos py, std::int32_t fy, std::int32_t oy);
    // The corner resolved against the reference rectangle.
    Point Absolute(const Rect& reference) const;

    bool operator==(const RelativeCorner& o) const {
        return xPos == o.xPos && yPos == o.yPos && xFraction == o.xFraction && yFraction == o.yFraction &&
               xOffset == o.xOffset && yOffset == o.yOffset;
    }
    bool operator!=(const RelativeCorner& o) const { return !(*this == o); }
};

// A rectangle placed relative to a reference rectangle: the first corner
// resolves to its left-top, the second to its right-bottom corner.
struct RelativeRectRegion {
    RelativeCorner leftTop;
    RelativeCorner rightBottom;

    Rect Absolute(const Rect& reference) const {
        Point a = leftTop.Absolute(reference);
        Point b = rightBottom.Absolute(reference);
        return Rect(a.x, a.y, b.x, b.y);
    }
    bool operator==(const RelativeRectRegion& o) const {
        return leftTop == o.leftTop && rightBottom == o.rightBottom;
    }
    bool operator!=(const RelativeRectRegion& o) const { return !(*this == o); }
};

// "x: " x ", y: " y
std::ostream& operator<<(std::ostream& os, const Point& p);
// "    rect: " left-top point ", " width "x" height (unsigned; 0 when empty); no line end.
std::ostream& operator<<(std::ostream& os, const Rect& r);
// One line per rectangle in the Rect form, each after the calling thread's
// indentation (hx::tab).
std::ostream& operator<<(std::ostream& os, const Rectlist& list);

}  // namespace hx
