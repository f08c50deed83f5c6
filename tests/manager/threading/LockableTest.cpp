#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Threads.h"
#include "threading/Lockable.h"

using namespace hx::threading;
using namespace std::chrono_literals;

TEST(Lockable, RecursiveWithOwnerAndTryAcquire) {
    Lockable lock;
    EXPECT_EQ(lock.owner(), NoThreadId());
    lock.acquire_write();
    lock.acquire_write();
    EXPECT_TRUE(lock.heldByCaller());
    std::thread other([&] { EXPECT_FALSE(lock.tryacquire_write()); });
    other.join();
    // The holder's try enters again and needs its own release.
    EXPECT_TRUE(lock.tryacquire_write());
    lock.release();
    lock.release();
    EXPECT_TRUE(lock.heldByCaller());
    std::thread still([&] { EXPECT_FALSE(lock.tryacquire_write()); });
    still.join();
    lock.release();
    EXPECT_EQ(lock.owner(), NoThreadId());
    std::thread again([&] {
        EXPECT_TRUE(lock.tryacquire_write());
        lock.release();
    });
    again.join();
}

TEST(Lockable, ExcludesOtherThreads) {
    for (const Lockable::Waiting waiting : {Lockable::Waiting::SpinThenSleep, Lockable::Waiting::Sleep}) {
        SCOPED_TRACE(testing::Message() << "sleeps at once: " << (waiting == Lockable::Waiting::Sleep));
        Lockable lock(waiting);
        long counter = 0;
        hx_test::RunConcurrently(8, [&](int) {
            for (int i = 0; i < 20000; ++i) {
                Lock guard(lock);
                ++counter;
                if (i % 4 == 0) {
                    Lock again(lock);
                    ++counter;
                }
            }
        });
        EXPECT_EQ(counter, 8 * 25000);
        EXPECT_EQ(lock.owner(), NoThreadId());
    }
}

// Waiters spin on the owner a while and then sleep: holds shorter and much
// longer than the spin, and recursive entries, never let two threads in, and
// the owner a thread sees inside is always itself.
TEST(Lockable, WaitersThatSpinThenSleepEnterOneAtATime) {
    Lockable lock;
    long counter = 0;
    std::atomic<int> wrongOwner{0};
    hx_test::RunConcurrently(4, [&](int thread) {
        for (int i = 0; i < 3000; ++i) {
            Lock guard(lock);
            if (!lock.heldByCaller() || !pthread_equal(lock.owner(), CurrentThreadId())) ++wrongOwner;
            const long seen = ++counter;
            if (i % 2 == 0) {
                Lock again(lock);
                ++counter;
            }
            if (i % 500 == thread) {
                // Well past the spin: the others go to sleep on the lock.
                const auto until = std::chrono::steady_clock::now() + 2ms;
                while (std::chrono::steady_clock::now() < until) cpuRelax();
            }
            if (counter != seen + (i % 2 == 0 ? 1 : 0)) ++wrongOwner;
        }
    });
    EXPECT_EQ(counter, 4 * 3000 + 4 * 1500);
    EXPECT_EQ(wrongOwner.load(), 0);
    EXPECT_EQ(lock.owner(), NoThreadId());
}

#if defined(__SANITIZE_THREAD__)
// Takes first, then second, and then the two the other way round.
void LockableTakeBothWays(Lockable& first, Lockable& second) {
    {
        Lock outer(first);
        Lock inner(second);
    }
    Lock outer(second);
    Lock inner(first);
}

// The ThreadSanitizer build checks the order in which Lockables are taken
// unless HX_TSAN_LOCK_ORDER=0 is set: two taken in both orders are
// reported, although neither was ever contended. The death test's child is
// a fresh run of the program, which reads the setting at its first lock.
TEST(LockableDeathTest, TwoLocksTakenInBothOrdersAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::unsetenv("HX_TSAN_LOCK_ORDER");
    Lockable first;
    Lockable second;
    EXPECT_DEATH(LockableTakeBothWays(first, second), "lock-order-inversion");
}

