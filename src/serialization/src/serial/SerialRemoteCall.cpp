// The base of the remote-call members and its registration.

#include "serial/SerialRemoteCall.h"

namespace sl {

// Registration happens as a side effect of this initializer; GetClassId and GetName read the pair
// it returns, so neither is usable before it has run.
const Serial::FullId SerialRemoteCallBase::SerialRemoteCallBase_fullId =
    Serial::ReportClass("class SerialRemoteCallBase", &SerialRemoteCallBase::CreateObject, true);

SerialRemoteCallBase::SerialRemoteCallBase(SerialDomain* domain) : Serial(domain) {
    mKind = kRemoteCall;
    if (domain) {
        // Read once, at construction: a domain without transport properties counts as level 0.
        const PriorityLevel level = domain->mTransportProperties ? domain->mTransportProperties->GetPriority() : 0;
        mTransportProperties = hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties(level));
    }
}

Serial* SerialRemoteCallBase::CreateObject(SerialDomain* domain) { return new SerialRemoteCallBase(domain); }

}  // namespace sl
