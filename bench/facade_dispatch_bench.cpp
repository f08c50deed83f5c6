// The facade's event delivery beside the anchor queue, in one binary (under
// an Xvfb of its own, which the facade's providers need): events
// raised on the benchmark's thread through the adapter's On operations, as
// the client channel raises them, reach a handler on the facade's own
// internal thread; the anchor carries the same records as std::function
// calls under a mutex and a condition variable, served by a std::thread.
//  - single-handle events (handle, event id, result);
//  - memory-block events of 1 KiB and 64 KiB, whose queued call owns a copy
//    of the payload (the raiser's buffer is reused at once); the anchor's
//    call owns a vector copied from the same buffer.
// Throughput: batches of 256 events raised back to back, timed until the
// handler has seen the last (items per second). Latency: one event at a
// time, raised after the receiving thread has gone to sleep, timed until the
// handler has run (p50_us, p99_us). Every case reports allocations_per_event,
// the operator new calls of all threads over the timed stretch (the facade's
// queued calls come from the base library's class pools, not the heap).
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                     | anchor                                                          | measure               | goal   |
// | BM_Facade_SingleHandleEvents                             | BM_Anchor_SingleHandleRecords                                   | rate                  | <= 2   |
// | BM_Facade_SingleHandleEvents                             | BM_Anchor_SingleHandleRecords                                   | allocations_per_event | -      |
// | BM_Facade_SingleHandleLatency/iterations:2000/manual_time | BM_Anchor_SingleHandleLatency/iterations:2000/manual_time      | p50_us                | <= 2   |
// | BM_Facade_MemoryBlockEvents/*                            | BM_Anchor_MemoryBlockRecords/*                                  | rate                  | <= 2   |
// | BM_Facade_MemoryBlockEvents/*                            | BM_Anchor_MemoryBlockRecords/*                                  | allocations_per_event | -      |
// | BM_Facade_MemoryBlockLatency/*                           | BM_Anchor_MemoryBlockLatency/*                                  | p50_us                | <= 2   |

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "LatencyAnchors.h"
#include "XServer.h"
#include "zelto/StandardInterface.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counts every allocation of the process; the cases read the count around
// their timed stretch. GCC pairs the inlined replacements with its own idea
// of operator new and warns about the free below; they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> BenchFacade;
using zelto::EventId;
using zelto::Handle;

constexpr long kBatch = 256;
constexpr EventId kBenchEvent = 77;

// What the handlers leave behind: the first word of the last handle seen, and
// the bytes seen, so that no payload read is optimised away.
struct DispatchSeen {
    bench::Flag last;
    std::atomic<unsigned long> bytes{0};
};

void SeenSingle(zelto::FlatInterfaceFacade*, Handle handle, EventId, hx::ErrorID, void* context) {
    static_cast<DispatchSeen*>(context)->last.Set(static_cast<long>(handle.first));
}

void SeenBlock(zelto::FlatInterfaceFacade*, Handle first, Handle, const zelto::MemoryBlock& block, EventId,
               hx::ErrorID, void* context) {
    DispatchSeen* seen = static_cast<DispatchSeen*>(context);
    seen->bytes.fetch_add(block.mData[block.mLength - 1], std::memory_order_relaxed);
    seen->last.Set(static_cast<long>(first.first));
}

// A facade with its own internal thread and the two handlers registered,
// under the process's own Xvfb (the facade's providers connect to X).
struct DispatchFacade {
    const bool display = (hx_test::UseXServer(), true);
    BenchFacade facade{nullptr, nullptr, true};
    DispatchSeen seen;

    DispatchFacade() {
        if (facade.RegisterEventHandler(kBenchEvent, SeenSingle, &seen, false) != 0 ||
            facade.RegisterMemoryBlockEventHandler(kBenchEvent, SeenBlock, &seen) != 0)
            std::abort();
    }
    pid_t InternalThreadId() { return bench::ThreadIdOf(*facade.GetInternalMsgThreadInfo()->threadObj()); }
    void RaiseSingle(long v) {
        Handle handle(static_cast<std::uint32_t>(v), 1);
        EventId event = kBenchEvent;
        hx::ErrorID error = hx::NoError;
        facade.OnSingleHandleEvent(handle, event, error);
    }
    // The raiser's buffer is not the block's: it is rewritten for the next
    // event as soon as this returns.
    void RaiseBlock(long v, std::vector<unsigned char>& buffer) {
        buffer.back() = static_cast<unsigned char>(v);
        Handle first(static_cast<std::uint32_t>(v), 1);
        zelto::MemoryBlock block(buffer.data(), static_cast<std::int32_t>(buffer.size()), "custom");
        facade.OnMemoryBlock(first, block, kBenchEvent, hx::NoError);
    }
};

// The anchor's records, as the facade's deliveries carry them.
struct AnchorSingleRecord {
    Handle handle;
    EventId event;
    hx::ErrorID result;
};

void AnchorSingle(const AnchorSingleRecord& record, DispatchSeen& seen) {
    seen.last.Set(static_cast<long>(record.handle.first));
}

