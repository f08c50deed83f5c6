// Seeds for xml_string_calls: a snapshot and string calls (empty, short,
// not XML) as an XML string client sends them, as input records.
#include <string>

#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../FuzzSupport.h"
#include "transfer/XmlServiceClient.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    service_layer::XmlServiceClient sender(0, zelto::Handle(), zelto::Handle(0x01000000, 0x00000A01),
                                           service_layer::XmlServiceRMI::kLowPriority);
    serial_test::RecordingSink sink;
    sender.ConnectSink(sender.GetChannelId(), sink);
    sender.WriteXmlString("");
    sender.WriteXmlString("<settings><a b=\"c\"/></settings>");
    sender.WriteXmlString(std::string("\0\xff\x01", 3));
    std::string all;
    int n = 0;
    for (const serial_test::PacketPtr& packet : sink.Packets()) {
        const std::string record = serial_test::PacketRecord(*packet);
        fuzz::WriteSeed(argv[1], "packet" + std::to_string(n++), record);
        all += record;
    }
    fuzz::WriteSeed(argv[1], "all", all);
    sender.DisconnectSink(sender.GetChannelId(), sink);
    return 0;
}
