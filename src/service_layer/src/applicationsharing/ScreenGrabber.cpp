/*
 * Forwards grabs to the X11 implementation and hands its error code back unchanged, reducing the
 * screen overloads to one rectangle plus a target position; the grab options are ignored.
 */
#include "applicationsharing/ScreenGrabber.h"

#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/ScreenGrabberImpl.h"

namespace service_layer {

ScreenGrabber::ScreenGrabber() : mImpl(new ScreenGrabberImpl) {}
ScreenGrabber::~ScreenGrabber() { disconnect_all(); }

hx::ErrorID ScreenGrabber::GrabFromScreen(hx::Bitmap& target, const hx::Point& position, const hx::Rect& rect,
                                          unsigned) {
    return mImpl->GrabFromScreen(target, position, rect);
}

hx::ErrorID ScreenGrabber::GrabFromScreen(hx::Bitmap& target, const hx::Region& region, unsigned) {
    const hx::Rect box = region.GetRgnBox();
    // The box's own corner serves as target position, so a region whose box starts at (10, 20)
    // also lands at (10, 20) in the bitmap.
    return mImpl->GrabFromScreen(target, box.TopLeft(), box);
}

hx::ErrorID ScreenGrabber::GrabFromScreen(hx::Bitmap& target, unsigned) {
    const int width = target.GetWidth();
    const int height = target.GetHeight();
    // A target without pixels asks for an empty rectangle, never for one with a negative side.
    const hx::Rect all = width > 0 && height > 0 ? hx::Rect(0, 0, width, height) : hx::Rect(0, 0, 0, 0);
    return mImpl->GrabFromScreen(target, hx::Point(0, 0), all);
}

hx::ErrorID ScreenGrabber::GrabFromWindow(hx::Bitmap& target, const hx::Point& position, unsigned window,
                                          const hx::Point&, const hx::Region& region) {
    return mImpl->GrabFromWindow(target, position, window, region);
}

}  // namespace service_layer
