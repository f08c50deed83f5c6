/*
 * Keeps a bit grid together with a count of set bits per row and one grand total. Changes go to
 * mBits first, which usually receives mRowCounts to adjust along with the bits, and the total
 * follows, mostly through Account. Every method that changes bits must leave three things in step:
 * the bits, the row counts and mSumSetPositions. Equals and BitArrayInBitArray rely on that to
 * answer early, and CheckConsistency recounts the rows to prove it.
 */
#include "mem/StatBitArray.h"

#include <algorithm>
#include <numeric>

#include "FullLog.h"

namespace hx {

// A start row at or below the bottom edge becomes (0, Height), without any search.
StatBitArray::iterator::iterator(Point start, const BitArray& bits) : mBits(&bits), mX(start.x), mY(start.y) {
    if (mY >= bits.Height()) {
        mX = 0;
        mY = bits.Height();
        return;
    }
    const Point p = bits.FindSetBit(mX, mY);
    mX = p.x;
    mY = p.y;
}

StatBitArray::iterator& StatBitArray::iterator::operator++() {
    if (AtEnd()) return *this;
    // Searches from the next column so the current bit is not found again. In a grid 8 wide,
    // standing at x = 7 passes x = 8, so FindSetBit has to accept a column one past the row.
    const Point p = mBits->FindSetBit(mX + 1, mY);
    mX = p.x;
    mY = p.y;
    return *this;
}

StatBitArray::StatBitArray(Point size) : mBits(size) { mRowCounts.assign(static_cast<std::size_t>(mBits.Height()), 0); }

int StatBitArray::Set(int x, int y) {
    const int changed = mBits.Set(x, y);
    // The row is indexed only after mBits reports a change, so a call that changes nothing never
    // touches mRowCounts.
    if (changed) ++mRowCounts[static_cast<std::size_t>(y)];
    return Account(changed);
}

int StatBitArray::Reset(int x, int y) {
    const int changed = mBits.Reset(x, y);
    if (changed) --mRowCounts[static_cast<std::size_t>(y)];
    return Account(changed);
}

int StatBitArray::Set(const Rect& rect) { return Account(mBits.ChangeRect(rect, true, &mRowCounts)); }
int StatBitArray::Set(const Region& region) { return Account(mBits.ChangeRegion(region, true, &mRowCounts)); }
// The count enters Account negated because cleared bits lower the total; the outer minus turns the
// sign back for the caller.
int StatBitArray::Reset(const Rect& rect) { return -Account(-mBits.ChangeRect(rect, false, &mRowCounts)); }
int StatBitArray::Reset(const Region& region) { return -Account(-mBits.ChangeRegion(region, false, &mRowCounts)); }

void StatBitArray::Set() {
    mBits.Fill(true);
    std::fill(mRowCounts.begin(), mRowCounts.end(), mBits.Width());
    mSumSetPositions = mBits.Width() * mBits.Height();
}

void StatBitArray::Reset() {
    mBits.Fill(false);
    std::fill(mRowCounts.begin(), mRowCounts.end(), 0);
    mSumSetPositions = 0;
}

void StatBitArray::Negate() {
    mBits.NegateRows(&mRowCounts);
    // With 10 x 4 positions and 7 set, 33 are set afterwards.
    mSumSetPositions = mBits.Width() * mBits.Height() - mSumSetPositions;
}

bool StatBitArray::Equals(const StatBitArray& other) const {
    // Cheapest test first. Equal counts do not prove equal bits, since rows 10 and 01 both count
    // 1, so the bits are still compared.
    return mSumSetPositions == other.mSumSetPositions && mRowCounts == other.mRowCounts && mBits.Equals(other.mBits);
}

// Returns 1 when all of other's set bits are set here, 0 when none are, 2 when only some are. An
// empty other gives 1 even against an empty array, so its test must come first.
int StatBitArray::BitArrayInBitArray(const StatBitArray& other) const {
    if (other.mSumSetPositions == 0) return 1;
    if (mSumSetPositions == 0) return 0;
    // Bits of other that are set here too; other's bits beyond this array's
    // size count as not set here.
    BitArray common(other.mBits);
    common.Resize(mBits.GetSize(), false, nullptr);
    common.CombineRows(BitArray::RowOp::And, 0, mBits, 0, common.Height(), nullptr, nullptr);
    int shared = 0;
    for (int y = 0; y < common.Height(); ++y) shared += common.CountRow(y);
    if (shared == other.mSumSetPositions) return 1;
    return shared == 0 ? 0 : 2;
}

bool StatBitArray::CheckConsistency() const {
    for (int y = mBits.Height() - 1; y >= 0; --y) {
        const int counted = mBits.CountRow(y);
        if (counted != mRowCounts[static_cast<std::size_t>(y)]) {
            HX_LOG(LogError) << "pixelInRow: " << counted << ", current: " << mRowCounts[static_cast<std::size_t>(y)]
                             << " at row = " << y << std::endl;
            return false;
        }
    }
    const int sum = std::accumulate(mRowCounts.begin(), mRowCounts.end(), 0);
    if (sum != mSumSetPositions) {
        HX_LOG(LogError) << "sumPixels: " << sum << ", mSumSetPositions: " << mSumSetPositions << std::endl;
        return false;
    }
    return true;
}

int StatBitArray::Resize(Point newSize) {
    // The counts of rows being dropped must still be there while their bits
    // are cleared; they go once the array has its new size.
    const std::size_t rows = static_cast<std::size_t>(std::max(newSize.y, 0));
    if (rows > mRowCounts.size()) mRowCounts.resize(rows, 0);
    const int cleared = mBits.Resize(newSize, true, &mRowCounts);
    mRowCounts.resize(rows);
    // With 7 bits set and 2 of them cut off, the total becomes 5 and 2 is returned.
    mSumSetPositions -= cleared;
    return cleared;
}

int StatBitArray::AssignUnion(int dstRow, const BitArray& src, int srcRow, int rowCount) {
    return Account(mBits.CombineRows(BitArray::RowOp::Or, dstRow, src, srcRow, rowCount, &mRowCounts, nullptr));
}

int StatBitArray::AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rowCount) {
    return Account(mBits.CombineRows(BitArray::RowOp::And, dstRow, src, srcRow, rowCount, &mRowCounts, nullptr));
}

int StatBitArray::AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rowCount) {
    return Account(mBits.CombineRows(BitArray::RowOp::AndNot, dstRow, src, srcRow, rowCount, &mRowCounts, nullptr));
}

// Reads only src's bits; its row counts and total are not copied, as the rows may land at a
// different offset here.
int StatBitArray::Assign(int dstRow, const StatBitArray& src, int srcRow, int rowCount) {
    return Account(mBits.CombineRows(BitArray::RowOp::Copy, dstRow, src.mBits, srcRow, rowCount, &mRowCounts, nullptr));
}

int StatBitArray::AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rowCount, int xFactor,
                                       int yFactor) {
    return Account(mBits.DownsizeTiles(dstRow, src, srcRow, rowCount, xFactor, yFactor, &mRowCounts));
}

}  // namespace hx
