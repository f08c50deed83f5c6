// Seeds for urp_frames: connections of frames made by our own writer, each
// behind its 2-byte length, XML call messages compressed in one stream.
#include <fstream>
#include <string>
#include <vector>

#include "../FuzzSupport.h"
#include "layers/UrpMuxerFrame.h"

namespace {

// Describes the frames of a connection as plain values and turns them into the bytes of a seed.
// Connection makes a packet from each Item, has WriteUrpFrame turn it into a frame in place, and
// appends length and frame to the output; main writes one file per connection. An empty data or
// message string adds nothing to its part of the packet.
struct Item {
    std::uint16_t service;
    bool attribute;
    bool snapshot;
    std::string message;
    std::string data;
};

std::string Connection(const std::vector<Item>& items) {
    // Kept outside the loop so that the frames of one connection share it; their order therefore
    // matters to the compressed bytes.
    sl::UrpCompressionStreams streams;
    std::string out;
    for (const Item& it : items) {
        sl::SerialScatterGather p;
        p.mServiceId = it.service;
        p.mAttributeFlag = it.attribute;
        p.mSnapshot = it.snapshot;
        if (!it.data.empty()) p.push_back(it.data.data(), static_cast<std::uint32_t>(it.data.size()));
        if (!it.message.empty())
            p.mMessagePart.push_back(it.message.data(), static_cast<std::uint32_t>(it.message.size()));
        sl::WriteUrpFrame(p, streams);
        const std::string frame = fuzz::Bytes(p);
        // Low byte first: a frame of 300 bytes gets 0x2C 0x01. Two bytes can state at most 65535.
        out += static_cast<char>(frame.size() & 0xFF);
        out += static_cast<char>(frame.size() >> 8);
        out += frame;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string call = "<call object=\"desktop\" method=\"select\"><arg>1</arg></call>";
    // The cut at 35 characters ends the first call text inside its method value, after "sele". The
    // last data string needs its explicit length of 10, as it begins with a zero byte.
    const std::vector<std::vector<Item>> connections = {
        {{5, false, false, "", "object"}, {0x1234, true, true, "", ""}, {9, false, false, "", ""}},
        {{0, false, false, call.substr(0, 35), "appendix"}, {0, false, false, call, "x"}, {0, false, false, call, ""}},
        {{0x2A5, false, true, "", std::string(300, 'd')}, {0, false, false, std::string(2000, 'q'), ""},
         {7, false, false, "", std::string("\0\0\x04\0\0\0\x04\0\0\0", 10)}},
    };
    int n = 0;
    for (const auto& c : connections)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << Connection(c);
    return 0;
}
