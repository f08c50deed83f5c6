#pragma once
// The painting and recording layers of a metafile content. The painting
// layer: Every tile is drawn into a
// render bitmap the size of the window's box (window coordinates, over the
// window's fill colour), the cells the tiles touch become true-colour tiles
// of a layered picture, and Paint draws that picture at the window's place.
// The tiles keep their exact pixels: the composition shows what the
// metafile drawing produced. Each tile change reports the old and the new
// desktop area of the tile to the window's collector.
//
// Everything runs under the domain's lock; Paint reads the picture under
// its read lock, which the rendering step's swap takes for writing. The
// recording layer renders a picture of its own for the movie (below).

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "ContentPainting.h"
#include "ExportInterface.h"
#include "FullLog.h"
#include "WindowEmfContentRMI.h"
#include "WindowRecordingCommands.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PixelMask.h"
#include "bitmap_compression/TrueColorTile.h"
#include "mem/BitArray.h"
#include "graphic/Bitmap.h"
#include "swf/SWF_Movie.h"
#include "time/LayerTimer.h"

namespace service_layer {

template <class t_Parent>
class WindowEmfContentPainting : public t_Parent {
public:
    // Pixels per side of a picture tile.
    static constexpr int kTileSize = 16;
    // The metafile refresh interval in microseconds.
    static constexpr unsigned int kRepaintIntervalQs = 200000;

    explicit WindowEmfContentPainting(sl::SerialDomain* domain)
        : t_Parent(domain),
          mRepaintTimerId(hx::LayerTimer::INVALID_HANDLE),
          mRepaintSecond(0),
          mLayeredBitmap(hx::Point(0, 0)),
          mWorkLayeredBitmap(hx::Point(0, 0)) {}
    ~WindowEmfContentPainting() override {
        KillRepaintTimer();
    }

    hx::ErrorID HasPaintingAbilities() const override { return hx::NoError; }
    // Joins the content to the node's collector.
    void ConnectPaintingEvents(ExportInterface& parent) override { mPaintingExport.ConnectEvents(parent); }
    // Stores what the node's walk hands the content; a new window box or
    // fill colour renders the tiles again, since both shape the picture.
    void UpdatePaintingRegion(const hx::Point& position, const hx::Region& window, hx::Region& covered,
                              const hx::Region& clip, unsigned int fill, const hx::ColorFilter& filter,
                              bool visible) override {
        const hx::Rect box = mPaintingExport.mWindowRegion.GetRgnBox();
        const std::uint32_t oldFill = mPaintingExport.mFillColor;
        mPaintingExport.UpdateVisibleWindowRegion(position, window, covered, clip, fill, filter, visible);
        if (!(window.GetRgnBox() == box) || fill != oldFill) UpdateLayeredBitmapW_Emf();
    }

    // Draws the rendered picture at the window's place, clipped to the
    // window's region; nothing while the window is not visible.
    hx::ErrorID Paint(hx::Bitmap& target) override {
        if (!mPaintingExport.mVisible || mPaintingExport.mWindowRegion.IsEmpty()) return hx::NoError;
        PaintInWindow(mLayeredBitmap, mPaintingExport, target);
        return hx::NoError;
    }

    // Adds or replaces tile id; a replaced tile's area is reported as well
    // as the new one.
    void HandleRpcAddEmf(std::uint16_t& id, EmfTile& tile) {
        const auto found = this->mTiles.find(id);
        if (found != this->mTiles.end()) ReportVisibleRect(mPaintingExport, AreaOf(found->second.mPlacement));
        t_Parent::HandleRpcAddEmf(id, tile);
        UpdateLayeredBitmapW_Emf();
        ReportVisibleRect(mPaintingExport, AreaOf(tile.mPlacement));
    }
    // Removes tile id and reports its area; an unknown id is logged and the
    // picture is rendered all the same.
    void HandleRpcEraseEmf(std::uint16_t& id) {
        const auto found = this->mTiles.find(id);
        if (found == this->mTiles.end()) {
            HX_LOG_THIS(hx::LogError, this) << "delete non existing grafik: " << id << std::endl;
            UpdateLayeredBitmapW_Emf();
            return;
        }
        const hx::RelativeRectRegion placement = found->second.mPlacement;
        t_Parent::HandleRpcEraseEmf(id);
        ReportVisibleRect(mPaintingExport, AreaOf(placement));
        UpdateLayeredBitmapW_Emf();
    }
    // Moves or changes tile id, reporting its old and new areas; an unknown
    // id changes nothing and is not logged.
    void HandleRpcSetEmfProperties(std::uint16_t& id, hx::RelativeRectRegion& placement, std::uint8_t& property,
                                   bool& drawFlag) {
        const auto found = this->mTiles.find(id);
        if (found != this->mTiles.end()) {
            const hx::RelativeRectRegion old = found->second.mPlacement;
            t_Parent::HandleRpcSetEmfProperties(id, placement, property, drawFlag);
            ReportVisibleRect(mPaintingExport, AreaOf(old));
            ReportVisibleRect(mPaintingExport, AreaOf(placement));
        }
        UpdateLayeredBitmapW_Emf();
    }

