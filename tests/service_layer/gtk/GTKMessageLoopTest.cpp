// The GTK thread against a real Xvfb: start-up and stopping in a probe
// process of its own, posting and the GTK lock in this one.

#include "linux/GTKMessageLoop.h"

#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Command.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "Threads.h"
#include "XServer.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"

namespace {

using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using service_layer::GTKMessageLoop;

GTKMessageLoop& Loop() { return *GTKMessageLoop::GetDynamicSingletonPtr(); }

std::string Probe(const std::string& mode) { return hx_test::RunCommand(std::string(HX_GTK_PROBE) + " " + mode); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GTK calls made so far by any thread; a plain int, so that ThreadSanitizer
// reports calls that overlap without the GTK lock between them.
int g_gtkTouches = 0;

// What a posted call saw of the thread it ran on.
struct Witness {
    std::atomic<int> runs{0};
    std::atomic<bool> onGTKThread{false};
    std::atomic<bool> heldGTKLock{false};
    long innerTicks = -1;
    int innerRunsBeforeReturn = -1;

    void Record() {
        onGTKThread = GTKMessageLoop::IsGTKThread();
        heldGTKLock = Loop().heldByCaller();
        ++runs;
    }
    // On the GTK thread: posts Record there again with an event of its own.
    void PostInline() {
        Ptr<CountableEvent> inner(new CountableEvent);
        const int before = runs.load();
        Loop().Execute(this, &Witness::Record, inner);
        innerRunsBeforeReturn = runs.load() - before;
        innerTicks = inner->GetTicks();
        GTKMessageLoop::WaitForPosted(inner);  // returns at once: nothing counted
    }
    // GTK calls of the kind a viewer's posted repaint makes.
    void TouchGTK() {
        Gtk::Window window;
        window.set_title("posted");
        window.resize(40, 30);
        ++g_gtkTouches;
        ++runs;
    }
};

class GTKMessageLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
};

TEST_F(GTKMessageLoopTest, StartUpWritesTextsSetsTheEnvironmentAndReinstallsTheErrorHandler) {
    const std::string out = Probe("start");
    const std::size_t gtkmm = out.find("Initializing GTKmm\n");
    const std::size_t gtkglmm = out.find("Initializing GTKglmm\n");
    const std::size_t running = out.find("running 1\n");
    ASSERT_NE(gtkmm, std::string::npos) << out;
    ASSERT_NE(gtkglmm, std::string::npos) << out;
    ASSERT_NE(running, std::string::npos) << out;
    EXPECT_LT(gtkmm, gtkglmm) << out;
    EXPECT_LT(gtkglmm, running) << "the constructor returned before the start-up ended\n" << out;
    EXPECT_TRUE(Has(out, "colormap setting [1]\n")) << out;
    EXPECT_TRUE(Has(out, "error logged 1\n")) << out;
    EXPECT_TRUE(Has(out, "stop 0\n")) << out;
    EXPECT_TRUE(Has(out, "alive\n")) << out;
}

TEST_F(GTKMessageLoopTest, StopFromAnotherThreadJoinsAndLaterPostsAreDroppedWithTheirEvent) {
    const std::string out = Probe("stop");
    EXPECT_TRUE(Has(out, "stop 0\n")) << out;
    EXPECT_TRUE(Has(out, "ticks after post 0\n")) << "a post to the ended loop was not counted down\n" << out;
    EXPECT_TRUE(Has(out, "runs 0\n")) << out;
    EXPECT_TRUE(Has(out, "alive\n")) << out;
}

TEST_F(GTKMessageLoopTest, StopOnTheGTKThreadDoesNotWaitAndTheLoopEndsAfterItsPass) {
    const std::string out = Probe("self");
    EXPECT_TRUE(Has(out, "self stop 131072\n")) << out;  // sl_GeneralException
    EXPECT_TRUE(Has(out, "join 0\n")) << out;
    EXPECT_TRUE(Has(out, "state 3\n")) << out;
    EXPECT_TRUE(Has(out, "alive\n")) << out;
}

// Without GLX on the server, GTK's OpenGL start-up fails: the loop still
// starts, a view in OpenGL mode logs that its configuration failed, draws
// nothing, and the program goes on.
TEST_F(GTKMessageLoopTest, WithoutGLXAnOpenGLViewLogsItsFailedConfigurationAndTheProgramGoesOn) {
    hx_test::XvfbProcess server("1280x1024x24", "-extension GLX");
    const std::string out =
        hx_test::RunCommand("DISPLAY=" + server.display() + " " + std::string(HX_GTK_PROBE) + " noglx 2>&1");
    EXPECT_TRUE(Has(out, "running 1\n")) << out;
    EXPECT_TRUE(Has(out, "config failed logged 1\n")) << out;
    EXPECT_TRUE(Has(out, "drawing widget 0\n")) << out;
    EXPECT_TRUE(Has(out, "stop 0\n")) << out;
    EXPECT_TRUE(Has(out, "alive\n")) << out;
}

TEST_F(GTKMessageLoopTest, WindowEventsInstanceIsOneObject) {
    service_layer::WindowEvents* first = service_layer::WindowEvents::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, service_layer::WindowEvents::Instance());
    service_layer::WindowEvents::ShutDown();
    EXPECT_EQ(first, service_layer::WindowEvents::Instance());
}

