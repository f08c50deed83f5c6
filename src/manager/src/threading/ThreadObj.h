#pragma once
// The system's thread: an operating-system thread with a first-in first-out
// queue of callbacks that other threads post to it.
//
//     class Worker : public hx::threading::ThreadObj { ... };
//     worker.Start();
//     worker.Execute(&model, &Model::Update, 3, std::string("x")); // runs there
//     worker.ScheduleOperation(callback, doneEvent);   // doneEvent counted down
//     worker.FinishThread(500);
//
// Every queued callback may carry a CountableEvent that the thread counts down
// once the callback has run or has been dropped, so a waiter never hangs: a
// post to an object that is not running is refused and counts its event down
// at once. A process-wide registry maps thread ids to the description
// (ThreadInfo) of the registered thread; a post addressed by description is
// delivered only while that very registration (same id, same serial) lasts.
//
// All waits of a thread go through the thread's own semaphore, to which its
// finish event, its task event and the events the caller names are connected
// for the length of the wait; the result is the code of the event that woke it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "delegate/Signal.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadCallBack.h"
#include "threading/ThreadInfo.h"

namespace hx {
namespace threading {

typedef std::vector<smart_ptr::Ptr<CountableEvent>> EventList;

class ThreadObj : public virtual smart_ptr::Obj {
public:
    enum STATE_T {
        STATE_CONSTRUCTED = 0,  // no thread
        STATE_STARTED = 1,      // the thread is being created, or adopted
        STATE_RUNNING = 2,      // the thread body runs
        STATE_ENDED = 3         // the body has returned; no longer registered
    };

    typedef ThreadInfo::QueueLock QueueLock;
    typedef std::pair<smart_ptr::Ptr<ThreadCallBackBase>, smart_ptr::Ptr<CountableEvent>> QueueEntry;

    ThreadObj();
    // Does not stop the thread: finish it (FinishThread) first. Queued
    // callbacks still present are dropped and their events counted down.
    ~ThreadObj() override;
    ThreadObj(const ThreadObj&) = delete;
    ThreadObj& operator=(const ThreadObj&) = delete;

    // ---- life of the thread ----

    // Creates the thread and returns 0 at once; on an adopted object, runs the
    // thread body on the calling thread and returns its result when it ends.
    int Start();
    // The thread function; its argument is the object.
    static void* ThreadEntry(void* object);
    // The thread body. The default runs queued callbacks until a finish is
    // requested and returns 0.
    virtual int OnBeginThread();
    // Signals the finish event, then Join.
    int FinishThread(long timeoutMs);
    // FinishThread, then deletes the object.
    int FinishThreadAndDelete(long timeoutMs);
    // Join, then deletes the object.
    int JoinAndDelete(unsigned int timeoutMs);
    // Waits until the thread has ended (the argument does not bound the wait)
    // and returns its exit value; on the object's own thread returns
    // sl_GeneralException (0x20000) at once.
    int Join(unsigned int timeoutMs);

    // Asks the thread to finish: its next wait ends with code 4.
    void RequestFinish();

    // ---- posting work ----

    // Queues cb (state 1 or 2 only); false when refused.
    bool ScheduleOperation(const smart_ptr::Ptr<ThreadCallBackBase>& cb);
    // Queues cb with a completion event; a refused callback counts it down at once.
    bool ScheduleOperation(const smart_ptr::Ptr<ThreadCallBackBase>& cb, const smart_ptr::Ptr<CountableEvent>& event);
    // Queues cb on the thread object that info names, if that registration
    // (same id, same serial) still lasts; otherwise counts event down.
    static bool ScheduleOperation(const ThreadInfo& info, smart_ptr::Ptr<ThreadCallBackBase> cb);
    static bool ScheduleOperation(const ThreadInfo& info, smart_ptr::Ptr<ThreadCallBackBase> cb,
                                  smart_ptr::Ptr<CountableEvent> event);
    // Wakes the thread for queued work (called under the queue lock): by the
    // first post after a drain of the queue began, not by the posts that
    // follow it until the next drain, so a burst wakes the thread once.
    virtual void SignalTask();

    // Runs fn on this object's thread: at once when called there, else queued.
    void Execute(void (*fn)());
    // The same; when queued, raises event by one tick first, and the thread
    // counts it down after the call. Called on the thread, event is untouched.
    void Execute(void (*fn)(), smart_ptr::Ptr<CountableEvent>& event);
    // A function with arguments, copied when the call is queued.
    template <class... FA, class... Args,
              class = std::enable_if_t<(sizeof...(FA) > 0) && sizeof...(FA) == sizeof...(Args)>>
    void Execute(void (*fn)(FA...), const Args&... args) {
        if (IsCurrentThread()) {
            fn(args...);
            return;
        }
        typedef delegate::SignalBase<true, FA...> Sig;
        ScheduleOperation(Sig::PrepareCrossThreadCallback(Sig::MakeMemento(fn), args..., 0ul));
    }

