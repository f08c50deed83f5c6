#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "Threads.h"
#include "threading/WordMutex.h"

using hx::threading::WordMutex;
using namespace std::chrono_literals;

TEST(WordMutex, TryLockFailsOnlyWhileAnotherThreadHolds) {
    WordMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.try_lock(); }).get());
    mutex.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool taken = mutex.try_lock();
                    if (taken) mutex.unlock();
                    return taken;
                }).get());
}

TEST(WordMutex, SleepersAreWokenAndExcludeEachOther) {
    // Holds long enough that waiters go to sleep in the kernel, and short
    // ones that race the unlock: no increment is lost and no waiter hangs.
    WordMutex mutex;
    long counter = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            std::lock_guard<WordMutex> hold(mutex);
            const long seen = counter;
            if ((i + t) % 500 == 0) std::this_thread::sleep_for(200us);
            counter = seen + 1;
        }
    });
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}
