/*
 * Assembles the transport stacks as nested templates, with the transport innermost, and returns
 * each as a new ControlConnector.
 */
#include "StackFactories.h"

#include "AuthenticationLayer.h"
#include "BottomStack.h"
#include "ChecksumLayer.h"
#include "EncryptionLayer.h"
#include "LocalConnectionLayer.h"
#include "NegotiationLayer.h"
#include "NetworkLayer.h"
#include "TcpIpDirectLayer_w_Select.h"
#include "transport/UrpMuxerLayer.h"

namespace sl {

namespace {

// Encryption and authentication sit between negotiation and the transport; the tunnel and the
// authenticated TCP stack share this chain and differ only in Bottom.
template <class Bottom>
using AuthChecksumChain = UrpMuxerLayer<CheckSumLayer<NegotiationLayer<EncryptionLayer<AuthenticationLayer<Bottom>>>>>;

}  // namespace

ControlConnector* Create_TUNNEL_STACK() { return new BottomStack<AuthChecksumChain<NetworkLayer>>; }

ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK() {
    return new BottomStack<AuthChecksumChain<TcpIpDirectLayer_w_Select>>;
}

ControlConnector* Create_IP_DIRECT_SELECT_STACK() {
    return new BottomStack<UrpMuxerLayer<CheckSumLayer<NegotiationLayer<TcpIpDirectLayer_w_Select>>>>;
}

ControlConnector* Create_LOCAL_CONNECTION_STACK() { return new BottomStack<LocalConnectionLayer>; }

}  // namespace sl
