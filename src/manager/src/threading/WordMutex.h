#pragma once
// A mutex in one 32-bit word whose uncontended lock and unlock are a single
// atomic step each, inline: the locks of the system are taken for short
// stretches many times per event, and the platform mutex costs a call and
// its type dispatch on both sides. A waiter sleeps on the word in the
// kernel (futex), so a contended lock costs what the platform one costs.
// ThreadSanitizer builds keep the platform mutex, whose lock order the
// sanitizer checks.
//
// Taking the word is sequentially consistent, so that a lock can double as
// a flag that another thread reads after its own sequentially consistent
// step (the reader/writer lock's readers read it so, Lockable.h).

#include <atomic>
#include <cstdint>
#include <mutex>

namespace hx {
namespace threading {

#if defined(__SANITIZE_THREAD__)
typedef std::mutex WordMutex;
#else
class WordMutex {
public:
    WordMutex() = default;
    WordMutex(const WordMutex&) = delete;
    WordMutex& operator=(const WordMutex&) = delete;

    void lock() {
        std::uint32_t expected = kFree;
        if (!mState.compare_exchange_strong(expected, kLocked, std::memory_order_seq_cst, std::memory_order_relaxed))
            lockContended();
    }
    bool try_lock() {
        std::uint32_t expected = kFree;
        return mState.compare_exchange_strong(expected, kLocked, std::memory_order_seq_cst, std::memory_order_relaxed);
    }
    void unlock() {
        if (mState.exchange(kFree, std::memory_order_release) == kContended) wakeOne();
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
#endif

}  // namespace threading
}  // namespace hx
