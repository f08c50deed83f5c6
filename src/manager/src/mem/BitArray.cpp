#include "mem/BitArray.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "BitHelpers.h"
#include "graphic/Region.h"

namespace hx {

namespace {

constexpr std::uint32_t kAllOnes = ~std::uint32_t(0);

int WordsFor(int width) { return width <= 0 ? 0 : static_cast<int>((static_cast<unsigned>(width) + 31u) / 32u); }

// The valid bits of the last word of a row of width bits.
std::uint32_t LastWordMask(int width) {
    const int rest = width & 31;
    return rest == 0 ? kAllOnes : (std::uint32_t(1) << rest) - 1;
}

// Calls f(word index, mask) for every word that columns [left, right)
// touch, the mask holding the columns of that word.
template <class F>
void ForEachWordOfSpan(int left, int right, F f) {
    while (left < right) {
        const int word = left >> 5;
        const int end = std::min(right, (word + 1) << 5);
        const std::uint32_t mask = (kAllOnes << (left & 31)) & (kAllOnes >> (31 - ((end - 1) & 31)));
        f(word, mask);
        left = end;
    }
}

// Counts are only kept for rows the vector has.
void AddCount(std::vector<int>* counts, int row, int delta) {
    if (counts && delta != 0 && row >= 0 && static_cast<std::size_t>(row) < counts->size()) (*counts)[row] += delta;
}

int PopCountDelta(std::uint32_t before, std::uint32_t after) { return distance(after) - distance(before); }

Point ClampSize(Point size) { return Point(std::max(size.x, 0), std::max(size.y, 0)); }

}  // namespace

BitArray::BitArray(Point size) : mSize(ClampSize(size)), mWordsPerRow(WordsFor(mSize.x)), mRowsAllocated(mSize.y) {
    const std::size_t words = static_cast<std::size_t>(mWordsPerRow) * mRowsAllocated;
    if (words) mWords.reset(new std::uint32_t[words]());
}

BitArray::BitArray(const BitArray& other)
    : mSize(other.mSize), mWordsPerRow(other.mWordsPerRow), mRowsAllocated(other.mRowsAllocated) {
    const std::size_t words = static_cast<std::size_t>(mWordsPerRow) * mRowsAllocated;
    if (words) {
        mWords.reset(new std::uint32_t[words]);
        std::memcpy(mWords.get(), other.mWords.get(), words * sizeof(std::uint32_t));
    }
}

BitArray::BitArray(BitArray&& other) noexcept
    : mWords(std::move(other.mWords)),
      mSize(other.mSize),
      mWordsPerRow(other.mWordsPerRow),
      mRowsAllocated(other.mRowsAllocated) {
    other.mSize = Point();
    other.mWordsPerRow = 0;
    other.mRowsAllocated = 0;
}

BitArray& BitArray::operator=(const BitArray& other) {
    if (this != &other) *this = BitArray(other);
    return *this;
}

BitArray& BitArray::operator=(BitArray&& other) noexcept {
    if (this != &other) {
        mWords = std::move(other.mWords);
        mSize = other.mSize;
        mWordsPerRow = other.mWordsPerRow;
        mRowsAllocated = other.mRowsAllocated;
        other.mSize = Point();
        other.mWordsPerRow = 0;
        other.mRowsAllocated = 0;
    }
    return *this;
}

const std::uint32_t* BitArray::Row(int y) const { return mWords ? RowWords(y) : nullptr; }

bool BitArray::Get(int x, int y) const {
    if (x < 0 || y < 0 || x >= mSize.x || y >= mSize.y) return false;
    return (RowWords(y)[x >> 5] >> (x & 31)) & 1u;
}

int BitArray::Set(int x, int y) {
    if (x < 0 || y < 0 || x >= mSize.x || y >= mSize.y) return 0;
    std::uint32_t& word = RowWords(y)[x >> 5];
    const std::uint32_t bit = std::uint32_t(1) << (x & 31);
    if (word & bit) return 0;
    word |= bit;
    return 1;
}

int BitArray::Reset(int x, int y) {
    if (x < 0 || y < 0 || x >= mSize.x || y >= mSize.y) return 0;
    std::uint32_t& word = RowWords(y)[x >> 5];
    const std::uint32_t bit = std::uint32_t(1) << (x & 31);
    if (!(word & bit)) return 0;
    word &= ~bit;
    return -1;
}

void BitArray::Set(const Rect& rect) { ChangeRect(rect, true, nullptr); }
void BitArray::Set(const Region& region) { ChangeRegion(region, true, nullptr); }
void BitArray::Reset(const Rect& rect) {
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, mSize.x);
    const int bottom = std::min(rect.bottom, mSize.y);
    if (left >= right || top >= bottom) return;
    if (left == 0 && right == mSize.x) {
        // Whole rows lie one after the other: one clear, nothing to count.
        std::memset(RowWords(top), 0, static_cast<std::size_t>(bottom - top) * mWordsPerRow * sizeof(std::uint32_t));
        return;
    }
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = RowWords(y);
        ForEachWordOfSpan(left, right, [row](int word, std::uint32_t mask) { row[word] &= ~mask; });
    }
}
void BitArray::Reset(const Region& region) { ChangeRegion(region, false, nullptr); }
int BitArray::ResetWCount(const Rect& rect, std::vector<int>& counts) { return ChangeRect(rect, false, &counts); }
int BitArray::ResetWCount(const Region& region, std::vector<int>& counts) {
    return ChangeRegion(region, false, &counts);
}

