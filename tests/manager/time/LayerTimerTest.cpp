#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Threads.h"
#include "threading/Lockable.h"
#include "time/LayerTimer.h"
#include "time/TickPacer.h"

using hx::LayerTimer;
using hx::threading::Lockable;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned int kWaitMs = 30000;

// Calls of timers in the order they ran: the tick count of the call and the
// timer's tag.
class Recorder {
public:
    struct Call {
        unsigned int tick;
        std::string tag;
    };

    void Add(unsigned int tick, const std::string& tag) {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(Call{tick, tag});
        mArrived.notify_all();
    }
    // Waits until tag has been called count times; false after the time-out.
    bool WaitFor(const std::string& tag, std::size_t count) {
        std::unique_lock<std::mutex> guard(mMutex);
        return mArrived.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                 [&] { return countLocked(tag) >= count; });
    }
    std::size_t Count(const std::string& tag) {
        std::lock_guard<std::mutex> guard(mMutex);
        return countLocked(tag);
    }
    // The ticks at which tag was called.
    std::vector<unsigned int> Ticks(const std::string& tag) {
        std::lock_guard<std::mutex> guard(mMutex);
        std::vector<unsigned int> ticks;
        for (const Call& call : mCalls)
            if (call.tag == tag) ticks.push_back(call.tick);
        return ticks;
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCalls;
    }

private:
    std::size_t countLocked(const std::string& tag) const {
        std::size_t n = 0;
        for (const Call& call : mCalls) n += call.tag == tag;
        return n;
    }

    std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<Call> mCalls;
};

// One registration of a test: what its callback records, plus an optional
// action run on the timer thread at each call.
struct Probe {
    LayerTimer* timer;
    Recorder* recorder;
    std::string tag;
    std::function<void(Probe&)> action;
    unsigned int id = LayerTimer::INVALID_HANDLE;
    // Held while Register stores id: a first call due at once may come on
    // the timer thread before SetTimer has returned it.
    std::shared_ptr<std::mutex> registering = std::make_shared<std::mutex>();

    static void Called(void* argument, const unsigned long long&) {
        Probe& probe = *static_cast<Probe*>(argument);
        { std::lock_guard<std::mutex> registered(*probe.registering); }
        probe.recorder->Add(probe.timer->GetTickCount(), probe.tag);
        if (probe.action) probe.action(probe);
    }

    void Register(LayerTimer::QUEUE_POSITION position, unsigned int order, int interval,
                  const Lockable* lock = nullptr) {
        std::lock_guard<std::mutex> registered(*registering);
        id = timer->SetTimer(position, order, &Probe::Called, this, interval, lock, tag);
    }
};

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class LayerTimerTest : public ::testing::Test {
protected:
    ~LayerTimerTest() override {
        // The timer ends before the probes that its callbacks use.
        for (Probe* probe : {&mTicker, &mA, &mB}) {
            if (probe->id != LayerTimer::INVALID_HANDLE) mTimer.KillTimer(probe->id, nullptr);
        }
    }

    // Waits until count more ticks have run, counted by an interval-1 ticker.
    void WaitTicks(std::size_t count) {
        if (mTicker.id == LayerTimer::INVALID_HANDLE) mTicker.Register(LayerTimer::QUEUE_FIRST, 0, 1);
        ASSERT_TRUE(mRecorder.WaitFor("tick", mRecorder.Count("tick") + count));
    }

    LayerTimer mTimer{16};
    Recorder mRecorder;
    Probe mTicker{&mTimer, &mRecorder, "tick", nullptr};
    Probe mA{&mTimer, &mRecorder, "a", nullptr};
    Probe mB{&mTimer, &mRecorder, "b", nullptr};
};

}  // namespace

