#pragma once
// The keyboard layout of the key tests, set with xmodmap on the test
// server before the process builds its keyboard map (once):
//   keycode 38 = a A a A         the server's own (a needs AltGr, A both)
//   keycode 20 and 90 carry Greek_alpha (the higher keycode wins)
//   keycode 39 = s S Greek_beta Greek_BETA Greek_gamma Greek_GAMMA
//                                (columns 4 and 5 are never read)
//   keycode 40 = d D Greek_delta Greek_DELTA (D needs Shift alone)

#include <string>

#include "Command.h"
#include "linux/XlibTools.h"

namespace hx_test {

inline void SetTestKeyboardLayout() {
    // The process's connection is open before xmodmap runs, so the server
    // does not reset the mapping when xmodmap's connection closes.
    service_layer::XlibTools::GetDynamicSingletonPtr();
    CommandOutput(
        "xmodmap -e 'keycode 38 = a A a A' -e 'keycode 20 = Greek_alpha' -e 'keycode 90 = Greek_alpha'"
        " -e 'keycode 39 = s S Greek_beta Greek_BETA Greek_gamma Greek_GAMMA'"
        " -e 'keycode 40 = d D Greek_delta Greek_DELTA'");
}

}  // namespace hx_test
