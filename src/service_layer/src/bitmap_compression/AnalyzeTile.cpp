// Colour clustering (the set of pixel clouds that the tile classifier and
// the adaptive palette of a layered bitmap sort colours into) and the tile
// classification of captured pixels.
#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "FullLog.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/PixelClouds.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "time/Clock.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// Colours closer than this (squared distance) belong to one cloud.
constexpr std::uint32_t kNearDistance = 50;
// The merge cost every caller packs with.
constexpr std::uint32_t kPackThreshold = 500;
// Marks that no pair has been offered yet. A real cost cannot reach it, since 195,075 times a
// 32-bit count stays far below it. PackClouds also uses it as the ceiling of its limit.
constexpr std::uint64_t kNoCost = std::numeric_limits<std::uint64_t>::max();
constexpr int kBuckets = 20;

// The top byte is masked off on both sides, so alpha plays no part in the clustering.
std::uint32_t Distance(std::uint32_t a, std::uint32_t b) {
    return hx::RGBQUAD::RgbSquareDistance(a & 0xFFFFFFu, b & 0xFFFFFFu);
}

// The cost of merging from into a cloud at squared distance d. Costs are
// 64-bit: distances reach 195,075 and palette clouds millions of pixels.
std::uint64_t MergeCost(std::uint32_t d, const PixelCloud& from) {
    // A count below zero is treated as zero, which makes an empty cloud free to merge. A cloud of
    // 4 pixels at distance 60 costs 240.
    return static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(std::max(from.mPixelCount, 0));
}

}  // namespace

// Cloud i keeps slot i for the life of the set, while mPool merely reorders pointers. The map, the
// pool and the id table all point into mClouds, so it must not be resized after this. A negative n
// gives a set of capacity 0.
SortedPixelClouds::SortedPixelClouds(int n)
    : mCapacity(std::max(n, 0)), mClouds(mCapacity), mPool(mCapacity), mSlotTable(mCapacity, -1) {
    for (int i = 0; i < mCapacity; ++i) {
        mClouds[i].mSlot = i;
        mPool[i] = &mClouds[i];
    }
}

// Puts the pool back in slot order, so slots are handed out from 0 again. The id table keeps its
// size and its old entries; ids restart at 0 and overwrite them, which saves an allocation for
// every tile that Classify resets for.
void SortedPixelClouds::Reset() {
    for (int i = 0; i < mCapacity; ++i) {
        mPool[i] = &mClouds[i];
        mClouds[i].mPublished = false;
    }
    mNextId = mInUse = mRepointedSlots = 0;
    mMap.clear();
    mCurrent = nullptr;
}

// Pool entries from mInUse on are the free clouds. Entries below it may be stale, because
// ReturnCloud overwrites whichever comes last. Callers must make sure that mInUse is below
// mCapacity.
PixelCloud* SortedPixelClouds::TakeCloud() { return mPool[mInUse++]; }

void SortedPixelClouds::ReturnCloud(PixelCloud* cloud) {
    mPool[--mInUse] = cloud;
    // Without this the shortcut in InsertPixel would go on adding pixels to a free cloud.
    if (mCurrent == cloud) mCurrent = nullptr;
}

// Ids are running numbers that stay valid after a merge: the table entry is redirected to the
// surviving cloud. The table starts at 256 entries and doubles, so id 256 grows it to 512.
int SortedPixelClouds::RegisterId(PixelCloud* cloud) {
    const int id = mNextId++;
    if (static_cast<std::size_t>(id) >= mIdTable.size())
        mIdTable.resize(std::max<std::size_t>(256, 2 * mIdTable.size()), nullptr);
    mIdTable[id] = cloud;
    return id;
}

// Finds the entry by the key of the seed colour, then insists on the same object, since a cloud
// that has left the map may share its key with one still in it.
SortedPixelClouds::CloudMap::iterator SortedPixelClouds::FindInMap(const PixelCloud* cloud) {
    auto it = mMap.find(ColorKey(cloud->mSeedColor));
    return it != mMap.end() && it->second == cloud ? it : mMap.end();
}

// Tries the cheapest way first: the cloud used last, then a near cloud from the map, then a new
// cloud. A full set is packed before a new cloud is taken. Returns the id of the cloud that took
// the pixel, or -1 for a set of capacity 0.
int SortedPixelClouds::InsertPixel(std::uint32_t color, int edgeWeight) {
    const std::uint32_t c = color & 0xFFFFFFu;
    if (mCurrent && (color == mLastColor || Distance(mCurrent->mSeedColor, c) < kNearDistance)) {
        mCurrent->AddPixel(c, edgeWeight);
        return mCurrent->Id();
    }
    const std::uint32_t key = ColorKey(color);
    mLastColor = color;
    auto it = FindNearestCloud(color, key);
    if (it == mMap.end() && mMap.size() >= static_cast<std::size_t>(mCapacity)) {
        PackClouds(kPackThreshold, 1);
        // Packing always frees a cloud of a set of two or more; a set of one
        // keeps its only cloud.
        if (mInUse >= mCapacity) it = mMap.begin();
    }
    if (it != mMap.end()) {
        it->second->AddPixel(c, edgeWeight);
        mCurrent = it->second;
        return mCurrent->Id();
    }
    // With capacity 0 begin() equals end(), so control gets here and must not reach the empty
    // pool.
    if (mCapacity == 0) return -1;
    PixelCloud* cloud = TakeCloud();
    cloud->Reset(c, edgeWeight != 0, RegisterId(cloud));
    // The key cannot be present yet: FindNearestCloud returns an exact match whatever its
    // distance, and packing only erases entries. Otherwise the cloud just taken would stay outside
    // the map.
    mMap.emplace(key, cloud);
    mCurrent = cloud;
    return cloud->Id();
}

