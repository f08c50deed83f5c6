// A transport that does nothing and reports nothing pending. Multiplexer tests
// and benchmarks derive from it and override only what they observe.
#pragma once

#include <cstdint>

#include "network/NetworkLayerInterface.h"

namespace hx_test {

class IdleNetworkLayer : public sl::NetworkLayerInterface {
public:
    hx::ErrorID Close(hx::ErrorID) override { return hx::NoError; }
    hx::ErrorID Connect(const sl::CONNECTION_SETTINGS&) override { return hx::NoError; }
    hx::ErrorID Listen(const sl::CONNECTION_SETTINGS&, int) override { return hx::NoError; }
    hx::ErrorID Accept(const sl::CONNECTION_SETTINGS&, sl::AcceptHandle) override { return hx::NoError; }
    void ConnectCallBacks(sl::WriteFinishedFn, void*, sl::ReadFinishedFn, void*, sl::ConnectedFn, void*,
                          sl::ListeningFn, void*, sl::ClosedFn, void*, sl::AcceptedFn, void*) override {}
    hx::ErrorID Write(sl::SerialScatterGatherPtr&) override { return hx::NoError; }
    hx::ErrorID Read(unsigned long, sl::SerialScatterGather&, bool*) override { return hx::NoError; }
    std::uint32_t GetScheduledBytes() const override { return 0; }
    std::uint32_t getReadyReadBytes() const override { return 0; }
    bool HasPendingRead() const override { return false; }
    bool HasPendingWrite() const override { return false; }
};

}  // namespace hx_test
