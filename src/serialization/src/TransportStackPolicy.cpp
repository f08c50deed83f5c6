#include "TransportStackPolicy.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <vector>

#include "FullLog.h"

namespace sl {

namespace {
std::atomic<std::uint32_t> g_nextAcceptHandle{0};

std::atomic<bool> g_orderCheck{false};
std::atomic<long> g_orderViolations{0};

// The stack locks the calling thread holds, with their depth.
struct HeldLock {
    const StackLock* lock;
    const void* stack;
    int rank;
    int depth;
};
thread_local std::vector<HeldLock> t_held;
// Set by the first lock ever noted: until then no thread's list holds one,
// and a release need not look (the list is a thread-local object whose
// every use checks that it has been made).
std::atomic<bool> g_anyNoted{false};
}  // namespace

std::ostream& operator<<(std::ostream& os, State state) {
    static const char* const names[] = {"CLOSED", "LISTENING", "ACCEPTING", "CONNECTING", "CONNECTED", "CLOSING"};
    if (state >= CLOSED && state <= CLOSING) return os << names[state];
    return os << "unknown State id (" << static_cast<std::int32_t>(state) << ")";
}

AcceptHandle::AcceptHandle() : mHandle(g_nextAcceptHandle.fetch_add(1, std::memory_order_acq_rel) + 1) {}

const AcceptHandle AcceptHandle::m_invalidHandle(0xFFFFFFFFu);

void StackLock::EnableOrderCheck(bool on) { g_orderCheck.store(on, std::memory_order_release); }
bool StackLock::OrderCheckEnabled() { return g_orderCheck.load(std::memory_order_acquire); }
long StackLock::OrderViolations() { return g_orderViolations.load(std::memory_order_acquire); }

void StackLock::checkOrder() const {
    bool holdsThis = false;
    const HeldLock* higher = nullptr;
    for (const HeldLock& h : t_held) {
        if (h.lock == this) holdsThis = true;
        if (h.stack == mStack && h.rank > mRank) higher = &h;
    }
    // Taking a lock again never blocks; taking a lower one under a higher
    // one of the same stack is the inversion that can deadlock.
    if (!holdsThis && higher) {
        g_orderViolations.fetch_add(1, std::memory_order_acq_rel);
        HX_LOG(hx::LogError) << "stack lock order violated: rank " << mRank << " taken while holding rank "
                             << higher->rank << " of stack " << mStack << std::endl;
    }
}

void StackLock::noteAcquired() const {
    if (!g_anyNoted.load(std::memory_order_relaxed)) g_anyNoted.store(true, std::memory_order_relaxed);
    for (HeldLock& h : t_held) {
        if (h.lock == this) {
            ++h.depth;
            return;
        }
    }
    t_held.push_back(HeldLock{this, mStack, mRank, 1});
}

// The held-lock list serves the order check only: with the check off (the
// default) locks are neither noted nor looked up.
void StackLock::acquire_write() const {
    if (!OrderCheckEnabled()) {
        Lockable::acquire_write();
        return;
    }
    checkOrder();
    Lockable::acquire_write();
    noteAcquired();
}

bool StackLock::tryacquire_write() const {
    if (!Lockable::tryacquire_write()) return false;
    if (OrderCheckEnabled()) noteAcquired();
    return true;
}

void StackLock::release() const {
    // A lock noted while the check was on is still taken off the list.
    if (!g_anyNoted.load(std::memory_order_relaxed)) {
        Lockable::release();
        return;
    }
    for (auto it = t_held.begin(); it != t_held.end(); ++it) {
        if (it->lock == this) {
            if (--it->depth == 0) t_held.erase(it);
            break;
        }
    }
    Lockable::release();
}

}  // namespace sl
