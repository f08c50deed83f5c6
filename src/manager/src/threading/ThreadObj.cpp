#include "threading/ThreadObj.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>

#include "ErrorID.h"
#include "FullLog.h"
#include "SystemError.h"

namespace hx {
namespace threading {

using smart_ptr::Ptr;

namespace {

// The registry: thread id -> registered description (empty for a foreign
// thread registered by TryRegisterCurrentThread). Made on first use and never
// destroyed, so threads that outlive static destruction still find it.
struct Registry {
    Lockable lock;
    std::map<ThreadId, Ptr<ThreadInfo>> threads;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

bool isInfinite(unsigned long timeoutMs) { return timeoutMs >= 0xFFFFFFFFul; }

// The thread object registered for the calling thread, or null.
ThreadObj* currentThreadObj() {
    Ptr<ThreadInfo> info = ThreadObj::GetThreadInfo(GetCurrentThreadId());
    return info ? info->threadObj() : nullptr;
}

// Runs the callback; counts the event down afterwards, also when it throws.
void runQueued(const ThreadObj::QueueEntry& entry) {
    struct CountDown {
        const Ptr<CountableEvent>& event;
        ~CountDown() {
            if (event) event->DecrementTicks();
        }
    } countDown{entry.second};
    if (entry.first) entry.first->emit();
}

}  // namespace

std::uint64_t GetCurrentProcessID() { return static_cast<std::uint64_t>(::getpid()); }

// ---- ThreadInfo -----------------------------------------------------------

ThreadInfo::ThreadInfo()
    : mThreadId(GetCurrentThreadId()), mInstance(-1), mThreadHandle(pthread_self()), mThreadObj(nullptr) {
    Ptr<ThreadInfo> registered = ThreadObj::GetThreadInfo(mThreadId);
    if (registered) *this = *registered;
}

std::ostream& operator<<(std::ostream& os, const ThreadInfo& info) {
    const std::ios_base::fmtflags flags = os.flags();
    os << "thread id: 0x" << std::hex << static_cast<unsigned long>(info.threadId()) << ", thread handle: 0x"
       << static_cast<unsigned long>(info.threadHandle());
    os.flags(flags);
    return os;
}

// ---- statics --------------------------------------------------------------

std::atomic<long> ThreadObj::g_numberThreads{0};
std::atomic<std::int32_t> ThreadObj::g_next_instance{1};
std::atomic<long> ThreadObj::gNumberExternalThreads{0};

const EventList& ThreadObj::EmptyEventList() {
    static const EventList* empty = new EventList;
    return *empty;
}

ThreadEventSignal& GetThreadEvent() {
    static ThreadEventSignal* signal = [] {
        ThreadEventSignal* s = new ThreadEventSignal;
        // At process exit all its slots are disconnected; the signal itself
        // stays, for threads that still end after that.
        std::atexit([] { GetThreadEvent().disconnect_all(); });
        return s;
    }();
    return *signal;
}

// ---- construction ---------------------------------------------------------

ThreadObj::ThreadObj()
    : mTaskEvent(EVENT_TASK),
      mFinishEvent(EVENT_FINISH),
      mThreadId(NoThreadId()),
      mThreadHandle(NoThreadId()),
      mState(STATE_CONSTRUCTED),
      mQueueLock(new QueueLock()),
      mAdopted(false),
      mFinishRequested(false),
      mJoinable(false),
      mJoinHandle(),
      mExitValue(0) {
    g_numberThreads.fetch_add(1, std::memory_order_acq_rel);
}

ThreadObj::~ThreadObj() {
    // An object deleted while still registered (an adoption never ended)
    // must not stay reachable through the registry.
    {
        Lock queueGuard(mQueueLock.get());
        Lock registryGuard(registry().lock);
        if (mDescription) {
            auto it = registry().threads.find(mDescription->threadId());
            mDescription->setPostable(false);
            if (it != registry().threads.end() && it->second == mDescription) {
                HX_LOG(LogWarning) << "thread object destroyed while registered (" << *mDescription << ")" << std::endl;
                registry().threads.erase(it);
            }
        }
        mState.store(STATE_ENDED, std::memory_order_release);
    }
    ClearFuncQueue();
    g_numberThreads.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- registration and start ----------------------------------------------

void ThreadObj::registerLocked() {
    const std::int32_t serial = g_next_instance.fetch_add(1, std::memory_order_acq_rel) + 1;
    Ptr<ThreadInfo> info(new ThreadInfo(mThreadId, serial, mThreadHandle, this));
    info->attachQueue(mQueueLock);
    info->setPostable(true);
    mDescription = info;
    // A thread that ran before forgot its task signal when it ended.
    mTaskSignalled.store(false, std::memory_order_relaxed);
    {
        Lock registryGuard(registry().lock);
        Ptr<ThreadInfo>& entry = registry().threads[mThreadId];
        // A registration that this one replaces no longer takes posts.
        if (entry) entry->setPostable(false);
        entry = info;
    }
    mWaitSemaphore = new Semaphore;
}

int ThreadObj::Start() {
    if (IsAdopted()) {
        // Runs the body on the calling (adopted) thread.
        return runEntry();
    }
    {
        Lock queueGuard(mQueueLock.get());
        const STATE_T state = GetState();
        if (state == STATE_STARTED || state == STATE_RUNNING) {
            HX_LOG(LogWarning) << "Start on a thread object that is already started" << std::endl;
            return 0;
        }
    }
    // A thread that ran before is joined first (it has ended its body).
    {
        std::lock_guard<std::mutex> joinGuard(mJoinMutex);
        if (mJoinable) joinThread();
    }
    Lock queueGuard(mQueueLock.get());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, &ThreadObj::ThreadEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Not reported to the caller; the object stays unstarted, so posts
        // are refused and their events counted down instead of hanging.
        HX_LOG(LogError) << "cannot create a thread: " << SystemErrorText(rc) << std::endl;
        return 0;
    }
    {
        // Lock order: queue lock, then the join mutex (a joiner never takes
        // the queue lock while it holds the join mutex).
        std::lock_guard<std::mutex> joinGuard(mJoinMutex);
        mJoinable = true;
        mJoinHandle = handle;
    }
    mThreadHandle = handle;
    mThreadId = handle;
    mState.store(STATE_STARTED, std::memory_order_release);
    mFinishRequested.store(false, std::memory_order_release);
    registerLocked();
    return 0;
}

void* ThreadObj::ThreadEntry(void* object) {
    const int rc = static_cast<ThreadObj*>(object)->runEntry();
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(rc));
}

int ThreadObj::runEntry() {
    // Wait until Start has finished registering.
    { Lock queueGuard(mQueueLock.get()); }
    { Lock registryGuard(registry().lock); }
    ThreadId id;
    bool adopted;
    {
        Lock queueGuard(mQueueLock.get());
        mWaitSemaphore = new Semaphore;
        mState.store(STATE_RUNNING, std::memory_order_release);
        id = mThreadId;
        adopted = IsAdopted();
    }
    if (!adopted) GetThreadEvent()(static_cast<unsigned long>(id), STATE_RUNNING);

    const int result = OnBeginThread();

    if (!adopted) {
        {
            Lock queueGuard(mQueueLock.get());
            Lock registryGuard(registry().lock);
            mState.store(STATE_ENDED, std::memory_order_release);
            if (mDescription) mDescription->setPostable(false);
            auto it = registry().threads.find(id);
            if (it != registry().threads.end() && it->second == mDescription) registry().threads.erase(it);
            mWaitSemaphore.reset();
        }
        ClearFuncQueue();
        mFinishEvent.Reset();
        mTaskEvent.Reset();
        GetThreadEvent()(static_cast<unsigned long>(id), STATE_ENDED);
    }
    mAdopted.store(false, std::memory_order_release);
    return result;
}

int ThreadObj::OnBeginThread() {
    // At least one wait: a finish requested before the body started still
    // lets the callbacks queued so far run.
    do {
        WaitEx(EmptyEventList(), INFINITE_WAIT);
    } while (!IsFinishRequested() && !mFinishEvent.IsSignaled());
    return 0;
}

void ThreadObj::RequestFinish() { mFinishEvent.Signal(); }

int ThreadObj::FinishThread(long timeoutMs) {
    mFinishEvent.Signal();
    return Join(static_cast<unsigned int>(timeoutMs));
}

int ThreadObj::FinishThreadAndDelete(long timeoutMs) {
    const int rc = FinishThread(timeoutMs);
    delete this;
    return rc;
}

int ThreadObj::JoinAndDelete(unsigned int timeoutMs) {
    const int rc = Join(timeoutMs);
    delete this;
    return rc;
}

int ThreadObj::joinThread() {
    // mJoinMutex is held.
    void* value = nullptr;
    const int rc = pthread_join(mJoinHandle, &value);
    mJoinable = false;
    if (rc == 0) mExitValue = static_cast<int>(reinterpret_cast<std::intptr_t>(value));
    return mExitValue;
}

int ThreadObj::Join(unsigned int /*timeoutMs: does not bound the wait*/) {
    {
        Lock queueGuard(mQueueLock.get());
        const STATE_T state = GetState();
        if (mDescription && (state == STATE_STARTED || state == STATE_RUNNING) &&
            pthread_equal(mThreadId, CurrentThreadId()))
            return sl_GeneralException;
    }
    std::lock_guard<std::mutex> joinGuard(mJoinMutex);
    if (!mJoinable) return mExitValue;
    return joinThread();
}

// ---- posting --------------------------------------------------------------

bool ThreadObj::ScheduleOperation(const Ptr<ThreadCallBackBase>& cb) {
    return ScheduleOperation(cb, Ptr<CountableEvent>());
}

bool ThreadObj::ScheduleOperation(const Ptr<ThreadCallBackBase>& cb, const Ptr<CountableEvent>& event) {
    Ptr<ThreadCallBackBase> callback(cb);
    // The thread is woken once the queue lock is free again.
    DeferredReleases wakeAfterUnlock;
    Lock queueGuard(mQueueLock.get());
    return enqueueLocked(callback, event);
}

bool ThreadObj::enqueueLocked(Ptr<ThreadCallBackBase>& cb, const Ptr<CountableEvent>& event) {
    const STATE_T state = GetState();
    if (state == STATE_STARTED || state == STATE_RUNNING) {
        // Only the first post since the thread began to drain its queue
        // wakes it: that drain, or the one the wake brings, runs until the
        // queue is empty and so reaches this entry too.
        const bool wake = !mTaskSignalled.load(std::memory_order_relaxed);
        if (wake) {
            // The task event and the semaphore that the wake below touches
            // were last written by the thread itself: their transfers start
            // now and overlap with the queueing.
            prefetchForWrite(&mTaskEvent, sizeof mTaskEvent);
            if (mWaitSemaphore) mWaitSemaphore->PrefetchCodes();
        }
        mQueue.emplace_back(std::move(cb), event);
        mQueueFilled.store(true, std::memory_order_release);
        if (wake) {
            mTaskSignalled.store(true, std::memory_order_relaxed);
            SignalTask();
        }
        return true;
    }
    if (event) event->DecrementTicks();
    return false;
}

bool ThreadObj::ScheduleOperation(const ThreadInfo& info, Ptr<ThreadCallBackBase> cb) {
    return ScheduleOperation(info, std::move(cb), Ptr<CountableEvent>());
}

namespace {
// The thread object of info's registration while it lasts, else null; the
// registry lock is held.
ThreadObj* registeredObject(const ThreadInfo& info) {
    auto it = registry().threads.find(info.threadId());
    if (it != registry().threads.end() && it->second && it->second->instance() == info.instance())
        return it->second->threadObj();
    return nullptr;
}
}  // namespace

bool ThreadObj::ScheduleOperation(const ThreadInfo& info, Ptr<ThreadCallBackBase> cb, Ptr<CountableEvent> event) {
    // A refused callback is released after the locks (its clean-up takes
    // others), and the thread is woken once they are free again; a queued one
    // belongs to the queue, so the wake is the poster's last touch of it.
    Ptr<ThreadCallBackBase> callback = std::move(cb);
    DeferredReleases wakeAfterUnlock;
    if (const QueueLock* ownLock = info.queueLock().get()) {
        // The registered description itself: its flag, read under its
        // object's queue lock, tells whether the registration lasts (and so
        // the object lives).
        Lock queueGuard(ownLock);
        if (info.postable()) return info.threadObj()->enqueueLocked(callback, event);
        if (event) event->DecrementTicks();
        return false;
    }
    Ptr<QueueLock> queueLock;
    {
        Lock registryGuard(registry().lock);
        ThreadObj* target = registeredObject(info);
        if (target) {
            // The lock order is queue lock, then registry lock: here the queue
            // lock is only tried. Taken, it settles the post in one round trip.
            if (target->mQueueLock->tryacquire_write()) {
                const bool queued = target->enqueueLocked(callback, event);
                target->mQueueLock->release();
                return queued;
            }
            queueLock = target->mQueueLock;
        }
    }
    if (!queueLock) {
        if (event) event->DecrementTicks();
        return false;
    }
    // Busy queue: queue lock first, registry lock second; the counted
    // reference keeps the lock alive even if the object goes meanwhile.
    Lock queueGuard(queueLock.get());
    Lock registryGuard(registry().lock);
    if (ThreadObj* target = registeredObject(info)) return target->enqueueLocked(callback, event);
    if (event) event->DecrementTicks();
    return false;
}

void ThreadObj::SignalTask() { mTaskEvent.Signal(); }

void ThreadObj::Execute(void (*fn)()) {
    if (IsCurrentThread()) {
        fn();
        return;
    }
    typedef delegate::SignalBase<true> Sig;
    ScheduleOperation(Sig::PrepareCrossThreadCallback(Sig::MakeMemento(fn), 0ul));
}

void ThreadObj::Execute(void (*fn)(), Ptr<CountableEvent>& event) {
    if (IsCurrentThread()) {
        fn();
        return;
    }
    typedef delegate::SignalBase<true> Sig;
    Ptr<ThreadCallBackBase> cb = Sig::PrepareCrossThreadCallback(Sig::MakeMemento(fn), 0ul);
    if (event) {
        event->IncrementTicks(1);
        ScheduleOperation(cb, event);
    } else {
        ScheduleOperation(cb);
    }
}

void ThreadObj::KeepAlivePtr(const Ptr<smart_ptr::Obj>&) {}

// ---- queue ----------------------------------------------------------------

bool ThreadObj::PopFuncQueue(QueueEntry& out) {
    if (!mQueueFilled.load(std::memory_order_acquire)) return false;
    Lock queueGuard(mQueueLock.get());
    if (mQueue.empty()) return false;
    out = std::move(mQueue.front());
    // The callback, written by its poster on another core, is loaded while
    // the queue is put in order and its lock released.
    if (ThreadCallBackBase* cb = out.first.get()) __builtin_prefetch(cb, 0);
    mQueue.pop_front();
    if (mQueue.empty()) mQueueFilled.store(false, std::memory_order_relaxed);
    return true;
}

void ThreadObj::beginDrain() {
    // Set only by a post that signalled: the owner takes that signal before
    // its next drain, and with it the set flag, so a clear read here is
    // never one that a signal not yet taken left. Cleared under the queue
    // lock, after the posts that saw it set and before the pops below.
    if (!mTaskSignalled.load(std::memory_order_relaxed)) return;
    Lock queueGuard(mQueueLock.get());
    mTaskSignalled.store(false, std::memory_order_relaxed);
}

void ThreadObj::ExecuteFuncQueue() {
    beginDrain();
    for (;;) {
        QueueEntry entry;
        if (!PopFuncQueue(entry)) return;
        runQueued(entry);
    }
}

void ThreadObj::ClearFuncQueue() {
    beginDrain();
    for (;;) {
        QueueEntry entry;
        if (!PopFuncQueue(entry)) return;
        if (entry.second) entry.second->DecrementTicks();
    }
}

// ---- waiting --------------------------------------------------------------

EVENT ThreadObj::waitImpl(const EventList& events, unsigned long timeoutMs, bool runQueue) {
    if (runQueue) ExecuteFuncQueue();

    Ptr<Semaphore> sem;
    {
        Lock queueGuard(mQueueLock.get());
        sem = mWaitSemaphore;
    }
    if (!sem) sem = new Semaphore;  // not started: a private semaphore

    // An event signalled earlier releases its code now.
    mFinishEvent.Connect(sem);
    if (runQueue) mTaskEvent.Connect(sem);
    for (const Ptr<CountableEvent>& e : events)
        if (e) e->Connect(sem);

    bool finish = IsFinishRequested() || mFinishEvent.IsSignaled();
    if (finish) mFinishRequested.store(true, std::memory_order_release);
    // Codes left queued by an earlier wait count as already released.
    if (!finish && sem->GetPendingEvents() == 0) {
        sem->Wait(isInfinite(timeoutMs) ? INFINITE_WAIT : timeoutMs, true);
        // Woken, most likely by a post: the codes, the task event and the
        // queue read next were just written on the poster's core. Their
        // transfers start together here instead of one after the other.
        sem->PrefetchCodes();
        prefetchForWrite(&mTaskEvent, sizeof mTaskEvent);
        prefetchForWrite(mQueueLock.get(), sizeof(QueueLock));
        prefetchForWrite(&mQueue, sizeof mQueue);
        prefetchForWrite(&mQueueFilled, sizeof mQueueFilled);
    }

    mFinishEvent.Disconnect();
    if (runQueue) mTaskEvent.Disconnect();
    for (const Ptr<CountableEvent>& e : events)
        if (e) e->Disconnect();
    while (sem->Wait(0, false)) {
    }

    bool any = false;
    EVENT last = EVENT_NOTHING;
    bool anyEvent = false;  // a code other than 3 was read
    EVENT lastEvent = EVENT_NOTHING;
    EVENT code;
    while (sem->TakeNextEvent(code)) {
        if (code == EVENT_FINISH) {
            mFinishRequested.store(true, std::memory_order_release);
            return EVENT_FINISH;
        }
        if (code == EVENT_TIMEOUT) {
            // An event whose code came in before the time-out was reported wins.
            return anyEvent ? lastEvent : EVENT_TIMEOUT;
        }
        if (code == EVENT_TASK) {
            if (runQueue) ExecuteFuncQueue();
            any = true;
            last = EVENT_TASK;
            continue;
        }
        any = true;
        last = code;
        anyEvent = true;
        lastEvent = code;
    }
    if (runQueue) return any ? last : EVENT_NOTHING;
    return anyEvent ? lastEvent : EVENT_NOTHING;
}

EVENT ThreadObj::Wait(const EventList& events, unsigned long timeoutMs) { return waitImpl(events, timeoutMs, false); }

EVENT ThreadObj::WaitEx(const EventList& events, unsigned long timeoutMs) { return waitImpl(events, timeoutMs, true); }

EVENT ThreadObj::GetNextEvent() {
    Ptr<Semaphore> sem;
    {
        Lock queueGuard(mQueueLock.get());
        sem = mWaitSemaphore;
    }
    if (!sem) return EVENT_EMPTY;
    const EVENT code = sem->GetNextEvent();
    if (code == EVENT_FINISH) mFinishRequested.store(true, std::memory_order_release);
    return code;
}

int ThreadObj::GetPendingEvents() const {
    Ptr<Semaphore> sem;
    {
        Lock queueGuard(mQueueLock.get());
        sem = mWaitSemaphore;
    }
    return sem ? sem->GetPendingEvents() : 0;
}

namespace {
EVENT waitForObject(Ptr<CountableEvent>& event, unsigned int timeoutMs, bool runQueue) {
    CountableEvent* e = event.get();
    if (!e) return EVENT_NOTHING;
    {
        Lock eventGuard(e);
        if (e->GetTicks() == 0 && !e->IsSignaled()) return EVENT_NOTHING;  // nothing to wait for
    }
    if (ThreadObj* self = currentThreadObj())
        return runQueue ? self->WaitEx(EventList{event}, timeoutMs) : self->Wait(EventList{event}, timeoutMs);
    Ptr<Semaphore> sem(new Semaphore);
    e->Connect(sem);
    sem->Wait(isInfinite(timeoutMs) ? INFINITE_WAIT : timeoutMs, true);
    e->Disconnect();
    // An event that fired just as the time-out was reported wins over it.
    EVENT result = EVENT_NOTHING;
    while (sem->GetPendingEvents() != 0) {
        const EVENT code = sem->GetNextEvent();
        if (result == EVENT_NOTHING || result == EVENT_TIMEOUT) result = code;
    }
    return result;
}
}  // namespace

EVENT WaitForObject(Ptr<CountableEvent>& event, unsigned int timeoutMs) { return waitForObject(event, timeoutMs, false); }

EVENT WaitForObjectEx(Ptr<CountableEvent>& event, unsigned int timeoutMs) { return waitForObject(event, timeoutMs, true); }

namespace {
EVENT plainSleep(unsigned int timeoutMs) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return EVENT_TIMEOUT;
}
}  // namespace

EVENT Sleep(unsigned int timeoutMs) {
    if (ThreadObj* self = currentThreadObj()) return self->Wait(ThreadObj::EmptyEventList(), timeoutMs);
    return plainSleep(timeoutMs);
}

EVENT SleepEx(unsigned int timeoutMs) {
    if (ThreadObj* self = currentThreadObj()) return self->WaitEx(ThreadObj::EmptyEventList(), timeoutMs);
    return plainSleep(timeoutMs);
}

// ---- adopting and registering ---------------------------------------------

void ThreadObj::AssignCurrentThread() {
    Lock queueGuard(mQueueLock.get());
    mState.store(STATE_STARTED, std::memory_order_release);
    mThreadId = CurrentThreadId();
    mThreadHandle = pthread_self();
    mFinishRequested.store(false, std::memory_order_release);
    mAdopted.store(true, std::memory_order_release);
    registerLocked();
}

void ThreadObj::AssignCurrentThread2() {
    AssignCurrentThread();
    Lock queueGuard(mQueueLock.get());
    mWaitSemaphore = new Semaphore;
    mState.store(STATE_RUNNING, std::memory_order_release);
}

void ThreadObj::EndForAssignedThread() {
    {
        Lock queueGuard(mQueueLock.get());
        Lock registryGuard(registry().lock);
        mState.store(STATE_ENDED, std::memory_order_release);
        if (mDescription) {
            mDescription->setPostable(false);
            auto it = registry().threads.find(mDescription->threadId());
            if (it != registry().threads.end() && it->second == mDescription) registry().threads.erase(it);
        }
        mWaitSemaphore.reset();
    }
    ClearFuncQueue();
    mFinishEvent.Reset();
    mTaskEvent.Reset();
    mAdopted.store(false, std::memory_order_release);
}

bool ThreadObj::TryRegisterCurrentThread() {
    const ThreadId id = CurrentThreadId();
    bool added = false;
    {
        Lock registryGuard(registry().lock);
        if (registry().threads.find(id) == registry().threads.end()) {
            gNumberExternalThreads.fetch_add(1, std::memory_order_acq_rel);
            registry().threads.emplace(id, Ptr<ThreadInfo>());
            added = true;
        }
    }
    if (added) GetThreadEvent()(static_cast<unsigned long>(id), STATE_RUNNING);
    return true;
}

Ptr<ThreadInfo> ThreadObj::GetThreadInfo(unsigned long threadId) {
    Lock registryGuard(registry().lock);
    auto it = registry().threads.find(static_cast<ThreadId>(threadId));
    return it == registry().threads.end() ? Ptr<ThreadInfo>() : it->second;
}

bool ThreadObj::IsAlive(const ThreadInfo& info) {
    Lock registryGuard(registry().lock);
    auto it = registry().threads.find(info.threadId());
    if (it == registry().threads.end() || !it->second || it->second->instance() != info.instance()) return false;
    ThreadObj* object = it->second->threadObj();
    if (!object) return false;
    const STATE_T state = object->GetState();
    return state == STATE_STARTED || state == STATE_RUNNING;
}

ThreadId ThreadObj::GetThreadId() const {
    Lock queueGuard(mQueueLock.get());
    return mThreadId;
}

Ptr<ThreadInfo> ThreadObj::GetDescription() const {
    Lock queueGuard(mQueueLock.get());
    return mDescription;
}

bool ThreadObj::IsCurrentThread() const {
    const STATE_T state = GetState();
    if (state != STATE_STARTED && state != STATE_RUNNING) return false;
    Lock queueGuard(mQueueLock.get());
    return mDescription && pthread_equal(mThreadId, CurrentThreadId());
}

// ---- priorities -----------------------------------------------------------

bool ThreadObj::readSchedule(pthread_t& handle, int& policy, sched_param& param) const {
    const STATE_T state = GetState();
    if (state != STATE_STARTED && state != STATE_RUNNING) return false;
    {
        Lock queueGuard(mQueueLock.get());
        handle = mThreadHandle;
    }
    return pthread_getschedparam(handle, &policy, &param) == 0;
}

int ThreadObj::GetPriority() const {
    pthread_t handle;
    int policy;
    sched_param param;
    return readSchedule(handle, policy, param) ? param.sched_priority : -1;
}

int ThreadObj::changePriority(int direction) const {
    pthread_t handle;
    int policy;
    sched_param param;
    if (!readSchedule(handle, policy, param)) return -1;
    const int lowest = sched_get_priority_min(policy);
    const int highest = sched_get_priority_max(policy);
    int wanted = param.sched_priority + direction;
    if (wanted > highest) wanted = highest;
    if (wanted < lowest) wanted = lowest;
    if (wanted != param.sched_priority) {
        sched_param next;
        std::memset(&next, 0, sizeof next);
        next.sched_priority = wanted;
        const int rc = pthread_setschedparam(handle, policy, &next);
        if (rc != 0) HX_LOG(LogWarning) << "cannot change the thread priority: " << SystemErrorText(rc) << std::endl;
    }
    return GetPriority();
}

int ThreadObj::IncreasePriority(int) const { return changePriority(+1); }

int ThreadObj::DecreasePriority(int) const { return changePriority(-1); }

}  // namespace threading
}  // namespace hx
