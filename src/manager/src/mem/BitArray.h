#pragma once
// hx::BitArray: a two-dimensional array of bits, the masks of tiles, receivers
// and free pool elements. Stored row after row in 32-bit words: bit (x, y) is
// bit x mod 32 of word y * WordsPerRow() + x / 32. Every bit outside width x
// height is kept 0, so whole words can be compared and counted.

#include <cstdint>
#include <memory>
#include <vector>

#include "graphic/Rect.h"

namespace hx {

class Region;
class StatBitArray;

class BitArray {
public:
    // An empty array (inline: most masks of short-lived objects stay empty).
    BitArray() noexcept = default;
    // width x height clear bits (negative extents count as 0), no spare capacity.
    explicit BitArray(Point size);
    BitArray(const BitArray& other);
    BitArray(BitArray&& other) noexcept;
    BitArray& operator=(const BitArray& other);
    BitArray& operator=(BitArray&& other) noexcept;
    ~BitArray() = default;

    Point GetSize() const { return mSize; }
    int Width() const { return mSize.x; }
    int Height() const { return mSize.y; }
    // Row stride in words and rows the storage holds; both only grow.
    int WordsPerRow() const { return mWordsPerRow; }
    int RowsAllocated() const { return mRowsAllocated; }
    // The words of row y (y below RowsAllocated()), or null without storage.
    const std::uint32_t* Row(int y) const;
    // True when bit (x, y) lies inside the array and is set.
    bool Get(int x, int y) const;

    // Sets bit (x, y); 1 when it was clear, 0 otherwise (also outside the array).
    int Set(int x, int y);
    // Clears bit (x, y); -1 when it was set, 0 otherwise (also outside the array).
    int Reset(int x, int y);
    // Sets every bit of rect clipped to the array.
    void Set(const Rect& rect);
    // Sets every bit of region clipped to the array.
    void Set(const Region& region);
    // Clears every bit of rect clipped to the array.
    void Reset(const Rect& rect);
    // Clears every bit of region clipped to the array.
    void Reset(const Region& region);
    // Clears rect, lowers counts[y] by the bits cleared in row y; returns the bits cleared.
    int ResetWCount(const Rect& rect, std::vector<int>& counts);
    // Clears region, lowers counts[y] by the bits cleared in row y; returns the bits cleared.
    int ResetWCount(const Region& region, std::vector<int>& counts);
    // Inverts every bit inside width x height.
    void Negate();

    // True for the same width, height and bits.
    bool Equals(const BitArray& other) const;
    // True when exactly the pixels of region (clipped to the array) are set.
    bool Equals(const Region& region) const;
    // Bounding box of the set bits (right and bottom exclusive) and their
    // number in count; (width, height, 0, 0) and 0 when none is set.
    Rect GetRgnBox(int& count) const;
    // A plain array keeps no counts, so there is nothing to check.
    bool CheckConsistency() const { return true; }

    // Gives the array newSize, growing the storage in steps; bits of the old
    // area outside the new one are cleared, counted into counts when count
    // is true. Returns the bits cleared, or -1 when count is false.
    int Resize(Point newSize, bool count, std::vector<int>* counts);

    // Destination rows dstRow... become (row OR source row) for rowCount
    // source rows from srcRow, over the columns both arrays have.
    void AssignUnion(int dstRow, const BitArray& src, int srcRow, int rowCount);
    // The same with AND; true when every compared destination word equalled
    // the source word before, false for a zero common width.
    bool AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rowCount);
    // The same with AND NOT.
    void AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rowCount);
    // ORs one bit per xFactor x yFactor source cell into the destination:
    // source bit (x, y) goes to (x / xFactor, dstRow + (y - srcRow) / yFactor).
    void AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rowCount, int xFactor, int yFactor);

private:
    friend class StatBitArray;

    enum class RowOp { Or, And, AndNot, Copy };

    std::uint32_t* RowWords(int y) { return mWords.get() + static_cast<std::size_t>(y) * mWordsPerRow; }
    const std::uint32_t* RowWords(int y) const { return mWords.get() + static_cast<std::size_t>(y) * mWordsPerRow; }
    // Sets or clears rect clipped to the array; adds (set) or subtracts
    // (clear) the bits changed per row to counts when given; returns them.
    int ChangeRect(const Rect& rect, bool set, std::vector<int>* counts);
    int ChangeRegion(const Region& region, bool set, std::vector<int>* counts);
    // Combines a row range of src into this array; adds the changed bits of
    // each row to counts (negated for And and AndNot) when given, clears
    // *equal when a compared word differed. Returns the bits changed.
    int CombineRows(RowOp op, int dstRow, const BitArray& src, int srcRow, int rowCount, std::vector<int>* counts,
                    bool* equal);
    int DownsizeTiles(int dstRow, const BitArray& src, int srcRow, int rowCount, int xFactor, int yFactor,
                      std::vector<int>* counts);
    // Inverts all bits; returns the set bits of each row afterwards in counts when given.
    void NegateRows(std::vector<int>* counts);
    // Set bits of row y (inside the array).
    int CountRow(int y) const;
    // Sets (all) or clears every bit of the array.
    void Fill(bool all);
    // The first set bit at or after (x, y) in row order, or (0, height).
    Point FindSetBit(int x, int y) const;

    std::unique_ptr<std::uint32_t[]> mWords;
    Point mSize;
    int mWordsPerRow = 0;
    int mRowsAllocated = 0;
};

}  // namespace hx
