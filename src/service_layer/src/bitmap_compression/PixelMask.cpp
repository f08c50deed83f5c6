#include "bitmap_compression/PixelMask.h"

#include <algorithm>

#include "graphic/Region.h"

namespace service_layer {

template <int W, int H>
int PixelMask<W, H>::AddMask(const hx::Region& region) {
    if (region.NumRects() == 1 && region.Area() == static_cast<std::uint32_t>(W * H)) {
        this->set();
        return W * H;
    }
    this->reset();
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    int covered = 0;
    for (const hx::Rect& rect : rects) {
        // Callers move the region into the tile; a stray rectangle is cut
        // to it rather than setting bits past the mask.
        const hx::Rect r(std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, W),
                         std::min(rect.bottom, H));
        if (r.right <= r.left || r.bottom <= r.top) continue;
        AddRect(r);
        covered += (r.right - r.left) * (r.bottom - r.top);
    }
    return covered;
}

template <int W, int H>
void PixelMask<W, H>::AddRect(const hx::Rect& rect) {
    const int left = std::max(rect.left, 0), right = std::min(rect.right, W);
    if (right <= left) return;
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, H); ++y) {
        // The row's bits [W * y + left, W * y + right), a word at a time.
        for (int bit = W * y + left, stop = W * y + right; bit < stop;) {
            const int from = bit % 32, to = std::min(32, from + (stop - bit));
            const std::uint32_t high = to == 32 ? ~0u : (1u << to) - 1u;
            this->word(static_cast<std::size_t>(bit / 32)) |= high & ~((1u << from) - 1u);
            bit += to - from;
        }
    }
}

template class PixelMask<16, 16>;

}  // namespace service_layer
