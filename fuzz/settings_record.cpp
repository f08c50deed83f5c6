// Stored connection settings: the input is the XML text of a settings record
// as the settings dictionary holds it, read into a record that is then
// printed and written back.
#include <cstdint>
#include <sstream>

#include "connection_settings/ConnectionSettings.h"
#include "reflection/XmlMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sl::SerialScatterGather packet;
    packet.mMessagePart.push_back(data, static_cast<std::uint32_t>(size));
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage(packet));
    sl::CONNECTION_SETTINGS record;
    record.Deserialize(*message);
    // The route alone, from the same text.
    message->Initialize(packet);
    sl::NETWORK_SETTINGS route;
    route.Deserialize(*message);

    std::ostringstream out;
    out << record << route;
    sl::XmlMessage written;
    record.Serialize(written);
    (void)written.GetBinaryPackage();
    return 0;
}
