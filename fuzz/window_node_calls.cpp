// Window-node calls from a peer: a series of packets delivered to a domain
// that holds window nodes as a window manager does. Input records: one flag
// byte (bit 0: snapshot), a 16-bit little-endian length, then that many
// packet bytes. The domain starts with its own snapshot read, so its call
// that hands over a root node has id 1. After every packet the domain has
// no open numbering and no call pending, every node's children stand in
// ascending z order, and the dump of every root can be written.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "../tests/service_layer/applicationsharing/WindowTestDomain.h"

namespace {

typedef window_test::WindowDomain<service_layer::WindowTypeStore4Client_w_Paint> Domain;

void CheckOrder(const Domain::NodePtr& node, int depth) {
    if (depth > 64) return;
    std::int32_t last = INT32_MIN;
    for (const auto& child : node->mChildren) {
        if (!child || child->mProperties.mZValue < last) abort();
        last = child->mProperties.mZValue;
        CheckOrder(child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Domain domain;
    {
        serial_test::PacketPtr start(new sl::SerialScatterGather);
        start->mSnapshot = true;
        domain.WriteEvent(start);
    }
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        domain.WriteEvent(packet);
        if (!domain.mReceiveNumbering.empty() || domain.mInvokeOnReceive || domain.mCallArgumentsPending) abort();
        for (const auto& root : domain.mRoots) {
            if (!root) abort();
            CheckOrder(root, 0);
        }
    });
    std::ostringstream dump;
    for (const auto& root : domain.mRoots) root->operator<<(dump);
    return 0;
}
