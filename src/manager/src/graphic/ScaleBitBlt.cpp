#include "graphic/ScaleBitBlt.h"

#include <cstdint>

#include "graphic/PairLock.h"

namespace hx {

void ScaleBitBlt(const Bitmap& source, Bitmap& target, const Rect& sourceRect, const Rect& targetRect) {
    PairLock guard(source, target);
    const std::int64_t targetWidth = targetRect.Width();
    const std::int64_t targetHeight = targetRect.Height();
    if (targetWidth <= 0 || targetHeight <= 0) return;
    // Steps and positions stay single-precision floats and accumulate row by
    // row and column by column, so every target pixel samples the same source
    // pixel whichever part of the rectangle is visible.
    const float stepX = static_cast<float>(double(sourceRect.Width()) / double(targetWidth));
    const float stepY = static_cast<float>(double(sourceRect.Height()) / double(targetHeight));
    const int sw = source.GetWidth(), sh = source.GetHeight();
    const int tw = target.GetWidth(), th = target.GetHeight();
    const std::uint32_t* in = source.GetPixels();
    std::uint32_t* out = target.GetPixels();

    float sy = static_cast<float>(sourceRect.top);
    // Rows and columns only move away from the target bitmap once they pass its far edge.
    for (std::int64_t ty = targetRect.top; ty < targetRect.bottom && ty < th; ++ty, sy += stepY) {
        if (sy < 0 || sy >= sh || ty < 0 || tw <= 0) continue;
        const std::uint32_t* sourceRow = in + static_cast<std::int64_t>(sy) * sw;
        std::uint32_t* targetRow = out + ty * tw;
        float sx = static_cast<float>(sourceRect.left);
        for (std::int64_t tx = targetRect.left; tx < targetRect.right && tx < tw; ++tx, sx += stepX) {
            if (sx >= 0 && sx < sw && tx >= 0) targetRow[tx] = sourceRow[static_cast<std::int64_t>(sx)];
        }
    }
}

}  // namespace hx
