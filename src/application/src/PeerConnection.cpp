/*
 * Links serial domains to the top sink and source of a control connector, and closes that
 * connector on request. Attach and Detach choose sides with the same two direction tests, so
 * detaching with the direction used for attaching covers the same links. Both return at once
 * without a connector and skip a side whose top connector is null.
 */
#include "PeerConnection.h"

#include "stack/Connectors.h"
#include "serial/SerialDomain.h"

namespace al {

namespace {

bool Sends(ServiceNodeInterface::ServiceDirection direction) {
    return direction == ServiceNodeInterface::SEND || direction == ServiceNodeInterface::SEND_AND_RECEIVE;
}

bool Receives(ServiceNodeInterface::ServiceDirection direction) {
    return direction == ServiceNodeInterface::RECEIVE || direction == ServiceNodeInterface::SEND_AND_RECEIVE;
}

}  // namespace

hx::ErrorID PeerConnection::Disconnect() {
    // A missing connector counts as closed. Testing IsClosing too keeps a second call from issuing
    // another Close while the first is under way.
    if (!mControlConnector || mControlConnector->IsClosed() || mControlConnector->IsClosing())
        return hx::sl_ConnectionClosed;
    return mControlConnector->Close(hx::sl_UserCancelsConnection);
}

void PeerConnection::Attach(sl::SerialDomain& domain, ServiceNodeInterface::ServiceDirection direction,
                            const ThreadInfoPtr& thread) {
    if (!mControlConnector) return;
    const unsigned short channel = domain.GetChannelId();
    if (Sends(direction)) {
        if (sl::SinkConnector* sink = mControlConnector->GetTopSinkConnector()) domain.ConnectSink(channel, *sink);
    }
    // Not an else branch: SEND_AND_RECEIVE passes both tests, so one call links both sides.
    if (Receives(direction)) {
        if (sl::SourceConnector* source = mControlConnector->GetTopSourceConnector()) {
            // A null thread selects the overload without one.
            if (thread)
                source->ConnectSink(channel, domain, thread);
            else
                source->ConnectSink(channel, domain);
        }
    }
}

void PeerConnection::Detach(sl::SerialDomain& domain, ServiceNodeInterface::ServiceDirection direction) {
    if (!mControlConnector) return;
    const unsigned short channel = domain.GetChannelId();
    if (Sends(direction)) {
        if (sl::SinkConnector* sink = mControlConnector->GetTopSinkConnector()) domain.DisconnectSink(channel, *sink);
    }
    if (Receives(direction)) {
        if (sl::SourceConnector* source = mControlConnector->GetTopSourceConnector())
            source->DisconnectSink(channel, domain);
    }
}

}  // namespace al
