#pragma once
// The keyboard layout of the key tests, set with xmodmap on the test
// server (the map reads the server's keymap as XKB makes it of this):
//   keycode 38 = a A a A         a alone, A with Shift (columns 2 and 3
//                                are a second group)
//   keycode 20 and 90 carry Greek_alpha (the lower keycode is taken)
//   keycode 39 = s S Greek_beta Greek_BETA Greek_gamma Greek_GAMMA
//                                (Greek letters only in other groups)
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
