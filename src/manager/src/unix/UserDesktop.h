#pragma once
// The desktop that receives input. This platform has one X11 desktop, which
// is always the input desktop; a desktop object holds nothing of its own.

#include <string>

#include "smart_ptr.h"

namespace hx {

class UserDesktop : public smart_ptr::Obj {
public:
    UserDesktop() {}
    // A copy is a fresh object.
    UserDesktop(const UserDesktop&) : smart_ptr::Obj() {}
    ~UserDesktop() override {}

    // Switching desktops is not supported: false.
    bool SelectInputDesktop() { return false; }
    bool SelectCurrentDesktop() { return false; }
    // True: the only desktop is the input desktop.
    bool IsInputDesktopSelected() const { return true; }
    // Desktops are not compared here: false.
    bool Equals(const UserDesktop&) const { return false; }
    // Sets name to "X11 Desktop".
    static void GetCurrentDesktopName(std::string& name) { name = "X11 Desktop"; }
};

}  // namespace hx
