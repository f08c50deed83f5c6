#pragma once
// Helpers for tests that race threads against each other.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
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

// Tells a watcher when a count of finished work has not moved for a whole
// bound: the sign of threads stuck on each other, where a slow machine only
// makes each step slower. Stalled() is called from one watching thread.
class ProgressWatch {
public:
    ProgressWatch(const std::atomic<int>& done, std::chrono::seconds bound)
        : mDone(done), mBound(bound), mSeen(done.load()), mSince(std::chrono::steady_clock::now()) {}
    bool Stalled() {
        const int now = mDone.load();
        const auto at = std::chrono::steady_clock::now();
        if (now != mSeen) {
            mSeen = now;
            mSince = at;
            return false;
        }
        return at - mSince > mBound;
    }

private:
    const std::atomic<int>& mDone;
    const std::chrono::seconds mBound;
    int mSeen;
    std::chrono::steady_clock::time_point mSince;
};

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

// The kernel's id of the calling thread.
inline long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// The voluntary context switches of thread tid of this process so far: one
// per wake-up of a thread that sleeps between its work; -1 when unknown.
inline long VoluntarySwitches(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Waits until thread tid of this process sleeps in the kernel (state S of
// its stat line); false after timeoutMs.
inline bool WaitUntilSleeping(long tid, long timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

}  // namespace hx_test
