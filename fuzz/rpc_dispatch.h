#pragma once
// The node the rpc_dispatch fuzz target sends its packets to: one RPC
// server (client role, so it answers as a registering node does) with an
// object and a property store filed, and a sink standing for the peer the
// packets come from, which drops what the server sends back.

#include "CallMessages.h"
#include "stack/Connectors.h"
#include "remote_objects/ExternizableMapPropertyStore.h"
#include "remote_objects/RPCServer.h"
#include "externizable_calls.h"

namespace fuzz {

class DropSink : public sl::SinkConnector {
public:
    ~DropSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr&) override {}
};

struct RpcNode {
    hx::smart_ptr::Ptr<sl::RPC_Server> server = sl::RPC_Server::Create("node", false, false);
    DropSink peer;
    hx::smart_ptr::Ptr<sl::FuzzTarget> target;
    hx::smart_ptr::Ptr<sl::ExternizableMapPropertyStore> store;

    RpcNode() {
        server->ConnectSink(0, peer);
        sl::IExternizableAndRpcServerContext current(server, nullptr, true);
        target = new sl::FuzzTarget("fuzz/target");
        store = new sl::ExternizableMapPropertyStore;
        store->RegisterAs("fuzz/store");
    }
};

}  // namespace fuzz
