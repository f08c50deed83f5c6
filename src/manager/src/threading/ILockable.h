#pragma once
// A lock that can only be tried, with or without a bounded wait; implemented
// by objects whose lock lives outside the process.

namespace hx {
namespace threading {

class ILockable {
public:
    virtual ~ILockable() {}
    // True when the calling thread now holds the lock; never waits.
    virtual bool TryAcquire() = 0;
    // True when the calling thread now holds the lock, waiting at most ms milliseconds.
    virtual bool TryAcquire(unsigned ms) = 0;
    // Gives the lock back when this object holds it.
    virtual void Release() = 0;
};

}  // namespace threading
}  // namespace hx
