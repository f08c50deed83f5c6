// Seeds for checksum_frames: streams of frames made by our own framer.
#include <fstream>
#include <string>

#include "layers/ChecksumLayer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string payloads[][3] = {{"", "", ""}, {"123456789", "", ""}, {"a", "bc", std::string(300, 'x')}};
    int n = 0;
    // Each row of three payloads becomes one seed, its frames joined end to end with nothing
    // between them, so a reader has to find each boundary from the frame itself.
    for (const auto& stream : payloads) {
        std::string out;
        for (const std::string& p : stream) {
            hx::mem::MemoryAtomList list;
            // An empty payload stays an empty list and is still framed.
            if (!p.empty()) list.push_back(p.data(), static_cast<std::uint32_t>(p.size()));
            sl::checksum::Frame(list);
            std::string framed(list.size(), '\0');
            list.copy(&framed[0]);
            out += framed;
        }
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << out;
    }
    return 0;
}