// Adds a whole cloud of another set. Unlike InsertPixel it joins an existing cloud only on an
// equal key, not on a near colour. A full set is asked to give up half its capacity at once, so
// that the next insertions find room without packing again.
int SortedPixelClouds::InsertPixelSet(const PixelCloud& source) {
    const std::uint32_t key = ColorKey(source.mSeedColor);
    auto it = mMap.find(key);
    if (it == mMap.end() && mMap.size() >= static_cast<std::size_t>(mCapacity)) {
        PackClouds(kPackThreshold, mCapacity / 2);
        if (mInUse >= mCapacity) it = mMap.begin();
    }
    if (it == mMap.end()) {
        if (mCapacity == 0) return -1;
        PixelCloud* cloud = TakeCloud();
        cloud->CopyFrom(source, RegisterId(cloud));
        mCurrent = cloud;
        mMap.emplace(key, cloud);
        return cloud->Id();
    }
    PixelCloud* cloud = it->second;
    mCurrent = cloud;
    // COLLECT takes the ids away from clouds of earlier passes. Such a cloud gets a new one on
    // first use, before Id() is read for the return value.
    if (cloud->mIds.empty()) cloud->mIds.push_back(RegisterId(cloud));
    cloud->Merge(source);
    return cloud->Id();
}

// Searches at most three neighbours in key order, so the result is the nearest of those and not of
// the whole set. It starts at the last entry whose key is not above the wanted one; a map of up to
// three entries is searched from the front and so completely. Returns end() if none is closer than
// kNearDistance.
SortedPixelClouds::CloudMap::iterator SortedPixelClouds::FindNearestCloud(std::uint32_t color, std::uint32_t key) {
    if (mMap.empty()) return mMap.end();
    auto start = mMap.begin();
    if (mMap.size() > 3) {
        auto after = mMap.upper_bound(key);
        if (after != mMap.begin()) start = std::prev(after);
    }
    auto best = mMap.end();
    std::uint32_t bestDistance = kNearDistance;
    int looked = 0;
    for (auto it = start; it != mMap.end() && looked < 3; ++it, ++looked) {
        if (it->first == key) return it;
        const std::uint32_t d = Distance(it->second->mSeedColor, color);
        if (d < bestDistance) {
            bestDistance = d;
            best = it;
        }
    }
    return best;
}

// The order matters: Merge reads the counts that ReplaceCloud then sets to zero, and the entry is
// erased last. PackClouds goes on using keep, so erasing must leave other iterators valid.
void SortedPixelClouds::MergePair(CloudMap::iterator keep, CloudMap::iterator remove) {
    PixelCloud* removed = remove->second;
    keep->second->Merge(*removed);
    ReplaceCloud(removed, keep->second);
    mMap.erase(remove);
}

// Merges neighbours in key order whose cost is within the limit. With wanted 0 it makes a single
// pass and takes cheap merges only. With wanted 1 it also forces the cheapest pair if none was
// cheap. With a larger wanted it repeats the pass under a higher limit, chosen from a histogram of
// the costs seen.
void SortedPixelClouds::PackClouds(std::uint32_t threshold, int wanted) {
    if (mMap.size() <= 1) return;
    std::uint64_t limit = threshold;
    for (;;) {
        int histogram[kBuckets] = {};
        int merges = 0;
        std::uint64_t best = kNoCost;
        CloudMap::iterator bestKeep, bestRemove;
        // Offers the cheaper direction of merging a and b as the pass's best pair.
        auto offer = [&](CloudMap::iterator a, CloudMap::iterator b, std::uint64_t aIntoB, std::uint64_t bIntoA) {
            const bool aGoes = aIntoB < bIntoA;
            const std::uint64_t cost = aGoes ? aIntoB : bIntoA;
            if (cost < best) {
                best = cost;
                bestKeep = aGoes ? b : a;
                bestRemove = aGoes ? a : b;
            }
        };

        auto p1 = mMap.begin();
        for (;;) {
            // p1 has a successor each time the loop gets here: sets of one are turned away before
            // a pass, and after a merge the start is checked.
            auto p2 = std::next(p1);
            auto p3 = std::next(p2);
            const bool lastWindow = p3 == mMap.end();
            // With two clouds left p3 doubles as p2. The second offer then repeats the first pair
            // and, not being cheaper, changes nothing.
            if (lastWindow) p3 = p2;
            const PixelCloud& c1 = *p1->second;
            const PixelCloud& c2 = *p2->second;
            const PixelCloud& c3 = *p3->second;
            const std::uint32_t d12 = Distance(c1.mSeedColor, c2.mSeedColor);
            const std::uint32_t d13 = Distance(c1.mSeedColor, c3.mSeedColor);
            const std::uint64_t cost12 = MergeCost(d12, c1), cost21 = MergeCost(d12, c2);
            const std::uint64_t cost13 = MergeCost(d13, c1), cost31 = MergeCost(d13, c3);
            offer(p1, p2, cost12, cost21);
            offer(p1, p3, cost13, cost31);

            // best can only be within the limit if it comes from this window, as an earlier window
            // would have merged at once. The iterators in bestKeep and bestRemove therefore belong
            // to p1, p2 and p3.
            if (best <= limit) {
                // Compared before the merge, because MergePair may erase p3 and leave its iterator
                // invalid.
                const bool keptThird = bestKeep == p3 && p3 != p2;
                const CloudMap::iterator keep = bestKeep;
                MergePair(bestKeep, bestRemove);
                ++merges;
                best = kNoCost;
                if (lastWindow) break;
                // If p1 went into p3, p2 lies between them and has not yet been compared as a
                // first cloud, so the walk resumes there. Otherwise it resumes at the surviving
                // cloud, which has new neighbours.
                const CloudMap::iterator start = keptThird ? std::prev(keep) : keep;
                if (std::next(start) == mMap.end()) return;
                p1 = start;
                continue;
            }
            if (wanted > 1) {
                // The cost is above the limit here, so the bucket is at least 1. With limit 500 a
                // cheapest cost of 1,700 falls into bucket 3; the last bucket collects everything
                // dearer.
                const std::uint64_t cheapest = std::min(std::min(cost12, cost21), std::min(cost13, cost31));
                const std::uint64_t bucket = limit == 0 ? kBuckets - 1 : std::min<std::uint64_t>(cheapest / limit, kBuckets - 1);
                ++histogram[bucket];
            }
            if (lastWindow) break;
            p1 = p2;
        }

        // best is kNoCost when the pass ended with a merge. With wanted 0 the second test holds at
        // once.
        if (best == kNoCost || merges >= wanted) return;
        if (wanted <= 1) {
            // A merge was wanted and none was cheap enough: take the cheapest seen.
            MergePair(bestKeep, bestRemove);
            return;
        }
        // Looks for the smallest limit that should bring enough merges. If 2 are wanted and
        // buckets 1 and 3 hold one window each, k stops at 3 and the limit rises from 500 to
        // 2,000, which admits a cost of 1,700.
        wanted -= merges;
        int k = 1;
        for (int windows = 0; k < kBuckets - 1; ++k) {
            windows += histogram[k];
            if (windows >= wanted) break;
        }
        const std::uint64_t factor = static_cast<std::uint64_t>(k) + 1;
        // The division tests for overflow before the multiplication; a limit that would wrap is
        // set to the ceiling.
        limit = limit > kNoCost / factor ? kNoCost : limit * factor;
        if (mMap.size() <= 1) return;
    }
}

