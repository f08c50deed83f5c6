/*
 * Holds tiles of at most 16 palette colours: pixels name slots, slots name palette entries, and a
 * copy of the colours is kept for drawing. A tile is filled in one of two ways. Encoding goes
 * through CopyIn, which registers the tile's colour clouds with the shared adaptive palette and
 * stores cloud ids, and FinishPaletteIndizes then turns these into palette indices and colours;
 * until then the entries must not be read as indices. Decoding reads index bytes and looks the
 * colours up in a given palette. Tiles that joined the adaptive palette take their pixels out of
 * it when destroyed.
 */
#include "bitmap_compression/PaletteTiles.h"

#include <algorithm>
#include <cstring>

#include "Crc16.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/ColorFilter.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {
namespace bmp_processing {

namespace {

// An entry packs two values: the low 16 bits hold a palette index or cloud id, the high 16 bits a
// pixel count. 0x00400005 is index 5 with 64 pixels, and a full tile's 256 fits easily.
constexpr std::uint32_t kIndexBits = 0xFFFFu;
constexpr std::uint32_t kCountUnit = 1u << 16;

std::uint32_t IndexOf(std::uint32_t entry) { return entry & kIndexBits; }
int CountOf(std::uint32_t entry) { return static_cast<int>(entry >> 16); }
std::uint32_t WithIndex(std::uint32_t entry, std::uint32_t index) { return (entry & ~kIndexBits) | (index & kIndexBits); }

// The palette's colour at index, 0 for an index the palette does not hold.
std::uint32_t ColorAt(const Palette& palette, std::uint32_t index) {
    return index < palette.size() ? palette[index] : 0;
}

// The palette index of an entry; while ids are pending, the slot of the
// adaptive palette's cloud for the id. -1 when there is none.
int ResolvedIndex(std::uint32_t entry, bool pending, const SortedPixelClouds& clouds) {
    if (!pending) return static_cast<int>(IndexOf(entry));
    const PixelCloud* cloud = clouds.GetCloudById(static_cast<int>(IndexOf(entry)));
    return cloud ? cloud->mSlot : -1;
}

// Resolves an entry's id to the slot of its cloud and returns the cloud's
// published colour.
std::uint32_t FinishEntry(std::uint32_t& entry, const SortedPixelClouds& clouds) {
    // An id whose cloud is gone yields colour 0 and leaves the entry as it was. The count in the
    // high half survives either way.
    const int index = ResolvedIndex(entry, true, clouds);
    if (index < 0) return 0;
    entry = WithIndex(entry, static_cast<std::uint32_t>(index));
    return clouds.GetCloud(index).mPaletteColor;
}

void AddCount(PixelColorCount* counts, std::uint32_t index, int n, const SortedPixelClouds* clouds) {
    if (index >= kPaletteSize) return;
    // The colour is filled in only while it is still the reserved one, so a colour already
    // recorded for the index is kept.
    if (counts[index].color == kReservedColor && clouds && static_cast<int>(index) < clouds->GetCapacity())
        counts[index].color = clouds->GetCloud(static_cast<int>(index)).mPaletteColor;
    counts[index].count += n;
}

// Pixel 35 is column 3 of row 2, so with a stride of 100 it lies at word 203.
std::ptrdiff_t At(int p, int stride) { return static_cast<std::ptrdiff_t>(p / kTileSize) * stride + p % kTileSize; }

}  // namespace

bool PaletteBasedTile::Deserialize(hx::mem::MemoryAtomList& list, const Palette& palette) {
    hx::mem::CheckedReader in(list);
    if (!Deserialize(in, palette)) return false;
    in.Commit();
    return true;
}

// ---- SingleColorTile ----------------------------------------------------

SingleColorTile::~SingleColorTile() {
    // Only a tile that went through CopyIn has clouds to give its 256 pixels back to. A tile
    // destroyed while its id is pending has to resolve it first, since RemovePixels takes a slot.
    if (mOwnClouds) {
        const int index = ResolvedIndex(mEntry, mIndicesPending, *mOwnClouds);
        if (index >= 0) mOwnClouds->RemovePixels(index, kTilePixels, mColor);
    }
}

void SingleColorTile::CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                              const hx::ColorFilter&) const {
    if (mask.Classify() == TileMask::Empty) return;
    mask.ForEach([&](int p) { destination[At(p, stride)] = mColor; });
}

