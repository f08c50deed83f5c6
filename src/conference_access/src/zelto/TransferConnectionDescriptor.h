#pragma once
// zelto::TransferConnectionDescriptor: one entry of the facade's transfer
// table, keyed by the transfer's handle: the provider that carries the
// transfer (none until the transfer is started), its service point, its
// service type, the transfer or block-connection handle and its direction.

#include <map>

#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"

namespace al {
class ServiceProviderInterface;
}

namespace zelto {

struct TransferConnectionDescriptor {
    al::ServiceProviderInterface* mProvider = nullptr;
    Handle mServicePoint;
    ServiceTypeId mServiceType = 0;
    Handle mTransfer;
    // True when this client sends.
    bool mSending = false;
};

typedef std::map<Handle, TransferConnectionDescriptor> TransferTable;

}  // namespace zelto