TEST(LayerTimerTick, IsTheGivenMillisecondsButAtLeastFour) {
    EXPECT_EQ(LayerTimer(16).GetTickQs(), 16000u);
    EXPECT_EQ(LayerTimer(2).GetTickQs(), 4000u);
    EXPECT_EQ(LayerTimer(0).GetTickQs(), 4000u);
}

TEST(LayerTimerId, EncodesPositionOrderAndSerial) {
    const unsigned int middle = LayerTimer::GetNextIterator(LayerTimer::QUEUE_MIDDLE, 100);
    EXPECT_EQ(middle >> 30, 1u);
    EXPECT_EQ((middle >> 18) & 0xFFFu, 100u);
    const unsigned int last = LayerTimer::GetNextIterator(LayerTimer::QUEUE_LAST, 1000);
    EXPECT_EQ(last >> 30, 2u);
    EXPECT_EQ((last >> 18) & 0xFFFu, 4095u - 1000u);
    // Consecutive serial numbers.
    const unsigned int next = LayerTimer::GetNextIterator(LayerTimer::QUEUE_LAST, 1000);
    EXPECT_EQ((next & 0x3FFFFu), ((last & 0x3FFFFu) + 1) & 0x3FFFFu);
}

TEST_F(LayerTimerTest, IntervalThreeRunsAtTheTickCountPhaseThenEveryThirdTick) {
    // Registering from a callback fixes the activation tick: the next one.
    unsigned int registeredAt = 0;
    mB.action = [&](Probe& self) {
        registeredAt = mTimer.GetTickCount();
        mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 3);
        mTimer.KillTimer(self.id, nullptr);
        self.action = nullptr;
    };
    mB.Register(LayerTimer::QUEUE_MIDDLE, 0, 1);
    ASSERT_TRUE(mRecorder.WaitFor("a", 4));
    const unsigned int activation = registeredAt + 1;
    const unsigned int first = activation + activation % 3;
    const std::vector<unsigned int> ticks = mRecorder.Ticks("a");
    EXPECT_EQ(ticks[0], first);
    EXPECT_EQ(ticks[1], first + 3);
    EXPECT_EQ(ticks[2], first + 6);
    EXPECT_EQ(ticks[3], first + 9);
    EXPECT_EQ(mRecorder.Count("b"), 1u);
}

TEST_F(LayerTimerTest, PositionThenOrderThenRegistrationDecideTheOrderWithinATick) {
    // Registered in scrambled order; expected order of the calls in a tick:
    struct Entry {
        const char* tag;
        LayerTimer::QUEUE_POSITION position;
        unsigned int order;
    };
    const std::vector<Entry> expected = {
        {"first", LayerTimer::QUEUE_FIRST, 4000}, {"middle 0", LayerTimer::QUEUE_MIDDLE, 0},
        {"middle 100", LayerTimer::QUEUE_MIDDLE, 100}, {"twin 1", LayerTimer::QUEUE_MIDDLE, 200},
        {"twin 2", LayerTimer::QUEUE_MIDDLE, 200}, {"last 1004", LayerTimer::QUEUE_LAST, 1004},
        {"last 1000", LayerTimer::QUEUE_LAST, 1000},
    };
    std::vector<Probe> probes;
    probes.reserve(expected.size());
    for (const Entry& entry : expected) probes.push_back(Probe{&mTimer, &mRecorder, entry.tag, nullptr});
    for (std::size_t i : {6, 0, 2, 5, 1, 3, 4}) probes[i].Register(expected[i].position, expected[i].order, 1);

    // Registration may straddle a tick; from the second call on, every tick
    // holds all of them.
    for (const Entry& entry : expected) ASSERT_TRUE(mRecorder.WaitFor(entry.tag, 3));
    for (Probe& probe : probes) mTimer.KillTimer(probe.id, nullptr);

    const std::vector<Recorder::Call> calls = mRecorder.Calls();
    const unsigned int fullTick = mRecorder.Ticks("last 1000")[1];
    std::vector<std::string> inTick;
    for (const Recorder::Call& call : calls)
        if (call.tick == fullTick) inTick.push_back(call.tag);
    std::vector<std::string> want;
    for (const Entry& entry : expected) want.push_back(entry.tag);
    EXPECT_EQ(inTick, want);
}

