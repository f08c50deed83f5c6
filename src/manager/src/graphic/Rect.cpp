#include "graphic/Rect.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>

#include "LogIndent.h"

namespace hx {

namespace {

// 32-bit two's-complement arithmetic without undefined behaviour on overflow.
inline std::int32_t sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t clamp32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Rounds down to a multiple of the positive step s (floor division): a
// negative value is first replaced by v + 1 - s, then v / s * s truncating.
// Computed in 64 bits; a result beyond the int range is clamped to it.
inline std::int32_t snapDown(std::int32_t v, std::int32_t s) {
    std::int64_t w = v;
    if (w < 0) w = w + 1 - s;
    return clamp32(w / s * s);
}
// Rounds up (ceiling): a positive value is first replaced by v + s - 1.
inline std::int32_t snapUp(std::int32_t v, std::int32_t s) {
    std::int64_t w = v;
    if (w > 0) w = w + s - 1;
    return clamp32(w / s * s);
}

}  // namespace

std::int32_t Rect::Width() const { return IsEmpty() ? 0 : sub32(right, left); }
std::int32_t Rect::Height() const { return IsEmpty() ? 0 : sub32(bottom, top); }
std::int32_t Rect::Area() const { return IsEmpty() ? 0 : mul32(sub32(right, left), sub32(bottom, top)); }

void Rect::AssignSnap(Point grid) {
    left = snapDown(left, grid.x);
    top = snapDown(top, grid.y);
    right = snapUp(right, grid.x);
    bottom = snapUp(bottom, grid.y);
}

Rect Rect::Snap(Point grid) const {
    Rect r(*this);
    r.AssignSnap(grid);
    return r;
}

Rect Rect::SnapMin(Point grid) const {
    return Rect(snapUp(left, grid.x), snapUp(top, grid.y), snapDown(right, grid.x), snapDown(bottom, grid.y));
}

int Rect::Derivation(const Rect& other) const {
    // The overlap: the shared width, clamped at 0, times the shared height.
    std::int32_t l = std::max(left, other.left);
    std::int32_t r = std::max(l, std::min(right, other.right));
    std::int32_t overlap = 0;
    if (r > l) {
        std::int32_t t = std::max(top, other.top);
        std::int32_t b = std::min(bottom, other.bottom);
        if (b > t) overlap = mul32(sub32(b, t), sub32(r, l));
    }
    // The 32-bit areas; the quotient in 64 bits so that 200 * overlap cannot overflow.
    std::int64_t sum = static_cast<std::int64_t>(Area()) + other.Area();
    if (sum == 0) return 0;
    return static_cast<int>(200 * static_cast<std::int64_t>(overlap) / sum);
}

Rect Rect::AssignSubtractArea(int area, bool fromLeft) {
    if (IsEmpty() || Area() == 0) return Rect();
    std::uint32_t width = static_cast<std::uint32_t>(sub32(right, left));
    std::uint32_t height = static_cast<std::uint32_t>(sub32(bottom, top));
    std::uint32_t strip = (static_cast<std::uint32_t>(area) + height / 2) / height;
    strip = std::min(strip, width);
    std::int32_t s = static_cast<std::int32_t>(strip);
    if (fromLeft) {
        Rect cut(left, top, static_cast<std::int32_t>(static_cast<std::uint32_t>(left) + strip), bottom);
        left = cut.right;
        return cut;
    }
    right = sub32(right, s);
    return Rect(right, top, static_cast<std::int32_t>(static_cast<std::uint32_t>(right) + strip), bottom);
}

std::uint32_t Rectlist::Area() const {
    std::uint32_t sum = 0;
    for (const Rect& r : *this) sum += static_cast<std::uint32_t>(r.Area());
    return sum;
}

void RelativeCorner::Set(X_Pos px, std::int32_t fx, std::int32_t ox, Y_Pos py, std::int32_t fy, std::int32_t oy) {
    xPos = px;
    xFraction = fx;
    xOffset = ox;
    yPos = py;
    yFraction = fy;
    yOffset = oy;
}

Point RelativeCorner::Absolute(const Rect& reference) const {
    std::int32_t x = xPos != 0 ? reference.right : reference.left;
    std::int32_t y = yPos != 0 ? reference.bottom : reference.top;
    if (!reference.IsEmpty()) {
        // 32-bit product, signed division truncating toward zero.
        if (xFraction != 0) x = add32(x, mul32(reference.Width(), xFraction) / 10000);
        if (yFraction != 0) y = add32(y, mul32(reference.Height(), yFraction) / 10000);
    }
    return Point(add32(x, xOffset), add32(y, yOffset));
}

std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "x: " << p.x << ", y: " << p.y; }

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "    rect: " << r.TopLeft() << ", " << static_cast<std::uint32_t>(r.Width()) << "x"
              << static_cast<std::uint32_t>(r.Height());
}

std::ostream& operator<<(std::ostream& os, const Rectlist& list) {
    for (const Rect& r : list) os << tab << r << '\n';
    return os;
}

}  // namespace hx
