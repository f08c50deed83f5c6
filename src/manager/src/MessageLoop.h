#pragma once
// The process-wide message loop: a thread object whose callback queue stands
// for the thread that constructed it (normally the main thread). It makes no
// thread of its own but adopts the constructing one, so every
// hx::threading::SleepEx or WaitEx on that thread runs the posted callbacks;
// Start() runs the loop body there until Stop().
//
//     hx::MessageLoop::GetDynamicSingletonPtr()->Execute(&ShowDialog);   // runs on the loop's thread

#include <atomic>

#include "ISingleton.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"

namespace hx {

// The loop: the thread object of the adopted thread, an event that tells
// whether its body runs, and the code that Stop hands to Start.
class MessageLoop : public threading::ThreadObj, public ISingleton<MessageLoop> {
public:
    // Adopts the calling thread; becomes the singleton if there is none.
    MessageLoop();
    // Ends the adoption and stops being the singleton.
    ~MessageLoop() override;

    // Runs the loop body on the calling (adopted) thread until Stop, and
    // returns the code given to Stop (0 if none was).
    int Start();
    // Stores exitCode and asks the body to end at its next wait; also before
    // Start, whose body then runs the queued callbacks and returns. Returns 0.
    int Stop(int exitCode);
    // Waits until the loop body has started: the signal code (1) once it has,
    // 5 at once when it runs and its start was already waited for.
    int WaitUntilStart();

protected:
    int OnBeginThread() override;

private:
    // One tick while the body is not running; counted down when it starts.
    smart_ptr::Ptr<threading::CountableEvent> mStartEvent;
    std::atomic<int> mExitCode;
};

}  // namespace hx
