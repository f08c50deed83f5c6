// A peer's multiplexed frames, one connection's worth: each frame is a
// 2-byte little-endian length and its bytes, read in order with one set of
// streams, as the stack reads them; a refused frame ends the connection.
// A frame taken must hold what its header says, and one without a
// compressed part must frame again to the very bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "layers/UrpMuxerFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sl::UrpCompressionStreams streams;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t n = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        if (size - at < n) break;
        const std::string frame(reinterpret_cast<const char*>(data + at), n);
        sl::SerialScatterGather packet;
        fuzz::ToList(data + at, n, packet);
        at += n;
        if (sl::ReadUrpFrame(packet, streams) != hx::NoError) break;
        if (packet.mServiceId > 0x3FFF) abort();
        if (packet.mServiceId != 0) {
            if (!packet.mMessagePart.empty() || packet.size() + 2 != n) abort();
        } else if (packet.mMessagePart.size() > sl::urp::kMaxOriginalLength) {
            abort();
        }
        // Our writer gives service 0 a block header only for a message part
        // (every XML call message has one); an empty part frames shorter.
        const bool emptyCall = packet.mServiceId == 0 && packet.mMessagePart.empty();
        if (!emptyCall && (packet.mServiceId != 0 || packet.mMessagePart.size() <= sl::urp::kUncompressedLimit)) {
            sl::UrpCompressionStreams unused;
            if (sl::WriteUrpFrame(packet, unused) != hx::NoError) abort();
            if (fuzz::Bytes(packet) != frame) abort();
        }
    }
    return 0;
}
