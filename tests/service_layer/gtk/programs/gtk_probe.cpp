// Starts the GTK thread in a process of its own, for what only a fresh
// process shows: its start-up texts on standard output, the environment it
// sets, the X error handler it reinstalls, and how it stops. Prints one line
// per finding after the loop's own texts.
//
//     gtk_probe start   start-up texts, environment, a BadWindow request
//     gtk_probe stop    Stop from another thread, then a post to the ended loop
//     gtk_probe self    Stop called on the GTK thread itself

#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "LogCapture.h"
#include "linux/GTKMessageLoop.h"
#include "linux/XlibTools.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"

using service_layer::GTKMessageLoop;

namespace {

int g_selfStop = -1;
int g_runs = 0;

void StopHere() { g_selfStop = GTKMessageLoop::GetSingletonPtr()->Stop(); }
void CountRun() { ++g_runs; }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "start";
    hx_test::LogCapture log(hx::LogVerbose);
    GTKMessageLoop* loop = GTKMessageLoop::GetDynamicSingletonPtr();
    std::cout << "running " << loop->IsRunning() << std::endl;

    if (mode == "start") {
        const char* setting = std::getenv("GDK_GL_NO_STANDARD_COLORMAP");
        std::cout << "colormap setting [" << (setting ? setting : "") << "]" << std::endl;
        service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
        {
            hx::threading::Lock displayGuard(tools);
            XMapWindow(tools->mDisplay, 0x1f);  // no such window: BadWindow
            XSync(tools->mDisplay, False);
        }
        std::cout << "error logged " << log.WaitFor("X11 Error happened") << std::endl;
        std::cout << "stop " << loop->Stop() << std::endl;
    } else if (mode == "stop") {
        std::cout << "stop " << loop->Stop() << std::endl;
        hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        loop->Execute(&CountRun, done);
        std::cout << "ticks after post " << done->GetTicks() << std::endl;
        GTKMessageLoop::WaitForPosted(done);
        std::cout << "runs " << g_runs << std::endl;
    } else if (mode == "self") {
        hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        loop->Execute(&StopHere, done);
        GTKMessageLoop::WaitForPosted(done);
        std::cout << "self stop " << g_selfStop << std::endl;
        std::cout << "join " << loop->Join(0xFFFFFFFFu) << std::endl;
        std::cout << "state " << loop->GetState() << std::endl;
    }
    std::cout << "alive" << std::endl;
    return 0;
}
