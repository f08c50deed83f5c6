#pragma once
// The role layers of a bitmap content in their thin form. Painting applies
// a delta through the layer beneath and reports the changed tiles, scaled
// to pixels and placed at the window's position, to its collector, or
// keeps them pending while the sender holds the output back (LockOutput);
// recording writes the changed visible tiles into a recording movie frame
// by frame. The painting subsystem completes its layer in place.

#include <algorithm>
#include <cstdint>

#include "ContentPainting.h"
#include "ExportInterface.h"
#include "WindowBmpContentRMI.h"
#include "WindowRecordingCommands.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/MicroTile.h"
#include "graphic/Bitmap.h"
#include "mem/StatBitArray.h"
#include "swf/SWF_Movie.h"

namespace service_layer {

template <class t_Parent>
class WindowBmpContentPainting : public t_Parent {
public:
    typedef bmp_processing::LAYER LAYER;

    static constexpr std::int64_t kBmpContentTypeId = 2;
    // A tile covers 16 x 16 pixels.
    static constexpr int kTileSize = 16;

    explicit WindowBmpContentPainting(sl::SerialDomain* domain) : t_Parent(domain) {}
    ~WindowBmpContentPainting() override { this->disconnect_all(); }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    // Joins the content to the node's collector.
    void ConnectPaintingEvents(ExportInterface& parent) override { mPaintingExport.ConnectEvents(parent); }
    // Stores what the node's walk hands the content (its position above all).
    void UpdatePaintingRegion(const hx::Point& position, const hx::Region& window, hx::Region& covered,
                              const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                              bool visible) override {
        mPaintingExport.UpdateVisibleWindowRegion(position, window, covered, clip, fill, filter, visible);
    }

    // Draws the state bitmap at the window's place, within the window's
    // region and target's clip region (the window's fill colour where no
    // tile is defined); nothing while the window is not visible. While the
    // sender holds the output back (LockOutput), the tiles changed since
    // are drawn as they were before the lock, so the picture never shows a
    // delta half applied.
    hx::ErrorID Paint(hx::Bitmap& target) override {
        if (!mPaintingExport.mVisible) return hx::NoError;
        if (!this->mOutputLocked || mPendingRegion.IsEmpty()) {
            PaintInWindow(this->mStateBitmap, mPaintingExport, target);
            return hx::NoError;
        }
        hx::Region held;
        hx::Rectlist tiles;
        mPendingRegion.GetRegionData(tiles);
        const hx::Point at = mPaintingExport.mPosition;
        for (const hx::Rect& t : tiles)
            held.AddRect(hx::Rect(t.left * kTileSize + at.x, t.top * kTileSize + at.y, t.right * kTileSize + at.x,
                                  t.bottom * kTileSize + at.y));
        const hx::Region saved(target.GetClipping());
        hx::Region current(saved);
        current.AssignSubtract(held);
        target.SetClipping(current);
        PaintInWindow(this->mStateBitmap, mPaintingExport, target);
        held.AssignIntersect(saved);
        target.SetClipping(held);
        PaintInWindow(mHeldPicture, mPaintingExport, target);
        target.SetClipping(saved);
        return hx::NoError;
    }

    // A delta from a peer carries its true-colour tiles as DCT tiles: those
    // in the region's box turn back into true colour before the tiles move
    // into the state bitmap. The region is then reported, or kept pending
    // while the output is locked.
    void UpdateBitmapWithDelta(LAYER first, LAYER end, const hx::Region& tiles, const hx::BitArray& changed,
                               const bmp_processing::PaletteUpdate* update, bool fromPeer) {
        if (fromPeer && first <= bmp_processing::DCT_LAYER && bmp_processing::DCT_LAYER < end)
            this->mDeltaBitmap.TranscodeJpeg2TrueColor(tiles.GetRgnBox());
        if (this->mOutputLocked) HoldTiles(tiles);
        t_Parent::UpdateBitmapWithDelta(first, end, tiles, changed, update, fromPeer);
        if (this->mOutputLocked)
            mPendingRegion.AssignUnion(tiles);
        else
            Report(tiles);
    }

    // Stores the value; releasing the output reports what was held back, as one change.
    void HandleRpcLockOutput(bool& locked) {
        this->mOutputLocked = locked;
        if (locked || mPendingRegion.IsEmpty()) return;
        Report(mPendingRegion);
        mPendingRegion.Clear();
        hx::threading::WriterLock write(&mHeldPicture);
        for (int layer = 0; layer < bmp_processing::LAYER_END; ++layer)
            mHeldPicture.Delete(static_cast<LAYER>(layer));
    }

