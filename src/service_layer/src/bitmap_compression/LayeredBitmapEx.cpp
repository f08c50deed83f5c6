/*
 * Keeps a bitmap as one row-major grid of tile pointers per layer, where a null pointer means that
 * the layer holds nothing at that position. The grids share one width and height, are made only
 * when a layer is first needed, and own their tiles. Resizing therefore carries the pointers over
 * to new arrays, Clone duplicates tiles, and Update hands them from one bitmap to another. The
 * counting, comparing and hashing methods walk the same grids without changing them. Apart from
 * the constructor and destructor, the bitmap's methods take no lock themselves, so callers must
 * order their access.
 */
#include "bitmap_compression/LayeredBitmapEx.h"

#include <algorithm>

#include "Crc16.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/JpegCoder.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/StatBitArray.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// Holds a bitmap's write lock for a scope.
class WriteGuard {
public:
    explicit WriteGuard(const hx::threading::ReaderWriterLockable& lock) : mLock(lock) { mLock.acquire_write(); }
    ~WriteGuard() { mLock.release(); }
    // A copied guard would release the same hold a second time.
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    const hx::threading::ReaderWriterLockable& mLock;
};

// Limits a side to 0..kMaxTiles, so a negative size gives an empty bitmap instead of a huge
// allocation.
int Clamp(int v) { return std::min(std::max(v, 0), LayeredBitmapEx::kMaxTiles); }

// True when a position passes the selection and the block selection.
bool Selected(int x, int y, const hx::StatBitArray* selection, const hx::StatBitArray* blockSelection) {
    // Negative positions must go before the division below, which rounds toward zero: -1 / 3 is 0
    // and would read the bit of the first block.
    if (x < 0 || y < 0) return false;
    if (selection && !selection->Get(x, y)) return false;
    // One block bit covers 3 by 3 positions, so position (7, 4) reads block bit (2, 1). A null
    // selection of either kind lets the position through.
    return !blockSelection || blockSelection->Get(x / 3, y / 3);
}

}  // namespace

// Several tile types share a layer: 0 to 3 map to the palette layer, 4 and 5 to true colour. Type
// 8 and anything out of range give LAYER_END, which is no layer.
LAYER LayerOfType(int type) {
    static const LAYER kLayers[9] = {PALETTE_LAYER,   PALETTE_LAYER, PALETTE_LAYER,   PALETTE_LAYER, TRUECOLOR_LAYER,
                                     TRUECOLOR_LAYER, DCT_LAYER,     REFERENCE_LAYER, LAYER_END};
    return type >= 0 && type <= 8 ? kLayers[type] : LAYER_END;
}

LayeredBitmapEx::LayeredBitmapEx(hx::Point size)
    : mBackgroundTile(new TrueColorTile()), mBlankDct(new DctTile()), mPalette(kPaletteSize, 0u) {
    JpegCoder::Init();
    std::fill(mBackgroundTile->Pixels(), mBackgroundTile->Pixels() + kTilePixels, mBackgroundColor);
    // No other thread knows a bitmap being made or ended, so none holds its
    // lock here: the hold sets no order against the locks its owner holds.
    hx::threading::UnorderedLock<hx::threading::ReaderWriterLockable> guard(this);
    // Only the size is set here; the layers stay without grids until a tile or a caller asks for
    // one.
    mWidth = Clamp(size.x);
    mHeight = Clamp(size.y);
}

LayeredBitmapEx::~LayeredBitmapEx() {
    {
        hx::threading::UnorderedLock<hx::threading::ReaderWriterLockable> guard(this);  // as in the constructor
        for (int layer = 0; layer < LAYER_END; ++layer) DeleteGrid(static_cast<LAYER>(layer));
        // The size may be cleared only after the loop, because DeleteGrid computes the number of
        // slots from it.
        mWidth = mHeight = 0;
    }
    MicroTile::Delete(mBackgroundTile);
    MicroTile::Delete(mBlankDct);
}

