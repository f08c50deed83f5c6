// Class pools against glibc malloc: a batch of 64 objects allocated and then
// freed in mixed order, on 1 and on 8 threads, for the byte buffers' block
// size (8,160 bytes, four to a chunk) and for a small 64-byte object.
//
// Pairs and goals (read by scripts/bench --report):
// | case                            | anchor                                  | measure | goal |
// | BM_Batch<Pooled<PooledBlock>>/* | BM_Batch<Malloc<sizeof(PooledBlock)>>/* | time    | -    |
// | BM_Batch<Pooled<PooledSmall>>/* | BM_Batch<Malloc<sizeof(PooledSmall)>>/* | time    | -    |

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "mem/CachingAllocator.h"

namespace {

constexpr int kBatch = 64;

class PooledBlock : public hx::mem::CachingAllocator<PooledBlock, 4, 32700> {
public:
    char payload[8160];
};

class PooledSmall : public hx::mem::CachingAllocator<PooledSmall, 2, 16350> {
public:
    char payload[64];
};

template <class T>
struct Pooled {
    static void* Get() { return new T; }
    static void Put(void* p) { delete static_cast<T*>(p); }
};

template <std::size_t Size>
struct Malloc {
    static void* Get() {
        void* p = std::malloc(Size);
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void Put(void* p) { std::free(p); }
};

// Frees the even slots first, then the odd ones, so that the pool's
// lowest-first search has holes to fill on the next round.
template <class A>
void BM_Batch(benchmark::State& state) {
    void* slots[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) slots[i] = A::Get();
        benchmark::DoNotOptimize(slots);
        for (int i = 0; i < kBatch; i += 2) A::Put(slots[i]);
        for (int i = 1; i < kBatch; i += 2) A::Put(slots[i]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
}

BENCHMARK_TEMPLATE(BM_Batch, Pooled<PooledBlock>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Batch, Malloc<sizeof(PooledBlock)>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Batch, Pooled<PooledSmall>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Batch, Malloc<sizeof(PooledSmall)>)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
