#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <memory>
#include <future>
#include <sstream>
#include <string>

#include "CallBacks.h"
#include "FullLog.h"
#include "LogTiming.h"
#include "ManagerStartup.h"
#include "ManagerState.h"
#include "MessageLoop.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"

using hx::LayerTimer;
using hx::MessageLoop;
using hx::threading::ThreadObj;
using hx::threading::ThreadPool;

namespace {

constexpr auto kBound = std::chrono::seconds(30);

// The library's state is process-wide: each case runs in a process of its
// own, which ends normally only when every check in it held.
void InFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child's own reports are not shown: it prints its failures
            // to standard error, which the parent shows.
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body();
            }
            bool failed = false;
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (!result.failed()) continue;
                failed = true;
                std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                             result.line_number(), result.message());
            }
            std::exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

int StartUpPoints() {
    std::ostringstream dump;
    hx::DumpTiming(dump, hx::START_UP);
    const std::string text = dump.str();
    int count = 0;
    for (std::size_t at = text.find("hx::InitializeManager (Line 131)"); at != std::string::npos;
         at = text.find("hx::InitializeManager (Line 131)", at + 1))
        ++count;
    return count;
}

// Runs fn on a pool worker and returns the id of the thread that ran it.
unsigned long RunOnPool() {
    std::promise<unsigned long> ran;
    std::future<unsigned long> done = ran.get_future();
    ThreadPool::GetSingletonPtr()->Execute(
        hx_test::MakeCallBack([&] { ran.set_value(hx::threading::GetCurrentThreadId()); }), true);
    EXPECT_EQ(done.wait_for(kBound), std::future_status::ready);
    return done.get();
}

// True when the timer thread calls a new timer within the bound.
bool TimerTicks() {
    LayerTimer* timer = LayerTimer::GetSingletonPtr();
    if (!timer) return false;
    std::promise<void> called;
    std::future<void> done = called.get_future();
    std::atomic<bool> once{false};
    struct Arg {
        std::promise<void>* called;
        std::atomic<bool>* once;
    } arg{&called, &once};
    unsigned int id = timer->SetTimer(
        LayerTimer::QUEUE_MIDDLE, 0,
        [](void* a, const unsigned long long&) {
            Arg* arg = static_cast<Arg*>(a);
            if (!arg->once->exchange(true)) arg->called->set_value();
        },
        &arg, 1, nullptr, "startup test");
    const bool ticked = done.wait_for(kBound) == std::future_status::ready;
    timer->KillTimer(id, nullptr);
    return ticked;
}

bool Running(const ThreadObj* thread) {
    return thread && thread->GetState() == ThreadObj::STATE_RUNNING;
}

// Posts a callback to the message loop from a worker; returns a future of
// the id of the thread that ran it.
std::shared_future<unsigned long> PostToLoopFromPool() {
    auto ran = std::make_shared<std::promise<unsigned long>>();
    std::shared_future<unsigned long> done = ran->get_future().share();
    ThreadPool::GetSingletonPtr()->Execute(hx_test::MakeCallBack([ran] {
                                               MessageLoop::GetSingletonPtr()->ScheduleOperation(hx_test::MakeCallBack(
                                                   [ran] { ran->set_value(hx::threading::GetCurrentThreadId()); }));
                                           }),
                                           true);
    return done;
}

// Sleeps on the calling (loop) thread until done is ready; true when it was.
bool SleepUntil(const std::shared_future<unsigned long>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        hx::threading::SleepEx(20);  // runs the loop's queue
    }
    return true;
}

// ReleaseManager, failing the test instead of hanging when it does not return.
hx::ErrorID ReleaseWithinBound() {
    auto released = std::async(std::launch::async, [] { return hx::ReleaseManager(); });
    if (released.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "ReleaseManager hangs\n");
        std::_Exit(2);
    }
    return released.get();
}

}  // namespace

