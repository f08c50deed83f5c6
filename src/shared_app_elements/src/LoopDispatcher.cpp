/*
 * Turns a function object into an operation of the message loop, either queued at once (Post) or
 * prepared now and handed over later, perhaps by another thread (Prepare, then Schedule). Both
 * ways name the dispatcher as the receiver.
 */
#include "LoopDispatcher.h"

#include "MessageLoop.h"
#include "delegate/Signal.h"

namespace {

hx::MessageLoop& Loop() { return *hx::MessageLoop::GetDynamicSingletonPtr(); }

}  // namespace

bool LoopDispatcher::OnLoopThread() { return Loop().IsCurrentThread(); }

bool LoopDispatcher::Post(std::function<void()> call) {
    hx::MessageLoop& loop = Loop();
    if (loop.IsCurrentThread()) return false;
    loop.Execute(this, &LoopDispatcher::run, std::move(call));
    return true;
}

hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> LoopDispatcher::Prepare(std::function<void()> call) {
    typedef hx::delegate::SignalBase<true, std::function<void()>> Sig;
    // Binding the receiver here, and not in Schedule, lets a holder keep the result without
    // knowing this object.
    return Sig::PrepareCrossThreadCallback(Sig::MakeMemento(this, &LoopDispatcher::run), call, 0ul);
}

void LoopDispatcher::Schedule(const hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>& prepared) {
    // Without a loop (the process is ending) the call is dropped.
    if (hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr()) loop->ScheduleOperation(prepared);
}
