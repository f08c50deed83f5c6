/*
 * Runs an X connection on a background thread that queues selection requests and replies to them
 * in batches once a flag is set. The constructor finishes its own Xlib calls before that thread
 * starts, and the destructor joins it before closing anything, so the two sides never use the
 * connection at the same time. The mutex covers the two lists, targets and waiting; the atomics
 * answering and stop carry the caller's orders to the loop.
 */
#include "SlowSelectionOwner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace hx_test {

struct SlowSelectionOwner::State {
    std::string text;
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, utf8 = 0;
    bool owns = false;
    std::atomic<bool> answering{false}, stop{false};
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<XSelectionRequestEvent> waiting;
    std::thread thread;

    void Reply(const XSelectionRequestEvent& request) {
        XEvent notify{};
        notify.xselection.type = SelectionNotify;
        notify.xselection.requestor = request.requestor;
        notify.xselection.selection = request.selection;
        notify.xselection.target = request.target;
        notify.xselection.time = request.time;
        // None tells the requestor it was refused; this stays unless the text is stored below.
        notify.xselection.property = None;
        if (request.target == utf8 && request.property != None) {
            XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            notify.xselection.property = request.property;
        }
        // Sent after the property is written, because the requestor reads the property when this
        // event arrives.
        XSendEvent(display, request.requestor, False, 0, &notify);
    }

    void Serve() {
        while (!stop) {
            // XPending comes first because Xlib may already hold events in its own queue, which
            // poll on the socket would not show. The 20 ms bound lets an idle loop notice stop and
            // answering.
            if (XPending(display) == 0) {
                pollfd fd{ConnectionNumber(display), POLLIN, 0};
                ::poll(&fd, 1, 20);
            }
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != SelectionRequest) continue;
                char* name = XGetAtomName(display, event.xselectionrequest.target);
                std::lock_guard<std::mutex> guard(mutex);
                targets.push_back(name ? name : "");
                if (name) XFree(name);
                waiting.push_back(event.xselectionrequest);
            }
            if (answering) {
                std::vector<XSelectionRequestEvent> now;
                {
                    std::lock_guard<std::mutex> guard(mutex);
                    // Emptying the list under the lock means each request is answered once, and
                    // the replies go out without holding the mutex.
                    now.swap(waiting);
                }
                for (const XSelectionRequestEvent& request : now) Reply(request);
            }
            XFlush(display);
        }
    }
};

SlowSelectionOwner::SlowSelectionOwner(const std::string& text) : mState(new State) {
    State& s = *mState;
    s.text = text;
    s.display = XOpenDisplay(nullptr);
    if (!s.display) return;
    s.window = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 0, 0, 1, 1, 0, 0, 0);
    s.clipboard = XInternAtom(s.display, "CLIPBOARD", False);
    s.utf8 = XInternAtom(s.display, "UTF8_STRING", False);
    XSetSelectionOwner(s.display, s.clipboard, s.window, CurrentTime);
    // Set before the thread starts and not changed afterwards, so Owns() reads it without the
    // lock.
    s.owns = XGetSelectionOwner(s.display, s.clipboard) == s.window;
    s.thread = std::thread([&s] { s.Serve(); });
}

SlowSelectionOwner::~SlowSelectionOwner() {
    State& s = *mState;
    // Without a display no thread was started, and joining it would throw.
    if (!s.display) return;
    s.stop = true;
    s.thread.join();
    XDestroyWindow(s.display, s.window);
    XCloseDisplay(s.display);
}

bool SlowSelectionOwner::Owns() const { return mState->owns; }

std::vector<std::string> SlowSelectionOwner::Targets() const {
    std::lock_guard<std::mutex> guard(mState->mutex);
    return mState->targets;
}

void SlowSelectionOwner::Answer() { mState->answering = true; }

}  // namespace hx_test