// Deletes the layer's tiles and then its array. mWidth and mHeight must still be the ones the grid
// was made with, or the loop would miss tiles or run past the end.
void LayeredBitmapEx::DeleteGrid(LAYER layer) {
    if (!mGrids[layer]) return;
    const std::size_t n = static_cast<std::size_t>(mWidth) * mHeight;
    for (std::size_t i = 0; i < n; ++i) MicroTile::Delete(mGrids[layer][i]);
    mGrids[layer].reset();
}

// The trailing parentheses set the slots to null. An existing array would be dropped without
// deleting its tiles, so callers first check that the layer has none.
void LayeredBitmapEx::CreateGrid(LAYER layer) {
    mGrids[layer].reset(new MicroTile*[static_cast<std::size_t>(mWidth) * mHeight]());
}

// Builds a grid of the new size for one layer and moves the surviving tiles into it. mWidth and
// mHeight are left alone, since the other layers' grids still depend on them; Resize sets them
// once the layers are done.
void LayeredBitmapEx::Allocate(LAYER layer, hx::Point size) {
    if (layer < 0 || layer >= LAYER_END) return;
    const int width = Clamp(size.x), height = Clamp(size.y);
    Grid grid(new MicroTile*[static_cast<std::size_t>(width) * height]());
    if (mGrids[layer]) {
        for (int y = 0; y < mHeight; ++y) {
            for (int x = 0; x < mWidth; ++x) {
                MicroTile*& old = *Slot(x, y, layer);
                // The index changes with the row width even for a tile that stays in place: going
                // from width 4 to 6, the tile at (1, 2) moves from index 9 to 13. Tiles outside
                // the new size are deleted.
                if (x < width && y < height)
                    grid[static_cast<std::size_t>(y) * width + x] = old;
                else
                    MicroTile::Delete(old);
                old = nullptr;
            }
        }
    }
    mGrids[layer] = std::move(grid);
}

void LayeredBitmapEx::Resize(hx::Point size) {
    const int width = Clamp(size.x), height = Clamp(size.y);
    if (width == mWidth && height == mHeight) return;
    for (int layer = 0; layer < LAYER_END; ++layer) {
        if (!mGrids[layer]) continue;
        if (width * height == 0)
            DeleteGrid(static_cast<LAYER>(layer));
        else
            Allocate(static_cast<LAYER>(layer), hx::Point(width, height));
    }
    // Set last, as DeleteGrid and Allocate above read the old size to find the tiles.
    mWidth = width;
    mHeight = height;
}

// Grows the bitmap to take in rect and never shrinks it: a 10 by 8 bitmap asked for right 12 and
// bottom 5 becomes 12 by 8. An empty rect changes no size but can still create the layer's grid,
// while LAYER_END asks for the size alone.
bool LayeredBitmapEx::PreserveWorkSize(const hx::Rect& rect, LAYER layer) {
    const bool empty = rect.right <= rect.left || rect.bottom <= rect.top;
    if (!empty && (rect.left < 0 || rect.top < 0 || rect.right > mWidth || rect.bottom > mHeight)) {
        // Refused before anything changes; Resize would otherwise clamp the size and leave part of
        // rect without room.
        if (rect.right > kMaxTiles || rect.bottom > kMaxTiles) return false;
        Resize(hx::Point(std::max(rect.right, mWidth), std::max(rect.bottom, mHeight)));
    }
    if (layer >= 0 && layer < LAYER_END && !mGrids[layer]) CreateGrid(layer);
    return true;
}

void LayeredBitmapEx::Delete(LAYER layer) {
    if (layer >= 0 && layer < LAYER_END) DeleteGrid(layer);
}

