// Palette updates from peers: reading, and the round trip of what was read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bitmap_compression/PaletteUpdate.h"
#include "mem/MemoryAtomList.h"

using service_layer::bmp_processing::PaletteUpdate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::mem::MemoryAtomList list;
    list.push_back(data, static_cast<std::uint32_t>(size));
    PaletteUpdate update;
    if (!update.Deserialize(list)) {
        if (list.size() != size) abort();  // a refused update reads nothing
        return 0;
    }
    // What was read writes out and reads back as the same update.
    hx::mem::MemoryAtomList again;
    if (!update.Serialize(again)) abort();
    PaletteUpdate back;
    if (!back.Deserialize(again) || !(back == update) || again.size() != 0) abort();
    return 0;
}