TEST_F(LayerTimerTest, ABusyLockGivesOneLateCallAndKeepsTheSchedule) {
    Lockable lock;
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 3, &lock);
    ASSERT_TRUE(mRecorder.WaitFor("a", 2));
    const unsigned int phase = mRecorder.Ticks("a")[0] % 3;
    unsigned int releasedAt = 0;
    std::size_t callsBefore = 0;
    {
        hx::threading::Lock hold(lock);
        callsBefore = mRecorder.Count("a");
        // Long enough for at least two due ticks to find the lock busy.
        WaitTicks(8);
        releasedAt = mTimer.GetTickCount();
    }
    ASSERT_TRUE(mRecorder.WaitFor("a", callsBefore + 3));
    const std::vector<unsigned int> ticks = mRecorder.Ticks("a");
    const unsigned int late = ticks[callsBefore];
    // The first tick after the release: the one under way or the next
    // (a loaded machine may let one more pass).
    EXPECT_GE(late, releasedAt);
    EXPECT_LE(late, releasedAt + 2);
    // Then the regular schedule: the next tick of the phase after it.
    unsigned int regular = late + 1;
    while (regular % 3 != phase) ++regular;
    EXPECT_EQ(ticks[callsBefore + 1], regular);
    EXPECT_EQ(ticks[callsBefore + 2], regular + 3);
    mTimer.KillTimer(mA.id, &lock);
}

TEST_F(LayerTimerTest, KillTimerFromAnotherThreadReturnsOnceTheTimerIsGone) {
    // The timer thread confirms a removal at its next tick. Without that
    // confirmation KillTimer waits out its whole bound, on every removal; a
    // loaded machine may hold up one confirmation that long, not five in a
    // row.
    bool confirmed = false;
    for (int attempt = 0; attempt < 5 && !confirmed; ++attempt) {
        mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1);
        ASSERT_TRUE(mRecorder.WaitFor("a", mRecorder.Count("a") + 3));
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(mTimer.KillTimer(mA.id, nullptr), hx::NoError);
        confirmed = MillisecondsSince(start) < static_cast<long long>(LayerTimer::kKillWaitMs);
        EXPECT_EQ(mA.id, LayerTimer::INVALID_HANDLE);
    }
    EXPECT_TRUE(confirmed) << "five removals each waited out the bound for their confirmation";
    const std::size_t calls = mRecorder.Count("a");
    WaitTicks(5);
    EXPECT_EQ(mRecorder.Count("a"), calls);
    // The variable is spent: a second removal is refused.
    EXPECT_EQ(mTimer.KillTimer(mA.id, nullptr), hx::sl_GeneralException);
}

// The timer thread's id, once the action that writes it has run (the
// recorder may see a call before its action has finished); 0 after kWaitMs.
static long TimerThreadId(const std::atomic<long>& tid) {
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (tid.load() == 0 && Clock::now() < end) std::this_thread::yield();
    return tid.load();
}

// Ticks with no timer due are slept through: a timer of 50 ticks wakes the
// thread about once per call, not 50 times, and keeps its schedule; the
// ticks slept through still count.
TEST_F(LayerTimerTest, IdleTicksAreSleptThroughAndTheScheduleKept) {
    std::atomic<long> tid{0};
    mA.action = [&](Probe&) { tid = hx_test::CurrentThreadId(); };
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 50);
    ASSERT_TRUE(mRecorder.WaitFor("a", 1));
    ASSERT_NE(TimerThreadId(tid), 0);
    const long before = hx_test::VoluntarySwitches(tid.load());
    ASSERT_GE(before, 0);
    ASSERT_TRUE(mRecorder.WaitFor("a", 4));
    const long woken = hx_test::VoluntarySwitches(tid.load()) - before;
    // Three periods of 50 ticks: ticking through them would be 150 wake-ups.
    EXPECT_LT(woken, 40);
    const std::vector<unsigned int> ticks = mRecorder.Ticks("a");
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 50u) << i;
    // Gone before tid is: no call follows a removal that has returned.
    mTimer.KillTimer(mA.id, nullptr);
}

