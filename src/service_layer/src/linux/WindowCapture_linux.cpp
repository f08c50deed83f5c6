// The local display as the capturing window manager sees it.

#include "applicationsharing/WindowCapture.h"

#include <X11/Xlib.h>

#include "linux/XlibTools.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"

namespace service_layer {
namespace window_capture {

// Both outputs are written only on success; on false, root and area keep what the caller passed
// in, so check the result first.
bool LocalScreen(unsigned int& root, hx::Rect& area) {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    if (!tools) return false;
    // Held from before the connection test until return, so the test and the display reads share
    // one lock.
    hx::threading::Lock lock(tools);
    if (!tools->IsConnected()) return false;
    Display* display = tools->mDisplay;
    const int screen = DefaultScreen(display);
    // Xlib's Window is an unsigned long, but X ids fit in 32 bits, so the cast loses nothing.
    root = static_cast<unsigned int>(RootWindow(display, screen));
    area = hx::Rect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    return true;
}

void PublishPointer(std::uint64_t eventId) {
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server =
        service::remote_control::InputControlServer::LocalGet();
    if (!server) return;
    hx::Point position;
    bool moved = false;
    // moved is not read afterwards: the event goes out whether or not the pointer moved.
    InputEvents::GetCurrentMousePos(position, moved);
    server->MouseEvent(eventId, ~0ull, InputEvents::PV_ARROW, position, InputEvents::rfbNone);
}

}  // namespace window_capture
}  // namespace service_layer
