#pragma once
// The X11 side of ScreenGrabber: reads the root window of the shared display
// under the display lock and converts through XlibTools.

#include "ErrorID.h"
#include "graphic/Rect.h"

namespace hx {
class Bitmap;
class Region;
}  // namespace hx

namespace service_layer {

class ScreenGrabberImpl {
public:
    hx::ErrorID GrabFromScreen(hx::Bitmap& target, const hx::Point& position, const hx::Rect& rect);
    hx::ErrorID GrabFromWindow(hx::Bitmap& target, const hx::Point& position, unsigned window,
                               const hx::Region& region);
};

}  // namespace service_layer
