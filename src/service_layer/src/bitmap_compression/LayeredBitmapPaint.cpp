// Painting a layered bitmap into a bitmap, and the difference check of a
// captured bitmap against the reference layer.
#include <algorithm>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace service_layer {
namespace bmp_processing {

namespace {

const hx::Point kTileStep(kTileSize, kTileSize);

hx::Rect Moved(const hx::Rect& r, hx::Point d) { return hx::Rect(r.left + d.x, r.top + d.y, r.right + d.x, r.bottom + d.y); }

hx::Rect Intersect(const hx::Rect& a, const hx::Rect& b) {
    hx::Rect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// The mask of the pixels of a tile whose rectangle is tile that clip covers:
// every pixel when wholly inside. False when none is.
bool MaskFor(const hx::Rect& tile, const hx::Region& clip, TileMask& partial, const TileMask*& mask) {
    const int inside = clip.RectInRegion(tile);
    if (inside == 0) return false;
    if (inside == 1) {
        mask = &TileMask::g_allSet;
        return true;
    }
    hx::Region covered(tile);
    covered.AssignIntersect(clip);
    covered.OffsetRgn(hx::Point(-tile.left, -tile.top));
    partial.AddMask(covered);
    mask = &partial;
    return true;
}

// The current clip region and origin of target; an empty region without a state.
std::pair<hx::Region, hx::Point> DrawingState(const hx::Bitmap& target) {
    if (target.mProperties.empty()) return {hx::Region(), hx::Point()};
    return target.mProperties.back();
}

}  // namespace

void LayeredBitmapEx::Paint(hx::Bitmap& target, hx::Point offset, const hx::ColorFilter& filter,
                            std::uint32_t background) const {
    const std::pair<hx::Region, hx::Point> state = DrawingState(target);
    const hx::Region& clip = state.first;
    const hx::Point origin = state.second;
    if (clip.IsEmpty()) return;
    const int width = target.GetWidth(), height = target.GetHeight();
    const hx::Rect area =
        Intersect(clip.GetRgnBox(), hx::Rect(-origin.x, -origin.y, width - origin.x, height - origin.y));
    if (area.IsEmpty()) return;

    hx::Region pixels(clip);
    pixels.OffsetRgn(origin);
    pixels.AssignIntersect(hx::Region(Moved(area, origin)));
    pixels.AssignIntersect(hx::Region(hx::Rect(0, 0, width, height)));

    // A background tile of this call's own: painting threads share the bitmap
    // under its read lock and may pass different colours.
    TrueColorTile backgroundTile;
    std::fill(backgroundTile.Pixels(), backgroundTile.Pixels() + kTilePixels, background);

    const hx::Rect tiles = Moved(area, offset).Snap(kTileStep);
    std::uint32_t* buffer = target.GetPixels();
    for (int r = tiles.top / kTileSize; r < tiles.bottom / kTileSize; ++r) {
        for (int c = tiles.left / kTileSize; c < tiles.right / kTileSize; ++c) {
            const hx::Rect rect = Moved(hx::Rect(16 * c, 16 * r, 16 * c + 16, 16 * r + 16),
                                        hx::Point(origin.x - offset.x, origin.y - offset.y));
            TileMask partial;
            const TileMask* mask = nullptr;
            if (!buffer || !MaskFor(rect, pixels, partial, mask)) continue;
            const MicroTile* p = GetTile(hx::Point(c, r), PALETTE_LAYER);
            const MicroTile* t = GetTile(hx::Point(c, r), TRUECOLOR_LAYER);
            const TrueColorTile& trueColor =
                t && t->GetType() == TRUE_COLOR ? static_cast<const TrueColorTile&>(*t) : backgroundTile;
            std::uint32_t* destination = buffer + static_cast<std::ptrdiff_t>(rect.top) * width + rect.left;
            if (p && LayerOfType(p->GetType()) == PALETTE_LAYER)
                static_cast<const PaletteBasedTile*>(p)->CopyOut(destination, width, trueColor.Pixels(), kTileSize,
                                                                 *mask, filter);
            else
                trueColor.CopyOut(destination, width, *mask, filter);
        }
    }
}

void LayeredBitmapEx::PaintLayer(hx::Bitmap& target, LAYER layer) const {
    const std::pair<hx::Region, hx::Point> state = DrawingState(target);
    const hx::Point origin = state.second;
    const int width = target.GetWidth(), height = target.GetHeight();
    hx::Region clip(state.first);
    clip.AssignIntersect(hx::Region(hx::Rect(-origin.x, -origin.y, width - origin.x, height - origin.y)));
    std::uint32_t* buffer = target.GetPixels();
    if (clip.IsEmpty() || !buffer) return;
    const hx::ColorFilter identity;
    const hx::Rect tiles = clip.GetRgnBox().Snap(kTileStep);
    for (int r = tiles.top / kTileSize; r < tiles.bottom / kTileSize; ++r) {
        for (int c = tiles.left / kTileSize; c < tiles.right / kTileSize; ++c) {
            const MicroTile* tile = GetTile(hx::Point(c, r), layer);
            TileMask partial;
            const TileMask* mask = nullptr;
            const hx::Rect rect(16 * c, 16 * r, 16 * c + 16, 16 * r + 16);
            if (!tile || !MaskFor(rect, clip, partial, mask)) continue;
            tile->CopyOut(buffer + static_cast<std::ptrdiff_t>(rect.top + origin.y) * width + rect.left + origin.x,
                          width, *mask, identity);
        }
    }
}

bool LayeredBitmapEx::CheckForDifference(hx::Point layerPosition, hx::Point bitmapPosition, const hx::Region& region,
                                         const hx::Bitmap& bitmap, int margin, hx::Region& changed) const {
    hx::threading::ReaderLock lock(this);
    if (region.IsEmpty()) return false;
    if (!mGrids[REFERENCE_LAYER]) {
        const hx::Rect box = region.GetRgnBox();
        changed.AddRect(hx::Rect(box.left, box.top - margin, box.right, box.bottom + margin));
        return true;
    }
    const hx::Point d(layerPosition.x - bitmapPosition.x, layerPosition.y - bitmapPosition.y);
    const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
    const std::uint32_t* pixels = bitmap.GetPixels();
    bool added = false;
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    for (const hx::Rect& rect : rects) {
        const hx::Rect k = Intersect(rect, hx::Rect(0, 0, width, height));
        const hx::Rect l = Moved(k, d);
        const hx::Rect tiles = l.Snap(kTileStep);
        for (int r = tiles.top / kTileSize; r < tiles.bottom / kTileSize; ++r) {
            for (int c = tiles.left / kTileSize; c < tiles.right / kTileSize; ++c) {
                const hx::Rect tile(16 * c, 16 * r, 16 * c + 16, 16 * r + 16);
                const MicroTile* reference = GetTile(hx::Point(c, r), REFERENCE_LAYER);
                if (reference && reference->GetType() == REFERENCE && pixels) {
                    const hx::Rect s = Moved(Intersect(l, tile), hx::Point(-tile.left, -tile.top));
                    // Only the pixels inside the buffer are read: s lies within k.
                    const std::uint32_t* at =
                        pixels + static_cast<std::ptrdiff_t>(tile.top - d.y) * width + (tile.left - d.x);
                    if (static_cast<const ReferenceTile*>(reference)->Equals(at, width, s)) continue;
                }
                hx::Rect diff = Intersect(Moved(tile, hx::Point(-d.x, -d.y)), k);
                diff = hx::Rect(diff.left - margin, diff.top - margin, diff.right + margin, diff.bottom + margin);
                changed.AddRect(diff.Snap(kTileStep));
                added = true;
            }
        }
    }
    return added;
}

}  // namespace bmp_processing
}  // namespace service_layer
