#pragma once
// hx::mem::ClassPool: the pool behind one CachingAllocator instance. Chunks
// of a fixed byte size from malloc are cut into equal elements; a counting
// bit array is the free map (one row per chunk, one column per element, a set
// bit is free). Each element starts with its row and column, so a freed
// pointer finds its place. Elements are handed out lowest first in row order,
// so the chunks at the end empty out and can be returned.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mem/CachingAllocator.h"
#include "mem/StatBitArray.h"
#include "threading/Lockable.h"

namespace hx {
namespace mem {

class ClassPool {
public:
    // rowsPerStep chunk rows are reserved at a time; chunkBytes per malloc.
    ClassPool(int rowsPerStep, int chunkBytes);
    ~ClassPool();
    ClassPool(const ClassPool&) = delete;
    ClassPool& operator=(const ClassPool&) = delete;

    // An element for size bytes; requests the pool cannot place go to malloc.
    // Throws std::bad_alloc when memory runs out.
    void* Allocate(std::size_t size);
    // Returns p, from Allocate, to the pool.
    void Free(void* p);
    PoolStats Stats() const;

private:
    // Reserves rowsPerStep more rows in the free map for chunks to come.
    void GrowMap();
    // Gives the next waiting row its chunk, every element of it free.
    void FillNextChunk();
    // Returns the chunk of a wholly free row to the system.
    void ReleaseChunk(int row);
    std::uint8_t* ElementAt(int row, int column) const;
    // Adds to this pool's and the global counters.
    void CountChunks(int chunks);
    void CountHandedOut(int elements);

    const int mRowsPerStep;
    const int mChunkBytes;
    threading::Lockable mLock;
    StatBitArray mAvailableBlocks;
    std::vector<std::uint8_t*> mAllocatedChunks;
    StatBitArray::iterator mNextFreeBlock;
    int mNotAllocatedChunks = 0;
    int mNextNotAllocatedChunk = -1;
    int mSingleElementSize = 0;
    int mElementsPerChunk = 0;
    long mLocalVirtualAllocatedMemory = 0;
    long mLocalVirtualAllocatedBlocks = 0;
    long mLocalAllocatedMemory = 0;
    long mLocalAllocatedBlocks = 0;
};

}  // namespace mem
}  // namespace hx
