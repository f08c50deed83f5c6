// Painting a layered bitmap into a bitmap, and the difference check of a
// captured bitmap against the reference layer.
#include <algorithm>
#include <cstdint>
#include <vector>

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

// Sorts the tiles of one tile row at a time against a banded region (given
// as its box list), without a region operation per tile: whole tiles are
// copied as they are, and only the tiles at the region's edges get a mask.
// Tile c of a row starts at x = left + 16 * c; the rows come top to bottom.
class TileRowCover {
public:
    enum Cover : std::uint8_t { kNone, kSome, kWhole };

    TileRowCover(const hx::RgnData& region, long long left, int first, int end)
        : mBoxes(region.rects), mCount(region.numRects), mLeft(left), mFirst(first), mEnd(end),
          mCover(static_cast<std::size_t>(end - first)), mWhole(mCover.size()) {}

    // Sorts the tiles of the row whose pixel rows are [top, top + 16). A tile
    // is whole when the bands of boxes overlapping the row leave no pixel row
    // out and each band holds the tile whole (the boxes of a band never
    // touch, so a whole tile lies in one box); some when a box reaches into it.
    void SortRow(long long top) {
        mTop = top;
        while (mNext < mCount && mBoxes[mNext].y2 <= top) ++mNext;
        std::fill(mCover.begin(), mCover.end(), kNone);
        std::fill(mWhole.begin(), mWhole.end(), 0);
        int bands = 0;
        long long reached = top;
        bool gapless = true;
        mStop = mNext;
        while (mStop < mCount && mBoxes[mStop].y1 < top + kTileSize) {
            const std::int32_t y1 = mBoxes[mStop].y1;
            if (y1 > reached) gapless = false;
            reached = mBoxes[mStop].y2;
            ++bands;
            for (; mStop < mCount && mBoxes[mStop].y1 == y1; ++mStop) {
                const long long x1 = mBoxes[mStop].x1 - mLeft, x2 = mBoxes[mStop].x2 - mLeft;
                for (int c = Column(FloorDiv(x1)), e = Column(CeilDiv(x2)); c < e; ++c) mCover[c - mFirst] = kSome;
                for (int c = Column(CeilDiv(x1)), e = Column(FloorDiv(x2)); c < e; ++c) ++mWhole[c - mFirst];
            }
        }
        if (!gapless || reached < top + kTileSize) return;
        for (std::size_t c = 0; c < mCover.size(); ++c)
            if (mWhole[c] == bands) mCover[c] = kWhole;
    }
    Cover At(int c) const { return c >= mFirst && c < mEnd ? mCover[c - mFirst] : kNone; }
    // The pixels of tile c of the row that the boxes cover.
    void MaskOf(int c, TileMask& mask) const {
        mask.reset();
        const long long tileLeft = mLeft + 16LL * c;
        for (int i = mNext; i < mStop; ++i) {
            const hx::RgnBox& b = mBoxes[i];
            mask.AddRect(hx::Rect(Inside(b.x1 - tileLeft), Inside(b.y1 - mTop), Inside(b.x2 - tileLeft),
                                  Inside(b.y2 - mTop)));
        }
    }

private:
    static long long FloorDiv(long long v) { return v >= 0 ? v / kTileSize : -((kTileSize - 1 - v) / kTileSize); }
    static long long CeilDiv(long long v) { return -FloorDiv(-v); }
    static int Cut(long long v, int low, int high) {
        return static_cast<int>(std::min<long long>(std::max<long long>(v, low), high));
    }
    static int Inside(long long v) { return Cut(v, 0, kTileSize); }
    int Column(long long c) const { return Cut(c, mFirst, mEnd); }

    const hx::RgnBox* mBoxes;
    int mCount;
    long long mLeft;
    int mFirst, mEnd;
    std::vector<Cover> mCover;
    std::vector<int> mWhole;
    long long mTop = 0;
    // The boxes overlapping the current row: [mNext, mStop).
    int mNext = 0, mStop = 0;
};

// Asks for the bytes of a tile (at most a true-colour tile's) ahead of
// their use: the tiles of a window lie spread over the heap, and waiting for
// each one in turn costs more than copying it.
void Prefetch(const MicroTile* tile) {
    if (!tile) return;
    const char* bytes = reinterpret_cast<const char*>(tile);
    for (std::size_t at = 0; at < sizeof(TrueColorTile); at += 64) __builtin_prefetch(bytes + at);
}