MicroTile* const& LayeredBitmapEx::GetTile(hx::Point position, LAYER layer) const {
    // The result is a reference, so the empty answer needs an object that outlives the call. A
    // reference into a grid lasts only until that grid is replaced or deleted.
    static MicroTile* const kEmpty = nullptr;
    if (layer < 0 || layer >= LAYER_END || !mGrids[layer] || !Inside(position.x, position.y)) return kEmpty;
    return mGrids[layer][static_cast<std::size_t>(position.y) * mWidth + position.x];
}

// Takes ownership of tile in every case, so the caller must not use or delete it on the strength
// of its own pointer afterwards. A null tile clears the position.
void LayeredBitmapEx::SetTile(hx::Point position, LAYER layer, MicroTile* tile) {
    if (layer < 0 || layer >= LAYER_END) {
        MicroTile::Delete(tile);
        return;
    }
    if (!mGrids[layer]) {
        if (!tile) return;
        CreateGrid(layer);
    }
    if (!Inside(position.x, position.y)) {
        // The tile was handed over to be stored; with no place for it, it goes.
        MicroTile::Delete(tile);
        return;
    }
    MicroTile*& slot = *Slot(position.x, position.y, layer);
    // Storing the tile that is already there must not delete it, or the slot would keep a dangling
    // pointer.
    if (slot != tile) MicroTile::Delete(slot);
    slot = tile;
}

int LayeredBitmapEx::GetNumberTiles(const hx::Rect& rect, COLOR_GROUP first, COLOR_GROUP end) const {
    if (first >= end) return 0;
    int count = 0;
    for (int layer = LayerOfType(first); layer < LayerOfType(end); ++layer) {
        if (!mGrids[layer]) continue;
        // The rectangle is clipped because the grid is indexed directly below, without GetTile's
        // checks.
        for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, mHeight); ++y) {
            for (int x = std::max(rect.left, 0); x < std::min(rect.right, mWidth); ++x) {
                const MicroTile* tile = mGrids[layer][static_cast<std::size_t>(y) * mWidth + x];
                if (tile && tile->GetType() >= first && tile->GetType() < end) ++count;
            }
        }
    }
    return count;
}

unsigned LayeredBitmapEx::GetNumberTiles(const hx::Rect& rect, LAYER first, LAYER end,
                                         const hx::StatBitArray* selection,
                                         const hx::StatBitArray* blockSelection) const {
    unsigned count = 0;
    for (int layer = std::max<int>(first, 0); layer < std::min<int>(end, LAYER_END); ++layer) {
        if (!mGrids[layer]) continue;
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                // GetTile gives null outside the bitmap, so rect needs no clipping and the
                // selections are asked only about positions that hold a tile. A position held in
                // two layers counts twice.
                if (GetTile(hx::Point(x, y), static_cast<LAYER>(layer)) && Selected(x, y, selection, blockSelection))
                    ++count;
            }
        }
    }
    return count;
}

unsigned LayeredBitmapEx::GetNumberTiles(const hx::Region& region, LAYER first, LAYER end,
                                         const hx::StatBitArray* selection,
                                         const hx::StatBitArray* blockSelection) const {
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    unsigned count = 0;
    // The sum is a true count only while the region's rectangles do not overlap.
    for (const hx::Rect& r : rects) count += GetNumberTiles(r, first, end, selection, blockSelection);
    return count;
}

// Adds up whole rows from the top and cuts rect after the row where the count reaches number. Rows
// of 3, 4 and 5 tiles with number 6 give the first two rows and 7. If the tiles run short, all of
// rect comes back with the count found.
std::pair<hx::Rect, unsigned> LayeredBitmapEx::GetRectWithNumberTiles(const hx::Rect& rect, LAYER first, LAYER end,
                                                                      unsigned number) const {
    unsigned count = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        count += GetNumberTiles(hx::Rect(rect.left, y, rect.right, y + 1), first, end);
        if (count >= number) return {hx::Rect(rect.left, rect.top, rect.right, y + 1), count};
    }
    return {rect, count};
}

