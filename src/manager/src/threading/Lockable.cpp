#include "threading/Lockable.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace hx {
namespace threading {

// ---- Lockable -------------------------------------------------------------

#if defined(__SANITIZE_THREAD__)
namespace {
// Read once, at the first lock of the process; on unless set to "0" (runs
// that look at races alone, as fast as the build goes).
bool orderChecked() {
    static const bool checks = [] {
        const char* value = std::getenv("HX_TSAN_LOCK_ORDER");
        return !(value && std::string(value) == "0");
    }();
    return checks;
}
}  // namespace

bool Lockable::checksOrder() { return orderChecked(); }
#endif

Lockable::Lockable(Waiting waiting)
    : mDepth(0), mOwner(NoThreadId()), mSpins(waiting == Waiting::SpinThenSleep) {}

Lockable::~Lockable() {}

void Lockable::acquireWaiting(ThreadId self) const {
    // Locks here guard short stretches (a queue push, a map lookup): trying
    // a little while before sleeping spares a waiter the trip through the
    // kernel when the holder is about to let go. While another thread holds
    // it, the tries only read the owner: a try writes the lock's cache line
    // and slows the holder down on its way out.
    for (int i = 0; i < kSpinTries; ++i) {
        if (pthread_equal(owner(), NoThreadId()) && mMutex.try_lock()) {
            entered(self);
            return;
        }
        cpuRelax();
    }
    mMutex.lock();
    entered(self);
}

bool Lockable::tryacquire_write() const {
    const ThreadId self = CurrentThreadId();
    if (pthread_equal(owner(), self)) {
        ++mDepth;
        return true;
    }
    if (!mMutex.try_lock()) return false;
    entered(self);
    return true;
}

// ---- ReaderWriterLockable -------------------------------------------------

namespace {

// What a reader/writer lock needs only on its slow paths (more readers than
// its fast slots, a writer waiting for readers to leave): a mutex and a
// condition variable, shared by the locks whose addresses fall in one
// stripe, so that each lock (one per addressable object) stays small and
// is cheap to make and end. A wake meant for another lock of the stripe is
// harmless: a waiter checks its own lock's count again. The table is never
// destroyed, since locks may still end during static destruction.
struct SideStripe {
    std::mutex mutex;
    std::condition_variable wake;
};

constexpr std::size_t kSideStripes = 64;

SideStripe& sideStripeOf(const void* lock) {
    static SideStripe* const table = new SideStripe[kSideStripes];
    return table[(reinterpret_cast<std::uintptr_t>(lock) >> 6) % kSideStripes];
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
namespace {
// The reads told to ThreadSanitizer on this thread. Its lock-order check
// keeps at most 64 locks held per thread, so a thread's reads beyond the
// first kToldReads it holds (nested reads of a deep tree) are not told: their
// order is not checked.
constexpr int kToldReads = 24;
thread_local const ReaderWriterLockable* tToldReads[kToldReads];
thread_local int tToldReadCount = 0;

// A hold told as a try when the order check is off, or under an
// OrderFreeHold: it adds no edge to the sanitizer's lock-order graph.
unsigned toldFlags(unsigned flags) {
    return orderChecked() ? OrderFreeHold::Flags(flags) : flags | __tsan_mutex_try_lock;
}
}  // namespace
#endif

inline void ReaderWriterLockable::toldReadLock() const {
#if defined(__SANITIZE_THREAD__)
    if (tToldReadCount == kToldReads) return;
    void* lock = const_cast<ReaderWriterLockable*>(this);
    __tsan_mutex_pre_lock(lock, toldFlags(__tsan_mutex_read_lock));
    __tsan_mutex_post_lock(lock, toldFlags(__tsan_mutex_read_lock), 0);
    tToldReads[tToldReadCount++] = this;
#endif
}

inline void ReaderWriterLockable::toldReadUnlock() const {
#if defined(__SANITIZE_THREAD__)
    for (int i = tToldReadCount - 1; i >= 0; --i) {
        if (tToldReads[i] != this) continue;
        tToldReads[i] = tToldReads[--tToldReadCount];
        void* lock = const_cast<ReaderWriterLockable*>(this);
        __tsan_mutex_pre_unlock(lock, __tsan_mutex_read_lock);
        __tsan_mutex_post_unlock(lock, __tsan_mutex_read_lock);
        return;
    }
#endif
}

ReaderWriterLockable::ReaderWriterLockable()
    : mReaderCount(0), mSetAside(0), mOverflowSize(0), mWritersWaiting(0) {
    for (auto& slot : mSlots) slot.store(NoThreadId(), std::memory_order_relaxed);
    HX_TSAN(__tsan_mutex_create(this, __tsan_mutex_not_static));
}

ReaderWriterLockable::~ReaderWriterLockable() { HX_TSAN(__tsan_mutex_destroy(this, __tsan_mutex_not_static)); }

bool ReaderWriterLockable::findReader(ThreadId id) const {
    for (const auto& slot : mSlots)
        if (pthread_equal(slot.load(std::memory_order_acquire), id)) return true;
    if (mOverflowSize.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> guard(sideStripeOf(this).mutex);
    return std::find_if(mOverflow.begin(), mOverflow.end(),
                        [id](ThreadId t) { return pthread_equal(t, id) != 0; }) != mOverflow.end();
}

void ReaderWriterLockable::addReader(ThreadId id) const {
    for (auto& slot : mSlots) {
        ThreadId expected = NoThreadId();
        if (slot.compare_exchange_strong(expected, id, std::memory_order_acq_rel)) return;
    }
    std::lock_guard<std::mutex> guard(sideStripeOf(this).mutex);
    mOverflow.push_back(id);
    mOverflowSize.store(static_cast<int>(mOverflow.size()), std::memory_order_release);
}

bool ReaderWriterLockable::removeReader(ThreadId id) const {
    for (auto& slot : mSlots) {
        // Only the thread itself ever clears its own slot, so a plain check
        // followed by the store cannot lose another thread's registration.
        if (pthread_equal(slot.load(std::memory_order_acquire), id)) {
            slot.store(NoThreadId(), std::memory_order_release);
            return true;
        }
    }
    if (mOverflowSize.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> guard(sideStripeOf(this).mutex);
    auto it = std::find_if(mOverflow.begin(), mOverflow.end(),
                           [id](ThreadId t) { return pthread_equal(t, id) != 0; });
    if (it == mOverflow.end()) return false;
    mOverflow.erase(it);
    mOverflowSize.store(static_cast<int>(mOverflow.size()), std::memory_order_release);
    return true;
}

void ReaderWriterLockable::dropCount() const {
    // The count is dropped before the waiters are read, and a writer counts
    // itself waiting before it reads the count (all sequentially consistent):
    // either the writer sees the count fall or this sees the writer.
    if (mReaderCount.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        mWritersWaiting.load(std::memory_order_seq_cst) != 0) {
        // Taking the wake mutex orders this against a writer that has just
        // seen a non-zero count and is about to wait.
        SideStripe& side = sideStripeOf(this);
        { std::lock_guard<std::mutex> guard(side.mutex); }
        side.wake.notify_all();
    }
}

void ReaderWriterLockable::sleepUntilNoReaders() const {
    mWritersWaiting.fetch_add(1, std::memory_order_seq_cst);
    {
        SideStripe& side = sideStripeOf(this);
        std::unique_lock<std::mutex> lock(side.mutex);
        side.wake.wait(lock, [this] { return mReaderCount.load(std::memory_order_seq_cst) == 0; });
    }
    mWritersWaiting.fetch_sub(1, std::memory_order_seq_cst);
}

bool ReaderWriterLockable::acquire_read() const {
    const ThreadId self = CurrentThreadId();
    if (mReaderCount.load(std::memory_order_acquire) != 0 && findReader(self)) return false;
    const bool writing = mWriterLock.heldByCaller();
    // Counted first, then the writer flag read; a writer sets its flag, then
    // reads the count (all sequentially consistent): either this sees the
    // writer, or the writer sees this reader and waits for it.
    mReaderCount.fetch_add(1, std::memory_order_seq_cst);
    if (!writerActive()) {
        addReader(self);
        toldReadLock();
        return true;
    }
    dropCount();
    // A new reader queues behind any writer, also one that still waits for readers.
    mWriterLock.acquire_write();
    mReaderCount.fetch_add(1, std::memory_order_acq_rel);
    addReader(self);
    // Told while the writer lock is still held, before any writer can see
    // this thread's count and take the lock for writing.
    if (!writing) toldReadLock();
    mWriterLock.release();
    return true;
}

void ReaderWriterLockable::release_read() const {
    if (mReaderCount.load(std::memory_order_acquire) == 0) return;
    if (removeReader(CurrentThreadId()) && !mWriterLock.heldByCaller()) toldReadUnlock();
    dropCount();
}

void ReaderWriterLockable::acquire_write() const {
    // Set our own read registration aside before blocking on the writer lock:
    // a reader waiting for the writer lock while still counted would deadlock
    // against a writer that waits for the readers to leave.
    const bool outermost = !mWriterLock.heldByCaller();
    const bool ownRead = isReader();
    if (ownRead) {
        // Set aside before the count drops: a writer that sees the count
        // drop also sees this thread's read section go on.
        mSetAside.fetch_add(1, std::memory_order_seq_cst);
        // Told before the count drops: a writer that sees it drop may be
        // told its hold at once.
        if (outermost) toldReadUnlock();
        dropCount();
    }
    mWriterLock.acquire_write();
    waitForNoReaders();
    if (outermost) {
        // The writer lock (a mutex of its own to the sanitizer) is held
        // already: the lock-order check sees it taken before this one.
        HX_TSAN(__tsan_mutex_pre_lock(const_cast<ReaderWriterLockable*>(this), toldFlags(0));
                __tsan_mutex_post_lock(const_cast<ReaderWriterLockable*>(this), toldFlags(0), 0));
    }
    if (ownRead) {
        mReaderCount.fetch_add(1, std::memory_order_acq_rel);
        mSetAside.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ReaderWriterLockable::release() const {
    if (mWriterLock.heldByCaller() && mWriterLock.mDepth == 1) {
        HX_TSAN(__tsan_mutex_pre_unlock(const_cast<ReaderWriterLockable*>(this), 0);
                __tsan_mutex_post_unlock(const_cast<ReaderWriterLockable*>(this), 0));
        // A registration kept through the write reads on (no writer can
        // take the lock while it counts).
        if (isReader()) toldReadLock();
    }
    mWriterLock.release();
}

// ---- guards ---------------------------------------------------------------

ReaderLock::ReaderLock(const ReaderWriterLockable* lock) : mLock(nullptr) {
    if (lock && lock->acquire_read()) mLock = lock;
}

ReaderLock::~ReaderLock() {
    if (mLock) mLock->release_read();
}

UpgradeReaderLock::UpgradeReaderLock(const ReaderWriterLockable* lock) : mLock(lock), mWasReader(nullptr) {
    if (!mLock) return;
    if (mLock->mReaderCount.load(std::memory_order_acquire) != 0 && mLock->removeReader(CurrentThreadId())) {
        mWasReader = mLock;
        // Set aside for the scope, before the count drops (see acquire_write).
        mLock->mSetAside.fetch_add(1, std::memory_order_seq_cst);
        if (!mLock->mWriterLock.heldByCaller()) mLock->toldReadUnlock();
        mLock->dropCount();
    }
    mLock->acquire_write();
}

UpgradeReaderLock::~UpgradeReaderLock() {
    if (!mLock) return;
    mLock->release();
    if (!mWasReader) return;
    mWasReader->acquire_read();
    mWasReader->mSetAside.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace threading
}  // namespace hx
