#include "ServiceProviderForShowOwnMouse.h"

#include "PeerConnection.h"

namespace al {

ServiceProviderForShowOwnMouse::ServiceProviderForShowOwnMouse(sl::RPC_Server* rpcServer, ServerPtr& server,
                                                               zelto::Handle handle)
    : StreamServiceProviderInterface(rpcServer), mShowOwnMouseClient(server) {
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

hx::ErrorID ServiceProviderForShowOwnMouse::SetPropertyAsString(const std::string&, const std::string&) {
    return hx::zelto_NotImplemented;
}

hx::ErrorID ServiceProviderForShowOwnMouse::GetPropertyAsString(const std::string&, std::string&) const {
    return hx::zelto_NotImplemented;
}

hx::ErrorID ServiceProviderForShowOwnMouse::SetPropertyAsInt(const std::string&, int) {
    return hx::zelto_NotImplemented;
}

hx::ErrorID ServiceProviderForShowOwnMouse::GetPropertyAsInt(const std::string&, int&) const {
    return hx::zelto_NotImplemented;
}

hx::ErrorID ServiceProviderForShowOwnMouse::StartSending() { return hx::NoError; }
hx::ErrorID ServiceProviderForShowOwnMouse::StopSending() { return hx::NoError; }
hx::ErrorID ServiceProviderForShowOwnMouse::StartReceiving() { return hx::NoError; }
hx::ErrorID ServiceProviderForShowOwnMouse::StopReceiving() { return hx::NoError; }

hx::ErrorID ServiceProviderForShowOwnMouse::PauseService(bool pause) {
    const hx::ErrorID result = StreamServiceProviderInterface::PauseService(pause);
    if (result != hx::NoError) return result;
    if (pause)
        mShowOwnMouseClient.DisableShowOwnMouse();
    else
        mShowOwnMouseClient.EnableShowOwnMouse();
    return hx::NoError;
}

}  // namespace al
