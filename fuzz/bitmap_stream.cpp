// Palette and true-colour layers of the compressed bitmap stream from peers.
// Input: byte 0 picks the layer (bit 0) and the region's width and height
// (bits 1-7 and byte 1, up to 64 x 16 tiles, offset by byte 2), bytes 3-4 the
// tile map's length, then the tile map and the payload.
#include <cstdint>
#include <cstdlib>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const LAYER layer = (data[0] & 1) ? TRUECOLOR_LAYER : PALETTE_LAYER;
    const int width = 1 + ((data[0] >> 1) & 63), height = 1 + (data[1] & 15);
    const int offset = static_cast<int8_t>(data[2]);
    const std::size_t mapSize = std::min<std::size_t>(data[3] | data[4] << 8, size - 5);
    hx::mem::MemoryAtomList map, payload;
    map.push_back(data + 5, static_cast<std::uint32_t>(mapSize));
    payload.push_back(data + 5 + mapSize, static_cast<std::uint32_t>(size - 5 - mapSize));

    hx::Region region(hx::Rect(offset, 0, offset + width, height));
    region.AddRect(hx::Rect(0, height + 1, width / 2 + 1, height + 3));
    LayeredBitmapEx bitmap(hx::Point(4, 4));
    bitmap.PreserveWorkSize(hx::Rect(0, 0, 4, 4), layer);
    hx::BitArray received(hx::Point(80, 24));
    const std::uint32_t before = payload.size();
    if (!bitmap.Deserialize(layer, region, false, map, payload, received)) {
        if (payload.size() != before) abort();  // a refused layer keeps its payload
        return 0;
    }
    // An empty tile map reads nothing, whatever the region.
    if (mapSize == 0) return 0;
    // What was read writes out again and reads back the same.
    hx::mem::MemoryAtomList map2, payload2;
    if (bitmap.Serialize(map2, payload2, layer, region, nullptr, false, nullptr, nullptr) < 0) abort();
    LayeredBitmapEx again(hx::Point(4, 4));
    if (!again.Deserialize(layer, region, false, map2, payload2, received) || payload2.size() != 0) abort();
    // The region holds the same tiles (the sizes may differ: an empty tile
    // map reads nothing, not even the region's size).
    if (again.GetHash(layer, region) != bitmap.GetHash(layer, region) ||
        again.GetNumberTiles(region, layer, static_cast<LAYER>(layer + 1)) !=
            bitmap.GetNumberTiles(region, layer, static_cast<LAYER>(layer + 1)))
        abort();
    return 0;
}
