#pragma once
// sl::ReportGate: lets a transport's workers report upward while its owner
// may cut it off at any time. A thread makes reports only while it is
// inside the gate (a Scope that entered); Close shuts the gate and waits
// until the threads inside have left, not counting its own caller, which
// may be inside already (a report that ends in the owner's close). Once
// closed, no Scope enters again.
//
// A report made under the stack's locks passes through a LockedScope: it
// enters, takes the locks, and reports only if the gate is still open once
// it holds them. An owner that closes the gate while it holds those locks
// itself (a transport replaced inside a locked Connect) therefore need not,
// and must not, wait: the threads inside wait for its locks and leave
// without reporting once they have them.

#include <atomic>
#include <optional>

#include "stack/TransportStackPolicy.h"

namespace sl {

class ReportGate {
public:
    ReportGate() {}
    ReportGate(const ReportGate&) = delete;
    ReportGate& operator=(const ReportGate&) = delete;

    // One pass through the gate: true (operator bool) when it entered.
    class Scope {
    public:
        explicit Scope(ReportGate& gate) : mGate(gate), mEntered(gate.Enter()) {}
        ~Scope() {
            if (mEntered) mGate.Leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        explicit operator bool() const { return mEntered; }

    private:
        ReportGate& mGate;
        bool mEntered;
    };

    // A pass that takes stack locks once inside (Take, once): the report it
    // guards runs only when Take answers true.
    class LockedScope {
    public:
        explicit LockedScope(ReportGate& gate) : mGate(gate), mScope(gate) {}
        LockedScope(const LockedScope&) = delete;
        LockedScope& operator=(const LockedScope&) = delete;
        bool Entered() const { return static_cast<bool>(mScope); }
        // Takes the locks given (each may be null) in that order; true when
        // the pass entered and the gate was still open once they were held.
        // Otherwise it holds none of them.
        bool Take(const StackLock* control, const StackLock* write, const StackLock* state) {
            if (!mScope) return false;
            mLocks.emplace(control, write, state);
            // Sequentially consistent against Close's store: a pass that
            // Close did not wait for sees the gate shut here.
            if (!mGate.mClosed.load()) return true;
            mLocks.reset();
            return false;
        }

    private:
        ReportGate& mGate;
        Scope mScope;
        std::optional<StackLocks3> mLocks;
    };

    // Shuts the gate and waits for the other threads inside it; meanwhile
    // this thread runs its queued callbacks, which such a report may wait for.
    // With ownerHoldsLocks the caller holds every lock the reports take: it
    // only shuts the gate (no report is under way, and the threads inside
    // report nothing once they get the locks).
    void Close(bool ownerHoldsLocks = false);
    bool IsClosed() const { return mClosed.load(); }
    // Threads inside the gate (its owner's own passes too).
    int Inside() const { return mInside.load(); }

private:
    bool Enter();
    void Leave();

    std::atomic<int> mInside{0};
    std::atomic<bool> mClosed{false};
};

}  // namespace sl
