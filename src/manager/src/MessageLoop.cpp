/*
 * Runs the loop body on the adopted thread through ThreadObj; mStartEvent tells waiters that the
 * body has begun, and mExitCode carries Stop's code back to Start.
 */
#include "MessageLoop.h"

namespace hx {

using namespace threading;

MessageLoop::MessageLoop() : mStartEvent(new CountableEvent), mExitCode(0) {
    mStartEvent->IncrementTicks(1);
    AssignCurrentThread();
}

MessageLoop::~MessageLoop() {
    const STATE_T state = GetState();
    if (state == STATE_STARTED || state == STATE_RUNNING) EndForAssignedThread();
    ISingleton<MessageLoop>* self = this;
    // Clears the singleton pointer only while it still points to this loop.
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

int MessageLoop::Start() {
    ThreadObj::Start();
    return mExitCode.load(std::memory_order_acquire);
}

int MessageLoop::Stop(int exitCode) {
    // Stored before the finish request, so that Start finds it once the body ends.
    mExitCode.store(exitCode, std::memory_order_release);
    RequestFinish();
    return 0;
}

int MessageLoop::WaitUntilStart() { return WaitForObject(mStartEvent, 0xFFFFFFFFu); }

int MessageLoop::OnBeginThread() {
    mStartEvent->DecrementTicks();
    const int result = ThreadObj::OnBeginThread();
    // A later WaitUntilStart waits for the next start.
    mStartEvent->IncrementTicks(1);
    return result;
}

}  // namespace hx
