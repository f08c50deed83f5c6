#pragma once
// The locks of the system: a recursive lock, a reader/writer lock that is
// re-entrant for readers and writers, their scoped guards, and an atomic counter.

#include <atomic>
#include <vector>

#include "threading/ThreadId.h"
#include "threading/WordMutex.h"

namespace hx {
namespace threading {

// Tells the processor that the caller is spinning on a value another core
// will change (a pause between tries).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A recursive lock that remembers its owner and how deep it is held.
class Lockable {
public:
    // How a thread waits for the lock while another holds it.
    enum class Waiting {
        // Tries a little while, then sleeps: for short holds met by few threads.
        SpinThenSleep,
        // Sleeps at once: for holds that may be long, or that a burst of
        // threads meets one after the other (a spinning waiter reads the
        // lock's line while the holder works and takes the lock at its first
        // gap, so the lock and what it guards change cores on every hold).
        Sleep
    };

    Lockable() : Lockable(Waiting::SpinThenSleep) {}
    explicit Lockable(Waiting waiting);
    ~Lockable();
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;

    // Takes the lock, blocking; the owning thread may take it again.
    void acquire_write() const {
        const ThreadId self = CurrentThreadId();
        // The holder entering again only counts: the mutex is taken once per
        // outermost hold (nothing but this class touches it). Only this
        // thread stores its own id as the owner, so a plain read is exact.
        if (pthread_equal(owner(), self)) {
            ++mDepth;
            return;
        }
        if (mSpins && !checksOrder()) {
            // A free lock is taken inline; a held one is tried a little
            // while before the thread sleeps.
            if (mMutex.try_lock()) {
                entered(self);
                return;
            }
            acquireWaiting(self);
            return;
        }
#if defined(__SANITIZE_THREAD__)
        // With the order check off, a free lock is taken with a try, which
        // adds no edge to ThreadSanitizer's lock-order graph.
        if (!checksOrder() && mMutex.try_lock()) {
            entered(self);
            return;
        }
#endif
        // Blocking on the mutex tries to take it first anyway: the
        // uncontended hold costs one locked instruction here, one in release.
        mMutex.lock();
        entered(self);
    }
    // Takes the lock only if that needs no waiting; true when taken.
    bool tryacquire_write() const;
    // Gives up one level of the lock.
    void release() const {
        // Only the holder releases; from any other thread it changes nothing.
        if (!heldByCaller()) return;
        if (mDepth > 1) {
            --mDepth;
            return;
        }
        mOwner.store(NoThreadId(), std::memory_order_release);
        mDepth = 0;
        mMutex.unlock();
    }

    // The thread that holds the lock, or NoThreadId().
    ThreadId owner() const { return mOwner.load(std::memory_order_acquire); }
    // True when the calling thread holds the lock.
    bool heldByCaller() const { return pthread_equal(owner(), CurrentThreadId()) != 0; }

private:
    // Tries before acquire_write sleeps on a held lock.
    static constexpr int kSpinTries = 100;

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer learns the order of locks from blocking acquisitions
    // only (a successful try adds no edge to its lock graph). Its build
    // checks that order unless HX_TSAN_LOCK_ORDER=0 is set: every
    // acquisition then blocks (is told to the sanitizer as blocking).
    static bool checksOrder();
#else
    static constexpr bool checksOrder() { return false; }
#endif

    // acquire_write on a held lock that spins: the tries, then the sleep.
    void acquireWaiting(ThreadId self) const;
    // Counts the first level of a hold by self, the mutex just taken.
    void entered(ThreadId self) const {
        mDepth = 1;
        mOwner.store(self, std::memory_order_release);
    }

    // A reader/writer lock's readers read its writer lock's word.
    friend class ReaderWriterLockable;

    // Taken once per outermost hold: the recursion is counted in mDepth.
    mutable WordMutex mMutex;
    mutable int mDepth;
    mutable std::atomic<ThreadId> mOwner;
    const bool mSpins;
};

// Holds a Lockable for the length of a scope; a null lock is allowed.
template <class L>
class BasicLock {
public:
    explicit BasicLock(const L* lock) : mLock(lock) {
        if (mLock) mLock->acquire_write();
    }
    explicit BasicLock(const L& lock) : BasicLock(&lock) {}
    ~BasicLock() {
        if (mLock) mLock->release();
    }
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

private:
    const L* mLock;
};

typedef BasicLock<Lockable> Lock;

// Holds a lock (Lockable or the write side of a ReaderWriterLockable) for a
// scope like BasicLock, but ThreadSanitizer's lock-order check does not
// learn the locks the thread holds already as coming before it. Only for a
// pair of locks that is shown never to be taken the other way round on the
// same two objects (say why beside each use): a pair that can is a deadlock
// to mend, not to hide. The same as BasicLock in other builds.
template <class L>
class UnorderedLock {
public:
    explicit UnorderedLock(const L* lock) : mLock(lock) {
        if (!mLock) return;
        OrderFreeHold unordered;
        mLock->acquire_write();
    }
    ~UnorderedLock() {
        if (mLock) mLock->release();
    }
    UnorderedLock(const UnorderedLock&) = delete;
    UnorderedLock& operator=(const UnorderedLock&) = delete;

private:
    const L* mLock;
};

// Many readers or one writer. A reader takes no lock while no writer is
// active. Readers are registered per thread, so a thread that reads may read
// again, take the write lock, or upgrade; a writer holds the (recursive)
// writer lock for its whole write section and waits until no other thread
// reads. A thread never blocks on the writer lock while it still
// counts as a reader, so two readers that both upgrade cannot deadlock.
class ReaderWriterLockable {
public:
    ReaderWriterLockable();
    ~ReaderWriterLockable();
    ReaderWriterLockable(const ReaderWriterLockable&) = delete;
    ReaderWriterLockable& operator=(const ReaderWriterLockable&) = delete;

