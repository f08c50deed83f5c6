/*
 * Keeps a 2-bit brightness sample per pixel and compares later pixels against it. CopyIn fills the
 * row words, either whole rows at once or single codes under a partial mask, and the buffer form
 * of Equals recomputes codes the same way to look for a difference. CopyOut reverses the sampling
 * by joining the codes of four neighbours into one grey value. The constructor leaves the rows
 * unset, so they need a full CopyIn or a Clone before they are read.
 */
#include "bitmap_compression/ReferenceTile.h"

#include <algorithm>
#include <cstring>

#include "Crc16.h"

namespace service_layer {
namespace bmp_processing {

namespace {
// Column 0 lies in the top two bits (shift 30) and column 15 in the lowest two (shift 0).
int CodeShift(int x) { return 30 - 2 * x; }
}  // namespace

void ReferenceTile::CopyIn(const std::uint32_t* source, int stride, const TileMask& mask) {
    const TileMask::Kind kind = mask.Classify();
    if (kind == TileMask::Empty) return;
    if (kind == TileMask::Full) {
        // A row's brightness values first (a loop the compiler vectorises),
        // then their codes: the same as BrightnessCode pixel by pixel.
        for (int y = 0; y < kTileSize; ++y) {
            const std::uint32_t* row = source + static_cast<std::ptrdiff_t>(y) * stride;
            std::uint32_t brightness[kTileSize];
            for (int x = 0; x < kTileSize; ++x) {
                const std::uint32_t w = row[x];
                brightness[x] = (2u * ((w >> 16) & 0xFFu) + 4u * ((w >> 8) & 0xFFu) + (w & 0xFFu)) / 8u;
            }
            std::uint32_t word = 0;
            for (int x = 0; x < kTileSize; ++x)
                word |= ((brightness[x] >> (2 * ((x + y) & 3))) & 3u) << CodeShift(x);
            mRows[y] = word;
        }
        return;
    }
    mask.ForEach([&](int p) {
        const int x = p % kTileSize, y = p / kTileSize;
        const std::uint32_t code = BrightnessCode(source[static_cast<std::ptrdiff_t>(y) * stride + x], x, y);
        // The old code is cleared before the new one is merged in; without that, bits of both
        // would mix. Codes of unmasked pixels stay as they were.
        mRows[y] = (mRows[y] & ~(3u << CodeShift(x))) | (code << CodeShift(x));
    });
}

void ReferenceTile::CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                            const hx::ColorFilter&) const {
    if (mask.Classify() == TileMask::Empty) return;
    for (int y = 0; y < kTileSize; ++y) {
        std::uint32_t* row = destination + static_cast<std::ptrdiff_t>(y) * stride;
        for (int group = 0; group < kTileSize; group += 4) {
            std::uint32_t b = 0;
            // Four neighbours have four different values of (x + y) & 3, so each supplies another
            // bit pair of b. An evenly coloured group of 0x804020 has brightness (256 + 256 + 32)
            // / 8 = 68, is stored as the pairs 0, 1, 0, 1 in row 0, and comes back as 68. Unmasked
            // neighbours still contribute their codes.
            for (int x = group; x < group + 4; ++x) b |= ((mRows[y] >> CodeShift(x)) & 3u) << (2 * ((x + y) & 3));
            for (int x = group; x < group + 4; ++x) {
                if (mask.test(static_cast<std::size_t>(y * kTileSize + x))) row[x] = b * 0x010101u;
            }
        }
    }
}

bool ReferenceTile::Equals(const MicroTile& other, const TileMask& mask) const {
    if (!mask.none()) return true;
    // Only another reference tile has row words to compare.
    if (other.GetType() != REFERENCE) return false;
    return std::memcmp(mRows, static_cast<const ReferenceTile&>(other).mRows, sizeof(mRows)) == 0;
}

bool ReferenceTile::Equals(const std::uint32_t* source, int stride, const hx::Rect& rect) const {
    const int left = std::max(rect.left, 0), right = std::min(rect.right, kTileSize);
    const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, kTileSize);
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* row = source + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = left; x < right; ++x) {
            // Equal codes do not prove equal pixels: at (0, 0) the brightness values 68 and 72
            // both give code 0. The source points at the tile's top left pixel, not at the corner
            // of rect.
            if (BrightnessCode(row[x], x, y) != ((mRows[y] >> CodeShift(x)) & 3u)) return false;
        }
    }
    return true;
}

MicroTile* ReferenceTile::Clone() const {
    ReferenceTile* copy = new ReferenceTile();
    std::memcpy(copy->mRows, mRows, sizeof(mRows));
    return copy;
}

void ReferenceTile::UpdateHash(hx::Crc16& crc) const { crc.crc16_update(mRows, sizeof(mRows)); }

}  // namespace bmp_processing
}  // namespace service_layer
