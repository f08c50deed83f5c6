#pragma once
// The process-wide timer thread. It wakes once per tick (16 ms as the
// library starts it) and calls every registered callback whose interval,
// counted in ticks, has run out, holding the lock the caller gave:
//
//     unsigned id = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(
//         hx::LayerTimer::QUEUE_MIDDLE, 0, &Poll, this, 20000 / tickMs, &mLock, HX_TIMING_LABEL);
//     hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(id, &mLock);
//
// A timer's id encodes where it runs within a tick: 2 bits of queue
// position, 12 bits of order value and 18 bits of serial number, and the
// active timers are kept sorted by id. Registrations and removals are queued
// and applied at the start of the next tick, so the running tick never
// changes its list. The timer only tries a callback's lock: when another
// thread holds it, the call is retried on every later tick until it runs.
// Ticks in which no timer is due are slept through in one wait (counted as
// if they had run), and without timers the thread sleeps until one is
// registered: an idle process's timer does not wake every tick. A timer
// with nothing to do for a while defers its next call (DeferTimer, from its
// own callback), and whoever brings it work wakes it (WakeTimer), so that a
// stack at rest does not wake the thread every tick either.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "ISingleton.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"
#include "time/StopWatch.h"
#include "unix/UserDesktop.h"

namespace hx {

class LayerTimer : public threading::ThreadObj, public ISingleton<LayerTimer> {
public:
    // Where a timer runs within a tick: every position 0 timer before every
    // position 1 timer, and so on.
    enum QUEUE_POSITION {
        QUEUE_FIRST = 0,
        QUEUE_MIDDLE = 1,  // the usual one
        QUEUE_LAST = 2,    // higher order values run earlier here
        QUEUE_AFTER_LAST = 3
    };

    // A timer callback: the registered argument and the time at which the
    // current tick began, in microseconds of hx::time::time_qs.
    typedef void (*CallBack)(void* argument, const unsigned long long& tickTime);

    static constexpr unsigned int INVALID_HANDLE = 0xFFFFFFFFu;
    // The code with which the timer thread confirms a removal.
    static constexpr int kRemovalConfirmed = 7;
    // How long KillTimer waits for that confirmation.
    static constexpr unsigned long kKillWaitMs = 500;
    static constexpr unsigned int kDefaultTickMs = 16;

    // A tick of tickMs milliseconds (at least 4); registers its profile dump,
    // which starts the thread, and becomes the singleton if there is none.
    explicit LayerTimer(unsigned int tickMs = kDefaultTickMs);
    // Removes the profile dump, ends the thread and waits for it.
    ~LayerTimer() override;

    // Registers callback(argument, tickTime) every interval ticks (at least
    // 1), called with lock held (a lock of the timer's own when null); active
    // from the next tick. Starts the thread when it does not run. Returns the
    // timer's id; name (the registering function and line) shows in the
    // profile dump.
    unsigned int SetTimer(QUEUE_POSITION position, unsigned int order, CallBack callback, void* argument,
                          int interval, const threading::Lockable* lock, const std::string& name);
    // Removes the timer id (registered with lock) and sets id to
    // INVALID_HANDLE. From another thread it waits up to kKillWaitMs until
    // the timer thread confirms; on the timer thread it returns at once.
    // Off the timer thread a call under way ends first, and once KillTimer
    // has returned the callback is not called again.
    // NoError, or sl_GeneralException when id is INVALID_HANDLE.
    ErrorID KillTimer(unsigned int& id, const threading::Lockable* lock);
    // From inside the callback of timer id, on the timer thread: its next
    // call comes ticks ticks (at least 1) after this one instead of its
    // interval, and its schedule goes on from there. Elsewhere ignored, and
    // false.
    bool DeferTimer(unsigned int id, unsigned int ticks);
    // Any thread: timer id is called at the next tick (at once when the
    // thread sleeps through idle ticks), also when it deferred its call. An
    // id that is not active then is ignored.
    void WakeTimer(unsigned int id);
    // A new id for position and order value, drawing a serial number.
    static unsigned int GetNextIterator(QUEUE_POSITION position, unsigned int order);
    // Applies the queued registrations and removals; only on the timer
    // thread between two walks, or when the thread does not run.
    void ProcessPendingCallbacks();
    // The periodic log entry of every timer's share of processor time.
    static void DumpProfile(void* timer, const unsigned long long& tickTime);

