// A window for the two-client test: 320 x 240 at the top left of the screen,
// undecorated, in four coloured quadrants (red, green / blue, yellow). It
// prints, one line each and flushed, "ready <window id>" once it is mapped,
// "button <n> <x> <y>" for every button pressed in it and "key <keysym
// name>" for every key pressed while it has the focus (positions in its own
// pixels), followed by "typed <keysym in hex>" for a key that types
// something with the modifiers held (following keymap changes). SIGUSR1 swaps the colours of the diagonals (red with yellow,
// green with blue) and prints "swapped". It ends when its X connection does
// or on SIGTERM.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kPatternWidth = 320;
constexpr int kPatternHeight = 240;

volatile std::sig_atomic_t gSwapRequested = 0;
volatile std::sig_atomic_t gEndRequested = 0;

void OnSwapSignal(int) { gSwapRequested = 1; }
void OnEndSignal(int) { gEndRequested = 1; }

// Paints the quadrants; swapped exchanges the colours of each diagonal.
void PaintPattern(Display* display, Window window, GC gc, bool swapped) {
    const unsigned long normal[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    const int w = kPatternWidth / 2, h = kPatternHeight / 2;
    for (int q = 0; q < 4; ++q) {
        XSetForeground(display, gc, normal[swapped ? 3 - q : q]);
        XFillRectangle(display, window, gc, (q % 2) * w, (q / 2) * h, w, h);
    }
    XFlush(display);
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "pattern_window: no X display\n");
        return 1;
    }
    std::signal(SIGUSR1, OnSwapSignal);
    std::signal(SIGTERM, OnEndSignal);
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kPatternWidth, kPatternHeight, 0,
                                        0, 0);
    XStoreName(display, window, "pattern_window");
    // The user placed it at 0,0 and it cannot be resized.
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | PPosition | PMinSize | PMaxSize;
    size->x = size->y = 0;
    size->min_width = size->max_width = kPatternWidth;
    size->min_height = size->max_height = kPatternHeight;
    XSetWMNormalHints(display, window, size);
    XFree(size);
    // No frame, so that its client area starts at the screen's corner.
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    const long hints[5] = {2, 0, 0, 0, 0};  // decorations given, none
    XChangeProperty(display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
    XSelectInput(display, window, ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    bool swapped = false, announced = false;

    const int fd = ConnectionNumber(display);
    while (!gEndRequested) {
        if (gSwapRequested) {
            gSwapRequested = 0;
            swapped = !swapped;
            PaintPattern(display, window, gc, swapped);
            std::printf("swapped\n");
            std::fflush(stdout);
        }
        if (!XPending(display)) {
            pollfd wait = {fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) < 0) continue;  // a signal
            if (wait.revents & (POLLHUP | POLLERR)) break;
            if (!XPending(display)) continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) PaintPattern(display, window, gc, swapped);
            break;
        case MapNotify:
            PaintPattern(display, window, gc, swapped);
            if (!announced) {
                announced = true;
                std::printf("ready %lu\n", window);
                std::fflush(stdout);
            }
            break;
        case ButtonPress:
            std::printf("button %u %d %d\n", event.xbutton.button, event.xbutton.x, event.xbutton.y);
            std::fflush(stdout);
            break;
        case KeyPress: {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char* name = XKeysymToString(sym);
            std::printf("key %s\n", name ? name : "?");
            // What the key types with the modifiers held, as an application
            // reads it; modifier keys type nothing.
            KeySym typed = NoSymbol;
            char text[8];
            XLookupString(&event.xkey, text, sizeof text, &typed, nullptr);
            if (typed != NoSymbol && !IsModifierKey(typed)) std::printf("typed %lx\n", typed);
            std::fflush(stdout);
            break;
        }
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        default:
            break;
        }
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
