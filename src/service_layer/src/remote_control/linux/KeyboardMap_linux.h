#pragma once
// service_layer::KeyboardMap_linux: the process-wide table from X keysyms to
// the keystrokes that type them, built once from the X server's core
// keyboard mapping when the singleton is made and never refreshed. A stroke
// is a keycode and the column of the mapping in which the keysym stands;
// the column says which of Shift (MOD_SHIFT) and AltGr (MOD_ALTGR) must be
// held. Only columns 0 to 3 are read, and a keysym found at several places
// maps to its last one (highest keycode, then highest column). The reverse
// map serves printing. Both maps are read-only once built, so lookups take
// no lock.

#include <cstdint>
#include <iosfwd>
#include <map>

#include "ISingleton.h"

namespace service_layer {

class KeyboardMap_linux : public hx::ISingleton<KeyboardMap_linux> {
public:
    // One way to type a keysym.
    struct X11KeyStroke {
        X11KeyStroke() : keycode(0), mod(0) {}
        X11KeyStroke(std::int32_t code, std::int32_t column) : keycode(code), mod(column) {}
        bool operator<(const X11KeyStroke& o) const { return keycode != o.keycode ? keycode < o.keycode : mod < o.mod; }
        bool operator==(const X11KeyStroke& o) const { return keycode == o.keycode && mod == o.mod; }

        std::int32_t keycode;  // the X keycode
        std::int32_t mod;      // the column 0..3, a set of MOD_SHIFT and MOD_ALTGR
    };

    typedef std::map<std::uint32_t, X11KeyStroke> ForwardMap;
    typedef std::map<X11KeyStroke, std::uint32_t> ReverseMap;

    static const std::int32_t MOD_SHIFT = 1;
    static const std::int32_t MOD_ALTGR = 2;

    // Registers itself as the instance when there is none, then builds the
    // maps from the server under the display lock (empty without a
    // connection).
    KeyboardMap_linux();
    ~KeyboardMap_linux() override;
    KeyboardMap_linux(const KeyboardMap_linux&) = delete;
    KeyboardMap_linux& operator=(const KeyboardMap_linux&) = delete;

    // Copies keysym's stroke into stroke and returns true; false, stroke
    // untouched, when no key types it.
    bool RevLookupFromX11(const unsigned long& keysym, X11KeyStroke& stroke) const;
    // Both maps as text, numbers in hexadecimal (the stream is left so);
    // reverse entries of NoSymbol are left out.
    std::ostream& Print(std::ostream& os) const;

    // Enters a core mapping of keycodes min..max, perKeycode keysyms each
    // (row by row in keysyms), into forward and reverse by the rules above.
    static void FillMaps(int minKeycode, int maxKeycode, const unsigned long* keysyms, int perKeycode,
                         ForwardMap& forward, ReverseMap& reverse);

    ForwardMap mX11ToStrokes;
    ReverseMap mStrokesToX11;
    std::uint8_t mShiftKeycode;  // Shift_L; 0 when unresolved
    std::uint8_t mAltGrKeycode;  // ISO_Level3_Shift; 0 when unresolved

private:
    void Init();
};

}  // namespace service_layer
