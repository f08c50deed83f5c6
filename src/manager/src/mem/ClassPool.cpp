#include "mem/ClassPool.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <new>

#include "FullLog.h"

namespace hx {
namespace mem {

namespace {

// In front of every object: where its element lies.
struct ElementHeader {
    std::uint32_t row;
    std::uint32_t column;
};
constexpr int kHeaderBytes = sizeof(ElementHeader);
static_assert(kHeaderBytes == 8, "two 32-bit words");

// Row of the header of an object that did not fit the pool's elements.
constexpr std::uint32_t kOutsidePool = 0xFFFFFFFFu;

ElementHeader* HeaderOf(void* p) {
    return reinterpret_cast<ElementHeader*>(static_cast<std::uint8_t*>(p) - kHeaderBytes);
}

// The object follows the 8-byte header; elements are rounded up to 8 bytes
// so that every object stays 8-byte aligned.
std::size_t ElementSizeFor(std::size_t size) {
    if (size > (static_cast<std::size_t>(-1) >> 1)) return static_cast<std::size_t>(-1);  // fits nowhere
    return (size + kHeaderBytes + 7) & ~std::size_t(7);
}

}  // namespace

ClassPool::ClassPool(int rowsPerStep, int chunkBytes)
    : mRowsPerStep(rowsPerStep), mChunkBytes(chunkBytes), mNextFreeBlock(Point(), mAvailableBlocks) {}

ClassPool::~ClassPool() {
    for (std::uint8_t* chunk : mAllocatedChunks) {
        ASAN_UNPOISON_MEMORY_REGION(chunk, chunk ? mChunkBytes : 0);
        std::free(chunk);
    }
}

std::uint8_t* ClassPool::ElementAt(int row, int column) const {
    return mAllocatedChunks[static_cast<std::size_t>(row)] + static_cast<std::size_t>(column) * mSingleElementSize;
}

void ClassPool::CountChunks(int chunks) {
    const long bytes = static_cast<long>(chunks) * mChunkBytes;
    const long blocks = static_cast<long>(chunks) * mElementsPerChunk;
    mLocalVirtualAllocatedMemory += bytes;
    mLocalVirtualAllocatedBlocks += blocks;
    CachingAllocatorBase::mGlobalVirtualAllocatedMemory.fetch_add(bytes, std::memory_order_relaxed);
    CachingAllocatorBase::mGlobalVirtualAllocatedBlocks.fetch_add(blocks, std::memory_order_relaxed);
}

void ClassPool::CountHandedOut(int elements) {
    const long bytes = static_cast<long>(elements) * mSingleElementSize;
    mLocalAllocatedMemory += bytes;
    mLocalAllocatedBlocks += elements;
    CachingAllocatorBase::mGlobalAllocatedMemory.fetch_add(bytes, std::memory_order_relaxed);
    CachingAllocatorBase::mGlobalAllocatedBlocks.fetch_add(elements, std::memory_order_relaxed);
}

void* ClassPool::Allocate(std::size_t size) {
    {
        threading::Lock lock(mLock);
        // The first request fixes the element size; every request of a class
        // has the same size, so later ones fit. One that does not (a larger
        // derived class) must not overrun its element.
        if (mSingleElementSize == 0 && ElementSizeFor(size) <= static_cast<std::size_t>(mChunkBytes)) {
            mSingleElementSize = static_cast<int>(ElementSizeFor(size));
            mElementsPerChunk = mChunkBytes / mSingleElementSize;
        }
        if (mSingleElementSize != 0 && ElementSizeFor(size) <= static_cast<std::size_t>(mSingleElementSize)) {
            if (mAvailableBlocks.GetSumSetPositions() == 0) {
                if (mNotAllocatedChunks == 0) GrowMap();
                FillNextChunk();
            }
            if (!mAvailableBlocks.Get(mNextFreeBlock.X(), mNextFreeBlock.Y())) {
                mNextFreeBlock = StatBitArray::iterator(*mNextFreeBlock, mAvailableBlocks);
                // Nothing free lies before the next-free position; should that
                // ever not hold, search from the start rather than fail.
                if (mNextFreeBlock.AtEnd()) mNextFreeBlock = StatBitArray::iterator(Point(), mAvailableBlocks);
            }
            const Point at = *mNextFreeBlock;
            mAvailableBlocks.Reset(at.x, at.y);
            CountHandedOut(1);
            std::uint8_t* object = ElementAt(at.y, at.x) + kHeaderBytes;
            ASAN_UNPOISON_MEMORY_REGION(object, mSingleElementSize - kHeaderBytes);
            return object;
        }
    }
    if (size > static_cast<std::size_t>(-1) - kHeaderBytes) throw std::bad_alloc();
    void* raw = std::malloc(size + kHeaderBytes);
    if (!raw) throw std::bad_alloc();
    ElementHeader* header = static_cast<ElementHeader*>(raw);
    header->row = kOutsidePool;
    header->column = 0;
    return header + 1;
}

void ClassPool::GrowMap() {
    const int rows = mAvailableBlocks.Height();
    mAvailableBlocks.Resize(Point(mElementsPerChunk, rows + mRowsPerStep));
    mAllocatedChunks.resize(static_cast<std::size_t>(rows + mRowsPerStep), nullptr);
    mNextNotAllocatedChunk = rows;
    mNotAllocatedChunks = mRowsPerStep;
}

void ClassPool::FillNextChunk() {
    const int row = mNextNotAllocatedChunk;
    std::uint8_t* chunk = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(mChunkBytes)));
    if (!chunk) throw std::bad_alloc();
    mAllocatedChunks[static_cast<std::size_t>(row)] = chunk;
    for (int column = 0; column < mElementsPerChunk; ++column) {
        std::uint8_t* element = ElementAt(row, column);
        ElementHeader* header = reinterpret_cast<ElementHeader*>(element);
        header->row = static_cast<std::uint32_t>(row);
        header->column = static_cast<std::uint32_t>(column);
        ASAN_POISON_MEMORY_REGION(element + kHeaderBytes, mSingleElementSize - kHeaderBytes);
    }
    mAvailableBlocks.Set(Rect(0, row, mElementsPerChunk, row + 1));
    CountChunks(1);
    mNextFreeBlock = StatBitArray::iterator(Point(0, row), mAvailableBlocks);
    --mNotAllocatedChunks;
    mNextNotAllocatedChunk = -1;
    for (int r = row + 1; mNotAllocatedChunks > 0 && r < static_cast<int>(mAllocatedChunks.size()); ++r) {
        if (!mAllocatedChunks[static_cast<std::size_t>(r)]) {
            mNextNotAllocatedChunk = r;
            break;
        }
    }
}

