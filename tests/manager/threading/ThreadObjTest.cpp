/*
 * Checks how ThreadObj takes callbacks from other threads, runs them on its own thread and reports
 * completion through a CountableEvent. An event is counted up before or while a call is posted and
 * counted down once the call ran, was refused or was dropped, so a waiter is released in each
 * case. Some tests let Start create a worker and end it with FinishThread. Others adopt a plain
 * std::thread with AssignCurrentThread or AssignCurrentThread2 and must finish with
 * EndForAssignedThread on that same thread. Gates hold the worker inside a callback wherever a
 * test needs later posts to stay queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "Threads.h"
#include "ErrorID.h"
#include "threading/ThreadObj.h"

using namespace hx::threading;
using hx::smart_ptr::Ptr;
using hx_test::Gate;
using hx_test::MakeCallBack;

namespace {


// With ticks left at 0 the event is never counted up here. That form is for Execute, which adds
// its own tick, while ScheduleOperation only counts down and so needs the ticks set beforehand.
Ptr<CountableEvent> NewEvent(int ticks = 0) {
    Ptr<CountableEvent> e(new CountableEvent);
    if (ticks) e->IncrementTicks(ticks);
    return e;
}

// Posts a callback with an event and waits until the thread has run it.
void Drain(ThreadObj& t) {
    // Callbacks run in posting order, so once this one has run, whatever the caller posted earlier
    // has run too. A failed ASSERT_TRUE leaves only Drain, not the test that called it.
    Ptr<CountableEvent> done = NewEvent(1);
    ASSERT_TRUE(t.ScheduleOperation(MakeCallBack([] {}), done));
    EXPECT_EQ(WaitForObject(done, 10000), EVENT_SIGNALED);
}

// Gives the thread a result that can be told from the default 0. The base body has to run first,
// since it works through the queue until a finish is requested; returning mCode at once would end
// the thread with its callbacks not run.
class ExitCodeThread : public ThreadObj {
public:
    explicit ExitCodeThread(int code) : mCode(code) {}
    int OnBeginThread() override {
        ThreadObj::OnBeginThread();
        return mCode;
    }

private:
    int mCode;
};

}  // namespace

// A refused post must still use up the tick set for it, here from 1 to 0. Otherwise the wait
// without a time limit further down would hang.
TEST(ThreadObj, PostToUnstartedObjectIsRefusedAndCountsItsEventDown) {
    ThreadObj t;
    EXPECT_EQ(t.GetState(), ThreadObj::STATE_CONSTRUCTED);
    Ptr<CountableEvent> done = NewEvent(1);
    bool ran = false;
    EXPECT_FALSE(t.ScheduleOperation(MakeCallBack([&] { ran = true; }), done));
    EXPECT_EQ(done->GetTicks(), 0);
    EXPECT_TRUE(done->IsSignaled());
    // A waiter returns at once instead of waiting for a call that never runs.
    EXPECT_EQ(WaitForObject(done, 0xFFFFFFFF), EVENT_SIGNALED);
    EXPECT_FALSE(t.ScheduleOperation(MakeCallBack([&] { ran = true; })));
    EXPECT_FALSE(ran);
}

// The same promise holds at the other end of the life cycle. FinishThread has joined the worker
// before the state is read, so STATE_ENDED is certain by then and no late drain can pick the post
// up.
TEST(ThreadObj, PostAfterTheThreadEndedIsRefused) {
    ThreadObj t;
    t.Start();
    Drain(t);
    EXPECT_EQ(t.FinishThread(1000), 0);
    EXPECT_EQ(t.GetState(), ThreadObj::STATE_ENDED);
    Ptr<CountableEvent> done = NewEvent(1);
    EXPECT_FALSE(t.ScheduleOperation(MakeCallBack([] {}), done));
    EXPECT_EQ(WaitForObject(done, 0xFFFFFFFF), EVENT_SIGNALED);
    // Starts at 0 because Execute counts up itself. The refusal takes that tick back, 0 to 1 to 0,
    // and the wait then gives EVENT_SIGNALED, not the EVENT_NOTHING of an event that was never
    // counted.
    Ptr<CountableEvent> executed = NewEvent();
    t.Execute(+[] {}, executed);
    EXPECT_EQ(executed->GetTicks(), 0);
    EXPECT_EQ(WaitForObject(executed, 0xFFFFFFFF), EVENT_SIGNALED);
}

TEST(ThreadObj, CallbacksRunInPostingOrderOnTheThread) {
    ThreadObj t;
    t.Start();
    // Needs no lock: only the worker appends, and this thread reads it after Drain, whose event
    // wait orders the two.
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    const unsigned long mainId = GetCurrentThreadId();
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(t.ScheduleOperation(MakeCallBack([&, i] {
            if (GetCurrentThreadId() == mainId) wrongThread = true;
            order.push_back(i);
        })));
    }
    Drain(t);
    ASSERT_EQ(order.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[i], i);
    EXPECT_FALSE(wrongThread);
    t.FinishThread(1000);
}

TEST(ThreadObj, PostsFromSeveralThreadsKeepEachPostersOrder) {
    ThreadObj t;
    t.Start();
    constexpr int kPosters = 4, kPosts = 2000;
    // Holds the last number seen from each poster and is touched only by the worker until the
    // event fires. Starting at -1 makes the first post, i = 0, pass the check against i - 1 like
    // the others.
    std::vector<int> last(kPosters, -1);
    std::atomic<int> violations{0};
    // One tick for each post, 4 * 2000 = 8000, set before the posters start so that the event
    // can't reach 0 while posts are still to come.
    Ptr<CountableEvent> done = NewEvent(kPosters * kPosts);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i)
                t.ScheduleOperation(MakeCallBack([&, p, i] {
                                        if (last[p] != i - 1) ++violations;
                                        last[p] = i;
                                    }),
                                    done);
        });
    }
    for (auto& th : posters) th.join();
    EXPECT_EQ(WaitForObject(done, 10000), EVENT_SIGNALED);
    EXPECT_EQ(violations.load(), 0);
    for (int p = 0; p < kPosters; ++p) EXPECT_EQ(last[p], kPosts - 1);
    t.FinishThread(1000);
}

namespace {
// Shared by several tests and never reset, so each test compares it with the value it read
// beforehand.
std::atomic<int> gPlainCalls{0};
void PlainFunction() { ++gPlainCalls; }

// A call target that records what it was called with and on which thread. It is used both as a
// plain local, which the queue can't keep alive, and through Ptr, where a queued call holds a
// reference.
class Target : public hx::smart_ptr::Obj {
public:
    explicit Target(std::atomic<bool>* destroyed) : mDestroyed(destroyed) {}
    ~Target() override {
        mDestroyedOn = GetCurrentThreadId();
        *mDestroyed = true;
        // The member copy goes away with the object, so the static one is what a test can still
        // read afterwards.
        gLastDestroyedOn = mDestroyedOn;
    }
    void Record(const std::string& text, int number) {
        mText = text;
        mNumber = number;
        mRanOn = GetCurrentThreadId();
    }
    void Touch() const { ++mTouches; }

    std::string mText;
    int mNumber = 0;
    unsigned long mRanOn = 0;
    mutable int mTouches = 0;
    unsigned long mDestroyedOn = 0;
    // Not owned: the flag must outlive the target, which is why tests declare it first.
    std::atomic<bool>* mDestroyed;
    static std::atomic<unsigned long> gLastDestroyedOn;
};
std::atomic<unsigned long> Target::gLastDestroyedOn{0};
}  // namespace

TEST(ThreadObj, ExecuteOnTheOwnThreadRunsAtOnceAndLeavesTheEventAlone) {
    ThreadObj t;
    t.Start();
    Gate ran;
    std::atomic<int> result{-1};
    t.ScheduleOperation(MakeCallBack([&] {
        Ptr<CountableEvent> event = NewEvent();
        const int before = gPlainCalls.load();
        t.Execute(&PlainFunction, event);
        const bool direct = gPlainCalls.load() == before + 1;
        // The event must still be at 0 ticks and the wait must give EVENT_NOTHING, which shows
        // that a direct call never counted it. The result -2 means the call was queued or the
        // event touched; -1 means this callback never got here.
        result = direct && event->GetTicks() == 0 ? static_cast<int>(WaitForObject(event, 0xFFFFFFFF)) : -2;
        ran.Open();
    }));
    ran.Pass();
    EXPECT_EQ(result.load(), EVENT_NOTHING);
    t.FinishThread(1000);
}

TEST(ThreadObj, ExecuteFromAnotherThreadQueuesAndCountsTheEventDown) {
    ThreadObj t;
    t.Start();
    // Execute adds the tick before it returns, so the wait below can't mistake the event for an
    // unused one, even if the worker has already run the call.
    Ptr<CountableEvent> event = NewEvent();
    const int before = gPlainCalls.load();
    t.Execute(&PlainFunction, event);
    EXPECT_EQ(WaitForObject(event, 10000), EVENT_SIGNALED);
    EXPECT_EQ(gPlainCalls.load(), before + 1);
    t.FinishThread(1000);
}

TEST(ThreadObj, ExecuteMemberCopiesTheArgumentsAndRunsOnTheThread) {
    ThreadObj t;
    t.Start();
    Gate gate;
    // Holds the worker here so that the Execute below stays queued. Only then is the tick count of
    // 1 certain, and only then do the changes to text and number come before the call runs.
    t.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));
    std::atomic<bool> destroyed{false};
    Target target(&destroyed);  // not counted: no keep-alive
    std::string text = "original";
    int number = 7;
    Ptr<CountableEvent> done = NewEvent();
    t.Execute(&target, &Target::Record, text, number, done);
    EXPECT_EQ(done->GetTicks(), 1);
    text = "changed";
    number = 8;
    gate.Open();
    EXPECT_EQ(WaitForObject(done, 10000), EVENT_SIGNALED);
    EXPECT_EQ(target.mText, "original");
    EXPECT_EQ(target.mNumber, 7);
    EXPECT_EQ(target.mRanOn, static_cast<unsigned long>(t.GetThreadId()));
    // A const member without arguments.
    Ptr<CountableEvent> touched = NewEvent();
    t.Execute(&target, &Target::Touch, touched);
    EXPECT_EQ(WaitForObject(touched, 10000), EVENT_SIGNALED);
    EXPECT_EQ(target.mTouches, 1);
    t.FinishThread(1000);
}

TEST(ThreadObj, ExecuteKeepsItsTargetAliveUntilTheCallWasDequeued) {
    ThreadObj t;
    t.Start();
    Gate gate;
    t.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));
    std::atomic<bool> destroyed{false};
    Ptr<Target> target(new Target(&destroyed));
    t.Execute(target.get(), &Target::Record, std::string("queued"), 3);
    target.reset();  // the queue holds the only reference now
    EXPECT_FALSE(destroyed.load());
    gate.Open();
    // The drain callback is queued behind Record, so when it has run, Record was dequeued and the
    // reference held for it released. Checking the flag without this would race with the worker.
    Drain(t);
    EXPECT_TRUE(destroyed.load());
    // It was destroyed on the worker, after its call ran there.
    EXPECT_EQ(Target::gLastDestroyedOn.load(), static_cast<unsigned long>(t.GetThreadId()));
    t.FinishThread(1000);
}

TEST(ThreadObj, ExecuteWithAFunctionArgument) {
    ThreadObj t;
    t.Start();
    // Static because a lambda turned into a plain function pointer by the unary plus can't
    // capture. It is set back to 0 for repeated runs in the same process.
    static std::atomic<int> seen{0};
    seen = 0;
    t.Execute(+[](int v) { seen = v; }, 42);
    Drain(t);
    EXPECT_EQ(seen.load(), 42);
    t.FinishThread(1000);
}

TEST(ThreadObj, StaleDescriptionIsNotDeliveredTo) {
    ThreadObj t;
    t.Start();
    Drain(t);
    Ptr<ThreadInfo> info = t.GetDescription();
    ASSERT_TRUE(info);
    EXPECT_TRUE(ThreadObj::IsAlive(*info));

    // Same id, a different registration serial: refused.
    ThreadInfo stale(info->threadId(), info->instance() - 1, info->threadHandle(), info->threadObj());
    Ptr<CountableEvent> event = NewEvent(1);
    bool ran = false;
    EXPECT_FALSE(ThreadObj::ScheduleOperation(stale, MakeCallBack([&] { ran = true; }), event));
    EXPECT_EQ(event->GetTicks(), 0);
    EXPECT_FALSE(ThreadObj::IsAlive(stale));

    // The current one is delivered to.
    Ptr<CountableEvent> ok = NewEvent(1);
    EXPECT_TRUE(ThreadObj::ScheduleOperation(*info, MakeCallBack([] {}), ok));
    EXPECT_EQ(WaitForObject(ok, 10000), EVENT_SIGNALED);
    // A copy by value, taken while the thread still runs, keeps the old id and serial for use
    // after the end.
    const ThreadInfo old = *info;
    t.FinishThread(1000);
    EXPECT_FALSE(ThreadObj::IsAlive(old));

    // A later thread object, quite possibly with the same id again.
    ThreadObj next;
    next.Start();
    Drain(next);
    Ptr<ThreadInfo> nextInfo = next.GetDescription();
    EXPECT_NE(nextInfo->instance(), old.instance());
    Ptr<CountableEvent> refused = NewEvent(1);
    EXPECT_FALSE(ThreadObj::ScheduleOperation(old, MakeCallBack([&] { ran = true; }), refused));
    EXPECT_EQ(refused->GetTicks(), 0);
    // Gives a wrongly delivered callback the time to run. Without it, ran could be false merely
    // because the worker had not got that far.
    Drain(next);
    EXPECT_FALSE(ran);
    next.FinishThread(1000);
}

// A thread that joined itself would wait for its own end for ever, so Join returns an error code
// at once even with an unlimited time-out. The posted callback is what puts the Join on the
// worker.
TEST(ThreadObj, JoinOnItsOwnThreadGivesGeneralException) {
    ThreadObj t;
    t.Start();
    std::atomic<int> result{0};
    Ptr<CountableEvent> done = NewEvent(1);
    t.ScheduleOperation(MakeCallBack([&] { result = t.Join(0xFFFFFFFF); }), done);
    EXPECT_EQ(WaitForObject(done, 10000), EVENT_SIGNALED);
    EXPECT_EQ(result.load(), 0x20000);
    EXPECT_EQ(result.load(), static_cast<int>(hx::sl_GeneralException));
    t.FinishThread(1000);
}

// The value returned by OnBeginThread reaches the caller through FinishThread and stays stored, so
// a later Join with no waiting time still gives 17.
TEST(ThreadObj, JoinReturnsTheBodysResult) {
    ExitCodeThread t(17);
    t.Start();
    EXPECT_EQ(t.FinishThread(1000), 17);
    EXPECT_EQ(t.Join(0), 17);  // a second join reports the same value
}

TEST(ThreadObj, FinishWhileInsideALongCallbackEndsAfterTheQueueRanEmpty) {
    ThreadObj t;
    t.Start();
    std::atomic<int> ran{0};
    // The first gate tells the test that the callback is running; the second keeps it there. The
    // finish request therefore arrives with one callback unfinished and another still queued.
    Gate inside, leave;
    t.ScheduleOperation(MakeCallBack([&] {
        inside.Open();
        leave.Pass();
        ++ran;
    }));
    t.ScheduleOperation(MakeCallBack([&] { ++ran; }));
    inside.Pass();
    std::thread finisher([&] { t.FinishThread(1000); });
    // Gives the finisher time to make its request. The state stays STATE_RUNNING however long this
    // takes, because the worker is held at the second gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(t.GetState(), ThreadObj::STATE_RUNNING);
    leave.Open();
    finisher.join();
    EXPECT_EQ(t.GetState(), ThreadObj::STATE_ENDED);
    // Both callbacks count: a finish request lets the queue run empty before the thread ends, and
    // only posts after that are refused.
    EXPECT_EQ(ran.load(), 2);
    Ptr<CountableEvent> event = NewEvent(1);
    EXPECT_FALSE(t.ScheduleOperation(MakeCallBack([&] { ++ran; }), event));
    EXPECT_EQ(event->GetTicks(), 0);
}

// With a zero time-out WaitEx never blocks: it runs what is queued and returns EVENT_TASK, or
// returns EVENT_TIMEOUT if there was nothing. Wait leaves the callback in the queue, so ran stays
// 1 until the next WaitEx makes it 2.
TEST(ThreadObj, WaitExWithZeroTimeOut) {
    std::thread th([] {
        ThreadObj t;
        t.AssignCurrentThread2();
        EXPECT_EQ(t.GetState(), ThreadObj::STATE_RUNNING);
        EXPECT_EQ(t.WaitEx(ThreadObj::EmptyEventList(), 0), EVENT_TIMEOUT);
        int ran = 0;
        std::thread poster([&] { t.ScheduleOperation(MakeCallBack([&] { ++ran; })); });
        poster.join();
        EXPECT_EQ(t.WaitEx(ThreadObj::EmptyEventList(), 0), EVENT_TASK);
        EXPECT_EQ(ran, 1);
        // Wait runs no callbacks.
        t.ScheduleOperation(MakeCallBack([&] { ++ran; }));
        EXPECT_EQ(t.Wait(ThreadObj::EmptyEventList(), 0), EVENT_TIMEOUT);
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(t.WaitEx(ThreadObj::EmptyEventList(), 0), EVENT_TASK);
        EXPECT_EQ(ran, 2);
        t.EndForAssignedThread();
        EXPECT_EQ(t.GetState(), ThreadObj::STATE_ENDED);
    });
    th.join();
}

TEST(ThreadObj, WaitReturnsTheCodeOfTheEventThatFired) {
    std::thread th([] {
        ThreadObj t;
        t.AssignCurrentThread2();
        Ptr<CountableEvent> event(new CountableEvent(static_cast<EVENT>(262)));
        event->IncrementTicks(1);
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            event->DecrementTicks();
        });
        EXPECT_EQ(static_cast<int>(WaitForObject(event, 10000)), 262);
        signaller.join();
        // Counting up again takes the event out of its signaled state, so the next wait runs into
        // its 20 ms limit.
        event->IncrementTicks(1);
        EXPECT_EQ(WaitForObject(event, 20), EVENT_TIMEOUT);
        // A finish request ends waits with 4 and stays set.
        t.RequestFinish();
        EXPECT_EQ(WaitForObject(event, 0xFFFFFFFF), EVENT_FINISH);
        EXPECT_TRUE(t.IsFinishRequested());
        t.EndForAssignedThread();
    });
    th.join();
}

TEST(ThreadObj, WaitForObjectOnAThreadWithoutThreadObject) {
    Ptr<CountableEvent> event = NewEvent();
    // An event that was never counted up has nothing to wait for, so even an unlimited wait
    // returns at once.
    EXPECT_EQ(WaitForObject(event, 0xFFFFFFFF), EVENT_NOTHING);
    event->IncrementTicks(1);
    EXPECT_EQ(WaitForObjectEx(event, 10), EVENT_TIMEOUT);
    std::thread signaller([&] { event->DecrementTicks(); });
    EXPECT_EQ(WaitForObject(event, 0xFFFFFFFF), EVENT_SIGNALED);
    signaller.join();
}

TEST(ThreadObj, SleepExRunsPostedCallbacksAndAFinishEndsIt) {
    std::thread th([] {
        ThreadObj t;
        t.AssignCurrentThread();
        std::atomic<bool> ran{false};
        std::thread poster([&] {
            // The delay makes it likely that the thread is already asleep in SleepEx, so the post
            // has to wake it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            t.ScheduleOperation(MakeCallBack([&] { ran = true; }));
        });
        const auto start = std::chrono::steady_clock::now();
        while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) SleepEx(100);
        EXPECT_TRUE(ran.load());
        poster.join();
        t.RequestFinish();
        // A sleep that missed the finish would wait out its whole minute and
        // report the time-out; no slow machine takes that long for one that
        // saw it.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(Sleep(60000), EVENT_FINISH);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
        t.EndForAssignedThread();
    });
    th.join();
    EXPECT_EQ(Sleep(1), EVENT_TIMEOUT);  // no thread object here
}

TEST(ThreadObj, AdoptedStartRunsTheBodyOnTheCallingThread) {
    std::thread th([] {
        ExitCodeThread t(5);
        t.AssignCurrentThread();
        EXPECT_TRUE(t.IsAdopted());
        std::atomic<unsigned long> ranOn{0};
        t.ScheduleOperation(MakeCallBack([&] { ranOn = GetCurrentThreadId(); }));
        // Queued behind the first callback, so the body runs that one and then sees the finish
        // request. Start runs the body on this very thread and would not return without it.
        t.ScheduleOperation(MakeCallBack([&] { t.RequestFinish(); }));
        EXPECT_EQ(t.Start(), 5);
        EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
        EXPECT_FALSE(t.IsAdopted());
        // Returning from the body doesn't undo the adoption's registration. Only
        // EndForAssignedThread removes the thread from the lookup.
        EXPECT_EQ(t.GetState(), ThreadObj::STATE_RUNNING);  // still registered
        EXPECT_TRUE(ThreadObj::GetThreadInfo(GetCurrentThreadId()));
        t.EndForAssignedThread();
        EXPECT_FALSE(ThreadObj::GetThreadInfo(GetCurrentThreadId()));
    });
    th.join();
}

namespace {
// Collects (thread id, state) pairs from the thread signal. The mutex is needed because the signal
// can arrive on threads other than the one reading, and For picks out one id so that other
// threads' entries don't matter.
struct StateRecorder {
    std::mutex mutex;
    std::vector<std::pair<unsigned long, int>> seen;
    void OnState(unsigned long id, ThreadObj::STATE_T state) {
        std::lock_guard<std::mutex> g(mutex);
        seen.emplace_back(id, static_cast<int>(state));
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex);
        seen.clear();
    }
    std::vector<int> For(unsigned long id) {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<int> r;
        for (auto& s : seen)
            if (s.first == id) r.push_back(s.second);
        return r;
    }
};
}  // namespace

TEST(ThreadObj, ThreadStateSignalReportsStartAndEndOfCreatedThreadsOnly) {
    StateRecorder recorder;
    GetThreadEvent().connect(&recorder, &StateRecorder::OnState);

    ThreadObj t;
    t.Start();
    Drain(t);
    const unsigned long id = static_cast<unsigned long>(t.GetThreadId());
    t.FinishThread(1000);
    EXPECT_EQ(recorder.For(id), (std::vector<int>{2, 3}));

    // Adopted threads emit nothing. (Ids are reused, so start afresh.)
    recorder.Clear();
    unsigned long adoptedId = 0;
    std::thread th([&] {
        ThreadObj a;
        a.AssignCurrentThread2();
        adoptedId = GetCurrentThreadId();
        a.EndForAssignedThread();
    });
    th.join();
    EXPECT_TRUE(recorder.For(adoptedId).empty());

    // A foreign thread that registers emits (id, 2) once.
    recorder.Clear();
    unsigned long foreignId = 0;
    long externalBefore = ThreadObj::gNumberExternalThreads.load();
    std::thread foreign([&] {
        foreignId = GetCurrentThreadId();
        EXPECT_TRUE(ThreadObj::TryRegisterCurrentThread());
        // Registering again succeeds but changes nothing: the signal is seen once and the external
        // count grows by 1, not 2.
        EXPECT_TRUE(ThreadObj::TryRegisterCurrentThread());
        EXPECT_FALSE(ThreadObj::GetThreadInfo(foreignId));  // an empty description
    });
    foreign.join();
    EXPECT_EQ(recorder.For(foreignId), (std::vector<int>{2}));
    EXPECT_EQ(ThreadObj::gNumberExternalThreads.load(), externalBefore + 1);

    // The signal outlives this test and holds a pointer to the local recorder, so it must be
    // disconnected before the recorder goes out of scope.
    GetThreadEvent().disconnect(&recorder, &StateRecorder::OnState);
}

TEST(ThreadObj, CountsRegistersAndDescribes) {
    const long before = ThreadObj::g_numberThreads.load();
    {
        ThreadObj a, b;
        // Objects are counted from construction, not from Start: neither thread runs yet and the
        // count is already up by 2.
        EXPECT_EQ(ThreadObj::g_numberThreads.load(), before + 2);
        EXPECT_FALSE(a.GetDescription());
        a.Start();
        Drain(a);
        Ptr<ThreadInfo> info = ThreadObj::GetThreadInfo(static_cast<unsigned long>(a.GetThreadId()));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->threadObj(), &a);
        EXPECT_GE(info->instance(), 2);
        std::ostringstream text;
        text << *info;
        std::ostringstream expected;
        // std::hex stays in force on the stream, so the handle after it is printed in hex as well.
        expected << "thread id: 0x" << std::hex << static_cast<unsigned long>(info->threadId())
                 << ", thread handle: 0x" << static_cast<unsigned long>(info->threadHandle());
        EXPECT_EQ(text.str(), expected.str());

        // The default ThreadInfo describes the calling thread.
        std::atomic<int> instance{0};
        Ptr<CountableEvent> done = NewEvent(1);
        a.ScheduleOperation(MakeCallBack([&] {
                                ThreadInfo self;
                                instance = self.instance();
                            }),
                            done);
        WaitForObject(done, 10000);
        EXPECT_EQ(instance.load(), info->instance());
        // Made on the test's own thread, which has no thread object, hence the serial -1 and the
        // null pointer.
        ThreadInfo mine;
        EXPECT_EQ(mine.instance(), -1);
        EXPECT_EQ(mine.threadObj(), nullptr);
        a.FinishThread(1000);
        EXPECT_FALSE(ThreadObj::GetThreadInfo(static_cast<unsigned long>(info->threadId())));
    }
    EXPECT_EQ(ThreadObj::g_numberThreads.load(), before);
    EXPECT_GT(GetCurrentProcessID(), 0u);
}

TEST(ThreadObj, PrioritiesUnderTheDefaultPolicyStayPut) {
    ThreadObj t;
    EXPECT_EQ(t.GetPriority(), -1);
    t.Start();
    Drain(t);
    EXPECT_EQ(t.GetPriority(), 0);
    EXPECT_EQ(t.IncreasePriority(1), 0);
    EXPECT_EQ(t.DecreasePriority(1), 0);
    t.FinishThread(1000);
}

TEST(ThreadObj, FinishThreadAndDeleteEndsAndDeletes) {
    ThreadObj* t = new ThreadObj;
    t->Start();
    Drain(*t);
    // Read while the object still exists, so its deletion shows as one less. The pointer must not
    // be used after FinishThreadAndDelete.
    const long before = ThreadObj::g_numberThreads.load();
    EXPECT_EQ(t->FinishThreadAndDelete(1000), 0);
    EXPECT_EQ(ThreadObj::g_numberThreads.load(), before - 1);
}

// An ended object refuses posts until Start is called again; the second Drain proves that its
// queue is open once more.
TEST(ThreadObj, RestartAfterEnd) {
    ThreadObj t;
    t.Start();
    Drain(t);
    t.FinishThread(1000);
    t.Start();
    Drain(t);
    EXPECT_EQ(t.GetState(), ThreadObj::STATE_RUNNING);
    t.FinishThread(1000);
}

TEST(ThreadObj, PostsRacingTheEndNeverLeaveAWaiterHanging) {
    for (int round = 0; round < 20; ++round) {
        ThreadObj t;
        t.Start();
        constexpr int kPosters = 4, kPosts = 300;
        Ptr<CountableEvent> all = NewEvent();
        std::atomic<int> ran{0}, refused{0};
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&] {
                for (int i = 0; i < kPosts; ++i) {
                    // Counted up before the post, because the worker may run the callback, or the
                    // post be refused, before ScheduleOperation returns.
                    all->IncrementTicks(1);
                    if (!t.ScheduleOperation(MakeCallBack([&] { ++ran; }), all)) ++refused;
                }
            });
        // Moves the finish through 0, 200, 400, 600 and 800 microseconds over the rounds, so that
        // it meets the posters at different points.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        t.FinishThread(1000);
        for (auto& th : posters) th.join();
        // Every post ran, was refused or was dropped at the end: all counted down.
        EXPECT_EQ(all->GetTicks(), 0);
        // At most 4 * 300 = 1200, not exactly: a post that was accepted but dropped at the end is
        // in neither count.
        EXPECT_LE(ran.load() + refused.load(), kPosters * kPosts);
    }
}

namespace {
// Counts the wakes its posters give it.
class WakeCountingThread : public ThreadObj {
public:
    // The base call does the actual waking; without it the thread would be counted as woken but
    // could sleep on.
    void SignalTask() override {
        ++wakes;
        ThreadObj::SignalTask();
    }
    std::atomic<int> wakes{0};
};
}  // namespace

TEST(ThreadObj, ABurstOfPostsWakesTheThreadOnceAndEachDrainRearmsTheWake) {
    std::thread th([] {
        WakeCountingThread t;
        t.AssignCurrentThread2();
        std::vector<int> order;
        auto post = [&](int i) { ASSERT_TRUE(t.ScheduleOperation(MakeCallBack([&order, i] { order.push_back(i); }))); };
        // A burst from the thread itself, then one from another thread: each
        // wakes it once.
        for (int i = 0; i < 500; ++i) post(i);
        // The first post wakes the thread and the other 499 find that wake still pending. The
        // WaitEx below drains the queue and so makes the next post wake it again.
        EXPECT_EQ(t.wakes.load(), 1);
        EXPECT_EQ(t.WaitEx(ThreadObj::EmptyEventList(), 0), EVENT_TASK);
        ASSERT_EQ(order.size(), 500u);
        std::thread poster([&] {
            for (int i = 500; i < 1000; ++i) post(i);
        });
        poster.join();
        EXPECT_EQ(t.wakes.load(), 2);
        // Posts made while a drain runs wake the thread once more: that drain
        // may be held up inside a callback (a nested main loop), and the wake
        // lets a nested drain run them.
        ASSERT_TRUE(t.ScheduleOperation(MakeCallBack([&] {
            EXPECT_EQ(t.wakes.load(), 2);
            post(1001);
            post(1002);
            EXPECT_EQ(t.wakes.load(), 3);
            // Runs before 1001 and 1002, since those were only queued above. The same drain then
            // takes them, which gives 1003 entries in counting order.
            order.push_back(1000);
        })));
        EXPECT_EQ(t.WaitEx(ThreadObj::EmptyEventList(), 0), EVENT_TASK);
        ASSERT_EQ(order.size(), 1003u);
        for (int i = 0; i < 1003; ++i) ASSERT_EQ(order[i], i);
        // Nothing is left to run, and no wake is owed.
        EXPECT_EQ(t.WaitEx(ThreadObj::EmptyEventList(), 0), EVENT_TIMEOUT);
        t.EndForAssignedThread();
    });
    th.join();
}

TEST(ThreadObj, PostsThatMeetTheThreadFallingAsleepAreNeverLost) {
    // Small bursts, each waited for: the thread drains, finds its queue
    // empty and goes to sleep over and over while the next burst comes in.
    // A post whose wake was skipped wrongly would wait for ever (here: until
    // the bound).
    ThreadObj t;
    t.Start();
    constexpr int kPosters = 3, kRounds = 3000;
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    std::atomic<bool> lost{false};
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int round = 0; round < kRounds && !lost; ++round) {
                // Bursts of 1, 2 and 3 posts in turn, shifted by poster so that their sizes differ
                // in the same round. The event gets exactly as many ticks as there are posts.
                const int burst = 1 + (round + p) % 3;
                Ptr<CountableEvent> done = NewEvent(burst);
                for (int i = 0; i < burst; ++i) t.ScheduleOperation(MakeCallBack([&] { ++ran; }), done);
                if (WaitForObject(done, 60000) != EVENT_SIGNALED) lost = true;
            }
        });
    for (auto& th : posters) th.join();
    EXPECT_FALSE(lost.load());
    // The bursts average 2 because kRounds is a multiple of 3: 1000 * (1 + 2 + 3) = 6000 for each
    // poster, 18000 in all. Another kRounds could break this sum.
    EXPECT_EQ(ran.load(), kPosters * kRounds * 2);
    t.FinishThread(1000);
}

TEST(ThreadObj, ExecuteFromManyThreadsWithEvents) {
    ThreadObj t;
    t.Start();
    std::atomic<int> calls{0};
    // A plain struct, so queued calls don't keep it alive. It stays valid because each caller
    // waits for its own calls before the test goes on.
    struct Counter {
        std::atomic<int>* calls;
        void Add(int n) { calls->fetch_add(n); }
    } counter{&calls};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            Ptr<CountableEvent> done = NewEvent();
            // The worker may bring the event down to 0 between two calls, and the next Execute
            // raises it again. That is harmless, as the wait starts only after the last of the
            // 200.
            for (int i = 0; i < 200; ++i) t.Execute(&counter, &Counter::Add, 1, done);
            EXPECT_EQ(WaitForObject(done, 10000), EVENT_SIGNALED);
        });
    for (auto& th : callers) th.join();
    EXPECT_EQ(calls.load(), 800);
    t.FinishThread(1000);
}

TEST(ThreadObj, AFinishRequestedBeforeTheAdoptedBodyStartsStillRunsTheQueuedCallbacks) {
    std::thread th([] {
        ThreadObj t;
        t.AssignCurrentThread();
        int ran = 0;
        t.ScheduleOperation(MakeCallBack([&] { ++ran; }));
        t.RequestFinish();  // remembered by the finish event
        // The body runs the waiting callback before it acts on the finish request, then returns
        // the default result 0.
        EXPECT_EQ(t.Start(), 0);
        EXPECT_EQ(ran, 1);
        // The finish request stays: a later sleep runs new posts without waiting.
        t.ScheduleOperation(MakeCallBack([&] { ++ran; }));
        // A sleep that waited would take its whole minute and report the
        // time-out.
        const auto before = std::chrono::steady_clock::now();
        // Only the time-out is ruled out; whether the sleep reports the callback or the finish is
        // left open. The count of 2 below shows that the post did run.
        EXPECT_NE(SleepEx(60000), EVENT_TIMEOUT);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
        EXPECT_EQ(ran, 2);
        t.EndForAssignedThread();
    });
    th.join();
}
