#pragma once
// What the tray widget tests share: the process's Xvfb with openbox and the
// GTK thread, running work there, waiting for what the X server shows,
// positions of widgets on the screen, X input through xdotool, and pictures
// of a widget through xwd and ImageMagick.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would meet

#include <gtkmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Command.h"
#include "GtkThread.h"
#include "TempDir.h"
#include "XServer.h"
#include "linux/GTKMessageLoop.h"
#include "smart_ptr.h"
#include "threading/Events.h"

namespace tray_test {

using service_layer::GTKMessageLoop;

inline void OnGTK(const std::function<void()>& fn) { hx_test::OnGtkThread(fn); }
inline void Settle() { hx_test::SettleGtk(); }

// Waits (settling GTK meanwhile) until condition, read on the GTK thread,
// holds; false after seconds (20 unless told).
inline bool WaitOnGTK(const std::function<bool()>& condition, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        bool met = false;
        Settle();
        OnGTK([&] { met = condition(); });
        if (met) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        // The X server and the window manager answer on their own time: poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts Xvfb with openbox and the GTK thread; turns the text cursor's
// blinking off, so that pictures of an entry are stable.
inline void StartTrayServices() {
    // A GTK or GLib critical warning (a widget destroyed twice or out of
    // order) ends the case at once, with the stack that caused it.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    hx_test::UseXServer(hx_test::WithWindowManager);
    hx_test::GtkLoop();
    OnGTK([] { Gtk::Settings::get_default()->property_gtk_cursor_blink() = false; });
}

// The X window of widget's GDK window, in the form xdotool and xwd take.
inline std::string WindowId(Gtk::Widget& widget) {
    return std::to_string(GDK_WINDOW_XID(widget.get_window()->gobj()));
}

// The middle of widget on the screen. Call on the GTK thread.
inline void ScreenMiddle(Gtk::Widget& widget, int& x, int& y) {
    int ox = 0, oy = 0;
    widget.get_window()->get_origin(ox, oy);
    const Gtk::Allocation a = widget.get_allocation();
    const bool ownWindow = widget.get_has_window();
    x = ox + (ownWindow ? 0 : a.get_x()) + a.get_width() / 2;
    y = oy + (ownWindow ? 0 : a.get_y()) + a.get_height() / 2;
}

// Runs an xdotool command line.
inline void XdoTool(const std::string& arguments) { hx_test::CommandOutput("xdotool " + arguments); }

// Whether the pointer is at (x, y) on the screen.
inline bool PointerAt(int x, int y) {
    const std::string where = "\n" + hx_test::CommandOutput("xdotool getmouselocation --shell");
    return where.find("\nX=" + std::to_string(x) + "\n") != std::string::npos &&
           where.find("\nY=" + std::to_string(y) + "\n") != std::string::npos;
}

// A click of button at (x, y) on the screen. xdotool's "mousemove --sync"
// waits until the pointer has left the place it was at, so a move to where
// the pointer already is (a second click on the same button) would wait
// out xdotool's own bound of 15 s: the pointer is moved only when it is
// elsewhere.
inline void ClickAt(int x, int y, int button = 1) {
    const std::string click = "click " + std::to_string(button);
    XdoTool(PointerAt(x, y) ? click : "mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " " + click);
}

// Gives window the input focus and waits until it has it.
inline void Activate(const std::string& window) { XdoTool("windowactivate --sync " + window); }

// Waits until window is on the screen, gives it the input focus and waits
// until GTK has passed that focus on to the window's focus widget (an entry
// takes typed keys only from then on: xdotool's wait ends when the window
// manager has named the window active, and keys typed before GTK has
// handled the focus change are lost). Does not show window.
inline void FocusForTyping(Gtk::Window& window) {
    ASSERT_TRUE(WaitOnGTK([&] { return window.get_window() && window.get_window()->is_viewable(); }))
        << "the window is not on the screen";
    std::string id;
    OnGTK([&] { id = WindowId(window); });
    Activate(id);
    ASSERT_TRUE(WaitOnGTK([&] { return window.get_focus() && window.get_focus()->has_focus(); }))
        << "the window's focus widget did not get the keyboard focus";
}

// A picture of the X window (xwd's dump) as PPM text through ImageMagick.
inline std::string Picture(const hx_test::TempDir& dir, const std::string& window, const std::string& name,
                           const std::string& crop = std::string()) {
    const std::string dump = dir.file(name + ".xwd");
    hx_test::CommandOutput("xwd -silent -id " + window + " > " + dump);
    const std::string out = dir.file(name + ".ppm");
    hx_test::CommandOutput("/usr/bin/convert xwd:" + dump + (crop.empty() ? "" : " -crop " + crop) + " +repage " +
                           out);
    return out;
}

// The number of pixels that differ between two pictures.
inline long DifferentPixels(const std::string& a, const std::string& b) {
    const std::string out = hx_test::RunCommand("/usr/bin/compare -metric AE " + a + " " + b + " null: 2>&1");
    return std::stol(out);
}

// The number of pixels of raw RGB bytes near each colour of the tray
// icon's arrow: violet (offline), green (online), orange (showing).
struct ArrowColours {
    int violet = 0, green = 0, orange = 0;
};
inline ArrowColours CountArrowColours(const std::string& rgb) {
    ArrowColours counts;
    auto near = [](const unsigned char* p, int r, int g, int b) {
        return std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) < 60;
    };
    for (std::size_t at = 0; at + 3 <= rgb.size(); at += 3) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data() + at);
        counts.violet += near(p, 138, 92, 208);
        counts.green += near(p, 60, 180, 75);
        counts.orange += near(p, 242, 140, 40);
    }
    return counts;
}

}  // namespace tray_test
