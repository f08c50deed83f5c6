#include "linux/GTKMessageLoop.h"

#include <glib.h>
#include <gtkmm/gl/init.h>
#include <gtkmm/main.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gdk/gdk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "Check.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "graphic/GLContext.h"
#include "linux/XlibTools.h"

namespace service_layer {

namespace {

// GDK takes the GTK lock through these around every piece of its own work
// in the main loop (reading X events, dispatching them, its idle and timer
// calls), and gives it up where GTK runs a main loop of its own until a
// dialog is answered (the file chooser's error boxes): the other threads'
// GTK calls then go on meanwhile, between GTK's own.
void EnterGTKLock() {
    if (const hx::threading::Lockable* lock = GTKMessageLoop::GetGTKLock()) lock->acquire_write();
}

void LeaveGTKLock() {
    if (const hx::threading::Lockable* lock = GTKMessageLoop::GetGTKLock()) lock->release();
}

// The main-loop source of posted work: ready while work is posted. The
// loop's pass runs that work itself; this source runs it where GTK runs a
// nested main loop, so that waiters for posted work are not held up until
// a dialog is answered.
struct PostedWorkSource {
    GSource base;
    GTKMessageLoop* loop;
};

}  // namespace

GTKMessageLoop::GTKMessageLoop()
    : mRunning(false), mStop(false), mWorkPending(false), mWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The thread's start-up reinstalls the X error handler of XlibTools. Make
    // that singleton here: this constructor may run under the process-wide
    // singleton lock, which the GTK thread could not take while we wait.
    XlibTools::GetDynamicSingletonPtr();
    Start();
    // Woken as soon as the thread has started GTK (its start-up takes tens
    // of milliseconds, part of the program's own start).
    std::unique_lock<std::mutex> guard(mWakeLock);
    mStarted.wait(guard, [this] { return mRunning.load(std::memory_order_acquire); });
}

GTKMessageLoop::~GTKMessageLoop() {
    if (mWakeFd >= 0) close(mWakeFd);
}

int GTKMessageLoop::OnBeginThread() {
    std::cout << "Initializing GTKmm" << std::endl;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_thread_init(nullptr);
    // Before GTK starts: GDK's lock is the GTK lock.
    gdk_threads_set_lock_functions(G_CALLBACK(&EnterGTKLock), G_CALLBACK(&LeaveGTKLock));
    gdk_threads_init();
    G_GNUC_END_IGNORE_DEPRECATIONS
    int argc = 0;
    char** argv = nullptr;
    {
        Gtk::Main kit(argc, argv, true);
        static GSourceFuncs postedFuncs = {
            [](GSource* source, gint* timeout) -> gboolean {
                *timeout = -1;
                return reinterpret_cast<PostedWorkSource*>(source)->loop->mWorkPending.load(std::memory_order_acquire);
            },
            [](GSource* source) -> gboolean {
                return reinterpret_cast<PostedWorkSource*>(source)->loop->mWorkPending.load(std::memory_order_acquire);
            },
            [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                reinterpret_cast<PostedWorkSource*>(source)->loop->runPosted();
                return TRUE;
            },
            nullptr, nullptr, nullptr};
        GSource* posted = g_source_new(&postedFuncs, sizeof(PostedWorkSource));
        reinterpret_cast<PostedWorkSource*>(posted)->loop = this;
        g_source_attach(posted, nullptr);
        std::cout << "Initializing GTKglmm" << std::endl;
        static char colormapSetting[] = "GDK_GL_NO_STANDARD_COLORMAP=1";
        putenv(colormapSetting);
        // Without OpenGL on the display (a server without GLX) this start-up
        // fails; the plain init would end the process. The loop runs on, and
        // a view in OpenGL mode reports its failed configuration instead.
        if (!Gtk::GL::init_check(argc, argv))
            HX_LOG(hx::LogError) << "OpenGL is not available on this display" << std::endl;
        // GTK's start-up replaced the process's X error handler with its own.
        XlibTools::GetDynamicSingletonPtr()->FixErrorHandler();
        {
            std::lock_guard<std::mutex> guard(mWakeLock);
            mRunning.store(true, std::memory_order_release);
        }
        mStarted.notify_all();

        // This thread owns the main context, so that a source attached by
        // another thread wakes the poll below.
        GMainContext* context = g_main_context_default();
        g_main_context_acquire(context);
        do {
            {
                // GTK's iteration is entered with the lock held, as GTK
                // asks: it gives the lock up while it waits and dispatches,
                // and GDK takes it around each piece of its own work.
                hx::threading::Lock gtkGuard(this);
                Gtk::Main::iteration(false);
            }
            // Every GDK hold ended with the work it was taken for: the GTK
            // lock is not held here. One that GTK left held by mistake
            // would stop every other thread's GTK calls for good.
            if (heldByCaller()) {
                HX_LOG(hx::LogError) << "the GTK lock was left held after a main-loop iteration" << std::endl;
                while (heldByCaller()) release();
            }
            runPosted();
            waitForWork(context);
        } while (!mStop.load(std::memory_order_acquire));
        g_main_context_release(context);
        g_source_destroy(posted);
        g_source_unref(posted);
    }
    return 0;
}

