/*
 * Gives mouse and key events printable names and holds the process-wide signals that carry them.
 * Printing looks a value up in its enumeration's table through one shared helper and falls back to
 * the number when there is no entry. The signals are built on first use, so code connecting during
 * program start finds them ready; the tables are namespace-scope objects, which another file's
 * static initialiser may run ahead of. Whether remote control is going on is not stored but read
 * from the key signal's slots.
 */
#include "remote_control/InputEvents.h"

#include <ostream>

namespace service_layer {

// The keys are whole values, not single bits: group masks such as rfbMouseFlags have their own
// entries, and a combination without one is not split into names.
const InputEvents::NameTable InputEvents::MODIFIERS2String = {
    {rfbNone, "rfbNone"},
    {rfbButton1MaskUp, "rfbButton1MaskUp"},
    {rfbButton2MaskUp, "rfbButton2MaskUp"},
    {rfbButton3MaskUp, "rfbButton3MaskUp"},
    {rfbButton4MaskUp, "rfbButton4MaskUp"},
    {rfbButton1MaskDown, "rfbButton1MaskDown"},
    {rfbButton2MaskDown, "rfbButton2MaskDown"},
    {rfbButton3MaskDown, "rfbButton3MaskDown"},
    {rfbButton4MaskDown, "rfbButton4MaskDown"},
    {rfbLShift, "rfbLShift"},
    {rfbLAlt, "rfbLAlt"},
    {rfbLControl, "rfbLControl"},
    {rfbLSuper, "rfbLSuper"},
    {rfbLHyper, "rfbLHyper"},
    {rfbLMeta, "rfbLMeta"},
    {rfbRShift, "rfbRShift"},
    {rfbRAlt, "rfbRAlt"},
    {rfbRControl, "rfbRControl"},
    {rfbRSuper, "rfbRSuper"},
    {rfbRHyper, "rfbRHyper"},
    {rfbRMeta, "rfbRMeta"},
    {rfbCapsLock, "rfbCapsLock"},
    {rfbShiftLock, "rfbShiftLock"},
    {rfbKeyPressed, "rfbKeyPressed"},
    {rfbKeyReleased, "rfbKeyReleased"},
    {rfbKeyExtended, "rfbKeyExtended"},
    {rfbKeyBlocked, "rfbKeyBlocked"},
    {rfbKeyFromZelto, "rfbKeyFromZelto"},
    {rfbKeyFlags, "rfbKeyFlags"},
    {rfbMouseUpFlags, "rfbMouseUpFlags"},
    {rfbMouseDownFlags, "rfbMouseDownFlags"},
    {rfbMouseFlags, "rfbMouseFlags"},
};

const InputEvents::NameTable InputEvents::MOUSE_SHAPE_NAME2String = {
    {PV_ARROW, "PV_ARROW"},
    {PV_IBEAM, "PV_IBEAM"},
    {PV_WAIT, "PV_WAIT"},
    {PV_CROSS, "PV_CROSS"},
    {PV_UPARROW, "PV_UPARROW"},
    {PV_SIZEALL, "PV_SIZEALL"},
    {PV_APPSTARTING, "PV_APPSTARTING"},
    {PV_SIZENWSE, "PV_SIZENWSE"},
    {PV_SIZENESW, "PV_SIZENESW"},
    {PV_SIZEWE, "PV_SIZEWE"},
    {PV_SIZENS, "PV_SIZENS"},
    {PV_SIZE, "PV_SIZE"},
    {PV_ICON, "PV_ICON"},
    {PV_HAND, "PV_HAND"},
    {PV_HELP, "PV_HELP"},
    {PV_NONE, "PV_NONE"},
};

namespace {

// The name of value in table, or the "unknown" form in the stream's base.
std::ostream& PrintName(std::ostream& os, const InputEvents::NameTable& table, const char* enumeration,
                        std::int32_t value) {
    // The lookup uses find because the table is const and an unknown value must not add an entry.
    const auto it = table.find(value);
    if (it != table.end()) return os << it->second;
    return os << "unknown " << enumeration << " id (" << value << ")";
}

}  // namespace

// rfbLShift with rfbButton1MaskDown is 0x110, which has no entry, so a decimal stream gets
// "unknown MODIFIERS id (272)".
std::ostream& operator<<(std::ostream& os, InputEvents::MODIFIERS value) {
    return PrintName(os, InputEvents::MODIFIERS2String, "MODIFIERS", static_cast<std::int32_t>(value));
}

std::ostream& operator<<(std::ostream& os, InputEvents::MOUSE_SHAPE_NAME value) {
    return PrintName(os, InputEvents::MOUSE_SHAPE_NAME2String, "MOUSE_SHAPE_NAME", static_cast<std::int32_t>(value));
}

// Function-local statics: made once on the first call from any thread, and
// destroyed at exit, which disconnects their slots.
InputEvents::RemoteMouseSignal& InputEvents::GetRemoteMouseEvent() {
    static RemoteMouseSignal signal;
    return signal;
}

InputEvents::RemoteKeySignal& InputEvents::GetRemoteKeyEvent() {
    static RemoteKeySignal signal;
    return signal;
}

InputEvents::ReceiveInputFocusSignal& InputEvents::GetReceiveInputFocusEvent() {
    static ReceiveInputFocusSignal signal;
    return signal;
}

InputEvents::SystemKeySignal& InputEvents::GetSystemKeyEvent() {
    static SystemKeySignal signal;
    return signal;
}

// Any slot on the key signal counts, whoever connected it, and a slot on the mouse signal alone
// leaves this false.
bool InputEvents::IsRemoteControlling() { return GetRemoteKeyEvent().GetNumberConnectedSlots() > 0; }

}  // namespace service_layer
