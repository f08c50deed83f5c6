// Seeds for tcp_transport_reads: read sizes followed by the bytes of packets
// written by the packet's append operators, as a peer's stream carries them.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "stack/SerialScatterGather.h"

namespace {
void Write(const std::string& folder, int n, const std::vector<std::uint16_t>& reads, const sl::SerialScatterGather& packet) {
    std::string bytes(1, static_cast<char>(reads.size()));
    for (std::uint16_t r : reads) {
        bytes += static_cast<char>(r & 0xFF);
        bytes += static_cast<char>(r >> 8);
    }
    std::string body(packet.size(), '\0');
    if (!body.empty()) packet.copy(&body[0]);
    std::ofstream(folder + "/seed" + std::to_string(n), std::ios::binary) << bytes + body;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    {
        sl::SerialScatterGather p;
        p << 7ull << std::string("abc");
        Write(folder, 0, {8, 4, 3}, p);
    }
    {
        sl::SerialScatterGather p;
        p << std::string(600, 'x');
        Write(folder, 1, {4, 0, 600, 1}, p);
    }
    {
        sl::SerialScatterGather p;
        p << 1ull << 2ull << 3ull;
        Write(folder, 2, {24}, p);
    }
    return 0;
}
