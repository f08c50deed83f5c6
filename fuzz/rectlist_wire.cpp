// Rectangle lists from peers: the 16-bit wire form. A list taken must write
// back to a form that reads as the same rectangles (empty ones as empty,
// within the 16-bit range); a refused one leaves the buffer and the list as
// they were.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "graphic/Rect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList list;
    fuzz::ToList(data, size, list);
    for (int round = 0; round < 8 && !list.empty(); ++round) {
        const std::uint32_t before = list.size();
        hx::Rectlist rects;
        if (rects.Deserialize(list) != hx::NoError) {
            if (list.size() != before || !rects.empty()) abort();
            break;
        }
        // Deltas may carry a coordinate beyond 16 bits, where the full form
        // cannot follow: such lists need not come back the same.
        bool in16Bits = true;
        for (const hx::Rect& r : rects)
            for (std::int32_t v : {r.left, r.top, r.right, r.bottom}) in16Bits = in16Bits && v == std::int16_t(v);
        hx::mem::MemoryAtomList wire;
        rects.Serialize(wire);
        hx::Rectlist again;
        if (again.Deserialize(wire) != hx::NoError || !wire.empty()) abort();
        if (again.size() != rects.size()) abort();
        if (!in16Bits) continue;
        // The writer sends an empty rectangle's delta without its height:
        // empty rectangles come back empty, not necessarily with their corners.
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (!(again[i] == rects[i]) && !(again[i].IsEmpty() && rects[i].IsEmpty())) abort();
    }
    return 0;
}
