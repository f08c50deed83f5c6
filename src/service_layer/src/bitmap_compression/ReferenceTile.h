#pragma once
// ReferenceTile: two bits of brightness per pixel, kept to notice cheaply
// whether a captured tile changed. Row y is one 32-bit word; the code of
// column x sits in bits 31 - 2x and 30 - 2x. Which two bits of a pixel's
// brightness are kept runs diagonally: within four neighbouring pixels of a
// row the four codes make up all eight bits.

#include <cstdint>

#include "bitmap_compression/MicroTile.h"
#include "graphic/Rect.h"

namespace service_layer {
namespace bmp_processing {

class ReferenceTile final : public MicroTile, public TilePool<ReferenceTile> {
public:
    // The codes are left as the pool had them: the creator fills them.
    ReferenceTile() {}

    // The 2-bit brightness code of pixel word w at (x, y): the bits
    // 2k, 2k + 1 of (2 R + 4 G + B) / 8 with k = (x + y) mod 4.
    static std::uint32_t BrightnessCode(std::uint32_t w, int x, int y) {
        const std::uint32_t s = (2u * ((w >> 16) & 0xFFu) + 4u * ((w >> 8) & 0xFFu) + (w & 0xFFu)) / 8u;
        return (s >> (2 * ((x + y) & 3))) & 3u;
    }

    // Each masked pixel's code becomes that of the buffer's pixel.
    void CopyIn(const std::uint32_t* source, int stride, const TileMask& mask) override;
    // Draws the codes as grey: the four codes of a group of four pixels
    // make one brightness byte b, and each masked pixel becomes b x 0x010101.
    // The filter is not applied.
    void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                 const hx::ColorFilter& filter) const override;
    // A mask with any bit set gives true without comparing; an empty mask
    // compares the rows with another reference tile.
    bool Equals(const MicroTile& other, const TileMask& mask) const override;
    // True when the buffer's pixels inside rect (tile coordinates, right and
    // bottom exclusive) have the codes the tile holds; true for an empty rect.
    bool Equals(const std::uint32_t* source, int stride, const hx::Rect& rect) const;
    MicroTile* Clone() const override;
    COLOR_GROUP GetType() const override { return REFERENCE; }
    // The 16 row words as 64 bytes, least significant byte first.
    void UpdateHash(hx::Crc16& crc) const override;
    bool CheckConsistency() const override { return true; }

    const std::uint32_t* Rows() const { return mRows; }

private:
    std::uint32_t mRows[kTileSize];
};

}  // namespace bmp_processing
}  // namespace service_layer
