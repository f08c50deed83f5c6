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

// Starts trayer on display (an X server of the test's own, with a window
// manager) and returns its process id once it owns the selection; it ends
// with the process or the X server. Throws when it does not come up.
int StartTrayHost(const std::string& display);

// The owner of display's system-tray selection, or 0.
unsigned long TrayHostWindow(const std::string& display);

}  // namespace hx_test
