#pragma once
// The process-wide list of the local desktop's top-level windows in the
// window system's stacking order. Every refresh reports its differences as
// one batch of window events on one process-wide signal: removals (0x2),
// then a start event (0x8000, no window), one event per changed window from
// the bottom up, then an end event (0x10000, no window). The list is its own
// lock; hold it across several calls for a consistent view.

#include <cstdint>
#include <list>

#include "applicationsharing/TopLevelWindowInfo.h"
#include "delegate/Signal.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace hx {
namespace windows {

class TopLevelWindowInfoList : public threading::Lockable {
public:
    typedef delegate::signal2<TopLevelWindowInfo::WindowChange, smart_ptr::Ptr<TopLevelWindowInfo>, void, true>
        WindowEvent;

    virtual ~TopLevelWindowInfoList() {}

    // Fills windows with the ids of the listed windows, bottom-most first.
    virtual void GetWindowList(std::list<std::uint32_t>& windows) const = 0;
    // The description of window, or an empty Ptr when it is not listed.
    virtual smart_ptr::Ptr<TopLevelWindowInfo> GetWindow(std::uint32_t window) const = 0;
    // True when window is listed (GetWindow would find it).
    virtual bool IsListed(std::uint32_t window) const { return static_cast<bool>(GetWindow(window)); }
    // The process-wide change signal.
    virtual WindowEvent& GetWindowEvent() = 0;
    // Reads the stacking order (and what mask selects) again and reports the
    // differences; 0 when the last refresh started less than minimumMs ago.
    virtual int RefreshWindows(int mask, std::uint32_t minimumMs) = 0;

    // The platform's list, built (first listing included) on first use.
    static TopLevelWindowInfoList* GetDynamicSingleton();
    // Destroys the list; the next use builds a new one.
    static void Delete();
};

}  // namespace windows
}  // namespace hx
