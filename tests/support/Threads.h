#pragma once
// Helpers for tests that race threads against each other.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hx_test {

// Runs body(i) on n threads that all start at once; returns when all ended.
inline void RunConcurrently(int n, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            body(i);
        });
    }
    while (ready.load() != n) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();
}

// A door that threads wait at until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> g(mMutex);
        mOpen = true;
        mCv.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> g(mMutex);
        mCv.wait(g, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mOpen = false;
};

}  // namespace hx_test
