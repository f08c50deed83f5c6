#include "linux/DisplayDescriptionImpl.h"

#include <X11/Xlib.h>

#include "linux/XlibTools.h"

namespace service_layer {

DisplayDescriptionImpl::DisplayDescriptionImpl() = default;
DisplayDescriptionImpl::~DisplayDescriptionImpl() = default;

// The screen data of the connection is fixed once it is open, so it is read
// without the display lock.
unsigned DisplayDescriptionImpl::GetNumberDisplays() const {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    if (!tools->IsConnected()) return 0;
    const int count = ScreenCount(tools->mDisplay);
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

hx::Rect DisplayDescriptionImpl::GetDisplay(unsigned index) const {
    if (index >= GetNumberDisplays()) return hx::Rect(0, 0, 0, 0);
    Screen* screen = ScreenOfDisplay(XlibTools::GetDynamicSingletonPtr()->mDisplay, static_cast<int>(index));
    return hx::Rect(0, 0, WidthOfScreen(screen), HeightOfScreen(screen));
}

}  // namespace service_layer