// Redirects everything that refers to oldCloud and frees it. newCloud takes over the ids, so a
// later merge of newCloud redirects them once more. The map is not touched: a caller whose cloud
// has an entry there must erase it.
void SortedPixelClouds::ReplaceCloud(PixelCloud* oldCloud, PixelCloud* newCloud) {
    for (std::int32_t id : oldCloud->mIds) {
        if (id >= 0 && static_cast<std::size_t>(id) < mIdTable.size()) mIdTable[id] = newCloud;
        newCloud->mIds.push_back(id);
    }
    // The slot held a colour when the pass began, so its successor is noted for FINISH. An id is
    // stored, not a slot, because the successor may itself be merged later and the id follows it.
    if (oldCloud->mPublished) {
        if (newCloud->mIds.empty()) newCloud->mIds.push_back(RegisterId(newCloud));
        mSlotTable[oldCloud->mSlot] = newCloud->Id();
        ++mRepointedSlots;
    }
    oldCloud->mPublished = false;
    oldCloud->mRating = -1;
    oldCloud->mPixelCount = 0;
    oldCloud->mEdgePixels = 0;
    ReturnCloud(oldCloud);
}

// For a cloud of this set that has no map entry. It goes back to the pool, so an entry left in the
// map would point to a free cloud.
void SortedPixelClouds::MergeInternalClouds(CloudMap::iterator position, PixelCloud* cloud) {
    position->second->Merge(*cloud);
    ReplaceCloud(cloud, position->second);
}

// For a cloud owned elsewhere: it is only read, and no id or slot of this set changes.
void SortedPixelClouds::MergeExternalClouds(CloudMap::iterator position, const PixelCloud& cloud) {
    position->second->Merge(cloud);
}

void SortedPixelClouds::ReleaseCloud(PixelCloud* cloud) {
    // A cloud outside the map is already free; returning it twice would
    // hand it out twice.
    auto it = FindInMap(cloud);
    if (it == mMap.end()) return;
    mMap.erase(it);
    ReturnCloud(cloud);
}

// Takes a slot, not an id, and ignores one out of range. A cloud that runs empty is freed;
// ReleaseCloud finds it gone from the map if that has already happened.
void SortedPixelClouds::RemovePixels(int slot, int n, unsigned int color) {
    if (slot < 0 || slot >= mCapacity) return;
    PixelCloud* cloud = &mClouds[slot];
    cloud->RemovePixels(n, color);
    if (cloud->mPixelCount <= 0) ReleaseCloud(cloud);
}

void SortedPixelClouds::PublishColors() {
    for (PixelCloud& cloud : mClouds) cloud.mPaletteColor = PublishedColor(cloud.mSeedColor);
}

// A pass runs COLLECT, insertions, FINISH, DONE. COLLECT drops all ids and marks the clouds
// already present as published. FINISH fills mUpdate with the full entries of new clouds and with
// a move for every published slot that was merged away.
void SortedPixelClouds::SetState(STATE state) {
    mState = state;
    switch (state) {
    case COLLECT:
        mSlotTable.assign(mCapacity, -1);
        mNextId = 0;
        mIdTable.clear();
        mUpdate.Clear();
        mCurrent = nullptr;
        for (auto& entry : mMap) {
            entry.second->mPublished = true;
            entry.second->mIds.clear();
            entry.second->ClearTopColors();
        }
        break;
    case FINISH:
        // The map cannot outgrow the capacity, so wanted comes to 0 and one pass of cheap merges
        // is made. It runs before the colours and update entries are written, so none is made for
        // a cloud that disappears here.
        PackClouds(kPackThreshold, std::max(0, static_cast<int>(mMap.size()) - mCapacity));
        PublishColors();
        for (const auto& entry : mMap) {
            if (!entry.second->mPublished)
                mUpdate.mFull[static_cast<std::uint32_t>(entry.second->mSlot)] = entry.second->mPaletteColor;
        }
        for (int i = 0; i < mCapacity; ++i) {
            if (mSlotTable[i] == -1) continue;
            // Slots are narrowed to one byte, so a set that goes through FINISH may hold at most
            // 256 clouds.
            if (const PixelCloud* survivor = GetCloudById(mSlotTable[i]))
                mUpdate.mMoves.emplace_back(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(survivor->mSlot));
        }
        ++mFinishedPasses;
        break;
    case DONE:
    case INITIAL:
        break;
    }
}