    // Registers the calling thread as a reader. True when this call did so
    // (the caller must release_read), false when it already read.
    bool acquire_read() const;
    // Ends the calling thread's read registration.
    void release_read() const;
    // Takes the write lock; a reading caller's own registration is set aside
    // while it waits and counts again once it writes.
    void acquire_write() const;
    // Gives up one level of the write lock.
    void release() const;

    // True when the calling thread is registered as a reader.
    bool isReader() const {
        return mReaderCount.load(std::memory_order_acquire) != 0 && findReader(CurrentThreadId());
    }
    // Number of read registrations.
    long readerCount() const { return mReaderCount.load(std::memory_order_acquire); }
    // Number of threads whose read registration is set aside for a write
    // (acquire_write by a reader, until it writes; UpgradeReaderLock, for
    // its scope). While a thread holds the write lock, the threads inside a
    // read section are itself (isReader) and these.
    long setAsideCount() const { return mSetAside.load(std::memory_order_seq_cst); }

private:
    friend class UpgradeReaderLock;
    // Enough for the readers one object meets at once; more overflow.
    static constexpr int kFastSlots = 6;

    bool findReader(ThreadId id) const;
    void addReader(ThreadId id) const;
    // Removes id's registration from the table; true when it was there.
    bool removeReader(ThreadId id) const;
    void dropCount() const;
    // Returns once no thread reads (the caller holds the writer lock).
    void waitForNoReaders() const {
        if (mReaderCount.load(std::memory_order_seq_cst) != 0) sleepUntilNoReaders();
    }
    void sleepUntilNoReaders() const;

    // The first readers sit in a lock-free table so that a nested read is a
    // plain scan; any further ones go to an overflow list, guarded by the
    // lock's shared side mutex (see Lockable.cpp).
    mutable std::atomic<ThreadId> mSlots[kFastSlots];
    mutable std::atomic<long> mReaderCount;
    mutable std::atomic<long> mSetAside;
    mutable std::vector<ThreadId> mOverflow;
    mutable std::atomic<int> mOverflowSize;

    // True while a thread holds the writer lock: a new reader that sees it
    // queues behind the writer on the writer lock; otherwise it registers
    // without taking any lock. The writer lock's own word says so, set in
    // the same atomic step that takes it (a reader that holds the writer
    // lock for a moment to register makes others queue for that moment).
    bool writerActive() const { return mWriterLock.mMutex.held(); }

    // What ThreadSanitizer is told of this lock (nothing in other builds):
    // the lock itself is its mutex, taken for reading by each registration
    // of a thread that does not write, and for writing by the outermost
    // write once no other thread reads. A writing thread's own registration
    // is set aside for the sanitizer while it writes (readers and a writer
    // never hold one lock at once in its model). See Lockable.cpp.
    void toldReadLock() const;
    void toldReadUnlock() const;

    Lockable mWriterLock;
    // Writers waiting for the readers to leave; the last reader wakes them
    // through the shared side condition variable.
    mutable std::atomic<int> mWritersWaiting;
};

// Holds a read lock for a scope, unless the thread already read.
class ReaderLock {
public:
    explicit ReaderLock(const ReaderWriterLockable* lock);
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    const ReaderWriterLockable* mLock;
};

// Holds the write lock for a scope; a reading thread gives its registration up
// for the scope and reads again at its end.
class UpgradeReaderLock {
public:
    explicit UpgradeReaderLock(const ReaderWriterLockable* lock);
    ~UpgradeReaderLock();
    UpgradeReaderLock(const UpgradeReaderLock&) = delete;
    UpgradeReaderLock& operator=(const UpgradeReaderLock&) = delete;

private:
    const ReaderWriterLockable* mLock;
    const ReaderWriterLockable* mWasReader;
};

typedef BasicLock<ReaderWriterLockable> WriterLock;

// A counter whose every operation is atomic.
template <class T>
class SaveCounterBase {
public:
    explicit SaveCounterBase(T value = T()) : mValue(value) {}
    T get() const { return mValue.load(std::memory_order_acquire); }
    void set(T v) { mValue.store(v, std::memory_order_release); }
    T exchange(T v) { return mValue.exchange(v, std::memory_order_acq_rel); }
    T increment() { return mValue.fetch_add(1, std::memory_order_acq_rel) + 1; }
    T decrement() { return mValue.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    T add(T v) { return mValue.fetch_add(v, std::memory_order_acq_rel) + v; }
    operator T() const { return get(); }

private:
    std::atomic<T> mValue;
};

}  // namespace threading
}  // namespace hx