    // The rendering step: draws every tile into the render bitmap and moves
    // the cells they touch into the layered picture, replacing all it held.
    // Starts the refresh timer while a metafile drawing asks for refreshing
    // and stops it otherwise.
    void UpdateLayeredBitmapW_Emf() {
        const hx::Rect box = mPaintingExport.mWindowRegion.GetRgnBox();
        const int maxSide = bmp_processing::LayeredBitmapEx::kMaxTiles * kTileSize;
        const int width = RoundUp(box.right < maxSide ? box.right : maxSide);
        const int height = RoundUp(box.bottom < maxSide ? box.bottom : maxSide);
        const hx::Point grid(width / kTileSize, height / kTileSize);
        bool refresh = false;
        hx::Region drawn;
        mWorkLayeredBitmap.Delete(bmp_processing::TRUECOLOR_LAYER);
        mWorkLayeredBitmap.Resize(grid);
        if (grid.x > 0 && grid.y > 0 && !this->mTiles.empty()) {
            if (!mRenderBitmap || mRenderBitmap->GetWidth() != width || mRenderBitmap->GetHeight() != height)
                mRenderBitmap = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false));
            hx::threading::Lock renderLock(mRenderBitmap.get());
            const hx::Rect whole(0, 0, width, height);
            mRenderBitmap->SetClipping(hx::Region(whole));
            mRenderBitmap->SetOrigin(hx::Point(0, 0));
            mRenderBitmap->FillRect(whole, hx::RGBQUAD(mPaintingExport.mFillColor));
            for (const auto& entry : this->mTiles) {
                const EmfTile& tile = entry.second;
                const hx::Rect area = tile.mPlacement.Absolute(box);
                if (!tile.mPicture || area.IsEmpty()) continue;
                mRenderBitmap->SetOrigin(hx::Point(area.left, area.top));
                refresh |= tile.mPicture->BitBlt(*mRenderBitmap, hx::Point(area.right - area.left, area.bottom - area.top),
                                                 tile.mPlacement, tile.mDrawFlag, nullptr);
                drawn.AddRect(area);
            }
            mRenderBitmap->SetOrigin(hx::Point(0, 0));
            drawn.AssignIntersect(hx::Region(whole));
            CopyTiles(drawn);
        }
        {
            hx::threading::WriterLock write(&mLayeredBitmap);
            mLayeredBitmap.Delete(bmp_processing::TRUECOLOR_LAYER);
            mLayeredBitmap.Resize(grid);
            hx::BitArray all(grid);
            all.Set(hx::Rect(0, 0, grid.x, grid.y));
            mLayeredBitmap.Update(hx::Point(0, 0), mWorkLayeredBitmap, hx::Rect(0, 0, grid.x, grid.y),
                                  bmp_processing::TRUECOLOR_LAYER, bmp_processing::DCT_LAYER, all);
        }
        if (refresh && mRepaintTimerId == hx::LayerTimer::INVALID_HANDLE) {
            hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
            const unsigned int tickQs = timer->GetTickQs();
            const int interval = static_cast<int>(kRepaintIntervalQs / (tickQs ? tickQs : 1));
            mRepaintTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &RefreshRepaintEmf, this, interval,
                                              this->GetDomainLock(), hx::StackTimerName(__PRETTY_FUNCTION__, 453));
        } else if (!refresh) {
            KillRepaintTimer();
        }
    }

    // The refresh timer's callback: notes the current wall-clock second.
    static void RefreshRepaintEmf(void* argument, const unsigned long long&) {
        WindowEmfContentPainting* self = static_cast<WindowEmfContentPainting*>(argument);
        const std::time_t now = std::time(nullptr);
        if (now != self->mRepaintSecond) self->mRepaintSecond = now;
    }

    ExportInterface mPaintingExport;
    unsigned int mRepaintTimerId;
    std::time_t mRepaintSecond;
    // The rendered picture of all tiles (window coordinates); what Paint draws.
    bmp_processing::LayeredBitmapEx mLayeredBitmap;
    // Where the rendering step builds the next picture.
    bmp_processing::LayeredBitmapEx mWorkLayeredBitmap;
    // The pixels the tiles are drawn into.
    hx::smart_ptr::Ptr<hx::Bitmap> mRenderBitmap;