// wanted has no effect unless pack is set; the colours are refreshed either way.
void SortedPixelClouds::UpdateMostPopularColor(bool pack, int wanted) {
    if (pack) PackClouds(kPackThreshold, wanted);
    PublishColors();
}

// Free clouds are added up too. ReplaceCloud sets the count of a merged cloud to zero, so its
// pixels are not counted twice.
int SortedPixelClouds::GetNumberPixels() const {
    std::int64_t total = 0;
    for (const PixelCloud& cloud : mClouds) total += cloud.mPixelCount;
    return static_cast<int>(total);
}

// expected is indexed by slot and must hold an entry for each slot, up to 255. kReservedColor
// skips the colour test. The loop runs on after a mismatch, so all differences get logged.
bool SortedPixelClouds::ComparePixelCount(const PixelColorCount* expected) const {
    bool same = true;
    const int n = std::min(mCapacity, 255);
    for (int k = 0; k < n; ++k) {
        const PixelCloud& cloud = mClouds[k];
        if (cloud.mPixelCount != expected[k].count) {
            HX_LOG(hx::LogError) << "expected " << std::dec << expected[k].count << " pixels, found "
                                 << cloud.mPixelCount << " instead!" << std::endl;
            same = false;
        }
        if (expected[k].color != kReservedColor && expected[k].color != cloud.mSeedColor) {
            HX_LOG(hx::LogError) << "expected color 0x" << std::hex << expected[k].color << ", found color 0x"
                                 << cloud.mSeedColor << " instead!" << std::dec << std::endl;
            same = false;
        }
    }
    return same;
}

void SortedPixelClouds::Paint(hx::Bitmap& bitmap, int columns, const hx::Point& cellSize) const {
    if (columns <= 0) return;
    // Rounds up: 16 clouds in 5 columns need 4 rows. Cells are filled in map order, not by slot,
    // and those left over keep the cleared colour.
    const int rows = (mCapacity + columns - 1) / columns;
    bitmap.FillRect(hx::Rect(0, 0, columns * cellSize.x, rows * cellSize.y), hx::RGBQUAD(0));
    int i = 0;
    for (const auto& entry : mMap) {
        const int x = (i % columns) * cellSize.x, y = (i / columns) * cellSize.y;
        bitmap.FillRect(hx::Rect(x, y, x + cellSize.x, y + cellSize.y),
                        hx::RGBQUAD(entry.second->mPaletteColor & 0xFFFFFFu));
        ++i;
    }
}

// ---- tile classification ---------------------------------------------------

namespace {

// Frequent colour table: its size and the size a full table is trimmed to.
constexpr std::size_t kFrequentCapacity = 8;
constexpr std::size_t kFrequentTrim = 4;
// Groups of edge-rich clouds take clouds this close to their average colour.
constexpr std::uint32_t kGroupDistance = 3124;
// A tile goes to the true-colour layer only with more pixels there than this.
constexpr int kMinTrueColorPixels = 63;
// 937 = 15000 / 16: the empty bounding rectangle of the result.
constexpr int kNoTile = 937;

// Numbers the profile sessions of all classifiers in the process.
std::atomic<int> gProfileCounter{0};

// In the order of mCounters: Classify times stage i into counter i, and ProfileLog prints the
// counters in that order.
const char* const kStageNames[5] = {"CpuUsageByInputClassification", "CpuUsageByAssignInputToClouds",
                                    "CpuUsageByCreatingFinalClouds", "CpuUsageByFillJpegLayer",
                                    "CpuUsageByFillLosslessLayer"};

// A group of edge-rich clouds that may go to the true-colour layer together.
struct MegaJpegCloud {
    std::int64_t red = 0, blue = 0, green = 0, alpha = 0;
    std::int64_t pixels = 0, edgePixels = 0;
    std::uint32_t average = 0;
    std::vector<PixelCloud*> members;

    // Updates the average with every cloud, so later clouds are compared with the group as it
    // stands. While the group has no pixels the average stays as it was, which avoids a division
    // by zero. With 7,000 red over 40 pixels the red average is 175.
    void Add(PixelCloud* cloud) {
        red += cloud->mRedSum;
        green += cloud->mGreenSum;
        blue += cloud->mBlueSum;
        alpha += cloud->mAlphaSum;
        pixels += cloud->mPixelCount;
        edgePixels += cloud->mEdgePixels;
        members.push_back(cloud);
        if (pixels <= 0) return;
        auto channel = [&](std::int64_t sum) { return static_cast<std::uint32_t>(sum / pixels) & 0xFFu; };
        average = channel(alpha) << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue);
    }
};

// Adds the two largest counts in one walk: 5, 9, 7 gives 9 + 7 = 16. Two equal leaders both count.
int TopTwo(const PixelCloud& cloud) {
    int first = 0, second = 0;
    for (const PixelCloud::TopColor& t : cloud.mTopColors) {
        if (t.count > first) {
            second = first;
            first = t.count;
        } else if (t.count > second) {
            second = t.count;
        }
    }
    return first + second;
}

// Right and bottom are exclusive, hence the + 1. Starting from the inverted rectangle (937, 937,
// -937, -937), the point (3, 4) gives (3, 4, 4, 5).
void Widen(hx::Rect& r, const hx::Point& p) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x + 1);
    r.bottom = std::max(r.bottom, p.y + 1);
}

