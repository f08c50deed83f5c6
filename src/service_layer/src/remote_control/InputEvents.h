#pragma once
// service_layer::InputEvents: the vocabulary of every mouse and key event of
// the system and the static operations that put a partner's input into the
// local X display. It has no instances.
//
// The vocabulary: MODIFIERS, the bit set of one event (the bit of the one
// button pressed or released, or the key bits of a key event), and
// MOUSE_SHAPE_NAME, the pointer shape; their printed names; and the
// process-wide signals through which the viewer hands input meant for a
// partner to whoever sends it on:
//
//     InputEvents::GetRemoteMouseEvent().connect(this, &Sender::OnMouse);
//
// The injection (InputEvents_linux.cpp) moves the pointer, presses buttons 1
// to 3 and the wheel, and types keys with the Shift and AltGr keys their
// column of the keyboard map needs, through XTest when the server has it and
// as synthetic events otherwise. Every injection is flushed before it
// returns, and every key and button it leaves pressed is remembered, so that
// ReleaseInjected can let go of all of them when control ends.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "delegate/Signal.h"
#include "graphic/Rect.h"
#include "handles/Handle.h"

struct _XDisplay;

namespace service_layer {

class InputEvents {
public:
    // Bits of one mouse or key event, carried unchanged between partners
    // (on the wire as a 32-bit little-endian word).
    enum MODIFIERS : std::uint32_t {
        rfbNone = 0x0,
        rfbButton1MaskUp = 0x1,     // button 1 (left) released
        rfbButton2MaskUp = 0x2,     // button 2 (middle) released
        rfbButton3MaskUp = 0x4,     // button 3 (right) released
        rfbButton4MaskUp = 0x8,     // button 4 released (carried, never injected)
        rfbButton1MaskDown = 0x10,  // button 1 pressed
        rfbButton2MaskDown = 0x20,  // button 2 pressed
        rfbButton3MaskDown = 0x40,  // button 3 pressed
        rfbButton4MaskDown = 0x80,  // button 4 pressed (carried, never injected)
        rfbLShift = 0x100,
        rfbLAlt = 0x200,
        rfbLControl = 0x400,
        rfbLSuper = 0x800,
        rfbLHyper = 0x1000,
        rfbLMeta = 0x2000,
        rfbRShift = 0x4000,
        rfbRAlt = 0x8000,
        rfbRControl = 0x10000,
        rfbRSuper = 0x20000,
        rfbRHyper = 0x40000,
        rfbRMeta = 0x80000,
        rfbCapsLock = 0x100000,
        rfbShiftLock = 0x200000,
        rfbKeyPressed = 0x400000,    // the key event is a press
        rfbKeyReleased = 0x800000,   // the key event is a release
        rfbKeyExtended = 0x1000000,
        rfbKeyBlocked = 0x2000000,
        rfbKeyFromZelto = 0x4000000,  // injected through the conference facade
        rfbKeyFlags = 0x1FEFF00,      // the key bits: 8-15 and 17-24 (leaves out rfbRControl)
        rfbMouseUpFlags = 0xF,
        rfbMouseDownFlags = 0xF0,
        rfbMouseFlags = 0xFF
    };

    // The shape of a pointer; PV_NONE means no visible pointer.
    enum MOUSE_SHAPE_NAME {
        PV_ARROW = 0,
        PV_IBEAM = 1,
        PV_WAIT = 2,
        PV_CROSS = 3,
        PV_UPARROW = 4,
        PV_SIZEALL = 5,
        PV_APPSTARTING = 6,
        PV_SIZENWSE = 7,
        PV_SIZENESW = 8,
        PV_SIZEWE = 9,
        PV_SIZENS = 10,
        PV_SIZE = 11,
        PV_ICON = 12,
        PV_HAND = 13,
        PV_HELP = 14,
        PV_NONE = 15
    };

    typedef std::map<std::int32_t, std::string> NameTable;
    // The enumerator names of both enumerations, each value once; filled at
    // program start and never changed.
    static const NameTable MODIFIERS2String;
    static const NameTable MOUSE_SHAPE_NAME2String;

