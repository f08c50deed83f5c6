#pragma once
// al::ServiceProviderForRemoteControl: the provider of the remote-control
// service. It owns the remote-control client, attaches its domain to peer
// connections (the receiving side on the thread that built the provider,
// so received input is injected there), stamps what it sends with the
// local user's own handle, and maps sending to steering the partner and
// receiving to letting oneself be steered.
//
// Being steered is granted to one named participant only (GrantControl,
// fed by the facade): StartReceiving allows that controller alone, or
// nobody while none is granted, and a grant made while receiving moves the
// allowance at once. Pausing is the base's state change; steering goes on.
// Properties are not supported (2).

#include <memory>

#include "ErrorID.h"
#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteControlPeerClient.h"
#include "smart_ptr.h"
#include "handles/Handle.h"
#include "handles/ZeltoHandleManager.h"

namespace al {

class ServiceProviderForRemoteControl : public ProviderWithoutProperties<StreamServiceProviderInterface> {
public:
    typedef hx::smart_ptr::Ptr<service::remote_control::InputControlServer> ServerPtr;

    // A client of this platform, inactive; handles is the facade's, whose
    // own handle goes into what the client sends.
    ServiceProviderForRemoteControl(sl::RPC_Server* rpcServer, ServerPtr server, zelto::Handle handle,
                                    hx::ZeltoHandleManager& handles);
    // Deletes the client (a grant still held ends with it).
    ~ServiceProviderForRemoteControl() override;

    // Attaches by direction (receiving on the constructing thread) and, for
    // any direction, takes the own handle as the sender handle; always 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // Detaches by direction; the sender handle stays; always 0.
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // Steering the partner: the local viewer's input is sent from now on.
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    // Being steered: the granted controller's input is injected from now
    // on (nobody's while none is granted); StopReceiving denies all.
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;

    // The one participant whose input may be injected; none (-1, -1)
    // withdraws the grant. Applied at once while receiving.
    void GrantControl(const zelto::Handle& controller);
    zelto::Handle GetGrantedController() const;
    bool IsReceiving() const;

    std::unique_ptr<service_layer::RemoteControlPeerClient> mClient;
    hx::ZeltoHandleManager& mHandleManager;

private:
    // Allows the granted controller, or denies all without one; under mGrantLock.
    void ApplyGrant();

    mutable hx::threading::Lockable mGrantLock;
    zelto::Handle mGrantedController;
    bool mReceiving;
};

}  // namespace al
