#pragma once
// sl::TcpIpDirectLayer_w_Select: the plain TCP bottom layer of the static
// chains, the innermost class of a stack's layer chain. It runs one TCP
// engine (TcpTransport.h) for its connections, with three differences from
// sl::TcpIpDirectLayer_ot: an unnamed listener listens on the address the
// host's name resolves to, a connection taken over with Accept is held as
// the peer socket only, and a failed receive is not logged. Its connections
// are polled on the timer thread by sl::SocketEventMultiplexer, which
// announces no registration. The engine uses the locks the stack gives this
// level and keeps this level's state.
//
// Detach (also run by the destructor) cuts the engine off synchronously: no
// report reaches the layer chain after it has returned.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "connection_settings/ConnectionSettings.h"
#include "network/TcpTransport.h"
#include "stack/TransportStackPolicy.h"
#include "smart_ptr.h"

namespace sl {

class ClassVersionList;

class TcpIpDirectLayer_w_Select : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    // The port used when the settings name none (1911).
    static std::atomic<std::uint32_t> g_defaultPort;

    TcpIpDirectLayer_w_Select();
    ~TcpIpDirectLayer_w_Select();
    TcpIpDirectLayer_w_Select(const TcpIpDirectLayer_w_Select&) = delete;
    TcpIpDirectLayer_w_Select& operator=(const TcpIpDirectLayer_w_Select&) = delete;

    // Keeps all eight pairs (and calls neither property pair).
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS);
    // The operations of the contract, as the engine does them.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog);
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    hx::ErrorID Close(hx::ErrorID reason);
    hx::ErrorID Write(SerialScatterGatherPtr& packet);
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* done);
    std::uint32_t GetScheduledBytes() const;
    std::uint32_t getReadyReadBytes() const;
    // Appends the layer's class version and names the level.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    // The engine's diagnostic lines.
    std::ostream& Describe(std::ostream& os) const;
    // Stops every report to the chain and waits for reports under way.
    void Detach();

    // Phase 7 becomes 6; 0.
    int LayerInit();
    int LayerExit() { return 0; }
    static bool UsesOverlappedIO() { return false; }

    // With polling off, new connections are not given to the multiplexer;
    // the owner moves their bytes with Pump (benchmarks). Set before Connect.
    void SetTimerPolling(bool on);
    // Moves what the socket has ready in both directions, on this thread;
    // or only the queued writes, or only the received bytes.
    void Pump();
    void PumpSend();
    void PumpReceive();
    // The pairs this layer reports to.
    LayerCallBacks GetUpperCallBacks() const;
    // The engine's socket phase.
    detail::TcpTransport::Phase GetPhase() const;

    static hx::ErrorID CheckSessionID(const std::string& id, bool allowEmpty) {
        return detail::TcpTransport::CheckSessionID(id, allowEmpty);
    }
    static unsigned short GetFreePort() { return detail::TcpTransport::GetFreePort(); }
    static void SetAddress(const char* name, short port, sockaddr_in* out, char* protocol) {
        detail::TcpTransport::SetAddress(name, port, out, protocol);
    }
    static std::string GetPeerName(int socket) { return detail::TcpTransport::GetPeerName(socket); }

private:
    hx::smart_ptr::Ptr<detail::TcpTransport> mEngine;
};

}  // namespace sl
