// Incoming XML call packets of an RPC server: the input (text up to the
// first zero byte, binary appendix after it) arrives from a connected peer
// and is dispatched to the server's filed objects, its basic methods, its
// name resolution and static calls.
#include <cstdint>

#include "rpc_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartContexts();
    static fuzz::RpcNode* node = new fuzz::RpcNode;
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    fuzz::ToCallPacket(data, size, *packet);
    packet->mOriginChannel = node->peer.GetSinkId();
    node->server->WriteEvent(packet);
    return 0;
}
