#include "LoopDispatcher.h"

#include "MessageLoop.h"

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
