#include "ManagerStartup.h"

#include <mutex>

#include "FullLog.h"
#include "ISingleton.h"
#include "LogTiming.h"
#include "ManagerState.h"
#include "MessageLoop.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"
#include "unix/BasicService.h"

namespace hx {

using smart_ptr::Ptr;
using threading::CountableEvent;
using threading::ThreadObj;

namespace {

constexpr unsigned int kTimerTickMs = 16;
constexpr unsigned int kPoolThreads = 8;
// The start-up point's label keeps the line the timing tools know it by.
constexpr int kStartUpTimingLine = 131;

// The elected start and the final release run one at a time, so a release
// never tears down what a new first start is building.
std::mutex g_lifecycleMutex;
// The message loop runs on a worker-pool thread (a start with ownThread).
std::atomic<bool> g_loopOnPool{false};

// Makes T's instance under the static-object lock unless there is one.
template <class T, class... Args>
void CreateSingleton(Args... args) {
    if (T::GetSingletonPtr()) return;
    detail::StaticObjectsGuard guard;
    if (!T::GetSingletonPtr()) new T(args...);  // registers itself
}

bool OwnedByAThread(const MessageLoop& loop) {
    const ThreadObj::STATE_T state = loop.GetState();
    return state == ThreadObj::STATE_STARTED || state == ThreadObj::STATE_RUNNING;
}

// The message loop for the calling thread: made on it, or taken over when
// no thread owns it any more; a loop another thread owns stays there.
MessageLoop* AdoptMessageLoop() {
    detail::StaticObjectsGuard guard;
    MessageLoop* loop = MessageLoop::GetSingletonPtr();
    if (!loop) return new MessageLoop;
    if (!OwnedByAThread(*loop)) loop->AssignCurrentThread();
    return loop;
}

void RunMessageLoopJob(Ptr<CountableEvent> startEvent) { AutoStartMessageLoop(startEvent); }

// Hands the message loop to a worker-pool thread and waits until it runs.
void StartMessageLoopOnPool() {
    MessageLoop* existing = MessageLoop::GetSingletonPtr();
    if (existing && OwnedByAThread(*existing)) {
        // Another thread runs it already; a worker could never take it over.
        HX_LOG(LogWarning) << "the message loop stays on its thread" << std::endl;
        return;
    }
    Ptr<CountableEvent> started(new CountableEvent(threading::EVENT_SIGNALED));
    started->IncrementTicks(1);
    threading::ThreadPool::GetSingletonPtr()->Execute(&RunMessageLoopJob, started);
    if (started->GetTicks() != 0) threading::WaitForObjectEx(started, threading::INFINITE_WAIT);
    MessageLoop* loop = MessageLoop::GetSingletonPtr();
    if (loop && !loop->IsCurrentThread()) {
        loop->WaitUntilStart();
        g_loopOnPool.store(true, std::memory_order_release);
    }
}

// Stops a message loop that runs on a worker: its job must end before the
// pool can finish the worker.
MessageLoop* StopMessageLoopOnPool() {
    if (!g_loopOnPool.exchange(false, std::memory_order_acq_rel)) return nullptr;
    MessageLoop* loop = MessageLoop::GetSingletonPtr();
    if (loop) loop->Stop(0);
    return loop;
}

}  // namespace

int AutoStartMessageLoop(Ptr<CountableEvent> startEvent) {
    MessageLoop* loop = AdoptMessageLoop();
    const bool ours = loop->IsCurrentThread();
    if (startEvent) startEvent->DecrementTicks();
    return ours ? loop->Start() : 0;
}

ErrorID InitializeManager(bool ownThread, int argc, char** argv) {
    if (detail::CountManagerStart(argc, argv) != 1) return NoError;
    std::lock_guard<std::mutex> guard(g_lifecycleMutex);

    mem::MemoryAtomList::Init();
    io::Path::Init();
    {
        // Logging is set up here, before the timer and the pool start threads
        // of their own: an entry that one of them made first would set it up
        // on that thread while entries of this one were dropped.
        FullLog setUp(LogVerbose);
    }
    CreateSingleton<LayerTimer>(kTimerTickMs);
    CreateSingleton<threading::ThreadPool>(kPoolThreads);
    if (ownThread)
        StartMessageLoopOnPool();
    else
        AdoptMessageLoop();
    {
        // The first entry sets logging up from the command line. It holds no
        // text; at the start-up level it is dropped, so it counts as nothing.
        FullLog first(LogVerbose);
        basic_service::Init();
        AddTimingPoint(START_UP, TimingLabel(__PRETTY_FUNCTION__, kStartUpTimingLine));
    }
    return NoError;
}

ErrorID ReleaseManager() {
    std::lock_guard<std::mutex> guard(g_lifecycleMutex);
    if (!IsManagerInitialized()) return hx_CouldNotInitializeLib;
    if (detail::CountManagerRelease() != 0) return hx_CouldNotInitializeLib;

    MessageLoop* stoppedLoop = StopMessageLoopOnPool();
    // Joins the worker that ran the loop; then no thread owns the loop, and
    // a later start takes it over.
    threading::ThreadPool::DestroySingleton();
    if (stoppedLoop) stoppedLoop->EndForAssignedThread();
    LayerTimer::DestroySingleton();
    io::Path::Exit();
    mem::MemoryAtomList::Exit();
    FullLog::LogExit();
    return NoError;
}

}  // namespace hx
