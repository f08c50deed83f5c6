#pragma once
// hx::mem::ClassPool: the pool behind one CachingAllocator instance. Chunks
// of a fixed byte size from malloc are cut into equal elements; a counting
// bit array is the free map (one row per chunk, one column per element, a set
// bit is free). Each element starts with its row and column, so a freed
// pointer finds its place. Elements are handed out lowest first in row order,
// so the chunks at the end empty out and can be returned.
//
// The pooled classes (CachingAllocator) go through AllocateCached and
// FreeCached: each thread keeps a small stack of free elements per pool, so
// that new and delete of a class at a high rate take neither the pool's lock
// nor an atomic operation. The stack is filled from the pool (lowest first)
// and spills its older half back into it, a batch under one lock; a thread
// that ends gives its stacks back. Stats counts the elements on the stacks
// as free. Allocate and Free are the pool itself, without the stacks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mem/CachingAllocator.h"
#include "mem/StatBitArray.h"
#include "threading/Lockable.h"

namespace hx {
namespace mem {

struct ThreadCache;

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
    // Returns the n objects (from Allocate, none null) to the pool as n
    // calls of Free in their order would, under one hold of the lock.
    void Free(void* const* objects, std::size_t n);
    // Allocate and Free through the calling thread's stack of free elements.
    void* AllocateCached(std::size_t size);
    void FreeCached(void* p);
    PoolStats Stats() const;
    // Elements on the threads' stacks of pool (of all pools when null), and
    // their bytes, headers included.
    static void StackedElements(const ClassPool* pool, long& elements, long& bytes);

    // Elements a thread's stack holds at most for one pool.
    static constexpr int kMaxCached = 64;
    // Pools that can have thread stacks; later ones run without.
    static constexpr int kMaxCachedPools = 64;

private:
    friend struct ThreadCacheRelease;
    // When size fits the pool's elements (fixing their size on the first
    // request); the lock held.
    bool FitsLocked(std::size_t size);
    // Takes the lowest free element out of the free map and returns its
    // object, still poisoned; the lock held. The caller counts it.
    std::uint8_t* TakeLocked();
    // Puts p back into the free map; false for a pointer the pool never
    // handed out or one already free. The lock held; the caller counts it.
    bool ReturnLocked(void* p);
    // The calling thread's stack for this pool, made on first use; null when
    // the thread is ending or the pool can have none.
    ThreadCache* LocalCache();
    void* AllocateSlow(std::size_t size);
    // FreeCached beyond its usual case: a pointer from malloc, a thread
    // without a stack yet, a repeated delete, a full stack.
    __attribute__((noinline)) void FreeSlow(void* p);
    // Gives up the n oldest elements of cache under one lock: with park set
    // into the parked batch as far as it has room, the rest to the free map.
    void Spill(ThreadCache& cache, int n, bool park);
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
    // Index of the pool's slot in every thread's stack table: -1 before the
    // first cached request, -2 when the table is full.
    std::atomic<int> mCacheIndex{-1};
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
    // Elements spilled by full thread stacks, handed whole to the next stack
    // that runs empty without a trip through the free map (a thread that
    // frees what another made spills and refills all the time). They count
    // as free, keep their stacked mark, and hold their chunks; at most
    // mParkLimit of them: about 256 KiB, or the rowsPerStep chunks' worth
    // the pool keeps free anyway when that is more. The lock held.
    std::vector<void*> mParked;
    std::size_t mParkLimit = 0;
};

}  // namespace mem
}  // namespace hx