    // Runs obj->*mf(args...) on this object's thread: at once when called
    // there; otherwise queues the call with copies of the arguments and, when
    // obj is a counted Obj (count above 0), a KeepAlivePtr holding it, so that
    // it lives until its call has been taken from the queue. A trailing
    // Ptr<CountableEvent> after the method's arguments is a completion event:
    // raised by one tick when the call is queued, counted down after it ran
    // or when it is dropped.
    template <class T, class C, class R, class... MA, class... Args>
    void Execute(T* obj, R (C::*mf)(MA...), Args&&... args) {
        dispatchMember(static_cast<TypeList<MA...>*>(nullptr), obj, mf, std::forward<Args>(args)...);
    }
    template <class T, class C, class R, class... MA, class... Args>
    void Execute(T* obj, R (C::*mf)(MA...) const, Args&&... args) {
        dispatchMember(static_cast<TypeList<MA...>*>(nullptr), obj, mf, std::forward<Args>(args)...);
    }

    // Does nothing; queued with a Ptr to keep an object alive until the queue
    // reaches it.
    static void KeepAlivePtr(const smart_ptr::Ptr<smart_ptr::Obj>& keep);

    // ---- running the queue ----

    // Moves the oldest entry into out; false when the queue is empty.
    bool PopFuncQueue(QueueEntry& out);
    // Pops and runs entries until the queue is empty. Each call is a new
    // drain: the next post signals the task again (see SignalTask).
    void ExecuteFuncQueue();
    // Pops entries without running them, counting their events down; a
    // drain like ExecuteFuncQueue.
    void ClearFuncQueue();

    // ---- waiting (on the object's own thread; 0xFFFFFFFF: no limit) ----

    // Waits for the finish event or one of the events; runs no callbacks.
    EVENT Wait(const EventList& events, unsigned long timeoutMs);
    // The same, running queued callbacks before and while waiting.
    EVENT WaitEx(const EventList& events, unsigned long timeoutMs);
    // The next code of the wait semaphore (4 also sets finish requested).
    EVENT GetNextEvent();
    int GetPendingEvents() const;

    // ---- adopting and registering threads ----

    // Makes the calling thread the object's thread (state 1); a later Start()
    // on it runs the body there.
    void AssignCurrentThread();
    // The same, and puts the object into the running state at once.
    void AssignCurrentThread2();
    // Ends an adoption (state 3).
    void EndForAssignedThread();
    // Registers a thread that has no thread object; emits (id, 2) once.
    static bool TryRegisterCurrentThread();
    // The registered description of a thread id, or an empty pointer.
    static smart_ptr::Ptr<ThreadInfo> GetThreadInfo(unsigned long threadId);
    // True while info's registration lasts and its object is started or running.
    static bool IsAlive(const ThreadInfo& info);

    // ---- priorities ----

    // The thread's scheduling priority, -1 when it cannot be read.
    int GetPriority() const;
    // Moves one step up (down) within the thread's policy; returns the
    // priority in force afterwards (-1 when it cannot be read).
    int IncreasePriority(int ignored) const;
    int DecreasePriority(int ignored) const;

    // ---- state ----

    STATE_T GetState() const { return mState.load(std::memory_order_acquire); }
    ThreadId GetThreadId() const;
    smart_ptr::Ptr<ThreadInfo> GetDescription() const;
    bool IsAdopted() const { return mAdopted.load(std::memory_order_acquire); }
    bool IsFinishRequested() const { return mFinishRequested.load(std::memory_order_acquire); }
    // True when the calling thread is this object's started or running thread.
    bool IsCurrentThread() const;
    // The lock guarding the queue and the state; counted, so a poster can hold it.
    const smart_ptr::Ptr<QueueLock>& GetQueueLock() const { return mQueueLock; }

    static const EventList& EmptyEventList();

    // Number of existing thread objects.
    static std::atomic<long> g_numberThreads;
    // Registration serial counter; 1 at start, the first registration takes 2.
    static std::atomic<std::int32_t> g_next_instance;
    // Threads registered by TryRegisterCurrentThread.
    static std::atomic<long> gNumberExternalThreads;

protected:
    AutoEvent mTaskEvent;    // code 3, signalled by each posting
    AutoEvent mFinishEvent;  // code 4, signalled to end the thread

private:
    template <class...>
    struct TypeList {};

    int runEntry();
    // Queues cb, or refuses it when the thread does not run; the queue lock is
    // held. A queued cb is moved into the queue (cb is left empty); a refused
    // one stays with the caller, to be released after the locks.
    bool enqueueLocked(smart_ptr::Ptr<ThreadCallBackBase>& cb, const smart_ptr::Ptr<CountableEvent>& event);
    void registerLocked();
    // Begins a drain: the next post signals the task again.
    void beginDrain();
    EVENT waitImpl(const EventList& events, unsigned long timeoutMs, bool runQueue);
    int joinThread();
    int changePriority(int direction) const;
    // The running thread's handle and scheduling; false when it does not run.
    bool readSchedule(pthread_t& handle, int& policy, struct sched_param& param) const;