// Each pixel's summed RgbSquareDistance to its (up to eight) neighbours
// inside the tile. The channels are weighted once per pixel; each
// neighbouring pair is measured once, in loops over the whole tile without
// branches, and counted for both of its pixels.
void EdgeStrengths(const PixelDescription (&table)[kTilePixels], std::int32_t (&strength)[kTilePixels]) {
    constexpr int n = kTileSize;
    // Weighted channels lie in 0..255, so a difference fits 16 bits and its
    // square (at most 65,025) fits them unsigned: the products below are
    // exact in 16-bit lanes. The channels have a row of zeros past the tile,
    // so that every loop may read one row below its last.
    std::int16_t blue[kTilePixels + n + 1], green[kTilePixels + n + 1], red[kTilePixels + n + 1];
    for (int i = 0; i < kTilePixels; ++i) {
        const std::uint32_t c = table[i].color;
        const std::int32_t w = hx::RGBQUAD::AlphaWeight(c >> 24);
        blue[i] = static_cast<std::int16_t>(hx::RGBQUAD::WeightedChannel(c, 0, w));
        green[i] = static_cast<std::int16_t>(hx::RGBQUAD::WeightedChannel(c, 8, w));
        red[i] = static_cast<std::int16_t>(hx::RGBQUAD::WeightedChannel(c, 16, w));
    }
    for (int i = kTilePixels; i < kTilePixels + n + 1; ++i) blue[i] = green[i] = red[i] = 0;
    auto square = [](std::int16_t a, std::int16_t b) {
        // A negative difference wraps, yet the low 16 bits of its square are right: 3 - 10 becomes
        // 65,529, whose square ends in 49. The product is formed unsigned in 32 bits because it
        // would overflow a signed int.
        const std::uint16_t d = static_cast<std::uint16_t>(a - b);
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(d) * d);
    };
    auto distance = [&](int i, int j) {
        return static_cast<std::int32_t>(square(blue[i], blue[j])) + square(green[i], green[j]) +
               square(red[i], red[j]);
    };
    // Pixel i's distance to its right neighbour, to the one below, below
    // right and below left (0 where the tile has none), placed after n + 1
    // zeros so that a pixel may look up its upper neighbours' entries.
    constexpr int pad = n + 1;
    std::int32_t right[pad + kTilePixels], below[pad + kTilePixels], belowRight[pad + kTilePixels],
        belowLeft[pad + kTilePixels];
    for (int i = 0; i < pad; ++i) right[i] = below[i] = belowRight[i] = belowLeft[i] = 0;
    for (int i = 0; i < kTilePixels; ++i) {
        // All ones where the neighbour exists, else zero: masks, not branches.
        const std::int32_t notLastColumn = -static_cast<std::int32_t>(i % n != n - 1);
        const std::int32_t notFirstColumn = -static_cast<std::int32_t>(i % n != 0);
        const std::int32_t notLastRow = -static_cast<std::int32_t>(i < kTilePixels - n);
        // In the last column i + 1 is already the next row's first pixel, so the value read is
        // meaningless until the mask clears it. The same holds for the diagonals at either side.
        right[pad + i] = distance(i, i + 1) & notLastColumn;
        below[pad + i] = distance(i, i + n) & notLastRow;
        belowRight[pad + i] = distance(i, i + n + 1) & notLastRow & notLastColumn;
        belowLeft[pad + i] = distance(i, i + n - 1) & notLastRow & notFirstColumn;
    }
    // Each sum takes the pixel's own four entries and those its left, upper, upper-left and
    // upper-right neighbours hold about it. For pixel 0 the smallest index is k - n - 1 = 0, still
    // within the leading zeros. At the side columns the entries fetched belong to unrelated
    // pixels, but the masks have set them to 0.
    for (int i = 0; i < kTilePixels; ++i) {
        const int k = pad + i;
        strength[i] = right[k] + right[k - 1] + below[k] + below[k - n] + belowRight[k] + belowRight[k - n - 1] +
                      belowLeft[k] + belowLeft[k - n + 1];
    }
}

}  // namespace

// 16 clouds at most, which is what PALETTE_16 can take; Classify relies on this when it picks the
// tile type.
ClassifyTile::ClassifyTile() : mTileClouds(16) {}

// mFrequentColors is left alone on purpose: its counts build up from tile to tile and influence
// RateClouds.
void ClassifyTile::Reset() {
    mTileClouds.Reset();
    mTrueColorClouds = mPaletteClouds = 0;
}

// A new colour that finds the table full first has it cut to the four largest counts, so the table
// then holds five. This leaves room for newcomers without trimming at every insertion.
void ClassifyTile::CountFrequentColor(std::uint32_t color, std::int32_t pixels) {
    auto it = mFrequentColors.find(color);
    if (it != mFrequentColors.end()) {
        // Counts saturate: a colour seen on every pass must not wrap negative.
        it->second = static_cast<std::int32_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(it->second) + pixels, std::numeric_limits<std::int32_t>::max()));
        return;
    }
    if (mFrequentColors.size() >= kFrequentCapacity) {
        while (mFrequentColors.size() > kFrequentTrim) {
            auto smallest = mFrequentColors.begin();
            for (auto i = mFrequentColors.begin(); i != mFrequentColors.end(); ++i)
                if (i->second < smallest->second) smallest = i;
            mFrequentColors.erase(smallest);
        }
    }
    mFrequentColors.emplace(color, pixels);
}

