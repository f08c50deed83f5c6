#pragma once
// sl::NetworkLayer: the bottom transport of the chains the system builds for
// its server connection. Each Connect creates the transport that the
// route's access type names: plain TCP (DIRECT_CONNECTION), the relay
// tunnel (DIRECT_PORT_443, DIRECT_PORT_80, PROXY_SSL) or the HTTP polling
// tunnel (PROXY_HTTP_POST); every other access
// type answers sl_UnknownNetworkProperties, creates nothing and leaves the
// transport chosen before in place. The transport shares the stack's locks
// and time-outs and reports through pairs 1 to 6; the layer follows its
// connect and close. A replaced transport is detached at the next Connect,
// under the stack's locks: its workers that still wait for those locks
// report nothing, and it is kept until none is left inside it, and detached
// again, waiting for them, with the layer. It lives on until its own
// workers are done.
//
// It never listens on a port and never reports an accepted connection:
// Listen and Accept only move the level, and its close is reported at once.

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <vector>

#include "connection_settings/ConnectionSettings.h"
#include "network/NetworkLayerInterface.h"
#include "stack/TransportStackPolicy.h"

namespace sl {

class ClassVersionList;

class NetworkLayer : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    NetworkLayer();
    ~NetworkLayer();

    // Keeps the pairs; a transport in place gets pairs 1 to 6 at once.
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS);
    // Creates the route's transport and starts its connect; its immediate
    // error is returned (the transport then reports nothing).
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int backlog);
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    // Closes the transport; before any transport it does nothing.
    hx::ErrorID Close(hx::ErrorID reason);
    // Forwarded to the transport; sl_ConnectionClosed and 0 without one.
    hx::ErrorID Write(SerialScatterGatherPtr& packet);
    hx::ErrorID Read(unsigned long n, SerialScatterGather& packet, bool* done);
    std::uint32_t GetScheduledBytes() const;
    std::uint32_t getReadyReadBytes() const;
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    std::ostream& Describe(std::ostream& os) const;
    void Detach();

    // The transport in place (null before the first Connect).
    hx::smart_ptr::Ptr<NetworkLayerInterface> Transport() const;

private:
    static void OnConnected(hx::ErrorID error, void* self);
    static void OnClosed(hx::ErrorID error, void* self);
    void handDown(NetworkLayerInterface& transport) const;

    LayerCallBacks mUpper;
    mutable std::mutex mTransportMutex;
    hx::smart_ptr::Ptr<NetworkLayerInterface> mTransport;
    // Replaced transports whose workers may still take the stack's locks.
    std::vector<hx::smart_ptr::Ptr<NetworkLayerInterface>> mRetired;
    // Listen or Accept moved the level without starting a transport.
    bool mIdle = false;
};

}  // namespace sl
