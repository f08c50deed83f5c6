// Encrypted records from a peer: header blocks and payloads decoded in
// order under one key and IV, as the encryption layer reads them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "layers/EncryptionLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::uint8_t> key(16, 0x5A), iv(8, 0xA5);
    sl::EncryptionHelper helper;
    if (!sl::encryption::KeyHelper(helper, key, iv)) abort();
    hx::mem::MemoryAtomList bytes;
    bytes.push_back(data, static_cast<std::uint32_t>(size));
    hx::mem::MemoryAtomList plain;
    while (bytes.size() >= sl::encryption::kHeaderBlock) {
        std::uint32_t l = 0;
        if (sl::encryption::DecodeHeader(helper, bytes, l) != hx::NoError) break;
        if (l == 0 || l % 8 != 0 || l > sl::encryption::kMaxPayload) abort();
        if (bytes.size() < l) break;
        const std::uint32_t before = plain.size();
        if (sl::encryption::DecodePayload(helper, bytes, l, plain) != hx::NoError) break;
        if (plain.size() - before > l - 1) abort();
    }
    return 0;
}
