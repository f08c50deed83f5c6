#pragma once
// The vocabulary of mouse and key events: the bit set that describes one
// event and the pointer shape number. Painting and the viewer only pass them
// through; this header holds the two enumerations and nothing else yet.

#include <cstdint>

namespace service_layer {

class InputEvents {
public:
    // Bits of one mouse or key event, carried unchanged between partners.
    enum MODIFIERS : std::uint32_t {
        rfbNone = 0x0,
        rfbButton1MaskUp = 0x1,     // button 1 (left) released
        rfbButton2MaskUp = 0x2,     // button 2 (middle) released
        rfbButton3MaskUp = 0x4,     // button 3 (right) released
        rfbButton4MaskUp = 0x8,     // button 4 released
        rfbButton1MaskDown = 0x10,  // button 1 pressed
        rfbButton2MaskDown = 0x20,  // button 2 pressed
        rfbButton3MaskDown = 0x40,  // button 3 pressed
        rfbButton4MaskDown = 0x80,  // button 4 pressed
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
        rfbKeyFlags = 0x1FEFF00,      // the key bits (leaves out rfbRControl)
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
};

}  // namespace service_layer
