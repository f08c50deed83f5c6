/*
 * Attaches a client that shows the user's own mouse to peer connections and ties its display to
 * the pause state. Of the stream operations, only pausing is handled here; the base decides on the
 * state change and the client follows.
 */
#include "ServiceProviderForShowOwnMouse.h"

#include "PeerConnection.h"

namespace al {

ServiceProviderForShowOwnMouse::ServiceProviderForShowOwnMouse(sl::RPC_Server* rpcServer, ServerPtr& server,
                                                               zelto::Handle handle)
    : ProviderWithoutProperties<StreamServiceProviderInterface>(rpcServer), mShowOwnMouseClient(server) {
    mNodeHandle = handle;
}

ServiceProviderForShowOwnMouse::~ServiceProviderForShowOwnMouse() {}

hx::ErrorID ServiceProviderForShowOwnMouse::AddPeerConnection(PeerConnection& connection, ServiceDirection direction) {
    connection.Attach(mShowOwnMouseClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForShowOwnMouse::RemovePeerConnection(PeerConnection& connection,
                                                                 ServiceDirection direction) {
    connection.Detach(mShowOwnMouseClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForShowOwnMouse::PauseService(bool pause) {
    // The base goes first because it may refuse the change. Its error is then returned and the
    // client keeps its current display, so display and service state stay in step.
    const hx::ErrorID result = StreamServiceProviderInterface::PauseService(pause);
    if (result != hx::NoError) return result;
    if (pause)
        mShowOwnMouseClient.DisableShowOwnMouse();
    else
        mShowOwnMouseClient.EnableShowOwnMouse();
    return hx::NoError;
}

}  // namespace al
