// Copies and blends between two bitmaps. Every operation walks row pairs
// through the pixel_rows helpers, which also cut each rectangle to both
// bitmaps: callers promise their rectangles lie inside, and a broken promise
// costs pixels, never memory.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/PairLock.h"
#include "graphic/PixelRows.h"
#include "mem/MemoryAtomList.h"

namespace hx {

using pixel_rows::ForEachPixel;
using pixel_rows::ForEachRow;
using pixel_rows::PixelPlane;
using pixel_rows::RowOrder;

namespace {

void copyRow(std::uint32_t* d, const std::uint32_t* s, std::int32_t count) {
    std::memcpy(d, s, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
}

// The region's rectangles in band order, exported once.
Rectlist rectsOf(const Region& region) {
    Rectlist rects;
    rects.reserve(8);
    region.GetRegionData(rects, true, true, 0);
    return rects;
}

// The region, cut to the clip region when that has any rectangle.
Region clippedCopy(const Region& region, const Region& clip) {
    Region area(region);
    if (clip.NumRects() > 0) area.AssignIntersect(clip);
    return area;
}

inline std::uint32_t byteAt(std::uint32_t v, int shift) { return (v >> shift) & 0xFFu; }

// The blend of a block of pixels, alpha read as transparency, per colour
// channel (s * (255 - a) + d * a) >> 8 and alpha 0: exactly pixel_rows::Blend.
// The channels widen to 16-bit lanes, where neither product nor their sum
// (at most 255 * 255) leaves the lane. Blocks whose alpha bytes are all 255
// or all 0 (most of a pointer picture) take the short form of the same
// formula, (v * 255) >> 8 = v - 1 saturated at 0.
#if defined(__SSE2__)
// The blended channels of two pixels widened to 16-bit lanes.
inline __m128i blendWide4(__m128i f, __m128i b) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f, 0xFF), 0xFF);
    const __m128i w = _mm_xor_si128(a, _mm_set1_epi16(0xFF));  // 255 - a
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(f, w), _mm_mullo_epi16(b, a)), 8);
}

inline void blend4(std::uint32_t* d, const std::uint32_t* s) {
    const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i alpha = _mm_andnot_si128(colour, front);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    __m128i out;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(int(0xFF000000u)))) == 0xFFFF) {
        out = _mm_subs_epu8(back, one);
    } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) {
        out = _mm_subs_epu8(front, one);
    } else {
        out = _mm_packus_epi16(blendWide4(_mm_unpacklo_epi8(front, zero), _mm_unpacklo_epi8(back, zero)),
                               blendWide4(_mm_unpackhi_epi8(front, zero), _mm_unpackhi_epi8(back, zero)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_and_si128(out, colour));
}

// blendWide4 on four pixels, two in each 128-bit half.
__attribute__((target("avx2"))) inline __m256i blendWide8(__m256i f, __m256i b) {
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(f, 0xFF), 0xFF);
    const __m256i w = _mm256_xor_si256(a, _mm256_set1_epi16(0xFF));  // 255 - a
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(f, w), _mm256_mullo_epi16(b, a)), 8);
}

// blend4 on eight pixels; unpacking and packing stay inside each 128-bit half.
__attribute__((target("avx2"))) inline void blend8(std::uint32_t* d, const std::uint32_t* s) {
    const __m256i front = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i alpha = _mm256_andnot_si256(colour, front);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i out;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_set1_epi32(int(0xFF000000u)))) == -1) {
        out = _mm256_subs_epu8(back, one);
    } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, zero)) == -1) {
        out = _mm256_subs_epu8(front, one);
    } else {
        out = _mm256_packus_epi16(blendWide8(_mm256_unpacklo_epi8(front, zero), _mm256_unpacklo_epi8(back, zero)),
                                  blendWide8(_mm256_unpackhi_epi8(front, zero), _mm256_unpackhi_epi8(back, zero)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_and_si256(out, colour));
}

// The pixels of the row blended eight at a time; the index reached.
__attribute__((target("avx2"))) std::int32_t blendBy8(std::uint32_t* d, const std::uint32_t* s, std::int32_t count) {
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) blend8(d + i, s + i);
    return i;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Blends count source pixels over the row d by their alpha read as
// transparency, a block at a time, the rest one pixel at a time.
void blendRowByTransparency(std::uint32_t* d, const std::uint32_t* s, std::int32_t count) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    // A source that starts just before the target row within it (a bitmap
    // blended onto itself) reads pixels the same pass has just blended:
    // that stays one pixel at a time.
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(s);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(d);
    if (!(from < to && to - from < static_cast<std::uintptr_t>(count) * sizeof(std::uint32_t))) {
        if (count >= 8 && hasAvx2()) i = blendBy8(d, s, count);
        for (; i + 4 <= count; i += 4) blend4(d + i, s + i);
    }
#endif
    for (; i < count; ++i) d[i] = pixel_rows::Blend(s[i], d[i], 255u - (s[i] >> 24));
}

}  // namespace