// Rates each cloud 1 for the true-colour layer or 2 for the palette layer. Clouds led by frequent
// colours go to the palette, flat ones to true colour. Edge-rich ones are grouped by average
// colour, and the heaviest group goes to true colour while the others go to the palette.
// Afterwards the two counters add up to the number of clouds.
void ClassifyTile::RateClouds() {
    mTrueColorClouds = mPaletteClouds = 0;
    std::vector<PixelCloud*> flat;
    std::vector<MegaJpegCloud> groups;
    std::vector<PixelCloud*> all;
    for (const auto& entry : mTileClouds.GetMap()) {
        PixelCloud* cloud = entry.second;
        all.push_back(cloud);
        const int n = cloud->mPixelCount, e = cloud->mEdgePixels;
        if (cloud->GetNumberColors() == 1 && n >= kTilePixels / 2) CountFrequentColor(cloud->mSeedColor, n);
        // The two leading colours must exceed about 64 percent of the pixels that are not edges.
        // For n = 100 and e = 36 the bound is 64 * 82 / 128 = 41, so 42 pixels are enough,
        // provided the seed colour is in the frequent table.
        if (TopTwo(*cloud) > (n - e) * 82 / 128 && mFrequentColors.count(cloud->mSeedColor)) {
            cloud->mRating = 2;
            ++mPaletteClouds;
            continue;
        }
        // Flat means that fewer than one pixel in 16 is an edge: of 100 pixels, 6 edges pass and 7
        // do not.
        if (e * 16 < n) {
            flat.push_back(cloud);
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(), [&](const MegaJpegCloud& g) {
            return hx::RGBQUAD::RgbSquareDistance(g.average & 0xFFFFFFu, cloud->mSeedColor) <= kGroupDistance;
        });
        // The iterator is taken again after the growth, which may have moved the vector. The first
        // group close enough takes the cloud, even if a later one is nearer.
        if (group == groups.end()) groups.emplace_back(), group = groups.end() - 1;
        group->Add(cloud);
    }

    // Points into groups, which must not grow from here on. The weight is pixels times members, so
    // 80 pixels in two clouds (160) beat 150 in one; on a tie the earlier group stays.
    const MegaJpegCloud* main = nullptr;
    for (const MegaJpegCloud& g : groups) {
        if (!main || g.pixels * static_cast<std::int64_t>(g.members.size()) >
                         main->pixels * static_cast<std::int64_t>(main->members.size()))
            main = &g;
    }
    std::int64_t trueColorPixels = 0;
    auto rate = [&](PixelCloud* cloud, int rating) {
        cloud->mRating = rating;
        if (rating == 1) {
            ++mTrueColorClouds;
            trueColorPixels += cloud->mPixelCount;
        } else {
            ++mPaletteClouds;
        }
    };
    for (PixelCloud* cloud : flat) rate(cloud, 1);
    for (const MegaJpegCloud& g : groups)
        for (PixelCloud* cloud : g.members) rate(cloud, &g == main ? 1 : 2);
    // Too few pixels to justify a second layer, so everything goes to the palette. Both counters
    // are moved along, because Classify decides from them which tiles to make.
    if (mTrueColorClouds != 0 && trueColorPixels <= kMinTrueColorPixels) {
        for (PixelCloud* cloud : all) cloud->mRating = 2;
        mPaletteClouds += mTrueColorClouds;
        mTrueColorClouds = 0;
    }
}

// Sorts one tile's pixels into clouds, rates them and stores a tile in each layer that is needed;
// the result names those layers. A layer that is not needed keeps its old tile, which the caller
// has to clear. stride counts pixels, not bytes. The palette tile still holds ids of the shared
// palette until AnalyzeRects finishes it.
int ClassifyTile::Classify(const std::uint32_t* pixels, int stride, LayeredBitmapEx& target,
                           const hx::Point& position, Clouds& palette) {
    Reset();
    {
        hx::time::StopWatch watch(mCounters[0], Profiling());
        for (int y = 0; y < kTileSize; ++y)
            for (int x = 0; x < kTileSize; ++x)
                mTable[y * kTileSize + x].color = pixels[static_cast<std::ptrdiff_t>(y) * stride + x];
        std::int32_t strength[kTilePixels];
        EdgeStrengths(mTable, strength);
        for (int i = 0; i < kTilePixels; ++i) {
            mTable[i].edgeStrength = strength[i];
            mTable[i].edge = strength[i] > kEdgeStrength ? 1 : 0;
        }
    }
    {
        hx::time::StopWatch watch(mCounters[1], Profiling());
        // Runs of one colour, which flat areas are made of, join their
        // first pixel's cloud at once.
        for (int i = 0; i < kTilePixels;) {
            const std::uint32_t color = mTable[i].color;
            int end = i + 1, restEdges = 0;
            for (; end < kTilePixels && mTable[end].color == color; ++end) restEdges += mTable[end].edge;
            // A run may continue past the end of a row. The first pixel's edge flag is passed
            // apart from the number of edges in the rest. The id written to the table remains
            // usable when the packing below merges its cloud.
            const int id = mTileClouds.InsertPixels(color, end - i, mTable[i].edge, restEdges);
            for (; i < end; ++i) mTable[i].cloudId = id;
        }
    }
    std::int64_t red = 0, green = 0, blue = 0, count = 0;
    {
        hx::time::StopWatch watch(mCounters[2], Profiling());
        // With wanted 0 only cheap merges happen. It has to precede the rating, which counts the
        // clouds that remain.
        mTileClouds.PackClouds(500, 0);
        mTileClouds.UpdateMostPopularColor(false, 0);
        RateClouds();
        for (const auto& entry : mTileClouds.GetMap()) {
            if (entry.second->mRating != 1) continue;
            red += entry.second->mRedSum;
            green += entry.second->mGreenSum;
            blue += entry.second->mBlueSum;
            count += entry.second->mPixelCount;
        }
    }
    TrueColorTile* trueColor = nullptr;
    std::uint32_t average = 0;
    {
        hx::time::StopWatch watch(mCounters[3], Profiling());
        if (mTrueColorClouds != 0) {
            trueColor = new TrueColorTile();
            trueColor->CopyIn(pixels, stride, TileMask::g_allSet);
            // An average is needed only when both layers share the tile; it is then passed to the
            // palette tile along with the true-colour tile.
            if (mPaletteClouds != 0 && count > 0)
                average = static_cast<std::uint32_t>(red / count) << 16 | static_cast<std::uint32_t>(green / count) << 8 |
                          static_cast<std::uint32_t>(blue / count);
        }
    }
    PaletteBasedTile* paletteTile = nullptr;
    {
        hx::time::StopWatch watch(mCounters[4], Profiling());
        if (mPaletteClouds != 0) {
            // A tile that also has true-colour pixels needs one more entry: 3 palette clouds and a
            // true-colour tile make 4, hence PALETTE_4. The sum stays within 16, as at least one
            // of the 16 clouds is then a true-colour one.
            const int h = mPaletteClouds + (trueColor ? 1 : 0);
            const COLOR_GROUP type = h == 1 ? SINGLE_COLOR : h == 2 ? PALETTE_2 : h <= 4 ? PALETTE_4 : PALETTE_16;
            paletteTile = static_cast<PaletteBasedTile*>(MicroTile::Create(type));
            paletteTile->CopyIn(trueColor, mTable, palette, mTileClouds, average);
        }
    }
    // Stored only now, because the palette tile's CopyIn above still works with trueColor.
    if (trueColor) target.SetTile(position, TRUECOLOR_LAYER, trueColor);
    if (paletteTile) target.SetTile(position, PALETTE_LAYER, paletteTile);
    if (paletteTile) return trueColor ? BOTH : PALETTE_ONLY;
    return TRUE_COLOR_ONLY;
}

