#pragma once
// A mutex in one 32-bit word whose uncontended lock and unlock are a single
// atomic step each, inline: the locks of the system are taken for short
// stretches many times per event, and the platform mutex costs a call and
// its type dispatch on both sides. A waiter sleeps on the word in the
// kernel (futex), so a contended lock costs what the platform one costs.
// ThreadSanitizer builds run the same word and tell the sanitizer what it
// does through its mutex annotations (HX_TSAN), so that it checks both the
// ordering the word gives and the order in which locks are taken.
//
// Taking the word is sequentially consistent, so that a lock can double as
// a flag that another thread reads after its own sequentially consistent
// step (the reader/writer lock's readers read it so, Lockable.h).

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// A ThreadSanitizer annotation of a lock of our own (__tsan_mutex_*); no
// code in other builds. Between an annotation's pre and post call the
// sanitizer ignores the lock's own atomic steps: what it learns is what the
// annotations say (who holds the lock, what each hold follows).
#define HX_TSAN(...) __VA_ARGS__
#else
#define HX_TSAN(...)
#endif

namespace hx {
namespace threading {

// Marks, for ThreadSanitizer, the locks a thread takes while one of these
// lives as ones whose order against the locks the thread already holds is
// not checked: each hold is told as a try, which adds no edge to the
// lock-order graph (the locks taken under them after it ends are checked).
// UnorderedLock makes one around its acquisition; a call that takes a lock
// inside (a signal's connect) may be wrapped in one, with the reason the
// pair never meets the other way round beside it. Nothing in other builds.
class OrderFreeHold {
public:
#if defined(__SANITIZE_THREAD__)
    OrderFreeHold() : mOuter(sActive) { sActive = true; }
    ~OrderFreeHold() { sActive = mOuter; }
    // The flags a hold is told with: a try while a mark lives.
    static unsigned Flags(unsigned flags) { return sActive ? flags | __tsan_mutex_try_lock : flags; }

private:
    bool mOuter;
    static inline thread_local bool sActive = false;
#else
    OrderFreeHold() {}
#endif
    OrderFreeHold(const OrderFreeHold&) = delete;
    OrderFreeHold& operator=(const OrderFreeHold&) = delete;
};

class WordMutex {
public:
#if defined(__SANITIZE_THREAD__)
    WordMutex() { __tsan_mutex_create(this, __tsan_mutex_not_static); }
    ~WordMutex() { __tsan_mutex_destroy(this, __tsan_mutex_not_static); }
#else
    WordMutex() = default;
#endif
    WordMutex(const WordMutex&) = delete;
    WordMutex& operator=(const WordMutex&) = delete;

    // Told to ThreadSanitizer as a blocking lock even when the word was
    // free: the lock-order check sees every hold, contended or not.
    // (A hold under an OrderFreeHold is told as a try.)
    void lock() {
        HX_TSAN(const unsigned flags = OrderFreeHold::Flags(0); __tsan_mutex_pre_lock(this, flags));
        std::uint32_t expected = kFree;
        if (!mState.compare_exchange_strong(expected, kLocked, std::memory_order_seq_cst, std::memory_order_relaxed))
            lockContended();
        HX_TSAN(__tsan_mutex_post_lock(this, flags, 0));
    }
    // A try adds no edge to ThreadSanitizer's lock-order graph.
    bool try_lock() {
        HX_TSAN(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock));
        std::uint32_t expected = kFree;
        const bool taken =
            mState.compare_exchange_strong(expected, kLocked, std::memory_order_seq_cst, std::memory_order_relaxed);
        HX_TSAN(__tsan_mutex_post_lock(
            this, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0));
        return taken;
    }
    void unlock() {
        HX_TSAN(__tsan_mutex_pre_unlock(this, 0));
        if (mState.exchange(kFree, std::memory_order_release) == kContended) wakeOne();
        HX_TSAN(__tsan_mutex_post_unlock(this, 0));
    }
    // True while some thread holds the word.
    bool held() const { return mState.load(std::memory_order_seq_cst) != kFree; }

private:
    // kContended: held, and a thread may sleep on the word.
    enum : std::uint32_t { kFree = 0, kLocked = 1, kContended = 2 };

    void lockContended();
    void wakeOne();

    std::atomic<std::uint32_t> mState{kFree};
};

}  // namespace threading
}  // namespace hx
