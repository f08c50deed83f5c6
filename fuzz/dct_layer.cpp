// The DCT layer of the compressed bitmap stream from peers: counts, tile
// map and JPEG batches.
// Input: byte 0 the region's width (bits 0-4, 1-32 tiles) and the
// incremental flag (bit 7), byte 1 its height (1-4 tiles), bytes 2-3 the map
// list's length, then the map list and the payload (cut into atoms, so that
// batches straddle them).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

namespace {

// Coefficients a baseline stream carries back unchanged.
bool Carryable(const LayeredBitmapEx& bitmap, const hx::Rect& rect) {
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            const MicroTile* tile = bitmap.GetTile(hx::Point(x, y), DCT_LAYER);
            if (!tile) continue;
            const std::int16_t* c = static_cast<const DctTile*>(tile)->Coefficients();
            for (int i = 0; i < DctTile::kCoefficients; ++i)
                if (c[i] > 1023 || c[i] < -1023) return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int width = 1 + (data[0] & 31), height = 1 + (data[1] & 3);
    const bool incremental = (data[0] & 0x80) != 0;
    const std::size_t mapSize = std::min<std::size_t>(data[2] | data[3] << 8, size - 4);
    hx::mem::MemoryAtomList map, payload;
    map.push_back(data + 4, static_cast<std::uint32_t>(mapSize));
    fuzz::ToList(data + 4 + mapSize, size - 4 - mapSize, payload);

    const hx::Rect rect(0, 0, width, height);
    hx::Region region(rect);
    region.AddRect(hx::Rect(0, height + 1, width / 2 + 1, height + 2));
    const hx::Rect box = region.GetRgnBox();
    LayeredBitmapEx bitmap(hx::Point(2, 2));
    hx::BitArray received(hx::Point(40, 8));
    if (!bitmap.DeserializeDctLayer(region, incremental, map, payload, received)) return 0;
    // Peer coefficients go through the encoder and decoder of the transcoder.
    bitmap.TranscodeJpeg2TrueColor(box);
    // What was read writes out again and reads back the same.
    if (!Carryable(bitmap, box)) return 0;
    hx::mem::MemoryAtomList map2, payload2;
    if (bitmap.SerializeDctLayer(map2, payload2, region, nullptr, false, nullptr, nullptr) < 0) abort();
    LayeredBitmapEx again(hx::Point(2, 2));
    if (!again.DeserializeDctLayer(region, false, map2, payload2, received) || payload2.size() != 0) abort();
    if (again.GetHash(DCT_LAYER, region) != bitmap.GetHash(DCT_LAYER, region)) abort();
    hx::mem::MemoryAtomList image;
    bitmap.SerializeDctLayer(true, image, box, nullptr);
    return 0;
}
