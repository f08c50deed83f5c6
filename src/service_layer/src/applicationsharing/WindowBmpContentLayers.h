#pragma once
// The role layers of a bitmap content in their thin form. Painting applies
// a delta through the layer beneath and reports the changed tiles, scaled
// to pixels and placed at the window's position, to its collector, or
// keeps them pending while the sender holds the output back (LockOutput);
// recording applies a delta through the layer beneath and notes the
// changed tiles for the next frame. The painting and recording subsystems
// complete them in place.

#include <cstdint>

#include "ContentPainting.h"
#include "ExportInterface.h"
#include "WindowBmpContentRMI.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/MicroTile.h"
#include "graphic/Bitmap.h"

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

template <class t_Parent>
class WindowBmpContentRecording : public t_Parent {
public:
    typedef bmp_processing::LAYER LAYER;

    // Recording over the client layer gives 3, over the painting layer 4.
    static constexpr std::int64_t kBmpContentTypeId = t_Parent::kBmpContentTypeId + 2;

    explicit WindowBmpContentRecording(sl::SerialDomain* domain) : t_Parent(domain), mMovie(nullptr) {}
    ~WindowBmpContentRecording() override { this->disconnect_all(); }

    bool HasRecordingAbilities() const override { return true; }
    void ConnectRecordingEvents(ExportInterface& parent, SWF_Movie* movie) override {
        mRecordingExport.ConnectEvents(parent);
        mMovie = movie;
    }
    std::string GetRecordingName() const override { return mRecordingExport.mName; }
    void UpdateRecordingRegion(const hx::Point& position, const hx::Region& window, hx::Region& covered,
                               const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                               bool visible) override {
        mRecordingExport.UpdateVisibleWindowRegion(position, window, covered, clip, fill, filter, visible);
    }

    // Applies the delta through the layer beneath and notes its tiles for the next frame.
    void UpdateBitmapWithDelta(LAYER first, LAYER end, const hx::Region& tiles, const hx::BitArray& changed,
                               const bmp_processing::PaletteUpdate* update, bool fromPeer) {
        t_Parent::UpdateBitmapWithDelta(first, end, tiles, changed, update, fromPeer);
        mFrameRegion.AssignUnion(tiles);
    }

    ExportInterface mRecordingExport;
    SWF_Movie* mMovie;
    // Tiles changed since the last recorded frame.
    hx::Region mFrameRegion;
};

}  // namespace service_layer