private:
    static int RoundUp(int side) { return side <= 0 ? 0 : (side + kTileSize - 1) / kTileSize * kTileSize; }
    // A tile's area on the desktop: its placement resolved against the
    // window's box, at the window's place.
    hx::Rect AreaOf(const hx::RelativeRectRegion& placement) const {
        hx::Rect area = placement.Absolute(mPaintingExport.mWindowRegion.GetRgnBox());
        const hx::Point at = mPaintingExport.mPosition;
        return hx::Rect(area.left + at.x, area.top + at.y, area.right + at.x, area.bottom + at.y);
    }
    // Every cell that drawn touches becomes a true-colour tile of the work picture.
    void CopyTiles(const hx::Region& drawn) {
        const hx::Rect cells = drawn.GetRgnBox();
        const int stride = mRenderBitmap->GetWidth();
        const std::uint32_t* pixels = mRenderBitmap->GetPixels();
        for (int y = cells.top / kTileSize; y * kTileSize < cells.bottom; ++y)
            for (int x = cells.left / kTileSize; x * kTileSize < cells.right; ++x) {
                const hx::Rect cell(x * kTileSize, y * kTileSize, (x + 1) * kTileSize, (y + 1) * kTileSize);
                if (!drawn.RectInRegion(cell)) continue;
                bmp_processing::MicroTile* tile = bmp_processing::MicroTile::Create(bmp_processing::TRUE_COLOR);
                tile->CopyIn(pixels + static_cast<std::ptrdiff_t>(cell.top) * stride + cell.left, stride,
                             TileMask::g_allSet);
                mWorkLayeredBitmap.SetTile(hx::Point(x, y), bmp_processing::TRUECOLOR_LAYER, tile);
            }
    }
    void KillRepaintTimer() { KillPaintingTimer(mRepaintTimerId, this->GetDomainLock()); }
};

// Draws one metafile tile into target at target's origin in a rectangle of
// size; true when the picture changes by itself and wants redrawing. The
// recording layer draws through a replaceable function of this form.
typedef bool (*EmfTileDraw)(const hx::Emf& picture, hx::Bitmap& target, hx::Point size,
                            const hx::RelativeRectRegion& placement, bool flag,
                            hx::configuration::PropertyStoreInterface* properties);

// The metafile's own drawing.
inline bool DrawEmfTile(const hx::Emf& picture, hx::Bitmap& target, hx::Point size,
                        const hx::RelativeRectRegion& placement, bool flag,
                        hx::configuration::PropertyStoreInterface* properties) {
    return picture.BitBlt(target, size, placement, flag, properties);
}

// The recording layer of a metafile content. The tile calls only mark the
// content dirty; a recorded frame renders the tiles again when dirty (or,
// while a tile animates, once per wall-clock second) in bands of 48 rows,
// classifies each band against the picture recorded so far, and writes the
// changed tiles as palette and DCT bitmaps followed by one AddContent, as a
// bitmap content does. Pixel and tile coordinates count from the top-left
// corner of the window region's box. Handlers and the recording pass run
// under the manager's domain lock; the movie reads mRecordBitmap under its
// read lock. Where both bitmaps are held, mWorkBitmap's lock comes first, as
// the classifier takes its target before its reference (the order every
// content keeps for its delta and state bitmaps).
template <class t_Parent>
class WindowEmfContentRecording : public t_Parent {
public:
    static constexpr int kTileSize = 16;
    // Rows of one rendered band.
    static constexpr int kBandRows = 48;
    // The refresh interval of an animated content in microseconds.
    static constexpr unsigned int kRefreshIntervalQs = 200000;

