#include "time/LayerTimer.h"

#include <algorithm>
#include <ostream>

#include "FullLog.h"
#include "LogIndent.h"
#include "LogTiming.h"
#include "time/Clock.h"
#include "time/TickPacer.h"
#include "unix/BasicService.h"

namespace hx {

using smart_ptr::Ptr;
using threading::Lock;
using threading::Lockable;
using threading::Semaphore;

std::atomic<std::uint32_t> LayerTimer::g_serial{0};

namespace {

constexpr unsigned int kMinTickMs = 4;
constexpr std::uint64_t kProfilePeriodQs = 20000000;  // 20 s
constexpr unsigned int kSerialBits = 18;
constexpr unsigned int kOrderBits = 12;
constexpr unsigned int kOrderMask = (1u << kOrderBits) - 1;

// Releases a lock that callIfFree took, also when the callback throws.
class TryLock {
public:
    explicit TryLock(const Lockable* lock) : mLock(lock->tryacquire_write() ? lock : nullptr) {}
    ~TryLock() {
        if (mLock) mLock->release();
    }
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;
    bool taken() const { return mLock != nullptr; }

private:
    const Lockable* mLock;
};

}  // namespace

LayerTimer::LayerTimer(unsigned int tickMs)
    : mTick(std::max(tickMs, kMinTickMs) * 1000),
      mPreviousTickTime(time::time_qs()),
      mTickCount(1),
      mTotalDeviation(0),
      mMaxDeviation(0),
      mActiveCount(0),
      mOnInputDesktop(true),
      mProfileTimer(INVALID_HANDLE),
      mCurrentTickTime(mPreviousTickTime),
      mWalking(false),
      mCalling(nullptr),
      mWake(new threading::CountableEvent) {
    UserDesktop::GetCurrentDesktopName(mDesktopName);
    // The registration lock guards the dump, so registrations wait while it
    // walks the active timers. Last: this starts the thread.
    mProfileTimer = SetTimer(QUEUE_MIDDLE, 0, &LayerTimer::DumpProfile, this, static_cast<int>(kProfilePeriodQs / mTick),
                             &mRegistrationLock, StackTimerName("hx::LayerTimer::LayerTimer(unsigned int)", 60));
}

LayerTimer::~LayerTimer() {
    KillTimer(mProfileTimer, &mRegistrationLock);
    const STATE_T state = GetState();
    if (state == STATE_STARTED || state == STATE_RUNNING) FinishThread(static_cast<long>(threading::INFINITE_WAIT));
    ProcessPendingCallbacks();
    ISingleton<LayerTimer>* self = this;
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

unsigned int LayerTimer::GetNextIterator(QUEUE_POSITION position, unsigned int order) {
    const unsigned int serial = (g_serial.fetch_add(1, std::memory_order_acq_rel) + 1) & ((1u << kSerialBits) - 1);
    order &= kOrderMask;
    // At the last position a higher order value runs earlier.
    if (position == QUEUE_LAST) order = kOrderMask - order;
    return ((static_cast<unsigned int>(position) & 3u) << (kSerialBits + kOrderBits)) | (order << kSerialBits) | serial;
}

unsigned int LayerTimer::SetTimer(QUEUE_POSITION position, unsigned int order, CallBack callback, void* argument,
                                  int interval, const Lockable* lock, const std::string& name) {
    Lock guard(mRegistrationLock);
    CallBackInfo info;
    info.id = GetNextIterator(position, order);
    info.callback = callback;
    info.argument = argument;
    info.interval = std::max(interval, 1);
    info.countdown = info.interval;
    info.lock = lock ? lock : &mDefaultLock;
    info.name = name.empty() ? std::string("undefined") : name;
    mAdditions.push_back(info);
    const STATE_T state = GetState();
    if (state != STATE_STARTED && state != STATE_RUNNING) {
        Start();
        IncreasePriority(1);
    }
    // A thread that sleeps through idle ticks takes the new timer at once.
    if (!IsCurrentThread()) mWake->Signal();
    return info.id;
}

ErrorID LayerTimer::KillTimer(unsigned int& id, const Lockable* lock) {
    if (id == INVALID_HANDLE) return sl_GeneralException;
    const unsigned int removed = id;
    Ptr<Semaphore> confirmation;
    if (!IsCurrentThread()) confirmation = new Semaphore;
    {
        // A call of this timer that is under way ends first; the owner's
        // handle is cleared under the same lock, since that call may read it.
        Lock callGuard(lock ? lock : &mDefaultLock);
        id = INVALID_HANDLE;
        Lock guard(mRegistrationLock);
        mRemovals[removed] = confirmation;
    }
    if (confirmation) mWake->Signal();
    if (confirmation && confirmation->Wait(kKillWaitMs, false) &&
        confirmation->GetNextEvent() != static_cast<threading::EVENT>(kRemovalConfirmed)) {
        HX_LOG(LogWarning) << "unexpected confirmation of the removal of timer " << removed << std::endl;
    }
    return NoError;
}

bool LayerTimer::DeferTimer(unsigned int id, unsigned int ticks) {
    if (!IsCurrentThread() || !mCalling || mCalling->id != id) return false;
    mCalling->deferral = std::min(std::max(ticks, 1u), static_cast<unsigned int>(0x7FFFFFFF));
    return true;
}

void LayerTimer::WakeTimer(unsigned int id) {
    if (id == INVALID_HANDLE) return;
    bool first;
    {
        Lock guard(mRegistrationLock);
        if (std::find(mWakeups.begin(), mWakeups.end(), id) != mWakeups.end()) return;
        first = mWakeups.empty();
        mWakeups.push_back(id);
    }
    // One signal per batch of wake-ups is enough to end a sleep.
    if (first && !IsCurrentThread()) mWake->Signal();
}

void LayerTimer::ProcessPendingCallbacks() {
    // The active list belongs to the timer thread while it runs; a call from
    // a callback waits for the next tick.
    const STATE_T state = GetState();
    const bool threadRuns = state == STATE_STARTED || state == STATE_RUNNING;
    if ((threadRuns && !IsCurrentThread()) || mWalking) return;
    Lock guard(mRegistrationLock);
    applyPendingLocked();
}

void LayerTimer::applyPendingLocked() {
    const unsigned int tickCount = GetTickCount();
    for (CallBackInfo& info : mAdditions) {
        // The first call comes after (tick count mod interval) ticks.
        info.countdown = static_cast<int>(tickCount % static_cast<unsigned int>(info.interval));
        mActive.emplace(info.id, std::move(info));
        mActiveCount.fetch_add(1, std::memory_order_acq_rel);
    }
    mAdditions.clear();
    // A woken timer is due in the tick that follows.
    for (unsigned int id : mWakeups) {
        const auto range = mActive.equal_range(id);
        for (auto it = range.first; it != range.second; ++it) it->second.countdown = 0;
    }
    mWakeups.clear();
    for (auto& removal : mRemovals) {
        const auto found = mActive.find(removal.first);
        if (found == mActive.end()) continue;
        if (removal.second) removal.second->Release(static_cast<threading::EVENT>(kRemovalConfirmed));
        mActive.erase(found);
        mActiveCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    mRemovals.clear();
}

bool LayerTimer::removalPending(unsigned int id) const {
    Lock guard(mRegistrationLock);
    return mRemovals.find(id) != mRemovals.end();
}

void LayerTimer::checkDesktop() {
    if (mDesktop.IsInputDesktopSelected()) {
        mOnInputDesktop.store(true, std::memory_order_release);
    } else if (!mDesktop.SelectInputDesktop()) {
        mOnInputDesktop.store(false, std::memory_order_release);
    } else {
        const bool selected = mDesktop.IsInputDesktopSelected();
        mOnInputDesktop.store(selected, std::memory_order_release);
        if (selected) UserDesktop::GetCurrentDesktopName(mDesktopName);
    }
}

void LayerTimer::measureTick(std::uint64_t now) {
    if (mPreviousTickTime != 0) {
        const std::uint64_t due = mPreviousTickTime + mTick;
        const std::uint64_t deviation64 = now > due ? now - due : due - now;
        const std::uint32_t deviation = static_cast<std::uint32_t>(std::min<std::uint64_t>(deviation64, 0xFFFFFFFFu));
        mTotalDeviation.fetch_add(deviation, std::memory_order_acq_rel);
        mTickCount.fetch_add(1, std::memory_order_acq_rel);
        if (deviation > mMaxDeviation.load(std::memory_order_acquire))
            mMaxDeviation.store(deviation, std::memory_order_release);
    }
    mPreviousTickTime = now;
}

void LayerTimer::callIfFree(CallBackInfo& info) {
    // Removed meanwhile (also by a callback of this very tick): not called.
    if (removalPending(info.id)) return;
    TryLock lock(info.lock);
    // KillTimer registers its removal holding this lock: tested again under
    // it, a removal that has returned is never followed by a call.
    if (lock.taken() && removalPending(info.id)) return;
    if (!lock.taken()) {
        info.pending = true;
    } else {
        {
            time::StopWatch watch(info.profile);
            mCalling = &info;
            info.callback(info.argument, mCurrentTickTime);
            mCalling = nullptr;
        }
        info.pending = false;
    }
}

void LayerTimer::walkTimers() {
    mWalking = true;
    for (auto& entry : mActive) {
        CallBackInfo& info = entry.second;
        if (info.countdown == 0 || info.pending) {
            callIfFree(info);
            // The schedule stays as it was, whether or not the lock was free,
            // unless the call deferred the next one.
            if (info.countdown == 0) info.countdown = info.interval;
            if (info.deferral != 0) {
                info.countdown = static_cast<int>(info.deferral);
                info.deferral = 0;
            }
        }
        --info.countdown;
    }
    mWalking = false;
}

unsigned int LayerTimer::idleTicks() const {
    {
        Lock guard(mRegistrationLock);
        if (!mAdditions.empty() || !mRemovals.empty() || !mWakeups.empty()) return 0;
    }
    unsigned int idle = kNoTimerDue;
    for (const auto& entry : mActive) {
        const CallBackInfo& info = entry.second;
        // A call that found its lock busy is retried on the next tick.
        if (info.pending || info.countdown <= 0) return 0;
        idle = std::min(idle, static_cast<unsigned int>(info.countdown));
    }
    return idle;
}

void LayerTimer::skipTicks(unsigned int ticks) {
    for (auto& entry : mActive) entry.second.countdown -= static_cast<int>(ticks);
    mTickCount.fetch_add(ticks, std::memory_order_acq_rel);
    mPreviousTickTime += static_cast<std::uint64_t>(ticks) * mTick;
}

int LayerTimer::OnBeginThread() {
    std::uint64_t mark = time::time_qs();
    mDesktop.SelectInputDesktop();
    UserDesktop::GetCurrentDesktopName(mDesktopName);
    time::TickPacer pacer(mTick);
    const threading::EventList wake{mWake};
    while (!IsFinishRequested() && !mFinishEvent.IsSignaled()) {
        checkDesktop();
        mCurrentTickTime = time::time_qs();
        measureTick(mCurrentTickTime);
        ProcessPendingCallbacks();
        walkTimers();

        // Ticks in which no timer is due are slept through in one wait, and
        // with no timer at all the thread waits for a registration: an idle
        // timer does not wake. A registration or removal from another thread
        // ends the wait; the ticks that passed meanwhile are counted as if
        // they had run.
        const unsigned int idle = idleTicks();
        if (idle > 0) {
            const unsigned long waitMs = idle == kNoTimerDue
                                             ? static_cast<unsigned long>(threading::INFINITE_WAIT)
                                             : static_cast<unsigned long>(idle + 1) * (mTick / 1000);
            Wait(wake, waitMs);
            const std::uint64_t now = time::time_qs();
            const std::uint64_t passed = now > mCurrentTickTime ? (now - mCurrentTickTime) / mTick : 0;
            skipTicks(static_cast<unsigned int>(std::min<std::uint64_t>(passed, idle)));
            pacer = time::TickPacer(mTick);
            mark = time::time_qs();
            continue;
        }

        const std::uint64_t now = time::time_qs();
        const unsigned int sleepMs = pacer.Next(now > mark ? now - mark : 0);
        mark = time::time_qs();
        if (sleepMs > 0) Wait(EmptyEventList(), sleepMs);
    }
    return 0;
}

void LayerTimer::DumpProfile(void* object, const unsigned long long&) {
    LayerTimer* timer = static_cast<LayerTimer*>(object);
    std::vector<CallBackInfo*> timers;
    std::uint64_t total = 0;
    for (auto& entry : timer->mActive) {
        timers.push_back(&entry.second);
        total += entry.second.profile.mTotal;
    }
    std::stable_sort(timers.begin(), timers.end(),
                     [](const CallBackInfo* a, const CallBackInfo* b) { return a->profile.mTotal > b->profile.mTotal; });
    FullLog entry(LogProfile);
    entry.prefix(__FILE__, __LINE__) << "LayerTimer used " << static_cast<double>(total) / 200000.0
                                     << " percent of the available time of a single processor, in detail:" << std::endl
                                     << inct;
    const std::uint64_t percent = total / 100;
    for (CallBackInfo* info : timers) {
        // Below 100 us in all the shares mean nothing; they are shown as 0.
        const double share = percent ? static_cast<double>(info->profile.mTotal) / static_cast<double>(percent) : 0.0;
        entry << tab << share << " percent relative usage by \"" << info->name << "\"" << std::endl
              << inct << tab << "frequency: " << info->profile.mCount << ", max. spent time: " << info->profile.mMax
              << "qs, min. spent time: " << info->profile.mMin << "qs" << dect << std::endl;
        info->profile.Reset();
    }
    entry << dect;
}

bool LayerTimer::WithinConsoleSessionAndDesktop() const {
    return basic_service::GetCurrentInputSession() == basic_service::GetStartSession() &&
           mOnInputDesktop.load(std::memory_order_acquire);
}

bool LayerTimer::WithinStartSessionAndDesktop() const {
    const unsigned int start = basic_service::GetStartSession();
    if (!basic_service::IsRunningAsRemoteSession(static_cast<int>(start)) &&
        basic_service::GetCurrentInputSession() != start)
        return false;
    return mOnInputDesktop.load(std::memory_order_acquire);
}

std::string StackTimerName(const std::string& signature, int line) {
    const std::string name =
        signature.find('(') == std::string::npos ? signature : QualifiedFunctionName(signature.c_str());
    return name + " (Line " + std::to_string(line) + ")";
}

std::ostream& operator<<(std::ostream& os, const LayerTimer& timer) {
    const unsigned int ticks = timer.GetTickCount();
    os << "layer timer rised " << ticks << " events, herby a average variation of: "
       << (ticks ? timer.mTotalDeviation.load(std::memory_order_acquire) / ticks : 0)
       << "qs, max. variation: " << timer.mMaxDeviation.load(std::memory_order_acquire) << "qs, currently "
       << timer.GetActiveCount() << " active timer(s).";
    return os;
}

}  // namespace hx
