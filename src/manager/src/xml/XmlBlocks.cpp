#include "xml/XmlBlocks.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace xtree {
namespace blocks {

// A page: this header, then blocks. live counts the blocks in use, plus a
// large bias while an arena still fills the page.
struct alignas(16) Page {
    std::atomic<std::size_t> live;
    std::size_t bytes;  // the whole allocation, header included
};

namespace {

// In front of every block.
struct alignas(16) Header {
    Page* page;        // none for a heap block
    std::size_t size;  // bytes asked for
};

const std::size_t kFirstPage = 4 * 1024;
const std::size_t kLargestPage = 64 * 1024;
const std::size_t kLargestPageBlock = 8 * 1024;  // larger blocks go to the heap
const std::size_t kBias = std::numeric_limits<std::size_t>::max() / 2;

// Under AddressSanitizer unused page space stays poisoned and each block
// is followed by a poisoned gap, so overruns between blocks are caught as
// they would be between heap blocks.
#if defined(__SANITIZE_ADDRESS__)
const std::size_t kRedZone = 16;
#else
const std::size_t kRedZone = 0;
#endif

inline std::size_t RoundUp(std::size_t size) { return (size + 15) & ~static_cast<std::size_t>(15); }

inline Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

// Full-size pages that were let go are kept for the next parse, up to a
// limit, so that parsing a large document again does not first hand its
// memory back to the system and then fault it in anew. Pages are released
// on any thread, hence the lock.
const std::size_t kCachedPages = 128;  // 8 MiB
std::mutex gCacheLock;
Page* gCache[kCachedPages];
std::size_t gCached = 0;

Page* NewPageMemory(std::size_t bytes) {
    if (bytes == kLargestPage) {
        std::lock_guard<std::mutex> lock(gCacheLock);
        if (gCached > 0) return gCache[--gCached];
    }
    return static_cast<Page*>(std::malloc(bytes));
}

void FreePage(Page* page) {
    ASAN_UNPOISON_MEMORY_REGION(page, page->bytes);
    if (page->bytes == kLargestPage) {
        std::lock_guard<std::mutex> lock(gCacheLock);
        if (gCached < kCachedPages) {
            gCache[gCached++] = page;
            return;
        }
    }
    std::free(page);
}

void* HeapAllocate(std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Header)) return nullptr;
    Header* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!header) return nullptr;
    header->page = nullptr;
    header->size = size;
    return header + 1;
}

// Marks a released page block, so later reads of it are caught.
void Poison(Header* header) { ASAN_POISON_MEMORY_REGION(header, sizeof(Header) + header->size); }

}  // namespace

Arena::~Arena() { DropPage(); }

void* Arena::Allocate(std::size_t size) {
    if (size > kLargestPageBlock) return HeapAllocate(size);
    const std::size_t need = sizeof(Header) + RoundUp(size) + kRedZone;
    if (static_cast<std::size_t>(mEnd - mNext) < need && !NewPage(need)) return nullptr;
    Header* header = reinterpret_cast<Header*>(mNext);
    ASAN_UNPOISON_MEMORY_REGION(header, sizeof(Header) + size);
    header->page = mPage;
    header->size = size;
    mNext += need;
    ++mHandedOut;
    return header + 1;
}

bool Arena::NewPage(std::size_t need) {
    DropPage();
    mNextPageSize = mNextPageSize ? std::min(mNextPageSize * 2, kLargestPage) : kFirstPage;
    const std::size_t bytes = std::max(mNextPageSize, sizeof(Page) + need);
    Page* page = NewPageMemory(bytes);
    if (!page) return false;
    new (&page->live) std::atomic<std::size_t>(kBias);
    page->bytes = bytes;
    mPage = page;
    mNext = reinterpret_cast<char*>(page + 1);
    mEnd = reinterpret_cast<char*>(page) + bytes;
    mHandedOut = 0;
    ASAN_POISON_MEMORY_REGION(mNext, static_cast<std::size_t>(mEnd - mNext));
    return true;
}

void Arena::DropPage() {
    if (!mPage) return;
    // Turn the bias into the count of blocks handed out.
    const std::size_t unused = kBias - mHandedOut;
    if (mPage->live.fetch_sub(unused, std::memory_order_acq_rel) == unused) FreePage(mPage);
    mPage = nullptr;
    mNext = mEnd = nullptr;
}

void* Allocate(std::size_t size, Arena* arena) { return arena ? arena->Allocate(size) : HeapAllocate(size); }

void* Resize(void* block, std::size_t oldSize, std::size_t newSize, Arena* arena) {
    if (block && !arena && !HeaderOf(block)->page) {
        // A heap block grows in place where the heap allows it.
        if (newSize > std::numeric_limits<std::size_t>::max() - sizeof(Header)) return nullptr;
        Header* header = static_cast<Header*>(std::realloc(HeaderOf(block), sizeof(Header) + newSize));
        if (!header) return nullptr;
        header->size = newSize;
        return header + 1;
    }
    void* grown = Allocate(newSize, arena);
    if (!grown) return nullptr;
    if (block) std::memcpy(grown, block, std::min(oldSize, newSize));
    Release(block);
    return grown;
}

void Release(void* block) {
    Releaser releaser;
    releaser.Release(block);
}

void Releaser::Release(void* block) {
    if (!block) return;
    Header* header = HeaderOf(block);
    Page* page = header->page;
    if (!page) {
        std::free(header);
        return;
    }
    Poison(header);
    if (page != mPage) {
        Flush();
        mPage = page;
    }
    ++mPending;
}

void Releaser::Flush() {
    if (!mPage) return;
    if (mPage->live.fetch_sub(mPending, std::memory_order_acq_rel) == mPending) FreePage(mPage);
    mPage = nullptr;
    mPending = 0;
}

}  // namespace blocks
}  // namespace xtree
