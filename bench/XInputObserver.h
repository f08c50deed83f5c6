#pragma once
// The benchmarks' view of injected input under the fixture's Xvfb (with
// openbox): a full-screen, override-redirect window of a connection of its
// own that holds the focus and reads the events it receives.

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>

#include "BoundedWait.h"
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
        WaitFor(MapNotify, 1, "the observer's window to be mapped");
        XSetInputFocus(display, window, RevertToNone, CurrentTime);
        XSync(display, False);
    }
    // Reads events until count of type lastType have arrived; what names
    // them when they do not come within the bound.
    void WaitFor(int lastType, int count, const char* what) {
        const auto deadline = bench::WaitDeadline();
        XEvent event;
        for (int seen = 0; seen < count;) {
            if (XPending(display) == 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) throw bench::WaitTimedOut(what);
                pollfd fd{ConnectionNumber(display), POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(left.count()));
                continue;
            }
            XNextEvent(display, &event);
            if (event.type == lastType) ++seen;
        }
    }
};

}  // namespace bench_input
