#pragma once
// The factories of the transport stack: one per layer chain. Each returns a
// new, closed stack with no slot connected and its reference count at 0;
// the caller owns it by wrapping it in a hx::smart_ptr::Ptr at once. A
// failure inside the stack's constructor propagates as an exception, the
// memory freed.
//
// The words of the names: "AUTH" the encryption and authentication layers,
// "W_QOS" the QoS layer (the other multiplexed chains have the checksum
// layer in its place), "TUNNEL" the network layer that picks its route per
// connection, "IP_DIRECT_SELECT" the direct TCP transport polled on the
// timer thread, "LOCAL_CONNECTION" the same-machine transport.

#include "stack/ControlConnector.h"

namespace sl {

// Multiplexer, QoS, negotiation, encryption, authentication, network: the
// chain the system builds.
ControlConnector *Create_AUTH_TUNNEL_STACK_W_QOS();
// Multiplexer, QoS, negotiation, network.
ControlConnector *Create_DIRECT_TUNNEL_STACK_W_QOS();
// Multiplexer, QoS, negotiation, encryption, authentication, direct TCP.
ControlConnector *Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS();
// Multiplexer, QoS, negotiation, direct TCP.
ControlConnector *Create_IP_DIRECT_SELECT_STACK_W_QOS();
// Multiplexer, checksum, negotiation, encryption, authentication, network.
ControlConnector *Create_TUNNEL_STACK();
// Multiplexer, checksum, negotiation, encryption, authentication, direct TCP.
ControlConnector *Create_AUTH_IP_DIRECT_SELECT_STACK();
// Multiplexer, checksum, negotiation, direct TCP.
ControlConnector *Create_IP_DIRECT_SELECT_STACK();
// The same-machine transport alone.
ControlConnector *Create_LOCAL_CONNECTION_STACK();

} // namespace sl