// A hold under UnorderedLock adds no edge from the locks held before it,
// for a Lockable and a reader/writer lock alike; what is taken under it is
// still checked (the second pair below is reported).
TEST(LockableDeathTest, AnUnorderedHoldIsNotCheckedAgainstTheLocksHeldBeforeIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Lockable first;
    Lockable second;
    ReaderWriterLockable object;
    {
        Lock outer(first);
        Lock inner(second);
        WriterLock write(&object);
    }
    {
        Lock outer(second);
        UnorderedLock<Lockable> inner(&first);
    }
    {
        WriterLock outer(&object);
        UnorderedLock<ReaderWriterLockable> again(&object);
        UnorderedLock<Lockable> inner(&second);
    }
    EXPECT_TRUE(first.tryacquire_write());
    first.release();
    EXPECT_DEATH(
        {
            UnorderedLock<ReaderWriterLockable> outer(&object);
            Lock inner(first);
        },
        "lock-order-inversion");
}

// A reader registers without taking any lock while no writer is active; the
// sanitizer still sees each registration as a read hold of the lock, so a
// read taken in both orders with a Lockable is reported (a writer waiting
// on the reader lock between them deadlocks the two).
TEST(ReaderWriterLockDeathTest, AReadAndALockTakenInBothOrdersAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ReaderWriterLockable readers;
    Lockable lock;
    EXPECT_DEATH(
        {
            {
                ReaderLock read(&readers);
                Lock inner(lock);
            }
            Lock outer(lock);
            ReaderLock read(&readers);
        },
        "lock-order-inversion");
}
#endif

TEST(ReaderWriterLock, NestedReadsRegisterOnce) {
    ReaderWriterLockable rw;
    EXPECT_TRUE(rw.acquire_read());
    EXPECT_FALSE(rw.acquire_read());
    EXPECT_EQ(rw.readerCount(), 1);
    rw.release_read();
    EXPECT_EQ(rw.readerCount(), 0);
    EXPECT_FALSE(rw.isReader());
    {
        ReaderLock outer(&rw);
        ReaderLock inner(&rw);  // holds nothing
        EXPECT_EQ(rw.readerCount(), 1);
    }
    EXPECT_EQ(rw.readerCount(), 0);
}

TEST(ReaderWriterLock, SoleReaderMayWriteAndStillReads) {
    ReaderWriterLockable rw;
    ASSERT_TRUE(rw.acquire_read());
    rw.acquire_write();
    EXPECT_TRUE(rw.isReader());
    rw.release();
    EXPECT_TRUE(rw.isReader());
    EXPECT_EQ(rw.readerCount(), 1);
    rw.release_read();
}

TEST(ReaderWriterLock, UpgradeOfANonReaderIsAPlainWriteLock) {
    ReaderWriterLockable rw;
    {
        UpgradeReaderLock up(&rw);
        EXPECT_EQ(rw.setAsideCount(), 0);
    }
    EXPECT_FALSE(rw.isReader());
    EXPECT_EQ(rw.readerCount(), 0);

    ASSERT_TRUE(rw.acquire_read());
    {
        UpgradeReaderLock up(&rw);
        EXPECT_FALSE(rw.isReader());  // given up for the write section
        // ...but its read section goes on: writers see it set aside.
        EXPECT_EQ(rw.setAsideCount(), 1);
    }
    EXPECT_TRUE(rw.isReader());
    EXPECT_EQ(rw.setAsideCount(), 0);
    rw.release_read();
}

TEST(ReaderWriterLock, WriterWaitsForReaders) {
    ReaderWriterLockable rw;
    ASSERT_TRUE(rw.acquire_read());
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        rw.acquire_write();
        writing = true;
        rw.release();
    });
    std::this_thread::sleep_for(50ms);  // give the writer a chance to get in wrongly
    EXPECT_FALSE(writing.load());
    rw.release_read();
    writer.join();
    EXPECT_TRUE(writing.load());
}

