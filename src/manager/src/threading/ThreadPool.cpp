#include "threading/ThreadPool.h"

#include <deque>
#include <exception>

#include "FullLog.h"

namespace hx {
namespace threading {

using smart_ptr::Ptr;

namespace {

// The queue shared by every worker of every pool. Never destroyed: workers
// of a pool that outlives static destruction still reach it.
struct DelayedQueue {
    Lockable m_lockDelayedFuncQueue;
    std::deque<ThreadPoolHelper::Job> m_delayedFuncQueue;
};

DelayedQueue& delayedQueue() {
    static DelayedQueue* queue = new DelayedQueue;
    return *queue;
}

// Runs a job; a job that throws is logged and counts as done, so that the
// worker and anyone waiting for the job carry on.
void runJob(const ThreadPoolHelper::Job& job) {
    try {
        if (job.first) job.first->emit();
    } catch (const std::exception& e) {
        HX_LOG(LogError) << "worker job ended with an exception: " << e.what() << std::endl;
    } catch (...) {
        HX_LOG(LogError) << "worker job ended with an exception" << std::endl;
    }
    if (job.second) job.second->DecrementTicks();
}

// A job run with the passes of the thread that waits for it lent.
class LentJob : public ThreadCallBackBase {
public:
    LentJob(const Ptr<ThreadCallBackBase>& job, const delegate::comfort::DeliveryGate::Pass* lent)
        : mJob(job), mLent(lent) {}
    void emit() const override {
        const delegate::comfort::DeliveryGate::Borrow borrow(mLent);
        mJob->emit();
    }

private:
    Ptr<ThreadCallBackBase> mJob;
    const delegate::comfort::DeliveryGate::Pass* mLent;
};

}  // namespace

// ---- ThreadPoolBase -------------------------------------------------------

void ThreadPoolBase::ExecuteAndWait(const JobPtr& job) {
    if (!job) return;
    EventPtr done(new CountableEvent);
    Execute(JobPtr(new LentJob(job, delegate::comfort::DeliveryGate::CurrentPass())), done, true);
    while (done->GetTicks() != 0) WaitForObjectEx(done, INFINITE_WAIT);
}

ThreadPoolBase::ThreadPoolBase(unsigned int maximum) : mMaximum(maximum), mClosing(false) {}

ThreadPoolBase::~ThreadPoolBase() { shutDown(); }

void ThreadPoolBase::shutDown() {
    std::list<ThreadPoolHelper*> workers;
    {
        Lock guard(static_cast<const Lockable&>(*this));
        mClosing = true;
        workers.swap(mWorkers);
    }
    // Joined without the pool's lock: a running job may still call Execute.
    for (ThreadPoolHelper* worker : workers) worker->FinishThreadAndDelete(1000);
}

void ThreadPoolBase::Execute(const JobPtr& job, bool queue) { Execute(job, EventPtr(), queue); }

void ThreadPoolBase::Execute(const JobPtr& job, const EventPtr& done, bool queue) {
    if (queue) ThreadPoolHelper::DelayedExecute(job, done);
    Lock guard(static_cast<const Lockable&>(*this));
    if (mClosing) return;
    for (ThreadPoolHelper* worker : mWorkers)
        if (worker->Wake()) return;
    if (mWorkers.size() < mMaximum) {
        addThreadsLocked(1);
        mWorkers.back()->Wake();
    }
}

void ThreadPoolBase::AddThreads(int count) {
    Lock guard(static_cast<const Lockable&>(*this));
    if (!mClosing) addThreadsLocked(count);
}

void ThreadPoolBase::addThreadsLocked(int count) {
    for (int i = 0; i < count; ++i) mWorkers.push_back(new ThreadPoolHelper);
}

std::pair<int, int> ThreadPoolBase::NumberThreads() const {
    Lock guard(static_cast<const Lockable&>(*this));
    std::pair<int, int> counts(0, 0);
    for (const ThreadPoolHelper* worker : mWorkers) {
        if (worker->IsIdle())
            ++counts.second;
        else
            ++counts.first;
    }
    return counts;
}

// ---- ThreadPool -----------------------------------------------------------

ThreadPool::ThreadPool(unsigned int maximum) : ThreadPoolBase(maximum) {}

ThreadPool::~ThreadPool() {
    // Still the singleton while the workers finish, so that a job that asks
    // for the pool meanwhile does not make a new one.
    shutDown();
    ISingleton<ThreadPool>* self = this;
    pSingletonPtr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// ---- ThreadPoolHelper -----------------------------------------------------

ThreadPoolHelper::ThreadPoolHelper() : mWakeEvent(new CountableEvent(static_cast<EVENT>(kWakeCode))) {
    mWakeEvent->IncrementTicks(1);
    Start();
}

ThreadPoolHelper::~ThreadPoolHelper() { disconnect_all(); }

void ThreadPoolHelper::DelayedExecute(const Ptr<ThreadCallBackBase>& job, const Ptr<CountableEvent>& done) {
    DelayedQueue& queue = delayedQueue();
    Lock guard(queue.m_lockDelayedFuncQueue);
    if (done) done->IncrementTicks(1);
    queue.m_delayedFuncQueue.emplace_back(job, done);
}

void ThreadPoolHelper::Execute(const Ptr<ThreadCallBackBase>& job, const Ptr<CountableEvent>& done) {
    ScheduleOperation(job, done);
}

bool ThreadPoolHelper::IsIdle() const {
    const CountableEvent& wake = *mWakeEvent;
    Lock guard(wake);
    return wake.GetTicks() > 0;
}

bool ThreadPoolHelper::Wake() {
    CountableEvent& wake = *mWakeEvent;
    Lock guard(wake);
    if (wake.GetTicks() <= 0) return false;
    wake.DecrementTicks();
    return true;
}

bool ThreadPoolHelper::takeJobOrIdle(Job& job) {
    DelayedQueue& queue = delayedQueue();
    Lock guard(queue.m_lockDelayedFuncQueue);
    if (queue.m_delayedFuncQueue.empty()) {
        mWakeEvent->IncrementTicks(1);
        return false;
    }
    job = std::move(queue.m_delayedFuncQueue.front());
    queue.m_delayedFuncQueue.pop_front();
    return true;
}

bool ThreadPoolHelper::finishAsked() const { return IsFinishRequested() || mFinishEvent.IsSignaled(); }

int ThreadPoolHelper::OnBeginThread() {
    // Waits through the object itself rather than the thread registry, so
    // that a job which adopts this thread for another thread object (the
    // message loop) does not take the worker's finish request away.
    const EventList wake{mWakeEvent};
    for (;;) {
        while (Wait(wake, INFINITE_WAIT) != kWakeCode && !finishAsked()) {
        }
        for (;;) {
            if (finishAsked()) return 0;
            Job job;
            if (!takeJobOrIdle(job)) break;
            runJob(job);
        }
    }
}

}  // namespace threading
}  // namespace hx
