#pragma once
// The GTK thread: one process-wide thread that runs the GTK 2 main loop. It
// owns the GTK lock (a recursive lock that any other thread holds around its
// own GTK calls) and a thread object whose queue takes posted work. The GTK
// lock is GDK's lock too: GDK holds it around each piece of its own work
// (reading and dispatching X events, its idle and timer calls) and gives it
// up while GTK runs a nested main loop until a dialog is answered (the file
// chooser's error boxes), so other threads' GTK calls do not wait for the
// user meanwhile. Each pass of the loop runs one non-blocking main-loop
// iteration and then the posted work under the GTK lock, and then waits
// without it until the main loop has something to do (an X event, a source's
// timeout, a source attached by another thread) or work is posted, and
// 500 ms at the longest; so posted work never overlaps with GTK calls another
// thread makes under the lock, starts at once, and an idle loop sleeps. A
// nested main loop runs posted work too.
//
//     GTKMessageLoop* loop = GTKMessageLoop::GetDynamicSingletonPtr();
//     hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
//     loop->Execute(view, &View::CreateGl, done);   // runs inline on the GTK thread
//     GTKMessageLoop::WaitForPosted(done);          // refused while holding the GTK lock
//
// Work posted once the loop has ended is dropped and its event counted down,
// so a waiter never hangs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ISingleton.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"

typedef struct _GMainContext GMainContext;

namespace service_layer {

class GTKMessageLoop : public hx::ISingleton<GTKMessageLoop>,
                       public hx::threading::Lockable,
                       public hx::threading::ThreadObj {
public:
    // Starts the GTK thread and returns once it has initialised GTK, the
    // OpenGL extension and the X error handler.
    GTKMessageLoop();
    // Does not stop the loop: Stop comes first.
    ~GTKMessageLoop() override;

    // The thread body: start-up, then the loop until Stop; returns 0.
    int OnBeginThread() override;
    // Wakes the thread for work just posted, also out of the loop's wait.
    void SignalTask() override;

    // Asks the loop to end after its current pass and waits until the thread
    // has ended. On the GTK thread itself it does not wait and returns
    // sl_GeneralException (0x20000).
    int Stop();

    // True once the thread has finished its start-up.
    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }

    // The GTK lock of the loop, when a loop exists; null otherwise.
    static const hx::threading::Lockable* GetGTKLock();
    // True when the calling thread is the GTK thread.
    static bool IsGTKThread();

    // Waits until every call counted in event has run or been dropped and
    // returns NoError. On the GTK thread posted work runs inline and leaves
    // nothing to wait for. Any other caller holding the GTK lock would wait
    // for ever, since posted work needs that lock: in every build the wait is
    // refused at once with an error line and sl_WrongState.
    static int WaitForPosted(hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event);

private:
    // Runs the posted work under the GTK lock (GTK thread only).
    void runPosted();
    // The longest wait between two passes: what another thread's GTK calls
    // left in Xlib's buffers (no descriptor shows it) is handled by then.
    static constexpr std::chrono::milliseconds kIdleRecheck{500};

    // The wait between two passes: until the main loop of context has
    // something to do, work is posted or Stop is called, or kIdleRecheck.
    void waitForWork(GMainContext* context);
    // Ends a wait of waitForWork.
    void wake();

    std::atomic<bool> mRunning;
    std::atomic<bool> mStop;
    std::mutex mWakeLock;
    // Signalled once mRunning is set (under mWakeLock).
    std::condition_variable mStarted;
    // Set when work is posted, cleared before it runs: the main-loop source
    // of posted work (for nested main loops) reads it.
    std::atomic<bool> mWorkPending;
    // An eventfd counting posts (and Stop), polled beside the main loop's
    // descriptors.
    int mWakeFd;
};

// Holds the process-wide OpenGL lock (hx::GLLockable) for a scope. OpenGL
// work belongs to the GTK thread, the owner of the current contexts: the
// guard checks in every build that it is made there (HX_CHECK).
class GTKGLLock {
public:
    GTKGLLock();
    ~GTKGLLock();
    GTKGLLock(const GTKGLLock&) = delete;
    GTKGLLock& operator=(const GTKGLLock&) = delete;
};

// The process-wide window-events object of the service factory; it carries
// no behaviour on this platform.
class WindowEvents {
public:
    WindowEvents() {}
    virtual ~WindowEvents() {}

    // The one instance, made on the first call.
    static WindowEvents* Instance();
    // Nothing to release.
    static void ShutDown() {}

    static WindowEvents* g_singleInstance;
};

}  // namespace service_layer
