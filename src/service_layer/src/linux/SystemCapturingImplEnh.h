#pragma once
// The capture engine for servers with the damage and composite extensions:
// every operation maps onto one damage and composite observer, which learns
// exactly which rectangles of each registered window changed and reads the
// window's own pixels even under covering windows.

#include <iosfwd>

#include "applicationsharing/SystemCapturing.h"
#include "linux/XObservation.h"

namespace service_layer {

class SystemCapturingImplEnh : public SystemCapturing {
public:
    // The raster the pass changes are grown to.
    static const int kRaster = 48;

    SystemCapturingImplEnh();
    ~SystemCapturingImplEnh() override;

    // Whether the observer could be initialised (the extensions are usable).
    bool Avaiable();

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

    // For tests and the capture loop: the observer.
    XObservation& Observation() { return mObservation; }

private:
    XObservation mObservation;
};

}  // namespace service_layer
