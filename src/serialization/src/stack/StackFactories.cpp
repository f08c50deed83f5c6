/*
 * Builds each transport stack as one template type: the layers nest from the outermost down to the
 * transport, and BottomStack wraps the result. The three aliases fix a layer order and leave the
 * transport open, so most factories only pair an alias with a transport. Each call allocates a
 * separate stack and hands it back as a ControlConnector.
 */
#include "stack/StackFactories.h"

#include "layers/AuthenticationLayer.h"
#include "stack/BottomStack.h"
#include "layers/ChecksumLayer.h"
#include "layers/EncryptionLayer.h"
#include "local_channel/LocalConnectionLayer.h"
#include "layers/NegotiationLayer.h"
#include "network/NetworkLayer.h"
#include "layers/QoSLayer.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "layers/UrpMuxerLayer.h"

namespace sl {

namespace {

template <class Bottom>
using AuthQoSChain = UrpMuxerLayer<
    QoSLayer<NegotiationLayer<EncryptionLayer<AuthenticationLayer<Bottom>>>>>;

template <class Bottom>
using QoSChain = UrpMuxerLayer<QoSLayer<NegotiationLayer<Bottom>>>;

// Keeps the layer order of AuthQoSChain, with CheckSumLayer standing where QoSLayer does.
template <class Bottom>
using AuthChecksumChain = UrpMuxerLayer<CheckSumLayer<
    NegotiationLayer<EncryptionLayer<AuthenticationLayer<Bottom>>>>>;

} // namespace

ControlConnector *Create_AUTH_TUNNEL_STACK_W_QOS() {
  return new BottomStack<AuthQoSChain<NetworkLayer>>;
}

ControlConnector *Create_DIRECT_TUNNEL_STACK_W_QOS() {
  return new BottomStack<QoSChain<NetworkLayer>>;
}

ControlConnector *Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS() {
  return new BottomStack<AuthQoSChain<TcpIpDirectLayer_w_Select>>;
}

ControlConnector *Create_IP_DIRECT_SELECT_STACK_W_QOS() {
  return new BottomStack<QoSChain<TcpIpDirectLayer_w_Select>>;
}

ControlConnector *Create_TUNNEL_STACK() {
  return new BottomStack<AuthChecksumChain<NetworkLayer>>;
}

ControlConnector *Create_AUTH_IP_DIRECT_SELECT_STACK() {
  return new BottomStack<AuthChecksumChain<TcpIpDirectLayer_w_Select>>;
}

ControlConnector *Create_IP_DIRECT_SELECT_STACK() {
  // This checksum chain has no encryption or authentication layer, so AuthChecksumChain does not
  // fit and the layers are nested here directly.
  return new BottomStack<UrpMuxerLayer<
      CheckSumLayer<NegotiationLayer<TcpIpDirectLayer_w_Select>>>>;
}

ControlConnector *Create_LOCAL_CONNECTION_STACK() {
  return new BottomStack<LocalConnectionLayer>;
}

} // namespace sl
