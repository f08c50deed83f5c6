// Starts the GTK thread in a process of its own, for what only a fresh
// process shows: its start-up texts on standard output, the environment it
// sets, the X error handler it reinstalls, and how it stops. Prints one line
// per finding after the loop's own texts.
//
//     gtk_probe start   start-up texts, environment, a BadWindow request
//     gtk_probe stop    Stop from another thread, then a post to the ended loop
//     gtk_probe self    Stop called on the GTK thread itself
//     gtk_probe noglx   a view in OpenGL mode on a server without GLX

#include <gtkmm/window.h>
// Xlib's macros may only follow the gtkmm headers.
#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "graphic/Bitmap.h"
#include "linux/GTKMessageLoop.h"
#include "linux/WindowContext_linux_gtk.h"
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
    } else if (mode == "noglx") {
        // The view asks for an OpenGL configuration the server cannot give:
        // ConnectView returns once that is logged, the view draws nothing,
        // and the program goes on.
        hx::threading::Lockable lock;
        hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(64, 48, false, 0x00336699u));
        service_layer::WindowContext_linux_gtk::PreferredMode = service_layer::WindowContext_linux_gtk::kOpenGLMode;
        std::unique_ptr<Gtk::Window> window;
        {
            hx::threading::Lock gtkGuard(*loop);
            window.reset(new Gtk::Window);
            window->set_default_size(80, 60);
            window->show();
        }
        {
            service_layer::WindowContext_linux_gtk context(bitmap, &lock);
            context.ConnectView(window.get());
            std::cout << "config failed logged " << log.WaitFor("Could not create glDrawingArea, config failed", 10000)
                      << std::endl;
            std::cout << "drawing widget " << (context.GetDrawingWidget() != nullptr) << std::endl;
            context.Repaint();
            context.SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(32, 32, false, 0u)));
            context.DisconnectView();
        }
        {
            hx::threading::Lock gtkGuard(*loop);
            window.reset();
        }
        std::cout << "stop " << loop->Stop() << std::endl;
    }
    std::cout << "alive" << std::endl;
    return 0;
}
