// The layered bitmap's palette: palette updates, the whole palette as one
// update, and the adaptive palette.
#include <vector>

#include "FullLog.h"
#include "bitmap_compression/LayeredBitmapEx.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// The adaptive palette's slots.
constexpr int kAdaptiveSlots = 253;

bool InPalette(std::uint32_t index) { return index < kPaletteSize; }

// Looks only at the last entry: the container is read in index order, so its last key is the
// highest and stands for the rest.
bool EntriesInPalette(const PaletteUpdate::Entries& entries) {
    return entries.empty() || InPalette(entries.rbegin()->first);
}

}  // namespace

bool LayeredBitmapEx::UpdatePalette(const PaletteUpdate& update) {
    // All indices are checked before the first write, so a refused update leaves the palette and
    // the tiles untouched.
    bool valid = EntriesInPalette(update.mChanged) && EntriesInPalette(update.mFull);
    for (const PaletteUpdate::Move& m : update.mMoves) valid = valid && InPalette(m.first) && InPalette(m.second);
    if (!valid) {
        HX_LOG(hx::LogError) << "palette update names an index beyond the palette of " << kPaletteSize
                             << " entries; dropped" << std::endl;
        return false;
    }
    std::vector<std::uint32_t> map(256, 0xFFFFFFFFu);
    // Moves run in list order and before the changes, so they copy colours that mChanged has not
    // yet overwritten.
    for (const PaletteUpdate::Move& m : update.mMoves) {
        mPalette[m.first] = mPalette[m.second];
        map[m.first] = m.second;
    }
    for (const auto& e : update.mChanged) mPalette[e.first] = e.second;
    for (const auto& e : update.mFull) mPalette[e.first] = e.second;
    // Tiles hold copies of their colours, so moves and a full palette must be carried into them.
    // Entries in mChanged alone leave existing tiles as they are.
    if (mGrids[PALETTE_LAYER] && (!update.mMoves.empty() || !update.mFull.empty())) {
        for (std::size_t i = static_cast<std::size_t>(mWidth) * mHeight; i-- > 0;) {
            if (MicroTile* tile = mGrids[PALETTE_LAYER][i])
                static_cast<PaletteBasedTile*>(tile)->ExchangeColorTable(map, mPalette);
        }
    }
    return true;
}

void LayeredBitmapEx::GetCurrentPalette(PaletteUpdate& update) const {
    // Zero entries are left out, so applying the result elsewhere does not clear an entry there.
    for (std::uint32_t i = 0; i < kPaletteSize; ++i) {
        if (mPalette[i] != 0) update.mFull.emplace(i, mPalette[i]);
    }
}

// Built on first use; later calls hand out the same clouds.
Clouds LayeredBitmapEx::GetAdaptivePalette() {
    if (!mAdaptivePalette) mAdaptivePalette = Clouds(new SortedPixelClouds(kAdaptiveSlots));
    return mAdaptivePalette;
}

}  // namespace bmp_processing
}  // namespace service_layer
