// Many emitters against connecting and disconnecting threads. Meant to be run
// under ThreadSanitizer (scripts/tsan) as well as the ASan/UBSan build.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "Threads.h"
#include "delegate/Signal.h"
#include "threading/ThreadObj.h"

using namespace hx::delegate;
using hx::delegate::comfort::CallBack;
using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::EVENT_SIGNALED;
using hx::threading::GetCurrentThreadId;
using hx::threading::ThreadObj;
using hx::threading::WaitForObject;

namespace {

constexpr int kEmitters = 8;
constexpr int kEmissions = 3000;
constexpr int kCalls = kEmitters * kEmissions;

// Counts every call by its value: each value must arrive exactly once.
class Tally : public CallBack {
public:
    Tally() : mSeen(new std::atomic<int>[kCalls]) {
        for (int i = 0; i < kCalls; ++i) mSeen[i].store(0, std::memory_order_relaxed);
    }
    ~Tally() { disconnect_all(); }

    void Hit(int value) {
        mSeen[value].fetch_add(1, std::memory_order_relaxed);
        if (mRequiredThread && GetCurrentThreadId() != mRequiredThread) mWrongThread.store(true);
    }

    // Number of values not seen exactly once.
    int Faults() const {
        int faults = 0;
        for (int i = 0; i < kCalls; ++i)
            if (mSeen[i].load() != 1) ++faults;
        return faults;
    }

    unsigned long mRequiredThread = 0;
    std::atomic<bool> mWrongThread{false};

private:
    std::unique_ptr<std::atomic<int>[]> mSeen;
};

// A receiver that is connected and disconnected all the time.
class Helper : public CallBack {
public:
    ~Helper() { disconnect_all(); }
    void Hit(int) { mHits.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> mHits{0};
};

// A short-lived receiver; its slot checks that it is still whole.
class Transient : public CallBack {
public:
    static constexpr unsigned kAlive = 0xA11FE;
    ~Transient() {
        disconnect_all();
        mMagic = 0;
    }
    void Hit(int) {
        if (mMagic != kAlive) gTransientFaults.fetch_add(1);
        gTransientCalls.fetch_add(1, std::memory_order_relaxed);
    }
    unsigned mMagic = kAlive;
    static std::atomic<int> gTransientFaults;
    static std::atomic<long> gTransientCalls;
};
std::atomic<int> Transient::gTransientFaults{0};
std::atomic<long> Transient::gTransientCalls{0};

// A slot that connects helpers to its own signal and disconnects them again,
// from inside the emission.
class SelfConnector : public CallBack {
public:
    SelfConnector(signal1<int>* signal, std::vector<std::unique_ptr<Helper>>* helpers)
        : mSignal(signal), mHelpers(helpers) {}
    ~SelfConnector() { disconnect_all(); }

