#pragma once
// ClassifyTile: turns captured pixels into tiles on the sharing side. Each
// changed 16 x 16 tile is compared with the reference tile of what was sent,
// its colours are clustered into at most 16 clouds, and the clouds are rated:
// flat or detailed colour regions go to the true-colour layer, text-like and
// frequent colours to the palette layer, whose indices the target's adaptive
// palette hands out. A classifier is used by one thread at a time.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PixelClouds.h"
#include "bitmap_compression/PixelDescription.h"
#include "time/StopWatch.h"

namespace hx {
class BitArray;
class Bitmap;
class Region;
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

class ClassifyTile {
public:
    // Classify's results: which layers received a tile.
    enum Result { TRUE_COLOR_ONLY = 1, PALETTE_ONLY = 2, BOTH = 4 };
    // A pixel is an edge pixel above this summed distance to its neighbours.
    static constexpr std::int32_t kEdgeStrength = 25000;

    ClassifyTile();
    ClassifyTile(const ClassifyTile&) = delete;
    ClassifyTile& operator=(const ClassifyTile&) = delete;

    // Empties the tile clouds and clears the two cloud counts.
    void Reset();
    // Classifies the 16 x 16 tile at pixels (stride in pixels) into target at
    // position (tile units): a true-colour tile, a palette tile whose clouds
    // are counted in palette, or both.
    int Classify(const std::uint32_t* pixels, int stride, LayeredBitmapEx& target, const hx::Point& position,
                 Clouds& palette);
    // Rates the packed tile clouds (1 true colour, 2 palette) and counts them.
    void RateClouds();
    // Classifies every tile of region (source coordinates; source point p
    // lies at target point p - sourceOrigin + targetOrigin) that differs from
    // reference's reference layer. rects (two entries: palette, true colour)
    // and bits (two sets, tile coordinates) receive what changed; either may
    // be null. Pixels outside region in a partly covered tile count as fill.
    void AnalyzeRects(LayeredBitmapEx& target, std::pair<hx::Rect, unsigned>* rects, hx::BitArray* bits,
                      const hx::Point& targetOrigin, const hx::Point& sourceOrigin, const hx::Region& region,
                      const hx::Bitmap& source, LayeredBitmapEx& reference, std::uint32_t fill, hx::Bitmap* unused);

    // Starts this classifier's profile: names it, declares it in the log and
    // from now on times Classify's stages.
    void StartProfileLog();
    // Logs each stage's share of the time since the last call, in percent.
    void ProfileLog();

    // Counts a large single-colour cloud of color in the frequent colour
    // table: a full table (8) is trimmed to its 4 largest counts first.
    void CountFrequentColor(std::uint32_t color, std::int32_t pixels);

    const PixelDescription* GetPixelTable() const { return mTable; }
    SortedPixelClouds& GetTileClouds() { return mTileClouds; }
    const std::map<std::uint32_t, std::int32_t>& GetFrequentColors() const { return mFrequentColors; }
    int GetTrueColorClouds() const { return mTrueColorClouds; }
    int GetPaletteClouds() const { return mPaletteClouds; }
    const std::string& GetProfileName() const { return mProfileName; }

private:
    // Stages are timed only once StartProfileLog has started the profile.
    bool Profiling() const { return mProfiling; }

    PixelDescription mTable[kTilePixels];
    SortedPixelClouds mTileClouds;
    std::map<std::uint32_t, std::int32_t> mFrequentColors;  // at most 8, trimmed to 4
    std::string mProfileName;
    std::uint64_t mProfileStart = 0;
    bool mProfiling = false;
    int mTrueColorClouds = 0;
    int mPaletteClouds = 0;
    // input classification, assigning to clouds, final clouds, JPEG layer, lossless layer
    hx::time::StopWatchCounter mCounters[5];
};

}  // namespace bmp_processing
}  // namespace service_layer
