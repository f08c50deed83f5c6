// Two serial domains that mirror each other, each the other's sink with the
// connections bound to a thread of its own.

#include <gtest/gtest.h>

#include <algorithm>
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
void Drain(ThreadObj& t) {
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
        Drain(threadA);
        Drain(threadB);
        EXPECT_EQ(b.mResetCount, 1);
        EXPECT_EQ(a.mResetCount, 1);

        ASSERT_EQ(a.mCall.Call(-1, 1, "to b"), 0);
        ASSERT_EQ(b.mCall.Call(-1, 2, "to a"), 0);
        Drain(threadB);
        Drain(threadA);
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
        Drain(threadB);
        ASSERT_TRUE(b.mDynamic);
        EXPECT_EQ(b.mDynamic->mSecond.mValue, 42u);
        EXPECT_EQ(b.mDynamic->mReceiveId, 0x10000u);

        // Eight threads call on a while b disconnects and reconnects. A call
        // that found b connected arrives at most once, in each thread's
        // order (calls still queued at a disconnect are dropped with it);
        // after the last reconnect every call arrives.
        b.mCalls.clear();
        const int kThreads = 8;
        std::atomic<bool> stop{false};
        std::vector<std::vector<int>> accepted(kThreads);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&, t] {
                for (int seq = 0; !stop.load() || seq < 50; ++seq) {
                    if (a.mCall.Call(-1, t * 1000000 + seq, "x") == 0) accepted[t].push_back(seq);
                    if (seq > 200000) break;
                }
            });
        for (int round = 0; round < 20; ++round) {
            a.DisconnectSink(channel, b);
            a.ConnectSink(channel, b, threadB.GetDescription());
        }
        Drain(threadB);
        // The senders still run: read what B holds under the lock its
        // handlers run with.
        std::size_t beforeLast = 0;
        int resetsBefore = 0;
        {
            hx::threading::Lock hold(b.GetDomainLock());
            beforeLast = b.mCalls.size();
            resetsBefore = b.mResetCount;
        }
        stop.store(true);
        for (auto& s : senders) s.join();
        Drain(threadB);
        // Snapshots still queued at a disconnect are dropped with it; the
        // last one arrives.
        EXPECT_GE(resetsBefore, 3);

        std::map<int, std::vector<int>> got;
        for (const std::string& call : b.mCalls) {
            const int value = std::stoi(call.substr(0, call.find(':')));
            got[value / 1000000].push_back(value % 1000000);
        }
        for (int t = 0; t < kThreads; ++t) {
            const std::vector<int>& seen = got[t];
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << t;
            EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a call arrived twice: " << t;
            EXPECT_LE(seen.size(), accepted[t].size()) << t;
            // Every accepted call made after the last reconnect arrived.
            EXPECT_TRUE(std::includes(accepted[t].begin(), accepted[t].end(), seen.begin(), seen.end())) << t;
            ASSERT_FALSE(seen.empty()) << t;
            ASSERT_FALSE(accepted[t].empty()) << t;
            EXPECT_EQ(seen.back(), accepted[t].back()) << t;
        }
        EXPECT_GE(b.mCalls.size(), beforeLast);

        a.DisconnectAll(channel);
        b.DisconnectAll(channel);
        Drain(threadA);
        Drain(threadB);
    }
    threadA.FinishThread(1000);
    threadB.FinishThread(1000);
}

}  // namespace
