#pragma once
// LayeredBitmapEx: the tiled form of a window picture that both ends of a
// shared bitmap window keep. Four grids of tile pointers (palette, true
// colour, DCT, reference), each absent or width x height positions row by
// row, over a 255-entry palette. The bitmap owns its tiles; Update moves
// tiles in from another bitmap by pointer. Positions, rectangles and
// regions are in tile units (a tile covers 16 x 16 pixels).
//
// Changed tiles travel as a compressed stream, one layer and one region at
// a time: a tile map of (skip, run) codes saying which positions of the
// region's walk carry a tile, and a payload with those tiles' bytes. The
// region is walked in banded order (bands top to bottom, rectangles left to
// right), each rectangle row by row. The stream has no header, length or
// checksum, so the readers check every byte and refuse a malformed layer.
//
// Callers lock the bitmap: the write lock to change it, a read lock to read it.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PaletteTiles.h"
#include "graphic/Rect.h"
#include "threading/Lockable.h"

namespace hx {
class BitArray;
class Bitmap;
class ColorFilter;
class Crc16;
class Region;
class StatBitArray;
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

class DctTile;
class TrueColorTile;

// Layers; ranges of layers are half-open, [first, end).
enum LAYER : int {
    PALETTE_LAYER = 0,    // single-colour and palette tiles
    TRUECOLOR_LAYER = 1,  // true-colour tiles
    DCT_LAYER = 2,        // DCT tiles
    REFERENCE_LAYER = 3,  // reference tiles, never sent
    LAYER_END = 4,        // end of the range of all layers
};

// The layer of a tile type; 8 (one past the last type) gives LAYER_END.
LAYER LayerOfType(int type);

// Whether the stream writers take position (x, y): the selection (if any)
// has its bit set there and the block selection (if any) at (x / 3, y / 3).
bool StreamSelected(int x, int y, const hx::StatBitArray* selection, const hx::StatBitArray* blockSelection);

class LayeredBitmapEx : public hx::threading::ReaderWriterLockable {
public:
    // The largest grid on either axis: 2,048 tiles are 32,768 pixels, the X limit.
    static constexpr int kMaxTiles = 2048;
    // The longest walk a stream call may take: every skip then has a code.
    static constexpr int kMaxWalk = 16383;

    // A bitmap of size tiles with no grids.
    explicit LayeredBitmapEx(hx::Point size);
    ~LayeredBitmapEx();
    LayeredBitmapEx(const LayeredBitmapEx&) = delete;
    LayeredBitmapEx& operator=(const LayeredBitmapEx&) = delete;

    hx::Point GetSize() const { return hx::Point(mWidth, mHeight); }

    // (Re)creates the grid of layer at size, keeping the tiles of the
    // overlap at their column and row; the stored size is not changed.
    void Allocate(LAYER layer, hx::Point size);
    // Re-creates every present grid at size (deleting grids of a size
    // without tiles) and stores the size.
    void Resize(hx::Point size);
    // Grows the bitmap to the right and bottom so that rect fits, then
    // creates the grid of layer (unless LAYER_END) if absent. A rect reaching
    // beyond kMaxTiles gives false and changes nothing.
    bool PreserveWorkSize(const hx::Rect& rect, LAYER layer);
    // Deletes the tiles and the grid of layer.
    void Delete(LAYER layer);
    // Whether layer has a grid (a grid may hold no tile).
    bool HasGrid(LAYER layer) const { return layer >= 0 && layer < LAYER_END && mGrids[layer] != nullptr; }

    // The tile pointer at position; an empty slot for an absent grid or a
    // position outside it.
    MicroTile* const& GetTile(hx::Point position, LAYER layer) const;
    // Stores tile at position (inside the grid), deleting the tile there; a
    // non-null tile creates an absent grid.
    void SetTile(hx::Point position, LAYER layer, MicroTile* tile);

    // Tiles in rect whose type lies in [first, end).
    int GetNumberTiles(const hx::Rect& rect, COLOR_GROUP first, COLOR_GROUP end) const;
    // Tiles in rect over the layers [first, end) that pass the stream's
    // selection tests (either selection may be null).
    unsigned GetNumberTiles(const hx::Rect& rect, LAYER first, LAYER end, const hx::StatBitArray* selection = nullptr,
                            const hx::StatBitArray* blockSelection = nullptr) const;
    unsigned GetNumberTiles(const hx::Region& region, LAYER first, LAYER end,
                            const hx::StatBitArray* selection = nullptr,
                            const hx::StatBitArray* blockSelection = nullptr) const;
    // Counts the tiles of [first, end) in rect's rows from the top until the
    // count reaches number; gives rect with that row as its bottom (the row
    // included) and the count, or rect and the total when it never does.
    std::pair<hx::Rect, unsigned> GetRectWithNumberTiles(const hx::Rect& rect, LAYER first, LAYER end,
                                                         unsigned number) const;
    // Adds the cell of every tile of layer within rect to region.
    void GetDefinedRegion(const hx::Rect& rect, LAYER layer, hx::Region& region) const;
    // Adds the pixels of every palette-layer tile per palette index to
    // counts (255 entries); returns the pixels counted.
    int SummarizePixels(PixelColorCount* counts) const;
    // True when every set bit inside the grid has a tile in some layer.
    bool Contains(const hx::BitArray& bits) const;
    // Same size and equal tiles at every position of the layers [first, end).
    bool Equals(const LayeredBitmapEx& other, LAYER first, LAYER end) const;
    // Feeds the tiles of layer within rect into crc, row by row.
    void GetHash(hx::Crc16& crc, LAYER layer, const hx::Rect& rect) const;
    // CRC-16/USB over the tiles of layer within region; 0x0000 when there are none.
    std::uint16_t GetHash(LAYER layer, const hx::Region& region) const;