TEST_F(GTKMessageLoopTest, WorkPostedFromAnotherThreadIsCountedAndRunsOnTheGTKThreadUnderTheLock) {
    Witness witness;
    Ptr<CountableEvent> done(new CountableEvent);
    {
        // While this thread holds the GTK lock the posted call cannot run.
        hx::threading::Lock gtkGuard(Loop());
        Loop().Execute(&witness, &Witness::Record, done);
        EXPECT_EQ(done->GetTicks(), 1);
        EXPECT_EQ(witness.runs.load(), 0);
    }
    GTKMessageLoop::WaitForPosted(done);
    EXPECT_EQ(done->GetTicks(), 0);
    EXPECT_EQ(witness.runs.load(), 1);
    EXPECT_TRUE(witness.onGTKThread.load());
    EXPECT_TRUE(witness.heldGTKLock.load());
}

struct ThreadIdWitness {
    std::atomic<long> tid{0};
    void Record() { tid = hx_test::CurrentThreadId(); }
};

gboolean SetFlag(gpointer flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
    return FALSE;
}

// An idle loop sleeps until it has something to do (it wakes a few times a
// second at most, not every millisecond), and a main-loop source attached
// by another thread still wakes it and runs on the GTK thread.
TEST_F(GTKMessageLoopTest, AnIdleLoopSleepsAndASourceAttachedElsewhereWakesIt) {
    ThreadIdWitness witness;
    Ptr<CountableEvent> done(new CountableEvent);
    Loop().Execute(&witness, &ThreadIdWitness::Record, done);
    GTKMessageLoop::WaitForPosted(done);
    const long before = hx_test::VoluntarySwitches(witness.tid.load());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Polling every millisecond would be about a thousand wake-ups.
    EXPECT_LT(hx_test::VoluntarySwitches(witness.tid.load()) - before, 100);

    // Static: a source that ran only after the bound still finds it.
    static std::atomic<bool> ran{false};
    g_timeout_add(10, &SetFlag, &ran);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ran.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ran.load());
}

TEST_F(GTKMessageLoopTest, WorkPostedOnTheGTKThreadRunsInlineAndLeavesTheEventAlone) {
    Witness witness;
    Ptr<CountableEvent> done(new CountableEvent);
    Loop().Execute(&witness, &Witness::PostInline, done);
    GTKMessageLoop::WaitForPosted(done);
    EXPECT_EQ(witness.innerRunsBeforeReturn, 1);
    EXPECT_EQ(witness.innerTicks, 0);
    EXPECT_TRUE(witness.onGTKThread.load());
}

// Posted GTK work and GTK calls another thread makes under the GTK lock
// never overlap (ThreadSanitizer sees any overlap as a race).
TEST_F(GTKMessageLoopTest, PostedWorkAndGTKCallsUnderTheLockDoNotOverlap) {
    Witness posted;
    Witness direct;
    std::thread caller([&] {
        for (int i = 0; i < 20; ++i) {
            hx::threading::Lock gtkGuard(Loop());
            direct.TouchGTK();
        }
    });
    Ptr<CountableEvent> done(new CountableEvent);
    for (int i = 0; i < 20; ++i) Loop().Execute(&posted, &Witness::TouchGTK, done);
    GTKMessageLoop::WaitForPosted(done);
    caller.join();
    EXPECT_EQ(posted.runs.load(), 20);
    EXPECT_EQ(direct.runs.load(), 20);
    EXPECT_EQ(g_gtkTouches, 40);
}

// Waiting for posted work while holding the GTK lock would never end: the
// work needs that lock. Every build refuses the wait at once with an error
// line; once the lock is let go the same wait sees the work run.
TEST_F(GTKMessageLoopTest, WaitingForPostedWorkWhileHoldingTheGTKLockIsRefusedAtOnce) {
    hx_test::LogCapture log(hx::LogError);
    Ptr<CountableEvent> done(new CountableEvent);
    Witness witness;
    {
        hx::threading::Lock gtkGuard(Loop());
        Loop().Execute(&witness, &Witness::Record, done);
        EXPECT_EQ(GTKMessageLoop::WaitForPosted(done), hx::sl_WrongState);
        EXPECT_TRUE(log.WaitFor("refused to wait for posted GTK work while holding the GTK lock"));
        EXPECT_EQ(done->GetTicks(), 1);
        EXPECT_EQ(witness.runs.load(), 0);
    }
    EXPECT_EQ(GTKMessageLoop::WaitForPosted(done), hx::NoError);
    EXPECT_EQ(witness.runs.load(), 1);
}

using GTKMessageLoopDeathTest = GTKMessageLoopTest;

TEST_F(GTKMessageLoopDeathTest, TheOpenGLLockIsTakenOnlyOnTheGTKThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ service_layer::GTKGLLock glGuard; }, "only on the GTK thread");

    struct OnGTKThread {
        bool held = false;
        void Take() {
            service_layer::GTKGLLock glGuard;
            held = true;
        }
    } onGTK;
    Ptr<CountableEvent> done(new CountableEvent);
    Loop().Execute(&onGTK, &OnGTKThread::Take, done);
    GTKMessageLoop::WaitForPosted(done);
    EXPECT_TRUE(onGTK.held);
}

}  // namespace
