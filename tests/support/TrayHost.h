#pragma once
// The notification-area host of the tray tests: trayer on the process's
// Xvfb (with openbox), started once per test process and ended with it.
// UseTrayHost returns once the screen's system-tray selection
// (_NET_SYSTEM_TRAY_S0) has an owner, so a status icon made afterwards is
// embedded; it throws when the host does not come up.
//
//     hx_test::UseTrayHost();
//     ... a Gtk::StatusIcon is now docked in trayer's window ...

#include <string>

namespace hx_test {

// Starts (once) the X server with openbox and trayer; returns the display.
const std::string& UseTrayHost();

// The X window that owns the system-tray selection (trayer's), or 0.
unsigned long TrayHostWindow();

}  // namespace hx_test
