#pragma once
// Copies an area of the screen (the root window of the shared display) or of
// one window into a bitmap. The X11 work is done by ScreenGrabberImpl.

#include <memory>

#include "ErrorID.h"
#include "remote_objects/IExternizable.h"
#include "graphic/Rect.h"

namespace hx {
class Bitmap;
class Region;
}  // namespace hx

namespace service_layer {

class ScreenGrabberImpl;

class ScreenGrabber : public sl::IExternizable {
public:
    ScreenGrabber();
    ~ScreenGrabber() override;
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // No reflected members.
    void Serialize(sl::Message&) const override {}
    void Deserialize(sl::Message&) override {}

    // Capability bits of the grabber: none.
    static unsigned Capabilities() { return 0; }

    // Copies screen rectangle rect into target at position. Pixels that the
    // screen or the target cut off are skipped; the rest keep their place.
    hx::ErrorID GrabFromScreen(hx::Bitmap& target, const hx::Point& position, const hx::Rect& rect,
                               unsigned grabOptions);
    // Copies the box of region into target at the same (screen) position.
    hx::ErrorID GrabFromScreen(hx::Bitmap& target, const hx::Region& region, unsigned grabOptions);
    // Copies the top-left part of the screen of the target's size.
    hx::ErrorID GrabFromScreen(hx::Bitmap& target, unsigned grabOptions);
    // Copies what the screen shows of the box of region (window coordinates)
    // of window into target at position.
    hx::ErrorID GrabFromWindow(hx::Bitmap& target, const hx::Point& position, unsigned window,
                               const hx::Point& unused, const hx::Region& region);

private:
    std::unique_ptr<ScreenGrabberImpl> mImpl;
};

}  // namespace service_layer