void AnchorBlock(Handle first, const std::vector<unsigned char>& payload, DispatchSeen& seen) {
    seen.bytes.fetch_add(payload.back(), std::memory_order_relaxed);
    seen.last.Set(static_cast<long>(first.first));
}

// Raises kBatch events per iteration through raise(v) and spins until the
// handler has seen the last; reports items per second and allocations per
// event.
template <class Raise>
void TimeBatches(benchmark::State& state, DispatchSeen& seen, Raise raise) {
    long v = 0;
    raise(++v);
    bench::SpinUntil(seen.last.value, v);
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        for (long i = 0; i < kBatch; ++i) raise(++v);
        bench::SpinUntil(seen.last.value, v);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    const double events = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["allocations_per_event"] = static_cast<double>(allocations) / events;
}

std::vector<unsigned char> Payload(benchmark::State& state) {
    return std::vector<unsigned char>(static_cast<std::size_t>(state.range(0)), 0x5A);
}

void BM_Facade_SingleHandleEvents(benchmark::State& state) {
    DispatchFacade f;
    TimeBatches(state, f.seen, [&](long v) { f.RaiseSingle(v); });
}
BENCHMARK(BM_Facade_SingleHandleEvents);

void BM_Anchor_SingleHandleRecords(benchmark::State& state) {
    bench::CondvarQueue queue;
    DispatchSeen seen;
    TimeBatches(state, seen, [&](long v) {
        const AnchorSingleRecord record{Handle(static_cast<std::uint32_t>(v), 1), kBenchEvent, hx::NoError};
        queue.Post([record, &seen] { AnchorSingle(record, seen); });
    });
}
BENCHMARK(BM_Anchor_SingleHandleRecords);

void BM_Facade_SingleHandleLatency(benchmark::State& state) {
    DispatchFacade f;
    bench::TimeHandOffs(state, f.seen.last, [&](long v) { f.RaiseSingle(v); }, f.InternalThreadId());
}
BENCHMARK(BM_Facade_SingleHandleLatency)->UseManualTime()->Iterations(2000);

void BM_Anchor_SingleHandleLatency(benchmark::State& state) {
    bench::CondvarQueue queue;
    DispatchSeen seen;
    const pid_t receiver = queue.ThreadId();
    bench::TimeHandOffs(state, seen.last, [&](long v) {
        const AnchorSingleRecord record{Handle(static_cast<std::uint32_t>(v), 1), kBenchEvent, hx::NoError};
        queue.Post([record, &seen] { AnchorSingle(record, seen); });
    }, receiver);
}
BENCHMARK(BM_Anchor_SingleHandleLatency)->UseManualTime()->Iterations(2000);

void BM_Facade_MemoryBlockEvents(benchmark::State& state) {
    DispatchFacade f;
    std::vector<unsigned char> buffer = Payload(state);
    TimeBatches(state, f.seen, [&](long v) { f.RaiseBlock(v, buffer); });
}
BENCHMARK(BM_Facade_MemoryBlockEvents)->Arg(1024)->Arg(65536);

// The anchor's call owns a copy of the payload and the same record as the
// facade's queued call: two handles, the event id, the result and the text.
void PostAnchorBlock(bench::CondvarQueue& queue, DispatchSeen& seen, long v, std::vector<unsigned char>& buffer) {
    buffer.back() = static_cast<unsigned char>(v);
    const Handle first(static_cast<std::uint32_t>(v), 1);
    const Handle second;
    std::vector<unsigned char> payload(buffer.size());
    std::memcpy(payload.data(), buffer.data(), buffer.size());
    std::string text("custom");
    queue.Post([first, second, payload = std::move(payload), text = std::move(text), &seen] {
        benchmark::DoNotOptimize(second);
        benchmark::DoNotOptimize(text.data());
        AnchorBlock(first, payload, seen);
    });
}

void BM_Anchor_MemoryBlockRecords(benchmark::State& state) {
    bench::CondvarQueue queue;
    DispatchSeen seen;
    std::vector<unsigned char> buffer = Payload(state);
    TimeBatches(state, seen, [&](long v) { PostAnchorBlock(queue, seen, v, buffer); });
}
BENCHMARK(BM_Anchor_MemoryBlockRecords)->Arg(1024)->Arg(65536);

void BM_Facade_MemoryBlockLatency(benchmark::State& state) {
    DispatchFacade f;
    std::vector<unsigned char> buffer = Payload(state);
    bench::TimeHandOffs(state, f.seen.last, [&](long v) { f.RaiseBlock(v, buffer); }, f.InternalThreadId());
}
BENCHMARK(BM_Facade_MemoryBlockLatency)->Arg(1024)->Arg(65536)->UseManualTime()->Iterations(2000);

void BM_Anchor_MemoryBlockLatency(benchmark::State& state) {
    bench::CondvarQueue queue;
    DispatchSeen seen;
    std::vector<unsigned char> buffer = Payload(state);
    const pid_t receiver = queue.ThreadId();
    bench::TimeHandOffs(state, seen.last, [&](long v) { PostAnchorBlock(queue, seen, v, buffer); }, receiver);
}
BENCHMARK(BM_Anchor_MemoryBlockLatency)->Arg(1024)->Arg(65536)->UseManualTime()->Iterations(2000);

}  // namespace