    // Whether the thread works on the input desktop of the console session
    // (of the start session); on this platform always true.
    bool WithinConsoleSessionAndDesktop() const;
    bool WithinStartSessionAndDesktop() const;

    // The tick in microseconds.
    std::uint32_t GetTickQs() const { return mTick; }
    // Ticks measured so far (starts at 1); in a callback, the current tick's.
    unsigned int GetTickCount() const { return mTickCount.load(std::memory_order_acquire); }
    int GetActiveCount() const { return mActiveCount.load(std::memory_order_acquire); }

    friend std::ostream& operator<<(std::ostream& os, const LayerTimer& timer);

protected:
    // The tick loop.
    int OnBeginThread() override;

private:
    // One timer.
    struct CallBackInfo {
        CallBack callback = nullptr;
        void* argument = nullptr;
        int interval = 1;
        int countdown = 1;
        bool pending = false;  // its last due call found the lock busy
        unsigned int deferral = 0;  // set by DeferTimer during its call
        const threading::Lockable* lock = nullptr;
        unsigned int id = INVALID_HANDLE;
        time::StopWatchCounter profile;  // calls since the last profile dump
        std::string name;
    };
    // Ordered by id; equal ids (after the serial wraps) keep their
    // registration order.
    typedef std::multimap<unsigned int, CallBackInfo> ActiveMap;

    // Updates on input desktop (and the desktop name) before a tick.
    void checkDesktop();
    // Books the tick's deviation from its due time.
    void measureTick(std::uint64_t now);
    // Calls the due timers of one tick in id order.
    void walkTimers();
    // Calls one due timer if its lock is free; marks it pending otherwise.
    void callIfFree(CallBackInfo& info);
    bool removalPending(unsigned int id) const;
    void applyPendingLocked();
    // The ticks after the current one in which no timer is due: 0 when one
    // is due next tick or a registration or removal waits, kNoTimerDue when
    // no timer is active.
    unsigned int idleTicks() const;
    // Counts ticks that were slept through, as if they had run empty.
    void skipTicks(unsigned int ticks);

    static constexpr unsigned int kNoTimerDue = 0xFFFFFFFFu;

    ActiveMap mActive;                   // timer thread only
    std::vector<CallBackInfo> mAdditions;  // guarded by mRegistrationLock
    // Timers to call at the next tick (WakeTimer).
    std::vector<unsigned int> mWakeups;  // guarded by mRegistrationLock
    // Removals with the semaphore to release once done (null from the timer thread).
    std::map<unsigned int, smart_ptr::Ptr<threading::Semaphore>> mRemovals;  // guarded by mRegistrationLock
    std::uint32_t mTick;
    threading::Lockable mRegistrationLock;
    threading::Lockable mDefaultLock;
    std::uint64_t mPreviousTickTime;  // timer thread only
    std::atomic<unsigned int> mTickCount;
    std::atomic<std::uint64_t> mTotalDeviation;
    std::atomic<std::uint32_t> mMaxDeviation;
    std::atomic<int> mActiveCount;
    std::string mDesktopName;  // timer thread only
    std::atomic<bool> mOnInputDesktop;
    unsigned int mProfileTimer;
    unsigned long long mCurrentTickTime;  // timer thread only
    UserDesktop mDesktop;
    bool mWalking;  // timer thread only: a walk is under way
    CallBackInfo* mCalling;  // timer thread only: the timer whose callback runs
    // Ends the wait over idle ticks: signalled by a registration or a
    // removal from another thread.
    smart_ptr::Ptr<threading::CountableEvent> mWake;

    static std::atomic<std::uint32_t> g_serial;
};

std::ostream& operator<<(std::ostream& os, const LayerTimer& timer);

// The name under which a timer (or a timing point) is registered: the word
// of signature before its first "(" (from the last blank before it), then
// " (Line <line>)". A text without "(" is taken whole.
//     StackTimerName("void hx::Foo::Bar(int)", 21) == "hx::Foo::Bar (Line 21)"
std::string StackTimerName(const std::string& signature, int line);

}  // namespace hx
