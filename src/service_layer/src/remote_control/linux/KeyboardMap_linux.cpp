#include "remote_control/linux/KeyboardMap_linux.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <ostream>

#include "FullLog.h"
#include "linux/XlibTools.h"

namespace service_layer {

namespace {

// The keysym's name as Xlib knows it, or "[null]".
const char* KeysymName(std::uint32_t keysym) {
    const char* name = XKeysymToString(static_cast<KeySym>(keysym));
    return name ? name : "[null]";
}

}  // namespace

KeyboardMap_linux::KeyboardMap_linux() : mShiftKeycode(0), mAltGrKeycode(0) { Init(); }

KeyboardMap_linux::~KeyboardMap_linux() {
    mX11ToStrokes.clear();
    mStrokesToX11.clear();
}

void KeyboardMap_linux::FillMaps(int minKeycode, int maxKeycode, const unsigned long* keysyms, int perKeycode,
                                 ForwardMap& forward, ReverseMap& reverse) {
    if (!keysyms || perKeycode <= 0) return;
    const int columns = std::min(perKeycode, 4);
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const unsigned long* row = keysyms + static_cast<long>(keycode - minKeycode) * perKeycode;
        for (int column = 0; column < columns; ++column) {
            const std::uint32_t keysym = static_cast<std::uint32_t>(row[column]);
            const X11KeyStroke stroke(keycode, column);
            // Later places overwrite earlier ones.
            forward[keysym] = stroke;
            reverse[stroke] = keysym;
        }
    }
}

void KeyboardMap_linux::Init() {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    if (!tools->IsConnected()) return;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(tools->mDisplay, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* keysyms =
        XGetKeyboardMapping(tools->mDisplay, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    FillMaps(minKeycode, maxKeycode, keysyms, perKeycode, mX11ToStrokes, mStrokesToX11);
    if (keysyms) XFree(keysyms);
    mShiftKeycode = XKeysymToKeycode(tools->mDisplay, XK_Shift_L);
    if (mShiftKeycode == 0) HX_LOG(hx::LogError) << "Could not resolve shift keycode" << std::endl;
    mAltGrKeycode = XKeysymToKeycode(tools->mDisplay, XK_ISO_Level3_Shift);
    if (mAltGrKeycode == 0) HX_LOG(hx::LogError) << "Could not resolve AltGr keycode" << std::endl;
}

bool KeyboardMap_linux::RevLookupFromX11(const unsigned long& keysym, X11KeyStroke& stroke) const {
    // Keysyms are 29-bit values; a wider one is on no key.
    if (keysym > 0xFFFFFFFFul) return false;
    const auto it = mX11ToStrokes.find(static_cast<std::uint32_t>(keysym));
    if (it == mX11ToStrokes.end()) return false;
    stroke = it->second;
    return true;
}

std::ostream& KeyboardMap_linux::Print(std::ostream& os) const {
    os << std::hex;
    os << "Map: X11 --> Strokes" << std::endl << "********************" << std::endl;
    for (const auto& entry : mX11ToStrokes)
        os << entry.first << ":" << KeysymName(entry.first) << "->" << "Keycode " << entry.second.keycode
           << " mod: " << entry.second.mod << std::endl;
    os << "Map: Strokes --> X11 " << std::endl << "******************** " << std::endl;
    for (const auto& entry : mStrokesToX11) {
        if (entry.second == 0) continue;
        os << "Keycode " << entry.first.keycode << " mod: " << entry.first.mod << "->" << entry.second << ":"
           << KeysymName(entry.second) << std::endl;
    }
    return os;
}

}  // namespace service_layer
