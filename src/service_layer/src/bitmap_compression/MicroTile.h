#pragma once
// service_layer::bmp_processing::MicroTile: one 16 x 16 pixel tile of a
// layered bitmap. Tiles come from per-class pools and are made and
// destroyed only through MicroTile::Create and MicroTile::Delete; the base
// has no virtual destructor on purpose.
//
// Pixel buffers are given as a pointer to the tile's top-left pixel and a
// stride in 32-bit words. Pixels are hx::RGBQUAD words; inside tiles the top
// byte is a transparency (0 draws the colour unchanged).

#include <cstdint>

#include "bitmap_compression/PixelMask.h"
#include "mem/CachingAllocator.h"

namespace hx {
class ColorFilter;
class Crc16;
}  // namespace hx

namespace service_layer {
namespace bmp_processing {

// Tile types: the value GetType reports and Create takes.
enum COLOR_GROUP : int {
    SINGLE_COLOR = 0,     // one palette colour for all pixels
    PALETTE_2 = 1,        // up to 2 palette colours, 1 bit a pixel
    PALETTE_4 = 2,        // up to 4 palette colours, 2 bits a pixel
    PALETTE_16 = 3,       // up to 16 palette colours, 4 bits a pixel
    TRUE_COLOR = 4,       // 256 pixel words
    TRUE_COLOR_ALIAS = 5, // created as TRUE_COLOR, never reported
    DCT = 6,              // 384 quantised DCT coefficients
    REFERENCE = 7,        // 2 bits of brightness a pixel
};

// Bits a pixel of the palette groups 0 to 3.
extern const int g_bit_per_pixel_per_group[4];

constexpr int kTileSize = 16;
constexpr int kTilePixels = kTileSize * kTileSize;

// The pool base of every tile class T: chunks of 32,700 bytes, and the lowest
// free tile of the pool comes first, so the chunks at the end empty out and
// go back to the system.
template <class T>
using TilePool = hx::mem::CachingAllocator<T, 8, 32700, hx::mem::PoolOrder::LowestFirst>;

class MicroTile {
public:
    // A new tile of the type, or null for a value outside 0..7.
    static MicroTile* Create(COLOR_GROUP type);
    // Destroys tile and returns it to its class's pool; nothing for null or
    // a type outside 0..7.
    static void Delete(MicroTile* tile);

    // Copies the masked pixels of source into the tile.
    virtual void CopyIn(const std::uint32_t* source, int stride, const TileMask& mask);
    // Draws the masked pixels of the tile into destination through filter.
    virtual void CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                         const hx::ColorFilter& filter) const = 0;
    // Compares with other as far as the tile's class defines it.
    virtual bool Equals(const MicroTile& other, const TileMask& mask) const = 0;
    // A new tile of the same class and content.
    virtual MicroTile* Clone() const = 0;
    virtual COLOR_GROUP GetType() const = 0;
    // Feeds the tile's content into crc.
    virtual void UpdateHash(hx::Crc16& crc) const = 0;
    virtual bool CheckConsistency() const = 0;

protected:
    MicroTile() = default;
    ~MicroTile() = default;
};

// Deletes tiles as MicroTile::Delete does, but gives their storage back to
// their classes' pools a batch at a time: one hold of a pool's lock per
// batch instead of one per tile. What waits goes back at Flush or when the
// disposal ends. For loops that replace many tiles.
class TileDisposal {
public:
    TileDisposal() = default;
    ~TileDisposal() { Flush(); }
    TileDisposal(const TileDisposal&) = delete;
    TileDisposal& operator=(const TileDisposal&) = delete;

    // Destroys tile at once (nothing for null or a type outside 0..7); its
    // storage waits for its class's batch.
    void Delete(MicroTile* tile);
    // Gives back the storage of every tile waiting.
    void Flush();

private:
    static constexpr int kKinds = 8;  // one per type; the alias waits with true colour
    static constexpr int kBatch = 64;
    void FlushKind(int kind);

    void* mWaiting[kKinds][kBatch];
    int mCount[kKinds] = {};
};

// The colour filter's stored offsets and scales, ready for per-pixel use.
struct FilterTable {
    explicit FilterTable(const hx::ColorFilter& filter);
    // True for offsets 0 and scales 256: the filter passes colours unchanged.
    bool identity;
    int offset[4];  // blue, green, red, top byte
    int scale[4];   // 8.8 fixed point
    // c through the offsets and scales, each channel limited to 0..255.
    std::uint32_t Apply(std::uint32_t c) const;
};

// Writes colour c over d: a top byte of 0 replaces d, any other t blends
// the colour with d (the colour weighs 255 - t, d weighs t, over 256).
inline std::uint32_t BlendOver(std::uint32_t d, std::uint32_t c) {
    const std::uint32_t t = c >> 24;
    if (t == 0) return c;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t f = (c >> shift) & 0xFFu;
        const std::uint32_t b = (d >> shift) & 0xFFu;
        out |= (((255u - t) * f + t * b) / 256u) << shift;
    }
    return out;
}

// The filtered write of colour c to the destination pixel d.
inline void FilteredWrite(std::uint32_t& d, std::uint32_t c, const FilterTable& filter) {
    d = BlendOver(d, filter.identity ? c : filter.Apply(c));
}

// No accelerated copy exists on this platform.
bool HasSimdSupport();
// The accelerated copy: does nothing and returns 0.
int AsmCopyOut(COLOR_GROUP type, std::uint32_t* destination, int stride, const void* pixels, const void* colors,
               const void* coefficients);

}  // namespace bmp_processing
}  // namespace service_layer
