#pragma once
// The row walker under every bitmap copy, blend, fill and comparison: a
// rectangle of one pixel plane, optionally paired with a same-sized block of
// a second plane, is visited row by row, so copies become one memcpy per row
// and per-pixel work is an inlined loop over a contiguous row. Internal to
// the graphic folder.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "graphic/Rect.h"

namespace hx {
namespace pixel_rows {

// Rows of 32-bit pixels, no padding: pixel (x, y) at y * width + x. An empty
// plane has width and height 0 (and maybe no pixels).
struct PixelPlane {
    std::uint32_t* pixels;
    std::int32_t width;
    std::int32_t height;

    Rect Bounds() const { return Rect(0, 0, width, height); }
    std::uint32_t* At(std::int32_t x, std::int32_t y) const {
        return pixels + static_cast<std::ptrdiff_t>(y) * width + x;
    }
};

// a & b; the all-zero rectangle when they do not overlap.
inline Rect Intersection(const Rect& a, const Rect& b) {
    Rect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    return r.IsEmpty() ? Rect() : r;
}

// v clamped into the 32-bit range.
inline std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX, std::max<std::int64_t>(INT32_MIN, v)));
}

// r moved by d, saturating (a rectangle pushed beyond the range turns empty).
inline Rect Moved(const Rect& r, std::int64_t dx, std::int64_t dy) {
    return Rect(Saturate(r.left + dx), Saturate(r.top + dy), Saturate(r.right + dx), Saturate(r.bottom + dy));
}

// Cuts dstRect down to the pixels that lie inside dst and whose source pixel
// (dstRect moved by (-dx, -dy)) lies inside src; false when nothing is left.
inline bool ClipPair(const PixelPlane& dst, Rect& dstRect, const PixelPlane& src, std::int64_t dx, std::int64_t dy) {
    dstRect = Intersection(Intersection(dstRect, dst.Bounds()), Moved(src.Bounds(), dx, dy));
    return !dstRect.IsEmpty();
}

// The order in which the rows of a block are handed to a row operation.
enum class RowOrder {
    TopDown,
    BottomUp,
    // Top down, and whole rows of both planes joined into one run: for
    // operations that do not care where rows break (a full-width copy
    // becomes one memcpy).
    Runs,
};

// op(dstRow, srcRow, count) for each row of dstRect in dst, paired with the
// source pixels at dstRect moved by (-dx, -dy). dstRect is first cut down to
// what lies inside both planes.
template <class RowOp>
inline void ForEachRow(const PixelPlane& dst, Rect dstRect, const PixelPlane& src, std::int64_t dx, std::int64_t dy,
                       RowOp&& op, RowOrder order = RowOrder::TopDown) {
    if (!ClipPair(dst, dstRect, src, dx, dy)) return;
    std::int32_t rows = dstRect.bottom - dstRect.top;
    std::int32_t count = dstRect.right - dstRect.left;
    std::uint32_t* d = dst.At(dstRect.left, dstRect.top);
    const std::uint32_t* s =
        src.At(static_cast<std::int32_t>(dstRect.left - dx), static_cast<std::int32_t>(dstRect.top - dy));
    std::ptrdiff_t dStride = dst.width;
    std::ptrdiff_t sStride = src.width;
    if (order == RowOrder::Runs && count == dst.width && count == src.width &&
        std::int64_t(count) * rows <= INT32_MAX) {
        count *= rows;
        rows = 1;
    } else if (order == RowOrder::BottomUp) {
        d += (rows - 1) * dStride;
        s += (rows - 1) * sStride;
        dStride = -dStride;
        sStride = -sStride;
    }
    for (std::int32_t y = 0; y < rows; ++y, d += dStride, s += sStride) op(d, s, count);
}

// op(row, count) for each row of rect (cut to the plane) in one plane.
template <class RowOp>
inline void ForEachRow(const PixelPlane& plane, const Rect& rect, RowOp&& op, RowOrder order = RowOrder::TopDown) {
    ForEachRow(
        plane, rect, plane, 0, 0,
        [&op](std::uint32_t* row, const std::uint32_t*, std::int32_t count) { op(row, count); }, order);
}

// op(dstPixel, srcPixel) for each pixel pair, as ForEachRow; pixels are
// independent of where rows break, so runs are joined unless asked otherwise.
template <class PixelOp>
inline void ForEachPixel(const PixelPlane& dst, const Rect& dstRect, const PixelPlane& src, std::int64_t dx,
                         std::int64_t dy, PixelOp&& op, RowOrder order = RowOrder::Runs) {
    ForEachRow(
        dst, dstRect, src, dx, dy,
        [&op](std::uint32_t* d, const std::uint32_t* s, std::int32_t count) {
            for (std::int32_t i = 0; i < count; ++i) op(d[i], s[i]);
        },
        order);
}

// op(pixel) for each pixel of rect (cut to the plane) in one plane.
template <class PixelOp>
inline void ForEachPixel(const PixelPlane& plane, const Rect& rect, PixelOp&& op) {
    ForEachRow(
        plane, rect,
        [&op](std::uint32_t* row, std::int32_t count) {
            for (std::int32_t i = 0; i < count; ++i) op(row[i]);
        },
        RowOrder::Runs);
}

// Colour channels of (front * weight + back * (255 - weight)) >> 8, alpha 0:
// the one blend of the bitmaps. Red and blue share one multiply (their
// 16-bit lanes cannot carry into each other).
inline std::uint32_t Blend(std::uint32_t front, std::uint32_t back, std::uint32_t weight) {
    const std::uint32_t rest = 255u - weight;
    const std::uint32_t rb = (((front & 0x00FF00FFu) * weight + (back & 0x00FF00FFu) * rest) >> 8) & 0x00FF00FFu;
    const std::uint32_t g = (((front & 0x0000FF00u) * weight + (back & 0x0000FF00u) * rest) >> 8) & 0x0000FF00u;
    return rb | g;
}

}  // namespace pixel_rows
}  // namespace hx