void ClassPool::ReleaseChunk(int row) {
    mAvailableBlocks.Reset(Rect(0, row, mElementsPerChunk, row + 1));
    std::uint8_t*& chunk = mAllocatedChunks[static_cast<std::size_t>(row)];
    ASAN_UNPOISON_MEMORY_REGION(chunk, mChunkBytes);
    std::free(chunk);
    chunk = nullptr;
    ++mNotAllocatedChunks;
    if (mNextNotAllocatedChunk < 0 || row < mNextNotAllocatedChunk) mNextNotAllocatedChunk = row;
    CountChunks(-1);
}

void ClassPool::Free(void* p) {
    const ElementHeader header = *HeaderOf(p);
    if (header.row == kOutsidePool) {
        std::free(HeaderOf(p));
        return;
    }
    threading::Lock lock(mLock);
    const int row = static_cast<int>(header.row);
    const int column = static_cast<int>(header.column);
    // A pointer the pool never handed out, or one freed twice, must not
    // corrupt the free map.
    if (header.row >= mAllocatedChunks.size() || header.column >= static_cast<std::uint32_t>(mElementsPerChunk) ||
        !mAllocatedChunks[header.row] || ElementAt(row, column) + kHeaderBytes != p ||
        mAvailableBlocks.Set(column, row) == 0) {
        HX_LOG(LogError) << "pool: bad or repeated delete of " << p << std::endl;
        return;
    }
    ASAN_POISON_MEMORY_REGION(p, mSingleElementSize - kHeaderBytes);
    if (mAvailableBlocks.GetSumSetPositions() > mRowsPerStep * mElementsPerChunk &&
        mAvailableBlocks.RowCount(row) == mElementsPerChunk) {
        ReleaseChunk(row);
    } else if (row < mNextFreeBlock.Y() || (row == mNextFreeBlock.Y() && column < mNextFreeBlock.X())) {
        mNextFreeBlock = StatBitArray::iterator(Point(column, row), mAvailableBlocks);
    }
    CountHandedOut(-1);
}

PoolStats ClassPool::Stats() const {
    threading::Lock lock(mLock);
    PoolStats s;
    s.rows = mAvailableBlocks.Height();
    s.chunks = s.rows - mNotAllocatedChunks;
    s.elementSize = mSingleElementSize;
    s.elementsPerChunk = mElementsPerChunk;
    s.freeElements = mAvailableBlocks.GetSumSetPositions();
    s.virtualAllocatedMemory = mLocalVirtualAllocatedMemory;
    s.virtualAllocatedBlocks = mLocalVirtualAllocatedBlocks;
    s.allocatedMemory = mLocalAllocatedMemory;
    s.allocatedBlocks = mLocalAllocatedBlocks;
    return s;
}

}  // namespace mem
}  // namespace hx
