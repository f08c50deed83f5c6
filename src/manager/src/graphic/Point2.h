#pragma once
// A point of any coordinate type; the viewer projects float points between
// its drawing area and the bitmap it shows.

namespace hx {

template <class T>
struct Point2 {
    T x = T();
    T y = T();

    Point2() = default;
    Point2(T px, T py) : x(px), y(py) {}

    bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point2& o) const { return !(*this == o); }
};

}  // namespace hx