    explicit WindowEmfContentRecording(sl::SerialDomain* domain)
        : t_Parent(domain),
          mMovie(nullptr),
          mAnimated(false),
          mDirty(false),
          mRefreshTimer(hx::LayerTimer::INVALID_HANDLE),
          mLastRenderTime(0),
          mRecordBitmap(hx::Point(0, 0)),
          mWorkBitmap(hx::Point(0, 0)),
          mDraw(&DrawEmfTile) {}
    ~WindowEmfContentRecording() override { KillPaintingTimer(mRefreshTimer, this->GetDomainLock()); }

    bool HasRecordingAbilities() const override { return true; }
    void ConnectRecordingEvents(ExportInterface& parent, SWF_Movie* movie) override {
        mRecordingExport.ConnectEvents(parent);
        mMovie = movie;
    }
    std::string GetRecordingName() const override { return mRecordingExport.mName; }

    // Stores the placement; the content is dirty when a tile lands
    // elsewhere in the new box (or, filling its background, the fill colour
    // changed). Adds the largest opaque rectangle to covered when shown and
    // not translucent; the content itself is recorded even where covered.
    void UpdateRecordingRegion(const hx::Point& origin, const hx::Region& window, hx::Region& covered,
                               const hx::Region& visibleArea, unsigned int fill, const hx::ColorFilter& filter,
                               bool shown) override {
        const hx::Rect oldBox = mRecordingExport.mWindowRegion.GetRgnBox();
        const hx::Rect newBox = window.GetRgnBox();
        const bool sameShape =
            mRecordingExport.mWindowRegion.Equals(window, hx::Point(oldBox.left - newBox.left, oldBox.top - newBox.top));
        if (!sameShape && !(PlacedTiles(oldBox) == PlacedTiles(newBox))) mDirty = true;
        if (this->mFillBackground && fill != mRecordingExport.mFillColor) mDirty = true;
        mRecordingExport.UpdateVisibleWindowRegion(origin, window, covered, visibleArea, fill, filter, shown);
        recording::AddOpaqueCover(origin, window, filter, shown, covered);
    }

    // Renders when due, then writes the changed tiles of the picture (every
    // placed tile in a key frame) and their AddContent. A hidden content
    // writes nothing and keeps what is pending.
    hx::ErrorID RecordFrame(bool key) override {
        if (!mMovie) return hx::hx_CouldNotOpenFile;
        if (!mRecordingExport.mVisible) return hx::NoError;
        if (key) {
            mPendingRegion.Clear();
            mChangedTiles.Reset(hx::Rect(0, 0, mChangedTiles.Width(), mChangedTiles.Height()));
            const hx::Rect box = ContentBox();
            for (const auto& entry : this->mTiles) {
                const hx::Rect placed = entry.second.mPlacement.Absolute(box);
                mPendingRegion.AddRect(placed);
                hx::Rect tiles = placed.Snap(hx::Point(kTileSize, kTileSize));
                tiles = hx::Rect(tiles.left / kTileSize, tiles.top / kTileSize, tiles.right / kTileSize,
                                 tiles.bottom / kTileSize);
                GrowChangedTiles(hx::Point(tiles.right, tiles.bottom));
                mChangedTiles.Set(tiles);
            }
        }
        const std::time_t now = std::time(nullptr);
        if ((mAnimated && now != mLastRenderTime) || mDirty) {
            UpdateLayeredBitmapW_Emf();
            mLastRenderTime = now;
            mDirty = false;
        }
        if (mPendingRegion.IsEmpty()) return hx::NoError;
        hx::Region frameRegion(mPendingRegion);
        frameRegion.AssignIntersect(ContentRegion());
        if (frameRegion.IsEmpty()) return hx::NoError;
        hx::BitArray selection(mChangedTiles);
        hx::Region frameTiles(frameRegion);
        frameTiles.AssignScale(hx::Point(1, 1), hx::Point(kTileSize, kTileSize), false, hx::Point(kTileSize, kTileSize));
        const hx::Rect tileBox = frameTiles.GetRgnBox();
        if (tileBox.right > selection.Width() || tileBox.bottom > selection.Height())
            selection.Resize(hx::Point(std::max(tileBox.right, selection.Width()),
                                       std::max(tileBox.bottom, selection.Height())),
                             false, nullptr);
        SWF_Movie::ShapeList palette, dct;
        {
            hx::threading::ReaderLock read(&mRecordBitmap);
            recording::AddLayerBitmaps(mMovie, mRecordBitmap, frameTiles, bmp_processing::PALETTE_LAYER, selection,
                                       palette);
            recording::AddLayerBitmaps(mMovie, mRecordBitmap, frameTiles, bmp_processing::DCT_LAYER, selection, dct);
        }
        EncodeAddContent(hx::Point(0, 0), palette, dct);
        mPendingRegion.AssignSubtract(frameRegion);
        mChangedTiles.AssignSubtract(0, selection, 0, std::min(selection.Height(), mChangedTiles.Height()));
        return hx::NoError;
    }

