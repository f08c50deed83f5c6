// Drawing and reporting shared by the content painting layers.

#include "ContentPainting.h"

#include "ExportInterface.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Bitmap.h"
#include "time/LayerTimer.h"

namespace service_layer {

// Leaves target untouched when the window's region and target's own clipping share no pixel, so
// the picture's lock is not taken at all then.
void PaintInWindow(const bmp_processing::LayeredBitmapEx& picture, const ExportInterface& place,
                   hx::Bitmap& target) {
    const hx::Point at = place.mPosition;
    const hx::Region saved(target.GetClipping());
    hx::Region clip(place.mWindowRegion);
    // The stored region is in window coordinates, the target in desktop ones: for a window at
    // (100, 50), the rectangle (0, 0, 20, 10) becomes (100, 50, 120, 60) before the intersection.
    clip.OffsetRgn(at);
    clip.AssignIntersect(saved);
    if (clip.IsEmpty()) return;
    target.SetClipping(clip);
    {
        hx::threading::ReaderLock read(&picture);
        // The negated position is target's origin as seen from the window, (-100, -50) for a
        // window at (100, 50).
        picture.Paint(target, hx::Point(-at.x, -at.y), place.mColorFilter, place.mFillColor);
    }
    target.SetClipping(saved);
}

void ReportVisibleRect(const ExportInterface& place, const hx::Rect& rect) {
    if (!place.mVisible || !place.mCollector) return;
    place.mCollector->AddInvalidRect(rect);
}

void KillPaintingTimer(unsigned int& id, const hx::threading::Lockable* lock) {
    if (id == hx::LayerTimer::INVALID_HANDLE) return;
    hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
    if (timer)
        timer->KillTimer(id, lock);
    else
        id = hx::LayerTimer::INVALID_HANDLE;
}

}  // namespace service_layer
