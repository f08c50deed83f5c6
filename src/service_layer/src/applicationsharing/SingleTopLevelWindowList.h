#pragma once
// The window list a remote capturing server hands to its engine in place of
// the process-wide one: exactly one description, the whole virtual display,
// under the placeholder id 0xFFFFFFFE. A refresh that selects position or
// size changes brings the description up to the current display layout; the
// list never emits its change signal.

#include <cstdint>
#include <list>

#include "applicationsharing/TopLevelWindowInfoList.h"
#include "graphic/Region.h"

namespace service_layer {

class SingleTopLevelWindowList : public hx::windows::TopLevelWindowInfoList {
public:
    // The placeholder id of the desktop window.
    static constexpr std::uint32_t kDesktopWindowId = 0xFFFFFFFEu;
    // The kind bits of its description.
    static constexpr std::uint32_t kDesktopWindowType = 0x10004u;

    // Makes the description and fits it to the display layout.
    SingleTopLevelWindowList();
    ~SingleTopLevelWindowList() override;

    void GetWindowList(std::list<std::uint32_t>& windows) const override;
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> GetWindow(std::uint32_t window) const override;
    WindowEvent& GetWindowEvent() override;
    // 1 when mask selects position (0x10) or size (0x20) changes and the
    // description had to follow the display layout, else 0. minimumMs is
    // not used.
    int RefreshWindows(int mask, std::uint32_t minimumMs) override;

    // The change signal of every such list; never emitted.
    static WindowEvent gEvent;

private:
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> mDesktopWindow;
    // The layout last given to the description. It is compared instead of
    // the description's own getters: the placeholder is no X window, so the
    // platform's description reads as unmapped and hides its region.
    bool mFitted = false;
    hx::Point mOrigin;
    hx::Region mDisplay;
};

}  // namespace service_layer
