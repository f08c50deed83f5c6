// Metafiles from disk: Emf::Load takes a file whole or refuses it with the
// container empty; what it took goes out in its wire form and comes back
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "graphic/Emf.h"
#include "mem/MemoryAtomList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInput(data, size, ".emf");
    hx::Emf emf;
    if (emf.Load(path) != hx::NoError) {
        if (emf.GetSize() != 0 || emf.GetBytes()) abort();
        return 0;
    }
    if (emf.GetSize() != size || (size && std::memcmp(emf.GetBytes(), data, size) != 0)) abort();
    hx::mem::MemoryAtomList wire;
    emf.Serialize(wire);
    if (wire.size() != size + 4) abort();
    hx::Emf back;
    if (back.Deserialize(wire) != hx::NoError || !wire.empty() || back.GetSize() != size ||
        (size && std::memcmp(back.GetBytes(), data, size) != 0))
        abort();
    return 0;
}
