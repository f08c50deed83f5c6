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
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) this->set(static_cast<std::size_t>(W * y + x));
        covered += (r.right - r.left) * (r.bottom - r.top);
    }
    return covered;
}

template class PixelMask<16, 16>;

}  // namespace service_layer
