/*
 * Starts trayer as a child process and judges it ready by asking the X server who owns the
 * system-tray selection. Each query opens and closes its own connection. The shared display's host
 * is started under a lock, while a caller naming its own display gets a new trayer on each call.
 */
#include "TrayHost.h"

#include <X11/Xlib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "XServer.h"

namespace hx_test {

namespace {

constexpr int kTrayStartTimeoutMs = 30000;

unsigned long SelectionOwner(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    // A display that cannot be reached looks the same as an unowned selection, so the start loop
    // simply tries again.
    if (!dpy) return 0;
    const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
    const Window owner = XGetSelectionOwner(dpy, selection);
    XCloseDisplay(dpy);
    return owner;
}

}  // namespace

const std::string& UseTrayHost() {
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard<std::mutex> g(mutex);
    const std::string& display = UseXServer(WithWindowManager);
    if (started) return display;
    StartTrayHost(display);
    // Set only after a successful start: if StartTrayHost throws, the next call tries again.
    started = true;
    return display;
}

int StartTrayHost(const std::string& display) {
    const pid_t pid = SpawnXClient("/usr/bin/trayer",
                                   {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "48",
                                    "--SetDockType", "true", "--transparent", "false"},
                                   display);
    // The selection is claimed once trayer runs; polled, since it is
    // another client's doing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrayStartTimeoutMs);
    while (!SelectionOwner(display)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("trayer did not take the system-tray selection within the time-out");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
}

// This may start the shared X server and window manager, but not trayer.
unsigned long TrayHostWindow() { return SelectionOwner(UseXServer(WithWindowManager)); }

unsigned long TrayHostWindow(const std::string& display) { return SelectionOwner(display); }

}  // namespace hx_test
