// Metafiles from peers: the wire form (32-bit size, bytes). A metafile taken
// writes back to the same bytes; a refused one leaves buffer and content
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "graphic/Emf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList list;
    fuzz::ToList(data, size, list);
    for (int round = 0; round < 8 && !list.empty(); ++round) {
        const std::string before = fuzz::Bytes(list);
        hx::Emf emf;
        if (emf.Deserialize(list) != hx::NoError) {
            if (fuzz::Bytes(list) != before || emf.GetSize() != 0) abort();
            break;
        }
        hx::mem::MemoryAtomList wire;
        emf.Serialize(wire);
        const std::string written = fuzz::Bytes(wire);
        if (written != before.substr(0, written.size())) abort();
    }
    return 0;
}