void SingleColorTile::CopyOut(std::uint32_t* destination, int stride, const std::uint32_t*, int,
                              const TileMask& mask, const hx::ColorFilter& filter) const {
    if (mask.Classify() == TileMask::Empty) return;
    const FilterTable table(filter);
    mask.ForEach([&](int p) { FilteredWrite(destination[At(p, stride)], mColor, table); });
}

bool SingleColorTile::Equals(const MicroTile& other, const TileMask&) const {
    return other.GetType() == SINGLE_COLOR && static_cast<const SingleColorTile&>(other).mColor == mColor;
}

MicroTile* SingleColorTile::Clone() const {
    // The copy is not given the clouds: the pixels were counted once, and its destructor must not
    // take them out a second time.
    SingleColorTile* copy = new SingleColorTile();
    copy->mColor = mColor;
    copy->mEntry = mEntry;
    return copy;
}

void SingleColorTile::UpdateHash(hx::Crc16& crc) const { crc.crc16_update(&mColor, sizeof(mColor)); }

void SingleColorTile::Serialize(hx::mem::MemoryAtomList& list) const {
    const auto index = static_cast<std::uint8_t>(mEntry);
    list.push_back(&index, 1);
}

bool SingleColorTile::Deserialize(hx::mem::CheckedReader& in, const Palette& palette) {
    std::uint8_t index = 0;
    if (!in.Read(&index, 1)) return false;
    if (index >= kPaletteSize) return false;
    mEntry = index;
    UpdateColorTable(palette);
    return true;
}

void SingleColorTile::SerializeRow(hx::mem::MemoryAtomList& list, int) const {
    std::uint8_t row[kTileSize];
    std::memset(row, static_cast<std::uint8_t>(mEntry), sizeof(row));
    list.push_back(row, sizeof(row));
}

void SingleColorTile::CopyIn(TrueColorTile*, const PixelDescription*, const Clouds& adaptive,
                             SortedPixelClouds& tileClouds, std::uint32_t) {
    mOwnClouds = adaptive;
    // One cloud is enough for a single colour, so the loop stops at the first one rated 2. What
    // InsertPixelSet returns is an id, not yet a palette index.
    for (const auto& entry : tileClouds.GetMap()) {
        if (entry.second->mRating != 2) continue;
        mEntry = static_cast<std::uint32_t>(adaptive->InsertPixelSet(*entry.second)) & kIndexBits;
        entry.second->mTileSlot = 0;
        break;
    }
    mIndicesPending = true;
}

void SingleColorTile::ExchangeColorTable(const std::vector<std::uint32_t>& map, const Palette& palette) {
    const std::uint32_t index = IndexOf(mEntry);
    // 0xFFFFFFFF marks an index that did not move. The colour is refreshed either way, because the
    // palette's entry itself may have changed.
    if (index < map.size() && map[index] != 0xFFFFFFFFu) mEntry = WithIndex(mEntry, map[index]);
    UpdateColorTable(palette);
}

void SingleColorTile::UpdateColorTable(const Palette& palette) { mColor = ColorAt(palette, IndexOf(mEntry)); }

int SingleColorTile::ExportColorTable(Palette& palette) const {
    const std::uint32_t index = IndexOf(mEntry);
    if (index < palette.size()) palette[index] = mColor;
    return static_cast<int>(index);
}

void SingleColorTile::FinishPaletteIndizes() {
    if (!mIndicesPending || !mOwnClouds) return;
    mColor = FinishEntry(mEntry, *mOwnClouds);
    mIndicesPending = false;
}

int SingleColorTile::SummarizePixels(PixelColorCount* counts) const {
    AddCount(counts, IndexOf(mEntry), kTilePixels, mOwnClouds.get());
    return kTilePixels;
}