void GTKMessageLoop::runPosted() {
    mWorkPending.store(false, std::memory_order_release);
    // Posted work runs under the GTK lock, so it never overlaps with GTK
    // calls another thread makes while holding it.
    hx::threading::Lock gtkGuard(this);
    ExecuteFuncQueue();
}

void GTKMessageLoop::SignalTask() {
    ThreadObj::SignalTask();
    mWorkPending.store(true, std::memory_order_release);
    wake();
    // A nested main loop sleeps in GLib until something wakes its context.
    if (mRunning.load(std::memory_order_acquire)) g_main_context_wakeup(nullptr);
}

void GTKMessageLoop::wake() {
    const std::uint64_t one = 1;
    if (mWakeFd >= 0 && write(mWakeFd, &one, sizeof one) < 0) {
        // The counter is full only when the loop is far behind: it wakes anyway.
    }
}

void GTKMessageLoop::waitForWork(GMainContext* context) {
    // What the main loop waits for, asked under the GTK lock since the
    // sources' preparation reads GDK's state: its descriptors (the X
    // connection, GLib's own wake-up) and the time until its next timeout,
    // none when a source is ready.
    std::vector<GPollFD> fds(8);
    gint timeout = -1;
    {
        hx::threading::Lock gtkGuard(this);
        gint priority = 0;
        const bool ready = g_main_context_prepare(context, &priority);
        for (;;) {
            const gint n = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
            if (n <= static_cast<gint>(fds.size())) {
                fds.resize(static_cast<std::size_t>(n));
                break;
            }
            fds.resize(static_cast<std::size_t>(n));
        }
        if (ready) timeout = 0;
    }
    // Another thread's GTK calls under the lock may leave requests in
    // Xlib's buffer or events in its queue that no descriptor shows: the
    // loop looks again after kIdleRecheck at the latest.
    const gint cap = static_cast<gint>(kIdleRecheck.count());
    timeout = timeout < 0 ? cap : std::min(timeout, cap);
    GPollFD posted;
    posted.fd = mWakeFd;
    posted.events = G_IO_IN;
    posted.revents = 0;
    if (mWakeFd >= 0) fds.push_back(posted);
    if (mStop.load(std::memory_order_acquire)) return;
    g_poll(fds.data(), static_cast<guint>(fds.size()), timeout);
    std::uint64_t posts = 0;
    if (mWakeFd >= 0 && read(mWakeFd, &posts, sizeof posts) < 0) {
        // Nothing was posted: the counter stays at zero.
    }
}

int GTKMessageLoop::Stop() {
    mStop.store(true, std::memory_order_release);
    wake();
    return Join(0xFFFFFFFFu);
}

const hx::threading::Lockable* GTKMessageLoop::GetGTKLock() { return GetSingletonPtr(); }

bool GTKMessageLoop::IsGTKThread() {
    const GTKMessageLoop* loop = GetSingletonPtr();
    return loop != nullptr && loop->IsCurrentThread();
}

int GTKMessageLoop::WaitForPosted(hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event) {
    if (!event) return hx::NoError;
    const GTKMessageLoop* loop = GetSingletonPtr();
    if (loop && !loop->IsCurrentThread() && loop->heldByCaller()) {
        HX_LOG(hx::LogError) << "refused to wait for posted GTK work while holding the GTK lock: it would never run"
                             << std::endl;
        return hx::sl_WrongState;
    }
    while (event->GetTicks() != 0) hx::threading::WaitForObject(event, 0xFFFFFFFFu);
    return hx::NoError;
}

GTKGLLock::GTKGLLock() {
    HX_CHECK(GTKMessageLoop::IsGTKThread(), "the OpenGL lock is taken only on the GTK thread");
    // No other thread ever holds or waits for this lock (checked above), so
    // it closes no cycle with the locks the GTK thread holds before it: work
    // on the GTK thread that holds a view's lock and repaints runs the paint
    // inline, under that lock. Its hold is told to the order check as
    // unordered; the locks taken under it (the view's) are still checked.
    hx::threading::OrderFreeHold unordered;
    hx::GLLockable().acquire_write();
}

GTKGLLock::~GTKGLLock() { hx::GLLockable().release(); }

WindowEvents* WindowEvents::g_singleInstance = nullptr;

WindowEvents* WindowEvents::Instance() {
    hx::detail::StaticObjectsGuard guard;
    if (!g_singleInstance) g_singleInstance = new WindowEvents;
    return g_singleInstance;
}

}  // namespace service_layer