    // Stores clones of source's tiles within rect so that rect's top-left
    // lands on (0, 0).
    void Clone(const LayeredBitmapEx& source, const hx::Rect& rect);
    // Moves the tiles of rect's positions set in changes, layers [first,
    // end), from source to position + offset here; source's positions are
    // emptied. A target position outside the grid is skipped.
    void Update(hx::Point offset, LayeredBitmapEx& source, const hx::Rect& rect, LAYER first, LAYER end,
                const hx::BitArray& changes);
    void Update(hx::Point offset, LayeredBitmapEx& source, const hx::Region& region, LAYER first, LAYER end,
                const hx::BitArray& changes);

    // ---- the compressed bitmap stream ----

    // Appends layer's tile map and tile bytes for region to the two lists
    // and returns the tiles written. Tiles are written where the selection
    // (if any) and the block selection (if any, one bit per 3 x 3 block)
    // allow; written tiles clear their selection bit when clearSelection
    // and set their bit in sent. A gap in the walk longer than kMaxWalk has
    // no code: nothing is appended then and the result is -1 (SplitForStream
    // cuts regions so that this never happens).
    int Serialize(hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload, LAYER layer,
                  const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                  const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const;
    // Reads layer for region: positions the tile map marks get the payload's
    // tiles (and their bit in received), the others are emptied. Returns
    // false, after one log line and with the bitmap unchanged, for a
    // malformed layer or a region outside 0 .. kMaxTiles.
    bool Deserialize(LAYER layer, const hx::Region& region, bool incremental, hx::mem::MemoryAtomList& tileMap,
                     hx::mem::MemoryAtomList& payload, hx::BitArray& received);
    int SerializePaletteLayer(hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload,
                              const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                              const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const;
    int SerializeTrueColorLayer(hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload,
                                const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                                const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const;
    // reference is not read; it keeps the reader's place for its callers.
    bool DeserializePaletteLayer(const hx::Region& region, hx::mem::MemoryAtomList& tileMap,
                                 hx::mem::MemoryAtomList& payload, hx::BitArray& received,
                                 const LayeredBitmapEx* reference = nullptr);
    bool DeserializeTrueColorLayer(const hx::Region& region, hx::mem::MemoryAtomList& tileMap,
                                   hx::mem::MemoryAtomList& payload, hx::BitArray& received);
    // ---- the DCT layer ----
    // True-colour tiles travel as quantised JPEG coefficients, coded in
    // batches of up to kBatchTiles tiles, each batch one abbreviated JPEG
    // image one tile high (no tables: both ends build the same tables at
    // start-up). All JPEG work of the process is serialised by the shared
    // coder's lock, taken after the bitmap's own lock.

    static constexpr int kBatchTiles = 512;

    // Turns every true-colour tile of rect into a DCT tile at the same
    // position (overwriting one there). False, doing nothing, without a
    // true-colour grid.
    bool TranscodeTrueColor2Jpeg(const hx::Rect& rect, bool unused = false);
    // Turns every DCT tile of rect into a true-colour tile at the same
    // position. False, doing nothing, without a DCT grid.
    bool TranscodeJpeg2TrueColor(const hx::Rect& rect, bool unused = false);
    // Writes the DCT layer of region: one 4-byte little-endian count per
    // rectangle and the tile map into map (empty on entry), the batches
    // into payload. Returns the tiles written, -1 (writing nothing) without
    // a DCT grid or when the walk cannot be coded.
    int SerializeDctLayer(hx::mem::MemoryAtomList& map, hx::mem::MemoryAtomList& payload, const hx::Region& region,
                          hx::StatBitArray* selection, bool clearSelection, const hx::StatBitArray* blockSelection,
                          hx::StatBitArray* sent) const;
    // As SerializeDctLayer, each tile that reference also has written as
    // the difference this - reference; changed and equal count as
    // DctTile::CopyOutDeltaCoeff does. -1 unless both have a DCT grid.
    int SerializeIncrementalDctLayer(hx::mem::MemoryAtomList& map, hx::mem::MemoryAtomList& payload,
                                     const LayeredBitmapEx& reference, const hx::Region& region, int* changed,
                                     int* equal, hx::StatBitArray* selection, bool clearSelection,
                                     const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const;
    // Reads a DCT layer stream of region, consuming map and the batches from
    // the front of payload; with incremental the values are added to the
    // tiles present. False for an empty map; false after one log line for a
    // malformed stream: a stream refused by its map changes nothing, and a
    // failing batch stops the reading with the earlier batches' tiles kept.
    bool DeserializeDctLayer(const hx::Region& region, bool incremental, hx::mem::MemoryAtomList& map,
                             hx::mem::MemoryAtomList& payload, hx::BitArray& received);
    // Appends rect's DCT tiles as one JPEG image (complete with its tables
    // when withTables) whose uncoded positions show the blank DCT tile. A
    // position is coded when selection is absent or has its bit set there,
    // and a DCT tile exists. Returns the coded positions; 0, writing
    // nothing, without a DCT grid or for an empty rect.
    int SerializeDctLayer(bool withTables, hx::mem::MemoryAtomList& out, const hx::Rect& rect,
                          const hx::BitArray* selection) const;

    // Cuts region into pieces of at most kMaxWalk positions, in the region's
    // banded order, each to be written and read as a call of its own.
    static std::vector<hx::Region> SplitForStream(const hx::Region& region);

    // ---- the palette ----

    // Applies update: moves first (entry r takes entry s's colour, tiles
    // using r use s), then changed and full entries; tiles are re-mapped when
    // there were moves or full entries. An update naming index 255 (beyond
    // the palette) is refused whole with one log line: false.
    bool UpdatePalette(const PaletteUpdate& update);
    // Adds every used (non-zero) palette entry to update's full entries;
    // entries already there keep their colour.
    void GetCurrentPalette(PaletteUpdate& update) const;
    // The adaptive palette of 253 clouds, made on first use.
    Clouds GetAdaptivePalette();

    // ---- painting ----

    // Draws the palette and true-colour layers so that layer point
    // (offset.x + u, offset.y + v) lands at drawing point (u, v) of target,
    // through filter and within target's clip region and buffer; positions
    // without a true-colour tile show background.
    void Paint(hx::Bitmap& target, hx::Point offset, const hx::ColorFilter& filter, std::uint32_t background) const;
    // Draws the tiles of layer as they are at offset (0, 0), unfiltered, with
    // no background.
    void PaintLayer(hx::Bitmap& target, LAYER layer) const;
    // Compares bitmap's pixels within region (bitmap coordinates; layer
    // coordinates = bitmap coordinates + layerPosition - bitmapPosition)
    // with the reference layer and adds each differing tile's area, grown by
    // margin and snapped to 16, to changed. True when it added anything.
    // Holds the read lock for the call.
    bool CheckForDifference(hx::Point layerPosition, hx::Point bitmapPosition, const hx::Region& region,
                            const hx::Bitmap& bitmap, int margin, hx::Region& changed) const;

    // ---- members used by the palette, DCT and painting code ----

    const Palette& GetPalette() const { return mPalette; }
    Palette& GetPalette() { return mPalette; }
    std::uint32_t GetBackgroundColor() const { return mBackgroundColor; }
    const TrueColorTile& GetBackgroundTile() const { return *mBackgroundTile; }
    const DctTile& GetBlankDctTile() const { return *mBlankDct; }
    const Clouds& AdaptivePalette() const { return mAdaptivePalette; }

private:
    using Grid = std::unique_ptr<MicroTile*[]>;

    MicroTile** Slot(int x, int y, LAYER layer) { return &mGrids[layer][static_cast<std::size_t>(y) * mWidth + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < mWidth && y < mHeight; }
    void DeleteGrid(LAYER layer);
    // Creates an empty grid of the current size.
    void CreateGrid(LAYER layer);
    // Moves one position's tiles of [first, end) from source (x, y) to (tx, ty)
    // here; the tiles they replace go to disposal.
    void MovePosition(LayeredBitmapEx& source, int x, int y, int tx, int ty, LAYER first, LAYER end,
                      TileDisposal& disposal);
    // Writes the tile map and payload of layer into staging buffers.
    int SerializeLayer(LAYER layer, hx::mem::MemoryAtomList& tileMap, hx::mem::MemoryAtomList& payload,
                       const hx::Region& region, hx::StatBitArray* selection, bool clearSelection,
                       const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const;
    int SerializeDct(hx::mem::MemoryAtomList& map, hx::mem::MemoryAtomList& payload, const LayeredBitmapEx* reference,
                     const hx::Region& region, int* changed, int* equal, hx::StatBitArray* selection,
                     bool clearSelection, const hx::StatBitArray* blockSelection, hx::StatBitArray* sent) const;
    bool DeserializeLayer(LAYER layer, const hx::Region& region, hx::mem::MemoryAtomList& tileMap,
                          hx::mem::MemoryAtomList& payload, hx::BitArray& received);

    Grid mGrids[4];
    std::int32_t mWidth = 0;
    std::int32_t mHeight = 0;
    TrueColorTile* mBackgroundTile;
    std::uint32_t mBackgroundColor = 0x00FFFFFFu;
    DctTile* mBlankDct;
    Palette mPalette;
    Clouds mAdaptivePalette;
};

}  // namespace bmp_processing
}  // namespace service_layer
