#include "threading/Events.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <utility>
#include <vector>

namespace hx {
namespace threading {

// ---- Semaphore ------------------------------------------------------------

Semaphore::Semaphore()
    : mCount(0, nullptr, nullptr, 0x7fffffff), mSpin(true), mReleaseCpu(-1), mSleepingSince(0), mPending(0) {}

Semaphore::~Semaphore() {}

namespace {

// The releases held back on this thread, and how many DeferredReleases are
// open. The first `pending` entries wait to be released, in order. Entries
// past them were released and still count their semaphores: the next release
// held back into the same semaphore reuses its entry, so a thread that keeps
// posting to one waiter neither takes nor drops a count per post. Dropped
// right after the wake, that count would be the poster's first touch of a
// line the woken waiter may just have written, on the hand-off's critical path.
struct HeldReleases {
    int depth = 0;
    std::size_t pending = 0;
    std::vector<std::pair<smart_ptr::Ptr<Semaphore>, EVENT>> releases;
};
thread_local HeldReleases tHeld;

}  // namespace

DeferredReleases::DeferredReleases() { ++tHeld.depth; }

DeferredReleases::~DeferredReleases() {
    if (--tHeld.depth != 0) return;
    // The list keeps its storage, so a post costs no allocation here.
    for (std::size_t i = 0; i < tHeld.pending; ++i) tHeld.releases[i].first->releaseNow(tHeld.releases[i].second);
    tHeld.pending = 0;
}

void Semaphore::Release(EVENT code) {
    if (tHeld.depth > 0) {
        if (tHeld.pending < tHeld.releases.size()) {
            std::pair<smart_ptr::Ptr<Semaphore>, EVENT>& entry = tHeld.releases[tHeld.pending];
            if (entry.first.get() != this) entry.first = smart_ptr::Ptr<Semaphore>(this);
            entry.second = code;
        } else {
            tHeld.releases.emplace_back(smart_ptr::Ptr<Semaphore>(this), code);
        }
        ++tHeld.pending;
        return;
    }
    releaseNow(code);
}

void Semaphore::queue(EVENT code) {
    Lock guard(mLock);
    mQueue.push_back(code);
    mPending.store(static_cast<int>(mQueue.size()), std::memory_order_release);
}

long long Semaphore::clockNs() {
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return ns != 0 ? ns : 1;
}

void Semaphore::releaseNow(EVENT code) {
    queue(code);
    // Posted after the code is queued, outside the lock, so that the woken
    // waiter finds its code and the lock free. What follows is bookkeeping
    // for the waiter's next wait, done while the kernel wakes this one.
    mCount.release();
    // Each is read before it is written: a releaser that posts from the same
    // processor to a waiter that does not sleep leaves the line shared with
    // the waiter, which reads it before each wait.
    const int cpu = sched_getcpu();
    if (mReleaseCpu.load(std::memory_order_relaxed) != cpu) mReleaseCpu.store(cpu, std::memory_order_relaxed);
    if (mSleepingSince.load(std::memory_order_relaxed) == 0) return;
    const long long since = mSleepingSince.exchange(0, std::memory_order_relaxed);
    if (since != 0) mSpin.store(clockNs() - since < kSpinNs, std::memory_order_relaxed);
}

bool Semaphore::Wait(unsigned long timeoutMs, bool report) {
    int rc;
    // A sleep that no release took (a unit was there already, or none came)
    // is over: no later release may judge it. Cleared here, before the next
    // wait, rather than by the woken waiter on its way to its work.
    if (mSleepingSince.load(std::memory_order_relaxed) != 0) mSleepingSince.store(0, std::memory_order_relaxed);
    // A waiter woken on the processor of the thread that feeds it (where the
    // scheduler likes to wake it) would, spinning, keep that thread from
    // running until the spin ends: the feeder could neither see the work
    // done nor post the next.
    if (timeoutMs != 0 && mSpin.load(std::memory_order_relaxed) &&
        sched_getcpu() != mReleaseCpu.load(std::memory_order_relaxed) && spinFor(kSpinNs))
        return true;
    if (timeoutMs == 0) {
        // A test: a unit taken counts as a wake without sleep, as a blocking
        // wait woken at once would.
        if (mCount.tryacquire() == 0) {
            mSpin.store(true, std::memory_order_relaxed);
            return true;
        }
        if (report) queue(EVENT_TIMEOUT);
        return false;
    }
    // Spinning pays only for a waiter fed in a stream. One released longer
    // than a spin lasts after it slept spins no more before its next sleep:
    // it would spin for nothing. Released soon after it slept, it spins
    // again. The release that wakes it judges (releaseNow).
    mSleepingSince.store(clockNs(), std::memory_order_relaxed);
    // A signal delivered to the waiting thread interrupts the wait; it is
    // resumed (up to the same deadline), so only a real time-out is reported.
    if (timeoutMs == INFINITE_WAIT) {
        do rc = mCount.acquire();
        while (rc != 0 && errno == EINTR);
    } else {
        ACE_Time_Value deadline = ACE_OS::gettimeofday();
        deadline += ACE_Time_Value(static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000));
        do rc = mCount.acquire(deadline);
        while (rc != 0 && errno == EINTR);
    }
    if (rc == 0) return true;
    if (report) queue(EVENT_TIMEOUT);
    return false;
}

bool Semaphore::spinFor(long nanoseconds) {
    // The clock is read once per batch of tries; a try costs a few nanoseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanoseconds);
    do {
        for (int i = 0; i < 64; ++i) {
            if (mCount.tryacquire() == 0) return true;
            cpuRelax();
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

EVENT Semaphore::GetNextEvent() {
    EVENT code = EVENT_EMPTY;
    TakeNextEvent(code);
    return code;
}

bool Semaphore::TakeNextEvent(EVENT& code) {
    // An empty queue is found without the lock: a waiter reads its codes
    // until there are none, and looks once more before every sleep.
    if (mPending.load(std::memory_order_acquire) == 0) return false;
    Lock guard(mLock);
    if (mQueue.empty()) return false;
    code = mQueue.front();
    mQueue.pop_front();
    mPending.store(static_cast<int>(mQueue.size()), std::memory_order_release);
    return true;
}

int Semaphore::GetPendingEvents() const {
    return mPending.load(std::memory_order_acquire);
}

void Semaphore::PrefetchCodes() const {
    // Addresses only: nothing guarded is read here.
    prefetchForWrite(&mLock, sizeof mLock);
    prefetchForWrite(&mQueue, sizeof mQueue);
    prefetchForWrite(&mPending, sizeof mPending);
}

// ---- AutoEvent ------------------------------------------------------------

AutoEvent::AutoEvent(EVENT code) : mSignalled(false), mCode(code) {}

AutoEvent::~AutoEvent() {}

bool AutoEvent::Signal() {
    Lock guard(this);
    if (mTarget) {
        mTarget->Release(mCode);
        mSignalled.store(false, std::memory_order_release);
        return true;
    }
    mSignalled.store(true, std::memory_order_release);
    return false;
}

void AutoEvent::Connect(smart_ptr::Ptr<Semaphore>& target) {
    Lock guard(this);
    mTarget = target;
    if (mSignalled.load(std::memory_order_relaxed) && mTarget) {
        mTarget->Release(mCode);
        mSignalled.store(false, std::memory_order_release);
    }
}

void AutoEvent::Disconnect() {
    Lock guard(this);
    mTarget.reset();
}

void AutoEvent::Reset() {
    Lock guard(this);
    mSignalled.store(false, std::memory_order_release);
}

bool AutoEvent::IsSignaled() const { return mSignalled.load(std::memory_order_acquire); }

bool AutoEvent::IsConnected() const {
    Lock guard(this);
    return static_cast<bool>(mTarget);
}

// ---- CountableEvent -------------------------------------------------------

CountableEvent::CountableEvent(EVENT code) : AutoEvent(code), mTicks(0) {}

CountableEvent::~CountableEvent() {}

void CountableEvent::IncrementTicks(int n) {
    Lock guard(this);
    mSignalled.store(false, std::memory_order_release);
    mTicks.fetch_add(n, std::memory_order_acq_rel);
}

void CountableEvent::DecrementTicks() {
    Lock guard(this);
    if (mTicks.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) Signal();
}

std::ostream& operator<<(std::ostream& os, const CountableEvent& event) {
    long ticks;
    {
        Lock guard(&event);
        ticks = event.GetTicks();
    }
    const std::ios_base::fmtflags flags = os.flags();
    os << " addr: 0x" << std::hex << reinterpret_cast<std::uintptr_t>(&event.mTicks) << std::dec
       << ", active ticks: " << ticks;
    os.flags(flags);
    return os;
}

}  // namespace threading
}  // namespace hx