// Classifies the tiles that region touches and that differ from reference. region is in source
// coordinates, where sourceOrigin corresponds to targetOrigin. In rects and bits entry 0 is the
// palette layer and entry 1 the true-colour layer; either pointer may be null. The shared palette
// stays in COLLECT for the whole tile loop, and the palette tiles are resolved together at the
// end.
void ClassifyTile::AnalyzeRects(LayeredBitmapEx& target, std::pair<hx::Rect, unsigned>* rects, hx::BitArray* bits,
                                const hx::Point& targetOrigin, const hx::Point& sourceOrigin,
                                const hx::Region& region, const hx::Bitmap& source, LayeredBitmapEx& reference,
                                std::uint32_t fill, hx::Bitmap*) {
    const hx::Rect box = region.GetRgnBox();
    hx::Rect targetRect(targetOrigin.x, targetOrigin.y, targetOrigin.x + box.right - sourceOrigin.x,
                        targetOrigin.y + box.bottom - sourceOrigin.y);
    targetRect.AssignSnap(hx::Point(kTileSize, kTileSize));
    const int x0 = targetRect.left / kTileSize, y0 = targetRect.top / kTileSize;
    const hx::Point toSource(sourceOrigin.x - targetOrigin.x, sourceOrigin.y - targetOrigin.y);
    const hx::Rect sourceRect(targetRect.left + toSource.x, targetRect.top + toSource.y, targetRect.right + toSource.x,
                              targetRect.bottom + toSource.y);
    const int nx = sourceRect.IsEmpty() ? 0 : (sourceRect.right - sourceRect.left) / kTileSize;
    const int ny = sourceRect.IsEmpty() ? 0 : (sourceRect.bottom - sourceRect.top) / kTileSize;

    target.acquire_write();
    reference.acquire_write();
    for (int layer = 0; layer < LAYER_END; ++layer) {
        const hx::Rect tiles(x0, y0, x0 + nx + 1, y0 + ny + 1);
        target.PreserveWorkSize(tiles, static_cast<LAYER>(layer));
        reference.PreserveWorkSize(tiles, static_cast<LAYER>(layer));
    }
    // reference needs the write lock just for growing its grid and is read under a reader lock
    // from here on. target stays locked for writing to the end.
    reference.release();
    Clouds palette = target.GetAdaptivePalette();
    palette->SetState(SortedPixelClouds::COLLECT);
    {
        hx::threading::ReaderLock referenceLock(&reference);
        const hx::Point grid = target.GetSize();
        if (bits) {
            for (int set = 0; set < 2; ++set) {
                bits[set].Resize(hx::Point(kTileSize * grid.x, kTileSize * grid.y), false, nullptr);
                bits[set].Reset(hx::Rect(0, 0, bits[set].Width(), bits[set].Height()));
            }
        }
        // Inverted on purpose, so that the first Widen sets all four sides. A layer without tiles
        // reports this rectangle with count 0.
        hx::Rect paletteRect(kNoTile, kNoTile, -kNoTile, -kNoTile), trueColorRect = paletteRect;
        unsigned paletteCount = 0, trueColorCount = 0;
        const int width = source.GetWidth(), height = source.GetHeight();
        const int stride = width < 1 || height < 1 ? 0 : width;
        const std::uint32_t* pixels = source.GetPixels();
        const hx::Region inside(hx::Rect(0, 0, width, height));
        if (pixels && !sourceRect.IsEmpty() && sourceRect.bottom - sourceRect.top >= kTileSize) {
            for (int j = 0; j < ny; ++j) {
                for (int i = 0; i < nx; ++i) {
                    const hx::Point position(x0 + i, y0 + j);
                    const hx::Rect square(sourceRect.left + kTileSize * i, sourceRect.top + kTileSize * j,
                                          sourceRect.left + kTileSize * (i + 1), sourceRect.top + kTileSize * (j + 1));
                    // Only pixels the source bitmap holds are read.
                    hx::Region covered(square);
                    covered.AssignIntersect(region);
                    covered.AssignIntersect(inside);
                    if (covered.IsEmpty()) continue;
                    const bool full = covered.NumRects() == 1 && covered.Area() == kTilePixels;
                    // The tile's pixel (0, 0). For a tile at the border this may lie outside the
                    // bitmap, so it may only be read through covered, which is moved to tile
                    // coordinates next.
                    const std::uint32_t* corner = pixels + static_cast<std::ptrdiff_t>(square.top) * stride + square.left;
                    covered.OffsetRgn(hx::Point(-square.left, -square.top));

                    const MicroTile* old = reference.GetTile(position, REFERENCE_LAYER);
                    const auto* sent = old && old->GetType() == REFERENCE ? static_cast<const ReferenceTile*>(old) : nullptr;
                    // Every way out of this iteration must dispose of newReference: the unchanged
                    // cases delete it, the others hand it to target.
                    auto* newReference = static_cast<ReferenceTile*>(MicroTile::Create(REFERENCE));
                    if (full) {
                        // A full tile's codes are made once: compared with
                        // what was sent, and kept as the new reference.
                        newReference->CopyIn(corner, stride, TileMask::g_allSet);
                        if (sent && std::equal(sent->Rows(), sent->Rows() + kTileSize, newReference->Rows())) {
                            MicroTile::Delete(newReference);
                            continue;
                        }
                    } else if (sent) {
                        hx::Rectlist parts;
                        covered.GetRegionData(parts, true, true, 0);
                        // A partly covered tile is compared only where it has pixels; the rest of
                        // the reference does not matter.
                        if (std::all_of(parts.begin(), parts.end(),
                                        [&](const hx::Rect& r) { return sent->Equals(corner, stride, r); })) {
                            MicroTile::Delete(newReference);
                            continue;
                        }
                    }
                    int result;
                    if (full) {
                        result = Classify(corner, stride, target, position, palette);
                    } else {
                        TileMask mask;
                        mask.AddMask(covered);
                        TrueColorTile filled;
                        // Pixels outside covered get the fill colour, so Classify sees a complete
                        // tile, here with a stride of kTileSize.
                        std::fill(filled.Pixels(), filled.Pixels() + kTilePixels, fill);
                        filled.CopyIn(corner, stride, mask);
                        result = Classify(filled.Pixels(), kTileSize, target, position, palette);
                        const std::uint32_t zeros[kTilePixels] = {};
                        // Zeros first, then the covered pixels: the part without source pixels
                        // gets the codes of colour 0, whatever the earlier reference held there.
                        newReference->CopyIn(zeros, kTileSize, TileMask::g_allSet);
                        newReference->CopyIn(corner, stride, mask);
                    }
                    target.SetTile(position, REFERENCE_LAYER, newReference);
                    // A layer that got a tile records it; the other loses what it held there.
                    auto record = [&](bool made, LAYER layer, hx::Rect& bounds, unsigned& count) {
                        if (!made) {
                            target.SetTile(position, layer, nullptr);
                            return;
                        }
                        if (bits) bits[layer == PALETTE_LAYER ? 0 : 1].Set(position.x, position.y);
                        Widen(bounds, position);
                        ++count;
                    };
                    record(result == TRUE_COLOR_ONLY || result == BOTH, TRUECOLOR_LAYER, trueColorRect, trueColorCount);
                    record(result == PALETTE_ONLY || result == BOTH, PALETTE_LAYER, paletteRect, paletteCount);
                }
            }
        }
        if (rects) {
            rects[0] = {paletteRect, paletteCount};
            rects[1] = {trueColorRect, trueColorCount};
        }
        // Palette tiles made in this pass hold ids until the palette has
        // finished; they are resolved whether or not rectangles were asked for.
        if (paletteCount != 0) {
            // FINISH comes first, as it settles which cloud each id stands for. The walk covers
            // the whole bounding box, so older palette tiles inside it are visited too.
            palette->SetState(SortedPixelClouds::FINISH);
            for (int y = paletteRect.top; y < paletteRect.bottom; ++y)
                for (int x = paletteRect.left; x < paletteRect.right; ++x)
                    if (MicroTile* tile = target.GetTile(hx::Point(x, y), PALETTE_LAYER))
                        static_cast<PaletteBasedTile*>(tile)->FinishPaletteIndizes();
        }
        // Reached without FINISH when no palette tile was made; the palette's update then stays as
        // empty as COLLECT left it.
        palette->SetState(SortedPixelClouds::DONE);
    }
    target.release();
}

