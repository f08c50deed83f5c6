// Seeds for palette_update: updates written by our own writer.
#include <fstream>
#include <string>
#include <vector>

#include "bitmap_compression/PaletteUpdate.h"
#include "mem/MemoryAtomList.h"

using service_layer::bmp_processing::PaletteUpdate;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The first update is left as constructed, so seed 0 is an update without any entries.
    std::vector<PaletteUpdate> updates(4);
    // The indexes form two runs, 0 to 3 and 10 to 11, with a gap between them.
    for (std::uint32_t i : {0u, 1u, 2u, 3u, 10u, 11u}) updates[1].mFull[i] = 0x00102030u * i;
    updates[2].mChanged = {{5, 0xFF00FF00u}, {6, 0x12345678u}};
    // Entries at both ends of an 8-bit index.
    updates[2].mFull = {{0, 1}, {255, 2}};
    updates[2].mMoves = {{3, 4}, {9, 0}};
    // A nearly full palette: indexes 0 to 252, each value repeating its index in the three low
    // bytes, up to 0x00FCFCFC.
    for (std::uint32_t i = 0; i < 253; ++i) updates[3].mFull[i] = i * 0x010101u;
    int n = 0;
    for (const PaletteUpdate& u : updates) {
        hx::mem::MemoryAtomList list;
        u.Serialize(list);
        std::string bytes(list.size(), '\0');
        if (!bytes.empty()) list.copy(&bytes[0]);
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << bytes;
    }
    return 0;
}
