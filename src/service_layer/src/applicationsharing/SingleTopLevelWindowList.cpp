/*
 * Presents the whole virtual display as a single desktop window. The constructor creates the
 * description and fits it at once; later refreshes touch it only when the layout's corner or shape
 * differs from the one last applied, and lookups hand out that same shared description.
 */
#include "applicationsharing/SingleTopLevelWindowList.h"

#include "applicationsharing/DisplayDescription.h"

namespace service_layer {

using hx::windows::TopLevelWindowInfo;

SingleTopLevelWindowList::WindowEvent SingleTopLevelWindowList::gEvent;

SingleTopLevelWindowList::SingleTopLevelWindowList()
    : mDesktopWindow(TopLevelWindowInfo::Create(kDesktopWindowId, kDesktopWindowType)) {
    RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
}

SingleTopLevelWindowList::~SingleTopLevelWindowList() = default;

void SingleTopLevelWindowList::GetWindowList(std::list<std::uint32_t>& windows) const {
    windows.clear();
    windows.push_back(mDesktopWindow->GetSystemWindowHandle());
}

hx::smart_ptr::Ptr<TopLevelWindowInfo> SingleTopLevelWindowList::GetWindow(std::uint32_t window) const {
    if (window == kDesktopWindowId) return mDesktopWindow;
    return hx::smart_ptr::Ptr<TopLevelWindowInfo>();
}

SingleTopLevelWindowList::WindowEvent& SingleTopLevelWindowList::GetWindowEvent() {
    hx::threading::Lock hold(this);
    return gEvent;
}

int SingleTopLevelWindowList::RefreshWindows(int mask, std::uint32_t) {
    if (!(mask & (TopLevelWindowInfo::PositionChanged | TopLevelWindowInfo::SizeChanged))) return 0;
    hx::Region display;
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(display);
    const hx::Rect box = display.GetRgnBox();
    const hx::Point origin(box.left, box.top);
    // The region is relative to the window's corner: a layout starting at (-1920, 0) is shifted by
    // (1920, 0) to begin at (0, 0).
    display.OffsetRgn(hx::Point(-origin.x, -origin.y));
    // Without mFitted, a first layout equal to the default members would never be applied.
    if (mFitted && mOrigin == origin && mDisplay == display) return 0;
    mDesktopWindow->SetWindowPosition(origin);
    mDesktopWindow->SetWindowRegion(display);
    mFitted = true;
    mOrigin = origin;
    mDisplay = display;
    return 1;
}

}  // namespace service_layer
