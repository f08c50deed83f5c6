#include "threading/WordMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hx {
namespace threading {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the kernel waits on the word itself");

std::uint32_t* wordOf(std::atomic<std::uint32_t>& state) { return reinterpret_cast<std::uint32_t*>(&state); }

}  // namespace

void WordMutex::lockContended() {
    // Whoever takes the word from here on marks it contended, so that its
    // unlock wakes the next sleeper (at worst once too often). A wait that
    // finds the word changed, or is interrupted, simply tries again.
    while (mState.exchange(kContended, std::memory_order_seq_cst) != kFree)
        syscall(SYS_futex, wordOf(mState), FUTEX_WAIT_PRIVATE, kContended, nullptr, nullptr, 0);
}

void WordMutex::wakeOne() { syscall(SYS_futex, wordOf(mState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace threading
}  // namespace hx