// A timer registered from another thread while the timer sleeps through a
// long idle stretch (only the profile dump's 20 s period is active) runs at
// once, and a removal from another thread is confirmed at once.
TEST_F(LayerTimerTest, ARegistrationOrRemovalEndsAnIdleSleep) {
    std::atomic<long> tid{0};
    mTicker.action = [&](Probe&) { tid = hx_test::CurrentThreadId(); };
    // Past the profile dump's first call, which comes in the first ticks:
    // once the ticker is gone the thread sleeps towards the dump's second.
    WaitTicks(10);
    ASSERT_NE(TimerThreadId(tid), 0);
    mTimer.KillTimer(mTicker.id, nullptr);
    ASSERT_TRUE(hx_test::WaitUntilSleeping(tid.load(), kWaitMs));
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1);
    ASSERT_TRUE(mRecorder.WaitFor("a", 1));
    // A registration that did not wake the thread would run first at the
    // tick the thread sleeps towards, the profile dump's, a whole period on
    // (ticks slept through still count).
    const unsigned int dumpPeriod = 20000000u / mTimer.GetTickQs();
    EXPECT_LT(mRecorder.Ticks("a")[0], dumpPeriod) << "the registration waited for the next due timer";
    mTimer.KillTimer(mA.id, nullptr);
    // A timer of 1000 ticks: after its first call the thread sleeps towards
    // its second, 16 s on.
    mB.Register(LayerTimer::QUEUE_MIDDLE, 0, 1000);
    ASSERT_TRUE(mRecorder.WaitFor("b", 1));
    ASSERT_TRUE(hx_test::WaitUntilSleeping(tid.load(), kWaitMs));
    const long asleep = hx_test::VoluntarySwitches(tid.load());
    EXPECT_EQ(mTimer.KillTimer(mB.id, nullptr), hx::NoError);
    // A removal that did not wake the thread leaves it in the same sleep,
    // with no switch more once it sleeps again.
    ASSERT_TRUE(hx_test::WaitUntilSleeping(tid.load(), kWaitMs));
    EXPECT_GT(hx_test::VoluntarySwitches(tid.load()), asleep) << "the removal did not wake the timer thread";
}

