/*
 * Picks the capture engine that fits the X server and implements the damage-based one by
 * forwarding its calls to a single XObservation. A pass updates the observer and then grows the
 * changes, and the window methods read or reset what it has gathered.
 */
#include "linux/SystemCapturingImplEnh.h"

#include "FullLog.h"
#include "linux/SystemCapturingImpl.h"

namespace service_layer {

// Avaiable performs the initialisation as its test, so the object that passes is returned as it
// is; on failure it is dropped for the sampling engine. The caller owns the result.
SystemCapturing* SystemCapturing::Create() {
    SystemCapturingImplEnh* damage = new SystemCapturingImplEnh;
    if (damage->Avaiable()) return damage;
    delete damage;
    return new SystemCapturingImpl;
}

SystemCapturingImplEnh::SystemCapturingImplEnh() = default;
SystemCapturingImplEnh::~SystemCapturingImplEnh() = default;

bool SystemCapturingImplEnh::Avaiable() { return mObservation.Init(); }

void SystemCapturingImplEnh::Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) {
    // An engine from Create has been through this call in Avaiable already, so it has to stand
    // being repeated.
    if (!mObservation.Init()) {
        HX_LOG(hx::LogError) << "XObservation failed to initialize, SystemCapturingImplEnh WILL NOT WORK" << std::endl;
        return;
    }
    mObservation.SetRaster(kRaster, kRaster);
    mObservation.Start();
}

void SystemCapturingImplEnh::TriggerCapturing() {
    mObservation.Update();
    mObservation.BlowChangedRegionToRaster();
}

bool SystemCapturingImplEnh::GetChangedWindowRegion(hx::Region& out, unsigned window) const {
    return mObservation.PutWindowChange(window, out);
}

// The region and the grab options are not used. With reset all changes of the window are cleared,
// where ResetChangedWindowRegion clears only the given region.
hx::smart_ptr::Ptr<hx::Bitmap> SystemCapturingImplEnh::GetWindowRegionContent(const hx::Region&, unsigned window,
                                                                              unsigned, bool reset) {
    hx::smart_ptr::Ptr<hx::Bitmap> image = mObservation.GetWindowImage(window);
    if (reset) mObservation.ResetWindowChanges(window);
    return image;
}

void SystemCapturingImplEnh::ResetChangedWindowRegion(const hx::Region& region, unsigned window) {
    mObservation.ResetWindowChanges(window, region);
}

void SystemCapturingImplEnh::RegisterCapturingRegion(unsigned window, const hx::Region& region) {
    mObservation.EditWindowPart(window, region);
}

void SystemCapturingImplEnh::ResetCapturingRegion(unsigned window) { mObservation.RemoveWindow(window); }

void SystemCapturingImplEnh::ResetCapturingRegions() { mObservation.ClearWindows(); }

bool SystemCapturingImplEnh::HasCapturingRegion(unsigned window) const { return mObservation.HasWindow(window); }

}  // namespace service_layer
