// Packet bytes from peers: a script of typed takes run over the packet's
// data part. Input: one byte n, then n take codes, then the packet's bytes.
// A take either succeeds and removes exactly its bytes, or marks the packet
// malformed and removes nothing; after that nothing is taken.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stack/SerialScatterGather.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t ops = data[0];
    if (size < 1 + ops) return 0;
    hx::smart_ptr::Ptr<sl::SerialScatterGather> packet(new sl::SerialScatterGather);
    packet->push_back(data + 1 + ops, static_cast<std::uint32_t>(size - 1 - ops));
    // A copy shares the bytes; it must stay whole whatever the takes do.
    const sl::SerialScatterGather copy(*packet);
    const std::uint32_t total = copy.size();

    for (size_t i = 0; i < ops; ++i) {
        const std::uint32_t before = packet->size();
        const bool wasFailed = packet->Failed();
        std::uint32_t expected = 0;
        switch (data[1 + i] % 6) {
            case 0: {
                unsigned long long v;
                *packet >> v;
                expected = 8;
                break;
            }
            case 1: {
                std::string text;
                *packet >> text;
                expected = 4 + static_cast<std::uint32_t>(text.size());
                break;
            }
            case 2: {
                hx::mem::MemoryAtomList list;
                *packet >> list;
                expected = 4 + list.size();
                break;
            }
            case 3: {
                zelto::Handle handle;
                *packet >> handle;
                expected = 8;
                break;
            }
            case 4: {
                char bytes[13];
                *packet >> std::make_pair(static_cast<void*>(bytes), 13u);
                expected = 13;
                break;
            }
            default: {
                sl::SerialScatterGather again(*packet);
                if (again.size() != packet->size()) abort();
                expected = 0;
                break;
            }
        }
        if (packet->Failed()) {
            if (packet->size() != before) abort();
        } else if (wasFailed || before - packet->size() != expected) {
            abort();
        }
    }
    if (copy.size() != total) abort();
    return 0;
}