// ---- PaletteTile --------------------------------------------------------

template <int G>
PaletteTile<G>::~PaletteTile() {
    if (!mClouds) return;
    // mEntryCount leaves out the true-colour slot, whose pixels were never added to a cloud.
    for (int s = mEntryCount - 1; s >= 0; --s) {
        const int index = ResolvedIndex(mEntries[s], mIndicesPending, *mClouds);
        if (index >= 0) mClouds->RemovePixels(index, CountOf(mEntries[s]), mColors[s]);
    }
}

template <int G>
void PaletteTile<G>::CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                             const hx::ColorFilter&) const {
    if (mask.Classify() == TileMask::Empty) return;
    mask.ForEach([&](int p) { destination[At(p, stride)] = mColors[GetSlot(p)]; });
}

template <int G>
void PaletteTile<G>::CopyOut(std::uint32_t* destination, int stride, const std::uint32_t* trueColor,
                             int trueColorStride, const TileMask& mask, const hx::ColorFilter& filter) const {
    if (mask.Classify() == TileMask::Empty) return;
    const FilterTable table(filter);
    mask.ForEach([&](int p) {
        const int slot = GetSlot(p);
        std::uint32_t c = mColors[slot];
        // The true-colour slot takes its colour from the matching pixel of trueColor, combined
        // with the slot's own top byte. Without a trueColor buffer the slot's stored colour is
        // drawn.
        if (slot == mTrueColorSlot && trueColor)
            c = (c & 0xFF000000u) | trueColor[At(p, trueColorStride)];
        FilteredWrite(destination[At(p, stride)], c, table);
    });
}

template <int G>
bool PaletteTile<G>::Equals(const MicroTile&, const TileMask&) const {
    return true;
}

template <int G>
MicroTile* PaletteTile<G>::Clone() const {
    PaletteTile* copy = new PaletteTile();
    std::memcpy(copy->mPixels, mPixels, sizeof(mPixels));
    std::memcpy(copy->mColors, mColors, sizeof(mColors));
    std::memcpy(copy->mEntries, mEntries, sizeof(mEntries));
    copy->mTrueColorSlot = mTrueColorSlot;
    copy->mEntryCount = mEntryCount;
    return copy;
}

template <int G>
void PaletteTile<G>::UpdateHash(hx::Crc16& crc) const {
    crc.crc16_update(mPixels, sizeof(mPixels));
}

template <int G>
void PaletteTile<G>::WriteIndices(std::uint8_t* out) const {
    // A nibble of the pixel words at a time, through a table of the index
    // bytes of every nibble value: the same bytes as one GetSlot per pixel,
    // with a fraction of the work.
    constexpr int kPerNibble = 4 / kBits;
    // The leftmost pixel sits in the highest bits. With 2 bits a pixel, nibble 1001 stands for
    // slots 2 and 1, in that order, and its row holds the index bytes of these two entries; the
    // cast drops the pixel count.
    std::uint8_t nibble[16][kPerNibble];
    for (int n = 0; n < 16; ++n)
        for (int i = 0; i < kPerNibble; ++i)
            nibble[n][i] = static_cast<std::uint8_t>(mEntries[(n >> (4 - kBits * (i + 1))) & (kSlots - 1)]);
    for (int w = 0; w < kWords; ++w) {
        const std::uint32_t word = mPixels[w];
        for (int shift = 28; shift >= 0; shift -= 4, out += kPerNibble)
            std::memcpy(out, nibble[(word >> shift) & 0xF], kPerNibble);
    }
}

template <int G>
void PaletteTile<G>::Serialize(hx::mem::MemoryAtomList& list) const {
    std::uint8_t bytes[kTilePixels];
    WriteIndices(bytes);
    list.push_back(bytes, sizeof(bytes));
}