    ExportInterface mPaintingExport;
    // Tiles changed while the output was locked.
    hx::Region mPendingRegion;
    // Those tiles as they were when the lock began (what Paint shows there).
    bmp_processing::LayeredBitmapEx mHeldPicture{hx::Point(0, 0)};

private:
    // Keeps a copy of the state bitmap's drawn tiles at the positions of
    // tiles that are not held yet; the caller holds the state bitmap's lock.
    void HoldTiles(const hx::Region& tiles) {
        hx::Region fresh(tiles);
        fresh.AssignSubtract(mPendingRegion);
        if (fresh.IsEmpty()) return;
        hx::threading::WriterLock write(&mHeldPicture);
        if (!mHeldPicture.PreserveWorkSize(fresh.GetRgnBox(), bmp_processing::LAYER_END)) return;
        hx::Rectlist rects;
        fresh.GetRegionData(rects);
        for (const hx::Rect& r : rects)
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    for (LAYER layer : {bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER}) {
                        const bmp_processing::MicroTile* tile = this->mStateBitmap.GetTile(hx::Point(x, y), layer);
                        mHeldPicture.SetTile(hx::Point(x, y), layer, tile ? tile->Clone() : nullptr);
                    }
    }

    // Adds tiles, in pixels at the window's position, to the collector (when connected).
    void Report(const hx::Region& tiles) {
        ExportInterface::ChangeCollector* collector = mPaintingExport.mCollector;
        if (!collector) return;
        collector->AddScaledInvalidRegion(tiles, hx::Point(kTileSize, kTileSize), mPaintingExport.mPosition);
    }
};

// The recording layer of a bitmap content. Every delta that reaches the
// content, captured or received, marks its tiles in mChangedTiles and
// mPendingRegion; each recorded frame writes the pending tiles that are
// visible, not wholly covered and changed, as one palette and one DCT
// bitmap per rectangle, followed by one AddContent command that places
// them. Tiles count from the top-left corner of the window region's box,
// the content's origin. Everything runs under the manager's domain lock;
// a frame reads the layered bitmap under its read lock.
template <class t_Parent>
class WindowBmpContentRecording : public t_Parent {
public:
    typedef bmp_processing::LAYER LAYER;

    // Recording over the client layer gives 3, over the painting layer 4.
    static constexpr std::int64_t kBmpContentTypeId = t_Parent::kBmpContentTypeId + 2;
    static constexpr int kTileSize = 16;

    explicit WindowBmpContentRecording(sl::SerialDomain* domain) : t_Parent(domain), mMovie(nullptr) {}
    ~WindowBmpContentRecording() override { this->disconnect_all(); }

    bool HasRecordingAbilities() const override { return true; }
    void ConnectRecordingEvents(ExportInterface& parent, SWF_Movie* movie) override {
        mRecordingExport.ConnectEvents(parent);
        mMovie = movie;
    }
    std::string GetRecordingName() const override { return mRecordingExport.mName; }

    // Stores the placement (visible and covered tiles, content origin),
    // queues the tiles that became visible, and adds the content's largest
    // opaque rectangle to covered when shown and not translucent.
    void UpdateRecordingRegion(const hx::Point& origin, const hx::Region& window, hx::Region& covered,
                               const hx::Region& visibleArea, unsigned int fill, const hx::ColorFilter& filter,
                               bool shown) override {
        const hx::Rect box = window.GetRgnBox();
        const hx::Point at(origin.x + box.left, origin.y + box.top);
        hx::Region previouslyShown(mRecordingExport.mWindowRegion);
        previouslyShown.AssignSubtract(mRecordingExport.mCoveredRegion);
        hx::Region visible(window);
        visible.OffsetRgn(origin);
        visible.AssignIntersect(visibleArea);
        visible.OffsetRgn(hx::Point(-at.x, -at.y));
        ToTiles(visible, false);
        hx::Region coveredTiles(covered);
        coveredTiles.OffsetRgn(hx::Point(-at.x, -at.y));
        ToTiles(coveredTiles, true);
        mRecordingExport.UpdateVisibleWindowRegion(at, visible, coveredTiles, visibleArea, fill, filter, shown);
        hx::Region exposed(visible);
        exposed.AssignSubtract(coveredTiles);
        exposed.AssignSubtract(previouslyShown);
        if (!exposed.IsEmpty()) mPendingRegion.AssignUnion(exposed);
        recording::AddOpaqueCover(origin, window, filter, shown, covered);
    }

