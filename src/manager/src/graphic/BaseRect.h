#pragma once
// A rectangle of any coordinate type: left, top, right, bottom, with right
// and bottom exclusive, as hx::Rect stores its ints. The viewer maps float
// rectangles between the document and the display through it.

namespace hx {

template <class T>
struct BASERECT {
    T left = T();
    T top = T();
    T right = T();
    T bottom = T();

    BASERECT() = default;
    BASERECT(T l, T t, T r, T b) : left(l), top(t), right(r), bottom(b) {}

    bool IsEmpty() const { return !(left < right) || !(top < bottom); }
    bool operator==(const BASERECT& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const BASERECT& o) const { return !(*this == o); }
};

}  // namespace hx