template <int G>
bool PaletteTile<G>::Deserialize(hx::mem::CheckedReader& in, const Palette& palette) {
    std::uint8_t bytes[kTilePixels];
    if (!in.Read(bytes, sizeof(bytes))) return false;

    // Slots in order of first appearance, the transparent index in the last.
    int slotOf[256];
    std::fill(std::begin(slotOf), std::end(slotOf), -1);
    // Everything is decoded into locals, so a refused tile keeps its previous pixels, entries and
    // colours.
    std::uint32_t pixels[kWords] = {};
    std::uint32_t entries[kSlots] = {};
    int entryCount = 0, trueColorSlot = -1;
    for (int p = 0; p < kTilePixels; ++p) {
        const std::uint8_t v = bytes[p];
        if (slotOf[v] < 0) {
            if (v >= kPaletteSize) return false;
            // The transparent index counts as a used slot even though it is not in entryCount, so
            // ordinary indices cannot run into the last slot when it is taken. With 2 slots, one
            // ordinary index and the transparent one fit, and a third value is refused.
            const int used = entryCount + (trueColorSlot >= 0 ? 1 : 0);
            if (used == kSlots) return false;
            if (v == kTransparentIndex) {
                trueColorSlot = kSlots - 1;
                slotOf[v] = trueColorSlot;
            } else {
                slotOf[v] = entryCount++;
            }
            entries[slotOf[v]] = v;
        }
        const int bit = p * kBits;
        // With 2 bits a pixel, pixel 17 starts at bit 34: word 1, shifted left by 28. The bits a
        // pixel divide 32, so no pixel spans two words.
        pixels[bit / 32] |= static_cast<std::uint32_t>(slotOf[v]) << (32 - kBits - bit % 32);
    }
    std::memcpy(mPixels, pixels, sizeof(mPixels));
    // Entries from a stream carry an index and a count of 0, so SummarizePixels reports no pixels
    // for such a tile.
    std::memcpy(mEntries, entries, sizeof(mEntries));
    mEntryCount = entryCount;
    mTrueColorSlot = trueColorSlot;
    UpdateColorTable(palette);
    return true;
}

template <int G>
void PaletteTile<G>::SerializeRow(hx::mem::MemoryAtomList& list, int y) const {
    std::uint8_t row[kTileSize];
    for (int x = 0; x < kTileSize; ++x) row[x] = static_cast<std::uint8_t>(mEntries[GetSlot(y * kTileSize + x)]);
    list.push_back(row, sizeof(row));
}

template <int G>
void PaletteTile<G>::CopyIn(TrueColorTile* trueColor, const PixelDescription* table, const Clouds& adaptive,
                            SortedPixelClouds& tileClouds, std::uint32_t fill) {
    mClouds = adaptive;
    std::fill(std::begin(mEntries), std::end(mEntries), 0u);
    std::fill(std::begin(mColors), std::end(mColors), 0u);
    int i = 0;
    // Clouds rated 2 are given slots from 0 upwards in map order. Any other rating sends its
    // pixels to true colour and claims the last slot; counts are added only later, so claiming it
    // repeatedly loses nothing.
    for (const auto& entry : tileClouds.GetMap()) {
        PixelCloud& cloud = *entry.second;
        if (cloud.mRating == 2 && i < kSlots) {
            mEntries[i] = static_cast<std::uint32_t>(adaptive->InsertPixelSet(cloud)) & kIndexBits;
            cloud.mTileSlot = i++;
        } else if (cloud.mRating != 2) {
            mEntries[kSlots - 1] = kTransparentIndex;
            mTrueColorSlot = kSlots - 1;
        }
    }
    // Neighbouring pixels mostly share a cloud id: each id is looked up once
    // per run, and a run's pixels are counted into its slot's entry at its
    // end. The pixel words are built in a register, a word at a time.
    std::int32_t lastId = 0;
    // Needed because lastId starts at 0, which could also be the first pixel's id.
    bool first = true;
    int slot = 0;          // the current run's slot
    bool counted = false;  // whether the run's pixels count in that slot's entry
    std::uint32_t runPixels = 0;
    bool palette = false;  // whether the run's pixels go to a palette slot
    std::uint32_t word = 0;
    for (int p = 0; p < kTilePixels; ++p) {
        if (first || table[p].cloudId != lastId) {
            // Closes the run that just ended: its length goes into the high half of its slot's
            // entry, so 20 pixels add 0x00140000.
            if (counted) mEntries[slot] += runPixels * kCountUnit;
            first = false;
            runPixels = 0;
            lastId = table[p].cloudId;
            const PixelCloud* cloud = tileClouds.GetCloudById(lastId);
            palette = cloud && cloud->mRating == 2 && cloud->mTileSlot >= 0 && cloud->mTileSlot < kSlots;
            // Pixels outside the palette use the last slot when there is a true-colour tile.
            // Without one they fall to slot 0 and are not counted.
            slot = palette ? cloud->mTileSlot : trueColor ? kSlots - 1 : 0;
            counted = palette || trueColor;
        }
        // The palette draws this pixel, so its true-colour copy is overwritten with fill.
        if (palette && trueColor) trueColor->Pixels()[p] = fill;
        ++runPixels;
        const int bit = p * kBits;
        word |= static_cast<std::uint32_t>(slot) << (32 - kBits - bit % 32);
        if ((bit + kBits) % 32 == 0) {
            mPixels[bit / 32] = word;
            word = 0;
        }
    }
    // The last run has no following id to close it.
    if (counted) mEntries[slot] += runPixels * kCountUnit;
    mEntryCount = std::min(i, mTrueColorSlot >= 0 ? kSlots - 1 : kSlots);
    mIndicesPending = true;
}

