#pragma once
// The benchmarks' view of injected input under the fixture's Xvfb (with
// openbox): a full-screen, override-redirect window of a connection of its
// own that holds the focus and reads the events it receives.

#include <X11/Xlib.h>

#include <stdexcept>

#include "XServer.h"
#include "linux/XlibTools.h"

namespace bench_input {

struct Observer {
    Display* display;
    Window window;
    Observer() : display(nullptr), window(0) {
        hx_test::UseXServer(hx_test::WithWindowManager);
        service_layer::XlibTools::GetDynamicSingletonPtr();
        display = XOpenDisplay(nullptr);
        if (!display) throw std::runtime_error("observer cannot connect");
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1280, 1024, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display, window);
        for (XEvent event;;) {
            XWindowEvent(display, window, StructureNotifyMask, &event);
            if (event.type == MapNotify) break;
        }
        XSetInputFocus(display, window, RevertToNone, CurrentTime);
        XSync(display, False);
    }
    // Reads events until count of type lastType have arrived.
    void WaitFor(int lastType, int count) {
        XEvent event;
        for (int seen = 0; seen < count;) {
            XNextEvent(display, &event);
            if (event.type == lastType) ++seen;
        }
    }
};

}  // namespace bench_input
