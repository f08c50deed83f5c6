// Two serial domains that mirror each other, each the other's sink with the
// connections bound to a thread of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "SerialTestDomain.h"
#include "Threads.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"

using namespace serial_test;
using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::ThreadObj;

namespace {

// Runs everything queued on t so far.
void DrainDomainThread(ThreadObj& t) {
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    ASSERT_TRUE(t.ScheduleOperation(hx_test::MakeCallBack([] {}), done));
    ASSERT_EQ(hx::threading::WaitForObject(done, 60000), hx::threading::EVENT_SIGNALED) << "thread did not drain";
}

TEST(SerialDomainThreads, MirroredDomainsCarryCallsObjectsAndSnapshotsAcrossReconnects) {
    ThreadObj threadA;
    ThreadObj threadB;
    threadA.Start();
    threadB.Start();
    {
        TestDomain a;
        TestDomain b;
        const unsigned short channel = a.GetChannelId();
        a.ConnectSink(channel, b, threadB.GetDescription());
        b.ConnectSink(channel, a, threadA.GetDescription());
        DrainDomainThread(threadA);
        DrainDomainThread(threadB);
        EXPECT_EQ(b.mResetCount, 1);
        EXPECT_EQ(a.mResetCount, 1);

        ASSERT_EQ(a.mCall.Call(-1, 1, "to b"), 0);
        ASSERT_EQ(b.mCall.Call(-1, 2, "to a"), 0);
        DrainDomainThread(threadB);
        DrainDomainThread(threadA);
        ASSERT_EQ(b.mCalls, (std::vector<std::string>{"1:to b"}));
        EXPECT_EQ(b.mCallThreads[0], static_cast<unsigned long>(threadB.GetThreadId()));
        EXPECT_EQ(a.mCalls, (std::vector<std::string>{"2:to a"}));

        // A dynamic object made on a appears on b with the next snapshot.
        {
            hx::threading::Lock lock(a.GetDomainLock());
            a.mDynamic = Ptr<Dynamic>(new Dynamic(&a));
            a.mDynamic->mSecond.mValue = 42;
        }
        ASSERT_EQ(a.Send(a), 0);
        DrainDomainThread(threadB);
        ASSERT_TRUE(b.mDynamic);
        EXPECT_EQ(b.mDynamic->mSecond.mValue, 42u);
        EXPECT_EQ(b.mDynamic->mReceiveId, 0x10000u);

        // Eight threads call on a while b disconnects and reconnects. Every
        // call that found b connected arrives exactly once, in each thread's
        // order: a disconnect delivers what was already queued to b's thread
        // before it returns. Every reconnect's snapshot arrives too.
        b.mCalls.clear();
        const int resetsAtStart = b.mResetCount;
        const int kThreads = 8;
        const int kRounds = 20;
        std::atomic<bool> stop{false};
        std::vector<std::vector<int>> accepted(kThreads);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&, t] {
                // After the last reconnect b stays connected: each sender
                // goes on until 20 calls of that time were accepted. A
                // refused call is tried again with the same number, so that
                // however long b stays disconnected (the reconnecting thread
                // may wait for a processor a long time), the numbers count
                // accepted calls only.
                int late = 0, refusedLate = 0;
                for (int seq = 0; late < 20 && seq < 900000 && refusedLate < 100000;) {
                    const bool afterLastReconnect = stop.load();
                    if (a.mCall.Call(-1, t * 1000000 + seq, "x") != 0) {
                        if (afterLastReconnect) ++refusedLate;
                        continue;
                    }
                    accepted[t].push_back(seq++);
                    if (afterLastReconnect) ++late;
                }
            });
        for (int round = 0; round < kRounds; ++round) {
            a.DisconnectSink(channel, b);
            a.ConnectSink(channel, b, threadB.GetDescription());
        }
        stop.store(true);
        for (auto& s : senders) s.join();
        DrainDomainThread(threadB);
        EXPECT_EQ(b.mResetCount, resetsAtStart + kRounds);

        std::map<int, std::vector<int>> got;
        for (const std::string& call : b.mCalls) {
            const int value = std::stoi(call.substr(0, call.find(':')));
            got[value / 1000000].push_back(value % 1000000);
        }
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_FALSE(accepted[t].empty()) << t;
            EXPECT_EQ(got[t], accepted[t]) << "sender " << t << ": " << got[t].size() << " calls arrived of "
                                           << accepted[t].size() << " sent while b was connected";
        }

        a.DisconnectAll(channel);
        b.DisconnectAll(channel);
        DrainDomainThread(threadA);
        DrainDomainThread(threadB);
    }
    threadA.FinishThread(1000);
    threadB.FinishThread(1000);
}

}  // namespace
