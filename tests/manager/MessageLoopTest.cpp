/*
 * Runs a message loop on a thread of its own and posts callbacks to it from the test's thread. A
 * promise hands the loop's pointer over once it is constructed, and joins, events or futures order
 * the later reads of shared variables. A loop serves its queue either inside SleepEx or inside
 * Start, which returns the code given to Stop. There is one loop per process at a time, so each
 * test ends with its loop destroyed and the singleton pointer null.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "MessageLoop.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadPool.h"

using hx::MessageLoop;
using namespace hx::threading;
using hx::smart_ptr::Ptr;
using hx_test::MakeCallBack;

TEST(MessageLoop, CallbackPostedFromAnotherThreadRunsInsideTheLoopThreadsSleep) {
    std::promise<MessageLoop*> made;
    std::promise<void> sleeping;
    EVENT slept = EVENT_NOTHING;
    unsigned long loopThread = 0;
    unsigned long ranOn = 0;
    std::thread thread([&] {
        loopThread = GetCurrentThreadId();
        MessageLoop* loop = new MessageLoop;
        made.set_value(loop);
        // Set just before the sleep begins, so the post may arrive shortly before or during it;
        // the callback has to run inside SleepEx in both cases.
        sleeping.set_value();
        slept = SleepEx(60000);
        delete loop;
    });
    MessageLoop* loop = made.get_future().get();
    EXPECT_EQ(MessageLoop::GetSingletonPtr(), loop);
    EXPECT_FALSE(loop->IsCurrentThread());
    sleeping.get_future().wait();
    EXPECT_TRUE(loop->ScheduleOperation(MakeCallBack([&] { ranOn = GetCurrentThreadId(); })));
    // Must come before the checks below: the join makes the values written by the loop's thread
    // visible here.
    thread.join();
    EXPECT_EQ(ranOn, loopThread);
    EXPECT_EQ(slept, EVENT_TASK);  // ended by the callback, not by its time
    EXPECT_EQ(MessageLoop::GetSingletonPtr(), nullptr);
}

TEST(MessageLoop, StopBeforeStartRunsTheQueuedCallbacksThenStartReturnsTheCode) {
    std::promise<MessageLoop*> made;
    std::promise<void> stopped;
    std::vector<int> order;
    std::size_t ranBeforeReturn = 0;
    int result = -1;
    std::thread thread([&] {
        MessageLoop* loop = new MessageLoop;
        made.set_value(loop);
        // Holds Start back until the three callbacks and the stop are queued, so the loop starts
        // with its end already requested.
        stopped.get_future().wait();
        result = loop->Start();
        // Taken between Start and the delete, to show that the callbacks ran inside Start and not
        // during destruction.
        ranBeforeReturn = order.size();
        delete loop;
    });
    MessageLoop* loop = made.get_future().get();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(loop->ScheduleOperation(MakeCallBack([&order, i] { order.push_back(i); })));
    EXPECT_EQ(loop->Stop(7), 0);
    stopped.set_value();
    thread.join();
    EXPECT_EQ(result, 7);
    EXPECT_EQ(ranBeforeReturn, 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MessageLoop, WaitUntilStartRemembersTheStartAndTheRunningLoopServesPosts) {
    std::promise<MessageLoop*> made;
    unsigned long loopThread = 0;
    int result = -1;
    std::thread thread([&] {
        loopThread = GetCurrentThreadId();
        MessageLoop* loop = new MessageLoop;
        made.set_value(loop);
        result = loop->Start();
        delete loop;
    });
    MessageLoop* loop = made.get_future().get();
    // Start may run before or after this call; a start that came first is remembered, so the wait
    // cannot miss it.
    EXPECT_EQ(loop->WaitUntilStart(), EVENT_SIGNALED);
    EXPECT_EQ(loop->WaitUntilStart(), EVENT_NOTHING);  // already waited for this start

    unsigned long ranOn = 0;
    Ptr<CountableEvent> done(new CountableEvent);
    // The tick is counted before the post, because the callback may finish on the loop's thread
    // before the next line here runs.
    done->IncrementTicks(1);
    EXPECT_TRUE(loop->ScheduleOperation(MakeCallBack([&] { ranOn = GetCurrentThreadId(); }), done));
    // Waiting for the event, not for the thread, is what allows ranOn to be read while the loop is
    // still running.
    EXPECT_EQ(WaitForObject(done, 30000), EVENT_SIGNALED);
    EXPECT_EQ(ranOn, loopThread);

    loop->Stop(3);
    thread.join();
    EXPECT_EQ(result, 3);
}

TEST(MessageLoop, SingletonMadeOnFirstUseAdoptsTheAskingThread) {
    bool adopted = false;
    bool same = false;
    // Uses a fresh thread so that the adopting thread is plainly the one that asked first, and
    // destroys the loop there too.
    std::thread thread([&] {
        MessageLoop* loop = MessageLoop::GetDynamicSingletonPtr();
        adopted = loop->IsCurrentThread();
        same = MessageLoop::GetDynamicSingletonPtr() == loop;
        MessageLoop::DestroySingleton();
    });
    thread.join();
    EXPECT_TRUE(adopted);
    EXPECT_TRUE(same);
    EXPECT_EQ(MessageLoop::GetSingletonPtr(), nullptr);
}

TEST(MessageLoop, RunOnAPoolWorkerItServesPostsAndStopsSoThePoolCanBeReleased) {
    // The pointer is not kept: the pool registers itself as the singleton, is reached through it
    // and is ended by DestroySingleton.
    new ThreadPool;
    std::promise<MessageLoop*> made;
    std::promise<int> result;
    ThreadPool::GetSingletonPtr()->Execute(MakeCallBack([&] {
                                               MessageLoop* loop = new MessageLoop;
                                               made.set_value(loop);
                                               result.set_value(loop->Start());
                                           }),
                                           true);
    MessageLoop* loop = made.get_future().get();
    EXPECT_EQ(loop->WaitUntilStart(), EVENT_SIGNALED);
    unsigned long ranOn = 0;
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    EXPECT_TRUE(loop->ScheduleOperation(MakeCallBack([&] { ranOn = GetCurrentThreadId(); }), done));
    EXPECT_EQ(WaitForObject(done, 30000), EVENT_SIGNALED);
    EXPECT_NE(ranOn, GetCurrentThreadId());

    // Stopped first, the loop gives its worker back; the release then ends it.
    loop->Stop(5);
    // Getting the result waits until Start has returned, so the worker no longer uses the loop
    // when the pool is destroyed and the loop deleted.
    EXPECT_EQ(result.get_future().get(), 5);
    ThreadPool::DestroySingleton();
    delete loop;
    EXPECT_EQ(MessageLoop::GetSingletonPtr(), nullptr);
}
