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

    // Copies the state bitmap onto target at the window's position, within
    // the window's region and target's clip region (the window's fill
    // colour where no tile is defined). A content whose output the sender
    // holds back (LockOutput) is not painted, so it never shows half-updated.
    hx::ErrorID Paint(hx::Bitmap& target) override {
        if (this->mOutputLocked) return hx::NoError;
        PaintInWindow(this->mStateBitmap, mPaintingExport, target);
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
    }

    ExportInterface mPaintingExport;
    // Tiles changed while the output was locked.
    hx::Region mPendingRegion;

private:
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