template <int G>
void PaletteTile<G>::ExchangeColorTable(const std::vector<std::uint32_t>& map, const Palette& palette) {
    for (int s = mEntryCount - 1; s >= 0; --s) {
        const std::uint32_t index = IndexOf(mEntries[s]);
        if (index < map.size() && map[index] != 0xFFFFFFFFu) mEntries[s] = WithIndex(mEntries[s], map[index]);
    }
    UpdateColorTable(palette);
}

template <int G>
void PaletteTile<G>::UpdateColorTable(const Palette& palette) {
    for (int s = 0; s < mEntryCount; ++s) mColors[s] = ColorAt(palette, IndexOf(mEntries[s]));
    if (mTrueColorSlot >= 0) mColors[mTrueColorSlot] = kUnsetColor;
}

template <int G>
int PaletteTile<G>::ExportColorTable(Palette& palette) const {
    // The result is the highest index the tile names, even one the palette is too small to hold,
    // and 0 for a tile without entries.
    int highest = 0;
    for (int s = 0; s < mEntryCount; ++s) {
        const std::uint32_t index = IndexOf(mEntries[s]);
        if (index < palette.size()) palette[index] = mColors[s];
        highest = std::max(highest, static_cast<int>(index));
    }
    if (mTrueColorSlot >= 0) {
        if (kTransparentIndex < palette.size()) palette[kTransparentIndex] = kUnsetColor;
        highest = std::max(highest, static_cast<int>(kTransparentIndex));
    }
    return highest;
}

template <int G>
void PaletteTile<G>::FinishPaletteIndizes() {
    if (!mIndicesPending || !mClouds) return;
    // Replaces the zero colours CopyIn left with those the clouds publish, and makes the entries
    // palette indices.
    for (int s = mEntryCount - 1; s >= 0; --s) mColors[s] = FinishEntry(mEntries[s], *mClouds);
    if (mTrueColorSlot >= 0) mColors[mTrueColorSlot] = kUnsetColor;
    mIndicesPending = false;
}

template <int G>
int PaletteTile<G>::SummarizePixels(PixelColorCount* counts) const {
    // Pixels of the true-colour slot are not included, so for an encoded tile the total falls
    // short of 256 by their number.
    int total = 0;
    for (int s = mEntryCount - 1; s >= 0; --s) {
        AddCount(counts, IndexOf(mEntries[s]), CountOf(mEntries[s]), mClouds.get());
        total += CountOf(mEntries[s]);
    }
    return total;
}

// The member bodies live in this file, so the three usable groups must be instantiated here.
template class PaletteTile<1>;
template class PaletteTile<2>;
template class PaletteTile<3>;

}  // namespace bmp_processing
}  // namespace service_layer
