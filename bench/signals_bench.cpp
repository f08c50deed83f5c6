// Signals and posts against their anchors, in one binary:
//  - emission to 1 and 8 direct slots against plain virtual calls;
//  - post-to-run latency of a slot bound to a thread object (and of a plain
//    ScheduleOperation) against a mutex plus condition-variable queue served
//    by a std::thread. Each latency iteration posts one call and spins until
//    the other thread has run it.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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

void BM_PostToRun_QueuedSlot(benchmark::State& state) {
    hx::threading::ThreadObj worker;
    worker.Start();
    Flag flag;
    hx::delegate::signal1<long> s;
    s.connect(&flag, &Flag::Set, worker.GetDescription());
    long v = 0;
    for (auto _ : state) {
        s(++v);
        SpinUntil(flag.value, v);
    }
    worker.FinishThread(1000);
}
BENCHMARK(BM_PostToRun_QueuedSlot)->UseRealTime();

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
    long v = 0;
    for (auto _ : state) {
        ++v;
        worker.ScheduleOperation(hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new SetCallBack(&flag, v)));
        SpinUntil(flag.value, v);
    }
    worker.FinishThread(1000);
}
BENCHMARK(BM_PostToRun_ScheduleOperation)->UseRealTime();

void BM_PostToRun_MutexCondvarQueue(benchmark::State& state) {
    CondvarQueue queue;
    Flag flag;
    long v = 0;
    for (auto _ : state) {
        ++v;
        queue.Post([&flag, v] { flag.Set(v); });
        SpinUntil(flag.value, v);
    }
}
BENCHMARK(BM_PostToRun_MutexCondvarQueue)->UseRealTime();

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
