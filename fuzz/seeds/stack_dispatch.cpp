// Seeds for stack_dispatch: frames of our own multiplexer writer, the
// property strings the layers below report, sink changes and a close.
#include <string>

#include "layers/AuthenticationFraming.h"
#include "../FuzzSupport.h"
#include "layers/UrpMuxerFrame.h"

namespace {
std::string u16(std::size_t n) { return std::string{static_cast<char>(n), static_cast<char>(n >> 8)}; }
std::string chunk(char kind, const std::string& bytes) { return kind + u16(bytes.size()) + bytes; }

// A frame of our writer for service id with data (message part for id 0).
std::string Framed(sl::UrpCompressionStreams& streams, std::uint16_t id, const std::string& data) {
    sl::SerialScatterGather packet;
    packet.mServiceId = id;
    if (id == 0)
        packet.mMessagePart.push_back(data.data(), static_cast<std::uint32_t>(data.size()));
    else
        packet.push_back(data.data(), static_cast<std::uint32_t>(data.size()));
    sl::WriteUrpFrame(packet, streams);
    return fuzz::Bytes(packet);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sl::UrpCompressionStreams streams;
    const std::string xml = "<Msg><Cmd ref=\"RpcServer\" foo=\"Ping\"/></Msg> and a little more text to deflate it";
    const std::string seeds[] = {
        chunk(0, Framed(streams, 1, "one")) + chunk(0, Framed(streams, 7, "seven")) +
            chunk(0, Framed(streams, 0, xml)),
        chunk(1, u16(7) + "to seven") + chunk(1, u16(0) + xml) + chunk(3, "\x05") + chunk(1, u16(1) + "lost"),
        chunk(2, sl::auth::OptionText({{"SetOutBandwidth", "1"}, {"netLayerIV", "0011223344556677"}})) +
            chunk(2, " --LatencyInMs 40 --pwdSalt \"00\" --keep x\\ "),
        chunk(3, "\x09") + chunk(3, "\x0d") + chunk(1, u16(0x3FFF) + "top") + chunk(4, ""),
        chunk(0, "\x01"),
    };
    int n = 0;
    for (const std::string& seed : seeds) fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), seed);
    return 0;
}
