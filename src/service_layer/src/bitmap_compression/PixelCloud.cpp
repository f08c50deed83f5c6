/*
 * Keeps the statistics of one colour cluster: pixel count, edge pixels, channel sums and four
 * estimates of its most frequent colours. Merging adds the sums exactly but lets the top colours
 * compete for the four places. CopyFrom and Reset give a cloud a new content and id while its slot
 * stays.
 */
#include "bitmap_compression/PixelClouds.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// The first pair with the smallest count: an empty pair if there is one.
PixelCloud::TopColor& Weakest(PixelCloud::TopColor (&top)[4]) {
    PixelCloud::TopColor* weakest = &top[0];
    for (PixelCloud::TopColor& t : top) {
        if (t.count < weakest->count) weakest = &t;
    }
    return *weakest;
}

}  // namespace

// An incoming pair replaces the weakest one only if its count is higher: into 9, 5, 3, 2 a 4 goes
// in place of the 2, while a 2 is dropped.
void PixelCloud::MergeTopColors(const PixelCloud& other) {
    for (const TopColor& t : other.mTopColors) {
        if (t.count == 0) continue;
        TopColor& weakest = Weakest(mTopColors);
        if (weakest.count < t.count) weakest = t;
    }
}

void PixelCloud::AddSums(const PixelCloud& other) {
    mEdgePixels += other.mEdgePixels;
    mPixelCount += other.mPixelCount;
    mRedSum += other.mRedSum;
    mGreenSum += other.mGreenSum;
    mBlueSum += other.mBlueSum;
    mAlphaSum += other.mAlphaSum;
}

void PixelCloud::Merge(const PixelCloud& other) {
    AddSums(other);
    MergeTopColors(other);
}

// The sums shrink by n times mPaletteColor, so that colour must be set beforehand; the top colours
// keep their counts.
void PixelCloud::RemovePixels(int n, unsigned int) {
    const hx::RGBQUAD c(mPaletteColor);
    mRedSum -= static_cast<std::int64_t>(n) * c.Red();
    mGreenSum -= static_cast<std::int64_t>(n) * c.Green();
    mBlueSum -= static_cast<std::int64_t>(n) * c.Blue();
    mAlphaSum -= static_cast<std::int64_t>(n) * c.Alpha();
    mPixelCount -= n;
}

// Finds the two largest counts in one pass: 40, 70, 0, 20 give 70 and 40, which cover 100 but not
// 110.
bool PixelCloud::AreTwoColorsCovering(int count) const {
    std::int64_t first = 0, second = 0;
    for (const TopColor& t : mTopColors) {
        if (t.count > first) {
            second = first;
            first = t.count;
        } else if (t.count > second) {
            second = t.count;
        }
    }
    return first + second > count;
}

int PixelCloud::GetNumberColors() const {
    int n = 0;
    for (const TopColor& t : mTopColors) n += t.count != 0;
    return n;
}

void PixelCloud::CopyFrom(const PixelCloud& other, int id) {
    // The assignment below overwrites every field, so the slot is saved first.
    const std::int32_t slot = mSlot;
    *this = other;
    mSlot = slot;
    mIds.assign(1, id);
    mRating = -1;
    mPaletteColor = kUnsetColor;
}

void PixelCloud::Reset(const hx::RGBQUAD& color, bool edge, int id) {
    mSeedColor = mFirstColor = color.Value();
    mIds.assign(1, id);
    mPublished = false;
    mEdgePixels = mPixelCount = 0;
    mRedSum = mGreenSum = mBlueSum = mAlphaSum = 0;
    ClearTopColors();
    mPaletteColor = kUnsetColor;
    // Comes last, as it counts onto the cleared sums and top colours.
    AddPixel(color, edge ? 1 : 0);
}

void PixelCloud::ClearTopColors() {
    for (TopColor& t : mTopColors) t = TopColor();
}

}  // namespace bmp_processing
}  // namespace service_layer
