#pragma once
// al::ServiceProviderForShowOwnMouse: the sub-provider of the desktop
// transfer that owns the shared-pointer channel, one ShowOwnMouseClient
// living as long as the provider. It attaches and detaches the client's
// domain for the peer connections its owner hands it and switches the
// pointer sampling off and on with pausing (after the base's state rules:
// 56, 54 and 55 leave the client alone). Turning sampling on and off at the
// start and end of sending, and feeding the recorder, are the owner's.
// Properties are not supported (2).

#include "ErrorID.h"
#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "smart_ptr.h"
#include "handles/Handle.h"

namespace al {

class ServiceProviderForShowOwnMouse : public ProviderWithoutProperties<StreamServiceProviderInterface> {
public:
    typedef hx::smart_ptr::Ptr<service::remote_control::InputControlServer> ServerPtr;

    // A client over server, inactive.
    ServiceProviderForShowOwnMouse(sl::RPC_Server* rpcServer, ServerPtr& server, zelto::Handle handle);
    ~ServiceProviderForShowOwnMouse() override;

    // Attach or detach the client's domain by the peer-connection rules;
    // always 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // The base's pause rules; on success the sampling stops (pause) or
    // starts (resume).
    hx::ErrorID PauseService(bool pause) override;

    service_layer::ShowOwnMouseClient mShowOwnMouseClient;
};

}  // namespace al
