/*
 * Keeps a per-thread list of held stack locks, so that a lock taken out of rank order is counted
 * and logged before the thread can block on it. A checked acquire compares ranks, takes the real
 * lock, then notes it; a noted release drops the note before it unlocks. A violation is reported
 * and the lock is taken all the same. The state names for logs and the counter behind accept
 * handles are here too.
 */
#include "stack/TransportStackPolicy.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <vector>

#include "FullLog.h"

namespace sl {

namespace {
std::atomic<std::uint32_t> g_nextAcceptHandle{0};

std::atomic<long> g_orderViolations{0};

// The stack locks the calling thread holds, with their depth.
struct HeldLock {
    const StackLock* lock;
    const void* stack;
    int rank;
    int depth;
};
thread_local std::vector<HeldLock> t_held;
}  // namespace

std::ostream& operator<<(std::ostream& os, State state) {
    static const char* const names[] = {"CLOSED", "LISTENING", "ACCEPTING", "CONNECTING", "CONNECTED", "CLOSING"};
    if (state >= CLOSED && state <= CLOSING) return os << names[state];
    return os << "unknown State id (" << static_cast<std::int32_t>(state) << ")";
}

AcceptHandle::AcceptHandle() : mHandle(g_nextAcceptHandle.fetch_add(1, std::memory_order_acq_rel) + 1) {}

// Built from a value, so it draws no number from the counter.
const AcceptHandle AcceptHandle::m_invalidHandle(0xFFFFFFFFu);

void StackLock::EnableOrderCheck(bool on) { sOrderCheck.store(on, std::memory_order_release); }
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
    // Loading first spares a store to the shared flag on every acquire after the first.
    if (!sAnyNoted.load(std::memory_order_relaxed)) sAnyNoted.store(true, std::memory_order_relaxed);
    for (HeldLock& h : t_held) {
        if (h.lock == this) {
            ++h.depth;
            return;
        }
    }
    t_held.push_back(HeldLock{this, mStack, mRank, 1});
}

void StackLock::acquireChecked() const {
    checkOrder();
    Lockable::acquire_write();
    noteAcquired();
}

bool StackLock::tryacquire_write() const {
    // A try does not wait, so its order goes unchecked; it is still noted for later checks.
    if (!Lockable::tryacquire_write()) return false;
    if (OrderCheckEnabled()) noteAcquired();
    return true;
}

void StackLock::releaseNoted() const {
    for (auto it = t_held.begin(); it != t_held.end(); ++it) {
        if (it->lock == this) {
            // Taken twice, a lock has depth 2 and stays listed until its second release.
            if (--it->depth == 0) t_held.erase(it);
            break;
        }
    }
    Lockable::release();
}

}  // namespace sl