    template <class... MA, class T, class MF, class... Args>
    void dispatchMember(TypeList<MA...>* tag, T* obj, MF mf, Args&&... args) {
        if constexpr (sizeof...(Args) == sizeof...(MA)) {
            executeMember(tag, obj, mf, nullptr, std::forward<Args>(args)...);
        } else {
            static_assert(sizeof...(Args) == sizeof...(MA) + 1,
                          "Execute takes the method's arguments, optionally followed by a completion event");
            auto all = std::forward_as_tuple(std::forward<Args>(args)...);
            executeWithEvent(tag, obj, mf, all, std::make_index_sequence<sizeof...(MA)>());
        }
    }

    template <class... MA, class T, class MF, class Tuple, std::size_t... I>
    void executeWithEvent(TypeList<MA...>* tag, T* obj, MF mf, Tuple& all, std::index_sequence<I...>) {
        const smart_ptr::Ptr<CountableEvent>& event = std::get<sizeof...(I)>(all);
        executeMember(tag, obj, mf, &event, std::get<I>(all)...);
    }

    template <class... MA, class T, class MF, class... Args>
    void executeMember(TypeList<MA...>*, T* obj, MF mf, const smart_ptr::Ptr<CountableEvent>* event,
                       Args&&... args) {
        if (IsCurrentThread()) {
            (obj->*mf)(std::forward<Args>(args)...);
            return;
        }
        typedef delegate::SignalBase<true, MA...> Sig;
        smart_ptr::Ptr<ThreadCallBackBase> cb =
            Sig::PrepareCrossThreadCallback(Sig::MakeMemento(obj, mf), args..., 0ul);
        if (event && *event) {
            (*event)->IncrementTicks(1);
            ScheduleOperation(cb, *event);
        } else {
            ScheduleOperation(cb);
        }
        typedef std::remove_cv_t<T> Plain;
        if constexpr (std::is_base_of<smart_ptr::Obj, Plain>::value) {
            smart_ptr::Obj* counted = static_cast<smart_ptr::Obj*>(const_cast<Plain*>(obj));
            if (counted->GetRefCount() > 0) Execute(&ThreadObj::KeepAlivePtr, smart_ptr::Ptr<smart_ptr::Obj>(counted));
        }
    }

    smart_ptr::Ptr<ThreadInfo> mDescription;  // guarded by the queue lock
    ThreadId mThreadId;                       // guarded by the queue lock
    pthread_t mThreadHandle;                  // guarded by the queue lock
    std::atomic<STATE_T> mState;
    smart_ptr::Ptr<QueueLock> mQueueLock;
    std::atomic<bool> mAdopted;
    smart_ptr::Ptr<Semaphore> mWaitSemaphore;  // guarded by the queue lock
    std::deque<QueueEntry> mQueue;             // guarded by the queue lock
    // Whether mQueue holds entries: written under the queue lock, read
    // without it, so that finding the queue empty takes no lock. A post that
    // a stale read misses has been signalled (or follows one that was), and
    // the owner waits for that signal before it sleeps.
    std::atomic<bool> mQueueFilled{false};
    // Whether a post has signalled the task since the last drain of the
    // queue (ExecuteFuncQueue, ClearFuncQueue) began: the posts after it
    // leave the thread alone, since the drain that signal brings runs until
    // the queue is empty and so reaches them too. Set by the poster and
    // cleared by a drain before its first pop, both under the queue lock, so
    // a post either sees it cleared and signals, or queued before the clear
    // and is popped by that drain. Read without the lock only to skip a
    // clear that is not needed.
    std::atomic<bool> mTaskSignalled{false};
    std::atomic<bool> mFinishRequested;

    // Joining: one joiner at a time; the exit value is kept for later ones.
    std::mutex mJoinMutex;
    bool mJoinable;  // a created thread that has not been joined yet
    pthread_t mJoinHandle;
    int mExitValue;
};

// Waits for one event from any thread: 5 at once when the event has no ticks
// and is not signalled; on a thread with a thread object through its Wait
// (WaitEx: running its queue meanwhile), elsewhere on a temporary semaphore.
// Returns the event's code, 2 on time-out.
EVENT WaitForObject(smart_ptr::Ptr<CountableEvent>& event, unsigned int timeoutMs);
EVENT WaitForObjectEx(smart_ptr::Ptr<CountableEvent>& event, unsigned int timeoutMs);
// Sleeps; on a thread with a thread object a finish request ends the sleep and
// the Ex form runs the queue meanwhile. Elsewhere a plain sleep returning 2.
EVENT Sleep(unsigned int timeoutMs);
EVENT SleepEx(unsigned int timeoutMs);

// The process-wide thread-state signal: (thread id, 2) when a created thread
// starts running or a foreign thread registers, (thread id, 3) when a created
// thread ends; adopted threads do not emit it. Emitted on the thread itself.
typedef delegate::signal2<unsigned long, ThreadObj::STATE_T, void, true> ThreadEventSignal;
ThreadEventSignal& GetThreadEvent();

}  // namespace threading
}  // namespace hx
