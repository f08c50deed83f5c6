// The compressed bitmap stream of the palette and true-colour layers.
#include <algorithm>
#include <vector>

#include "FullLog.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/ProcessTileFrequency.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"
#include "mem/StatBitArray.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// Set in a control byte that names a tile type, with the type in the low seven bits: 0x82 is
// PALETTE_4. A control byte without it is a repeat byte.
constexpr std::uint8_t kTypeFlag = 0x80;
// Tiles a repeat group holds.
constexpr int kRepeatGroup = 15;

// Calls f(x, y) for every position of region's walk: rectangles in banded
// order, each row by row from the left.
template <class F>
void Walk(const hx::Region& region, F f) {
    // The stream carries no coordinates: writer and reader pair tiles with positions only because
    // both take this walk over an equal region. Another order on one side would put tiles in the
    // wrong places.
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    for (const hx::Rect& r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) f(x, y);
}

// The bytes a palette-layer tile contributes to the payload.
void AppendPaletteTile(const MicroTile& tile, std::vector<std::uint8_t>& out) {
    // A single-colour tile takes one byte, the other palette types 256 index bytes whatever their
    // bits a pixel.
    switch (tile.GetType()) {
    case SINGLE_COLOR:
        out.push_back(static_cast<std::uint8_t>(static_cast<const SingleColorTile&>(tile).GetIndex()));
        return;
    case PALETTE_2:
        out.resize(out.size() + kTilePixels);
        static_cast<const PaletteTile2&>(tile).WriteIndices(&out[out.size() - kTilePixels]);
        return;
    case PALETTE_4:
        out.resize(out.size() + kTilePixels);
        static_cast<const PaletteTile4&>(tile).WriteIndices(&out[out.size() - kTilePixels]);
        return;
    case PALETTE_16:
        out.resize(out.size() + kTilePixels);
        static_cast<const PaletteTile16&>(tile).WriteIndices(&out[out.size() - kTilePixels]);
        return;
    default:
        return;
    }
}

// The type a layer's tiles must have to be written: [first, end).
std::pair<int, int> TypesOf(LAYER layer) {
    return layer == PALETTE_LAYER ? std::make_pair(0, 4) : std::make_pair(4, 5);
}

}  // namespace

// A null selection or blockSelection lets each position pass. One block bit covers 3 x 3 tiles, so
// tile (7, 2) is looked up at block (2, 0). The test for negative positions comes before the
// division because -1 / 3 is 0 and would read block 0.
bool StreamSelected(int x, int y, const hx::StatBitArray* selection, const hx::StatBitArray* blockSelection) {
    if (selection && !selection->Get(x, y)) return false;
    return !blockSelection || (x >= 0 && y >= 0 && blockSelection->Get(x / 3, y / 3));
}

