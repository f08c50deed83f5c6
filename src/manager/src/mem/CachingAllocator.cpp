#include "mem/CachingAllocator.h"

#include "mem/ClassPool.h"

namespace hx {
namespace mem {

std::atomic<long> CachingAllocatorBase::mGlobalVirtualAllocatedMemory{0};
std::atomic<long> CachingAllocatorBase::mGlobalVirtualAllocatedBlocks{0};
std::atomic<long> CachingAllocatorBase::mGlobalAllocatedMemory{0};
std::atomic<long> CachingAllocatorBase::mGlobalAllocatedBlocks{0};

PoolStats CachingAllocatorBase::GetGlobalStats() {
    PoolStats s;
    s.virtualAllocatedMemory = mGlobalVirtualAllocatedMemory.load(std::memory_order_relaxed);
    s.virtualAllocatedBlocks = mGlobalVirtualAllocatedBlocks.load(std::memory_order_relaxed);
    s.allocatedMemory = mGlobalAllocatedMemory.load(std::memory_order_relaxed);
    s.allocatedBlocks = mGlobalAllocatedBlocks.load(std::memory_order_relaxed);
    // Elements on the threads' stacks count as free, as in each pool's figures.
    long stacked = 0, stackedBytes = 0;
    ClassPool::StackedElements(nullptr, stacked, stackedBytes);
    s.allocatedBlocks -= stacked;
    s.allocatedMemory -= stackedBytes;
    return s;
}

// Pools live until the process ends: objects of a pooled class may still be
// freed by static destructors that run after any pool's would.
ClassPool* CachingAllocatorBase::CreatePool(int rowsPerStep, int chunkBytes) {
    return new ClassPool(rowsPerStep, chunkBytes);
}

void* CachingAllocatorBase::Allocate(ClassPool* pool, std::size_t size) { return pool->AllocateCached(size); }

void CachingAllocatorBase::Free(ClassPool* pool, void* p) { pool->FreeCached(p); }

void* CachingAllocatorBase::AllocateInOrder(ClassPool* pool, std::size_t size) { return pool->Allocate(size); }

void CachingAllocatorBase::FreeInOrder(ClassPool* pool, void* p) { pool->Free(p); }

void CachingAllocatorBase::FreeInOrder(ClassPool* pool, void* const* objects, std::size_t n) {
    pool->Free(objects, n);
}

PoolStats CachingAllocatorBase::Stats(ClassPool* pool) { return pool->Stats(); }

}  // namespace mem
}  // namespace hx
