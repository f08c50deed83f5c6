/*
 * Ties the channel's single remote call to its receive handler and screens what arrives for it.
 * The constructor gives the call the domain's own transport properties, so the level chosen by
 * LevelOf governs its packets. AcceptIncoming peeks at a packet's head without consuming it,
 * leaving the decoding to the reader.
 */
#include "transfer/XmlServiceRMI.h"

#include "FullLog.h"
#include "stack/TransportProperties.h"

namespace service_layer {

namespace {

// The member id, the handle and the length that precede a call's string.
constexpr std::uint32_t kCallHead = 6 + 8 + 4;

hx::smart_ptr::Ptr<sl::TransportProperties> LevelOf(XmlServiceRMI::ServicePrio priority) {
    return hx::smart_ptr::Ptr<sl::TransportProperties>(
        new sl::TransportProperties(priority == XmlServiceRMI::kHighPriority ? 0 : 8));
}

// At program start, before the program's entry runs.
const bool g_registeredAtStart = XmlServiceRMI::RegisterClass();

}  // namespace

XmlServiceRMI::XmlServiceRMI(DomainProperty property, ServicePrio priority)
    : RegisteredDomain<XmlServiceRMI>(property, LevelOf(priority), kNoBandwidthLimit),
      mWriteXmlStringCall(this, this, &XmlServiceRMI::HandleWriteXmlString) {
    // An object built during another file's static initialisation can get here before
    // g_registeredAtStart is set; repeating is harmless because the function's static registers
    // once.
    RegisterClass();
    // The call's packets take the domain's level.
    mWriteXmlStringCall.mTransportProperties = mTransportProperties;
}

XmlServiceRMI::~XmlServiceRMI() {}

bool XmlServiceRMI::RegisterClass() {
    static const bool registered = Register("class XmlServiceRMI", "$Revision: 1.3 $", "Revision: 1.0 $");
    return registered;
}

int XmlServiceRMI::Serialize(sl::SerialScatterGather& packet) const {
    return SerializeMember(mWriteXmlStringCall, packet);
}

int XmlServiceRMI::Deserialize(sl::SerialScatterGather& packet) {
    return DeserializeStaticObject(mWriteXmlStringCall, packet);
}

bool XmlServiceRMI::AcceptIncoming(const sl::SerialScatterGather& packet) {
    if (packet.mSnapshot || packet.size() < kCallHead) return true;  // short calls fail in the reader
    unsigned char head[kCallHead];
    packet.copy_front(head, kCallHead);
    std::uint64_t id = 0;
    // The id is read high byte first, so 00 00 00 00 00 01 gives 1, while the length below has its
    // low byte first: 10 27 00 00 is 10000.
    for (int i = 0; i < 6; ++i) id = id << 8 | head[i];
    if (id != mWriteXmlStringCall.mReceiveId) return true;
    const std::uint32_t length = static_cast<std::uint32_t>(head[14]) | static_cast<std::uint32_t>(head[15]) << 8 |
                                 static_cast<std::uint32_t>(head[16]) << 16 |
                                 static_cast<std::uint32_t>(head[17]) << 24;
    // The subtraction cannot wrap, since packets shorter than kCallHead have already returned. A
    // 30-byte packet leaves 12 bytes: length 12 passes, 13 is dropped.
    if (length <= kMaxXmlStringBytes && length <= packet.size() - kCallHead) return true;
    HX_LOG(hx::LogError) << "xml string call dropped: length " << length << " with " << packet.size() - kCallHead
                         << " bytes left (at most " << kMaxXmlStringBytes << ")" << std::endl;
    return false;
}

}  // namespace service_layer