TEST(ReaderWriterLock, AWakeMeantForAnotherLockLetsNoWriterIn) {
    // Locks share the wake-ups of their waiting writers by address: more
    // locks than wake-up stripes, each with a reader and a waiting writer;
    // as the readers leave one lock after the other, only that lock's
    // writer goes in.
    constexpr int kLocks = 70;
    std::unique_ptr<ReaderWriterLockable[]> locks(new ReaderWriterLockable[kLocks]);
    std::unique_ptr<std::atomic<bool>[]> writing(new std::atomic<bool>[kLocks]);
    for (int i = 0; i < kLocks; ++i) {
        writing[i] = false;
        ASSERT_TRUE(locks[i].acquire_read());
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < kLocks; ++i)
        writers.emplace_back([&, i] {
            locks[i].acquire_write();
            writing[i] = true;
            locks[i].release();
        });
    std::this_thread::sleep_for(50ms);  // the writers wait for the readers
    for (int i = 0; i < kLocks; ++i) {
        locks[i].release_read();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!writing[i] && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(writing[i]) << "writer " << i << " still waits";
        for (int j = i + 1; j < kLocks; ++j) ASSERT_FALSE(writing[j]) << "writer " << j << " went in with lock " << i;
    }
    for (auto& writer : writers) writer.join();
}

TEST(ReaderWriterLock, TwoReadersThatBothUpgradeDoNotDeadlock) {
    for (int round = 0; round < 200; ++round) {
        ReaderWriterLockable rw;
        int shared = 0;
        auto body = [&](bool useGuard) {
            ReaderLock read(&rw);
            if (useGuard) {
                UpgradeReaderLock up(&rw);
                ++shared;
            } else {
                rw.acquire_write();
                ++shared;
                rw.release();
            }
        };
        auto a = std::async(std::launch::async, body, round % 2 == 0);
        auto b = std::async(std::launch::async, body, false);
        ASSERT_EQ(a.wait_for(10s), std::future_status::ready) << "deadlock in round " << round;
        ASSERT_EQ(b.wait_for(10s), std::future_status::ready) << "deadlock in round " << round;
        EXPECT_EQ(shared, 2);
        EXPECT_EQ(rw.readerCount(), 0);
    }
}

TEST(ReaderWriterLock, ManyConcurrentReaders) {
    // More readers than the lock's fast slots; all read at the same time.
    constexpr int kReaders = 48;
    ReaderWriterLockable rw;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&] {
            ReaderLock read(&rw);
            EXPECT_TRUE(rw.isReader());
            ReaderLock nested(&rw);
            int now = inside.fetch_add(1) + 1;
            int prev = maxInside.load();
            while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {
            }
            while (!release.load()) std::this_thread::yield();
            inside.fetch_sub(1);
        });
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (maxInside.load() < kReaders && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(maxInside.load(), kReaders);
    EXPECT_EQ(rw.readerCount(), kReaders);
    release = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(rw.readerCount(), 0);
    rw.acquire_write();  // nothing left registered
    rw.release();
}

TEST(ReaderWriterLock, StressReadersWritersAndUpgrades) {
    ReaderWriterLockable rw;
    long value = 0;       // changed only under the write lock
    long mirror = 0;      // always equal to value outside a write section
    std::atomic<long> violations{0};
    hx_test::RunConcurrently(8, [&](int t) {
        for (int i = 0; i < 3000; ++i) {
            switch ((i + t) % 3) {
                case 0: {
                    ReaderLock read(&rw);
                    if (value != mirror) violations.fetch_add(1);
                    break;
                }
                case 1: {
                    WriterLock write(&rw);
                    ++value;
                    ++mirror;
                    break;
                }
                default: {
                    ReaderLock read(&rw);
                    UpgradeReaderLock up(&rw);
                    ++value;
                    ++mirror;
                }
            }
        }
    });
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(value, mirror);
    EXPECT_EQ(rw.readerCount(), 0);
}
