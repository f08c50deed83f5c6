// The base of the remote-call members and its registration.

#include "SerialRemoteCall.h"

namespace sl {

// Registration runs during static initialization and passes CreateObject along with the class
// name.
const Serial::FullId SerialRemoteCallBase::SerialRemoteCallBase_fullId =
    Serial::ReportClass("class SerialRemoteCallBase", &SerialRemoteCallBase::CreateObject, true);

SerialRemoteCallBase::SerialRemoteCallBase(SerialDomain* domain) : Serial(domain) {
    mKind = kRemoteCall;
    if (domain) {
        // The domain's priority is read under the shared lock; the call then gets its own
        // TransportProperties, so changing that object leaves the domain's alone.
        PriorityLevel level = 0;
        {
            hx::threading::Lock lock(TransportProperties::g_lock);
            level = domain->mTransportProperties ? domain->mTransportProperties->mPriority : 0;
        }
        mTransportProperties = hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties(level));
    }
}

Serial* SerialRemoteCallBase::CreateObject(SerialDomain* domain) { return new SerialRemoteCallBase(domain); }

}  // namespace sl
