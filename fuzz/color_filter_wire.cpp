// Colour filters from peers: the wire form from a flat buffer and from a
// byte buffer. A filter read must write back to the bytes it was read from
// (for its active parts); a refused read leaves filter and buffer unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "graphic/ColorFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::ColorFilter filter;
    std::size_t used = 0;
    if (filter.ReadWire(data, size, used) == hx::NoError) {
        if (used > size || used > hx::ColorFilter::kMaxWireSize) abort();
        std::uint8_t out[hx::ColorFilter::kMaxWireSize];
        const std::size_t written = filter.WriteWire(out);
        hx::ColorFilter back;
        std::size_t usedBack = 0;
        if (back.ReadWire(out, written, usedBack) != hx::NoError || usedBack != written || !(back == filter)) abort();
    } else if (!(filter == hx::ColorFilter())) {
        abort();
    }
    hx::mem::MemoryAtomList list;
    fuzz::ToList(data, size, list);
    hx::ColorFilter fromList;
    const std::uint32_t before = list.size();
    if (fromList.Deserialize(list) == hx::NoError) {
        hx::mem::MemoryAtomList wire;
        fromList.Serialize(wire);
        hx::ColorFilter back;
        if (back.Deserialize(wire) != hx::NoError || !wire.empty() || !(back == fromList)) abort();
    } else if (list.size() != before) {
        abort();
    }
    return 0;
}