TEST(ManagerStartup, StartsAndReleasesAreCounted) {
    InFreshProcess([] {
        EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
        EXPECT_FALSE(hx::IsManagerInitialized());

        char program[] = "prog";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(hx::InitializeManager(false, 1, argv), hx::NoError);
        EXPECT_EQ(hx::InitializeManager(false, 0, nullptr), hx::NoError);
        EXPECT_EQ(hx::GetArgc(), 1);
        EXPECT_EQ(hx::GetArgv(), argv);
        EXPECT_EQ(StartUpPoints(), 1);

        // One release of two: everything keeps running.
        EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
        EXPECT_TRUE(hx::IsManagerInitialized());
        EXPECT_TRUE(TimerTicks());
        EXPECT_NE(RunOnPool(), hx::threading::GetCurrentThreadId());
        EXPECT_TRUE(hx::FullLog::gInitialized.load());

        // The last release tears down all but the message loop.
        EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
        EXPECT_FALSE(hx::IsManagerInitialized());
        EXPECT_EQ(LayerTimer::GetSingletonPtr(), nullptr);
        EXPECT_EQ(ThreadPool::GetSingletonPtr(), nullptr);
        EXPECT_FALSE(hx::FullLog::gInitialized.load());
        EXPECT_EQ(hx::mem::MemoryAtomList::GetInitCalls(), 0);
        EXPECT_NE(MessageLoop::GetSingletonPtr(), nullptr);
        EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);

        // A new start makes them anew and adds a timing point.
        EXPECT_EQ(hx::InitializeManager(false, 0, nullptr), hx::NoError);
        EXPECT_TRUE(TimerTicks());
        EXPECT_NE(ThreadPool::GetSingletonPtr(), nullptr);
        EXPECT_EQ(StartUpPoints(), 2);
        EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    });
}

TEST(ManagerStartup, ALoopOnTheCallingThreadRunsPostsInItsSleep) {
    InFreshProcess([] {
        ASSERT_EQ(hx::InitializeManager(false, 0, nullptr), hx::NoError);
        MessageLoop* loop = MessageLoop::GetSingletonPtr();
        ASSERT_NE(loop, nullptr);
        EXPECT_TRUE(loop->IsCurrentThread());
        const auto ran = PostToLoopFromPool();
        ASSERT_TRUE(SleepUntil(ran));
        EXPECT_EQ(ran.get(), hx::threading::GetCurrentThreadId());
        EXPECT_EQ(ReleaseWithinBound(), hx::NoError);
        // The loop stays, still on this thread.
        EXPECT_EQ(MessageLoop::GetSingletonPtr(), loop);
        EXPECT_TRUE(loop->IsCurrentThread());
    });
}

TEST(ManagerStartup, ALoopOnAPoolThreadRunsOnceStartedAndEndsWithTheRelease) {
    InFreshProcess([] {
        for (int round = 0; round < 2; ++round) {
            // Returns only once the loop runs on a worker.
            ASSERT_EQ(hx::InitializeManager(true, 0, nullptr), hx::NoError);
            MessageLoop* loop = MessageLoop::GetSingletonPtr();
            ASSERT_NE(loop, nullptr);
            EXPECT_TRUE(Running(loop)) << "round " << round;
            EXPECT_FALSE(loop->IsCurrentThread());
            const auto ran = PostToLoopFromPool();
            ASSERT_EQ(ran.wait_for(kBound), std::future_status::ready);
            EXPECT_NE(ran.get(), hx::threading::GetCurrentThreadId());
            // Stops the loop before the pool's workers are finished.
            EXPECT_EQ(ReleaseWithinBound(), hx::NoError);
            EXPECT_EQ(MessageLoop::GetSingletonPtr(), loop);
        }
        // A later start on this thread takes the loop over.
        ASSERT_EQ(hx::InitializeManager(false, 0, nullptr), hx::NoError);
        EXPECT_TRUE(MessageLoop::GetSingletonPtr()->IsCurrentThread());
        const auto ran = PostToLoopFromPool();
        ASSERT_TRUE(SleepUntil(ran));
        EXPECT_EQ(ReleaseWithinBound(), hx::NoError);
    });
}