// Returns the number of tiles written, 0 for a layer it does not know and, for the palette and
// true-colour layers, -1 when the walk could not be coded.
int LayeredBitmapEx::Serialize(hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload, LAYER layer,
                               const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                               const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const {
    switch (layer) {
    case PALETTE_LAYER:
        return SerializePaletteLayer(tileMap, payload, region, selection, clearSelection, blockSelection, sent);
    case TRUECOLOR_LAYER:
        return SerializeTrueColorLayer(tileMap, payload, region, selection, clearSelection, blockSelection, sent);
    case DCT_LAYER:
        return SerializeDctLayer(tileMap, payload, region, selection, clearSelection, blockSelection, sent);
    default:
        return 0;
    }
}

int LayeredBitmapEx::SerializePaletteLayer(hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload,
                                           const hx::Region& region, hx::StatBitArray* selection,
                                           bool clearSelection, const hx::StatBitArray* blockSelection,
                                           hx::StatBitArray* sent) const {
    return SerializeLayer(PALETTE_LAYER, tileMap, payload, region, selection, clearSelection, blockSelection, sent);
}

int LayeredBitmapEx::SerializeTrueColorLayer(hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload,
                                             const hx::Region& region, hx::StatBitArray* selection,
                                             bool clearSelection, const hx::StatBitArray* blockSelection,
                                             hx::StatBitArray* sent) const {
    return SerializeLayer(TRUECOLOR_LAYER, tileMap, payload, region, selection, clearSelection, blockSelection,
                          sent);
}

int LayeredBitmapEx::SerializeLayer(LAYER layer, hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload,
                                    const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                                    const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const {
    if (!mGrids[layer]) return 0;
    const std::pair<int, int> types = TypesOf(layer);
    // Both streams are built aside and appended only when the walk could be
    // coded, so a refused call leaves the lists as they were. The staging
    // buffers keep their capacity from call to call: a window's bands are
    // written one after the other, and freeing and growing tens of
    // kilobytes per band costs more than writing them.
    thread_local std::vector<std::uint8_t> map, body;
    thread_local std::vector<hx::Point> written;
    // What the previous call on this thread left must go, or its positions would be marked as sent
    // again.
    map.clear();
    body.clear();
    written.clear();
    ProcessTileFrequency coder(map);
    int previousType = -1;
    std::size_t repeatAt = 0;
    bool haveRepeat = false;
    int repeatCount = 0;
    Walk(region, [&](int x, int y) {
        const MicroTile* tile = GetTile(hx::Point(x, y), layer);
        const int type = tile ? tile->GetType() : -1;
        const bool write = tile && type >= types.first && type < types.second && StreamSelected(x, y, selection, blockSelection);
        // The coder is told about skipped positions too, because the reader asks it once for each
        // position of the same walk.
        coder.AddPosition(write);
        if (!write) return;
        written.emplace_back(x, y);
        if (layer == TRUECOLOR_LAYER) {
            body.resize(body.size() + TrueColorTile::kWireSize);
            static_cast<const TrueColorTile*>(tile)->WriteRgb555(&body[body.size() - TrueColorTile::kWireSize]);
            return;
        }
        // The type byte covers the first tile of a run. Tiles after it are gathered into groups of
        // up to 15, each group led by one byte that holds its tile count less one. A run of 17
        // PALETTE_2 tiles gives 0x81, then 14 ahead of tiles 2 to 16, then 0 ahead of tile 17.
        if (type == previousType) {
            if (haveRepeat && repeatCount != kRepeatGroup) {
                // The group's byte was written as 0 when the group began and is patched in place
                // as tiles join. An index is kept instead of a pointer because body may move as it
                // grows.
                body[repeatAt] = static_cast<std::uint8_t>(repeatCount++);
            } else {
                body.push_back(0);
                repeatAt = body.size() - 1;
                haveRepeat = true;
                repeatCount = 1;
            }
        } else {
            body.push_back(static_cast<std::uint8_t>(kTypeFlag + type));
            haveRepeat = false;
            repeatCount = 0;
        }
        previousType = type;
        AppendPaletteTile(*tile, body);
    });
    // Selection and sent bits change only past this point, so after -1 the selection still names
    // the same tiles.
    if (!coder.Finish()) return -1;
    for (const hx::Point& p : written) {
        if (clearSelection && selection) selection->Reset(p.x, p.y);
        if (sent) sent->Set(p.x, p.y);
    }
    if (!map.empty()) tileMap.push_back(map.data(), static_cast<std::uint32_t>(map.size()));
    if (!body.empty()) payload.push_back(body.data(), static_cast<std::uint32_t>(body.size()));
    return static_cast<int>(written.size());
}

bool LayeredBitmapEx::Deserialize(LAYER layer, const hx::Region& region, bool incremental,
                                  hx::mem::MemoryAtomList& tileMap,
                                  hx::mem::MemoryAtomList& payload, hx::BitArray& received) {
    switch (layer) {
    case PALETTE_LAYER:
        return DeserializePaletteLayer(region, tileMap, payload, received, nullptr);
    case TRUECOLOR_LAYER:
        return DeserializeTrueColorLayer(region, tileMap, payload, received);
    case DCT_LAYER:
        return DeserializeDctLayer(region, incremental, tileMap, payload, received);
    default:
        return true;
    }
}

bool LayeredBitmapEx::DeserializePaletteLayer(const hx::Region& region, hx::mem::MemoryAtomList& tileMap,
                                              hx::mem::MemoryAtomList& payload, hx::BitArray& received,
                                              const LayeredBitmapEx*) {
    return DeserializeLayer(PALETTE_LAYER, region, tileMap, payload, received);
}

bool LayeredBitmapEx::DeserializeTrueColorLayer(const hx::Region& region, hx::mem::MemoryAtomList& tileMap,
                                                hx::mem::MemoryAtomList& payload, hx::BitArray& received) {
    return DeserializeLayer(TRUECOLOR_LAYER, region, tileMap, payload, received);
}

bool LayeredBitmapEx::DeserializeLayer(LAYER layer, const hx::Region& region, hx::mem::MemoryAtomList& tileMap,
                                       hx::mem::MemoryAtomList& payload, hx::BitArray& received) {
    // An empty tile map means the layer carries nothing: this succeeds without touching the bitmap
    // or the payload.
    if (tileMap.size() == 0) return true;
    const hx::Rect box = region.GetRgnBox();
    const bool empty = box.right <= box.left || box.bottom <= box.top;
    // The box is checked before the grid is sized for it; an empty box passes, and the walk then
    // visits nothing.
    if (!empty && (box.left < 0 || box.top < 0 || box.right > kMaxTiles || box.bottom > kMaxTiles)) {
        HX_LOG(hx::LogError) << "bitmap stream: region " << box << " lies outside the tile grid's bounds, layer "
                             << layer << " dropped" << std::endl;
        return false;
    }

    // Read everything first: the bitmap changes only when the whole layer
    // was well formed, and the payload keeps its bytes otherwise.
    hx::mem::CheckedReader in(payload);
    ProcessTileFrequency coder(tileMap);
    std::vector<bool> written;
    std::vector<MicroTile*> tiles;
    // The walk cannot be left from inside the callback: once fault is set, the remaining positions
    // fall through and the first reason is kept.
    const char* fault = nullptr;
    int type = -1, repeat = 0;
    Walk(region, [&](int, int) {
        if (fault) return;
        const int next = coder.GetNextTile();
        if (next < 0) {
            fault = "the tile map ends early";
            return;
        }
        written.push_back(next == 1);
        if (next == 0) return;
        MicroTile* tile = nullptr;
        if (layer == TRUECOLOR_LAYER) {
            std::uint8_t bytes[TrueColorTile::kWireSize];
            if (!in.Read(bytes, sizeof(bytes))) {
                fault = "the payload ends early";
                return;
            }
            auto* trueColor = new TrueColorTile();
            trueColor->ReadRgb555(bytes);
            tile = trueColor;
        } else {
            // repeat is the number of tiles still to come without a control byte of their own;
            // they reuse the last type.
            if (repeat > 0) {
                --repeat;
            } else {
                std::uint8_t code = 0;
                if (!in.Read(&code, 1)) {
                    fault = "the payload ends early";
                    return;
                }
                if (code & kTypeFlag) {
                    type = code & 0x7F;
                    // Must hold before the tile is created, because the cast to PaletteBasedTile
                    // below would be invalid for the other classes.
                    if (LayerOfType(type) != PALETTE_LAYER) {
                        fault = "a type byte names no palette tile";
                        return;
                    }
                } else if (type < 0) {
                    fault = "a repeat byte comes before any type byte";
                    return;
                } else {
                    // The byte's own tile is decoded now and repeat counts those after it: a byte
                    // of 14 covers 15 tiles, matching the writer's groups.
                    repeat = code;
                }
            }
            tile = MicroTile::Create(static_cast<COLOR_GROUP>(type));
            // The colours come from mPalette as it stands, so a palette update belonging to these
            // tiles has to be applied first. On failure the tile is not yet in tiles and must be
            // deleted here.
            if (!static_cast<PaletteBasedTile*>(tile)->Deserialize(in, mPalette)) {
                MicroTile::Delete(tile);
                fault = "a palette tile is short or names indices its type cannot hold";
                return;
            }
        }
        tiles.push_back(tile);
    });
    if (fault) {
        for (MicroTile* tile : tiles) MicroTile::Delete(tile);
        HX_LOG(hx::LogError) << "bitmap stream: layer " << layer << " refused: " << fault << std::endl;
        return false;
    }

    // From here on nothing is refused: the payload bytes are consumed and the grid is made ready
    // for box before tiles are set.
    in.Commit();
    PreserveWorkSize(box, layer);
    std::size_t position = 0, next = 0;
    Walk(region, [&](int x, int y) {
        // position advances for each place of the walk, next only for decoded tiles. A place coded
        // without a tile is set to null rather than skipped.
        if (written[position++]) {
            SetTile(hx::Point(x, y), layer, tiles[next++]);
            received.Set(x, y);
        } else {
            SetTile(hx::Point(x, y), layer, nullptr);
        }
    });
    return true;
}

// Cuts region into pieces of at most kMaxWalk positions, in the order of the banded rectangles; an
// empty region gives no pieces.
std::vector<hx::Region> LayeredBitmapEx::SplitForStream(const hx::Region& region) {
    std::vector<hx::Region> pieces;
    hx::Rectlist rects, piece;
    region.GetRegionData(rects, true, true, 0);
    int area = 0;
    auto flush = [&] {
        if (piece.empty()) return;
        hx::Region r;
        r.SetRectsRgn(piece);
        pieces.push_back(std::move(r));
        piece.clear();
        area = 0;
    };
    for (const hx::Rect& rect : rects) {
        for (int left = rect.left; left < rect.right; left += kMaxWalk) {
            const int right = std::min(rect.right, left + kMaxWalk);
            // The most full rows of this width that fit in kMaxWalk: were it 1000, a column 300
            // wide would be cut into strips of 3 rows, 900 positions each, the last one possibly
            // lower.
            const int rows = std::max(1, kMaxWalk / (right - left));
            for (int top = rect.top; top < rect.bottom; top += rows) {
                const hx::Rect strip(left, top, right, std::min(rect.bottom, top + rows));
                const int stripArea = (strip.right - strip.left) * (strip.bottom - strip.top);
                // A strip never exceeds kMaxWalk by itself, so after the flush it fits.
                if (area + stripArea > kMaxWalk) flush();
                piece.push_back(strip);
                area += stripArea;
            }
        }
    }
    // The loop flushes only when a strip does not fit, so the last piece is still open here.
    flush();
    return pieces;
}

}  // namespace bmp_processing
}  // namespace service_layer
