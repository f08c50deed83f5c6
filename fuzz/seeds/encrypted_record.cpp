// Seeds for encrypted_record: streams of records made by our record writer
// under the target's key and IV.
#include <fstream>
#include <string>
#include <vector>

#include "layers/EncryptionLayer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The packets range from empty through exactly 8 bytes to 300, and two of the streams hold
    // more than one packet.
    const std::vector<std::vector<std::string>> streams = {
        {""}, {"eight b."}, {"a packet of some length", ""}, {std::string(300, 'x'), "tail", std::string(7, '\0')}};
    int n = 0;
    for (const auto& stream : streams) {
        // Each stream gets a new helper with the same key and IV, so it can be read by itself.
        // Within a stream, one helper encodes all packets in order, and out collects their
        // records.
        const std::vector<std::uint8_t> key(16, 0x5A), iv(8, 0xA5);
        sl::EncryptionHelper helper;
        if (!sl::encryption::KeyHelper(helper, key, iv)) return 1;
        hx::mem::MemoryAtomList out;
        for (const std::string& packet : stream) {
            hx::mem::MemoryAtomList payload;
            payload.push_back(packet.data(), static_cast<std::uint32_t>(packet.size()));
            // A failure ends the program with 1, but seeds of earlier streams are already on disk.
            if (sl::encryption::EncodeRecord(helper, payload, out) != hx::NoError) return 1;
        }
        std::string bytes(out.size(), '\0');
        if (!bytes.empty()) out.copy(&bytes[0]);
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << bytes;
    }
    return 0;
}
