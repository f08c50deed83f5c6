#pragma once
// sl::NetworkLayer: the bottom transport of the chains the system builds for
// its server connection. It picks the transport by the access type of the
// settings' route: plain TCP (DIRECT_CONNECTION) is there; every other access
// type answers sl_UnknownNetworkProperties until the tunnel transports come.
// It never listens on a port and never reports an accepted connection:
// Listen and Accept only move the level, and its close is reported at once.

#include <cstdint>
#include <iosfwd>

#include "ConnectionSettings.h"
#include "TcpIpDirectLayer_w_Select.h"
#include "TransportStackPolicy.h"

namespace sl {

class ClassVersionList;

class NetworkLayer : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    NetworkLayer();
    ~NetworkLayer();

    // Keeps the pairs and hands all eight to the transport.
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS);
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog);
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    hx::ErrorID Close(hx::ErrorID reason);
    hx::ErrorID Write(SerialScatterGatherPtr& packet);
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* done);
    std::uint32_t GetScheduledBytes() const;
    std::uint32_t getReadyReadBytes() const;
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    std::ostream& Describe(std::ostream& os) const;
    void Detach();

private:
    static void OnConnected(hx::ErrorID error, void* self);
    static void OnClosed(hx::ErrorID error, void* self);

    LayerCallBacks mUpper;
    TcpIpDirectLayer_w_Select mTcp;
    // Listen or Accept moved the level without starting the transport.
    bool mIdle = false;
};

}  // namespace sl