int BitArray::ChangeRect(const Rect& rect, bool set, std::vector<int>* counts) {
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, mSize.x);
    const int bottom = std::min(rect.bottom, mSize.y);
    if (left >= right || top >= bottom) return 0;
    int total = 0;
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = RowWords(y);
        int changed = 0;
        ForEachWordOfSpan(left, right, [&](int word, std::uint32_t mask) {
            const std::uint32_t before = row[word];
            row[word] = set ? before | mask : before & ~mask;
            changed += distance(before ^ row[word]);
        });
        AddCount(counts, y, set ? changed : -changed);
        total += changed;
    }
    return total;
}

int BitArray::ChangeRegion(const Region& region, bool set, std::vector<int>* counts) {
    Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    int total = 0;
    for (const Rect& r : rects) total += ChangeRect(r, set, counts);
    return total;
}

void BitArray::NegateRows(std::vector<int>* counts) {
    const int words = WordsFor(mSize.x);
    const std::uint32_t lastMask = LastWordMask(mSize.x);
    for (int y = 0; y < mSize.y; ++y) {
        std::uint32_t* row = RowWords(y);
        int bits = 0;
        for (int w = 0; w < words; ++w) {
            row[w] = ~row[w] & (w + 1 == words ? lastMask : kAllOnes);
            bits += distance(row[w]);
        }
        if (counts && static_cast<std::size_t>(y) < counts->size()) (*counts)[y] = bits;
    }
}

void BitArray::Negate() { NegateRows(nullptr); }

void BitArray::Fill(bool all) {
    const int words = WordsFor(mSize.x);
    const std::uint32_t lastMask = LastWordMask(mSize.x);
    for (int y = 0; y < mSize.y; ++y) {
        std::uint32_t* row = RowWords(y);
        for (int w = 0; w < words; ++w) row[w] = all ? (w + 1 == words ? lastMask : kAllOnes) : 0;
    }
}

int BitArray::CountRow(int y) const {
    if (!mWords) return 0;
    const std::uint32_t* row = RowWords(y);
    int bits = 0;
    for (int w = 0; w < WordsFor(mSize.x); ++w) bits += distance(row[w]);
    return bits;
}

bool BitArray::Equals(const BitArray& other) const {
    if (mSize != other.mSize) return false;
    const std::size_t bytes = static_cast<std::size_t>(WordsFor(mSize.x)) * sizeof(std::uint32_t);
    if (bytes == 0) return true;
    for (int y = 0; y < mSize.y; ++y) {
        if (std::memcmp(RowWords(y), other.RowWords(y), bytes) != 0) return false;
    }
    return true;
}

