// Comparisons and measurements of bitmaps: equality, the bounding rectangle
// of the differences, the main colour and the PSNR. The compare paths run
// at memcmp speed: whole blocks first, pixel scans only where blocks differ.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "graphic/Bitmap.h"
#include "graphic/PairLock.h"
#include "graphic/PixelRows.h"

namespace hx {

namespace {

// Index of the first differing pixel of two runs of count pixels, or count.
std::size_t firstDifference(const std::uint32_t* a, const std::uint32_t* b, std::size_t count) {
    // memcmp finds the differing block; the pixel scan then stays short.
    constexpr std::size_t kBlock = 1024;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t n = std::min(kBlock, count - i);
        if (std::memcmp(a + i, b + i, n * sizeof(std::uint32_t)) != 0) {
            return static_cast<std::size_t>(std::mismatch(a + i, a + i + n, b + i).first - a);
        }
        i += n;
    }
    return count;
}

bool sameSize(const Bitmap& a, const Bitmap& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}

}  // namespace

bool Bitmap::Equal(const Bitmap& other, Point& where) const {
    threading::Lock guard(this);
    if (!sameSize(*this, other)) return false;
    const int width = GetWidth();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(GetHeight());
    const std::size_t k = firstDifference(mPixels, other.mPixels, count);
    if (k == count) return true;
    // Rows are counted from the bottom, as in a bottom-up picture.
    where = Point(static_cast<std::int32_t>(k % width), GetHeight() - 1 - static_cast<std::int32_t>(k / width));
    return false;
}

Rect Bitmap::GetDeltaBoundingRect(const Bitmap& other) const {
    const PairLock guard(other, *this);
    const pixel_rows::PixelPlane mine = plane();
    const pixel_rows::PixelPlane theirs = other.plane();
    Rect result(theirs.width, theirs.height, 0, 0);
    if (mine.width == 0 || theirs.height <= 0) return result;
    // Pictures of different sizes have nothing in common to compare.
    if (!sameSize(*this, other)) return theirs.Bounds();
    std::int32_t y = 0;
    pixel_rows::ForEachRow(theirs, theirs.Bounds(), mine, 0, 0,
                           [&](std::uint32_t* a, const std::uint32_t* b, std::int32_t n) {
                               if (std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(std::uint32_t)) != 0) {
                                   // Only columns outside the rectangle so far can widen it.
                                   std::int32_t l = 0;
                                   while (l < result.left && a[l] == b[l]) ++l;
                                   std::int32_t r = n;
                                   while (r > result.right && a[r - 1] == b[r - 1]) --r;
                                   result.left = std::min(result.left, l);
                                   result.right = std::max(result.right, r);
                                   result.top = std::min(result.top, y);
                                   result.bottom = y + 1;
                               }
                               ++y;
                           });
    return result;
}

std::pair<int, RGBQUAD> Bitmap::GetMainColor(const Region& region) const {
    threading::Lock guard(this);
    const Region& clip = GetClipping();
    Region area = clip.NumRects() > 0 ? clip : Region(Rect(0, 0, GetWidth(), GetHeight()));
    area.AssignIntersect(region);
    area.OffsetRgn(origin());
    Rectlist rects;
    rects.reserve(8);
    area.GetRegionData(rects, true, true, 0);

    std::int64_t total = 0;
    for (const Rect& r : rects) total += std::int64_t(r.Width()) * r.Height();
    std::int64_t step = (total + 255) / 256;
    if (step <= 3) step = 4;

    // The rectangles are sampled as if laid end to end, about 256 pixels in all.
    const Rect bounds(0, 0, GetWidth(), GetHeight());
    std::map<std::uint32_t, int> counts;
    std::int64_t t = 0;
    for (const Rect& r : rects) {
        const std::int64_t w = r.Width();
        const std::int64_t a = w * r.Height();
        for (; t < a; t += step) {
            const std::int64_t x = r.left + t % w;
            const std::int64_t y = r.top + t / w;
            // A region moved off the bitmap by the origin yields no samples there.
            if (x < bounds.right && y < bounds.bottom && x >= 0 && y >= 0) ++counts[mPixels[y * bounds.right + x]];
        }
        t -= a;
    }
    // Ascending keys and a strict comparison: the smallest value wins a tie.
    std::pair<int, RGBQUAD> best(0, RGBQUAD(0));
    for (const auto& c : counts) {
        if (c.second > best.first) best = std::make_pair(c.second, RGBQUAD(c.first));
    }
    return best;
}

float Bitmap::ComputePSNR(const Bitmap& other) const {
    threading::Lock guard(this);
    const int width = GetWidth();
    const int height = GetHeight();
    if (width < 1 || height < 1 || !sameSize(*this, other)) return std::numeric_limits<float>::quiet_NaN();
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t a = mPixels[i];
        const std::uint32_t b = other.mPixels[i];
        for (int c = 0; c < 3; ++c) {
            const std::int32_t d =
                static_cast<std::int32_t>((a >> (8 * c)) & 0xFFu) - static_cast<std::int32_t>((b >> (8 * c)) & 0xFFu);
            sums[c] += static_cast<std::uint64_t>(d * d);
        }
    }
    double psnrSum = 0.0;
    int channels = 0;
    for (std::uint64_t sum : sums) {
        if (sum == 0) continue;
        const double mse = static_cast<double>(sum) / static_cast<double>(count);
        psnrSum += 10.0 * std::log10(65025.0 / mse);
        ++channels;
    }
    return channels == 0 ? 0.0f : static_cast<float>(psnrSum / channels);
}

}  // namespace hx