void LayeredBitmapEx::GetDefinedRegion(const hx::Rect& rect, LAYER layer, hx::Region& region) const {
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, mHeight); ++y) {
        for (int x = std::max(rect.left, 0); x < std::min(rect.right, mWidth); ++x) {
            if (GetTile(hx::Point(x, y), layer)) region.AddRect(hx::Rect(x, y, x + 1, y + 1));
        }
    }
}

// The cast is unchecked, so the palette layer must hold palette-based tiles only; SetTile does not
// compare a tile's type with its layer.
int LayeredBitmapEx::SummarizePixels(PixelColorCount* counts) const {
    if (!mGrids[PALETTE_LAYER]) return 0;
    int total = 0;
    for (std::size_t i = static_cast<std::size_t>(mWidth) * mHeight; i-- > 0;) {
        if (const MicroTile* tile = mGrids[PALETTE_LAYER][i])
            total += static_cast<const PaletteBasedTile*>(tile)->SummarizePixels(counts);
    }
    return total;
}

// A tile in any one layer is enough for a set bit. Bits beyond the bitmap's size are not examined.
bool LayeredBitmapEx::Contains(const hx::BitArray& bits) const {
    for (int y = 0; y < std::min(bits.Height(), mHeight); ++y) {
        for (int x = 0; x < std::min(bits.Width(), mWidth); ++x) {
            if (!bits.Get(x, y)) continue;
            bool held = false;
            for (int layer = 0; layer < LAYER_END && !held; ++layer)
                held = GetTile(hx::Point(x, y), static_cast<LAYER>(layer)) != nullptr;
            if (!held) return false;
        }
    }
    return true;
}

bool LayeredBitmapEx::Equals(const LayeredBitmapEx& other, LAYER first, LAYER end) const {
    if (mWidth != other.mWidth || mHeight != other.mHeight) return false;
    const TileMask none;
    for (std::size_t i = static_cast<std::size_t>(mWidth) * mHeight; i-- > 0;) {
        for (int layer = std::max<int>(first, 0); layer < std::min<int>(end, LAYER_END); ++layer) {
            // A layer without a grid compares equal to one whose grid is all null. One index
            // serves both bitmaps because their sizes were found equal above.
            const MicroTile* a = mGrids[layer] ? mGrids[layer][i] : nullptr;
            const MicroTile* b = other.mGrids[layer] ? other.mGrids[layer][i] : nullptr;
            if (!a && !b) continue;
            if (!a || !b || !a->Equals(*b, none)) return false;
        }
    }
    return true;
}

void LayeredBitmapEx::GetHash(hx::Crc16& crc, LAYER layer, const hx::Rect& rect) const {
    if (layer < 0 || layer >= LAYER_END || !mGrids[layer]) return;
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, mHeight); ++y) {
        for (int x = std::max(rect.left, 0); x < std::min(rect.right, mWidth); ++x) {
            // Empty positions add nothing, so the result follows the held tiles in row order.
            if (const MicroTile* tile = mGrids[layer][static_cast<std::size_t>(y) * mWidth + x]) tile->UpdateHash(crc);
        }
    }
}

std::uint16_t LayeredBitmapEx::GetHash(LAYER layer, const hx::Region& region) const {
    hx::Crc16 crc(0xFFFF);
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    // One running value passes through the rectangles, so their order affects the hash.
    for (const hx::Rect& r : rects) GetHash(crc, layer, r);
    return static_cast<std::uint16_t>(~crc.mCrc);
}

// Copies rect to this bitmap's origin, so with rect.left 4 the source column 6 lands in column 2.
// Positions empty in the source leave the tiles already here untouched.
void LayeredBitmapEx::Clone(const LayeredBitmapEx& source, const hx::Rect& rect) {
    if (!PreserveWorkSize(hx::Rect(0, 0, rect.right - rect.left, rect.bottom - rect.top), LAYER_END)) return;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            for (int layer = 0; layer < LAYER_END; ++layer) {
                const MicroTile* tile = source.GetTile(hx::Point(x, y), static_cast<LAYER>(layer));
                if (tile) SetTile(hx::Point(x - rect.left, y - rect.top), static_cast<LAYER>(layer), tile->Clone());
            }
        }
    }
}

