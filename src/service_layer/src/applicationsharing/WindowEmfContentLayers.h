#pragma once
// The painting layer of a metafile content. Every tile is drawn into a
// render bitmap the size of the window's box (window coordinates, over the
// window's fill colour), the cells the tiles touch become true-colour tiles
// of a layered picture, and Paint draws that picture at the window's place.
// The tiles keep their exact pixels: the composition shows what the
// metafile drawing produced. Each tile change reports the old and the new
// desktop area of the tile to the window's collector.
//
// Everything runs under the domain's lock; Paint reads the picture under
// its read lock, which the rendering step's swap takes for writing.

#include <cstdint>
#include <ctime>

#include "ContentPainting.h"
#include "ExportInterface.h"
#include "FullLog.h"
#include "WindowEmfContentRMI.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PixelMask.h"
#include "bitmap_compression/TrueColorTile.h"
#include "mem/BitArray.h"
#include "graphic/Bitmap.h"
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

}  // namespace service_layer
