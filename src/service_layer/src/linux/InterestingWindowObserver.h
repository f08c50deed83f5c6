#pragma once
// The windows being shared and, for each, the region that changed since it
// was last sent and its picture. Screen changes arrive as screen regions and
// are mapped onto each window's visible part through the window tree; a
// window that moves or changes shape counts as changed as a whole once it
// has been still for the quiet period. Lock order: the observer, then the
// tree, then the cache.

#include <chrono>
#include <cstdint>
#include <list>
#include <map>

#include "applicationsharing/TopLevelWindowInfo.h"
#include "delegate/SignalObserver.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace service_layer {

class ScreenGrabberCache;
class WindowTree;

class InterestingWindowObserver : public hx::threading::Lockable, public hx::delegate::comfort::CallBack {
public:
    static const int kStep = 48;  // changed regions grow to multiples of this

    InterestingWindowObserver();
    ~InterestingWindowObserver();
    InterestingWindowObserver(const InterestingWindowObserver&) = delete;
    InterestingWindowObserver& operator=(const InterestingWindowObserver&) = delete;

    void Init(WindowTree* tree, ScreenGrabberCache* cache);
    void Add(const unsigned& id);
    void Remove(const unsigned& id);
    void Clear();
    bool IsObserved(unsigned id) const;
    void PutObserved(std::list<unsigned>& out) const;
    void OnScreenUpdate(const hx::Region& screen);
    bool GetChangedWindowRegion(hx::Region& out, const unsigned& id);
    void ResetChangedWindowRegion(const hx::Region& region, unsigned id);
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, const unsigned& id,
                                                          unsigned maxAgeMs, bool reset);
    void BackCheck();
    void WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                     hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info);

    std::chrono::milliseconds mQuietPeriod{100};

private:
    struct Observed {
        hx::Region changed;  // window coordinates
        hx::smart_ptr::Ptr<hx::Bitmap> picture;
        bool fullPending = false;
        std::chrono::steady_clock::time_point changedAt;
    };
    // Applies a due full refresh; false while the quiet period runs.
    bool Settle(unsigned id, Observed& window);

    std::map<unsigned, Observed> mWindows;
    WindowTree* mTree = nullptr;
    ScreenGrabberCache* mCache = nullptr;
};

}  // namespace service_layer
