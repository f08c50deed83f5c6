#pragma once
// al::ServiceProviderForRemoteOverlayPeer: the provider of the overlay
// pointer service, by which a participant's pointer shows on the peers'
// screens without steering them. It owns the overlay client, attaches its
// domain to peer connections, stamps what it sends with the local user's
// own handle (the node handle until the first attachment), connects the
// client to the local viewer's pointer events while sending and lets it
// report the peers' pointers while receiving.
//
// Pausing switches sending and receiving off (on when resuming) before the
// base's state rules answer, so a pause of an inactive or paused provider
// still stops both before it reports 56 or 54. Properties are not
// supported (2).

#include "ErrorID.h"
#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"
#include "delegate/SignalObserver.h"
#include "remote_control/RemoteOverlayPeerClient.h"
#include "handles/Handle.h"
#include "handles/ZeltoHandleManager.h"

namespace al {

class ServiceProviderForRemoteOverlayPeer : public ProviderWithoutProperties<StreamServiceProviderInterface>,
                                            public hx::delegate::comfort::CallBack {
public:
    // A client neither sending nor receiving, stamping handle.
    ServiceProviderForRemoteOverlayPeer(sl::RPC_Server* rpcServer, zelto::Handle handle,
                                        hx::ZeltoHandleManager& handles);
    ~ServiceProviderForRemoteOverlayPeer() override;

    // Attaches by direction and, for any direction, takes the own handle as
    // the sender handle; always 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // Detaches by direction; the sender handle stays; always 0.
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // Connects the client to the viewer's pointer events once (flag and
    // connection change together under the provider lock); 0.
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    // The client reports received pointers (or drops them); 0.
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    hx::ErrorID PauseService(bool pause) override;

    service_layer::RemoteOverlayPeerClient mClient;
    hx::ZeltoHandleManager& mHandleManager;
};

}  // namespace al
