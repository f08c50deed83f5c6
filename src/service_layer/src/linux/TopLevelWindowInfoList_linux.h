#pragma once
// The window list over the children of the X root window. The first listing
// numbers the windows 0x10000, 0x20000, ... from the bottom; later refreshes
// keep the values sparse (AdjustStackingValues) so that a window that
// changes its place usually changes only its own value. Mapping and
// geometry come from X events of the root window; the stacking order and the
// names are read by refreshes (every 30 timer ticks and on request).

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "ISingleton.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "delegate/SignalObserver.h"
#include "linux/RunningPasses.h"
#include "linux/TopLevelWindowInfo_linux.h"

union _XEvent;

namespace hx {
namespace windows {

// Adjusts the stacking values z (bottom-most first) so that they rise
// strictly: out-of-order values move to the midpoint of their neighbours, or
// are renumbered in steps of 0x10000 when no gap is left, and all values are
// renumbered from 0x10000 once they pass 0x7FFDFFF0. Returns per window
// whether its value changed.
std::vector<bool> AdjustStackingValues(std::vector<std::int32_t>& z);

class TopLevelWindowInfoList_linux : public TopLevelWindowInfoList,
                                     public ISingleton<TopLevelWindowInfoList_linux>,
                                     public delegate::comfort::CallBack {
public:
    TopLevelWindowInfoList_linux();
    ~TopLevelWindowInfoList_linux() override;

    void GetWindowList(std::list<std::uint32_t>& windows) const override;
    smart_ptr::Ptr<TopLevelWindowInfo> GetWindow(std::uint32_t window) const override;
    bool IsListed(std::uint32_t window) const override;
    WindowEvent& GetWindowEvent() override;
    int RefreshWindows(int mask, std::uint32_t minimumMs) override;

    // No window has an owner window on this platform: 0.
    unsigned int GetSelectableOwnerWindow(smart_ptr::Ptr<TopLevelWindowInfo> window) const;
    // The timer callback: a full refresh unless one ran in the last 450 ms.
    static void PeriodicRefreshWindows(void* list, const unsigned long long& now);
    // Follows mapping and geometry of listed windows.
    void OnXEvent(const _XEvent& event);

private:
    struct ManagedWindow {
        smart_ptr::Ptr<TopLevelWindowInfo_linux> mInfo;
        std::uint8_t mSeenGeneration = 0;
    };

    void Initialize();
    // The root window's children, bottom-most first.
    void FetchOrderedHandleList(std::vector<std::uint32_t>& ids);
    // Takes the names of the windows the window manager lists.
    void CheckNames();
    ManagedWindow* Find(std::uint32_t window);

    // By handle: looked up for every window event of every follower.
    std::unordered_map<std::uint32_t, ManagedWindow> mWindows;
    std::list<smart_ptr::Ptr<TopLevelWindowInfo_linux>> mStackingOrder;
    unsigned int mTimerId;
    std::atomic<std::uint64_t> mLastRefresh;

    service_layer::RunningPasses mPasses;
};

}  // namespace windows
}  // namespace hx
