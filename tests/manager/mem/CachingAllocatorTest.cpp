// Class pools: chunk and row figures of the block pool, lowest-first reuse,
// when wholly free chunks go back, requests that do not fit, bad deletes,
// threads allocating and freeing at once, and the per-thread stacks of free
// elements in front of the pooled classes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "LogCapture.h"
#include "Threads.h"
#include "mem/CachingAllocator.h"
#include "mem/ClassPool.h"
#include "smart_ptr.h"

using hx::mem::CachingAllocator;
using hx::mem::ClassPool;
using hx::mem::PoolStats;

namespace {

// Laid out as the byte buffers' blocks: a counted object and 8,140 payload bytes.
class Block : public hx::smart_ptr::Obj, public CachingAllocator<Block, 4, 32700> {
public:
    char payload[8140];
};

// 100 bytes of element in a 1000-byte chunk: 8 elements, 2 rows a step.
constexpr int kSmall = 100;

std::vector<void*> Take(ClassPool& pool, int n) {
    std::vector<void*> out;
    for (int i = 0; i < n; ++i) out.push_back(pool.Allocate(kSmall));
    return out;
}

}  // namespace

TEST(CachingAllocator, BlockPoolTakesFourBlocksPerChunk) {
    EXPECT_EQ(sizeof(Block), 8160u);
    EXPECT_EQ(Block::GetPoolStats().chunks, 0);
    std::vector<Block*> blocks;
    blocks.push_back(new Block);
    PoolStats s = Block::GetPoolStats();
    EXPECT_EQ(s.chunks, 1);
    EXPECT_EQ(s.rows, 4);
    EXPECT_EQ(s.virtualAllocatedMemory, 32700);
    EXPECT_EQ(s.elementSize, 8168);
    EXPECT_EQ(s.elementsPerChunk, 4);
    EXPECT_EQ(s.freeElements, 3);
    for (int i = 0; i < 3; ++i) blocks.push_back(new Block);
    EXPECT_EQ(Block::GetPoolStats().chunks, 1);
    blocks.push_back(new Block);  // the fifth
    s = Block::GetPoolStats();
    EXPECT_EQ(s.chunks, 2);
    EXPECT_EQ(s.rows, 4);  // in a row the first growth reserved
    EXPECT_EQ(s.allocatedBlocks, 5);
    // The first four lie one element apart in one chunk, lowest first.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<char*>(blocks[i]) - reinterpret_cast<char*>(blocks[i - 1]), 8168);
    for (Block* b : blocks) delete b;
    delete static_cast<Block*>(nullptr);
    s = Block::GetPoolStats();
    EXPECT_EQ(s.allocatedBlocks, 0);
    EXPECT_EQ(s.freeElements, 8);
    EXPECT_EQ(s.chunks, 2);  // no more than four chunks' worth free: both stay
}

TEST(ClassPool, LowestFreeElementComesFirst) {
    ClassPool pool(2, 1000);
    std::vector<void*> p = Take(pool, 20);
    EXPECT_EQ(pool.Stats().elementsPerChunk, 8);
    EXPECT_EQ(pool.Stats().chunks, 3);
    EXPECT_EQ(pool.Stats().rows, 4);
    pool.Free(p[10]);
    pool.Free(p[3]);
    pool.Free(p[17]);
    EXPECT_EQ(pool.Allocate(kSmall), p[3]);
    EXPECT_EQ(pool.Allocate(kSmall), p[10]);
    EXPECT_EQ(pool.Allocate(kSmall), p[17]);
    void* fresh = pool.Allocate(kSmall);
    EXPECT_EQ(static_cast<char*>(fresh) - static_cast<char*>(p[19]), pool.Stats().elementSize);
    p.push_back(fresh);
    for (void* x : p) pool.Free(x);
    EXPECT_EQ(pool.Stats().allocatedBlocks, 0);
}

namespace {
// Pooled twice, once per hand-out order.
class Stacked : public CachingAllocator<Stacked, 2, 1000> {
    char payload[92];
};
class InOrder : public CachingAllocator<InOrder, 2, 1000, hx::mem::PoolOrder::LowestFirst> {
    char payload[92];
};

// Frees elements 5, 1 and 3 of eight (1 on another thread) and takes three
// back; returns their indices among the eight, -1 for another address.
template <class T>
std::vector<int> RefillOrder() {
    std::vector<T*> made;
    for (int i = 0; i < 8; ++i) made.push_back(new T);
    std::set<T*> live(made.begin(), made.end());
    delete made[5];
    std::thread([&] { delete made[1]; }).join();
    delete made[3];
    for (int i : {5, 1, 3}) live.erase(made[i]);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        T* again = new T;
        live.insert(again);
        const auto at = std::find(made.begin(), made.end(), again);
        order.push_back(at == made.end() ? -1 : static_cast<int>(at - made.begin()));
    }
    for (T* t : live) delete t;
    return order;
}
}  // namespace