void ClassifyTile::StartProfileLog() {
    mProfileStart = hx::time::time_ms();
    mProfiling = true;
    // The increment is atomic, so exactly one caller gets number 1 and writes the type description
    // shared by all sessions.
    const int number = ++gProfileCounter;
    if (number == 1) {
        std::string head = "<xs:complexType name=\"service_layer_SortedPixelClouds\">";
        for (const char* name : kStageNames)
            head += std::string("<xs:attribute name=\"") + name + "\" type=\"xs:int\" use=\"required\"/>";
        head += "</xs:complexType>";
        HX_LOG(hx::LogProfile) << head << std::endl;
    }
    mProfileName = "SortedPixelClouds_session_" + std::to_string(number);
    HX_LOG(hx::LogProfile) << "<xs:element name=\"" << mProfileName << "\" type=\"service_layer_SortedPixelClouds\"/>"
                           << std::endl;
}

void ClassifyTile::ProfileLog() {
    const std::uint64_t now = hx::time::time_ms();
    // At least 1, so that two calls within a millisecond do not divide by zero.
    const std::uint64_t elapsed = now > mProfileStart ? now - mProfileStart : 1;
    std::string line = "\"" + mProfileName + "\"";
    for (hx::time::StopWatchCounter& counter : mCounters) {
        // A total of 50,000 over 1,000 ms prints 5; integer division drops the fraction. The
        // counter is then reset, so each line covers just the time since the previous one.
        line += " " + std::to_string(counter.mTotal / 10 / elapsed);
        counter.Reset();
    }
    HX_LOG(hx::LogProfile) << line << std::endl;
    mProfileStart = now;
}

}  // namespace bmp_processing
}  // namespace service_layer
