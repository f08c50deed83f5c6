#pragma once
// The nine arguments of a bitmap content's SetRegion call as the tests, the
// bitmap_delta_calls fuzz target and the delta benchmark hold them: read
// from and written to a call's data part in wire order, copied, and handed
// to a content's handler; and the id bytes that open a call's packet.

#include <cstdint>
#include <string>

#include "stack/SerialScatterGather.h"
#include "applicationsharing/WindowBmpContentRMI.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace window_test {

struct SetRegionArgs {
    unsigned char index = 0;
    unsigned int position = 0;
    hx::Region layer0, layer2;
    hx::mem::MemoryAtomList map0;
    bool incremental = false;
    hx::mem::MemoryAtomList map2;
    unsigned int expected = 0;
    hx::mem::MemoryAtomList payload;
};

// Reads the arguments from the front of packet; false when it fails.
inline bool ReadSetRegion(sl::SerialScatterGather& packet, SetRegionArgs& a) {
    sl::SerialArgument<unsigned char>::Read(packet, a.index);
    sl::SerialArgument<unsigned int>::Read(packet, a.position);
    sl::SerialArgument<hx::Region>::Read(packet, a.layer0);
    sl::SerialArgument<hx::Region>::Read(packet, a.layer2);
    sl::SerialArgument<hx::mem::MemoryAtomList>::Read(packet, a.map0);
    sl::SerialArgument<bool>::Read(packet, a.incremental);
    sl::SerialArgument<hx::mem::MemoryAtomList>::Read(packet, a.map2);
    sl::SerialArgument<unsigned int>::Read(packet, a.expected);
    sl::SerialArgument<hx::mem::MemoryAtomList>::Read(packet, a.payload);
    return !packet.Failed();
}

inline void WriteSetRegion(sl::SerialScatterGather& packet, const SetRegionArgs& a) {
    sl::SerialArgument<unsigned char>::Write(packet, a.index);
    sl::SerialArgument<unsigned int>::Write(packet, a.position);
    sl::SerialArgument<hx::Region>::Write(packet, a.layer0);
    sl::SerialArgument<hx::Region>::Write(packet, a.layer2);
    sl::SerialArgument<hx::mem::MemoryAtomList>::Write(packet, a.map0);
    sl::SerialArgument<bool>::Write(packet, a.incremental);
    sl::SerialArgument<hx::mem::MemoryAtomList>::Write(packet, a.map2);
    sl::SerialArgument<unsigned int>::Write(packet, a.expected);
    sl::SerialArgument<hx::mem::MemoryAtomList>::Write(packet, a.payload);
}

// Reads the arguments of a sent call packet (after its 6-byte id); false
// when they do not read or bytes are left over.
inline bool ReadSentSetRegion(const sl::SerialScatterGather& sent, SetRegionArgs& a) {
    std::string bytes(sent.size(), '\0');
    if (!bytes.empty()) sent.copy(&bytes[0]);
    if (bytes.size() < 6) return false;
    sl::SerialScatterGather packet;
    packet.push_back(bytes.data() + 6, static_cast<std::uint32_t>(bytes.size() - 6));
    return ReadSetRegion(packet, a) && packet.empty();
}

inline void CopySetRegion(const SetRegionArgs& from, SetRegionArgs& to) {
    to.index = from.index;
    to.position = from.position;
    to.layer0 = from.layer0;
    to.layer2 = from.layer2;
    to.map0 = from.map0;
    to.incremental = from.incremental;
    to.map2 = from.map2;
    to.expected = from.expected;
    to.payload = from.payload;
}

// Calls content's SetRegion handler with a (whose buffers it consumes).
template <class Content>
void ApplySetRegion(Content& content, SetRegionArgs& a) {
    content.HandleRpcSetRegion(a.index, a.position, a.layer0, a.layer2, a.map0, a.incremental, a.map2, a.expected,
                               a.payload);
}

// The six bytes of an object id, most significant first, as a call's packet begins.
inline std::string IdBytes(std::uint64_t id) {
    std::string out;
    for (int shift = 40; shift >= 0; shift -= 8) out += static_cast<char>((id >> shift) & 0xFF);
    return out;
}

}  // namespace window_test