void CopyRectUnchecked(std::uint32_t* destination, const std::uint32_t* source, unsigned destinationStride,
                       unsigned sourceStride, const Rect& r) {
    if (r.IsEmpty()) return;
    // The planes are as tall as r reaches; the source is only read.
    const PixelPlane dst{destination, static_cast<std::int32_t>(destinationStride), r.bottom};
    const PixelPlane src{const_cast<std::uint32_t*>(source), static_cast<std::int32_t>(sourceStride), r.bottom};
    ForEachRow(dst, r, src, 0, 0, copyRow, RowOrder::Runs);
}

Bitmap::Bitmap(int width, int height, const Bitmap& source) : Bitmap(0, 0, source.m_hasTransparencyChannel) {
    threading::Lock guard(this);
    if (!Init(width, height)) return;
    SetClipping(source.GetClipping());
    BitBlt(Point(), source, Region(Rect(0, 0, source.GetWidth(), source.GetHeight())), false);
}

void Bitmap::BitBltCopy(Point p, const Bitmap& source, const Rect& r) {
    threading::Lock guard(this);
    const Point o = origin();
    const std::int64_t dx = std::int64_t(p.x) + o.x - r.left;
    const std::int64_t dy = std::int64_t(p.y) + o.y - r.top;
    ForEachRow(plane(), pixel_rows::Moved(r, dx, dy), source.plane(), dx, dy, copyRow, RowOrder::Runs);
}

void Bitmap::CopyDelta(Point p, const Rect& r, const Bitmap& source) {
    const std::int64_t dx = std::int64_t(p.x) - r.left;
    const std::int64_t dy = std::int64_t(p.y) - r.top;
    // Bottom row first, as the capture code has always walked it.
    ForEachPixel(
        plane(), pixel_rows::Moved(r, dx, dy), source.plane(), dx, dy,
        [](std::uint32_t& t, std::uint32_t s) { t = ((s ^ t) & 0x00FFFFFFu) == 0 ? 0xFF000000u : s; },
        RowOrder::BottomUp);
}

void Bitmap::BitBltCopyRegionEx(Point p, const Bitmap& source, const Region& region) {
    threading::Lock guard(this);
    Region area(region);
    area.AssignIntersect(Region(Rect(0, 0, source.GetWidth(), source.GetHeight())));
    area.AssignIntersect(
        Region(pixel_rows::Moved(Rect(0, 0, GetWidth(), GetHeight()), -std::int64_t(p.x), -std::int64_t(p.y))));
    const PixelPlane dst = plane();
    const PixelPlane src = source.plane();
    for (const Rect& t : rectsOf(area))
        ForEachRow(dst, pixel_rows::Moved(t, p.x, p.y), src, p.x, p.y, copyRow, RowOrder::Runs);
}

void Bitmap::BitBlt(Point p, const Bitmap& source, const Region& region, bool opacity) {
    threading::Lock guard(this);
    const Rect box = region.GetRgnBox();
    const Point o = origin();
    const std::int32_t dx = pixel_rows::Saturate(std::int64_t(o.x) + p.x - box.left);
    const std::int32_t dy = pixel_rows::Saturate(std::int64_t(o.y) + p.y - box.top);
    Region moved(region);
    moved.OffsetRgn(Point(dx, dy));
    const PixelPlane dst = plane();
    const PixelPlane src = source.plane();
    for (const Rect& t : rectsOf(clippedCopy(moved, GetClipping()))) {
        if (!source.m_hasTransparencyChannel) {
            ForEachRow(dst, t, src, dx, dy, copyRow, RowOrder::Runs);
        } else if (opacity) {
            ForEachPixel(dst, t, src, dx, dy,
                         [](std::uint32_t& d, std::uint32_t s) { d = pixel_rows::Blend(s, d, s >> 24); });
        } else {
            ForEachPixel(dst, t, src, dx, dy,
                         [](std::uint32_t& d, std::uint32_t s) { d = pixel_rows::Blend(s, d, 255u - (s >> 24)); });
        }
    }
}

void Bitmap::BitBlt(Point p, const Bitmap& source, const Region& region, int destShift, int sourceShift) {
    // Byte positions only, and the source byte can only move up.
    if (sourceShift < 0 || destShift < sourceShift || destShift > 24) {
        HX_LOG(LogError) << "Bitmap::BitBlt: bad channel shifts " << destShift << ", " << sourceShift << std::endl;
        return;
    }
    threading::Lock guard(this);
    const Rect box = region.GetRgnBox();
    const Point o = origin();
    const std::int64_t dx = std::int64_t(o.x) + p.x - box.left;
    const std::int64_t dy = std::int64_t(o.y) + p.y - box.top;
    const std::uint32_t sourceMask = 0xFFu << sourceShift;
    const std::uint32_t keepMask = ~(0xFFu << destShift);
    const int up = destShift - sourceShift;
    const PixelPlane dst = plane();
    const PixelPlane src = source.plane();
    for (const Rect& a : rectsOf(clippedCopy(region, GetClipping()))) {
        ForEachPixel(dst, pixel_rows::Moved(a, dx, dy), src, dx, dy,
                     [=](std::uint32_t& d, std::uint32_t s) { d = ((s & sourceMask) << up) | (d & keepMask); });
    }
}