// The 16 x 16 pixels of a frame of width x height words (rows width apart)
// that a tile with its top-left pixel at (x, y) covers. A tile wholly inside
// the frame is used in place; one that reaches past an edge goes through a
// copy of the part inside, so no address outside the frame is ever formed,
// not even for pixels that a mask leaves alone.
template <typename Word>
class FrameTile {
public:
    FrameTile(Word* frame, int width, int height, long long x, long long y)
        : mFrame(frame), mWidth(width), mX(x), mY(y), mLeft(Inside(-x)), mTop(Inside(-y)),
          mRight(Inside(width - x)), mBottom(Inside(height - y)) {
        if (mLeft == 0 && mTop == 0 && mRight == kTileSize && mBottom == kTileSize) {
            mAt = frame + Index(0, 0);
            return;
        }
        if (mLeft >= mRight) return;
        for (int v = mTop; v < mBottom; ++v)
            std::copy(frame + Index(mLeft, v), frame + Index(mRight, v), mCopy + v * kTileSize + mLeft);
    }
    // The tile's top-left pixel; rows are Stride() words apart.
    Word* Pixels() { return mAt ? mAt : mCopy; }
    int Stride() const { return mAt ? mWidth : kTileSize; }
    // Writes the masked pixels of a copied edge tile back into the frame.
    void Store(const TileMask& mask) {
        if (mAt) return;
        mask.ForEach([&](int p) {
            const int u = p % kTileSize, v = p / kTileSize;
            if (u >= mLeft && u < mRight && v >= mTop && v < mBottom) mFrame[Index(u, v)] = mCopy[p];
        });
    }

private:
    static int Inside(long long v) { return static_cast<int>(std::min<long long>(std::max<long long>(v, 0), kTileSize)); }
    // The frame index of tile pixel (u, v), which must lie inside the frame.
    std::ptrdiff_t Index(int u, int v) const {
        return static_cast<std::ptrdiff_t>(mY + v) * mWidth + static_cast<std::ptrdiff_t>(mX + u);
    }

    Word* mFrame;
    int mWidth;
    long long mX, mY;
    int mLeft, mTop, mRight, mBottom;
    Word* mAt = nullptr;
    std::uint32_t mCopy[kTilePixels];
};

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
    if (!buffer) return;
    const hx::Point shift(origin.x - offset.x, origin.y - offset.y);
    const int first = tiles.left / kTileSize, end = tiles.right / kTileSize;
    TileRowCover cover(pixels.Engine(), shift.x, first, end);
    const FilterTable table(filter);
    for (int r = tiles.top / kTileSize; r < tiles.bottom / kTileSize; ++r) {
        cover.SortRow(16LL * r + shift.y);
        // The grid rows of the two layers; positions off the grid have no tile.
        const auto gridRow = [&](LAYER layer) -> const MicroTile* const* {
            if (r < 0 || r >= mHeight || !mGrids[layer]) return nullptr;
            return &mGrids[layer][static_cast<std::size_t>(r) * mWidth];
        };
        const MicroTile* const* paletteRow = gridRow(PALETTE_LAYER);
        const MicroTile* const* trueColorRow = gridRow(TRUECOLOR_LAYER);
        const auto tileAt = [&](const MicroTile* const* row, int c) -> const MicroTile* {
            return row && c >= 0 && c < mWidth ? row[c] : nullptr;
        };
        for (int c = first; c < end; ++c) {
            const TileRowCover::Cover covered = cover.At(c);
            if (covered == TileRowCover::kNone) continue;
            if (cover.At(c + 2) != TileRowCover::kNone) Prefetch(tileAt(trueColorRow, c + 2));
            TileMask partial;
            const TileMask* mask = &TileMask::g_allSet;
            if (covered == TileRowCover::kSome) {
                cover.MaskOf(c, partial);
                mask = &partial;
            }
            const MicroTile* p = tileAt(paletteRow, c);
            const MicroTile* t = tileAt(trueColorRow, c);
            const TrueColorTile& trueColor =
                t && t->GetType() == TRUE_COLOR ? static_cast<const TrueColorTile&>(*t) : backgroundTile;
            FrameTile<std::uint32_t> destination(buffer, width, height, 16LL * c + shift.x, 16LL * r + shift.y);
            if (p && LayerOfType(p->GetType()) == PALETTE_LAYER)
                static_cast<const PaletteBasedTile*>(p)->CopyOut(destination.Pixels(), destination.Stride(),
                                                                 trueColor.Pixels(), kTileSize, *mask, filter);
            else
                trueColor.CopyOut(destination.Pixels(), destination.Stride(), *mask, table);
            destination.Store(*mask);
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
            FrameTile<std::uint32_t> destination(buffer, width, height, 16LL * c + origin.x, 16LL * r + origin.y);
            tile->CopyOut(destination.Pixels(), destination.Stride(), *mask, identity);
            destination.Store(*mask);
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
                    // Only the pixels inside the buffer are read: s lies within k.
                    const hx::Rect s = Moved(Intersect(l, tile), hx::Point(-tile.left, -tile.top));
                    FrameTile<const std::uint32_t> at(pixels, width, height, 16LL * c - d.x, 16LL * r - d.y);
                    if (static_cast<const ReferenceTile*>(reference)->Equals(at.Pixels(), at.Stride(), s)) continue;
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
