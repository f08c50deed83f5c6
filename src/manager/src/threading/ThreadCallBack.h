#pragma once
// The unit of work that thread objects queue: a counted object whose emit()
// runs on the thread that takes it from the queue.

#include "smart_ptr.h"

namespace hx {
namespace threading {

class ThreadCallBackBase : public smart_ptr::Obj {
public:
    ThreadCallBackBase() : mSec(0), mUsec(0) {}
    ~ThreadCallBackBase() override {}

    // Runs the callback.
    virtual void emit() const = 0;

    // The delay given at construction, as whole seconds and remaining
    // microseconds. Thread objects do not read it.
    long seconds() const { return mSec; }
    long microseconds() const { return mUsec; }

protected:
    void setDelayMs(unsigned long ms) {
        mSec = static_cast<long>(ms / 1000);
        mUsec = static_cast<long>((ms % 1000) * 1000);
    }

    long mSec;
    long mUsec;
};

}  // namespace threading
}  // namespace hx
