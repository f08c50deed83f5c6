/*
 * Moves XML strings between the provider's owner and the peers through a single client. Outgoing
 * text passes from SendXmlString straight to the client, whose result is returned unchanged.
 * Incoming text enters OnXmlString through the client's signal and leaves as a memory block event.
 * The provider keeps no queue of its own in either direction.
 */
#include "ServiceProviderForXmlTransfer.h"

#include <vector>

#include "PeerConnection.h"
#include "TransferProviderSupport.h"

namespace al {

ServiceProviderForXmlTransfer::ServiceProviderForXmlTransfer(sl::RPC_Server* rpcServer, const zelto::Handle& own,
                                                             const zelto::Handle& transfer, ServicePrio priority)
    : ProviderWithoutProperties<StreamServiceProviderInterface>(rpcServer),
      mClient(0, transfer, own, priority),
      mChannelId(mClient.GetChannelId()) {
    // The node is known by the transfer's handle, not by the own user's.
    mNodeHandle = transfer;
    mClient.mXmlStringSignal.connect(this, &ServiceProviderForXmlTransfer::OnXmlString);
}

ServiceProviderForXmlTransfer::~ServiceProviderForXmlTransfer() {
    disconnect_all();
    // Also drops the listeners of the outgoing event, once no more strings can come in from the
    // client.
    mMemoryBlockEvent.disconnect_all();
}

hx::ErrorID ServiceProviderForXmlTransfer::AddPeerConnection(PeerConnection& connection,
                                                            ServiceDirection direction) {
    connection.Attach(mClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::RemovePeerConnection(PeerConnection& connection,
                                                               ServiceDirection direction) {
    connection.Detach(mClient, direction);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::PauseService(bool pause) {
    mActivityState = pause ? Paused : Active;
    return hx::NoError;
}

hx::ErrorID ServiceProviderForXmlTransfer::SendXmlString(const std::string& text) {
    return mClient.WriteXmlString(text);
}

void ServiceProviderForXmlTransfer::OnXmlString(zelto::Handle transfer, zelto::Handle sender, std::string text) {
    // The block owns the string with its terminating zero; every copy the
    // delivery makes keeps the bytes, so nobody waits for the handler.
    zelto::MemoryBlock block;
    // The range runs one past size() to take in the terminating zero: "ab" gives three bytes, and
    // an empty string gives one. Zeros inside the text are kept, because the length comes from
    // size().
    block.Adopt(std::vector<unsigned char>(text.c_str(), text.c_str() + text.size() + 1));
    mMemoryBlockEvent(transfer, sender, block, kXmlStringReceived, hx::NoError, false);
}

}  // namespace al
