#pragma once
// The capture engine for servers without the damage extensions: it samples
// the screen into a tiled copy, maps the changed screen areas onto the
// visible parts of the shared windows and grabs their pictures from the
// copy. A debug view can be attached that shows the copy, the shared
// windows tinted red and the newest updates tinted blue.
//
// Locks: the debug control lock, then the generator's update signal (held
// while it is emitted), then this object's lock.

#include <cstdint>
#include <iosfwd>

#include "applicationsharing/SystemCapturing.h"
#include "delegate/SignalObserver.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "threading/Lockable.h"

namespace service_layer {

class InterestingWindowObserver;
class ScreenGrabberCache;
class ScreenUpdateEventGenerator;
class WindowTree;

// Screen-change mode: a pass whose updates cover more than half the display
// is flooded (windows report no change), at most limit passes in a row.
struct FloodRule {
    // Returns whether this pass is flooded.
    bool Pass(std::uint64_t updatedArea);

    hx::Rect mDisplayBox;
    bool mFlooded = false;
    std::int32_t mFloodLimit = 10;
    std::int32_t mFloodCount = 0;
};

class SystemCapturingImpl : public SystemCapturing,
                            public hx::threading::Lockable,
                            public hx::delegate::comfort::CallBack {
public:
    SystemCapturingImpl();
    ~SystemCapturingImpl() override;

    void UseScreenChangeEvents(bool use);
    void OnScreenUpdateEventDebug(const hx::Region& region);

    void Init(hx::windows::TopLevelWindowInfoList* windows,
              hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    void TriggerCapturing() override;
    bool GetChangedWindowRegion(hx::Region& out, unsigned window) const override;
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned window,
                                                          unsigned grabOptions, bool reset) override;
    void ResetChangedWindowRegion(const hx::Region& region, unsigned window) override;
    void RegisterCapturingRegion(unsigned window, const hx::Region& region) override;
    void ResetCapturingRegion(unsigned window) override;
    void ResetCapturingRegions() override;
    bool HasCapturingRegion(unsigned window) const override;
    std::uint32_t GetNumberDebugScreens() const override { return 1; }
    bool HasAccessibleMonitors() const override { return true; }
    void SetDebugScreenProperties(int screen, BitmapViewProperties* view) override;
    std::ostream& operator<<(std::ostream& os) const override;

    // For tests and the missing capture loop: the components.
    ScreenGrabberCache* Cache() const { return mCache; }
    InterestingWindowObserver* Observer() const { return mObserver; }
    hx::smart_ptr::Ptr<hx::Bitmap> DebugBitmap() const;

private:
    void PaintDebug(const hx::Region& updates);

    // Held for the whole of SetDebugScreenProperties, before this object's
    // lock and the generator's signal.
    hx::threading::Lockable mDebugControl;
    bool mUseScreenChangeEvents = false;
    bool mInitialized = false;
    ScreenGrabberCache* mCache = nullptr;
    ScreenUpdateEventGenerator* mGenerator = nullptr;
    WindowTree* mTree = nullptr;
    InterestingWindowObserver* mObserver = nullptr;
    bool mDebugEnabled = false;
    hx::smart_ptr::Ptr<hx::Bitmap> mDebugBitmap;
    BitmapViewProperties* mDebugView = nullptr;
    hx::Region mDebugUpdates;
    std::int32_t mBackCheckPeriod = 200;
    std::uint32_t mPassCount = 0;
    bool mSkipOnFlood = true;
    FloodRule mFlood;
};

}  // namespace service_layer
