#pragma once
// LoopDispatcher: runs its owner's calls on the process-wide message loop's
// thread. Post runs nothing on that thread (the caller goes on at once);
// from any other thread it queues a copy of the call behind this object's
// delivery gate. Close drops every call still queued and waits for one
// running on another thread; the owner closes it first in its destructor.
// The state machines use it so that every dispatch runs on one thread.

#include <functional>

#include "delegate/SignalObserver.h"
#include "smart_ptr.h"
#include "threading/ThreadCallBack.h"

class LoopDispatcher : public hx::delegate::comfort::CallBack {
public:
    LoopDispatcher() {}
    ~LoopDispatcher() { disconnect_all(); }
    LoopDispatcher(const LoopDispatcher&) = delete;
    LoopDispatcher& operator=(const LoopDispatcher&) = delete;

    // False on the loop's thread; otherwise queues call and returns true.
    bool Post(std::function<void()> call);
    // A call that runs call on the loop's thread once handed to Schedule
    // (from any thread), unless this dispatcher was closed since Prepare.
    hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> Prepare(std::function<void()> call);
    static void Schedule(const hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>& prepared);
    // Drops the queued calls; later posts are taken again.
    void Close() { disconnect_all(); }
    // True when the calling thread is the loop's.
    static bool OnLoopThread();

private:
    void run(std::function<void()> call) { call(); }
};
