// The facade's request for route detection.

#include "FullLog.h"
#include "delegate/Signal.h"
#include "threading/ThreadPool.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

std::string ZeltoFacade::RequestConnectionSettings(const hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>& settings) {
    // Until the connection-settings manager detects routes, no route is
    // known: the request ends at once with unknown network properties.
    HX_LOG(hx::LogWarning) << "no route detection in this build" << std::endl;
    const std::string target = "unknown";
    typedef hx::delegate::SignalBase<true, std::string, hx::ErrorID, hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>> Sig;
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> copy(new sl::CONNECTION_SETTINGS(*settings));
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        Sig::PrepareCrossThreadCallback(Sig::MakeMemento(this, &ZeltoFacade::DetectionFinished), target,
                                        hx::sl_UnknownNetworkProperties, copy, 0ul),
        true);
    return target;
}

void ZeltoFacade::ReleaseDetectionCallbacks() {}

}  // namespace zelto
