#pragma once
// Colour clustering. A PixelCloud gathers pixels of nearly the same colour;
// a SortedPixelClouds keeps a fixed pool of clouds, finds the cloud for a
// colour through a map ordered by a bit-interleaved colour key, and merges
// neighbouring clouds when it runs out of room or is asked to. The tile
// classifier uses a set of 16 for the pixels of one tile; every layered
// bitmap owns a set of 253, its adaptive palette, in which a cloud's slot is
// its palette index and whose passes are recorded as a PaletteUpdate.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/RGBQUAD.h"
#include "smart_ptr.h"

namespace hx {
class Bitmap;
struct Point;
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

// Entry i spreads bit k of i to bit 4k (built at compile time).
constexpr std::array<std::uint32_t, 256> MakeShiftedColorTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t v = 0;
        for (int k = 0; k < 8; ++k) v |= ((i >> k) & 1u) << (4 * k);
        table[i] = v;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> gShiftedColorTable = MakeShiftedColorTable();

// The table is a constant; start-up code that prepares colour work may still call this.
inline void InitializeShiftedColorTable() {}

// The map key of a colour: bit k of blue, green and red at bits 4k, 4k + 1
// and 4k + 2; alpha is ignored. Colours close in all channels sort close.
inline std::uint32_t ColorKey(std::uint32_t c) {
    return (gShiftedColorTable[(c >> 16) & 0xFFu] << 2) | (gShiftedColorTable[(c >> 8) & 0xFFu] << 1) |
           gShiftedColorTable[c & 0xFFu];
}

// A palette colour that is not set yet; reserved by the tile layers.
constexpr std::uint32_t kUnsetColor = 0xFF55FF;
// The other colour reserved by the tile layers.
constexpr std::uint32_t kReservedColor = 0xFF56FF;
// What a cloud seeded with a reserved colour publishes instead.
constexpr std::uint32_t kSubstituteColor = 0xFF57FF;

// The colour a cloud seeded with seed publishes.
inline std::uint32_t PublishedColor(std::uint32_t seed) {
    return seed == kUnsetColor || seed == kReservedColor ? kSubstituteColor : seed;
}

// Pixels a palette index holds: filled by the palette tiles.
struct PixelColorCount {
    std::uint32_t color = kReservedColor;  // kReservedColor: none recorded
    std::int32_t count = 0;
};

class PixelCloud {
public:
    // One estimate of a frequent exact colour; count 0 marks an empty pair.
    struct TopColor {
        std::int32_t count = 0;
        std::uint32_t color = 0;
    };

    // Adds one pixel of colour with the given edge weight.
    void AddPixel(const hx::RGBQUAD& color, int edgeWeight) { AddPixels(color, 1, edgeWeight); }
    // Adds count (at least 1) pixels of colour whose edge weights sum to
    // edgePixels, as count AddPixel calls would.
    void AddPixels(const hx::RGBQUAD& color, int count, int edgePixels) {
        mRedSum += static_cast<std::int64_t>(count) * color.Red();
        mGreenSum += static_cast<std::int64_t>(count) * color.Green();
        mBlueSum += static_cast<std::int64_t>(count) * color.Blue();
        mAlphaSum += static_cast<std::int64_t>(count) * color.Alpha();
        mEdgePixels += edgePixels;
        mPixelCount += count;
        CountColor(color.Value(), count);
    }
    // Adds other's edge pixels, pixel count and sums, and merges its top colours.
    void Merge(const PixelCloud& other);
    // Removes n pixels of the palette colour; the edge pixels stay.
    void RemovePixels(int n, unsigned int color);
    // True when the two most frequent top colours hold more than count pixels.
    bool AreTwoColorsCovering(int count) const;
    // The number of occupied top colours, 0 to 4.
    int GetNumberColors() const;
    // Copies every field of other but the slot; id becomes the only id,
    // rating -1, palette colour unset.
    void CopyFrom(const PixelCloud& other, int id);
    // Restarts the cloud with one pixel of color (edge weight 1 when edge)
    // and id as its only id.
    void Reset(const hx::RGBQUAD& color, bool edge, int id);

    // The cloud's id in this pass, -1 when it has none.
    int Id() const { return mIds.empty() ? -1 : mIds.front(); }
    // Clears the top colours.
    void ClearTopColors();

    std::int32_t mEdgePixels = 0;
    std::int32_t mPixelCount = 0;
    std::uint32_t mFirstColor = 0;
    std::vector<std::int32_t> mIds;  // ids handed out this pass; the first is the cloud's id
    std::int32_t mTileSlot = 0;      // the palette tiles' numbering, kept with the cloud
    std::int32_t mSlot = 0;          // fixed position in the set; the palette index
    bool mPublished = false;         // held its slot before the pass began
    std::uint32_t mPaletteColor = kUnsetColor;
    std::uint32_t mSeedColor = 0;    // first pixel, alpha cleared: distances and key
    // Channel sums; 64 bits, since an adaptive palette sums the pixels of
    // whole windows pass after pass.
    std::int64_t mRedSum = 0, mGreenSum = 0, mBlueSum = 0, mAlphaSum = 0;
    TopColor mTopColors[4];
    std::int32_t mRating = -1;       // -1 unrated, 1 true-colour layer, 2 palette layer

private:
    // Counts count pixels of color in the top colours: onto its pair, else
    // into the weakest pair (an empty one if there is one) with count.
    void CountColor(std::uint32_t color, int count) {
        TopColor* weakest = &mTopColors[0];
        for (TopColor& t : mTopColors) {
            if (t.count != 0 && t.color == color) {
                t.count += count;
                return;
            }
        }
        for (TopColor& t : mTopColors)
            if (t.count < weakest->count) weakest = &t;
        weakest->count = count;
        weakest->color = color;
    }
    void MergeTopColors(const PixelCloud& other);
    void AddSums(const PixelCloud& other);
};

class SortedPixelClouds : public hx::smart_ptr::Obj {
public:
    enum STATE { COLLECT = 0, FINISH = 1, DONE = 2, INITIAL = 3 };
    using CloudMap = std::map<std::uint32_t, PixelCloud*>;

