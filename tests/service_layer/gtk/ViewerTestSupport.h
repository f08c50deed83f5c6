#pragma once
// What the viewer tests share: running work on the GTK thread, letting the
// loop and the X server settle, test pictures, a shown top-level window, the
// pixels of a view as the X server holds them and their comparison with a
// bitmap, and the pointer blended as the composition blends it.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would meet

#include <gtkmm/main.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
// Xlib's macros may only follow the gtkmm headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "../applicationsharing/GlxWindow.h"
#include "GtkThread.h"
#include "XServer.h"
#include "graphic/Bitmap.h"
#include "linux/GTKMessageLoop.h"
#include "linux/WindowContext_linux_gtk.h"
#include "remote_control/InputEvents.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "unix/MouseCursorBitmap_unix.h"

namespace viewer_test {

using hx::smart_ptr::Ptr;
using service_layer::GTKMessageLoop;
using service_layer::InputEvents;
using service_layer::WindowContext_linux_gtk;

inline GTKMessageLoop& Loop() { return hx_test::GtkLoop(); }

// Starts the process's X server (of kind) and the GTK thread, for a suite's
// set-up. llvmpipe rasterises on the drawing thread: its own worker threads
// share state that ThreadSanitizer cannot see it guard.
inline void StartViewerServices(hx_test::XServerKind kind = hx_test::BareXServer) {
    setenv("LP_NUM_THREADS", "0", 0);
    hx_test::PinMesaDriver();
    hx_test::UseXServer(kind);
    Loop();
}

inline const char* ModeName(int mode) { return mode == WindowContext_linux_gtk::kCairoMode ? "Cairo" : "OpenGL"; }

// Runs fn on the GTK thread and waits for it; work posted before it has run.
inline void OnGTK(const std::function<void()>& fn) { hx_test::OnGtkThread(fn); }

// Lets the loop handle what is pending and waits until the X server is done.
inline void Settle() { hx_test::SettleGtk(); }

// The test picture: every pixel differs from its neighbours.
inline Ptr<hx::Bitmap> Picture(int width, int height, std::uint32_t salt = 0) {
    Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false));
    std::uint32_t* p = bitmap->GetPixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[y * width + x] = static_cast<std::uint32_t>(((x * 7 + salt) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 |
                                                          ((x + y + salt * 3) & 0xFF));
    return bitmap;
}

// A picture of smooth ramps, whose scaled copies a filter barely changes.
inline Ptr<hx::Bitmap> Ramps(int width, int height) {
    Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false));
    std::uint32_t* p = bitmap->GetPixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p[y * width + x] = static_cast<std::uint32_t>((x * 255 / width) << 16 | (y * 255 / height) << 8 | 0x40);
    return bitmap;
}

// A shown top-level viewer window of the given size.
class Viewer {
public:
    Viewer(int width, int height) {
        hx::threading::Lock gtkGuard(Loop());
        mWindow.reset(new Gtk::Window);
        mWindow->set_default_size(width, height);
        mWindow->move(0, 0);
        mWindow->show();
    }
    ~Viewer() {
        hx::threading::Lock gtkGuard(Loop());
        mWindow.reset();
    }
    Gtk::Window* window() { return mWindow.get(); }

private:
    std::unique_ptr<Gtk::Window> mWindow;
};

// The pixels of context's drawing area, as the X server holds them.
inline std::vector<std::uint32_t> Screenshot(WindowContext_linux_gtk& context, int width, int height) {
    Settle();
    unsigned long xid = 0;
    OnGTK([&] { xid = GDK_WINDOW_XID(context.GetDrawingWidget()->get_window()->gobj()); });
    Display* display = XOpenDisplay(nullptr);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height, 0u);
    XImage* image = XGetImage(display, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out[y * width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

// Pixels of r in which shot (width shotWidth) and expected differ by more
// than tolerance in some channel.
inline int Differences(const std::vector<std::uint32_t>& shot, int shotWidth, const hx::Bitmap& expected,
                const hx::Rect& r, int tolerance = 0) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const std::uint32_t a = shot[y * shotWidth + x];
            const std::uint32_t b = expected.GetPixels()[y * expected.GetWidth() + x];
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
                    tolerance) {
                    ++count;
                    break;
                }
        }
    return count;
}

// The pointer picture as the composition blends it into a desktop.
inline Ptr<hx::Bitmap> Composed(const hx::Bitmap& desktop, hx::Point at) {
    Ptr<hx::Bitmap> out(new hx::Bitmap(desktop.GetWidth(), desktop.GetHeight(), desktop));
    const Ptr<hx::Bitmap> picture =
        service_layer::MouseCursorBitmap::GetDynamicSingletonPtr()->GetCursor(InputEvents::PV_ARROW);
    out->BitBltAlpha(at, *picture, hx::Rect(0, 0, picture->GetWidth(), picture->GetHeight()));
    return out;
}

}  // namespace viewer_test

#include "../applicationsharing/XwdShot.h"

namespace viewer_test {

// The X window id of context's drawing area.
inline unsigned long DrawingXid(WindowContext_linux_gtk& context) {
    unsigned long xid = 0;
    OnGTK([&] { xid = GDK_WINDOW_XID(context.GetDrawingWidget()->get_window()->gobj()); });
    return xid;
}

// Pixels of the top-left expected.GetWidth() x expected.GetHeight() of the
// view that differ from expected by more than fuzzPercent of a channel's
// range (xwd and ImageMagick's compare, XwdShot.h).
inline long XwdDifferences(WindowContext_linux_gtk& context, const hx::Bitmap& expected, double fuzzPercent = 0) {
    Settle();
    return hx_test::XwdDifferences(DrawingXid(context), expected, fuzzPercent);
}

}  // namespace viewer_test