    void Hit(int value) {
        Helper* helper = (*mHelpers)[static_cast<std::size_t>(value / 16) % mHelpers->size()].get();
        if (value % 16 == 0) {
            mSignal->connect(helper, &Helper::Hit);
            mConnects.fetch_add(1, std::memory_order_relaxed);
        } else if (value % 16 == 8) {
            mSignal->disconnect(helper, &Helper::Hit);  // by memento, inside the emission
        } else if (value % 64 == 4) {
            helper->disconnect_all();  // by receiver, inside the emission
        }
    }
    std::atomic<long> mConnects{0};

private:
    signal1<int>* mSignal;
    std::vector<std::unique_ptr<Helper>>* mHelpers;
};

std::atomic<long> gStaticCalls{0};
void StaticSlot(int) { gStaticCalls.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

TEST(SignalStress, EmittersConnectorsAndSelfConnectingSlots) {
    ThreadObj worker;
    worker.Start();
    {
        Ptr<CountableEvent> started(new CountableEvent);
        started->IncrementTicks(1);
        worker.ScheduleOperation(hx_test::MakeCallBack([] {}), started);
        ASSERT_EQ(WaitForObject(started, 10000), EVENT_SIGNALED);
    }

    signal1<int> s;
    Tally direct, direct2, bound;
    bound.mRequiredThread = static_cast<unsigned long>(worker.GetThreadId());
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 0; i < 6; ++i) helpers.emplace_back(new Helper);
    SelfConnector selfConnector(&s, &helpers);

    s.connect(&direct, &Tally::Hit);
    s.connect(&selfConnector, &SelfConnector::Hit);
    s.connect(&bound, &Tally::Hit, worker.GetDescription());
    s.connect(&direct2, &Tally::Hit);

    std::atomic<int> emittersLeft{kEmitters};
    std::thread connector([&] {
        int round = 0;
        while (emittersLeft.load() > 0) {
            std::unique_ptr<Transient> t(new Transient);
            if (round % 2 == 0)
                s.connect(t.get(), &Transient::Hit);
            else
                s.connect(t.get(), &Transient::Hit, worker.GetDescription());
            s.connect(&StaticSlot);
            std::this_thread::yield();
            if (round % 3 == 0) s.disconnect(t.get(), &Transient::Hit);
            s.disconnect(&StaticSlot);
            t.reset();  // destroyed while its queued calls may still wait on the worker
            ++round;
        }
    });

    hx_test::RunConcurrently(kEmitters, [&](int e) {
        for (int i = 0; i < kEmissions; ++i) s(e * kEmissions + i);
        emittersLeft.fetch_sub(1);
    });
    connector.join();

    // Everything queued on the worker has run once this has.
    Ptr<CountableEvent> drained(new CountableEvent);
    drained->IncrementTicks(1);
    worker.ScheduleOperation(hx_test::MakeCallBack([] {}), drained);
    ASSERT_EQ(WaitForObject(drained, 60000), EVENT_SIGNALED);

    EXPECT_EQ(direct.Faults(), 0);
    EXPECT_EQ(direct2.Faults(), 0);
    EXPECT_EQ(bound.Faults(), 0);
    EXPECT_FALSE(bound.mWrongThread.load());
    EXPECT_EQ(Transient::gTransientFaults.load(), 0);
    EXPECT_GT(selfConnector.mConnects.load(), 0);

    // The slot list holds no leftovers beyond the live slots and the helpers
    // that are still connected.
    s.disconnect_empties();
    const int slots = s.GetNumberConnectedSlots();
    EXPECT_GE(slots, 4);
    EXPECT_LE(slots, 4 + static_cast<int>(selfConnector.mConnects.load()));
    worker.FinishThread(1000);
}

TEST(SignalStress, TwoEmittersWhoseSlotsConnectToTheirOwnSignalDoNotDeadlock) {
    signal1<int> s;
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 0; i < 4; ++i) helpers.emplace_back(new Helper);
    struct Grower : CallBack {
        signal1<int>* signal;
        std::vector<std::unique_ptr<Helper>>* helpers;
        ~Grower() { disconnect_all(); }
        void Hit(int v) {
            Helper* h = (*helpers)[static_cast<std::size_t>(v) % helpers->size()].get();
            signal->connect(h, &Helper::Hit);
            signal->disconnect(h, &Helper::Hit);
        }
    } grower;
    grower.signal = &s;
    grower.helpers = &helpers;
    s.connect(&grower, &Grower::Hit);
    hx_test::RunConcurrently(2, [&](int e) {
        for (int i = 0; i < 3000; ++i) s(e * 3000 + i);
    });
    s.disconnect_empties();
    EXPECT_EQ(s.GetNumberConnectedSlots(), 1);
}

TEST(SignalStress, ReceiversDestroyedWhileOtherThreadsEmit) {
    signal1<int> s;
    std::atomic<bool> stop{false};
    std::vector<std::thread> emitters;
    for (int e = 0; e < 4; ++e)
        emitters.emplace_back([&] {
            while (!stop.load()) s(1);
        });
    for (int round = 0; round < 2000; ++round) {
        std::unique_ptr<Transient> t(new Transient);
        s.connect(t.get(), &Transient::Hit);
        std::this_thread::yield();
        t.reset();  // disconnect_all waits until emitters have left its slot
    }
    stop = true;
    for (auto& th : emitters) th.join();
    EXPECT_EQ(Transient::gTransientFaults.load(), 0);
    s.disconnect_empties();
    EXPECT_EQ(s.GetNumberConnectedSlots(), 0);
}

namespace {
// A slot that writes to its own signal, so its emitter is suspended in a
// writer wait right on the flipper's entry, which other threads erase.
class Flipper : public CallBack {
public:
    ~Flipper() { disconnect_all(); }
    void Hit(int) {
        mSignal->connect(mHelper, &Helper::Hit);
        mSignal->disconnect(mHelper, &Helper::Hit);
        mHits.fetch_add(1, std::memory_order_relaxed);
    }
    signal1<int>* mSignal = nullptr;
    Helper* mHelper = nullptr;
    std::atomic<long> mHits{0};
};
}  // namespace

TEST(SignalStress, EntriesErasedWhileTheirEmittersAreSuspendedInAWriterWait) {
    signal1<int> s;
    Helper helper;
    std::unique_ptr<Flipper[]> flippers(new Flipper[4]);
    for (int i = 0; i < 4; ++i) {
        flippers[i].mSignal = &s;
        flippers[i].mHelper = &helper;
        s.connect(&flippers[i], &Flipper::Hit);
    }
    std::atomic<int> emittersLeft{4};
    std::thread churn([&] {
        int round = 0;
        while (emittersLeft.load() > 0) {
            Flipper& f = flippers[round % 4];
            if (round % 2 == 0) {
                s.disconnect(&f, &Flipper::Hit);  // erases an entry
            } else {
                f.disconnect_all();  // kills it; removed when no emission walks
            }
            s.connect(&f, &Flipper::Hit);
            ++round;
        }
    });
    hx_test::RunConcurrently(4, [&](int) {
        for (int i = 0; i < 2000; ++i) s(i);
        emittersLeft.fetch_sub(1);
    });
    churn.join();
    s.disconnect_empties();
    EXPECT_EQ(s.GetNumberConnectedSlots(), 4);
    long hits = 0;
    for (int i = 0; i < 4; ++i) hits += flippers[i].mHits.load();
    EXPECT_GT(hits, 0);
}
