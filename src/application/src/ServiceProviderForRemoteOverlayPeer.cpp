/*
 * Feeds the local viewer's pointer events to an overlay client and switches its sending and
 * receiving. Sending consists of a client flag plus a signal connection, which mProviderLock keeps
 * in step; receiving is a client flag alone. PauseService takes that lock and then calls
 * StartSending or StopSending, which take it again, so it has to be a lock its owner can re-enter.
 */
#include "ServiceProviderForRemoteOverlayPeer.h"

#include "PeerConnection.h"
#include "remote_control/InputEvents.h"

namespace al {

ServiceProviderForRemoteOverlayPeer::ServiceProviderForRemoteOverlayPeer(sl::RPC_Server* rpcServer,
                                                                         zelto::Handle handle,
                                                                         hx::ZeltoHandleManager& handles)
    : ProviderWithoutProperties<StreamServiceProviderInterface>(rpcServer), mClient(handle), mHandleManager(handles) {
    mNodeHandle = handle;
}

ServiceProviderForRemoteOverlayPeer::~ServiceProviderForRemoteOverlayPeer() {
    // The pointer signal is not owned by this provider, so the client must be disconnected before
    // it is destroyed with the other members; otherwise a later pointer event would call into a
    // dead object.
    StopSending();
    disconnect_all();
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::AddPeerConnection(PeerConnection& connection,
                                                                   ServiceDirection direction) {
    connection.Attach(mClient, direction);
    mClient.SetOwnHandle(mHandleManager.GetOwnHandle());
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::RemovePeerConnection(PeerConnection& connection,
                                                                      ServiceDirection direction) {
    connection.Detach(mClient, direction);
    return hx::NoError;
}

// Sending is switched under the provider lock, not the client's domain lock:
// a viewer thread's emission holds the pointer signal while its send waits
// for the domain lock, so connecting or disconnecting under that lock would
// wait for the signal the other way round.
hx::ErrorID ServiceProviderForRemoteOverlayPeer::StartSending() {
    hx::threading::Lock lock(&mProviderLock);
    // Makes a repeated start harmless: the client is not connected a second time.
    if (mClient.IsSending()) return hx::NoError;
    // Set before connecting, so the first event delivered already finds the client sending.
    mClient.SetSending(true);
    service_layer::InputEvents::GetRemoteMouseEvent().connect(&mClient,
                                                              &service_layer::RemoteOverlayPeerClient::SendMouseEvent);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StopSending() {
    hx::threading::Lock lock(&mProviderLock);
    if (!mClient.IsSending()) return hx::NoError;
    // Cleared before disconnecting, so an event arriving in between finds sending already off.
    mClient.SetSending(false);
    service_layer::InputEvents::GetRemoteMouseEvent().disconnect(
        &mClient, &service_layer::RemoteOverlayPeerClient::SendMouseEvent);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StartReceiving() {
    mClient.SetReceiving(true);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::StopReceiving() {
    mClient.SetReceiving(false);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForRemoteOverlayPeer::PauseService(bool pause) {
    hx::ErrorID sending = hx::NoError;
    hx::ErrorID receiving = hx::NoError;
    {
        hx::threading::Lock lock(&mProviderLock);
        // Both switches run before either result is examined, so an error from sending would not
        // leave receiving in its old state.
        sending = pause ? StopSending() : StartSending();
        receiving = pause ? StopReceiving() : StartReceiving();
    }
    if (sending != hx::NoError) return sending;
    if (receiving != hx::NoError) return receiving;
    // Called after the provider lock taken above is released. The qualified name selects the base
    // version; an unqualified call would recurse into this override.
    return StreamServiceProviderInterface::PauseService(pause);
}

}  // namespace al
