/*
 * Runs the pool against real worker threads and checks worker counts, wake-up order, completion
 * events, failing jobs and release. A job posted with a CountableEvent raises its tick count at
 * posting and lowers it once the job is done, so tests wait on events instead of guessing with
 * sleeps. Where workers must stay busy, jobs are held at a gate until the counts have been read.
 * Jobs mostly capture locals by reference, so a test waits for them before it reads those locals.
 * The first pool constructed also registers as the singleton, so the singleton tests need earlier
 * pools to be gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "Threads.h"
#include "delegate/SignalObserver.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadPool.h"

using namespace hx::threading;
using hx::smart_ptr::Ptr;
using hx_test::MakeCallBack;

namespace {

// A door that jobs wait at until the test opens it, counting who arrived.
class CountingGate {
public:
    void Open() {
        std::lock_guard<std::mutex> g(mMutex);
        mOpen = true;
        mCv.notify_all();
    }
    // mWaiting counts arrivals and never goes down, so with one job held, WaitForWaiting(2) needs
    // just one more. The notify is for the test thread, which shares the condition variable with
    // the held jobs; notify_one could wake a held job instead.
    void Pass() {
        std::unique_lock<std::mutex> g(mMutex);
        ++mWaiting;
        mCv.notify_all();
        mCv.wait(g, [this] { return mOpen; });
    }
    // Waits until n jobs wait at the gate; false after 30 s.
    bool WaitForWaiting(int n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(30), [&] { return mWaiting >= n; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mOpen = false;
    int mWaiting = 0;
};

Ptr<CountableEvent> NewPoolEvent() { return Ptr<CountableEvent>(new CountableEvent); }

// Waits for a completion event from a thread without a thread object.
bool Done(Ptr<CountableEvent>& event) { return WaitForObject(event, 30000) == EVENT_SIGNALED; }

// Polls the pool until n workers are idle (being idle has no event of its own).
bool WaitForIdle(const ThreadPoolBase& pool, int n) {
    // A job's event can signal before its worker is back to idle, so a single reading right after
    // Done could still count the worker as busy. NumberThreads gives the pair (busy, idle).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.NumberThreads().second != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Sum : hx::delegate::comfort::CallBack {
    // Disconnecting in this destructor's body happens while mutex and text still exist; members
    // are destroyed only after the body ends.
    ~Sum() { disconnect_all(); }
    void Add(int a, const std::string& b) {
        std::lock_guard<std::mutex> g(mutex);
        text += std::to_string(a) + b;
        thread = GetCurrentThreadId();
    }
    std::mutex mutex;
    std::string text;
    unsigned long thread = 0;
};

// A plain function pointer carries no captured state, so the result has to go to a global.
std::atomic<int> g_oneArgument{0};
void StoreArgument(int value) { g_oneArgument.store(value); }

}  // namespace

TEST(ThreadPool, FirstJobMakesOneWorkerAndItsEventCountsTheJob) {
    ThreadPool pool;
    EXPECT_EQ(pool.GetMaximum(), 8u);
    EXPECT_EQ(pool.NumberThreads(), std::make_pair(0, 0));
    CountingGate gate;
    unsigned long ranOn = 0;
    Ptr<CountableEvent> done = NewPoolEvent();
    pool.Execute(MakeCallBack([&] {
                     ranOn = GetCurrentThreadId();
                     gate.Pass();
                 }),
                 done, true);
    // Exactly 1 whether or not a worker has started: the closed gate keeps the job from finishing
    // and lowering the count.
    EXPECT_EQ(done->GetTicks(), 1);
    ASSERT_TRUE(gate.WaitForWaiting(1));
    EXPECT_EQ(pool.NumberThreads(), std::make_pair(1, 0));
    gate.Open();
    ASSERT_TRUE(Done(done));
    EXPECT_EQ(done->GetTicks(), 0);
    EXPECT_NE(ranOn, GetCurrentThreadId());
    EXPECT_TRUE(WaitForIdle(pool, 1));
}

TEST(ThreadPool, NinthJobWaitsForTheFirstWorkerToFinishAndMakesNoWorker) {
    ThreadPool pool(8);
    CountingGate gate;
    std::mutex mutex;
    std::set<unsigned long> workers;
    Ptr<CountableEvent> done = NewPoolEvent();
    // A held worker cannot take a second job, so eight jobs at the gate together prove eight
    // separate threads.
    for (int i = 0; i < 8; ++i)
        pool.Execute(MakeCallBack([&] {
                         {
                             std::lock_guard<std::mutex> g(mutex);
                             workers.insert(GetCurrentThreadId());
                         }
                         gate.Pass();
                     }),
                     done, true);
    ASSERT_TRUE(gate.WaitForWaiting(8));
    // Read without the mutex: each job inserts its id before it enters the gate, so eight arrivals
    // mean eight finished inserts.
    EXPECT_EQ(workers.size(), 8u);
    unsigned long ninthOn = 0;
    Ptr<CountableEvent> ninth = NewPoolEvent();
    // With all eight workers held and the maximum reached, this job can only wait in the queue
    // until the gate opens.
    pool.Execute(MakeCallBack([&] { ninthOn = GetCurrentThreadId(); }), ninth, true);
    EXPECT_EQ(pool.NumberThreads(), std::make_pair(8, 0));
    EXPECT_EQ(ninth->GetTicks(), 1);  // still queued
    gate.Open();
    ASSERT_TRUE(Done(ninth));
    ASSERT_TRUE(Done(done));
    EXPECT_EQ(workers.count(ninthOn), 1u);
    EXPECT_TRUE(WaitForIdle(pool, 8));
}

TEST(ThreadPool, IdleWorkersAreWokenOldestFirst) {
    ThreadPool pool;
    CountingGate gate;
    unsigned long first = 0, second = 0;
    Ptr<CountableEvent> done = NewPoolEvent();
    pool.Execute(MakeCallBack([&] {
                     first = GetCurrentThreadId();
                     gate.Pass();
                 }),
                 done, true);
    // The first job must be held before the second is posted; otherwise one worker could run both
    // and first would equal second.
    ASSERT_TRUE(gate.WaitForWaiting(1));
    pool.Execute(MakeCallBack([&] {
                     second = GetCurrentThreadId();
                     gate.Pass();
                 }),
                 done, true);
    ASSERT_TRUE(gate.WaitForWaiting(2));
    gate.Open();
    ASSERT_TRUE(Done(done));
    ASSERT_TRUE(WaitForIdle(pool, 2));
    ASSERT_NE(first, second);
    // Repeating tells age from idle time: after round 0 the first worker is the one that went idle
    // last, so picking the longest idle would give second in round 1.
    for (int round = 0; round < 3; ++round) {
        unsigned long ranOn = 0;
        Ptr<CountableEvent> one = NewPoolEvent();
        pool.Execute(MakeCallBack([&] { ranOn = GetCurrentThreadId(); }), one, true);
        ASSERT_TRUE(Done(one));
        EXPECT_EQ(ranOn, first) << round;
        // Without this wait the next job could be posted while the first worker is still
        // returning, and the other one would rightly get it.
        ASSERT_TRUE(WaitForIdle(pool, 2));
    }
}

TEST(ThreadPool, ExecuteWithoutQueueingQueuesNothing) {
    ThreadPool pool;
    bool ran = false;
    Ptr<CountableEvent> notQueued = NewPoolEvent();
    pool.Execute(MakeCallBack([&] { ran = true; }), notQueued, false);
    EXPECT_EQ(notQueued->GetTicks(), 0);
    // The call above leaves nothing to wait for. This queued job brings a worker in, giving a
    // wrongly queued one its chance to run before ran is checked.
    Ptr<CountableEvent> later = NewPoolEvent();
    pool.Execute(MakeCallBack([] {}), later, true);
    ASSERT_TRUE(Done(later));
    EXPECT_FALSE(ran);
}

TEST(ThreadPool, AddThreadsIgnoresTheMaximum) {
    ThreadPool pool(8);
    pool.AddThreads(7);
    pool.AddThreads(3);
    // 7 + 3 = 10 workers, past the maximum of 8. Read without polling, so new workers must already
    // count as idle when AddThreads returns.
    EXPECT_EQ(pool.NumberThreads(), std::make_pair(0, 10));
}

TEST(ThreadPool, JobsPostedFromManyThreadsAllRunExactlyOnce) {
    ThreadPool pool;
    const int kThreads = 4, kEach = 2500;
    std::vector<std::atomic<int>> runs(kThreads * kEach);
    Ptr<CountableEvent> done = NewPoolEvent();
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kEach; ++i) {
            // Each job has its own slot: thread 2, job 5 uses 2 * 2500 + 5 = 5005. The vector is
            // never resized, so the pointers stay valid.
            std::atomic<int>* slot = &runs[t * kEach + i];
            pool.Execute(MakeCallBack([slot] { slot->fetch_add(1); }), done, true);
        }
    });
    ASSERT_TRUE(Done(done)) << "jobs left: " << done->GetTicks();
    int wrong = 0;
    // Adds one for each slot that is not exactly 1, so a lost job (0) and a repeated one (2) both
    // show and cannot cancel out.
    for (const auto& r : runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
    const auto counts = pool.NumberThreads();
    EXPECT_LE(counts.first + counts.second, 8);
}

TEST(ThreadPool, JobPostedAsTheOnlyWorkerGoesIdleIsNotStranded) {
    // Each job is posted as soon as the previous one has counted its event
    // down, while its worker is on the way back to idle.
    ThreadPool pool(1);
    // With a maximum of one, no second worker could pick up a missed job; the many rounds give the
    // short window many chances to be hit.
    for (int round = 0; round < 3000; ++round) {
        Ptr<CountableEvent> done = NewPoolEvent();
        pool.Execute(MakeCallBack([] {}), done, true);
        ASSERT_TRUE(Done(done)) << "job of round " << round << " stayed queued while the worker slept";
    }
}

TEST(ThreadPool, FunctionAndMemberFormsRunWithCopiedArguments) {
    ThreadPool pool(1);
    Sum sum;
    pool.Execute(&StoreArgument, 41);
    // The temporary string dies at the end of this statement, so the queued call needs its own
    // copy; 7 and "x" then give "7x".
    pool.Execute(&sum, &Sum::Add, 7, std::string("x"));
    Ptr<CountableEvent> done = NewPoolEvent();
    // The one worker runs the jobs in order: this one comes after both.
    pool.Execute(MakeCallBack([] {}), done, true);
    ASSERT_TRUE(Done(done));
    EXPECT_EQ(g_oneArgument.load(), 41);
    std::lock_guard<std::mutex> g(sum.mutex);
    EXPECT_EQ(sum.text, "7x");
    EXPECT_NE(sum.thread, GetCurrentThreadId());
}

TEST(ThreadPool, ThrowingJobCountsAsDoneAndTheWorkerCarriesOn) {
    ThreadPool pool(1);
    Ptr<CountableEvent> done = NewPoolEvent();
    // The event has to be counted down although the job leaves by an exception, or Done would run
    // into its time limit.
    pool.Execute(MakeCallBack([] { throw std::runtime_error("job failed"); }), done, true);
    ASSERT_TRUE(Done(done));
    bool ran = false;
    Ptr<CountableEvent> next = NewPoolEvent();
    pool.Execute(MakeCallBack([&] { ran = true; }), next, true);
    ASSERT_TRUE(Done(next));
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, ReleaseWhileAJobPostsMoreWorkDoesNotHang) {
    ThreadPool* pool = new ThreadPool;
    ASSERT_EQ(ThreadPool::GetSingletonPtr(), pool);
    std::promise<EVENT> slept;
    auto followUpRan = std::make_shared<std::atomic<bool>>(false);
    Ptr<CountableEvent> started = NewPoolEvent();
    // Raised by hand because this job is posted without an event and lowers the count itself, as
    // its first step, to show that it has started.
    started->IncrementTicks(1);
    pool->Execute(MakeCallBack([&, followUpRan] {
                      started->DecrementTicks();
                      // Ends when the release asks this worker to finish.
                      const EVENT why = hx::threading::Sleep(60000);
                      // Runs while the release is under way. Were the registration already
                      // cleared, this call would make a new pool, and the null check at the end
                      // would fail.
                      ThreadPool::GetDynamicSingletonPtr()->Execute(
                          MakeCallBack([followUpRan] { followUpRan->store(true); }), true);
                      slept.set_value(why);
                  }),
                  true);
    ASSERT_TRUE(Done(started));

    std::promise<void> released;
    // The release runs on its own thread so that the test can time it; a hung release could not be
    // joined, hence the abort below.
    std::thread releaser([&] {
        ThreadPool::DestroySingleton();
        released.set_value();
    });
    if (released.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "releasing the pool hangs\n");
        std::abort();
    }
    releaser.join();
    EXPECT_EQ(slept.get_future().get(), EVENT_FINISH);
    EXPECT_EQ(ThreadPool::GetSingletonPtr(), nullptr);
    // The job posted during the release stays queued, unrun.
    EXPECT_FALSE(followUpRan->load());
}

TEST(ThreadPool, SingletonIsMadeOnFirstUseAndRegisteredByTheFirstConstruction) {
    ThreadPool* made = ThreadPool::GetDynamicSingletonPtr();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetMaximum(), 8u);
    EXPECT_EQ(ThreadPool::GetDynamicSingletonPtr(), made);
    ThreadPool::DestroySingleton();
    EXPECT_EQ(ThreadPool::GetSingletonPtr(), nullptr);
    {
        ThreadPool local(3);
        EXPECT_EQ(ThreadPool::GetSingletonPtr(), &local);
    }
    EXPECT_EQ(ThreadPool::GetSingletonPtr(), nullptr);
}

// A queued call whose slot hands the end of its own receiver to the pool and
// waits for it: the receiver's disconnect_all on the worker does not wait
// for that call (which waits for the worker), and the wait returns once the
// receiver is gone.
TEST(ThreadPool, AQueuedCallMayWaitForAJobThatEndsItsReceiver) {
    struct Receiver : hx::delegate::comfort::CallBack {
        ~Receiver() { disconnect_all(); }
        // returned: whether the receiver had ended when the wait returned.
        void Run(ThreadPoolBase* pool, std::promise<bool>* returned) {
            // Shared and captured by value, because the receiver is gone by the time the flag is
            // written and read.
            auto ended = std::make_shared<std::atomic<bool>>(false);
            pool->ExecuteAndWait(MakeCallBack([this, ended] {
                // Runs the destructor on a pool worker while Run is still blocked in
                // ExecuteAndWait on the other thread. The flag is set afterwards, so true means
                // that the destructor has returned.
                delete this;
                ended->store(true);
            }));
            // Only what the call owns is touched after the wait.
            returned->set_value(ended->load());
        }
    };
    ThreadPoolBase pool(2);
    ThreadObj thread;
    thread.Start();
    std::promise<bool> returned;
    std::future<bool> endedFirst = returned.get_future();
    hx::delegate::signal2<ThreadPoolBase*, std::promise<bool>*> run;
    // Passing the thread's description makes the slot run there, not in the emitting thread. The
    // receiver has no other owner: it ends through its own job.
    run.connect(new Receiver, &Receiver::Run, thread.GetDescription());
    run(&pool, &returned);
    if (endedFirst.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the receiver's end waits for the call that waits for it\n");
        std::abort();
    }
    EXPECT_TRUE(endedFirst.get());
    thread.FinishThread(1000);
}
