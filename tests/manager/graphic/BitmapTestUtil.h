#pragma once
// Helpers of the bitmap tests: bitmaps painted with a known pattern and the
// set of pixels that an operation changed.

#include <cstdint>
#include <set>
#include <utility>

#include "graphic/Bitmap.h"

namespace bitmaptest {

typedef std::set<std::pair<int, int>> PointSet;

// A pixel value that differs between neighbours in every byte.
inline std::uint32_t Pattern(int x, int y) {
    return (static_cast<std::uint32_t>(x * 37 + y * 11 + 5) & 0xFFu) |
           ((static_cast<std::uint32_t>(x * 3 + y * 29 + 17) & 0xFFu) << 8) |
           ((static_cast<std::uint32_t>(x * 13 + y * 7 + 101) & 0xFFu) << 16) |
           ((static_cast<std::uint32_t>(x + y) & 0x7Fu) << 24);
}

// Sets every pixel of b to f(x, y).
template <class F>
void Paint(hx::Bitmap& b, F f) {
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) b.GetPixels()[y * b.GetWidth() + x] = f(x, y);
}

inline void PaintPattern(hx::Bitmap& b) { Paint(b, Pattern); }
inline void PaintSolid(hx::Bitmap& b, std::uint32_t v) {
    Paint(b, [v](int, int) { return v; });
}

inline std::uint32_t At(const hx::Bitmap& b, int x, int y) { return b.GetPixel(hx::Point(x, y)).Value(); }

// The positions whose pixel is not background.
inline PointSet Changed(const hx::Bitmap& b, std::uint32_t background) {
    PointSet out;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
            if (At(b, x, y) != background) out.insert(std::make_pair(x, y));
    return out;
}

// Every position of the rectangle [x0, x1) x [y0, y1).
inline PointSet Block(int x0, int y0, int x1, int y1) {
    PointSet out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.insert(std::make_pair(x, y));
    return out;
}

}  // namespace bitmaptest