    // Writes the changed visible tiles (all visible tiles in a key frame)
    // and their AddContent; hx_CouldNotOpenFile without a movie.
    hx::ErrorID RecordFrame(bool key) override {
        if (!mMovie) return hx::hx_CouldNotOpenFile;
        const bmp_processing::LayeredBitmapEx& bitmap = this->mStateBitmap;
        const hx::Point grid = bitmap.GetSize();
        if (key) {
            mPendingRegion = mRecordingExport.mWindowRegion;
            mChangedTiles.Set(hx::Rect(0, 0, grid.x, grid.y));
        }
        if (mPendingRegion.IsEmpty()) return hx::NoError;
        hx::Region frameRegion(mPendingRegion);
        frameRegion.AssignIntersect(mRecordingExport.mWindowRegion);
        frameRegion.AssignIntersect(hx::Region(hx::Rect(0, 0, grid.x, grid.y)));
        frameRegion.AssignSubtract(mRecordingExport.mCoveredRegion);
        if (frameRegion.IsEmpty()) return hx::NoError;
        hx::StatBitArray selection(mChangedTiles.GetSize());
        selection.Set(frameRegion);
        const hx::Rect box = frameRegion.GetRgnBox();
        // Rows outside the frame's box hold no selected tile: only the box's
        // rows are intersected.
        selection.AssignIntersect(box.top, mChangedTiles, box.top, box.bottom - box.top);
        if (selection.GetSumSetPositions() == 0) return hx::NoError;
        if (box.right > selection.Width() || box.bottom > selection.Height())
            selection.Resize(hx::Point(std::max(box.right, selection.Width()), std::max(box.bottom, selection.Height())));
        SWF_Movie::ShapeList palette, dct;
        {
            hx::threading::ReaderLock read(&bitmap);
            recording::AddLayerBitmaps(mMovie, bitmap, frameRegion, bmp_processing::PALETTE_LAYER, selection.Bits(),
                                       palette);
            recording::AddLayerBitmaps(mMovie, bitmap, frameRegion, bmp_processing::DCT_LAYER, selection.Bits(), dct);
        }
        EncodeAddContent(hx::Point(0, 0), palette, dct);
        mPendingRegion.AssignSubtract(frameRegion);
        mChangedTiles.Reset(frameRegion);
        return hx::NoError;
    }

    // Notes the delta's tiles, then applies it through the layer beneath;
    // a shown content counts one change.
    void UpdateBitmapWithDelta(LAYER first, LAYER end, const hx::Region& tiles, const hx::BitArray& changed,
                               const bmp_processing::PaletteUpdate* update, bool fromPeer) {
        const hx::Point size(std::max(mChangedTiles.Width(), changed.Width()),
                             std::max(mChangedTiles.Height(), changed.Height()));
        if (size != mChangedTiles.GetSize()) mChangedTiles.Resize(size, false, nullptr);
        mChangedTiles.AssignUnion(0, changed, 0, changed.Height());
        mPendingRegion.AssignUnion(tiles);
        t_Parent::UpdateBitmapWithDelta(first, end, tiles, changed, update, fromPeer);
        if (mRecordingExport.mVisible && mRecordingExport.mCollector)
            mRecordingExport.mCollector->mChangeCount.increment();
    }

    void EncodeAddContent(const hx::Point& offset, const recording::Placements& palette,
                          const recording::Placements& dct) {
        recording::EncodeAddContent(mMovie, mRecordingExport.mName, offset, palette, dct);
    }

    // Tiles, relative to the content's origin, that the next frame looks at.
    hx::Region mPendingRegion;
    // One bit per tile holding pixels not yet written to the movie.
    hx::BitArray mChangedTiles;
    // Its position: the content's origin on the desktop; its window region:
    // the visible tiles; its covered region: the wholly covered tiles.
    ExportInterface mRecordingExport;
    SWF_Movie* mMovie;

private:
    // Pixels to tiles: every touched tile, or (inward) whole tiles only.
    static void ToTiles(hx::Region& region, bool inward) {
        region.AssignScale(hx::Point(1, 1), hx::Point(kTileSize, kTileSize), inward, hx::Point(kTileSize, kTileSize));
    }
};

}  // namespace service_layer
