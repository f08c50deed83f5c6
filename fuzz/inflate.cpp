// Compressed messages from peers: a sequence of messages, each a 32-bit
// original length (the framing's value) and a 16-bit count of compressed
// bytes, inflated in place through one long-lived CompressState, and the
// same bytes through a list's own inflate into a caller's buffer. Whatever
// is inflated must have exactly the length the framing gave.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CompressState.h"
#include "ErrorID.h"
#include "FuzzSupport.h"
#include "mem/MemoryAtomList.h"

namespace {

std::uint32_t le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::CompressState state;
    if (state.InitializeDecompressionStates() != 0) abort();
    z_stream raw;
    std::memset(&raw, 0, sizeof raw);
    if (inflateInit2(&raw, 14) != Z_OK) abort();
    std::size_t at = 0;
    while (size - at >= 6) {
        const std::uint32_t originalLength = le(data + at, 4);
        std::size_t count = le(data + at + 4, 2);
        at += 6;
        if (count > size - at) count = size - at;

        hx::mem::MemoryAtomList list;
        fuzz::ToList(data + at, count, list);
        const hx::ErrorID result = state.DeCompress(list, originalLength);
        if (result == hx::NoError && list.size() != originalLength) abort();
        if (result == hx::dl_CompressionError && list.size() != count) abort();

        hx::mem::MemoryAtomList copy;
        fuzz::ToList(data + at, count, copy);
        // A bounded buffer: the framing's length, capped for the fuzzer.
        std::vector<std::uint8_t> out(originalLength < 65536 ? originalLength : 65536);
        const hx::ErrorID second = copy.decompress(&raw, out.data(), static_cast<std::uint32_t>(out.size()), at + count == size);
        if (second != hx::NoError && copy.size() != count) abort();
        at += count;
    }
    inflateEnd(&raw);
    return 0;
}
