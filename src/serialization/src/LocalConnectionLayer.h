#pragma once
// sl::LocalConnectionLayer: the same-machine bottom transport, the whole
// chain of the local-connection stack. Until the same-machine channel comes,
// it has its version entry, its state record and its description, and
// refuses Connect, Listen and Accept with sl_UnknownNetworkProperties.

#include <cstdint>
#include <iosfwd>

#include "ConnectionSettings.h"
#include "TransportStackPolicy.h"

namespace sl {

class ClassVersionList;

class LocalConnectionLayer : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    // Keeps all eight pairs.
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    hx::ErrorID Connect(const CONNECTION_SETTINGS&) { return hx::sl_UnknownNetworkProperties; }
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int) { return hx::sl_UnknownNetworkProperties; }
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle) { return hx::sl_UnknownNetworkProperties; }
    hx::ErrorID Close(hx::ErrorID) { return hx::sl_WrongState; }
    hx::ErrorID Write(SerialScatterGatherPtr&) { return hx::sl_ConnectionClosed; }
    hx::ErrorID Read(unsigned long, SerialScatterGather&, bool*) { return hx::sl_ConnectionClosed; }
    std::uint32_t GetScheduledBytes() const { return 0; }
    std::uint32_t getReadyReadBytes() const { return 0; }
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    std::ostream& Describe(std::ostream& os) const;
    // The pairs this transport reports to.
    LayerCallBacks GetUpperCallBacks() const { return mUpper; }

private:
    LayerCallBacks mUpper;
};

}  // namespace sl