// A class that asks for the lowest free element gets it wherever it was
// freed; by default a thread first gets back what it freed last itself.
TEST(CachingAllocator, LowestFirstClassesBypassTheThreadStacks) {
    EXPECT_EQ(RefillOrder<InOrder>(), (std::vector<int>{1, 3, 5}));
    const std::vector<int> stacked = RefillOrder<Stacked>();
    EXPECT_EQ(stacked[0], 3) << "the thread's most recently freed element";
    EXPECT_EQ(InOrder::GetPoolStats().allocatedBlocks, 0);
}

TEST(ClassPool, FreeChunksReturnOnlyWhileMoreThanAStepOfElementsStaysFree) {
    ClassPool pool(2, 1000);
    std::vector<void*> p = Take(pool, 40);  // five full chunks
    EXPECT_EQ(pool.Stats().chunks, 5);
    EXPECT_EQ(pool.Stats().rows, 6);
    // From the last chunk down: the two highest stay (16 free is not more
    // than 2 x 8), each further one goes back when it empties.
    for (int i = 39; i >= 0; --i) pool.Free(p[static_cast<size_t>(i)]);
    PoolStats s = pool.Stats();
    EXPECT_EQ(s.chunks, 2);
    EXPECT_EQ(s.freeElements, 16);
    EXPECT_EQ(s.virtualAllocatedMemory, 2000);
    EXPECT_EQ(s.virtualAllocatedBlocks, 16);
    EXPECT_EQ(s.rows, 6);

    // The chunks held serve first; the next new chunk fills the lowest empty row.
    p = Take(pool, 16);
    EXPECT_EQ(pool.Stats().chunks, 2);
    void* next = pool.Allocate(kSmall);
    EXPECT_EQ(pool.Stats().chunks, 3);
    EXPECT_EQ(pool.Stats().rows, 6);
    p.push_back(next);
    for (void* x : p) pool.Free(x);
}

TEST(ClassPool, RequestsThatDoNotFitGoToTheHeap) {
    ClassPool pool(2, 1000);
    char* big = static_cast<char*>(pool.Allocate(5000));  // larger than a chunk
    EXPECT_EQ(pool.Stats().elementSize, 0);
    void* small = pool.Allocate(kSmall);
    char* larger = static_cast<char*>(pool.Allocate(kSmall + 50));  // a larger derived class
    EXPECT_EQ(pool.Stats().allocatedBlocks, 1);
    big[4999] = 1;  // the whole request is usable
    larger[kSmall + 49] = 1;
    pool.Free(big);
    pool.Free(larger);
    pool.Free(small);
    EXPECT_EQ(pool.Stats().allocatedBlocks, 0);
}

TEST(ClassPool, RepeatedDeleteLeavesTheMapIntact) {
    ClassPool pool(2, 1000);
    std::vector<void*> p = Take(pool, 3);
    pool.Free(p[1]);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(__asan_address_is_poisoned(p[1]));  // a free element is off limits
    EXPECT_FALSE(__asan_address_is_poisoned(p[2]));
#endif
    pool.Free(p[1]);
    PoolStats s = pool.Stats();
    EXPECT_EQ(s.allocatedBlocks, 2);
    EXPECT_EQ(s.freeElements, 6);
    EXPECT_EQ(pool.Allocate(kSmall), p[1]);
    EXPECT_NE(pool.Allocate(kSmall), p[1]);
}

namespace {

// The figures a sequence of frees leaves, and where each of the next
// allocations lands among the elements made before (-1: elsewhere).
std::vector<long> Figures(ClassPool& pool) {
    const PoolStats s = pool.Stats();
    return {s.rows, s.chunks, s.freeElements, s.virtualAllocatedMemory, s.allocatedBlocks, s.allocatedMemory};
}

std::vector<int> NextPlaces(ClassPool& pool, const std::vector<void*>& made, int n) {
    std::vector<int> places;
    for (int i = 0; i < n; ++i) {
        const auto at = std::find(made.begin(), made.end(), pool.Allocate(kSmall));
        places.push_back(at == made.end() ? -1 : static_cast<int>(at - made.begin()));
    }
    return places;
}

}  // namespace

