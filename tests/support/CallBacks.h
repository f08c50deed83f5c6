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

}  // namespace hx_test