    // A set of n empty clouds, cloud i in slot i, nothing in use, state initial.
    explicit SortedPixelClouds(int n);
    SortedPixelClouds(const SortedPixelClouds&) = delete;
    SortedPixelClouds& operator=(const SortedPixelClouds&) = delete;

    // Empties the set for the next tile: every cloud back in the pool entry
    // of its slot, not published; no id, cloud, map entry or current cloud.
    void Reset();
    // Inserts one pixel (colour, edge weight 0 or 1); returns the id of the
    // cloud that took it.
    int InsertPixel(std::uint32_t color, int edgeWeight);
    // Inserts a run of count pixels of one colour whose first has edge
    // weight firstEdge and whose others' weights sum to restEdges, as count
    // InsertPixel calls would: the pixels after the first join the first's
    // cloud. Returns that cloud's id.
    int InsertPixels(std::uint32_t color, int count, int firstEdge, int restEdges) {
        const int id = InsertPixel(color, firstEdge);
        if (count > 1 && mCurrent) mCurrent->AddPixels(color & 0xFFFFFFu, count - 1, restEdges);
        return id;
    }
    // Inserts a whole cloud of another set; returns the id of the cloud that took it.
    int InsertPixelSet(const PixelCloud& cloud);
    // The cloud for color (whose key is key): one with that key, else the
    // nearest of at most three map neighbours closer than 50; else end().
    CloudMap::iterator FindNearestCloud(std::uint32_t color, std::uint32_t key);
    // Merges neighbouring clouds in key order: every window whose cheapest
    // merge costs at most threshold, raising the threshold while fewer than
    // wanted merges were made.
    void PackClouds(std::uint32_t threshold, int wanted);
    // Hands oldCloud's ids and slot over to newCloud and returns oldCloud to
    // the pool; the caller merges the pixels and erases oldCloud's map entry.
    void ReplaceCloud(PixelCloud* oldCloud, PixelCloud* newCloud);
    // Merges cloud (of this set) into the cloud at position, then ReplaceCloud.
    void MergeInternalClouds(CloudMap::iterator position, PixelCloud* cloud);
    // Merges a cloud of another set into the cloud at position.
    void MergeExternalClouds(CloudMap::iterator position, const PixelCloud& cloud);
    // Erases cloud's map entry and returns it to the pool, fields as they are.
    void ReleaseCloud(PixelCloud* cloud);
    // Removes n pixels from the cloud in slot; a cloud left without pixels
    // is released. color is not consulted.
    void RemovePixels(int slot, int n, unsigned int color);
    // The adaptive palette's state machine: collect starts a pass, finish
    // packs, publishes and fills the update.
    void SetState(STATE state);
    // Optionally packs (threshold 500, wanted merges), then sets every
    // cloud's palette colour from its seed colour.
    void UpdateMostPopularColor(bool pack, int wanted);
    // The pixel counts of all clouds added up.
    int GetNumberPixels() const;
    bool CheckConsistency() const { return true; }
    // Compares cloud k with expected[k] for each slot below 255; logs every
    // difference and returns false if there was one.
    bool ComparePixelCount(const PixelColorCount* expected) const;
    // Draws the clouds in key order as cells of their palette colour,
    // columns cells a row, on a cleared background.
    void Paint(hx::Bitmap& bitmap, int columns, const hx::Point& cellSize) const;

    int GetCapacity() const { return mCapacity; }
    int GetInUse() const { return mInUse; }
    int GetRepointedSlots() const { return mRepointedSlots; }
    int GetFinishedPasses() const { return mFinishedPasses; }
    STATE GetState() const { return mState; }
    const CloudMap& GetMap() const { return mMap; }
    PixelCloud& GetCloud(int slot) { return mClouds[slot]; }
    const PixelCloud& GetCloud(int slot) const { return mClouds[slot]; }
    // The cloud that id stands for now (merges followed), or null.
    PixelCloud* GetCloudById(int id) const {
        return id >= 0 && static_cast<std::size_t>(id) < mIdTable.size() ? mIdTable[id] : nullptr;
    }
    const PaletteUpdate& GetUpdate() const { return mUpdate; }

private:
    // Takes the next free cloud from the pool.
    PixelCloud* TakeCloud();
    // Returns cloud to the pool as the next free one.
    void ReturnCloud(PixelCloud* cloud);
    // Enters cloud into the id table under the next id and returns that id.
    int RegisterId(PixelCloud* cloud);
    // True when cloud is in use: the map holds it under its seed's key.
    CloudMap::iterator FindInMap(const PixelCloud* cloud);
    // Merges remove into keep, hands its ids over and erases its map entry.
    void MergePair(CloudMap::iterator keep, CloudMap::iterator remove);
    // Sets every cloud's palette colour from its seed colour.
    void PublishColors();

    int mCapacity;
    std::vector<PixelCloud> mClouds;
    std::vector<PixelCloud*> mPool;
    int mInUse = 0;
    int mRepointedSlots = 0;
    CloudMap mMap;
    std::vector<PixelCloud*> mIdTable;
    int mNextId = 0;
    std::uint32_t mLastColor = 0;
    PixelCloud* mCurrent = nullptr;
    PaletteUpdate mUpdate;
    std::vector<std::int32_t> mSlotTable;
    STATE mState = INITIAL;
    int mFinishedPasses = 0;
};

}  // namespace bmp_processing
}  // namespace service_layer
