#pragma once
// What the latency benchmarks share: a flag another thread sets, a spin until
// it is set, the anchor queue (std::function calls under a mutex, woken by a
// condition variable, served by a std::thread), and the timing of hand-offs
// sample by sample, with the median and the 99th percentile of the samples
// as counters (p50_us, p99_us): a latency goal reads those, not a mean, so
// one slow stretch of samples cannot hide in an average.

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoundedWait.h"
#include "threading/ThreadObj.h"

namespace bench {

struct Flag {
    std::atomic<long> value{0};
    void Set(long v) { value.store(v, std::memory_order_release); }
};


// The kernel's id of the calling thread.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// True while thread tid of this process sleeps in the kernel (state S of
// its stat line), as a receiver does once it has stopped spinning.
inline bool Sleeping(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits, outside any timed stretch, until thread tid sleeps.
inline void WaitUntilSleeping(pid_t tid) {
    const auto deadline = WaitDeadline();
    while (!Sleeping(tid)) {
        if (std::chrono::steady_clock::now() > deadline) throw WaitTimedOut("the receiving thread to sleep");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Sets the p50_us and p99_us counters of state from samples (seconds).
template <class State>
void ReportPercentiles(State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
    };
    state.counters["p50_us"] = at(0.50) * 1e6;
    state.counters["p99_us"] = at(0.99) * 1e6;
}

// For an idle pair: the timing thread and the receiver on two different
// processors of those the process may use, the first two, on both sides of
// every pair. Where the scheduler lets a sleeping receiver wake (beside the
// sender, or on another processor whose wake-up costs several times more in
// a virtual machine) otherwise changes a sample by more than the code on
// either side does, and differently from run to run. Both threads get their
// processors back at the end.
class PinnedPair {
public:
    explicit PinnedPair(pid_t receiver) : mReceiver(receiver) {
        if (receiver == 0 || sched_getaffinity(0, sizeof mSelf, &mSelf) != 0 ||
            sched_getaffinity(receiver, sizeof mOther, &mOther) != 0)
            return;
        int cpus[2];
        int found = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
            if (CPU_ISSET(cpu, &mSelf)) cpus[found++] = cpu;
        if (found < 2) return;
        cpu_set_t self, other;
        CPU_ZERO(&self);
        CPU_SET(cpus[0], &self);
        CPU_ZERO(&other);
        CPU_SET(cpus[1], &other);
        mPinned = sched_setaffinity(0, sizeof self, &self) == 0 && sched_setaffinity(receiver, sizeof other, &other) == 0;
    }
    ~PinnedPair() {
        if (!mPinned) return;
        sched_setaffinity(0, sizeof mSelf, &mSelf);
        sched_setaffinity(mReceiver, sizeof mOther, &mOther);
    }
    PinnedPair(const PinnedPair&) = delete;
    PinnedPair& operator=(const PinnedPair&) = delete;

private:
    pid_t mReceiver;
    cpu_set_t mSelf, mOther;
    bool mPinned = false;
};

// Times every iteration of a manual-time benchmark from post(v) until flag
// reads v: post hands a new value v to another thread, which sets the flag.
// One untimed hand-off goes first, so that first-use costs stay out of the
// samples. With receiver given, each post waits (untimed) until that thread,
// the one that runs the posts, sleeps, so every sample includes its wake-up;
// the two threads are pinned apart (PinnedPair).
template <class State, class Post>
void TimeHandOffs(State& state, Flag& flag, Post post, pid_t receiver = 0) {
    const PinnedPair pinned(receiver);
    std::vector<double> samples;
    long v = flag.value.load(std::memory_order_acquire);
    post(++v);
    SpinUntil(flag.value, v);
    for (auto _ : state) {
        ++v;
        if (receiver != 0) WaitUntilSleeping(receiver);
        const auto start = std::chrono::steady_clock::now();
        post(v);
        SpinUntil(flag.value, v);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    ReportPercentiles(state, samples);
}

// The kernel's id of the thread that runs worker's operations.
inline pid_t ThreadIdOf(hx::threading::ThreadObj& worker) {
    class Ask : public hx::threading::ThreadCallBackBase {
    public:
        Ask(std::atomic<pid_t>* tid, Flag* known) : mTid(tid), mKnown(known) {}
        void emit() const override {
            mTid->store(CurrentThreadId());
            mKnown->Set(1);
        }

    private:
        std::atomic<pid_t>* mTid;
        Flag* mKnown;
    };
    std::atomic<pid_t> tid{0};
    Flag known;
    worker.ScheduleOperation(hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new Ask(&tid, &known)));
    SpinUntil(known.value, 1);
    return tid.load();
}

class CondvarQueue {
public:
    CondvarQueue() : mThread([this] { run(); }) {}
    ~CondvarQueue() {
        Post(nullptr);
        mThread.join();
    }
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mQueue.push_back(std::move(fn));
        }
        mCv.notify_one();
    }
    // The kernel's id of the serving thread.
    pid_t ThreadId() {
        Flag known;
        std::atomic<pid_t> tid{0};
        Post([&] {
            tid = CurrentThreadId();
            known.Set(1);
        });
        SpinUntil(known.value, 1);
        return tid.load();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> g(mMutex);
                mCv.wait(g, [this] { return !mQueue.empty(); });
                fn = std::move(mQueue.front());
                mQueue.pop_front();
            }
            if (!fn) return;
            fn();
        }
    }

    std::mutex mMutex;
    std::condition_variable mCv;
    std::deque<std::function<void()>> mQueue;
    std::thread mThread;
};

}  // namespace bench
