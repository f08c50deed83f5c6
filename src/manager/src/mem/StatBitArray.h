#pragma once
// hx::StatBitArray: a bit array (mem/BitArray.h) that also knows how many
// bits are set in each row and in all, kept up to date by every change. It
// holds the counts beside the array; where an operation wants a
// const BitArray&, a StatBitArray passes its array.

#include <vector>

#include "mem/BitArray.h"

namespace hx {

class StatBitArray {
public:
    // Walks the set bits of an array in row order. It stands on a set bit or
    // at the end, (0, height).
    class iterator {
    public:
        // Stays at start when that is the end or a set bit, else moves to
        // the next set bit; starts before the array begin at (0, 0).
        iterator(Point start, const BitArray& bits);
        // Moves to the next set bit in row order, or to the end; stays at the end.
        iterator& operator++();
        Point operator*() const { return Point(mX, mY); }
        int X() const { return mX; }
        int Y() const { return mY; }
        bool AtEnd() const { return mY >= mBits->Height(); }
        bool operator==(const iterator& o) const { return mBits == o.mBits && mX == o.mX && mY == o.mY; }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        const BitArray* mBits;
        int mX;
        int mY;
    };

    // An empty array, every count 0 (inline: most masks stay empty).
    StatBitArray() noexcept {}
    // width x height clear bits, every count 0.
    explicit StatBitArray(Point size);

    const BitArray& Bits() const { return mBits; }
    operator const BitArray&() const { return mBits; }
    Point GetSize() const { return mBits.GetSize(); }
    int Width() const { return mBits.Width(); }
    int Height() const { return mBits.Height(); }
    // True when bit (x, y) lies inside the array and is set.
    bool Get(int x, int y) const { return mBits.Get(x, y); }
    // Set bits of the whole array.
    int GetSumSetPositions() const { return mSumSetPositions; }
    // Set bits of row y (inside the array).
    int RowCount(int y) const { return mRowCounts[static_cast<std::size_t>(y)]; }

    // Sets bit (x, y); 1 when it was clear, else 0.
    int Set(int x, int y);
    // Clears bit (x, y); -1 when it was set, else 0.
    int Reset(int x, int y);
    // Sets rect clipped to the array; returns the bits newly set.
    int Set(const Rect& rect);
    // Sets region clipped to the array; returns the bits newly set.
    int Set(const Region& region);
    // Clears rect clipped to the array; returns the bits cleared.
    int Reset(const Rect& rect);
    // Clears region clipped to the array; returns the bits cleared.
    int Reset(const Region& region);
    // Sets every bit.
    void Set();
    // Clears every bit.
    void Reset();
    // Inverts every bit.
    void Negate();

    // True for the same size, totals, row counts and bits.
    bool Equals(const StatBitArray& other) const;
    // True when exactly the pixels of region (clipped to the array) are set.
    bool Equals(const Region& region) const { return mBits.Equals(region); }
    // Bounding box and number of the set bits (see BitArray::GetRgnBox).
    Rect GetRgnBox(int& count) const { return mBits.GetRgnBox(count); }
    // How other's set bits lie in this array: 1 all of them are set here
    // (also when other has none), 2 some are, 0 none are.
    int BitArrayInBitArray(const StatBitArray& other) const;
    // Recounts every row and the total; logs the first mismatch and returns false.
    bool CheckConsistency() const;

    // Gives the array newSize (bits outside it are cleared); returns the bits cleared.
    int Resize(Point newSize);

    // Row-range operations of BitArray with the counts kept: the result is
    // the change of the total (bits newly set for a union, minus the bits
    // cleared for an intersection or subtraction).
    int AssignUnion(int dstRow, const BitArray& src, int srcRow, int rowCount);
    int AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rowCount);
    int AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rowCount);
    // Destination rows become copies of the source rows over the common
    // width; returns the change of the total.
    int Assign(int dstRow, const StatBitArray& src, int srcRow, int rowCount);
    // BitArray::AssignDownsizedTiles with the counts kept; returns the bits newly set.
    int AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rowCount, int xFactor, int yFactor);

private:
    // Adds a change of set bits to the total and returns it.
    int Account(int delta) {
        mSumSetPositions += delta;
        return delta;
    }

    std::vector<int> mRowCounts;
    int mSumSetPositions = 0;
    BitArray mBits;
};

}  // namespace hx
