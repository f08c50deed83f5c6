#include "mem/ClassPool.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

bool ClassPool::FitsLocked(std::size_t size) {
    // The first request fixes the element size; every request of a class
    // has the same size, so later ones fit. One that does not (a larger
    // derived class) must not overrun its element.
    if (mSingleElementSize == 0 && ElementSizeFor(size) <= static_cast<std::size_t>(mChunkBytes)) {
        mSingleElementSize = static_cast<int>(ElementSizeFor(size));
        mElementsPerChunk = mChunkBytes / mSingleElementSize;
    }
    return mSingleElementSize != 0 && ElementSizeFor(size) <= static_cast<std::size_t>(mSingleElementSize);
}

std::uint8_t* ClassPool::TakeLocked() {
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
    return ElementAt(at.y, at.x) + kHeaderBytes;
}

void* ClassPool::Allocate(std::size_t size) {
    {
        threading::Lock lock(mLock);
        if (FitsLocked(size)) {
            std::uint8_t* object = TakeLocked();
            CountHandedOut(1);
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

bool ClassPool::ReturnLocked(void* p) {
    const ElementHeader header = *HeaderOf(p);
    const int row = static_cast<int>(header.row);
    const int column = static_cast<int>(header.column);
    // A pointer the pool never handed out, or one freed twice, must not
    // corrupt the free map.
    if (header.row >= mAllocatedChunks.size() || header.column >= static_cast<std::uint32_t>(mElementsPerChunk) ||
        !mAllocatedChunks[header.row] || ElementAt(row, column) + kHeaderBytes != p ||
        mAvailableBlocks.Set(column, row) == 0) {
        return false;
    }
    ASAN_POISON_MEMORY_REGION(p, mSingleElementSize - kHeaderBytes);
    if (mAvailableBlocks.GetSumSetPositions() > mRowsPerStep * mElementsPerChunk &&
        mAvailableBlocks.RowCount(row) == mElementsPerChunk) {
        ReleaseChunk(row);
    } else if (row < mNextFreeBlock.Y() || (row == mNextFreeBlock.Y() && column < mNextFreeBlock.X())) {
        mNextFreeBlock = StatBitArray::iterator(Point(column, row), mAvailableBlocks);
    }
    return true;
}

static void LogBadDelete(void* p) { HX_LOG(LogError) << "pool: bad or repeated delete of " << p << std::endl; }

void ClassPool::Free(void* p) {
    if (HeaderOf(p)->row == kOutsidePool) {
        std::free(HeaderOf(p));
        return;
    }
    bool returned;
    {
        threading::Lock lock(mLock);
        returned = ReturnLocked(p);
        if (returned) CountHandedOut(-1);
    }
    if (!returned) LogBadDelete(p);
}

void ClassPool::Free(void* const* objects, std::size_t n) {
    std::vector<void*> bad;  // filled only when a pointer is refused
    {
        threading::Lock lock(mLock);
        int returned = 0;
        for (std::size_t i = 0; i < n; ++i) {
            void* const p = objects[i];
            if (HeaderOf(p)->row == kOutsidePool)
                std::free(HeaderOf(p));
            else if (ReturnLocked(p))
                ++returned;
            else
                bad.push_back(p);
        }
        CountHandedOut(-returned);
    }
    for (void* p : bad) LogBadDelete(p);
}

// ---- per-thread stacks ---------------------------------------------------------

// One thread's stack of free elements of one pool. Only the owning thread
// touches the slots; count is also read by Stats on other threads.
struct ThreadCache {
    ClassPool* pool = nullptr;
    std::size_t maxRequest = 0;  // the largest request an element takes
    int elementBytes = 0;        // element size, header included
    int capacity = 0;
    int refill = 0;              // elements one trip to the pool brings
    std::atomic<int> count{0};
    void* slots[ClassPool::kMaxCached];
    ThreadCache* prev = nullptr;  // the registry of all stacks
    ThreadCache* next = nullptr;
};

namespace {

// Bytes of elements a pool keeps parked at most (see ClassPool::mParked).
constexpr std::size_t kParkBytes = 256 * 1024;

// A stacked element carries this bit in its header's column word, which
// tells a repeated delete from a first one without a look into the stacks.
constexpr std::uint32_t kStackedMark = 0x80000000u;

// Every live stack, for Stats. Never destroyed: pooled objects die during
// static destruction too.
struct CacheRegistry {
    std::mutex lock;
    ThreadCache* head = nullptr;  // guarded by lock
    int nextIndex = 0;            // guarded by lock
};

CacheRegistry& Registry() {
    static CacheRegistry* const registry = new CacheRegistry;
    return *registry;
}

// The calling thread's stacks by pool index, and whether the thread has
// ended its stacks (state 2): frees after that go to the pools directly.
thread_local ThreadCache* tCaches[ClassPool::kMaxCachedPools];
thread_local int tThreadState = 0;

}  // namespace

void ClassPool::StackedElements(const ClassPool* pool, long& elements, long& bytes) {
    elements = bytes = 0;
    std::lock_guard<std::mutex> guard(Registry().lock);
    for (const ThreadCache* c = Registry().head; c; c = c->next) {
        if (pool && c->pool != pool) continue;
        const long n = c->count.load(std::memory_order_relaxed);
        elements += n;
        bytes += n * c->elementBytes;
    }
}

// Gives the thread's stacks back when the thread ends.
struct ThreadCacheRelease {
    ~ThreadCacheRelease() {
        tThreadState = 2;
        for (ThreadCache*& slot : tCaches) {
            ThreadCache* const cache = slot;
            if (!cache) continue;
            slot = nullptr;
            cache->pool->Spill(*cache, cache->count.load(std::memory_order_relaxed), false);
            {
                std::lock_guard<std::mutex> guard(Registry().lock);
                if (cache->prev) cache->prev->next = cache->next;
                else Registry().head = cache->next;
                if (cache->next) cache->next->prev = cache->prev;
            }
            delete cache;
        }
    }
};

ThreadCache* ClassPool::LocalCache() {
    if (tThreadState == 2) return nullptr;
    int index = mCacheIndex.load(std::memory_order_relaxed);
    if (index == -1) {
        std::lock_guard<std::mutex> guard(Registry().lock);
        index = mCacheIndex.load(std::memory_order_relaxed);
        if (index == -1) {
            index = Registry().nextIndex < kMaxCachedPools ? Registry().nextIndex++ : -2;
            mCacheIndex.store(index, std::memory_order_relaxed);
        }
    }
    if (index < 0) return nullptr;
    if (ThreadCache* cache = tCaches[index]) return cache;
    // The first stack of the thread arranges for their release at its end.
    static thread_local ThreadCacheRelease release;
    (void)release;
    ThreadCache* cache = new ThreadCache;
    {
        threading::Lock lock(mLock);
        if (mSingleElementSize == 0) {
            delete cache;
            return nullptr;
        }
        cache->elementBytes = mSingleElementSize;
        cache->maxRequest = static_cast<std::size_t>(mSingleElementSize - kHeaderBytes);
        cache->capacity = std::min(std::max(mElementsPerChunk, 2), kMaxCached);
        if (mParkLimit == 0) {
            // A pool that keeps rowsPerStep chunks' worth free before it
            // gives memory back may park as much: a burst of frees that size
            // (a desktop's windows dropped at once) then parks whole instead
            // of going element by element through the free map.
            const std::size_t kept = static_cast<std::size_t>(mRowsPerStep) * static_cast<std::size_t>(mElementsPerChunk);
            mParkLimit = std::max<std::size_t>(
                {4u * static_cast<std::size_t>(cache->capacity),
                 std::min<std::size_t>(4096, kParkBytes / static_cast<std::size_t>(mSingleElementSize)), kept});
            mParked.reserve(mParkLimit);
        }
    }
    cache->pool = this;
    cache->refill = std::max(1, cache->capacity / 2);
    {
        std::lock_guard<std::mutex> guard(Registry().lock);
        cache->next = Registry().head;
        if (cache->next) cache->next->prev = cache;
        Registry().head = cache;
    }
    tThreadState = 1;
    tCaches[index] = cache;
    return cache;
}

void* ClassPool::AllocateCached(std::size_t size) {
    const int index = mCacheIndex.load(std::memory_order_relaxed);
    if (index >= 0) {
        if (ThreadCache* const cache = tCaches[index]) {
            int n = cache->count.load(std::memory_order_relaxed);
            if (n > 0 && size <= cache->maxRequest) {
                void* const object = cache->slots[--n];
                cache->count.store(n, std::memory_order_relaxed);
                HeaderOf(object)->column &= ~kStackedMark;
                ASAN_UNPOISON_MEMORY_REGION(object, cache->maxRequest);
                return object;
            }
        }
    }
    return AllocateSlow(size);
}

void* ClassPool::AllocateSlow(std::size_t size) {
    bool fits;
    {
        threading::Lock lock(mLock);
        fits = FitsLocked(size);
    }
    ThreadCache* const cache = fits ? LocalCache() : nullptr;
    if (!cache || size > cache->maxRequest || cache->count.load(std::memory_order_relaxed) > 0) return Allocate(size);
    // One trip fetches a few elements, lowest first; only the first may
    // need a new chunk.
    std::uint8_t* taken[kMaxCached];
    int n = 0;
    {
        threading::Lock lock(mLock);
        // Parked elements first: they come as a batch, without the free map.
        while (n < cache->refill && !mParked.empty()) {
            taken[n++] = static_cast<std::uint8_t*>(mParked.back());
            mParked.pop_back();
        }
        if (n == 0) taken[n++] = TakeLocked();
        while (n < cache->refill && mAvailableBlocks.GetSumSetPositions() > 0) taken[n++] = TakeLocked();
        CountHandedOut(n);
    }
    HeaderOf(taken[0])->column &= ~kStackedMark;
    // The lowest comes out first.
    for (int i = n - 1; i >= 1; --i) {
        HeaderOf(taken[i])->column |= kStackedMark;
        cache->slots[n - 1 - i] = taken[i];
    }
    cache->count.store(n - 1, std::memory_order_relaxed);
    ASAN_UNPOISON_MEMORY_REGION(taken[0], cache->maxRequest);
    return taken[0];
}

// Puts p, marked as stacked, into slot n of a stack with room there.
static inline void PushStacked(ThreadCache& cache, int n, void* p) {
    HeaderOf(p)->column |= kStackedMark;
    ASAN_POISON_MEMORY_REGION(p, cache.maxRequest);
    cache.slots[n] = p;
    cache.count.store(n + 1, std::memory_order_relaxed);
}

void ClassPool::FreeCached(void* p) {
    // The usual case first, kept free of calls so that it needs no stack
    // frame: an element of the pool, not stacked, onto a stack with room.
    ElementHeader* const header = HeaderOf(p);
    const int index = mCacheIndex.load(std::memory_order_relaxed);
    if (header->row != kOutsidePool && index >= 0 && !(header->column & kStackedMark)) {
        if (ThreadCache* const cache = tCaches[index]) {
            const int n = cache->count.load(std::memory_order_relaxed);
            if (n < cache->capacity) {
                PushStacked(*cache, n, p);
                return;
            }
        }
    }
    FreeSlow(p);
}

void ClassPool::FreeSlow(void* p) {
    ElementHeader* const header = HeaderOf(p);
    if (header->row != kOutsidePool) {
        const int index = mCacheIndex.load(std::memory_order_relaxed);
        ThreadCache* cache = index >= 0 ? tCaches[index] : nullptr;
        if (!cache) cache = LocalCache();
        if (cache) {
            if (header->column & kStackedMark) {
                LogBadDelete(p);
                return;
            }
            int n = cache->count.load(std::memory_order_relaxed);
            if (n == cache->capacity) {
                Spill(*cache, n - cache->refill, true);
                n = cache->refill;
            }
            PushStacked(*cache, n, p);
            return;
        }
    }
    Free(p);
}

void ClassPool::Spill(ThreadCache& cache, int n, bool park) {
    const int count = cache.count.load(std::memory_order_relaxed);
    n = std::min(n, count);
    if (n <= 0) return;
    int bad = 0;
    void* firstBad = nullptr;
    {
        threading::Lock lock(mLock);
        int i = 0;
        if (park && mParked.size() < mParkLimit) {
            i = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), mParkLimit - mParked.size()));
            mParked.insert(mParked.end(), cache.slots, cache.slots + i);
        }
        for (; i < n; ++i) {
            void* const object = cache.slots[i];
            HeaderOf(object)->column &= ~kStackedMark;
            if (!ReturnLocked(object) && bad++ == 0) firstBad = object;
        }
        CountHandedOut(bad - n);
    }
    std::memmove(cache.slots, cache.slots + n, static_cast<std::size_t>(count - n) * sizeof(void*));
    cache.count.store(count - n, std::memory_order_relaxed);
    if (bad > 0) LogBadDelete(firstBad);
}

PoolStats ClassPool::Stats() const {
    PoolStats s;
    {
        threading::Lock lock(mLock);
        s.rows = mAvailableBlocks.Height();
        s.chunks = s.rows - mNotAllocatedChunks;
        s.elementSize = mSingleElementSize;
        s.elementsPerChunk = mElementsPerChunk;
        s.freeElements = mAvailableBlocks.GetSumSetPositions() + static_cast<int>(mParked.size());
        s.virtualAllocatedMemory = mLocalVirtualAllocatedMemory;
        s.virtualAllocatedBlocks = mLocalVirtualAllocatedBlocks;
        s.allocatedMemory = mLocalAllocatedMemory;
        s.allocatedBlocks = mLocalAllocatedBlocks;
    }
    long stacked = 0, stackedBytes = 0;
    StackedElements(this, stacked, stackedBytes);
    s.freeElements += static_cast<int>(stacked);
    s.allocatedBlocks -= stacked;
    s.allocatedMemory -= stackedBytes;
    return s;
}

}  // namespace mem
}  // namespace hx
