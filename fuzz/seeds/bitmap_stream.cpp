// Seeds for bitmap_stream: palette and true-colour layers written by our writer.
#include <algorithm>
#include <fstream>
#include <string>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

namespace {

// The empty check matters because copy is only called when the string has a first byte to point
// at.
std::string Bytes(const hx::mem::MemoryAtomList& list) {
    std::string s(list.size(), '\0');
    if (!s.empty()) list.copy(&s[0]);
    return s;
}

// Builds a palette tile from raw index bytes through Deserialize, with an all-zero palette of
// kPaletteSize entries. Type 0 gets a single byte, and the other types get 256, one per pixel. The
// caller owns the returned tile until SetTile takes it over.
MicroTile* PaletteTileOf(int type, int seed) {
    std::string bytes(type == 0 ? 1 : 256, static_cast<char>(seed));
    const int colors = type == 1 ? 2 : type == 2 ? 4 : 16;
    // The remainder binds first, so p % colors picks one of the colours and 9 spaces them apart.
    // Type 1 with seed 4 alternates 4 and 13. Reducing by 253 keeps these values below the 253
    // planted on the next line.
    for (std::size_t p = 0; p < bytes.size(); ++p) bytes[p] = static_cast<char>((seed + p % colors * 9) % 253);
    // A type 0 tile has one byte, so index 5 exists only for the other types.
    if (type != 0) bytes[5] = static_cast<char>(253);
    auto* tile = static_cast<PaletteBasedTile*>(MicroTile::Create(static_cast<COLOR_GROUP>(type)));
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    tile->Deserialize(list, Palette(kPaletteSize, 0));
    return tile;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (int layer = 0; layer < 2; ++layer) {
        for (int shape = 0; shape < 4; ++shape) {
            const int width = 3 + shape * 5, height = 1 + shape;
            LayeredBitmapEx bitmap(hx::Point(width, height + 3));
            for (int y = 0; y < height + 3; ++y)
                for (int x = 0; x < width; ++x) {
                    // Every third tile on a diagonal stays unset, so the written map has gaps; for
                    // shape 0 these include (0,0), (2,1) and (1,2).
                    if ((x + y + shape) % 3 == 0) continue;
                    MicroTile* tile = layer == 0 ? PaletteTileOf((x * 5 + y) % 4, x + y) : MicroTile::Create(TRUE_COLOR);
                    // One colour fills the tile and depends on the column alone: column 0 is zero
                    // and column 3 is 0x0306090C.
                    if (layer == 1) std::fill_n(static_cast<TrueColorTile*>(tile)->Pixels(), 256, 0x01020304u * x);
                    bitmap.SetTile(hx::Point(x, y), static_cast<LAYER>(layer), tile);
                }
            // The two rectangles leave row height uncovered. Shape 1 has width 8 and height 2, so
            // rows 0 and 1 are covered in full, row 2 is skipped, and rows 3 and 4 are covered for
            // the first 5 columns.
            hx::Region region(hx::Rect(0, 0, width, height));
            region.AddRect(hx::Rect(0, height + 1, width / 2 + 1, height + 3));
            hx::mem::MemoryAtomList map, payload;
            bitmap.Serialize(map, payload, static_cast<LAYER>(layer), region, nullptr, false, nullptr, nullptr);
            const std::string m = Bytes(map), p = Bytes(payload);
            std::string seed;
            // Bit 0 holds the layer and the bits above it width - 1, as the shift binds before the
            // or. Layer 1 with width 18 gives 17 * 2 + 1 = 35.
            seed += static_cast<char>(layer | (width - 1) << 1);
            seed += static_cast<char>(height - 1);
            seed += '\0';
            // The map size goes in as two bytes, low byte first, because map and payload follow
            // without a separator. A map above 65535 bytes would not fit.
            seed += static_cast<char>(m.size() & 0xFF);
            seed += static_cast<char>(m.size() >> 8);
            seed += m + p;
            std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << seed;
        }
    }
    return 0;
}
