/*
 * Manages a bitmap's pixel block and current drawing state, and draws lines, outlines and fills
 * into it. Init and Init_wo_Context set mPixels, its ownership flag and m_dimension, which must
 * agree because pixel addresses are computed from them. Lines and outlines go point by point
 * through plot, which checks bounds and clip region. Fills go through fillArea, which yields
 * rectangles inside the bitmap for the pixel_rows helpers to walk. Init, SetClipping, FillRect and
 * FlipY take no lock, so a caller sharing the bitmap between threads must hold it.
 */
#include "graphic/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "FullLog.h"
#include "graphic/BitmapContext.h"
#include "graphic/PixelRows.h"

namespace hx {

using pixel_rows::PixelPlane;

namespace {

// Whether a width x height bitmap may be allocated: no negative side, and a
// pixel count (computed in 64 bits) within the bound.
bool acceptableSize(int width, int height) {
    // Widening before the multiplication matters: 65536 x 65536 would wrap to 0 in 32 bits and
    // pass. 16384 x 16384 is exactly 2^28 and is still accepted, as is a zero side.
    return width >= 0 && height >= 0 && std::int64_t(width) * height <= Bitmap::kMaxPixels;
}

void logRefusedSize(const char* what, int width, int height) {
    HX_LOG(LogError) << what << ": refused bitmap size " << width << "x" << height << std::endl;
}

}  // namespace

Bitmap::Bitmap(int width, int height, bool alpha)
    : m_defaultColor(0), m_hasTransparencyChannel(alpha), mPixels(nullptr), mOwnsPixels(false), mContext(nullptr) {
    threading::Lock guard(this);
    // Init(0, 0) cannot be refused, so even after a bad size the bitmap has one drawing state.
    // mContext and mPixels must already be null here, since Init deletes the old ones.
    if (!Init(width, height)) Init(0, 0);
}

Bitmap::Bitmap(int width, int height, bool alpha, std::uint32_t colour) : Bitmap(width, height, alpha) {
    threading::Lock guard(this);
    // After a refused size the bitmap is 0 x 0, so fillArea returns nothing and this fill writes
    // no pixel.
    FillRect(Rect(0, 0, width, height), colour);
}

Bitmap::~Bitmap() {
    delete mContext;
    releasePixels();
}

void Bitmap::releasePixels() {
    if (mOwnsPixels) delete[] mPixels;
    mPixels = nullptr;
    mOwnsPixels = false;
}

PixelPlane Bitmap::plane() const { return PixelPlane{mPixels, GetWidth(), GetHeight()}; }

bool Bitmap::Init(int width, int height) {
    if (!acceptableSize(width, height)) {
        logRefusedSize("Bitmap::Init", width, height);
        return false;
    }
    // Allocate before letting go of the old pixels, so a failed allocation
    // leaves the bitmap as it was.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::unique_ptr<std::uint32_t[]> pixels(count > 0 ? new std::uint32_t[count] : nullptr);

    delete mContext;
    mContext = nullptr;
    releasePixels();
    m_dimension = Point(width, height);
    if (mProperties.empty()) {
        mProperties.emplace_back(Region(), Point());
    } else {
        // Keeps the bottom state, including its origin; only its clip region is replaced below.
        mProperties.resize(1);
    }
    mProperties.front().first.Reset(Rect(0, 0, width, height));
    // With a zero side there is no buffer and no context, yet m_dimension may still hold one
    // positive side, such as (0, 5). GetWidth and GetHeight therefore test both sides.
    if (count == 0) return true;
    mPixels = pixels.release();
    mOwnsPixels = true;
    // Created last because it receives this bitmap, whose size and pixels must be in place by
    // then.
    mContext = BitmapContext::CreateBitmapContext(this);
    return true;
}

bool Bitmap::Init_wo_Context(std::uint32_t* pixels, int width, int height, bool alpha) {
    if (!acceptableSize(width, height)) {
        logRefusedSize("Bitmap::Init_wo_Context", width, height);
        return false;
    }
    // Also clears mOwnsPixels, which is what keeps the adopted buffer from being freed later.
    releasePixels();
    mPixels = pixels;
    m_dimension = Point(width, height);
    m_hasTransparencyChannel = alpha;
    // Existing drawing states are kept with their old clip and origin; only a bitmap without any
    // gets one here.
    if (mProperties.empty()) {
        mProperties.emplace_back(Region(), Point());
        mProperties.front().first.Reset(Rect(0, 0, width, height));
    }
    return true;
}

const Region& Bitmap::GetClipping() const {
    static const Region g_noClipping;
    return mProperties.empty() ? g_noClipping : mProperties.back().first;
}

void Bitmap::SetClipping(const Region& clip) {
    if (mProperties.empty()) return;
    Region& current = mProperties.back().first;
    current = clip;
    current.AssignIntersect(Region(Rect(0, 0, m_dimension.x, m_dimension.y)));
}

void Bitmap::SetOrigin(Point p) {
    threading::Lock guard(this);
    const Point o = origin();
    // Moves by the difference: from origin (3, 4) to p = (10, 10) the step is (7, 6).
    // TranslateOrigin locks again, so the lock has to be re-entrant.
    TranslateOrigin(Point(p.x - o.x, p.y - o.y));
}

void Bitmap::TranslateOrigin(Point d) {
    threading::Lock guard(this);
    if (mProperties.empty()) return;
    Point& o = mProperties.back().second;
    o = Point(o.x + d.x, o.y + d.y);
}

Point Bitmap::origin() const { return mProperties.empty() ? Point() : mProperties.back().second; }

int Bitmap::GetWidth() const { return m_dimension.x > 0 && m_dimension.y > 0 ? m_dimension.x : 0; }

int Bitmap::GetHeight() const { return m_dimension.x > 0 && m_dimension.y > 0 ? m_dimension.y : 0; }

void Bitmap::plot(std::int64_t x, std::int64_t y, std::uint32_t colour) {
    // The range test comes before the narrowing to 32 bits, so a far-off 64-bit coordinate cannot
    // wrap back into the picture.
    if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return;
    const Point q(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    if (GetClipping().PointInRegion(q)) mPixels[static_cast<std::ptrdiff_t>(q.y) * m_dimension.x + q.x] = colour;
}

// Steps along the longer axis, choosing at each point the straight or diagonal neighbour that lies
// nearer the ideal line; a tie goes straight. From (0, 0) to (4, 2) it plots (0, 0), (1, 0), (2,
// 1), (3, 1), (4, 2). Equal extents count as y-major, and a == b plots one point.
void Bitmap::DrawLine(Point a, Point b, std::uint32_t colour) {
    threading::Lock guard(this);
    const Point o = origin();
    const bool xMajor = std::llabs(std::int64_t(b.x) - a.x) > std::llabs(std::int64_t(b.y) - a.y);
    // Always walking in the increasing direction of the major axis makes a-to-b and b-to-a draw
    // the same pixels.
    const bool swapEnds = xMajor ? b.x < a.x : b.y < a.y;
    const Point s = swapEnds ? b : a;
    const Point e = swapEnds ? a : b;
    const std::int64_t length = xMajor ? std::int64_t(e.x) - s.x : std::int64_t(e.y) - s.y;
    const Point straight = xMajor ? Point(1, 0) : Point(0, 1);
    const Point diagonal = xMajor ? Point(1, s.y <= e.y ? 1 : -1) : Point(s.x <= e.x ? 1 : -1, 1);
    // The error term is kept in wrapping 32-bit arithmetic, so every line
    // takes the same steps as it always has.
    const std::uint32_t dx = static_cast<std::uint32_t>(e.x) - static_cast<std::uint32_t>(s.x);
    const std::uint32_t dy = static_cast<std::uint32_t>(e.y) - static_cast<std::uint32_t>(s.y);
    auto error = [&](std::int64_t x, std::int64_t y) {
        // The cross product of the line's direction and the offset from s: zero on the line,
        // growing with distance from it.
        const std::uint32_t v = dx * static_cast<std::uint32_t>(y - s.y) - dy * static_cast<std::uint32_t>(x - s.x);
        return std::llabs(static_cast<std::int32_t>(v));
    };
    std::int64_t x = s.x, y = s.y;
    for (std::int64_t i = 0; i <= length; ++i) {
        plot(x + o.x, y + o.y, colour);
        if (error(x + diagonal.x, y + diagonal.y) < error(x + straight.x, y + straight.y)) {
            x += diagonal.x;
            y += diagonal.y;
        } else {
            x += straight.x;
            y += straight.y;
        }
    }
}

void Bitmap::DrawRect(const Rect& r, std::uint32_t colour) {
    threading::Lock guard(this);
    const Point o = origin();
    // Points outside the bitmap are never plotted, so the walks skip them.
    const std::int64_t x0 = std::max<std::int64_t>(r.left, -std::int64_t(o.x));
    const std::int64_t x1 = std::min<std::int64_t>(r.right, std::int64_t(GetWidth()) - o.x);
    const std::int64_t y0 = std::max<std::int64_t>(r.top, -std::int64_t(o.y));
    const std::int64_t y1 = std::min<std::int64_t>(r.bottom, std::int64_t(GetHeight()) - o.y);
    for (std::int64_t x = x0; x < x1; ++x) {
        plot(x + o.x, std::int64_t(r.top) + o.y, colour);
        plot(x + o.x, std::int64_t(r.bottom) + o.y, colour);
    }
    for (std::int64_t y = y0; y < y1; ++y) {
        plot(std::int64_t(r.left) + o.x, y + o.y, colour);
        plot(std::int64_t(r.right) + o.x, y + o.y, colour);
    }
}

Rectlist Bitmap::fillArea(const Rect& r) const {
    const Region& clip = GetClipping();
    const Point o = origin();
    Rectlist rects;
    rects.reserve(8);
    // A clip region without rectangles counts as no clipping here. Otherwise r is cut by the clip
    // first and moved by the origin afterwards.
    if (clip.NumRects() > 0) {
        Region area(r);
        area.AssignIntersect(clip);
        area.OffsetRgn(o);
        area.GetRegionData(rects, true, true, 0);
    } else {
        rects.push_back(pixel_rows::Moved(r, o.x, o.y));
    }
    const Rect bounds(0, 0, GetWidth(), GetHeight());
    Rectlist out;
    out.reserve(rects.size());
    for (const Rect& x : rects) {
        // The move can push a clipped piece over the edge: in a 100 x 100 bitmap with origin (20,
        // 0), (0, 0, 100, 10) becomes (20, 0, 120, 10) and is cut to (20, 0, 100, 10).
        const Rect clamped = pixel_rows::Intersection(x, bounds);
        if (!clamped.IsEmpty()) out.push_back(clamped);
    }
    return out;
}

void Bitmap::FillRect(const Rect& r, RGBQUAD colour) {
    const std::uint32_t value = m_hasTransparencyChannel ? colour.Value() : colour.Value() & 0x00FFFFFFu;
    const PixelPlane pixels = plane();
    for (const Rect& t : fillArea(r)) {
        pixel_rows::ForEachRow(
            pixels, t, [value](std::uint32_t* row, std::int32_t n) { std::fill_n(row, n, value); },
            pixel_rows::RowOrder::Runs);
    }
}

void Bitmap::FillTransparentRect(const Rect& r, unsigned char weight, std::uint32_t colour) {
    threading::Lock guard(this);
    const PixelPlane pixels = plane();
    for (const Rect& t : fillArea(r)) {
        // Blending reads the old pixel, so covering a pixel twice changes it twice; the rectangles
        // must not overlap.
        pixel_rows::ForEachPixel(pixels, t, [=](std::uint32_t& p) { p = pixel_rows::Blend(colour, p, weight); });
    }
}

void Bitmap::FillTransparentRegion(const Region& region, unsigned char weight, std::uint32_t colour) {
    Rectlist rects;
    rects.reserve(8);
    region.GetRegionData(rects, true, true, 0);
    // The lock is taken afresh for each rectangle, so another thread can get in between them
    // unless the caller already holds it.
    for (const Rect& r : rects) FillTransparentRect(r, weight, colour);
}

void Bitmap::Invert(const Rect& r, bool invertAlpha, bool reverseBytes) {
    if (!invertAlpha && !reverseBytes) return;
    threading::Lock guard(this);
    const PixelPlane pixels = plane();
    if (!reverseBytes) {
        // Only invertAlpha can be set on this path, because the early return handled the case of
        // neither flag.
        pixel_rows::ForEachPixel(pixels, r, [](std::uint32_t& p) { p ^= 0xFF000000u; });
    } else {
        // After the swap the old alpha byte is the lowest one.
        const std::uint32_t flip = invertAlpha ? 0xFFu : 0u;
        // With both flags 0x80112233 becomes 0x33221180 and then 0x3322117F.
        pixel_rows::ForEachPixel(pixels, r, [flip](std::uint32_t& p) { p = __builtin_bswap32(p) ^ flip; });
    }
}

void Bitmap::FlipY() {
    const int width = GetWidth();
    const int height = GetHeight();
    // Stopping at half the height keeps rows from being swapped back. With height 5, rows 0 and 4,
    // then 1 and 3, change places and row 2 stays; an empty bitmap never enters the loop, so its
    // null buffer is not touched.
    for (int i = 0; i < height / 2; ++i) {
        std::uint32_t* top = mPixels + static_cast<std::ptrdiff_t>(i) * width;
        std::uint32_t* bottom = mPixels + static_cast<std::ptrdiff_t>(height - 1 - i) * width;
        std::swap_ranges(top, top + width, bottom);
    }
}

}  // namespace hx
