/*
 * Turns a rectangle of tiles from one layer of a layered bitmap into an SWF bitmap tag and appends
 * it to a movie clip. The layer picks the path: palette tiles become an index image with a colour
 * table, DCT tiles become a JPEG. Both paths build the complete payload first, because the tag
 * header carries its length, then take a character id and append header and payload in that order.
 * A return of 0 means that no tag was appended.
 */
#include "swf/SwfBitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CompressState.h"
#include "FullLog.h"
#include "bitmap_compression/PaletteTiles.h"
#include "swf/SwfMovieClip.h"
#include "swf/SwfTags.h"

namespace swf {

using hx::mem::MemoryAtomList;
using service_layer::bmp_processing::LayeredBitmapEx;
using service_layer::bmp_processing::MicroTile;
using service_layer::bmp_processing::PaletteBasedTile;
using service_layer::bmp_processing::PaletteTile16;
using service_layer::bmp_processing::PaletteTile2;
using service_layer::bmp_processing::PaletteTile4;
using service_layer::bmp_processing::SingleColorTile;

namespace {

constexpr int kTile = 16;
// Width and height of a bitmap tag are 16-bit pixel counts.
constexpr std::int64_t kMaxTilesAcross = 0xFFFF / kTile;

// Rect and filter use the same absolute tile coordinates, so each image position is shifted by the
// rectangle's corner before a lookup. The tiles' own colours are merged into one shared table
// while the index image is filled.
std::uint16_t SerializePalette(SwfMovieClip& clip, const hx::Rect& rect, const LayeredBitmapEx& bitmap,
                               const hx::BitArray& filter) {
    const int w = rect.IsEmpty() ? 0 : rect.right - rect.left;
    const int h = rect.IsEmpty() ? 0 : rect.bottom - rect.top;
    service_layer::bmp_processing::Palette table(service_layer::bmp_processing::kPaletteSize, 0);
    table[Bitmap::kAbsentIndex] = Bitmap::kAbsentColor;
    table[Bitmap::kFilteredIndex] = Bitmap::kFilteredColor;
    int highest = 0;
    // The index image, rows from the top: each tile's 16 x 16 indices land
    // at its column; single-colour tiles are filled without asking the tile.
    const std::size_t stride = static_cast<std::size_t>(w) * kTile;
    // Every byte is written below (each tile's square is copied or filled).
    thread_local std::vector<std::uint8_t> image;
    // The buffer is reused by later calls on the same thread and resize does not clear it, so a
    // path through the loop that left a tile unwritten would show pixels of an earlier bitmap.
    image.resize(stride * static_cast<std::size_t>(h) * kTile);
    std::uint8_t tileBytes[kTile * kTile];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const hx::Point place(rect.left + x, rect.top + y);
            // With 3 tiles across, stride is 48, and the tile at x 1, y 1 starts at byte 1 * 16 *
            // 48 + 16 = 784.
            std::uint8_t* corner = image.data() + static_cast<std::size_t>(y) * kTile * stride + x * kTile;
            std::uint8_t fill = Bitmap::kFilteredIndex;
            const MicroTile* tile = nullptr;
            if (filter.Get(place.x, place.y)) {
                tile = bitmap.GetTile(place, service_layer::bmp_processing::PALETTE_LAYER);
                // Only palette-layer kinds are read (their type names their class).
                if (tile && service_layer::bmp_processing::LayerOfType(tile->GetType()) != service_layer::bmp_processing::PALETTE_LAYER) tile = nullptr;
                fill = Bitmap::kAbsentIndex;
            }
            if (!tile) {
                // The reserved index counts towards the table size too: a single missing tile
                // forces at least 254 entries, a single filtered one 255, or its pixels would
                // point past the table.
                highest = std::max(highest, static_cast<int>(fill));
                for (int r = 0; r < kTile; ++r) std::memset(corner + r * stride, fill, kTile);
                continue;
            }
            highest = std::max(highest, static_cast<const PaletteBasedTile*>(tile)->ExportColorTable(table));
            // A palette tile's payload is its 256 indices, row by row.
            switch (tile->GetType()) {
                case service_layer::bmp_processing::PALETTE_2:
                    static_cast<const PaletteTile2*>(tile)->WriteIndices(tileBytes);
                    break;
                case service_layer::bmp_processing::PALETTE_4:
                    static_cast<const PaletteTile4*>(tile)->WriteIndices(tileBytes);
                    break;
                case service_layer::bmp_processing::PALETTE_16:
                    static_cast<const PaletteTile16*>(tile)->WriteIndices(tileBytes);
                    break;
                default:
                    fill = static_cast<std::uint8_t>(static_cast<const SingleColorTile*>(tile)->GetIndex());
                    for (int r = 0; r < kTile; ++r) std::memset(corner + r * stride, fill, kTile);
                    continue;
            }
            for (int r = 0; r < kTile; ++r) std::memcpy(corner + r * stride, tileBytes + r * kTile, kTile);
        }
    }
    // Only entries up to the highest index are stored: a highest index of 9 gives 10 entries, or
    // 40 bytes.
    const int entries = std::min(highest, 254) + 1;
    std::vector<std::uint8_t> colors(static_cast<std::size_t>(entries) * 4);
    for (int i = 0; i < entries; ++i) {
        const std::uint32_t c = table[static_cast<std::size_t>(i)];
        // The table holds 0xAARRGGBB with an inverted top byte, so 0x00FF55FF is written as FF 55
        // FF FF, fully opaque.
        colors[4 * i] = static_cast<std::uint8_t>(c >> 16);
        colors[4 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        colors[4 * i + 2] = static_cast<std::uint8_t>(c);
        colors[4 * i + 3] = static_cast<std::uint8_t>(255 - (c >> 24));
    }

    // The compressor is shared by the whole process, so the lock must cover everything from the
    // reset to the last compress call. The image is built before the lock is taken to keep that
    // time short.
    hx::CompressStateSingleton& state = *hx::CompressStateSingleton::GetDynamicSingletonPtr();
    hx::threading::Lock guard(state);
    state.ReleaseCompressionStates();
    if (state.InitializeCompressionStates(4) != 0) return 0;
    MemoryAtomList packed;
    packed.compress(state.GetStream(), colors.data(), static_cast<std::uint32_t>(colors.size()), false, Z_FINISH);
    packed.compress(state.GetStream(), image.data(), static_cast<std::uint32_t>(image.size()), true, Z_FINISH);
    // The id is taken only after the compressor has been set up, so a failed set-up does not use
    // one up.
    const std::uint16_t id = clip.NextCharacterId();
    if (id == 0) return 0;
    MemoryAtomList& staging = clip.StagingList();
    DefineBitsLossless2_w_Palette(hx::Point(w * kTile, h * kTile), static_cast<std::uint32_t>(entries), packed.size(),
                                  id)
        .Serialize(staging);
    clip.AppendContent(staging);
    clip.AppendContent(packed);
    return id;
}

// An empty JPEG means there was nothing to code; the return comes before NextCharacterId, so no id
// is spent on it.
std::uint16_t SerializeDct(SwfMovieClip& clip, const hx::Rect& rect, const LayeredBitmapEx& bitmap,
                           const hx::BitArray& filter) {
    MemoryAtomList jpeg;
    bitmap.SerializeDctLayer(true, jpeg, rect, &filter);
    if (jpeg.empty()) return 0;
    const std::uint16_t id = clip.NextCharacterId();
    if (id == 0) return 0;
    MemoryAtomList& staging = clip.StagingList();
    DefineBitsJPEG2(jpeg.size(), id).Serialize(staging);
    clip.AppendContent(staging);
    clip.AppendContent(jpeg);
    return id;
}

}  // namespace

std::uint16_t Bitmap::SerializeBitmap(SwfMovieClip& clip, const hx::Rect& rect, const LayeredBitmapEx& bitmap,
                                      service_layer::bmp_processing::LAYER layer, const hx::BitArray& filter) {
    // The limit is 4095 tiles, or 65520 pixels; one more would make 65536, which a 16-bit size
    // stores as 0. The subtraction is done in 64 bits so that extreme coordinates cannot overflow.
    if (!rect.IsEmpty() && (static_cast<std::int64_t>(rect.right) - rect.left > kMaxTilesAcross ||
                            static_cast<std::int64_t>(rect.bottom) - rect.top > kMaxTilesAcross)) {
        HX_LOG(hx::LogError) << "swf bitmap: " << rect.right - rect.left << " x " << rect.bottom - rect.top
                             << " tiles do not fit a bitmap tag" << std::endl;
        return 0;
    }
    switch (layer) {
        case service_layer::bmp_processing::PALETTE_LAYER:
            return SerializePalette(clip, rect, bitmap, filter);
        case service_layer::bmp_processing::DCT_LAYER:
            return SerializeDct(clip, rect, bitmap, filter);
        default:
            return 0;
    }
}

}  // namespace swf
