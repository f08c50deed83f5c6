// Colour clustering: the set of pixel clouds that the tile classifier and
// the adaptive palette of a layered bitmap sort colours into.
#include <algorithm>
#include <limits>

#include "FullLog.h"
#include "bitmap_compression/PixelClouds.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// Colours closer than this (squared distance) belong to one cloud.
constexpr std::uint32_t kNearDistance = 50;
// The merge cost every caller packs with.
constexpr std::uint32_t kPackThreshold = 500;
constexpr std::uint64_t kNoCost = std::numeric_limits<std::uint64_t>::max();
constexpr int kBuckets = 20;

std::uint32_t Distance(std::uint32_t a, std::uint32_t b) {
    return hx::RGBQUAD::RgbSquareDistance(a & 0xFFFFFFu, b & 0xFFFFFFu);
}

// The cost of merging from into a cloud at squared distance d. Costs are
// 64-bit: distances reach 195,075 and palette clouds millions of pixels.
std::uint64_t MergeCost(std::uint32_t d, const PixelCloud& from) {
    return static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(std::max(from.mPixelCount, 0));
}

}  // namespace

SortedPixelClouds::SortedPixelClouds(int n)
    : mCapacity(std::max(n, 0)), mClouds(mCapacity), mPool(mCapacity), mSlotTable(mCapacity, -1) {
    for (int i = 0; i < mCapacity; ++i) {
        mClouds[i].mSlot = i;
        mPool[i] = &mClouds[i];
    }
}

void SortedPixelClouds::Reset() {
    for (int i = 0; i < mCapacity; ++i) {
        mPool[i] = &mClouds[i];
        mClouds[i].mPublished = false;
    }
    mNextId = mInUse = mRepointedSlots = 0;
    mMap.clear();
    mCurrent = nullptr;
}

PixelCloud* SortedPixelClouds::TakeCloud() { return mPool[mInUse++]; }

void SortedPixelClouds::ReturnCloud(PixelCloud* cloud) {
    mPool[--mInUse] = cloud;
    if (mCurrent == cloud) mCurrent = nullptr;
}

int SortedPixelClouds::RegisterId(PixelCloud* cloud) {
    const int id = mNextId++;
    if (static_cast<std::size_t>(id) >= mIdTable.size())
        mIdTable.resize(std::max<std::size_t>(256, 2 * mIdTable.size()), nullptr);
    mIdTable[id] = cloud;
    return id;
}

PixelCloud* SortedPixelClouds::GetCloudById(int id) const {
    return id >= 0 && static_cast<std::size_t>(id) < mIdTable.size() ? mIdTable[id] : nullptr;
}

SortedPixelClouds::CloudMap::iterator SortedPixelClouds::FindInMap(const PixelCloud* cloud) {
    auto it = mMap.find(ColorKey(cloud->mSeedColor));
    return it != mMap.end() && it->second == cloud ? it : mMap.end();
}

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
    if (mCapacity == 0) return -1;
    PixelCloud* cloud = TakeCloud();
    cloud->Reset(c, edgeWeight != 0, RegisterId(cloud));
    mMap.emplace(key, cloud);
    mCurrent = cloud;
    return cloud->Id();
}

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
    if (cloud->mIds.empty()) cloud->mIds.push_back(RegisterId(cloud));
    cloud->Merge(source);
    return cloud->Id();
}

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

void SortedPixelClouds::MergePair(CloudMap::iterator keep, CloudMap::iterator remove) {
    PixelCloud* removed = remove->second;
    keep->second->Merge(*removed);
    ReplaceCloud(removed, keep->second);
    mMap.erase(remove);
}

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
            auto p2 = std::next(p1);
            auto p3 = std::next(p2);
            const bool lastWindow = p3 == mMap.end();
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

            if (best <= limit) {
                const bool keptThird = bestKeep == p3 && p3 != p2;
                const CloudMap::iterator keep = bestKeep;
                MergePair(bestKeep, bestRemove);
                ++merges;
                best = kNoCost;
                if (lastWindow) break;
                const CloudMap::iterator start = keptThird ? std::prev(keep) : keep;
                if (std::next(start) == mMap.end()) return;
                p1 = start;
                continue;
            }
            if (wanted > 1) {
                const std::uint64_t cheapest = std::min(std::min(cost12, cost21), std::min(cost13, cost31));
                const std::uint64_t bucket = limit == 0 ? kBuckets - 1 : std::min<std::uint64_t>(cheapest / limit, kBuckets - 1);
                ++histogram[bucket];
            }
            if (lastWindow) break;
            p1 = p2;
        }

        if (best == kNoCost || merges >= wanted) return;
        if (wanted <= 1) {
            // A merge was wanted and none was cheap enough: take the cheapest seen.
            MergePair(bestKeep, bestRemove);
            return;
        }
        wanted -= merges;
        int k = 1;
        for (int windows = 0; k < kBuckets - 1; ++k) {
            windows += histogram[k];
            if (windows >= wanted) break;
        }
        const std::uint64_t factor = static_cast<std::uint64_t>(k) + 1;
        limit = limit > kNoCost / factor ? kNoCost : limit * factor;
        if (mMap.size() <= 1) return;
    }
}

void SortedPixelClouds::ReplaceCloud(PixelCloud* oldCloud, PixelCloud* newCloud) {
    for (std::int32_t id : oldCloud->mIds) {
        if (id >= 0 && static_cast<std::size_t>(id) < mIdTable.size()) mIdTable[id] = newCloud;
        newCloud->mIds.push_back(id);
    }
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

void SortedPixelClouds::MergeInternalClouds(CloudMap::iterator position, PixelCloud* cloud) {
    position->second->Merge(*cloud);
    ReplaceCloud(cloud, position->second);
}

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

void SortedPixelClouds::RemovePixels(int slot, int n, unsigned int color) {
    if (slot < 0 || slot >= mCapacity) return;
    PixelCloud* cloud = &mClouds[slot];
    cloud->RemovePixels(n, color);
    if (cloud->mPixelCount <= 0) ReleaseCloud(cloud);
}

void SortedPixelClouds::PublishColors() {
    for (PixelCloud& cloud : mClouds) cloud.mPaletteColor = PublishedColor(cloud.mSeedColor);
}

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
        PackClouds(kPackThreshold, std::max(0, static_cast<int>(mMap.size()) - mCapacity));
        PublishColors();
        for (const auto& entry : mMap) {
            if (!entry.second->mPublished)
                mUpdate.mFull[static_cast<std::uint32_t>(entry.second->mSlot)] = entry.second->mPaletteColor;
        }
        for (int i = 0; i < mCapacity; ++i) {
            if (mSlotTable[i] == -1) continue;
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

void SortedPixelClouds::UpdateMostPopularColor(bool pack, int wanted) {
    if (pack) PackClouds(kPackThreshold, wanted);
    PublishColors();
}

int SortedPixelClouds::GetNumberPixels() const {
    std::int64_t total = 0;
    for (const PixelCloud& cloud : mClouds) total += cloud.mPixelCount;
    return static_cast<int>(total);
}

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

}  // namespace bmp_processing
}  // namespace service_layer
