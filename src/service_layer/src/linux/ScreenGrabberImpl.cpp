#include "linux/ScreenGrabberImpl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "linux/XImageReader.h"
#include "linux/XlibTools.h"

namespace service_layer {

namespace {

struct Geometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// XGetGeometry of drawable; false when the server refused (a window that has
// vanished), in which case nothing of it may be used. The call waits for its
// reply, and so has seen every error up to its own: no sync is needed.
bool ReadGeometry(Display* display, Drawable drawable, Geometry& out) {
    XlibTools::XErrorTrap trap;
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const Status status = XGetGeometry(display, drawable, &root, &x, &y, &width, &height, &border, &depth);
    if (!status || trap.count() != 0) return false;
    out.x = x;
    out.y = y;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return true;
}

// The target pixels that a grab writes over, kept the first time each row of
// the area is written (the plain read after a refused shared one writes the
// leading rows again), so that a grab that fails after writing some rows can
// put them back. The store is the grabber's, kept between grabs.
class OverwrittenRows {
public:
    OverwrittenRows(std::vector<std::uint32_t>& store, hx::Bitmap& target, int x, int y, int width)
        : mStore(store), mTarget(target), mX(x), mY(y), mWidth(static_cast<std::size_t>(width)) {}

    // Keeps rows [top, top + rows) of the area before they are written.
    void Keep(int top, int rows) {
        const int end = top + rows;
        if (end <= mKept) return;
        const std::size_t needed = static_cast<std::size_t>(end) * mWidth;
        if (mStore.size() < needed) mStore.resize(needed);
        hx::threading::Lock guard(static_cast<const hx::threading::Lockable&>(mTarget));
        for (int row = std::max(top, mKept); row < end; ++row)
            std::memcpy(&mStore[static_cast<std::size_t>(row) * mWidth], pixels(row), mWidth * 4);
        mKept = end;
    }
    // Puts every kept row back.
    void Restore() {
        hx::threading::Lock guard(static_cast<const hx::threading::Lockable&>(mTarget));
        for (int row = 0; row < mKept; ++row)
            std::memcpy(pixels(row), &mStore[static_cast<std::size_t>(row) * mWidth], mWidth * 4);
    }

private:
    std::uint32_t* pixels(int row) {
        return mTarget.GetPixels() + static_cast<std::ptrdiff_t>(mY + row) * mTarget.GetWidth() + mX;
    }

    std::vector<std::uint32_t>& mStore;
    hx::Bitmap& mTarget;
    const int mX, mY;
    const std::size_t mWidth;
    int mKept = 0;
};

}  // namespace

ScreenGrabberImpl::ScreenGrabberImpl() = default;

ScreenGrabberImpl::~ScreenGrabberImpl() = default;

XImageReader& ScreenGrabberImpl::Reader(XlibTools& tools) {
    if (!mReader) mReader.reset(new XImageReader(tools));
    return *mReader;
}

// Reads source (root coordinates) into target at position, both clipped:
// what lies off the root window or off the target is skipped and the rest
// keeps its place. A read that fails leaves the target as it was. Holds the
// display lock (taken by the caller).
hx::ErrorID ScreenGrabberImpl::ReadRootArea(XlibTools& tools, hx::Bitmap& target, hx::Point position,
                                            hx::Rect source, int rootWidth, int rootHeight, bool logFailure) {
    const int targetWidth = std::max(0, target.GetWidth());
    const int targetHeight = std::max(0, target.GetHeight());
    // Clip to the root window and to the target; every cut on the left or
    // top moves both corners alike.
    const long cutLeft = std::max({0L, -static_cast<long>(source.left), -static_cast<long>(position.x)});
    const long cutTop = std::max({0L, -static_cast<long>(source.top), -static_cast<long>(position.y)});
    const long left = source.left + cutLeft, top = source.top + cutTop;
    const long x = position.x + cutLeft, y = position.y + cutTop;
    const long right = std::min({static_cast<long>(source.right), static_cast<long>(rootWidth),
                                 left + (targetWidth - x)});
    const long bottom = std::min({static_cast<long>(source.bottom), static_cast<long>(rootHeight),
                                  top + (targetHeight - y)});
    if (right <= left || bottom <= top) return hx::NoError;
    const unsigned width = static_cast<unsigned>(right - left), height = static_cast<unsigned>(bottom - top);

    Display* d = tools.mDisplay;
    const unsigned depth = static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d)));
    // Each band is converted into the target while the server writes the
    // next one; the rows it covers are kept first, and put back when the
    // read fails after all.
    OverwrittenRows overwritten(mOverwritten, target, static_cast<int>(x), static_cast<int>(y),
                                static_cast<int>(width));
    hx::ErrorID converted = hx::NoError;
    const bool read = Reader(tools).ReadInBands(
        DefaultRootWindow(d), depth, static_cast<int>(left), static_cast<int>(top), width, height,
        [&](const XImage& band, int row) {
            // A call that hands over the whole area converts all of it or
            // nothing; only a band's rows can outlast a later refusal.
            if (row != 0 || band.height != static_cast<int>(height)) overwritten.Keep(row, band.height);
            const hx::Point at(static_cast<int>(x), static_cast<int>(y) + row);
            converted = at.x == 0 && at.y == 0 && band.width == targetWidth && band.height == targetHeight
                            ? tools.FullCopyXImage(band, target)
                            : tools.InsertXImage(band, target, at);
            return converted == hx::NoError;
        });
    if (!read) overwritten.Restore();
    if (!read && converted == hx::NoError) {
        if (logFailure) HX_LOG(hx::LogError) << "Could not grab XImage" << std::endl;
        return hx::sl_GeneralException;
    }
    return converted;
}

hx::ErrorID ScreenGrabberImpl::GrabFromScreen(hx::Bitmap& target, const hx::Point& position, const hx::Rect& rect) {
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    if (!tools->IsConnected()) {
        HX_LOG(hx::LogError) << "Could not grab XImage" << std::endl;
        return hx::sl_GeneralException;
    }
    Geometry root;
    if (!ReadGeometry(tools->mDisplay, DefaultRootWindow(tools->mDisplay), root)) {
        HX_LOG(hx::LogError) << "Could not grab XImage" << std::endl;
        return hx::sl_GeneralException;
    }
    return ReadRootArea(*tools, target, position, rect, root.width, root.height, true);
}

hx::ErrorID ScreenGrabberImpl::GrabFromWindow(hx::Bitmap& target, const hx::Point& position, unsigned window,
                                              const hx::Region& region) {
    if (window == 0) {
        HX_LOG(hx::LogError) << "Could not find SubRootWindow of " << window << std::endl;
        return hx::sl_GeneralException;
    }
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    if (!tools->IsConnected()) return hx::sl_GeneralException;
    Geometry geometry, root;
    if (!ReadGeometry(tools->mDisplay, window, geometry)) return hx::sl_GeneralException;
    if (!ReadGeometry(tools->mDisplay, DefaultRootWindow(tools->mDisplay), root)) return hx::sl_GeneralException;
    hx::Rect box = region.GetRgnBox();
    box.left = std::max(box.left, 0);
    box.top = std::max(box.top, 0);
    box.right = std::min(box.right, geometry.width);
    box.bottom = std::min(box.bottom, geometry.height);
    if (box.IsEmpty()) return hx::NoError;
    // What the screen shows there: the window's area in root coordinates.
    const hx::Rect source(geometry.x + box.left, geometry.y + box.top, geometry.x + box.right,
                          geometry.y + box.bottom);
    return ReadRootArea(*tools, target, position, source, root.width, root.height, false);
}

}  // namespace service_layer
