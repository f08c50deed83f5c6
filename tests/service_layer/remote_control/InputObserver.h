#pragma once
// The tests' independent view of injected input: a window on a connection
// of its own that covers the whole screen, holds the input focus and
// records every key, button and motion event it receives, together with
// the pointer as XQueryPointer reports it, and what each key press types. Override-redirect, so a window
// manager neither frames nor moves it. Optionally a child window, for
// checking where synthetic button events go.

#include "../linux/XClient.h"  // first: it orders GoogleTest before Xlib

#include <X11/XKBlib.h>
#include <poll.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace hx_test {

class InputObserver {
public:
    // One received event: its type, the keycode or button, where it
    // happened on the root, the state mask and whether it was sent with
    // XSendEvent.
    struct Event {
        int type;
        unsigned int detail;
        int xRoot;
        int yRoot;
        unsigned int state;
        bool sendEvent;
        unsigned long time;
        Window window;
        KeySym keysym;  // what a key press types, else NoSymbol
    };

    // childRect: x, y, width, height of a child window; none when width is 0.
    explicit InputObserver(int childX = 0, int childY = 0, int childW = 0, int childH = 0)
        : mDisplay(XOpenDisplay(nullptr)), mWindow(0), mChild(0) {
        if (!mDisplay) throw std::runtime_error("observer cannot connect");
        const Window root = DefaultRootWindow(mDisplay);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        attributes.event_mask = kInputMask | StructureNotifyMask;
        mWindow = XCreateWindow(mDisplay, root, 0, 0, DisplayWidth(mDisplay, 0), DisplayHeight(mDisplay, 0), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                                &attributes);
        if (childW > 0) {
            attributes.event_mask = kInputMask;
            mChild = XCreateWindow(mDisplay, mWindow, childX, childY, childW, childH, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWEventMask, &attributes);
            XMapWindow(mDisplay, mChild);
        }
        XMapRaised(mDisplay, mWindow);
        XSync(mDisplay, False);
        for (XEvent event;;) {
            XWindowEvent(mDisplay, mWindow, StructureNotifyMask, &event);
            if (event.type == MapNotify) break;
        }
        Focus(mWindow);
        Park();
    }
    ~InputObserver() { XCloseDisplay(mDisplay); }
    InputObserver(const InputObserver&) = delete;
    InputObserver& operator=(const InputObserver&) = delete;

    Display* display() const { return mDisplay; }
    Window window() const { return mWindow; }
    Window child() const { return mChild; }

    // Gives window (None for none) the input focus and drops every event so far.
    void Focus(Window window) {
        XSetInputFocus(mDisplay, window, RevertToNone, CurrentTime);
        Forget();
    }
    // Moves the pointer to (x, y) from this connection and drops its events.
    void Park(int x = 7, int y = 9) {
        XWarpPointer(mDisplay, None, DefaultRootWindow(mDisplay), 0, 0, 0, 0, x, y);
        Forget();
    }
    // Drops every event received so far.
    void Forget() {
        XSync(mDisplay, False);
        XEvent event;
        while (XPending(mDisplay)) XNextEvent(mDisplay, &event);
    }

    // Waits until count input events have arrived (without any request of
    // the connection under test); the events, fewer after timeoutMs.
    std::vector<Event> WaitFor(std::size_t count, int timeoutMs = 20000) {
        std::vector<Event> events;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (events.size() < count) {
            if (!XPending(mDisplay)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                pollfd p{ConnectionNumber(mDisplay), POLLIN, 0};
                if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
                if (!XPending(mDisplay)) continue;
            }
            Take(events);
        }
        return events;
    }
    // Every input event that has arrived once the server has run all
    // requests of the connection under test.
    std::vector<Event> Drain() {
        SyncTools();
        XSync(mDisplay, False);
        std::vector<Event> events;
        while (XPending(mDisplay)) Take(events);
        return events;
    }

    // The pointer on the root, as the server reports it.
    std::pair<int, int> Pointer() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        XQueryPointer(mDisplay, DefaultRootWindow(mDisplay), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
        return {rootX, rootY};
    }
    // The keycodes the server holds down.
    std::vector<int> KeysDown() {
        char keys[32] = {};
        XQueryKeymap(mDisplay, keys);
        std::vector<int> down;
        for (int k = 0; k < 256; ++k)
            if ((static_cast<unsigned char>(keys[k / 8]) >> (k % 8)) & 1) down.push_back(k);
        return down;
    }
    // The button bits (Button1Mask ...) the server holds down.
    unsigned int ButtonsDown() {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        XQueryPointer(mDisplay, DefaultRootWindow(mDisplay), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }

    // Events as short words ("motion 100,200", "press 1", "keydown 38",
    // "keyup 38", "release 1"), for comparing sequences.
    static std::string Describe(const std::vector<Event>& events) {
        std::ostringstream text;
        for (const Event& e : events) {
            if (text.tellp() > 0) text << " ";
            switch (e.type) {
                case MotionNotify: text << "motion " << e.xRoot << "," << e.yRoot; break;
                case ButtonPress: text << "press " << e.detail; break;
                case ButtonRelease: text << "release " << e.detail; break;
                case KeyPress: text << "keydown " << e.detail; break;
                case KeyRelease: text << "keyup " << e.detail; break;
                default: text << "event " << e.type; break;
            }
        }
        return text.str();
    }

private:
    static constexpr long kInputMask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

    void Take(std::vector<Event>& events) {
        XEvent event;
        XNextEvent(mDisplay, &event);
        switch (event.type) {
            case KeyPress:
            case KeyRelease: {
                // The keysym the server's keymap of now gives the key with the
                // modifiers of the event (Xlib's own cache may lag behind).
                KeySym keysym = NoSymbol;
                if (event.type == KeyPress) {
                    XkbDescPtr xkb = XkbGetMap(mDisplay, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
                    unsigned int consumed = 0;
                    if (xkb) XkbTranslateKeyCode(xkb, static_cast<KeyCode>(event.xkey.keycode), event.xkey.state,
                                                 &consumed, &keysym);
                    if (xkb) XkbFreeKeyboard(xkb, 0, True);
                }
                events.push_back(Event{event.type, event.xkey.keycode, event.xkey.x_root, event.xkey.y_root,
                                       event.xkey.state, event.xkey.send_event != 0, event.xkey.time,
                                       event.xkey.window, keysym});
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                events.push_back(Event{event.type, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root,
                                       event.xbutton.state, event.xbutton.send_event != 0, event.xbutton.time,
                                       event.xbutton.window, NoSymbol});
                break;
            case MotionNotify:
                events.push_back(Event{event.type, 0, event.xmotion.x_root, event.xmotion.y_root, event.xmotion.state,
                                       event.xmotion.send_event != 0, event.xmotion.time, event.xmotion.window,
                                       NoSymbol});
                break;
            default: break;
        }
    }

    Display* mDisplay;
    Window mWindow;
    Window mChild;
};

}  // namespace hx_test
