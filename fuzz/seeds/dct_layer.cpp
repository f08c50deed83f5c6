// Seeds for dct_layer: DCT layers written by our writer from transcoded
// true-colour tiles.
#include <cmath>
#include <string>

#include "../FuzzSupport.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (int shape = 0; shape < 4; ++shape) {
        // The four shapes are 2, 9, 16 and 23 tiles wide and 1 to 4 high, and the bitmap has two
        // more rows than height.
        const int width = 2 + shape * 7, height = 1 + shape % 4;
        LayeredBitmapEx bitmap(hx::Point(width, height + 2));
        for (int y = 0; y < height + 2; ++y)
            for (int x = 0; x < width; ++x) {
                if ((x + y + shape) % 3 == 0) continue;
                auto* tile = static_cast<TrueColorTile*>(MicroTile::Create(TRUE_COLOR));
                for (int p = 0; p < 256; ++p) {
                    // Coordinates count across the whole picture, so the waves continue over tile
                    // borders. In tile (1,0), pixel 17 lies at px = 17, py = 1.
                    const int px = x * 16 + p % 16, py = y * 16 + p / 16;
                    // The wave stays between 28 and 228, so red and green are positive and fit
                    // their eight bits; the blue sum can grow past 255 and is masked.
                    const auto r = static_cast<std::uint32_t>(128 + 100 * std::sin(px * 0.1 + shape));
                    const auto g = static_cast<std::uint32_t>(128 + 100 * std::cos(py * 0.13));
                    tile->Pixels()[p] = r << 16 | g << 8 | static_cast<std::uint32_t>((px + py) & 0xFF);
                }
                bitmap.SetTile(hx::Point(x, y), TRUECOLOR_LAYER, tile);
            }
        // The tiles were set on the true-colour layer, so this has to run before SerializeDctLayer
        // for that layer to have anything to write.
        bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, width, height + 2));
        // Row height is left out between the two rectangles. For shape 1, rows 0 and 1 are covered
        // across 9 columns and row 3 across 5.
        hx::Region region(hx::Rect(0, 0, width, height));
        region.AddRect(hx::Rect(0, height + 1, width / 2 + 1, height + 2));
        hx::mem::MemoryAtomList map, payload;
        bitmap.SerializeDctLayer(map, payload, region, nullptr, false, nullptr, nullptr);
        const std::string m = fuzz::Bytes(map), p = fuzz::Bytes(payload);
        std::string seed;
        // The largest width - 1 is 22, which leaves the top bit free as a flag. Shape 3 sets it,
        // giving 0x96.
        seed += static_cast<char>((width - 1) | (shape == 3 ? 0x80 : 0));
        seed += static_cast<char>(height - 1);
        // The map size, low byte first, marks where the map ends and the payload starts.
        seed += static_cast<char>(m.size() & 0xFF);
        seed += static_cast<char>(m.size() >> 8);
        seed += m + p;
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), seed);
    }
    return 0;
}