// A timer that defers its next call far ahead lets the thread sleep: while
// a second timer's thread ticks 20 times it is not woken; WakeTimer from
// another thread calls it at once, and a call that does not defer goes back
// to its interval. DeferTimer works only inside the timer's own callback.
TEST_F(LayerTimerTest, ADeferredTimerSleepsUntilWokenThenKeepsItsInterval) {
    std::atomic<long> tid{0};
    std::atomic<bool> defer{true};
    std::atomic<bool> deferred{false};
    mA.action = [&](Probe& self) {
        tid = hx_test::CurrentThreadId();
        if (defer) deferred = mTimer.DeferTimer(self.id, 100000);
    };
    // Past the profile dump's first call, due in the first ticks.
    WaitTicks(10);
    mTimer.KillTimer(mTicker.id, nullptr);
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1);
    ASSERT_TRUE(mRecorder.WaitFor("a", 1));
    ASSERT_NE(TimerThreadId(tid), 0);
    // The action stores the thread's id before DeferTimer's answer.
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!deferred.load() && Clock::now() < end) std::this_thread::yield();
    EXPECT_TRUE(deferred.load());
    EXPECT_FALSE(mTimer.DeferTimer(mA.id, 5)) << "outside the timer's callback";
    ASSERT_TRUE(hx_test::WaitUntilSleeping(tid.load(), kWaitMs));
    const long asleep = hx_test::VoluntarySwitches(tid.load());

    LayerTimer other{16};
    Recorder otherCalls;
    Probe otherTicker{&other, &otherCalls, "other", nullptr};
    otherTicker.Register(LayerTimer::QUEUE_FIRST, 0, 1);
    ASSERT_TRUE(otherCalls.WaitFor("other", 20));
    other.KillTimer(otherTicker.id, nullptr);
    // Ticking through them would be 20 wake-ups.
    EXPECT_LT(hx_test::VoluntarySwitches(tid.load()) - asleep, 5);
    EXPECT_EQ(mRecorder.Count("a"), 1u);

    defer = false;
    mTimer.WakeTimer(mA.id);
    ASSERT_TRUE(mRecorder.WaitFor("a", 4));
    const std::vector<unsigned int> ticks = mRecorder.Ticks("a");
    EXPECT_LT(ticks[1] - ticks[0], 100000u) << "the wake-up did not end the deferral";
    EXPECT_EQ(ticks[2] - ticks[1], 1u);
    EXPECT_EQ(ticks[3] - ticks[2], 1u);
    mTimer.KillTimer(mA.id, nullptr);
}

// A timer with a lock of its own: KillTimer from another thread takes that
// lock, so it waits for a call under way; once it has returned no call
// starts, neither one due nor one left pending by a busy lock.
TEST_F(LayerTimerTest, KillTimerWithTheTimersLockWaitsForACallUnderWayAndNoneFollows) {
    Lockable lock;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool inCall = false, open = false;
    mA.action = [&](Probe&) {
        std::unique_lock<std::mutex> g(gateMutex);
        if (open) return;
        inCall = true;
        gateChanged.notify_all();
        gateChanged.wait(g, [&] { return open; });
    };
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1, &lock);
    {
        std::unique_lock<std::mutex> g(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return inCall; }));
    }
    std::atomic<bool> killed{false};
    std::size_t callsAtReturn = 0;
    std::thread killer([&] {
        mTimer.KillTimer(mA.id, &lock);
        callsAtReturn = mRecorder.Count("a");
        killed = true;
    });
    // The killer cannot register while the call holds the timer's lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(killed.load()) << "KillTimer returned while its timer's call was under way";
    {
        std::lock_guard<std::mutex> g(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    killer.join();
    // Ticks that won the lock before the killer still call; none after.
    WaitTicks(5);
    EXPECT_EQ(mRecorder.Count("a"), callsAtReturn) << "a call followed the removal";
}

TEST_F(LayerTimerTest, KillTimerInsideItsOwnCallbackReturnsAtOnce) {
    long long killMs = -1;
    mA.action = [&](Probe& self) {
        const Clock::time_point start = Clock::now();
        mTimer.KillTimer(self.id, nullptr);
        killMs = MillisecondsSince(start);
    };
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1);
    ASSERT_TRUE(mRecorder.WaitFor("a", 1));
    WaitTicks(5);
    EXPECT_EQ(mRecorder.Count("a"), 1u);
    // It does not wait for a confirmation its own thread would have to give:
    // waiting for it would take the whole bound.
    EXPECT_GE(killMs, 0);
    EXPECT_LT(killMs, static_cast<long long>(LayerTimer::kKillWaitMs));
}