    // The tile calls: the layer beneath stores the change, this one marks
    // the content for rendering at the next frame and counts a change.
    void HandleRpcAddEmf(std::uint16_t& id, EmfTile& tile) {
        t_Parent::HandleRpcAddEmf(id, tile);
        MarkDirty();
    }
    void HandleRpcEraseEmf(std::uint16_t& id) {
        t_Parent::HandleRpcEraseEmf(id);
        MarkDirty();
    }
    // An id that is not in the tile map changes nothing at all.
    void HandleRpcSetEmfProperties(std::uint16_t& id, hx::RelativeRectRegion& placement, std::uint8_t& property,
                                   bool& drawFlag) {
        if (this->mTiles.find(id) == this->mTiles.end()) return;
        t_Parent::HandleRpcSetEmfProperties(id, placement, property, drawFlag);
        MarkDirty();
    }
    void HandleRpcPushBackEmfRecord(std::uint16_t&, hx::mem::MemoryAtomList&) { MarkDirty(); }
    void HandleRpcRemoveEmfRecord(std::uint16_t&, std::uint32_t&) { MarkDirty(); }

    // Renders the content band by band into mRecordBitmap: each band is
    // drawn, classified against what mRecordBitmap holds, and its changed
    // tiles move into mRecordBitmap, mChangedTiles and mPendingRegion.
    // Starts the refresh timer while a tile animates, stops it otherwise.
    hx::ErrorID UpdateLayeredBitmapW_Emf() {
        const int maxSide = bmp_processing::LayeredBitmapEx::kMaxTiles * kTileSize;
        const hx::Rect box = ContentBox();
        const int width = std::min(box.right - box.left, maxSide);
        const int height = std::min(box.bottom - box.top, maxSide);
        mAnimated = false;
        if (!mBandBitmap || (width >= 1 && (mBandBitmap->GetWidth() < width || mBandBitmap->GetHeight() < kBandRows)))
            // A new band starts in the fill colour, so that pixels no tile
            // draws are the same in every rendering.
            mBandBitmap = hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, width > 0 ? kBandRows : 0, false,
                                                                        mRecordingExport.mFillColor & 0xFFFFFFu));
        if (width > 0 && height > 0) {
            // The grid follows the content's box snapped to whole bands, so
            // rows added by a taller content are recorded as they change.
            const hx::Rect cells = hx::Rect(0, 0, width, height).Snap(hx::Point(kTileSize, kBandRows));
            const hx::Rect grid(0, 0, cells.right / kTileSize, cells.bottom / kTileSize);
            const hx::Point size = mRecordBitmap.GetSize();
            if (size.x < grid.right || size.y < grid.bottom) {
                hx::threading::WriterLock work(&mWorkBitmap);
                hx::threading::WriterLock record(&mRecordBitmap);
                mRecordBitmap.PreserveWorkSize(grid, bmp_processing::LAYER_END);
                mWorkBitmap.PreserveWorkSize(grid, bmp_processing::LAYER_END);
            }
            for (int y = 0; y < height; y += kBandRows) RenderBand(y, width, std::min(kBandRows, height - y));
        }
        if (!mAnimated) {
            KillPaintingTimer(mRefreshTimer, this->GetDomainLock());
        } else if (mRefreshTimer == hx::LayerTimer::INVALID_HANDLE) {
            hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
            mRefreshTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &RefreshRecordEmf, this,
                                            RefreshIntervalTicks(), this->GetDomainLock(),
                                            hx::StackTimerName(__PRETTY_FUNCTION__, 458));
        }
        return hx::NoError;
    }

    // The refresh timer's callback: frames render an animated content by
    // themselves, so it has nothing to do.
    static void RefreshRecordEmf(void*, const unsigned long long&) {}
    // The refresh interval in timer ticks.
    static int RefreshIntervalTicks() {
        const unsigned int tickQs = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs();
        return static_cast<int>(kRefreshIntervalQs / (tickQs ? tickQs : 1));
    }

    void EncodeAddContent(const hx::Point& offset, const recording::Placements& palette,
                          const recording::Placements& dct) {
        recording::EncodeAddContent(mMovie, mRecordingExport.mName, offset, palette, dct);
    }

    // Its window region: the node's region as passed (node coordinates).
    ExportInterface mRecordingExport;
    bmp_processing::ClassifyTile mClassifier;
    SWF_Movie* mMovie;
    // The last rendering drew a tile that changes by itself.
    bool mAnimated;
    // Tiles, their properties or their placement changed since the last rendering.
    bool mDirty;
    unsigned int mRefreshTimer;
    // The wall-clock second of the last rendering by a frame.
    std::time_t mLastRenderTime;
    // The rendered picture as recorded (content tiles); the movie reads it.
    bmp_processing::LayeredBitmapEx mRecordBitmap;
    // Where each band is classified before its changed tiles move on.
    bmp_processing::LayeredBitmapEx mWorkBitmap;
    // One band of the content (content width x 48 rows).
    hx::smart_ptr::Ptr<hx::Bitmap> mBandBitmap;
    // Content pixels the next frame writes.
    hx::Region mPendingRegion;
    // One bit per tile of mRecordBitmap holding pixels not yet written.
    hx::BitArray mChangedTiles;
    // How a tile is drawn (a test replaces it).
    EmfTileDraw mDraw;

