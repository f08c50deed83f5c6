#pragma once
// service_layer::CaptureWindowInfo: what the capturing side keeps about the
// local window behind one node: the X window id, the window's description
// from the window list, whether the node stands for a whole desktop and
// whether the captured content is followed (a frozen content keeps its
// last picture). Every node of a capturing store carries one; the node's
// manager changes it under its domain lock.

#include "TopLevelWindowInfo.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

namespace service_layer {

class CaptureWindowInfo {
public:
    typedef hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> WindowInfoPtr;

    // The id that names no window.
    static constexpr unsigned int kNoWindow = 0xFFFFFFFFu;

    // True for the node that stands for a whole desktop.
    bool IsDesktop() const { return mDesktop; }
    // The X window id, kNoWindow for a node of no local window.
    unsigned int GetWindow() const { return mWindow; }
    const WindowInfoPtr& GetWindowInfo() const { return mWindowInfo; }
    // Whether a shown content follows the window's pixels.
    bool IsFollowing() const { return mFollow; }

    unsigned int mWindow = kNoWindow;
    WindowInfoPtr mWindowInfo;
    bool mDesktop = false;
    bool mFollow = true;
    // Whether the capture engine reads the window, and the region it was
    // last given for it.
    bool mRegistered = false;
    hx::Region mCapturedRegion;
};

}  // namespace service_layer
