#pragma once
// The X11 side of ScreenGrabber: reads the root window of the shared display
// under the display lock (through its own image reader, and so its own
// shared-memory segment where the server offers one) and converts through
// XlibTools.

#include <cstdint>
#include <memory>
#include <vector>

#include "ErrorID.h"
#include "graphic/Rect.h"

namespace hx {
class Bitmap;
class Region;
}  // namespace hx

namespace service_layer {

class XImageReader;
class XlibTools;

class ScreenGrabberImpl {
public:
    ScreenGrabberImpl();
    // Gives the reader's segment back.
    ~ScreenGrabberImpl();
    ScreenGrabberImpl(const ScreenGrabberImpl&) = delete;
    ScreenGrabberImpl& operator=(const ScreenGrabberImpl&) = delete;

    hx::ErrorID GrabFromScreen(hx::Bitmap& target, const hx::Point& position, const hx::Rect& rect);
    hx::ErrorID GrabFromWindow(hx::Bitmap& target, const hx::Point& position, unsigned window,
                               const hx::Region& region);

private:
    // The reader, made with the first read (display lock held).
    XImageReader& Reader(XlibTools& tools);
    hx::ErrorID ReadRootArea(XlibTools& tools, hx::Bitmap& target, hx::Point position, hx::Rect source,
                             int rootWidth, int rootHeight, bool logFailure);

    std::unique_ptr<XImageReader> mReader;
    // The target pixels the grab under way writes over, until it ends.
    std::vector<std::uint32_t> mOverwritten;
};

}  // namespace service_layer
