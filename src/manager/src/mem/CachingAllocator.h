#pragma once
// hx::mem::CachingAllocator<T, n, m>: gives a high-volume class T its own
// operator new and delete. A class derives from its instance, e.g.
//
//     class MemoryAtom : public smart_ptr::Obj, public CachingAllocator<MemoryAtom, 2, 16350> { ... };
//
// Objects live in fixed-size elements of m-byte chunks from malloc; the free
// map grows by n chunk rows at a time, and wholly free chunks go back to the
// system only while more than n chunks' worth of elements stay free. The pool
// itself is a ClassPool (mem/ClassPool.h), one per instance, made on first use
// and never destroyed, so objects may be freed during static destruction.
//
// By default each thread keeps a small stack of free elements per class, so
// new and delete take no lock; a freed element is then handed out again to
// the same thread first. A class whose users rely on the lowest free element
// coming first (so that the chunks at the end empty out) passes
// PoolOrder::LowestFirst: its new and delete go to the pool under its lock.

#include <atomic>
#include <cstddef>
#include <memory>

namespace hx {
namespace mem {

class ClassPool;

// The state of one pool, for diagnostics and tests.
struct PoolStats {
    int rows = 0;                     // rows of the free map: chunks held plus rows waiting for memory
    int chunks = 0;                   // chunks held
    int elementSize = 0;              // bytes per element, header included; 0 before the first new
    int elementsPerChunk = 0;         // elements of one chunk
    int freeElements = 0;             // elements of the held chunks not handed out
    long virtualAllocatedMemory = 0;  // chunk bytes held
    long virtualAllocatedBlocks = 0;  // elements the held chunks provide
    long allocatedMemory = 0;         // bytes of the elements handed out
    long allocatedBlocks = 0;         // elements handed out
};

// What every pool shares: counters summed over all pooled classes, and the
// entry points into the pool engine.
class CachingAllocatorBase {
public:
    // The four counters over all pools (the element fields stay 0).
    static PoolStats GetGlobalStats();

protected:
    // A new pool of rowsPerStep rows a step and chunkBytes-byte chunks.
    static ClassPool* CreatePool(int rowsPerStep, int chunkBytes);
    // size bytes from pool, through the calling thread's stack; throws
    // std::bad_alloc when memory runs out.
    static void* Allocate(ClassPool* pool, std::size_t size);
    // Returns p (not null) to pool, through the calling thread's stack.
    static void Free(ClassPool* pool, void* p);
    // The same straight from the pool, lowest free element first.
    static void* AllocateInOrder(ClassPool* pool, std::size_t size);
    static void FreeInOrder(ClassPool* pool, void* p);
    // The n objects (none null) as n calls of FreeInOrder, under one hold of the pool's lock.
    static void FreeInOrder(ClassPool* pool, void* const* objects, std::size_t n);
    static PoolStats Stats(ClassPool* pool);

private:
    friend class ClassPool;

    static std::atomic<long> mGlobalVirtualAllocatedMemory;
    static std::atomic<long> mGlobalVirtualAllocatedBlocks;
    static std::atomic<long> mGlobalAllocatedMemory;
    static std::atomic<long> mGlobalAllocatedBlocks;
};

// The order in which a pooled class gets its elements back.
enum class PoolOrder {
    ThreadStacks,  // the calling thread's most recently freed element first
    LowestFirst,   // the lowest free element of the pool, in row order
};

template <class T, int n, int m, PoolOrder order = PoolOrder::ThreadStacks>
class CachingAllocator : public CachingAllocatorBase {
    static_assert(n > 0 && m > 0, "a pool needs rows a step and chunk bytes");

public:
    static void* operator new(std::size_t size) {
        // Element headers are 8 bytes and elements multiples of 8.
        static_assert(alignof(T) <= 8, "pooled classes are placed at 8-byte alignment");
        return order == PoolOrder::LowestFirst ? AllocateInOrder(Pool(), size) : Allocate(Pool(), size);
    }
    static void operator delete(void* p) {
        if (!p) return;
        if (order == PoolOrder::LowestFirst)
            FreeInOrder(Pool(), p);
        else
            Free(Pool(), p);
    }
    // Gives back the storage of count objects, destroyed already and none
    // null, as that many deletes in their order would; a LowestFirst pool
    // takes them under one hold of its lock. For code that deletes many
    // objects at a time.
    static void DeallocateMany(void* const* objects, std::size_t count) {
        if (order == PoolOrder::LowestFirst) {
            FreeInOrder(Pool(), objects, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) Free(Pool(), objects[i]);
    }
    // The state of this class's pool.
    static PoolStats GetPoolStats() { return Stats(Pool()); }

private:
    static ClassPool* Pool() {
        static ClassPool* const pool = CreatePool(n, m);
        return pool;
    }
};

// A standard allocator whose single-object requests (the nodes of a std::set
// or std::map) come from a pool per node size; larger requests go to
// std::allocator. For containers whose nodes come and go at a high rate on
// different threads.
template <class T>
class PooledNodeAllocator {
public:
    typedef T value_type;

    PooledNodeAllocator() noexcept {}
    template <class U>
    PooledNodeAllocator(const PooledNodeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1) return static_cast<T*>(static_cast<void*>(new Node));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1) {
            delete static_cast<Node*>(static_cast<void*>(p));
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const PooledNodeAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const PooledNodeAllocator<U>&) const noexcept {
        return false;
    }

private:
    static_assert(alignof(T) <= 8, "pooled nodes are placed at 8-byte alignment");
    struct Node : CachingAllocator<Node, 4, 16384> {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
};

}  // namespace mem
}  // namespace hx
