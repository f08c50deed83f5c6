/*
 * Exercises event codes on their way from a signalling thread to a waiting one. An event passes
 * its code to the semaphore it is connected to, or remembers the signal until it is connected; the
 * semaphore queues codes, Wait reports whether one arrived in time, and GetNextEvent then takes
 * the oldest. Countable events signal when their tick count comes down to zero. Where threads take
 * part, they are joined before the test ends, since they use its local objects by reference.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "Threads.h"
#include "threading/Events.h"

using namespace hx::threading;
using hx::smart_ptr::Ptr;

TEST(Semaphore, ZeroTimeoutReportsTimeOutCode) {
    Ptr<Semaphore> sem(new Semaphore);
    // The second argument decides whether a timeout is queued as a code of its own. With true,
    // EVENT_TIMEOUT is left to be read; with false, the failed wait leaves the queue empty.
    EXPECT_FALSE(sem->Wait(0, true));
    EXPECT_EQ(sem->GetPendingEvents(), 1);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TIMEOUT);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_EMPTY);
    EXPECT_FALSE(sem->Wait(0, false));
    EXPECT_EQ(sem->GetPendingEvents(), 0);
}

TEST(Semaphore, CodesComeOutInReleaseOrder) {
    Ptr<Semaphore> sem(new Semaphore);
    sem->Release(EVENT_TASK);
    sem->Release(EVENT_SIGNALED);
    sem->Release(static_cast<EVENT>(77));  // any code travels unchanged
    sem->Release(EVENT_FINISH);
    for (EVENT expected : {EVENT_TASK, EVENT_SIGNALED, static_cast<EVENT>(77), EVENT_FINISH}) {
        EXPECT_TRUE(sem->Wait(0, true));
        EXPECT_EQ(sem->GetNextEvent(), expected);
    }
    EXPECT_EQ(sem->GetNextEvent(), EVENT_EMPTY);
}

// Signals that interrupt a waiting thread (a handler without SA_RESTART, as
// libFuzzer's alarm) neither end a bounded wait early nor an unbounded one.
TEST(Semaphore, SignalsDoNotEndAWait) {
    struct sigaction action = {};
    // A handler has to be installed, even an empty one, because the default action of SIGUSR1 ends
    // the whole process.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    Ptr<Semaphore> sem(new Semaphore);
    std::atomic<bool> boundedEnded{false}, done{false};
    std::atomic<long> waiterId{0};
    // Plain variables are enough here: the waiter writes them and this thread reads them after
    // join, which orders the accesses. The flags and the id are read while the waiter runs, so
    // they are atomic.
    bool bounded = true, unbounded = false;
    long boundedMs = 0;
    pthread_t waiterHandle;
    std::thread waiter([&] {
        // Stored before the first wait, so the id is in place by the time boundedEnded is seen as
        // true.
        waiterId = hx_test::CurrentThreadId();
        const auto start = std::chrono::steady_clock::now();
        bounded = sem->Wait(600, true);
        boundedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        boundedEnded = true;
        unbounded = sem->Wait(INFINITE_WAIT, true);
        done = true;
    });
    waiterHandle = waiter.native_handle();
    // Signals through the whole bounded wait, however late the thread starts
    // it (the bound only ends a hang) ...
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!boundedEnded && std::chrono::steady_clock::now() < end) {
        pthread_kill(waiterHandle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // ... then into the unbounded one, once the thread sleeps in it.
    if (boundedEnded && hx_test::WaitUntilSleeping(waiterId.load(), 60000)) {
        for (int i = 0; i < 10 && !done; ++i) {
            pthread_kill(waiterHandle, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Must be checked before the Release below, which ends the wait rightly; the Release in turn
    // must come before join, or the waiter would never finish.
    EXPECT_FALSE(done.load()) << "a signal ended the unbounded wait";
    sem->Release(EVENT_TASK);
    waiter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_FALSE(bounded);
    // Asks for slightly less than the 600 ms of the wait, which leaves room for rounding and clock
    // differences.
    EXPECT_GE(boundedMs, 590);
    EXPECT_TRUE(unbounded);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TIMEOUT);
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TASK);
}

TEST(Semaphore, BoundedWaitTimesOutAndWakesOnRelease) {
    Ptr<Semaphore> sem(new Semaphore);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sem->Wait(30, true));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TIMEOUT);

    // The release may come before or after the wait begins. Both orders pass, because a code
    // released early stays queued.
    std::thread releaser([&] { sem->Release(EVENT_TASK); });
    EXPECT_TRUE(sem->Wait(INFINITE_WAIT, true));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TASK);
    releaser.join();
    std::thread later([&] { sem->Release(EVENT_SIGNALED); });
    EXPECT_TRUE(sem->Wait(60000, true));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_SIGNALED);
    later.join();
}

TEST(AutoEvent, RemembersASignalUntilConnected) {
    Ptr<AutoEvent> event(new AutoEvent);
    Ptr<Semaphore> sem(new Semaphore);
    // Signal returns whether a connected semaphore took the signal. Without one it returns false
    // and the event keeps the signal, which Connect then hands over and clears.
    EXPECT_FALSE(event->Signal());
    EXPECT_TRUE(event->IsSignaled());
    event->Connect(sem);
    EXPECT_FALSE(event->IsSignaled());
    EXPECT_TRUE(sem->Wait(0, true));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_SIGNALED);

    // Delivered at most once: a second semaphore gets nothing.
    Ptr<Semaphore> second(new Semaphore);
    event->Disconnect();
    event->Connect(second);
    EXPECT_FALSE(second->Wait(0, false));

    EXPECT_TRUE(event->Signal());
    EXPECT_TRUE(second->Wait(0, false));
    event->Disconnect();
    EXPECT_FALSE(event->IsConnected());
    event->Signal();
    // Drops the signal remembered while disconnected, so the Connect that follows has nothing to
    // deliver.
    event->Reset();
    event->Connect(sem);
    EXPECT_FALSE(sem->Wait(0, false));
}

TEST(AutoEvent, OneSemaphoreWaitsForSeveralEvents) {
    Ptr<Semaphore> sem(new Semaphore);
    Ptr<AutoEvent> task(new AutoEvent(EVENT_TASK));
    Ptr<AutoEvent> finish(new AutoEvent(EVENT_FINISH));
    task->Connect(sem);
    finish->Connect(sem);
    // Both signals are sent in a fixed order and the thread is joined before the first wait, so
    // the codes must come out in the order of signalling, finish first, and not in the order of
    // connecting.
    std::thread t([&] {
        finish->Signal();
        task->Signal();
    });
    t.join();
    EXPECT_TRUE(sem->Wait(INFINITE_WAIT, true));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_FINISH);
    EXPECT_TRUE(sem->Wait(INFINITE_WAIT, true));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_TASK);
}

TEST(CountableEvent, SignalsOnceWhenTicksReachZero) {
    Ptr<CountableEvent> event(new CountableEvent);
    Ptr<Semaphore> sem(new Semaphore);
    event->Connect(sem);
    event->IncrementTicks(1);
    event->DecrementTicks();
    EXPECT_TRUE(sem->Wait(0, true));
    EXPECT_EQ(sem->GetNextEvent(), EVENT_SIGNALED);
    // Going from 0 to -1 gives no second signal: it is arriving at zero that counts, not being at
    // or below it.
    event->DecrementTicks();
    EXPECT_EQ(event->GetTicks(), -1);
    EXPECT_FALSE(sem->Wait(0, false));

    // Disconnected, the event keeps its signal to itself, so IsSignaled can show the moment the
    // count reaches zero: -1 + 3 = 2, then 1 without a signal, then 0 with one.
    event->Disconnect();
    event->IncrementTicks(3);  // back to 2
    EXPECT_EQ(event->GetTicks(), 2);
    event->DecrementTicks();
    EXPECT_FALSE(event->IsSignaled());
    event->DecrementTicks();
    EXPECT_TRUE(event->IsSignaled());
    event->IncrementTicks(1);  // also forgets the earlier signal
    EXPECT_FALSE(event->IsSignaled());
}

TEST(CountableEvent, ConcurrentCompletionsSignalExactlyOnce) {
    Ptr<CountableEvent> event(new CountableEvent);
    Ptr<Semaphore> sem(new Semaphore);
    event->Connect(sem);
    constexpr int kThreads = 8, kEach = 1000;
    // All 8000 ticks are added before any thread starts. Adding them thread by thread could let
    // the count touch zero early and signal more than once.
    event->IncrementTicks(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < kEach; ++j) event->DecrementTicks();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(sem->GetPendingEvents(), 1);
}

TEST(CountableEvent, StreamForm) {
    CountableEvent event;
    event.IncrementTicks(3);
    std::ostringstream os;
    os << event;
    // The address differs from run to run, so the test looks for fixed pieces of the text instead
    // of comparing the whole.
    EXPECT_NE(os.str().find(" addr: 0x"), std::string::npos);
    EXPECT_NE(os.str().find(", active ticks: 3"), std::string::npos);
}
