#pragma once
// The reflected interface of remote system capturing, shared by both ends:
// the client in the sharing process sends the seven requests, the server in
// the capturing process runs them on its engine and sends the two answers.
// Here every method does nothing; each end overrides what it handles.
//
//   "RequestChangedWindowRegions"      (2)  window ids
//   "OnChangedWindowRegions"           (4)  window id -> changed region
//   "RequestWindowRegionContent"       (2)  region, window, grab options, reset
//   "OnWindowRegionContent"            (4)  the shared content buffer
//   "RequestTriggerCapturing"          (2)
//   "RequestResetChangedWindowRegion"  (2)  region, window
//   "RequestRegisterCapturingRegion"   (2)  region id, region
//   "RequestResetCapturingRegion"      (2)  region id
//   "RequestResetCapturingRegions"     (2)

#include <map>
#include <string>
#include <vector>

#include "reflection/Reflection.h"
#include "applicationsharing/SharedBitmapReference.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

namespace service_layer {

class RemoteSystemCapturingRMI : public sl::IExternizable {
    SL_REFLECTED_CLASS()

    typedef std::vector<unsigned int> WindowIds;
    typedef std::map<unsigned int, hx::Region> ChangedRegions;
    typedef hx::smart_ptr::Ptr<service::applicationsharing::SharedBitmapReference> ContentPtr;

    // Unnamed, assigned to no RPC server.
    RemoteSystemCapturingRMI();
    ~RemoteSystemCapturingRMI() override;

    virtual void RequestChangedWindowRegions(const WindowIds& windows);
    virtual void OnChangedWindowRegions(const ChangedRegions& regions);
    virtual void RequestWindowRegionContent(const hx::Region& region, unsigned int window, unsigned int grabOptions,
                                            bool reset);
    virtual void OnWindowRegionContent(const ContentPtr& content);
    virtual void RequestTriggerCapturing();
    virtual void RequestResetChangedWindowRegion(const hx::Region& region, unsigned int window);
    virtual void RequestRegisterCapturingRegion(unsigned int id, const hx::Region& region);
    virtual void RequestResetCapturingRegion(unsigned int id);
    virtual void RequestResetCapturingRegions();

protected:
    // Names the object and assigns it to server (when there is one).
    void NameAndAssign(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name);
};

}  // namespace service_layer
