// XML string calls from a peer: a series of packet records (one flag byte,
// bit 0: snapshot; a 16-bit little-endian length; that many packet bytes)
// delivered to an XML string client that starts numbered by a snapshot.
// After every packet the domain has no open numbering and no call pending,
// and no string handed on is longer than the bound.
#include <cstdint>
#include <cstdlib>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "transfer/XmlServiceClient.h"

namespace {

struct Check : hx::delegate::comfort::CallBack {
    ~Check() { disconnect_all(); }
    void On(zelto::Handle, zelto::Handle, std::string text) {
        if (text.size() > service_layer::XmlServiceRMI::kMaxXmlStringBytes) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    service_layer::XmlServiceClient client(0, zelto::Handle(), zelto::Handle(),
                                           service_layer::XmlServiceRMI::kHighPriority);
    Check check;
    client.mXmlStringSignal.connect(&check, &Check::On);
    {
        serial_test::PacketPtr start(new sl::SerialScatterGather);
        start->mSnapshot = true;
        client.WriteEvent(start);
    }
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        client.WriteEvent(packet);
        if (!client.mReceiveNumbering.empty() || client.mInvokeOnReceive || client.mCallArgumentsPending) abort();
    });
    return 0;
}
