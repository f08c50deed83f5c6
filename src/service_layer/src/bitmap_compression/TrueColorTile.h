#pragma once
// TrueColorTile: a tile of 256 pixel words, pixel p = 16 y + x at position p.
// It holds the true-colour layer of a layered bitmap and is the form in which
// the classifier and the JPEG transcoders hand pixels around.

#include <cstdint>

#include "bitmap_compression/MicroTile.h"
#include "mem/CachingAllocator.h"

namespace service_layer {
namespace bmp_processing {

class TrueColorTile final : public MicroTile, public hx::mem::CachingAllocator<TrueColorTile, 8, 32700> {
public:
    // The pixels are left as the pool had them: the creator fills them.
    TrueColorTile() {}

    // Full mask: every pixel with its top byte cleared. Partial mask: each
    // masked pixel as the whole source word. Empty mask: nothing.
    void CopyIn(const std::uint32_t* source, int stride, const TileMask& mask) override;
    void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                 const hx::ColorFilter& filter) const override;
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

    std::uint32_t* Pixels() { return mPixels; }
    const std::uint32_t* Pixels() const { return mPixels; }

private:
    std::uint32_t mPixels[kTilePixels];
};

}  // namespace bmp_processing
}  // namespace service_layer
