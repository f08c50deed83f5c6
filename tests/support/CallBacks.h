#pragma once
// Queued callbacks made of plain functions, for tests of thread objects.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "smart_ptr.h"
#include "threading/ThreadCallBack.h"
#include "threading/ThreadObj.h"

namespace hx_test {

class FunctionCallBack : public hx::threading::ThreadCallBackBase {
public:
    explicit FunctionCallBack(std::function<void()> fn) : mFn(std::move(fn)) {}
    void emit() const override { mFn(); }

private:
    std::function<void()> mFn;
};

inline hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> MakeCallBack(std::function<void()> fn) {
    return hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new FunctionCallBack(std::move(fn)));
}

// Runs fn on t's thread and waits until it has run; false when the thread
// refused the call or had not run it within 30 s.
inline bool RunOnThread(hx::threading::ThreadObj& t, std::function<void()> fn) {
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    done->IncrementTicks(1);
    // Shared with the call, which may still run after a wait that gave up.
    std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
    if (!t.ScheduleOperation(MakeCallBack([ran, fn = std::move(fn)] {
                                 fn();
                                 ran->store(true);
                             }),
                             done)) {
        return false;
    }
    return hx::threading::WaitForObject(done, 30000) == hx::threading::EVENT_SIGNALED && ran->load();
}

// A thread on which a test has packets delivered (a sink connected with the
// thread's description) instead of on the sending thread. Settle() returns
// once the thread has run everything queued to it so far, and what that
// queued to it in turn: it runs its queue until it is empty.
class DeliveryThread {
public:
    DeliveryThread() { mThread.Start(); }
    ~DeliveryThread() { mThread.FinishThread(0); }
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;

    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> Description() const { return mThread.GetDescription(); }
    // False when the thread did not run within RunOnThread's bound.
    bool Settle() {
        hx::threading::ThreadObj& thread = mThread;
        return RunOnThread(thread, [&thread] { thread.ExecuteFuncQueue(); });
    }

private:
    hx::threading::ThreadObj mThread;
};

}  // namespace hx_test