    // (handle, button bits, wheel: +128 one step up, -128 one step down,
    // position in pixels of the shared desktop): the viewer's mouse events.
    typedef hx::delegate::signal4<zelto::Handle, MODIFIERS, std::int16_t, hx::Point> RemoteMouseSignal;
    // (handle, low 16 bits of the key value, rfbKeyPressed or rfbKeyReleased
    // with modifier bits, true): the viewer's key events.
    typedef hx::delegate::signal4<zelto::Handle, std::uint16_t, MODIFIERS, bool> RemoteKeySignal;
    // Whether the peer has the input focus.
    typedef hx::delegate::signal1<bool> ReceiveInputFocusSignal;
    // A key bit set; nothing emits or receives it.
    typedef hx::delegate::signal1<MODIFIERS> SystemKeySignal;

    // Each accessor gives one process-wide signal, made on the first call.
    static RemoteMouseSignal& GetRemoteMouseEvent();
    static RemoteKeySignal& GetRemoteKeyEvent();
    static ReceiveInputFocusSignal& GetReceiveInputFocusEvent();
    static SystemKeySignal& GetSystemKeyEvent();
    // True while the key signal has a slot, i.e. while a remote-control peer
    // steers a partner.
    static bool IsRemoteControlling();

    // ---- injection (every operation does nothing without an X connection) ----

    // Whether XTest can be used; probed once per process.
    static bool HaveXTest();
    // Asks display for XTest and logs the outcome.
    static bool CheckXTestAvaiability(_XDisplay* display);
    // Moves the pointer to position (root-window pixels), then presses and
    // releases buttons 1 to 3 as the bits of buttons say (down before up,
    // button 1 first), then one wheel step up (wheel > 0) or down (< 0).
    // Always 0.
    static std::int32_t SetCurrentMousePos(MODIFIERS buttons, hx::Point position, std::int16_t wheel);
    // One press or release of X button number button.
    static void PostMouseEvent(_XDisplay* display, int button, bool pressed);
    // Press and release of button 4 (wheel > 0) or 5 (wheel < 0); nothing for 0.
    static void PostWheelEvent(_XDisplay* display, std::int16_t wheel);
    // Presses or releases the key that types keysym on the local keyboard in
    // its current layout. A press makes exactly the level modifiers the key
    // needs active around it (pressing Shift or AltGr, letting go of a Shift
    // the partner holds, unlocking Caps Lock) and restores them after; a
    // release lets go of the key alone. A keysym no key types is typed
    // through a spare keycode mapped for it (given back by ReleaseInjected);
    // without one it is logged and dropped. The unicode value is not used.
    static void PressKey(std::uint32_t keysym, std::uint32_t unicode, bool pressed);
    // One press or release of keycode.
    static void PressKeyExec(std::uint8_t keycode, bool pressed);
    // Presses or releases the key of every modifier bit of the X modifier
    // mask mod (Shift first, then AltGr's Mod5 ...).
    static void EnsureModifier(int mod, bool pressed);
    // A synthetic key event to the focus window; 0 when there is none, else
    // XSendEvent's status.
    static int PostKeyEvent(_XDisplay* display, unsigned long root, std::uint8_t keycode, bool pressed);
    // Releases, newest first, every keycode and button this process pressed
    // and has not released since, and nothing else; spare keycodes mapped
    // for keysyms the keymap lacks get their empty mapping back, and the
    // keyboard map is read afresh.
    static void ReleaseInjected();

    // ---- reading the local input ----

    // The pointer scaled to 0..32767 across the root window; moved is
    // always true, so every pointer movement counts as activity.
    static void GetCurrentMousePos(hx::Point& position, bool& moved);
    // Always PV_ARROW on this platform.
    static MOUSE_SHAPE_NAME GetCurrentMouseShape();
    // The bits of the eight modifier keys held down (fixed keycodes).
    static MODIFIERS GetCurrentKeyboardModifiers();
    // Bit n % 8 of byte n / 8 of bytes.
    static bool BitState(const unsigned char* bytes, std::uint32_t n);
};

// The enumerator's name, or "unknown MODIFIERS id (" value ")" with the value
// in the stream's number base; no line end, formatting left as it was.
std::ostream& operator<<(std::ostream& os, InputEvents::MODIFIERS value);
std::ostream& operator<<(std::ostream& os, InputEvents::MOUSE_SHAPE_NAME value);

}  // namespace service_layer
