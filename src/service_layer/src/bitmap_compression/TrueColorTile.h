#pragma once
// TrueColorTile: a tile of 256 pixel words, pixel p = 16 y + x at position p.
// It holds the true-colour layer of a layered bitmap and is the form in which
// the classifier and the JPEG transcoders hand pixels around.

#include <cstdint>

#include "bitmap_compression/MicroTile.h"

namespace hx {
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

class TrueColorTile final : public MicroTile, public TilePool<TrueColorTile> {
public:
    // The pixels are left as the pool had them: the creator fills them.
    TrueColorTile() {}

    // Full mask: every pixel with its top byte cleared. Partial mask: each
    // masked pixel as the whole source word. Empty mask: nothing.
    void CopyIn(const std::uint32_t* source, int stride, const TileMask& mask) override;
    void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                 const hx::ColorFilter& filter) const override;
    // The same with the filter made ready once, for a caller that draws many tiles.
    void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask, const FilterTable& table) const;
    // True when other is a true-colour tile whose masked pixel words are equal.
    bool Equals(const MicroTile& other, const TileMask& mask) const override;
    // True when the masked pixel words equal those of the buffer.
    bool Equals(const std::uint32_t* source, int stride, const TileMask& mask) const;
    MicroTile* Clone() const override;
    COLOR_GROUP GetType() const override { return TRUE_COLOR; }
    // The 256 pixel words as 1,024 bytes, least significant byte first.
    void UpdateHash(hx::Crc16& crc) const override;
    bool CheckConsistency() const override { return true; }

    // Writes each row as 16 pixels of red, green, blue bytes (48 bytes)
    // at the row's start; stride counts 32-bit words.
    void CopyOut24(std::uint32_t* destination, int stride) const;
    // Reads rows of 3-byte pixels (red, green, blue); top bytes become 0.
    void CopyIn24(const std::uint32_t* source, int stride);

    // The stream form: 512 bytes, each pixel a little-endian 16-bit
    // (B >> 3) | (G >> 3) << 5 | (R >> 3) << 10, plus 0x8000 when the top byte is set.
    static constexpr std::uint32_t kWireSize = 2 * kTilePixels;
    void WriteRgb555(std::uint8_t* out) const;
    // Rebuilds the pixels from the stream form; the three low bits of each
    // channel become 0, a set bit 15 gives the top byte 0xFF.
    void ReadRgb555(const std::uint8_t* in);
    void Serialize(hx::mem::MemoryAtomList& list) const;
    // Takes 512 bytes from the front of list; false, with list and tile
    // unchanged, when fewer are there.
    bool Deserialize(hx::mem::MemoryAtomList& list);

    std::uint32_t* Pixels() { return mPixels; }
    const std::uint32_t* Pixels() const { return mPixels; }

private:
    std::uint32_t mPixels[kTilePixels];
};

}  // namespace bmp_processing
}  // namespace service_layer