TEST_F(LayerTimerTest, KillTimerOfAnUnknownIdWaitsTheFullBound) {
    unsigned int unknown = LayerTimer::GetNextIterator(LayerTimer::QUEUE_MIDDLE, 0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(mTimer.KillTimer(unknown, nullptr), hx::NoError);
    EXPECT_GE(MillisecondsSince(start), 450);
    EXPECT_EQ(unknown, LayerTimer::INVALID_HANDLE);
}

TEST_F(LayerTimerTest, ATimerRemovedBeforeItsFirstTickIsNeverCalled) {
    // The timer's lock is held from registration to removal, so a tick that
    // comes in between (a slow machine) finds it busy and cannot call.
    hx::threading::Lockable busy;
    {
        hx::threading::Lock hold(busy);
        mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1, &busy);
        EXPECT_EQ(mTimer.KillTimer(mA.id, nullptr), hx::NoError);
    }
    WaitTicks(4);
    EXPECT_EQ(mRecorder.Count("a"), 0u);
}

TEST_F(LayerTimerTest, ProfileDumpAndStatisticsLine) {
    hx_test::LogCapture log(hx::LogProfile);
    // The dump walks the active list, so it runs on the timer thread.
    mA.action = [&](Probe& self) {
        if (mRecorder.Count("a") == 3) LayerTimer::DumpProfile(self.timer, 0);
    };
    mA.Register(LayerTimer::QUEUE_MIDDLE, 0, 1);
    ASSERT_TRUE(log.WaitFor("percent of the available time of a single processor, in detail:"));
    ASSERT_TRUE(log.WaitFor("percent relative usage by \"a\""));
    // The timer's own dump may have run already (its first call comes early)
    // and reset the counts, so only the form is fixed.
    EXPECT_NE(log.Text().find("percent relative usage by \"a\"\n        frequency: "), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find(", max. spent time: "), std::string::npos);
    EXPECT_NE(log.Text().find("qs, min. spent time: "), std::string::npos);
    EXPECT_NE(log.Text().find("percent relative usage by \"hx::LayerTimer::LayerTimer (Line 60)\""),
              std::string::npos);

    std::ostringstream line;
    line << mTimer;
    const std::string text = line.str();
    EXPECT_EQ(text.rfind("layer timer rised ", 0), 0u) << text;
    EXPECT_NE(text.find(" events, herby a average variation of: "), std::string::npos) << text;
    EXPECT_NE(text.find("qs, max. variation: "), std::string::npos) << text;
    const std::string end = "qs, currently 2 active timer(s).";
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end) << text;
    EXPECT_TRUE(mTimer.WithinConsoleSessionAndDesktop());
    EXPECT_TRUE(mTimer.WithinStartSessionAndDesktop());
}

// Pacing of a 16 ms tick: (microseconds the cycle took, expected sleep in
// milliseconds, expected lateness afterwards).
TEST(TickPacer, MakesUpLatenessAndCreditsEarlinessDownToHalfATick) {
    struct Step {
        std::uint64_t elapsed;
        unsigned int sleepMs;
        std::int64_t lateness;
    };
    const Step steps[] = {
        {16000, 15, 0},       // on time: (16000 - 0) / 1024
        {48000, 0, 16000},    // a callback of three ticks: the next tick at once
        {2000, 13, 2000},     // that tick came early, but the lateness left shortens the sleep
        {16000, 13, 2000},    // and keeps shortening it while it lasts
        {1000, 23, -8000},    // early: credited, but only down to half a tick
        {0, 23, -8000},       // the clock did not move: counts as early
        {1000000, 0, 120000}, // a stall counts as ten ticks at most
        {16000, 0, 104000},   // made up by ticks without a sleep
    };
    hx::time::TickPacer pacer(16000);
    for (const Step& step : steps) {
        EXPECT_EQ(pacer.Next(step.elapsed), step.sleepMs) << "elapsed " << step.elapsed;
        EXPECT_EQ(pacer.GetLateness(), step.lateness) << "elapsed " << step.elapsed;
    }
    // Never below the shortest sleep.
    hx::time::TickPacer late(16000);
    // Lateness 15000: (16000 - 15000) / 1024 would be 0.
    EXPECT_EQ(late.Next(31000), hx::time::TickPacer::kMinSleepMs);
    EXPECT_EQ(late.GetLateness(), 15000);
}
