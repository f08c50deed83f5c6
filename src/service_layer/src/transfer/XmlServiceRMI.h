#pragma once
// service_layer::XmlServiceRMI: the channel that carries application
// strings (XML documents) between the peers of a session; one remote call,
// a sender handle and a string. A service of high priority sends its
// packets at transport level 0, one of low priority at level 8; both share
// the channel and write the same bytes.
//
// The call packet, after the 6-byte member id (00 00 00 00 00 01):
//
//   0  u32 sender handle, first word
//   4  u32 sender handle, second word
//   8  u32 string length n (at most kMaxXmlStringBytes)
//   12 n bytes, no terminator, no conversion
//
// A received call whose length exceeds kMaxXmlStringBytes or the bytes the
// packet holds is logged and dropped before anything is allocated for it.

#include <cstdint>
#include <string>

#include "RegisteredDomain.h"
#include "serial/SerialRemoteCall.h"
#include "handles/Handle.h"

namespace service_layer {

class XmlServiceRMI : public RegisteredDomain<XmlServiceRMI> {
public:
    // Transport priority of a service: high (XML transfer with high
    // priority) sends at level 0; every other value counts as low, level 8.
    enum ServicePrio { kLowPriority = 1, kHighPriority = 2 };
    // The longest string sent or taken: the longest whose call packet every
    // stack carries. Behind the multiplexer's 2-byte service word, in a
    // checksum frame (5 bytes around at most 2^24 - 1) that the encryption
    // layer beneath takes whole (less than 2^24 bytes), the 18 bytes of the
    // call leave 2^24 - 26 bytes for the string.
    static constexpr std::uint32_t kMaxXmlStringBytes = (1u << 24) - 26;

    // A domain with property, no bandwidth accounting, its packets at the
    // level of priority.
    XmlServiceRMI(DomainProperty property, ServicePrio priority);
    ~XmlServiceRMI() override;

    // Registers "class XmlServiceRMI" once per process; true. Runs at
    // program start and from every constructor.
    static bool RegisterClass();

    // Only the call member, numbered 1.
    int Serialize(sl::SerialScatterGather& packet) const override;
    int Deserialize(sl::SerialScatterGather& packet) override;
    // Refuses a call packet whose string length is beyond the bound or the
    // packet's bytes (logged).
    bool AcceptIncoming(const sl::SerialScatterGather& packet) override;

    // Receive handler: the sender handle and the string as received.
    virtual void HandleWriteXmlString(zelto::Handle& sender, std::string& text) = 0;

    sl::SerialRemoteCall_2<XmlServiceRMI, zelto::Handle, std::string> mWriteXmlStringCall;
};

}  // namespace service_layer
