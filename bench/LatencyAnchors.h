#pragma once
// What the latency benchmarks share: a flag another thread sets, a spin until
// it is set, and the anchor queue (std::function calls under a mutex, woken by
// a condition variable, served by a std::thread).

#include <atomic>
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
