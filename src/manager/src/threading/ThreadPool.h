#pragma once
// The worker pool: runs short or blocking jobs away from the caller's thread.
// Workers are made one at a time on demand, up to a maximum, and live until
// the pool is destroyed; all of them take jobs from one shared first-in,
// first-out queue. An idle worker waits for its wake event (one tick: idle;
// none: at work); Execute wakes the oldest idle worker or adds one.
//
//     hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&Probe, route);
//     pool->Execute(job, doneEvent, true);   // doneEvent counted down after the job

#include <list>
#include <utility>

#include "ISingleton.h"
#include "delegate/Signal.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadCallBack.h"
#include "threading/ThreadObj.h"

namespace hx {
namespace threading {

class ThreadPoolHelper;

// The pool: its workers in order of creation, and the most that Execute makes.
class ThreadPoolBase : private Lockable {
public:
    typedef smart_ptr::Ptr<ThreadCallBackBase> JobPtr;
    typedef smart_ptr::Ptr<CountableEvent> EventPtr;

    explicit ThreadPoolBase(unsigned int maximum);
    // Finishes and deletes the workers one after the other, outside the
    // pool's lock; jobs still queued stay queued, unrun.
    virtual ~ThreadPoolBase();
    ThreadPoolBase(const ThreadPoolBase&) = delete;
    ThreadPoolBase& operator=(const ThreadPoolBase&) = delete;

    // With queue set, queues job (raising done by one tick; done is counted
    // down once the job has run); then wakes the oldest idle worker, or adds
    // a worker while there are fewer than the maximum. Otherwise the job
    // waits for the first worker to finish its job.
    void Execute(const JobPtr& job, const EventPtr& done, bool queue);
    void Execute(const JobPtr& job, bool queue);

    // Runs fn(a1) on a worker, with a copy of a1.
    template <class A1>
    void Execute(void (*fn)(A1), typename delegate::comfort::add_const_reference<A1>::type a1) {
        typedef delegate::SignalBase<true, A1> Sig;
        Execute(Sig::PrepareCrossThreadCallback(Sig::MakeMemento(fn), a1, 0ul), true);
    }
    // Runs (obj->*mf)(a1, a2) on a worker, with copies of the arguments; a
    // receiver (comfort::CallBack) destroyed before then drops the call.
    template <class X, class C, class A1, class A2>
    void Execute(X* obj, void (C::*mf)(A1, A2), typename delegate::comfort::add_const_reference<A1>::type a1,
                 typename delegate::comfort::add_const_reference<A2>::type a2) {
        typedef delegate::SignalBase<true, A1, A2> Sig;
        Execute(Sig::PrepareCrossThreadCallback(Sig::MakeMemento(obj, mf), a1, a2, 0ul), true);
    }

    // Runs job on a worker and returns once it has run; a thread with a
    // queue serves it meanwhile. The job is part of the delivery the calling
    // thread may be in: a receiver that the job closes does not wait for that
    // delivery (which waits for the job; DeliveryGate::Borrow).
    void ExecuteAndWait(const JobPtr& job);
    // Runs (obj->*mf)(a1, a2) so, with copies of the arguments.
    template <class X, class C, class A1, class A2>
    void ExecuteAndWait(X* obj, void (C::*mf)(A1, A2), typename delegate::comfort::add_const_reference<A1>::type a1,
                        typename delegate::comfort::add_const_reference<A2>::type a2) {
        typedef delegate::SignalBase<true, A1, A2> Sig;
        ExecuteAndWait(Sig::PrepareCrossThreadCallback(Sig::MakeMemento(obj, mf), a1, a2, 0ul));
    }

    // Creates and starts count workers, beyond the maximum if need be.
    void AddThreads(int count);
    // (workers at work, idle workers).
    std::pair<int, int> NumberThreads() const;
    unsigned int GetMaximum() const { return mMaximum; }

protected:
    // Stops taking new workers and finishes the existing ones; the
    // destructors call it, the first call does the work.
    void shutDown();

private:
    void addThreadsLocked(int count);

    std::list<ThreadPoolHelper*> mWorkers;  // guarded by the pool's lock
    unsigned int mMaximum;
    bool mClosing;  // guarded by the pool's lock
};

// The process-wide pool (at most kDefaultMaximum workers), registered as the
// singleton by its first construction.
class ThreadPool : public ThreadPoolBase, public ISingleton<ThreadPool> {
public:
    static constexpr unsigned int kDefaultMaximum = 8;

    explicit ThreadPool(unsigned int maximum = kDefaultMaximum);
    // Finishes the workers, then stops being the singleton.
    ~ThreadPool() override;
};

// One worker: a thread object that takes jobs from the shared queue until
// it is empty, then waits for its wake event (code 262).
class ThreadPoolHelper : public ThreadObj, public delegate::comfort::CallBack {
public:
    typedef std::pair<smart_ptr::Ptr<ThreadCallBackBase>, smart_ptr::Ptr<CountableEvent>> Job;
    static constexpr int kWakeCode = 262;

    // Starts the thread, idle.
    ThreadPoolHelper();
    ~ThreadPoolHelper() override;

    // Appends job to the shared queue, raising done by one tick first.
    static void DelayedExecute(const smart_ptr::Ptr<ThreadCallBackBase>& job,
                               const smart_ptr::Ptr<CountableEvent>& done);
    // Queues job on this worker's own thread queue (not the pool's way).
    using ThreadObj::Execute;
    void Execute(const smart_ptr::Ptr<ThreadCallBackBase>& job, const smart_ptr::Ptr<CountableEvent>& done);

    // True while the worker waits for work.
    bool IsIdle() const;
    // Wakes the worker if it is idle; false when it is at work.
    bool Wake();

protected:
    int OnBeginThread() override;

private:
    // Takes the oldest queued job; with the queue empty, marks the worker
    // idle under the queue's lock (so a job queued after that finds it idle)
    // and returns false.
    bool takeJobOrIdle(Job& job);
    bool finishAsked() const;

    smart_ptr::Ptr<CountableEvent> mWakeEvent;
};

}  // namespace threading
}  // namespace hx
