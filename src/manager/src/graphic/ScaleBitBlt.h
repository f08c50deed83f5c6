#pragma once
// Nearest-pixel scaling between two bitmaps, as the metafile placeholder is
// painted.

#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace hx {

// Copies source's rectangle sourceRect into target's targetRect, scaled by
// nearest-pixel sampling (no filtering, no half-pixel offset). Positions are
// absolute in both bitmaps (no origin, no clip region); target pixels outside
// the target bitmap and samples outside the source are skipped.
void ScaleBitBlt(const Bitmap& source, Bitmap& target, const Rect& sourceRect, const Rect& targetRect);

}  // namespace hx