void Bitmap::ExtractAlpha(Point p, const Bitmap& source, const Region& region) {
    threading::Lock guard(this);
    const Rect box = region.GetRgnBox();
    const Point o = origin();
    const std::int64_t dx = std::int64_t(o.x) + p.x - box.left;
    const std::int64_t dy = std::int64_t(o.y) + p.y - box.top;
    const PixelPlane dst = plane();
    const PixelPlane src = source.plane();
    for (const Rect& area : rectsOf(clippedCopy(region, GetClipping()))) {
        ForEachPixel(dst, pixel_rows::Moved(area, dx, dy), src, dx, dy, [](std::uint32_t& t, std::uint32_t s) {
            // Over white minus over black: the green difference is 255 - opacity.
            const std::uint32_t a = (255u - (byteAt(t, 8) - byteAt(s, 8))) & 0xFFu;
            if (a == 255) {
                t = s & 0x00FFFFFFu;
            } else if (a == 0) {
                t = 0xFF000000u;
            } else {
                std::uint32_t v = (255u - a) << 24;
                for (int shift = 0; shift <= 16; shift += 8) v |= ((byteAt(s, shift) * 255u / a) & 0xFFu) << shift;
                t = v;
            }
        });
    }
}

void Bitmap::BitBltAlpha(Point p, const Bitmap& source, const Rect& r) {
    const PairLock guard(*this, source);
    const std::int64_t dx = std::int64_t(p.x) - r.left;
    const std::int64_t dy = std::int64_t(p.y) - r.top;
    ForEachRow(plane(), pixel_rows::Moved(r, dx, dy), source.plane(), dx, dy, blendRowByTransparency, RowOrder::Runs);
}

void Bitmap::AddAlphaChannel(const Region& region, std::uint32_t low, std::uint32_t high) {
    threading::Lock guard(this);
    const Rect box = region.GetRgnBox();
    const Point o = origin();
    // The box corner is added here, not subtracted: callers pass regions relative to it.
    const std::int64_t dx = std::int64_t(o.x) + box.left;
    const std::int64_t dy = std::int64_t(o.y) + box.top;
    const std::int32_t lowSum = static_cast<std::int32_t>(byteAt(low, 0) + byteAt(low, 8) + byteAt(low, 16));
    const PixelPlane pixels = plane();
    for (const Rect& a : rectsOf(clippedCopy(region, GetClipping()))) {
        ForEachPixel(pixels, pixel_rows::Moved(a, dx, dy), [=](std::uint32_t& d) {
            for (int shift = 0; shift <= 24; shift += 8) {
                const std::uint32_t b = byteAt(d, shift);
                if (b < byteAt(low, shift) || b > byteAt(high, shift)) return;
            }
            const std::int32_t sum = static_cast<std::int32_t>(byteAt(d, 0) + byteAt(d, 8) + byteAt(d, 16));
            const std::uint32_t h = static_cast<std::uint32_t>(255 + lowSum - sum);
            d = h > 254 ? 0xFF000000u : h << 24;
        });
    }
    m_hasTransparencyChannel = true;
}

namespace {
// Whether r is non-empty and lies inside a bitmap of size dim.
bool insideBitmap(const Rect& r, Point dim) {
    return !r.IsEmpty() && r.left >= 0 && r.top >= 0 && r.right <= dim.x && r.bottom <= dim.y;
}
}  // namespace

void Bitmap::BitBlt(mem::MemoryAtomList& list, const Rect& r) const {
    threading::Lock guard(this);
    if (!mPixels || !insideBitmap(r, Point(GetWidth(), GetHeight()))) return;
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(r.right - r.left) * 4u;
    for (int y = r.top; y < r.bottom; ++y)
        list.push_back(mPixels + static_cast<std::ptrdiff_t>(y) * GetWidth() + r.left, rowBytes);
}

void Bitmap::BitBlt(const Rect& r, mem::MemoryAtomList& list) {
    threading::Lock guard(this);
    if (!mPixels || !insideBitmap(r, Point(GetWidth(), GetHeight()))) return;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(r.right - r.left) * 4u;
    if (rowBytes * static_cast<std::uint64_t>(r.bottom - r.top) > list.size()) {
        HX_LOG(LogError) << "Byte list holds fewer pixels than the rectangle needs" << std::endl;
        return;
    }
    for (int y = r.top; y < r.bottom; ++y)
        list.pop_front(mPixels + static_cast<std::ptrdiff_t>(y) * GetWidth() + r.left,
                       static_cast<std::uint32_t>(rowBytes));
}

}  // namespace hx
