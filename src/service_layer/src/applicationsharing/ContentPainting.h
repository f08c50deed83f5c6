#pragma once
// What the painting layers share: drawing a tiled picture into the
// composed desktop at the window's place, reporting a desktop rectangle to
// the window's collector, and stopping a layer's timer.

namespace hx {
class Bitmap;
struct Rect;
namespace threading {
class Lockable;
}
}  // namespace hx

namespace service_layer {

class ExportInterface;
namespace bmp_processing {
class LayeredBitmapEx;
}

// Draws picture (in window coordinates) into target at the position the last
// layout pass stored in place, clipped to the window's region and to
// target's own clip region, through the window's colour filter and over its
// fill colour. Takes picture's read lock; target's clip region is restored.
void PaintInWindow(const bmp_processing::LayeredBitmapEx& picture, const ExportInterface& place,
                   hx::Bitmap& target);

// Adds rect to place's collector as one change, when place is bound and
// visible; otherwise nothing.
void ReportVisibleRect(const ExportInterface& place, const hx::Rect& rect);

// Kills the layer timer id (registered with lock) and leaves id invalid;
// nothing when id is already invalid or the timer has gone.
void KillPaintingTimer(unsigned int& id, const hx::threading::Lockable* lock);

}  // namespace service_layer
