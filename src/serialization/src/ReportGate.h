#pragma once
// sl::ReportGate: lets a transport's workers report upward while its owner
// may cut it off at any time. A thread makes reports only while it is
// inside the gate (a Scope that entered); Close shuts the gate and waits
// until the threads inside have left, not counting its own caller, which
// may be inside already (a report that ends in the owner's close). Once
// closed, no Scope enters again.

#include <atomic>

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

    // Shuts the gate and waits for the other threads inside it; meanwhile
    // this thread runs its queued callbacks, which such a report may wait for.
    void Close();
    bool IsClosed() const { return mClosed.load(); }

private:
    bool Enter();
    void Leave();

    std::atomic<int> mInside{0};
    std::atomic<bool> mClosed{false};
};

}  // namespace sl
