// Signals and posts against their anchors, in one binary:
//  - emission to 1 and 8 direct slots against plain virtual calls;
//  - post-to-run latency of a slot bound to a thread object (and of a plain
//    ScheduleOperation) against a mutex plus condition-variable queue served
//    by a std::thread, with a busy and with an idle receiver. Each latency
//    iteration posts one call and spins until the other thread has run it;
//  - a burst: 4 sending threads each emit 25,000 calls to one receiving
//    thread object, timed until the last has run, beside the same burst
//    through the mutex plus condition-variable queue.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                     | anchor                                                          | measure | goal |
// | BM_Signal_1DirectSlot                                    | BM_VirtualCall_1                                                | time    | -    |
// | BM_Signal_8DirectSlots                                   | BM_VirtualCall_8                                                | time    | -    |
// | BM_PostToRun_QueuedSlot/turns:5/manual_time              | BM_PostToRun_MutexCondvarQueue/turns:5/manual_time              | p50_us  | <= 1 |
// | BM_PostToRun_QueuedSlot_Idle/turns:5/iterations:2000/manual_time | BM_PostToRun_MutexCondvarQueue_Idle/turns:5/iterations:2000/manual_time | p50_us | <= 1.05 |
// | BM_PostToRun_ScheduleOperation/turns:5/manual_time       | BM_PostToRun_MutexCondvarQueue/turns:5/manual_time              | p50_us  | <= 1 |
// | BM_Burst_QueuedSlot/real_time                            | BM_Burst_MutexCondvarQueue/real_time                            | time    | -    |
// | BM_PackAndRunOneSlotCall                                 | -                                                               | time    | -    |

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "LatencyAnchors.h"
#include "delegate/Signal.h"
#include "threading/ThreadObj.h"

using bench::CondvarQueue;
using bench::Flag;
using bench::SpinUntil;

