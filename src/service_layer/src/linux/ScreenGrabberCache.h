#pragma once
// A copy of the screen in tiles of 48 x 48 pixels. Each tile remembers when
// it was read and whether the screen is known to have changed there; a grab
// reads again only the tiles that changed or are too old and copies the rest
// from the copy. The sampling scheduler compares single lines of the screen
// with the copy to find the tiles that changed.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include <string>

#include "applicationsharing/ScreenGrabber.h"
#include "delegate/Signal.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace service_layer {

class ScreenGrabberCache : public hx::threading::Lockable {
public:
    static const int kTile = 48;

    ScreenGrabberCache();
    ~ScreenGrabberCache();
    ScreenGrabberCache(const ScreenGrabberCache&) = delete;
    ScreenGrabberCache& operator=(const ScreenGrabberCache&) = delete;

    // Reads the screen and builds the tile grid over the virtual display
    // region, once.
    void Init();
    // Flags every tile that region touches as changed.
    void InjectUpdate(const hx::Region& region);
    // Reads again the tiles of region that are flagged or older than
    // maxAgeMs, adds the flagged ones to changed, and copies region from the
    // copy into target moved by offset.
    void Grab(const hx::Region& region, hx::Region& changed, const hx::Point& offset, hx::Bitmap& target,
              unsigned maxAgeMs);
    // Compares region of the copy with the screen tile by tile; adds the
    // tiles that differ to changed and flags them.
    void ValidateArea(const hx::Region& region, hx::Region& changed);
    // Reads screen line offset of every tile row and compares it with the
    // copy; adds the tiles that differ to changed, reads them again and
    // flags them changed (they count as changed for the next grab).
    void SampleLines(int offset, hx::Region& changed);
    // Halves the change frequencies of the tiles.
    void AgeFrequencies();
    // The region of the copy: (0, 0, width, height), empty before Init.
    hx::Rect Bounds() const;
    // For tests: overwrites r of the copy with colour, as a change the
    // sampling has not seen would leave it.
    void Corrupt(const hx::Rect& r, std::uint32_t colour);

private:
    struct Tile {
        std::chrono::steady_clock::time_point read;
        bool changed = false;
        double frequency = 0;
    };
    Tile* TileAt(int column, int row) { return &mTiles[static_cast<std::size_t>(row * mColumns + column)]; }
    // Tile columns and rows that rect touches, clipped to the grid.
    bool TileSpan(const hx::Rect& rect, int& c0, int& r0, int& c1, int& r1) const;
    void ReadArea(const hx::Rect& rect);
    // Calls f(tile, tile's screen rectangle) for each tile region touches.
    template <class F>
    void ForEachTile(const hx::Region& region, F f) {
        hx::Rectlist rects;
        region.GetRegionData(rects);
        for (const hx::Rect& rect : rects) {
            int c0, r0, c1, r1;
            if (!TileSpan(rect, c0, r0, c1, r1)) continue;
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c)
                    f(*TileAt(c, r), hx::Rect(c * kTile, r * kTile, (c + 1) * kTile, (r + 1) * kTile));
        }
    }

    friend std::ostream& operator<<(std::ostream& os, const ScreenGrabberCache& cache);

    ScreenGrabber mGrabber;
    hx::smart_ptr::Ptr<hx::Bitmap> mImage;
    std::vector<Tile> mTiles;
    int mColumns = 0;
    int mRows = 0;
    std::uint64_t mGrabs = 0;
    std::uint64_t mTilesRead = 0;
    std::uint64_t mLinesSampled = 0;
    std::uint64_t mTilesChanged = 0;
};

// The cache's statistics.
std::ostream& operator<<(std::ostream& os, const ScreenGrabberCache& cache);

// The sampling scheduler: one step per Refresh, signals raised on the
// calling thread.
class ScreenUpdateEventGenerator {
public:
    explicit ScreenUpdateEventGenerator(ScreenGrabberCache* cache);

    void Start();
    void Stop();
    // One sampling step (nothing while stopped).
    void Refresh();

    // Changed screen region (screen coordinates), every second step.
    hx::delegate::signal1<const hx::Region&, void, true> mScreenUpdate;
    // A new desktop name.
    hx::delegate::signal1<const std::string&, void, true> mDesktopName;

private:
    ScreenGrabberCache* mCache;
    bool mRunning = false;
    std::uint32_t mStep = 0;
    std::string mDesktop;
    hx::Region mPending;
};

}  // namespace service_layer