bool BitArray::Equals(const Region& region) const {
    BitArray drawn(mSize);
    drawn.Set(region);
    return Equals(drawn);
}

Rect BitArray::GetRgnBox(int& count) const {
    Rect box(mSize.x, mSize.y, 0, 0);
    count = 0;
    const int words = WordsFor(mSize.x);
    for (int y = 0; y < mSize.y; ++y) {
        const std::uint32_t* row = RowWords(y);
        bool any = false;
        for (int w = 0; w < words; ++w) {
            if (!row[w]) continue;
            any = true;
            count += distance(row[w]);
            box.left = std::min(box.left, (w << 5) + lowestOne(row[w]));
            box.right = std::max(box.right, (w << 5) + leadingOne(row[w]));
        }
        if (any) {
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return box;
}

int BitArray::Resize(Point newSize, bool count, std::vector<int>* counts) {
    newSize = ClampSize(newSize);
    int stride = mWordsPerRow;
    int rows = mRowsAllocated;
    const int needWords = WordsFor(newSize.x);
    // Grow by half, but by no more than a fixed step, so that masks grown one
    // receiver or one pool chunk at a time neither copy often nor overshoot.
    if (needWords > stride) stride = std::max(std::min(stride * 3 / 2, stride + 16), needWords);
    if (newSize.y > rows) rows = std::max(std::min(rows * 3 / 2, rows + 256), newSize.y);
    if (stride != mWordsPerRow || rows != mRowsAllocated) {
        const std::size_t total = static_cast<std::size_t>(stride) * rows;
        std::unique_ptr<std::uint32_t[]> words(total ? new std::uint32_t[total]() : nullptr);
        if (mWordsPerRow > 0) {
            for (int y = 0; y < mRowsAllocated; ++y) {
                std::memcpy(words.get() + static_cast<std::size_t>(y) * stride, RowWords(y),
                            static_cast<std::size_t>(mWordsPerRow) * sizeof(std::uint32_t));
            }
        }
        mWords = std::move(words);
        mWordsPerRow = stride;
        mRowsAllocated = rows;
    }
    // The old area outside the new one: a strip on the right of the rows
    // kept, and the rows dropped. Cleared while the old size still clips.
    std::vector<int>* into = count ? counts : nullptr;
    int cleared = ChangeRect(Rect(newSize.x, 0, mSize.x, std::min(mSize.y, newSize.y)), false, into);
    cleared += ChangeRect(Rect(0, newSize.y, mSize.x, mSize.y), false, into);
    mSize = newSize;
    return count ? cleared : -1;
}

int BitArray::CombineRows(RowOp op, int dstRow, const BitArray& src, int srcRow, int rowCount, std::vector<int>* counts,
                          bool* equal) {
    const int width = std::min(mSize.x, src.mSize.x);
    if (width <= 0) {
        if (equal) *equal = false;
        return 0;
    }
    // Only rows that exist in both arrays take part.
    const int skip = std::max({0, -dstRow, -srcRow});
    dstRow += skip;
    srcRow += skip;
    rowCount = std::min({rowCount - skip, mSize.y - dstRow, src.mSize.y - srcRow});
    if (rowCount <= 0) return 0;

    const int words = WordsFor(width);
    const std::uint32_t lastMask = LastWordMask(width);
    // Within one array, walk upward when the destination lies below the
    // source so that no source row is overwritten before it is read.
    const bool backward = &src == this && dstRow > srcRow;
    int total = 0;
    for (int n = 0; n < rowCount; ++n) {
        const int i = backward ? rowCount - 1 - n : n;
        std::uint32_t* d = RowWords(dstRow + i);
        const std::uint32_t* s = src.RowWords(srcRow + i);
        int delta = 0;
        for (int w = 0; w < words; ++w) {
            const std::uint32_t mask = w + 1 == words ? lastMask : kAllOnes;
            const std::uint32_t before = d[w];
            const std::uint32_t in = s[w] & mask;
            if (equal && (before & mask) != in) *equal = false;
            switch (op) {
                case RowOp::Or:
                    d[w] = before | in;
                    break;
                case RowOp::And:
                    d[w] = before & in;
                    break;
                case RowOp::AndNot:
                    d[w] = before & ~in;
                    break;
                case RowOp::Copy:
                    d[w] = (before & ~mask) | in;
                    break;
            }
            delta += PopCountDelta(before, d[w]);
        }
        AddCount(counts, dstRow + i, delta);
        total += delta;
    }
    return total;
}

void BitArray::AssignUnion(int dstRow, const BitArray& src, int srcRow, int rowCount) {
    CombineRows(RowOp::Or, dstRow, src, srcRow, rowCount, nullptr, nullptr);
}

bool BitArray::AssignIntersect(int dstRow, const BitArray& src, int srcRow, int rowCount) {
    bool equal = true;
    CombineRows(RowOp::And, dstRow, src, srcRow, rowCount, nullptr, &equal);
    return equal;
}

void BitArray::AssignSubtract(int dstRow, const BitArray& src, int srcRow, int rowCount) {
    CombineRows(RowOp::AndNot, dstRow, src, srcRow, rowCount, nullptr, nullptr);
}

void BitArray::AssignDownsizedTiles(int dstRow, const BitArray& src, int srcRow, int rowCount, int xFactor,
                                    int yFactor) {
    DownsizeTiles(dstRow, src, srcRow, rowCount, xFactor, yFactor, nullptr);
}

int BitArray::DownsizeTiles(int dstRow, const BitArray& src, int srcRow, int rowCount, int xFactor, int yFactor,
                            std::vector<int>* counts) {
    if (xFactor <= 0 || yFactor <= 0) return 0;
    int total = 0;
    for (int i = 0; i < rowCount; ++i) {
        const int y = srcRow + i;
        const int dy = dstRow + i / yFactor;
        // Source rows beyond the source are empty; destination rows outside
        // this array and columns beyond its width are dropped.
        if (y < 0 || y >= src.mSize.y || dy < 0 || dy >= mSize.y) continue;
        const std::uint32_t* s = src.RowWords(y);
        std::uint32_t* d = RowWords(dy);
        int delta = 0;
        int gatherWord = -1;
        std::uint32_t gathered = 0;
        auto flush = [&] {
            if (gatherWord < 0) return;
            const std::uint32_t before = d[gatherWord];
            d[gatherWord] = before | gathered;
            delta += PopCountDelta(before, d[gatherWord]);
            gathered = 0;
        };
        // One set bit decides a cell, so the walk jumps from a set bit to the
        // first column of the next cell.
        long long from = 0;
        while (from < src.mSize.x) {
            const int w = static_cast<int>(from >> 5);
            const std::uint32_t word = s[w] & (kAllOnes << (from & 31));
            if (!word) {
                from = static_cast<long long>(w + 1) << 5;
                continue;
            }
            const int x = (w << 5) + lowestOne(word);
            const int dx = x / xFactor;
            if (dx >= mSize.x) break;
            if ((dx >> 5) != gatherWord) {
                flush();
                gatherWord = dx >> 5;
            }
            gathered |= std::uint32_t(1) << (dx & 31);
            from = static_cast<long long>(dx + 1) * xFactor;
        }
        flush();
        AddCount(counts, dy, delta);
        total += delta;
    }
    return total;
}

Point BitArray::FindSetBit(int x, int y) const {
    if (y < 0) {
        y = 0;
        x = 0;
    }
    if (x < 0) x = 0;
    const int words = WordsFor(mSize.x);
    for (; y < mSize.y; ++y, x = 0) {
        if (x >= mSize.x) continue;
        const std::uint32_t* row = RowWords(y);
        int w = x >> 5;
        std::uint32_t word = row[w] & (kAllOnes << (x & 31));
        for (;;) {
            if (word) return Point((w << 5) + lowestOne(word), y);
            if (++w >= words) break;
            word = row[w];
        }
    }
    return Point(0, mSize.y);
}

}  // namespace hx
