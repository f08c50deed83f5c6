// The manager face's process-wide placeholders.

#include "WindowManagerInterface.h"

namespace service_layer {

// Made once on first use and destroyed at exit; nothing fires them, so a
// listener is never called.
WindowManagerInterface::ReplaceBitmapEvent& WindowManagerInterface::GetReplaceBitmapEvent() {
    static ReplaceBitmapEvent placeholder;
    return placeholder;
}

WindowManagerInterface::InvalidRegionEvent& WindowManagerInterface::GetInvalidRegionEvent() {
    static InvalidRegionEvent placeholder;
    return placeholder;
}

const hx::Region& WindowManagerInterface::GetVisibleMonitorRegion() const {
    static const hx::Region empty;
    return empty;
}

}  // namespace service_layer