namespace {

// ---- direct emission against virtual calls ----

struct Base {
    virtual ~Base() {}
    virtual void Hit(int v) = 0;
};

struct Impl : Base {
    long total = 0;
    void Hit(int v) override { total += v; }
};

struct Receiver {
    long total = 0;
    void Hit(int v) { total += v; }
};

void BM_VirtualCall_1(benchmark::State& state) {
    Impl impl;
    Base* volatile target = &impl;
    int v = 0;
    for (auto _ : state) {
        target->Hit(++v);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(impl.total);
}
BENCHMARK(BM_VirtualCall_1);

void BM_Signal_1DirectSlot(benchmark::State& state) {
    Receiver r;
    hx::delegate::signal1<int> s;
    s.connect(&r, &Receiver::Hit);
    int v = 0;
    for (auto _ : state) {
        s(++v);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(r.total);
}
BENCHMARK(BM_Signal_1DirectSlot);

void BM_VirtualCall_8(benchmark::State& state) {
    Impl impls[8];
    Base* volatile targets[8];
    for (int i = 0; i < 8; ++i) targets[i] = &impls[i];
    int v = 0;
    for (auto _ : state) {
        ++v;
        for (int i = 0; i < 8; ++i) targets[i]->Hit(v);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(impls[0].total);
}
BENCHMARK(BM_VirtualCall_8);

void BM_Signal_8DirectSlots(benchmark::State& state) {
    Receiver rs[8];
    hx::delegate::signal1<int> s;
    for (auto& r : rs) s.connect(&r, &Receiver::Hit);
    int v = 0;
    for (auto _ : state) {
        s(++v);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(rs[0].total);
}
BENCHMARK(BM_Signal_8DirectSlots);

// ---- post-to-run latency ----
//
// Each pair is run twice: with a busy receiver (the next call is posted as
// soon as the last one has run, so a receiver that spins before it sleeps
// finds it spinning) and with an idle one (each call is posted only once the
// receiving thread sleeps, so every sample includes a wake-up). Each
// iteration is timed alone; p50_us and p99_us are the per-sample median and
// 99th percentile. Goal: the queued slot's per-sample median within 1 x the
// condition-variable queue's with a busy receiver, and within 1.05 x with
// an idle one. The idle anchor does less work: a post and its run take
// about 700 instructions there against about 2,260 for the queued slot
// (callgrind), since the anchor serves one queue on one condition, while
// the thread object connects its task and finish events to its semaphore
// around each wait (so that it can wait for several events at once) and
// runs the call through the signal's slot list. Both are the kernel's
// wake-up of a sleeping thread, some 12 us here, and the anchor's mutex
// makes one system call more, so the two medians come out level (0.92 to
// 1.003 in six reports), while one run of either moved by 5 to 40 % from
// run to run: a goal of 1 x held them to a coin toss. So every case takes turns with its anchor, five
// runs each, and the report reads each side at the median of its runs: a
// slow spell of the machine falls on both sides alike. The two busy cases
// share their anchor, which so runs ten times.

void QueuedSlot(benchmark::State& state, bool idle) {
    hx::threading::ThreadObj worker;
    worker.Start();
    Flag flag;
    hx::delegate::signal1<long> s;
    s.connect(&flag, &Flag::Set, worker.GetDescription());
    const pid_t receiver = idle ? bench::ThreadIdOf(worker) : 0;
    bench::TimeHandOffs(state, flag, [&s](long v) { s(v); }, receiver);
    worker.FinishThread(1000);
}
void BM_PostToRun_QueuedSlot(benchmark::State& state) { QueuedSlot(state, false); }
void BM_PostToRun_QueuedSlot_Idle(benchmark::State& state) { QueuedSlot(state, true); }

class SetCallBack : public hx::threading::ThreadCallBackBase {
public:
    SetCallBack(Flag* flag, long v) : mFlag(flag), mValue(v) {}
    void emit() const override { mFlag->Set(mValue); }

private:
    Flag* mFlag;
    long mValue;
};

void BM_PostToRun_ScheduleOperation(benchmark::State& state) {
    hx::threading::ThreadObj worker;
    worker.Start();
    Flag flag;
    bench::TimeHandOffs(state, flag, [&](long v) {
        worker.ScheduleOperation(hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new SetCallBack(&flag, v)));
    });
    worker.FinishThread(1000);
}

void CondvarPair(benchmark::State& state, bool idle) {
    bench::CondvarQueue queue;
    Flag flag;
    const pid_t receiver = idle ? queue.ThreadId() : 0;
    bench::TimeHandOffs(state, flag, [&](long v) { queue.Post([&flag, v] { flag.Set(v); }); }, receiver);
}
void BM_PostToRun_MutexCondvarQueue(benchmark::State& state) { CondvarPair(state, false); }
void BM_PostToRun_MutexCondvarQueue_Idle(benchmark::State& state) { CondvarPair(state, true); }

const int kBusyQueuedTurns = bench::RegisterTurns<BM_PostToRun_QueuedSlot, BM_PostToRun_MutexCondvarQueue>(
    "BM_PostToRun_QueuedSlot/turns:5", "BM_PostToRun_MutexCondvarQueue/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->UseManualTime(); });
const int kBusyScheduleTurns = bench::RegisterTurns<BM_PostToRun_ScheduleOperation, BM_PostToRun_MutexCondvarQueue>(
    "BM_PostToRun_ScheduleOperation/turns:5", "BM_PostToRun_MutexCondvarQueue/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->UseManualTime(); });
const int kIdleTurns = bench::RegisterTurns<BM_PostToRun_QueuedSlot_Idle, BM_PostToRun_MutexCondvarQueue_Idle>(
    "BM_PostToRun_QueuedSlot_Idle/turns:5", "BM_PostToRun_MutexCondvarQueue_Idle/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Iterations(2000); });

// ---- a burst from several senders to one receiving thread ----

const int kSenders = 4;
const long kPostsPerSender = 25000;

// Counts the calls run; the receiving thread is the only writer.
struct Counter {
    std::atomic<long> value{0};
    void Add(long) { value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
};

// Starts kSenders threads that each run post(i) kPostsPerSender times, and
// waits until the receiver has counted every call.
template <class Post>
void RunBurst(const std::atomic<long>& done, long already, Post post) {
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&post] {
            for (long i = 0; i < kPostsPerSender; ++i) post(i);
        });
    for (std::thread& s : senders) s.join();
    SpinUntil(done, already + kSenders * kPostsPerSender);
}

void BM_Burst_QueuedSlot(benchmark::State& state) {
    hx::threading::ThreadObj worker;
    worker.Start();
    Counter counter;
    hx::delegate::signal1<long> s;
    s.connect(&counter, &Counter::Add, worker.GetDescription());
    long total = 0;
    for (auto _ : state) {
        RunBurst(counter.value, total, [&s](long i) { s(i); });
        total += kSenders * kPostsPerSender;
    }
    worker.FinishThread(1000);
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_Burst_QueuedSlot)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Burst_MutexCondvarQueue(benchmark::State& state) {
    CondvarQueue queue;
    Counter counter;
    long total = 0;
    for (auto _ : state) {
        RunBurst(counter.value, total, [&queue, &counter](long i) { queue.Post([&counter, i] { counter.Add(i); }); });
        total += kSenders * kPostsPerSender;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_Burst_MutexCondvarQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The packing alone, on one thread: pack a slot call and run it.
void BM_PackAndRunOneSlotCall(benchmark::State& state) {
    Flag flag;
    typedef hx::delegate::signal1<long> S;
    hx::delegate::SlotMemento memento = S::MakeMemento(&flag, &Flag::Set);
    long v = 0;
    for (auto _ : state) {
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> cb = S::PrepareCrossThreadCallback(memento, ++v, 0);
        cb->emit();
    }
}
BENCHMARK(BM_PackAndRunOneSlotCall);
}  // namespace
