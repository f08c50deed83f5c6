#pragma once
// The tiles of the palette layer: their pixels are indices into the layered
// bitmap's palette of 255 colours. A SingleColorTile holds one index for the
// whole tile; PaletteTile<g> holds up to 2, 4 or 16 slots (groups 1, 2, 3)
// with 1, 2 or 4 bits a pixel naming the slot.
//
// Each slot has an entry: bits 0-15 the palette index (between CopyIn and
// FinishPaletteIndizes the adaptive palette's id of the slot's cloud
// instead), bits 16-31 the pixels CopyIn counted in the slot. Index 253 is
// transparent: such pixels show the true-colour tile beneath, and the slot
// holding them (always the last) is the true-colour slot. Tiles made by
// classification count their pixels in the adaptive palette and give them
// back when deleted; tiles read from a stream or cloned count nothing.

#include <cstdint>
#include <vector>

#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PixelClouds.h"
#include "bitmap_compression/PixelDescription.h"
#include "smart_ptr.h"

namespace hx {
namespace mem {
class CheckedReader;
class MemoryAtomList;
}  // namespace mem
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

class TrueColorTile;

// The transparent palette index of palette-tile pixels.
constexpr std::uint32_t kTransparentIndex = 253;
// Entries of a layered bitmap's palette, indices 0 to 254.
constexpr std::size_t kPaletteSize = 255;

using Palette = std::vector<std::uint32_t>;
using Clouds = hx::smart_ptr::Ptr<SortedPixelClouds>;

class PaletteBasedTile : public MicroTile {
public:
    using MicroTile::CopyIn;
    using MicroTile::CopyOut;

    // Draws the masked pixels through filter; pixels of the true-colour slot
    // take their colour from trueColor (stride in words; may be null).
    virtual void CopyOut(std::uint32_t* destination, int stride, const std::uint32_t* trueColor, int trueColorStride,
                         const TileMask& mask, const hx::ColorFilter& filter) const = 0;
    // Appends the tile's payload: one index byte per pixel, or one byte for a
    // single-colour tile.
    virtual void Serialize(hx::mem::MemoryAtomList& list) const = 0;
    // Reads the payload from in and takes the colours from palette. A short
    // payload, or one naming index 255 or more indices than the tile has
    // slots, gives false with the tile unchanged; the caller then drops the
    // reader without committing it.
    virtual bool Deserialize(hx::mem::CheckedReader& in, const Palette& palette) = 0;
    // The same from the front of list, which keeps its bytes on failure.
    bool Deserialize(hx::mem::MemoryAtomList& list, const Palette& palette);
    // Appends the 16 index bytes of row y.
    virtual void SerializeRow(hx::mem::MemoryAtomList& list, int y) const = 0;
    // Builds the tile from the classifier's result: the tile clouds rated 2
    // become slots whose clouds are counted in adaptive; other pixels go to
    // the true-colour slot (whose tile gets fill for every palette pixel).
    virtual void CopyIn(TrueColorTile* trueColor, const PixelDescription* table, const Clouds& adaptive,
                        SortedPixelClouds& tileClouds, std::uint32_t fill) = 0;
    // Re-maps each slot's index i to map[i] unless that is 0xFFFFFFFF, then
    // refreshes the colours from palette.
    virtual void ExchangeColorTable(const std::vector<std::uint32_t>& map, const Palette& palette) = 0;
    // Refreshes the colours from palette.
    virtual void UpdateColorTable(const Palette& palette) = 0;
    // Writes the tile's colours into palette at their indices; returns the
    // highest index written.
    virtual int ExportColorTable(Palette& palette) const { (void)palette; return 0; }
    // Turns the adaptive palette's ids into indices once it finished its
    // pass, and fetches the colours; only while indices are pending.
    virtual void FinishPaletteIndizes() {}
    // Adds the tile's pixels per palette index to counts (255 entries);
    // returns the number of pixels added.
    virtual int SummarizePixels(PixelColorCount* counts) const = 0;

    int GetTrueColorSlot() const { return mTrueColorSlot; }
    int GetEntryCount() const { return mEntryCount; }
    bool IndicesPending() const { return mIndicesPending; }

protected:
    PaletteBasedTile() = default;
    ~PaletteBasedTile() = default;

    Clouds mClouds;               // the adaptive palette that counts this tile's pixels
    std::int32_t mTrueColorSlot = -1;
    std::int32_t mEntryCount = 0;  // slots 0 .. count - 1 hold palette colours
    bool mIndicesPending = false;
};

class SingleColorTile final : public PaletteBasedTile, public TilePool<SingleColorTile> {
public:
    SingleColorTile() = default;
    // Gives the tile's 256 pixels back to the adaptive palette, if it counts them.
    virtual ~SingleColorTile();

