// Display requests of the core interface against the anchor queue, in one
// binary: a request made on another thread until its action has run on the
// message loop's thread, which sleeps through SleepEx as the mediator's loop
// does, beside a std::function under a mutex and a condition variable served
// by a std::thread. Each iteration makes one request and spins until the
// action has run; p50_us and p99_us are the per-sample median and 99th
// percentile.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                  | anchor                                                                  | measure | goal   |
// | BM_DisplayRequestToAction/iterations:2000/manual_time | BM_DisplayRequest_MutexCondvarQueue/iterations:2000/manual_time | p50_us  | <= 1.5 |

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>

#include "LatencyAnchors.h"
#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "CoreInterfaceStub.h"

namespace {

// Its user announcement sets the flag to the handle's first word.
class CoreDispatchProbe : public hx_test::CoreInterfaceStub {
public:
    CoreDispatchProbe(zelto::FlatInterfaceFacade& facade, bench::Flag& flag) : CoreInterfaceStub(facade), mFlag(flag) {}
    ~CoreDispatchProbe() override { disconnect_all(); }
    void DoDisplayUserAnnouncement(zelto::Handle user) override { mFlag.Set(static_cast<long>(user.first)); }

private:
    bench::Flag& mFlag;
};

// The loop's thread: adopts the message loop, then sleeps through SleepEx
// (100 ms at a time, as the mediator does) until told to stop.
class CoreDispatchLoop {
public:
    CoreDispatchLoop() {
        std::promise<void> made;
        mThread = std::thread([&] {
            hx::MessageLoop* loop = new hx::MessageLoop;
            mTid = bench::CurrentThreadId();
            made.set_value();
            while (!mStop.load()) hx::threading::SleepEx(100);
            delete loop;
        });
        made.get_future().wait();
    }
    ~CoreDispatchLoop() {
        mStop.store(true);
        hx::MessageLoop::GetSingletonPtr()->ScheduleOperation(
            hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new Wake));
        mThread.join();
    }
    pid_t tid() const { return mTid; }

private:
    class Wake : public hx::threading::ThreadCallBackBase {
    public:
        void emit() const override {}
    };
    std::thread mThread;
    std::atomic<bool> mStop{false};
    pid_t mTid = 0;
};

void BM_DisplayRequestToAction(benchmark::State& state) {
    hx_test::ScriptedFacade facade;
    bench::Flag flag;
    CoreDispatchProbe core(facade, flag);
    CoreDispatchLoop loop;
    bench::TimeHandOffs(state, flag, [&](long v) {
        core.DisplayUserAnnouncement(zelto::Handle(static_cast<std::uint32_t>(v), 0));
    }, loop.tid());
}
BENCHMARK(BM_DisplayRequestToAction)->UseManualTime()->Iterations(2000);

void BM_DisplayRequest_MutexCondvarQueue(benchmark::State& state) {
    bench::CondvarQueue queue;
    bench::Flag flag;
    const pid_t receiver = queue.ThreadId();
    bench::TimeHandOffs(state, flag, [&](long v) { queue.Post([&flag, v] { flag.Set(v); }); }, receiver);
}
BENCHMARK(BM_DisplayRequest_MutexCondvarQueue)->UseManualTime()->Iterations(2000);

}  // namespace
