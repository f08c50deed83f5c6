#pragma once
// Events and the semaphore that waits for them. An event is connected to a
// semaphore only while somebody waits, so one thread can wait for several
// events at once and learn from the queued codes which fired, in order.

#include <ace/Thread_Semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>

#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace hx {
namespace threading {

// Why a wait ended. Other code may use further values as event codes.
enum EVENT : int {
    EVENT_EMPTY = 0,     // the semaphore's queue was empty
    EVENT_SIGNALED = 1,  // an event signalled
    EVENT_TIMEOUT = 2,   // a bounded wait ended without a release
    EVENT_TASK = 3,      // queued work for a thread object
    EVENT_FINISH = 4,    // a thread object is asked to finish
    EVENT_NOTHING = 5    // no event was found at all; never queued
};

// Time-out that waits without limit.
constexpr unsigned long INFINITE_WAIT = 0xFFFFFFFFul;

// Starts loading, for writing, every cache line of the size bytes at p and
// returns at once: a thread about to touch several lines that another core
// wrote lets their transfers overlap.
inline void prefetchForWrite(const void* p, std::size_t size) {
    const char* const first = static_cast<const char*>(p);
    for (std::size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(first + offset, 1);
    __builtin_prefetch(first + size - 1, 1);
}

// A counting semaphore with a first-in first-out queue of event codes, one
// code per Release and one per reported time-out.
class Semaphore : public smart_ptr::Obj {
public:
    Semaphore();
    ~Semaphore() override;

    // Queues code and wakes one waiter.
    void Release(EVENT code);
    // Takes one unit, waiting at most timeoutMs (0 only tests, INFINITE_WAIT
    // has no limit). False on time-out, after queueing EVENT_TIMEOUT when report is set.
    bool Wait(unsigned long timeoutMs, bool report);
    // Removes and returns the oldest code; EVENT_EMPTY when none is queued.
    EVENT GetNextEvent();
    // Moves the oldest code to code and returns true; false when none is queued.
    bool TakeNextEvent(EVENT& code);
    // Number of queued codes.
    int GetPendingEvents() const;
    // Starts loading the lines that taking a code touches, without waiting
    // for them: for a waiter just woken, whose releaser has written them on
    // another core, so that their transfers overlap rather than follow one
    // another.
    void PrefetchCodes() const;

private:
    friend class DeferredReleases;
    // Queues code and posts one unit.
    void releaseNow(EVENT code);

    // How long a waiting Wait tries before it sleeps: a thread that is fed a
    // stream of work takes the next item without a trip through the kernel,
    // on either side. Only while the waiter is fed that way (mSpin), and
    // only from another processor than the last release's: on the same one,
    // the spin would hold off the very thread it waits for.
    static constexpr long kSpinNs = 20000;

    // The steady clock in nanoseconds; never 0.
    static long long clockNs();

    // Tries to take a unit for about nanoseconds; true when one was taken.
    bool spinFor(long nanoseconds);
    // Appends code to the queue under its lock and publishes the new length.
    void queue(EVENT code);

    ACE_Thread_Semaphore mCount;
    // Whether the next wait spins first: cleared when a sleeping wait was
    // released later than a spin lasts after it went to sleep, set again when
    // one was released within that time. The releaser judges, after its
    // post: the woken waiter reads no clock before it returns.
    std::atomic<bool> mSpin;
    // The processor the last release ran on (-1 before the first).
    std::atomic<int> mReleaseCpu;
    // When the waiter that sleeps now went to sleep (clockNs), 0 when none
    // does; the first release after that takes it.
    std::atomic<long long> mSleepingSince;
    Lockable mLock;
    std::deque<EVENT> mQueue;
    // mQueue's size: written under mLock, read without it.
    std::atomic<int> mPending;
};

// While one of these lives on a thread, the semaphore releases that thread
// makes are held back and done, in order, when the outermost one ends. A
// poster that signals a waiter while holding locks opens one before taking
// them, so that the woken thread does not run straight into those locks.
// The thread keeps a count on the semaphores it last released into until it
// releases into others or ends (see HeldReleases in Events.cpp).
class DeferredReleases {
public:
    DeferredReleases();
    ~DeferredReleases();
    DeferredReleases(const DeferredReleases&) = delete;
    DeferredReleases& operator=(const DeferredReleases&) = delete;
};

// A signal that is passed to the connected semaphore, or remembered until
// the next connection when nobody waits. Delivered at most once.
class AutoEvent : public smart_ptr::Obj, public Lockable {
public:
    explicit AutoEvent(EVENT code = EVENT_SIGNALED);
    ~AutoEvent() override;

    // Releases the code into the connected semaphore (true), or remembers
    // the signal when none is connected (false).
    bool Signal();
    // Connects the waiter's semaphore; a remembered signal is delivered at once.
    void Connect(smart_ptr::Ptr<Semaphore>& target);
    // Disconnects the semaphore; a remembered signal stays remembered.
    void Disconnect();
    // Forgets a remembered signal.
    void Reset();

    bool IsSignaled() const;
    bool IsConnected() const;
    EVENT GetCode() const { return mCode; }

protected:
    // Written under the event's lock; read without it.
    std::atomic<bool> mSignalled;
    EVENT mCode;
    smart_ptr::Ptr<Semaphore> mTarget;
};

// An event that signals when its count of outstanding completions falls to 0.
class CountableEvent : public AutoEvent {
public:
    explicit CountableEvent(EVENT code = EVENT_SIGNALED);
    ~CountableEvent() override;

    // Forgets an earlier signal and adds n expected completions.
    void IncrementTicks(int n);
    // Counts one completion; the one that reaches 0 signals.
    void DecrementTicks();
    long GetTicks() const { return mTicks.load(std::memory_order_acquire); }

    friend std::ostream& operator<<(std::ostream& os, const CountableEvent& event);

private:
    std::atomic<long> mTicks;
};

std::ostream& operator<<(std::ostream& os, const CountableEvent& event);

}  // namespace threading
}  // namespace hx
