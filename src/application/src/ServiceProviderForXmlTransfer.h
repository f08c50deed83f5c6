#pragma once
// al::ServiceProviderForXmlTransfer: the provider of session service types
// 9 (XML strings at high priority) and 10 (at low priority), one per
// transfer. It owns an XML string client on the channel 0x32D2, attaches it
// to peer connections, sends the strings the facade gives it and reports
// each received string as event 87 on mMemoryBlockEvent:
//
//   (transfer, sender, block, 87, 0, false)
//
// where the block holds the string and a terminating zero (length n + 1,
// so an empty string gives 1) and owns those bytes: every copy of it keeps
// them, so the event is delivered without waiting for its handler, and the
// receiving thread never waits on the facade's thread while it holds the
// channel's lock (which a send from that thread needs).
//
// Strings flow as soon as a connection is attached in the needed direction;
// a string sent before a sending side is attached is lost without notice.
// The activity state gates nothing; PauseService sets it without checks.

#include <string>

#include "ServiceProviderInterface.h"
#include "TransferProviderSupport.h"
#include "transfer/XmlServiceClient.h"
#include "delegate/SignalObserver.h"

namespace al {

class ServiceProviderForXmlTransfer : public ProviderWithoutProperties<StreamServiceProviderInterface>,
                                      public hx::delegate::comfort::CallBack {
public:
    typedef service_layer::XmlServiceClient XmlServiceClient;
    typedef service_layer::XmlServiceRMI::ServicePrio ServicePrio;

    // An inactive provider of transfer: the client reports transfer with
    // every received string and puts own (the own user's handle) into every
    // string it sends, at priority (2 high, 1 low).
    ServiceProviderForXmlTransfer(sl::RPC_Server* rpcServer, const zelto::Handle& own, const zelto::Handle& transfer,
                                  ServicePrio priority);
    // Disconnects the handler first, so a string arriving on another
    // thread never reaches a provider being destroyed.
    ~ServiceProviderForXmlTransfer() override;

    // Sending side: the client writes into the connection's top sink;
    // receiving side: the connection delivers the channel to the client on
    // its own thread. Other directions do nothing. 0.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;

    // Paused for true, active for false, whatever the state was; 0.
    hx::ErrorID PauseService(bool pause) override;

    // Sends text to the peers attached for sending: 0, or hx_WrongParameter
    // for a string too long for the transport (nothing sent).
    hx::ErrorID SendXmlString(const std::string& text);
    // The client's received-string handler: raises event 87.
    void OnXmlString(zelto::Handle transfer, zelto::Handle sender, std::string text);

    // The channel of the client: its class id's low 14 bits.
    std::uint16_t GetChannelId() const { return mChannelId; }

    XmlServiceClient mClient;
    // (transfer, sender, string block, event, result, wait until handled).
    hx::delegate::signal6<zelto::Handle, zelto::Handle, const zelto::MemoryBlock&, zelto::EventId, hx::ErrorID, bool>
        mMemoryBlockEvent;

private:
    std::uint16_t mChannelId;
};

}  // namespace al
