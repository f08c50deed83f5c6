#pragma once
// service_layer::KeyboardMap_linux: the process-wide table from X keysyms to
// the keystrokes that type them on the local display, read from the
// server's XKB keymap in the keyboard's current group. A stroke is a
// keycode, the modifiers that select the keysym's shift level on that key
// (Shift, the level-3 modifier AltGr sets, ...) and the modifiers the key
// looks at when it chooses its level: the injector makes exactly the
// needed ones of those active around the key and leaves every other
// modifier (Control, Alt) as the partner holds it. A keysym found on
// several keys maps to the stroke that needs the fewest modifiers, the
// lowest keycode among equals; levels that need a lock (Caps Lock, Num
// Lock) or a modifier no key sets are left out.
//
// The map follows the keyboard: Refresh rebuilds it when the layout or the
// group changed (setxkbmap, a group switch) or when asked, as the injector
// does whenever it lets go of everything (the end of every grant). Readers
// and the rebuild hold the display lock of XlibTools.
//
// What the keyboard is doing is learnt from the XKB events the server sends
// to the process's connection (state, map, names and new-keyboard notices,
// taken as Xlib reads them off the wire), so that a key costs no round
// trip: the server is asked only where an event may be missing, after a
// key this process sent that may change the state, or a keymap notice.

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <map>

#include "ISingleton.h"

struct _XDisplay;

namespace service_layer {

class KeyboardMap_linux : public hx::ISingleton<KeyboardMap_linux> {
public:
    // One way to type a keysym.
    struct X11KeyStroke {
        X11KeyStroke() : keycode(0), mod(0), levelMods(0) {}
        X11KeyStroke(std::int32_t code, std::int32_t mods, std::int32_t level = 0)
            : keycode(code), mod(mods), levelMods(level) {}
        bool operator<(const X11KeyStroke& o) const {
            return keycode != o.keycode ? keycode < o.keycode : mod < o.mod;
        }
        bool operator==(const X11KeyStroke& o) const {
            return keycode == o.keycode && mod == o.mod && levelMods == o.levelMods;
        }

        std::int32_t keycode;    // the X keycode
        std::int32_t mod;        // X modifier mask the level needs (ShiftMask, Mod5Mask ...)
        std::int32_t levelMods;  // the modifiers the key's level depends on
    };

    typedef std::map<std::uint32_t, X11KeyStroke> ForwardMap;
    typedef std::map<X11KeyStroke, std::uint32_t> ReverseMap;

    // The X modifier masks of Shift and of the level-3 shift (AltGr).
    static constexpr std::int32_t MOD_SHIFT = 0x01;
    static constexpr std::int32_t MOD_ALTGR = 0x80;

    // Registers itself as the instance when there is none, then builds the
    // maps from the server under the display lock (empty without a
    // connection).
    KeyboardMap_linux();
    ~KeyboardMap_linux() override;
    KeyboardMap_linux(const KeyboardMap_linux&) = delete;
    KeyboardMap_linux& operator=(const KeyboardMap_linux&) = delete;

    // Copies keysym's stroke into stroke and returns true; false, stroke
    // untouched, when no key of the current group types it.
    bool RevLookupFromX11(const unsigned long& keysym, X11KeyStroke& stroke) const;
    // Both maps as text, numbers in hexadecimal (the stream is left so);
    // reverse entries of NoSymbol are left out.
    std::ostream& Print(std::ostream& os) const;

    // Rebuilds the maps when the keymap's layout or the current group
    // changed since they were built (always when force); true when it
    // rebuilt them. Takes the display lock.
    bool Refresh(bool force = false);
    // Counts the builds, so that what was derived from an older map is known.
    unsigned int Generation() const { return mGeneration; }

    // The keyboard's modifiers now (base: pressed or latched; locked): from
    // the state events, or from the server when a key this process sent
    // since the last event may have changed them. Takes the display lock.
    void ModifierState(unsigned int& base, unsigned int& locked);
    // Notes that this process just sent a press or release of keycode, or
    // (keycode -1) a request that locks or unlocks modifiers, which may
    // change the keyboard's state: a key that sets a modifier or has an XKB
    // action, or one the map does not know; the group only by a key whose
    // action sets it or that the map does not know. The caller holds the
    // display lock.
    static void NoteSent(int keycode);

    // The key that sets each of the eight modifiers (Shift, Lock, Control,
    // Mod1..Mod5), 0 for a modifier no key sets or that only a lock key
    // sets; the level-3 modifier prefers ISO_Level3_Shift.
    std::uint8_t ModifierKeycode(int bit) const { return bit >= 0 && bit < 8 ? mModifierKeycodes[bit] : 0; }

    // The stroke that types keysym on keycode as the server maps that key
    // now (a key just given a new symbol); false when no level of it does.
    bool StrokeOnKey(int keycode, std::uint32_t keysym, X11KeyStroke& stroke) const;

    ForwardMap mX11ToStrokes;
    ReverseMap mStrokesToX11;
    std::uint8_t mShiftKeycode;  // Shift_L; 0 when unresolved
    std::uint8_t mAltGrKeycode;  // ISO_Level3_Shift; 0 when unresolved

private:
    void Init();
    // The layout's name atom and the current group, which say whether the
    // maps still fit the keyboard.
    void ReadKeyboardIdentity(_XDisplay* display, unsigned long& layout, int& group) const;

    std::uint8_t mModifierKeycodes[8];
    std::bitset<256> mPlainKeys;         // keys with symbols that change no state
    std::bitset<256> mGroupKeepingKeys;  // keys with symbols that leave the group
    unsigned int mProducible;  // the modifiers some key sets
    unsigned long mLayout;
    int mGroup;
    unsigned int mGeneration;
};

}  // namespace service_layer