// Moves one position's tiles across without copying them. An empty source position clears the
// target as well. The target must lie inside this bitmap, as Slot is used without a check here;
// Update tests that first.
void LayeredBitmapEx::MovePosition(LayeredBitmapEx& source, int x, int y, int tx, int ty, LAYER first, LAYER end,
                                   TileDisposal& disposal) {
    for (int l = std::max<int>(first, 0); l < std::min<int>(end, LAYER_END); ++l) {
        const LAYER layer = static_cast<LAYER>(l);
        if (source.mGrids[layer]) {
            const bool inSource = source.Inside(x, y);
            MicroTile* tile = inSource ? *source.Slot(x, y, layer) : nullptr;
            if (!mGrids[layer] && tile) CreateGrid(layer);
            if (mGrids[layer]) {
                MicroTile*& slot = *Slot(tx, ty, layer);
                disposal.Delete(slot);
                slot = tile;
            }
            // The source gives up its pointer, otherwise both bitmaps would own and delete the
            // same tile.
            if (inSource) *source.Slot(x, y, layer) = nullptr;
        } else if (mGrids[layer]) {
            MicroTile*& slot = *Slot(tx, ty, layer);
            disposal.Delete(slot);
            slot = nullptr;
        }
    }
}

void LayeredBitmapEx::Update(hx::Point offset, LayeredBitmapEx& source, const hx::Rect& rect, LAYER first,
                             LAYER end, const hx::BitArray& changes) {
    // Moving within one bitmap would dispose of tiles and clear slots that are still to be read.
    if (&source == this || first >= end) return;
    PreserveWorkSize(hx::Rect(rect.left + offset.x, rect.top + offset.y, rect.right + offset.x,
                              rect.bottom + offset.y),
                     LAYER_END);
    // Only positions set in changes move: the rectangle is clipped to its
    // size once and its rows are read a word at a time, so that a word of
    // unchanged positions is skipped whole.
    const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, changes.Height());
    const int left = std::max(rect.left, 0), right = std::min(rect.right, changes.Width());
    // The replaced tiles go back to their pools in batches (one lock each).
    TileDisposal disposal;
    for (int y = bottom - 1; y >= top; --y) {
        const std::uint32_t* row = changes.Row(y);
        if (!row) return;
        for (int x = right - 1; x >= left; --x) {
            const std::uint32_t word = row[x >> 5];
            if (word == 0) {
                // From x = 77 this gives 64, and the decrement then continues at 63, the top bit
                // of the next lower word.
                x &= ~31;  // the loop's decrement goes on below this word
                continue;
            }
            // Position x sits in word x / 32 at bit x % 32, so x = 70 is bit 6 of word 2. The
            // Inside test also covers the case where PreserveWorkSize refused to grow the bitmap.
            if (!((word >> (x & 31)) & 1u) || !Inside(x + offset.x, y + offset.y)) continue;
            MovePosition(source, x, y, x + offset.x, y + offset.y, first, end, disposal);
        }
    }
}

void LayeredBitmapEx::Update(hx::Point offset, LayeredBitmapEx& source, const hx::Region& region, LAYER first,
                             LAYER end, const hx::BitArray& changes) {
    hx::Rectlist rects;
    region.GetRegionData(rects, true, true, 0);
    // Relies on rectangles that do not overlap: a position visited twice would find its source
    // slot already emptied and clear the tile just moved.
    for (const hx::Rect& r : rects) Update(offset, source, r, first, end, changes);
}

}  // namespace bmp_processing
}  // namespace service_layer
