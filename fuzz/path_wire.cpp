// Paths from peers: the wire form (flag byte, 32-bit length, text). A path
// taken writes back to a form that reads as the same path; a refused one
// leaves buffer and path unchanged.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "io/Path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList list;
    fuzz::ToList(data, size, list);
    for (int round = 0; round < 8 && !list.empty(); ++round) {
        const std::uint32_t before = list.size();
        hx::io::Path path("/kept/name", true);
        if (path.Deserialize(list) != hx::NoError) {
            if (list.size() != before || path.GetPath() != "/kept/name") abort();
            break;
        }
        hx::mem::MemoryAtomList wire;
        path.Serialize(wire);
        hx::io::Path again;
        if (again.Deserialize(wire) != hx::NoError || !wire.empty()) abort();
        if (again.GetPath() != path.GetPath()) abort();
        (void)path.GetDirectory();
        (void)path.GetFile();
        (void)path.GetEnding();
    }
    return 0;
}