// Elements freed in batches leave the pool as the same frees one at a time
// do: the same figures after every batch (chunks going back included) and
// the same lowest-first order afterwards, a heap request among them.
TEST(ClassPool, FreeingManyAtOnceMatchesFreeingOneByOne) {
    ClassPool single(2, 1000), batched(2, 1000);
    std::vector<void*> one = Take(single, 48), many = Take(batched, 48);  // six full chunks
    one.push_back(single.Allocate(5000));
    many.push_back(batched.Allocate(5000));
    std::vector<std::size_t> order(one.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::size_t next = 0;
    for (std::size_t size : {1, 5, 8, 13, 9, 13}) {  // all 49
        std::vector<void*> batch;
        for (std::size_t i = next; i < next + size; ++i) {
            single.Free(one[order[i]]);
            batch.push_back(many[order[i]]);
        }
        batched.Free(batch.data(), batch.size());
        next += size;
        EXPECT_EQ(Figures(batched), Figures(single)) << "after " << next << " frees";
    }
    EXPECT_EQ(NextPlaces(batched, many, 20), NextPlaces(single, one, 20));
}

// A repeated pointer in a batch is logged and returned once.
TEST(ClassPool, RepeatedPointerInABatchIsRefused) {
    hx_test::LogCapture log(hx::LogError);
    ClassPool pool(2, 1000);
    std::vector<void*> p = Take(pool, 3);
    void* const batch[] = {p[1], p[2], p[1]};
    pool.Free(batch, 3);
    EXPECT_TRUE(log.WaitFor("pool: bad or repeated delete of"));
    EXPECT_EQ(pool.Stats().allocatedBlocks, 1);
    EXPECT_EQ(pool.Allocate(kSmall), p[1]);
    EXPECT_EQ(pool.Allocate(kSmall), p[2]);
}

// A pooled class gives back the storage of objects it destroyed itself, in
// either hand-out order.
TEST(CachingAllocator, DeallocateManyReturnsDestroyedObjects) {
    std::vector<void*> inOrder, stacked;
    for (int i = 0; i < 10; ++i) {
        inOrder.push_back(new InOrder);
        stacked.push_back(new Stacked);
    }
    const long stackedBefore = Stacked::GetPoolStats().allocatedBlocks;
    for (void* p : inOrder) static_cast<InOrder*>(p)->~InOrder();
    for (void* p : stacked) static_cast<Stacked*>(p)->~Stacked();
    InOrder::DeallocateMany(inOrder.data(), inOrder.size());
    Stacked::DeallocateMany(stacked.data(), stacked.size());
    EXPECT_EQ(InOrder::GetPoolStats().allocatedBlocks, 0);
    EXPECT_EQ(Stacked::GetPoolStats().allocatedBlocks, stackedBefore - 10);
    InOrder* again = new InOrder;
    EXPECT_EQ(static_cast<void*>(again), inOrder.front()) << "the lowest free element";
    delete again;
}

namespace {

class Atom : public CachingAllocator<Atom, 2, 16350> {
public:
    std::uint32_t owner[30];
};

}  // namespace

// Eight threads allocate and free in random order; no element is handed out
// twice or overlaps another, and every one comes back.
TEST(CachingAllocator, ThreadsShareAPoolWithoutLosingBlocks) {
    std::mutex liveMutex;
    std::set<Atom*> live;
    constexpr int kThreads = 8;
    constexpr int kSteps = 20000;
    hx_test::RunConcurrently(kThreads, [&](int t) {
        std::mt19937 rng(static_cast<unsigned>(t));
        std::vector<Atom*> mine;
        for (int step = 0; step < kSteps; ++step) {
            if (mine.empty() || (mine.size() < 300 && rng() % 3 != 0)) {
                Atom* a = new Atom;
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    ASSERT_TRUE(live.insert(a).second) << "handed out twice";
                }
                for (std::uint32_t& w : a->owner) w = static_cast<std::uint32_t>(t);
                mine.push_back(a);
            } else {
                const size_t i = rng() % mine.size();
                Atom* a = mine[i];
                for (std::uint32_t w : a->owner) ASSERT_EQ(w, static_cast<std::uint32_t>(t)) << "overwritten";
                {
                    std::lock_guard<std::mutex> lock(liveMutex);
                    live.erase(a);
                }
                delete a;
                mine[i] = mine.back();
                mine.pop_back();
            }
        }
        for (Atom* a : mine) {
            {
                std::lock_guard<std::mutex> lock(liveMutex);
                live.erase(a);
            }
            delete a;
        }
    });
    EXPECT_TRUE(live.empty());
    const PoolStats s = Atom::GetPoolStats();
    EXPECT_EQ(s.allocatedBlocks, 0);
    EXPECT_EQ(s.freeElements, s.chunks * s.elementsPerChunk);
    EXPECT_EQ(s.virtualAllocatedBlocks, s.freeElements);
}