    void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                 const hx::ColorFilter& filter) const override;
    void CopyOut(std::uint32_t* destination, int stride, const std::uint32_t* trueColor, int trueColorStride,
                 const TileMask& mask, const hx::ColorFilter& filter) const override;
    // True when other is a single-colour tile of the same colour.
    bool Equals(const MicroTile& other, const TileMask& mask) const override;
    MicroTile* Clone() const override;
    COLOR_GROUP GetType() const override { return SINGLE_COLOR; }
    void UpdateHash(hx::Crc16& crc) const override;
    bool CheckConsistency() const override { return true; }

    using PaletteBasedTile::Deserialize;
    void Serialize(hx::mem::MemoryAtomList& list) const override;
    bool Deserialize(hx::mem::CheckedReader& in, const Palette& palette) override;
    void SerializeRow(hx::mem::MemoryAtomList& list, int y) const override;
    void CopyIn(TrueColorTile* trueColor, const PixelDescription* table, const Clouds& adaptive,
                SortedPixelClouds& tileClouds, std::uint32_t fill) override;
    void ExchangeColorTable(const std::vector<std::uint32_t>& map, const Palette& palette) override;
    void UpdateColorTable(const Palette& palette) override;
    int ExportColorTable(Palette& palette) const override;
    void FinishPaletteIndizes() override;
    int SummarizePixels(PixelColorCount* counts) const override;

    // Does nothing: a single colour has no pixels to set.
    virtual void SetPixel(int, int, int) {}
    void Fill(std::uint32_t) {}

    std::uint32_t GetColor() const { return mColor; }
    std::uint32_t GetIndex() const { return mEntry & 0xFFFFu; }

private:
    std::uint32_t mColor = 0;
    std::uint32_t mEntry = 0;
    Clouds mOwnClouds;
};

template <int G>
class PaletteTile final : public PaletteBasedTile, public TilePool<PaletteTile<G>> {
public:
    static constexpr int kBits = G == 1 ? 1 : G == 2 ? 2 : 4;  // bits a pixel
    static constexpr int kSlots = 1 << kBits;
    static constexpr int kWords = 8 * kBits;

    PaletteTile() = default;
    // Gives the counted pixels back to the adaptive palette, if any.
    virtual ~PaletteTile();

    // Every masked pixel becomes its slot's colour as stored: no filter,
    // no blending (true-colour slot pixels come out as 0xFF55FF).
    void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                 const hx::ColorFilter& filter) const override;
    void CopyOut(std::uint32_t* destination, int stride, const std::uint32_t* trueColor, int trueColorStride,
                 const TileMask& mask, const hx::ColorFilter& filter) const override;
    // Palette tiles compare equal whatever their pixels.
    bool Equals(const MicroTile& other, const TileMask& mask) const override;
    // A copy of the pixels, colours and indices that counts nothing in the
    // adaptive palette.
    MicroTile* Clone() const override;
    COLOR_GROUP GetType() const override { return static_cast<COLOR_GROUP>(G); }
    // The pixel words, each least significant byte first.
    void UpdateHash(hx::Crc16& crc) const override;
    bool CheckConsistency() const override { return true; }

    using PaletteBasedTile::Deserialize;
    void Serialize(hx::mem::MemoryAtomList& list) const override;
    bool Deserialize(hx::mem::CheckedReader& in, const Palette& palette) override;
    void SerializeRow(hx::mem::MemoryAtomList& list, int y) const override;
    void CopyIn(TrueColorTile* trueColor, const PixelDescription* table, const Clouds& adaptive,
                SortedPixelClouds& tileClouds, std::uint32_t fill) override;
    void ExchangeColorTable(const std::vector<std::uint32_t>& map, const Palette& palette) override;
    void UpdateColorTable(const Palette& palette) override;
    int ExportColorTable(Palette& palette) const override;
    void FinishPaletteIndizes() override;
    int SummarizePixels(PixelColorCount* counts) const override;

    // The slot of pixel p.
    int GetSlot(int p) const {
        const int bit = p * kBits;
        return static_cast<int>((mPixels[bit / 32] >> (32 - kBits - bit % 32)) & (kSlots - 1));
    }
    std::uint32_t GetEntry(int slot) const { return mEntries[slot]; }
    std::uint32_t GetColor(int slot) const { return mColors[slot]; }
    // The 256 index bytes of the payload.
    void WriteIndices(std::uint8_t* out) const;

private:
    std::uint32_t mPixels[kWords];
    std::uint32_t mColors[kSlots];
    std::uint32_t mEntries[kSlots];
};

using PaletteTile2 = PaletteTile<1>;
using PaletteTile4 = PaletteTile<2>;
using PaletteTile16 = PaletteTile<3>;

}  // namespace bmp_processing
}  // namespace service_layer
