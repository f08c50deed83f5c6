// Segments from a peer: the checked inflate of one block segment. Input:
// a 24-bit little-endian expected length (at most 0x20000 + 64), then the
// segment's bytes, split into atoms as FuzzSupport does. A success must
// have made exactly the expected bytes, and inflating the same bytes again
// must give the same result and the same bytes. No bytes at all are an
// empty segment: a success exactly when nothing is expected.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/BlockSegments.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const std::uint32_t expected = (data[0] | data[1] << 8 | static_cast<std::uint32_t>(data[2]) << 16) % (0x20000 + 65);
    hx::mem::MemoryAtomList in;
    fuzz::ToList(data + 3, size - 3, in);
    const std::size_t before = in.size();
    static hx::CompressState state;
    std::vector<char> out(expected + 1, '\x5A');
    const hx::ErrorID result = service_layer::InflateSegment(state, in, expected, out.data());
    if (in.size() != before || out[expected] != '\x5A') abort();
    if (result != hx::NoError && result != hx::dl_CompressionError && result != hx::dl_ContentMismatch) abort();
    if (before == 0 && (result == hx::NoError) != (expected == 0)) abort();
    std::vector<char> again(expected + 1, '\x5A');
    if (service_layer::InflateSegment(state, in, expected, again.data()) != result) abort();
    if (result == hx::NoError && std::memcmp(out.data(), again.data(), expected) != 0) abort();
    return 0;
}