namespace {

// No destructor to run, so a repeated delete reaches the pool unharmed.
class Plain : public CachingAllocator<Plain, 2, 16350> {
public:
    std::uint64_t words[6];
};

}  // namespace

// A delete of an element that already waits on the thread's stack is logged
// and changes nothing: the element is not handed out twice.
TEST(CachingAllocator, RepeatedDeleteOfAStackedElementIsRefused) {
    hx_test::LogCapture log(hx::LogError);
    Plain* a = new Plain;
    Plain* b = new Plain;
    const long handedOut = Plain::GetPoolStats().allocatedBlocks;
    Plain::operator delete(a);
    Plain::operator delete(a);
    EXPECT_TRUE(log.WaitFor("pool: bad or repeated delete of"));
    EXPECT_EQ(Plain::GetPoolStats().allocatedBlocks, handedOut - 1);
    Plain* c = new Plain;
    Plain* d = new Plain;
    EXPECT_EQ(c, a);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    for (Plain* p : {b, c, d}) delete p;
    EXPECT_EQ(Plain::GetPoolStats().allocatedBlocks, handedOut - 2);
}

namespace {

class Handed : public CachingAllocator<Handed, 2, 16350> {
public:
    std::uint64_t words[10];
};

}  // namespace

// Elements freed on another thread wait on that thread's stack until it
// ends; then they are back in the free map, so the lowest comes first again.
TEST(CachingAllocator, AnEndingThreadGivesItsStackBack) {
    std::vector<Handed*> made;
    for (int i = 0; i < 40; ++i) made.push_back(new Handed);
    Handed* const lowest = made.front();
    const PoolStats before = Handed::GetPoolStats();
    std::thread([&made] {
        for (Handed* h : made) delete h;
        // Stacked elements count as free.
        EXPECT_EQ(Handed::GetPoolStats().allocatedBlocks, 0);
    }).join();
    const PoolStats after = Handed::GetPoolStats();
    EXPECT_EQ(after.allocatedBlocks, 0);
    EXPECT_EQ(after.freeElements, before.freeElements + 40);
    // The main thread's own stack holds what its first new fetched; its
    // next fetches come lowest first from the map, which has them all back.
    std::vector<Handed*> again;
    for (int i = 0; i < 40; ++i) again.push_back(new Handed);
    EXPECT_NE(std::find(again.begin(), again.end(), lowest), again.end());
    for (Handed* h : again) delete h;
}

namespace {

class Parked : public CachingAllocator<Parked, 2, 16350> {
public:
    std::uint64_t words[8];
};

}  // namespace

// A thread that frees more than its stack holds parks the overflow in the
// pool; a thread whose stack runs empty takes parked elements back as they
// are. Parked elements count as free, and a repeated delete of one is refused.
TEST(CachingAllocator, OverflowingStacksParkElementsForTheNextRefill) {
    hx_test::LogCapture log(hx::LogError);
    std::vector<Parked*> made;
    std::thread([&made] {
        for (int i = 0; i < 300; ++i) made.push_back(new Parked);
    }).join();
    const std::set<Parked*> freed(made.begin(), made.end());
    const long handedOut = Parked::GetPoolStats().allocatedBlocks;
    const int freeBefore = Parked::GetPoolStats().freeElements;
    for (Parked* p : made) delete p;
    PoolStats s = Parked::GetPoolStats();
    EXPECT_EQ(s.allocatedBlocks, handedOut - 300);
    EXPECT_EQ(s.freeElements, freeBefore + 300);
    // The oldest of the stack went first, so the first freed one is parked.
    Parked::operator delete(made.front());
    EXPECT_TRUE(log.WaitFor("pool: bad or repeated delete of"));
    EXPECT_EQ(Parked::GetPoolStats().allocatedBlocks, handedOut - 300);

    // At most a stack's worth (64) stays on this thread: 200 are parked.
    std::vector<Parked*> again;
    std::thread([&again] {
        for (int i = 0; i < 200; ++i) again.push_back(new Parked);
    }).join();
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [&freed](Parked* p) { return freed.count(p) == 1; }));
    // Parked elements come back newest first, not lowest first as from the map.
    EXPECT_NE(again.front(), *freed.begin());
    EXPECT_EQ(std::set<Parked*>(again.begin(), again.end()).size(), 200u);
    for (Parked* p : again) delete p;
    EXPECT_EQ(Parked::GetPoolStats().allocatedBlocks, handedOut - 300);
}
