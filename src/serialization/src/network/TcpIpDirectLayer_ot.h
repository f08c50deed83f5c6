#pragma once
// sl::TcpIpDirectLayer_ot: the plain TCP transport behind
// sl::NetworkLayerInterface, the one the network layer makes for a direct
// route and the relay tunnel for its plain leg to the gateway. Its
// connections are polled on the timer thread by sl::SocketEventMultiplexer_ot.
// The engine and its contract are described in TcpTransport.h; this class
// adds the statics of its own: the default port and the list of the
// connections its listeners announced.
//
// Its level record is its own: the owner points it at the stack's locks
// (SetLevelLocks) and time-outs before Connect, Listen or Accept.

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "network/TcpTransport.h"

namespace sl {

class TcpIpDirectLayer_ot : public detail::TcpTransport {
public:
    // The port used when the settings name none (1911).
    static std::atomic<std::uint32_t> g_defaultPort;

    TcpIpDirectLayer_ot();
    ~TcpIpDirectLayer_ot() override;

    // Phase 7 becomes 6; 0.
    int LayerInit();
    int LayerExit() { return 0; }
    // The multiplexer polls this transport's socket for writing; false.
    static bool UsesOverlappedIO() { return false; }
};

// The diagnostic lines of the transport (state, peer, sockets, minimum
// time-out, last error).
std::ostream& operator<<(std::ostream& os, const TcpIpDirectLayer_ot& layer);

}  // namespace sl