private:
    // The window region's box moved to (0, 0): the content's own area.
    hx::Rect ContentBox() const {
        const hx::Rect box = mRecordingExport.mWindowRegion.GetRgnBox();
        if (box.IsEmpty()) return hx::Rect(0, 0, 0, 0);
        return hx::Rect(0, 0, box.right - box.left, box.bottom - box.top);
    }
    // The window region in content coordinates.
    hx::Region ContentRegion() const {
        hx::Region region(mRecordingExport.mWindowRegion);
        const hx::Rect box = region.GetRgnBox();
        region.OffsetRgn(hx::Point(-box.left, -box.top));
        return region;
    }
    // Where the tiles land in a box of the given size (content coordinates).
    hx::Region PlacedTiles(const hx::Rect& box) const {
        const hx::Rect content(0, 0, box.right - box.left, box.bottom - box.top);
        hx::Region placed;
        for (const auto& entry : this->mTiles) placed.AddRect(entry.second.mPlacement.Absolute(content));
        return placed;
    }
    void GrowChangedTiles(const hx::Point& size) {
        if (size.x <= mChangedTiles.Width() && size.y <= mChangedTiles.Height()) return;
        mChangedTiles.Resize(hx::Point(std::max(size.x, mChangedTiles.Width()), std::max(size.y, mChangedTiles.Height())),
                             false, nullptr);
    }
    // When shown and bound: the content wants a frame.
    void MarkDirty() {
        mDirty = true;
        if (mRecordingExport.mVisible && mRecordingExport.mCollector)
            mRecordingExport.mCollector->mChangeCount.increment();
    }

    // Draws, classifies and takes over the band of rows [y, y + rows).
    void RenderBand(int y, int width, int rows) {
        hx::Bitmap& band = *mBandBitmap;
        const hx::Rect bandRect(0, 0, width, rows);
        const std::uint32_t fill = mRecordingExport.mFillColor & 0xFFFFFFu;
        // A bitmap's clip region counts in drawing coordinates, before the
        // origin moves them; the band's rows are drawn with an origin 48 i
        // rows up, so the band draws without a clip region and its own
        // bounds cut each tile to the band's rows.
        band.SetOrigin(hx::Point(0, 0));
        band.SetClipping(hx::Region());
        if (this->mFillBackground) band.FillRect(hx::Rect(0, 0, band.GetWidth(), band.GetHeight()), hx::RGBQUAD(fill));
        const hx::Rect box = ContentBox();
        for (const auto& entry : this->mTiles) {
            const EmfTile& tile = entry.second;
            const hx::Rect area = tile.mPlacement.Absolute(box);
            if (!tile.mPicture || area.IsEmpty() || area.bottom <= y || area.top >= y + rows) continue;
            band.SetOrigin(hx::Point(area.left, area.top - y));
            if (mDraw(*tile.mPicture, band, hx::Point(area.right - area.left, area.bottom - area.top), tile.mPlacement,
                      tile.mDrawFlag, nullptr))
                mAnimated = true;
        }
        band.SetOrigin(hx::Point(0, 0));

        std::pair<hx::Rect, unsigned> rects[2];
        hx::BitArray bits[4];
        mClassifier.AnalyzeRects(mWorkBitmap, rects, bits, hx::Point(0, y), hx::Point(0, 0), hx::Region(bandRect), band,
                                 mRecordBitmap, fill, nullptr);
        const unsigned paletteCount = rects[0].second, trueColorCount = rects[1].second;
        if (paletteCount == 0 && trueColorCount == 0) return;
        hx::Rect changed = paletteCount ? rects[0].first : rects[1].first;
        if (paletteCount && trueColorCount) {
            const hx::Rect& other = rects[1].first;
            changed = hx::Rect(std::min(changed.left, other.left), std::min(changed.top, other.top),
                               std::max(changed.right, other.right), std::max(changed.bottom, other.bottom));
        }
        const hx::Rect pixels(changed.left * kTileSize, changed.top * kTileSize, changed.right * kTileSize,
                              changed.bottom * kTileSize);
        const hx::Point at = mRecordingExport.mPosition;
        const hx::Rect windowBox = mRecordingExport.mWindowRegion.GetRgnBox();
        ReportVisibleRect(mRecordingExport, hx::Rect(pixels.left + at.x + windowBox.left, pixels.top + at.y + windowBox.top,
                                                     pixels.right + at.x + windowBox.left,
                                                     pixels.bottom + at.y + windowBox.top));
        mPendingRegion.AddRect(pixels);
        GrowChangedTiles(mRecordBitmap.GetSize());
        if (paletteCount) {
            hx::threading::ReaderLock work(&mWorkBitmap);
            hx::threading::WriterLock record(&mRecordBitmap);
            const bmp_processing::Clouds adaptive = mWorkBitmap.GetAdaptivePalette();
            if (adaptive) mRecordBitmap.UpdatePalette(adaptive->GetUpdate());
            mChangedTiles.AssignUnion(0, bits[0], 0, std::min(bits[0].Height(), mChangedTiles.Height()));
        }
        if (trueColorCount) {
            hx::threading::WriterLock work(&mWorkBitmap);
            mWorkBitmap.TranscodeTrueColor2Jpeg(rects[1].first, true);
            bits[0].AssignUnion(0, bits[1], 0, bits[1].Height());
            mChangedTiles.AssignUnion(0, bits[1], 0, std::min(bits[1].Height(), mChangedTiles.Height()));
        }
        hx::threading::WriterLock work(&mWorkBitmap);
        hx::threading::WriterLock record(&mRecordBitmap);
        mRecordBitmap.Update(hx::Point(0, 0), mWorkBitmap, changed, bmp_processing::PALETTE_LAYER,
                             bmp_processing::LAYER_END, bits[0]);
    }
};

}  // namespace service_layer
