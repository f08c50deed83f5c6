#pragma once
// What the latency benchmarks share: a flag another thread sets, a spin until
// it is set, and the anchor queue (std::function calls under a mutex, woken by
// a condition variable, served by a std::thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bench {

struct Flag {
    std::atomic<long> value{0};
    void Set(long v) { value.store(v, std::memory_order_release); }
};

inline void SpinUntil(const std::atomic<long>& value, long expected) {
    while (value.load(std::memory_order_acquire) != expected) {
    }
}

// Times every iteration of a manual-time benchmark from post(v) until flag
// reads v: post hands a new value v to another thread, which sets the flag.
template <class State, class Post>
void TimeHandOffs(State& state, Flag& flag, Post post) {
    long v = flag.value.load(std::memory_order_acquire);
    for (auto _ : state) {
        ++v;
        const auto start = std::chrono::steady_clock::now();
        post(v);
        SpinUntil(flag.value, v);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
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
