/*
 * Stores a tile as 256 full pixel words and moves them between pixel buffers, packed 24-bit rows
 * and a 16-bit stream form. CopyIn, CopyOut and Equals first classify the mask, so that empty and
 * full masks avoid testing single pixels. Serialize and Deserialize wrap WriteRgb555 and
 * ReadRgb555 with a buffer of fixed size on the stack. The stream form drops low colour bits,
 * while Clone and the hash work on the exact words. The constructor leaves the pixels unset, so
 * something must fill them before they are read.
 */
#include "bitmap_compression/TrueColorTile.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BitHelpers.h"
#include "Crc16.h"
#include "graphic/ColorFilter.h"
#include "mem/MemoryAtomList.h"

// UpdateHash passes mPixels as raw memory. On a machine with another byte order the same pixels
// would give another hash, so the build stops there.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tile hashes feed the words' bytes as stored");

namespace service_layer {
namespace bmp_processing {

namespace {
constexpr std::size_t kRowBytes = kTileSize * sizeof(std::uint32_t);

// Copies the 16 pixels of in to out when none has a top byte set; false,
// writing nothing, otherwise. The row is read once: checking it word by
// word and then copying it would wait for all its loads before the copy.
bool CopyOpaqueRow(std::uint32_t* out, const std::uint32_t* in) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    // After the OR, a lane is nonzero above bit 23 if any of its four pixels has a top byte. The
    // shift drops the colour bits, and the mask 0xFFFF below means that all four lanes are zero.
    const __m128i top = _mm_srli_epi32(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), 24);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(top, _mm_setzero_si128())) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), d);
    return true;
#else
    std::uint32_t topBytes = 0;
    for (int x = 0; x < kTileSize; ++x) topBytes |= in[x];
    if ((topBytes >> 24) != 0) return false;
    std::memcpy(out, in, kRowBytes);
    return true;
#endif
}
}  // namespace

void TrueColorTile::CopyIn(const std::uint32_t* source, int stride, const TileMask& mask) {
    switch (mask.Classify()) {
    case TileMask::Empty:
        return;
    case TileMask::Full:
        for (int y = 0; y < kTileSize; ++y) {
            const std::uint32_t* row = source + static_cast<std::ptrdiff_t>(y) * stride;
            std::uint32_t* out = mPixels + y * kTileSize;
            for (int x = 0; x < kTileSize; ++x) out[x] = row[x] & 0xFFFFFFu;
        }
        return;
    case TileMask::Partial:
        // The position p splits into row p / 16 and column p % 16; p = 35 is row 2, column 3. Here
        // the stride steps through the source, while the tile itself is indexed by p directly.
        mask.ForEach([&](int p) { mPixels[p] = source[static_cast<std::ptrdiff_t>(p / kTileSize) * stride + p % kTileSize]; });
        return;
    }
}

void TrueColorTile::CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                            const hx::ColorFilter& filter) const {
    CopyOut(destination, stride, mask, FilterTable(filter));
}

void TrueColorTile::CopyOut(std::uint32_t* destination, int stride, const TileMask& mask,
                            const FilterTable& table) const {
    const TileMask::Kind kind = mask.Classify();
    if (kind == TileMask::Empty) return;
    constexpr std::uint32_t kWholeRow = (1u << kTileSize) - 1u;
    for (int y = 0; y < kTileSize; ++y) {
        // Bit x stands for column x. A partial mask can still have complete rows, and these
        // qualify for the plain copy below as well.
        std::uint32_t bits = kind == TileMask::Full ? kWholeRow : mask.Row(y);
        if (bits == 0) continue;
        std::uint32_t* row = destination + static_cast<std::ptrdiff_t>(y) * stride;
        const std::uint32_t* in = mPixels + y * kTileSize;
        // Whole rows without a transparent pixel are a plain copy.
        if (bits == kWholeRow && table.identity && CopyOpaqueRow(row, in)) continue;
        // Each round clears the lowest set bit, so the loop runs once per masked pixel. Rows land
        // here when they are partly masked, contain a nonzero top byte, or need a filter that
        // changes colours.
        for (; bits != 0; bits &= bits - 1) {
            const int x = hx::lowestOne(bits);
            FilteredWrite(row[x], in[x], table);
        }
    }
}

bool TrueColorTile::Equals(const MicroTile& other, const TileMask& mask) const {
    if (other.GetType() != TRUE_COLOR) return false;
    // The other tile's rows lie back to back, so its pixels can be compared as a buffer with a
    // stride of 16. The type check must come first, because the cast relies on it.
    return Equals(static_cast<const TrueColorTile&>(other).mPixels, kTileSize, mask);
}

bool TrueColorTile::Equals(const std::uint32_t* source, int stride, const TileMask& mask) const {
    switch (mask.Classify()) {
    case TileMask::Empty:
        return true;
    case TileMask::Full:
        for (int y = 0; y < kTileSize; ++y) {
            // Whole words are compared, so a difference in the top byte alone makes the tiles
            // unequal.
            if (std::memcmp(mPixels + y * kTileSize, source + static_cast<std::ptrdiff_t>(y) * stride, kRowBytes) != 0)
                return false;
        }
        return true;
    case TileMask::Partial:
        break;
    }
    bool equal = true;
    // ForEach cannot be stopped early, so the result is collected in a flag and the remaining
    // masked pixels are still visited.
    mask.ForEach([&](int p) {
        if (mPixels[p] != source[static_cast<std::ptrdiff_t>(p / kTileSize) * stride + p % kTileSize]) equal = false;
    });
    return equal;
}

MicroTile* TrueColorTile::Clone() const {
    TrueColorTile* copy = new TrueColorTile();
    std::memcpy(copy->mPixels, mPixels, sizeof(mPixels));
    return copy;
}

void TrueColorTile::UpdateHash(hx::Crc16& crc) const { crc.crc16_update(mPixels, sizeof(mPixels)); }

void TrueColorTile::CopyOut24(std::uint32_t* destination, int stride) const {
    for (int y = 0; y < kTileSize; ++y) {
        // Each row restarts at its own stride offset, so the 16 pixels fill 48 bytes and whatever
        // follows them in the buffer row is left alone. The word 0x00112233 becomes the bytes 11
        // 22 33; the top byte is lost.
        auto* out = reinterpret_cast<std::uint8_t*>(destination + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint32_t* in = mPixels + y * kTileSize;
        for (int x = 0; x < kTileSize; ++x) {
            *out++ = static_cast<std::uint8_t>(in[x] >> 16);
            *out++ = static_cast<std::uint8_t>(in[x] >> 8);
            *out++ = static_cast<std::uint8_t>(in[x]);
        }
    }
}

void TrueColorTile::CopyIn24(const std::uint32_t* source, int stride) {
    for (int y = 0; y < kTileSize; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(source + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint32_t* out = mPixels + y * kTileSize;
        // Bytes are joined in the order CopyOut24 writes them, so the two calls restore the
        // colours exactly when given the same buffer and stride.
        for (int x = 0; x < kTileSize; ++x, in += 3)
            out[x] = (static_cast<std::uint32_t>(in[0]) << 16) | (static_cast<std::uint32_t>(in[1]) << 8) | in[2];
    }
}

void TrueColorTile::WriteRgb555(std::uint8_t* out) const {
    for (int p = 0; p < kTilePixels; ++p) {
        const std::uint32_t w = mPixels[p];
        // The word 0xFF804020 gives 4 | 8 << 5 | 16 << 10 | 0x8000 = 0xC104, stored as 04 C1. Any
        // nonzero top byte sets bit 15, so its exact value is not kept.
        const std::uint32_t v = ((w & 0xFFu) >> 3) | (((w >> 8) & 0xFFu) >> 3) << 5 | (((w >> 16) & 0xFFu) >> 3) << 10 |
                                ((w >> 24) != 0 ? 0x8000u : 0u);
        out[2 * p] = static_cast<std::uint8_t>(v);
        out[2 * p + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void TrueColorTile::ReadRgb555(const std::uint8_t* in) {
    for (int p = 0; p < kTilePixels; ++p) {
        const std::uint32_t v = in[2 * p] | static_cast<std::uint32_t>(in[2 * p + 1]) << 8;
        // Each 5-bit channel moves to the upper five bits of its byte, hence red goes up by 16 + 3
        // = 19. White 0xFFFFFF returns as 0xF8F8F8, and a second round trip changes nothing more.
        mPixels[p] = ((v & 0x8000u) ? 0xFF000000u : 0u) | ((v >> 10) & 31u) << 19 | ((v >> 5) & 31u) << 11 |
                     (v & 31u) << 3;
    }
}

void TrueColorTile::Serialize(hx::mem::MemoryAtomList& list) const {
    std::uint8_t bytes[kWireSize];
    WriteRgb555(bytes);
    list.push_back(bytes, kWireSize);
}

bool TrueColorTile::Deserialize(hx::mem::MemoryAtomList& list) {
    std::uint8_t bytes[kWireSize];
    // The size is checked before anything is popped, so a short list keeps its bytes and the tile
    // its pixels.
    if (list.size() < kWireSize) return false;
    list.pop_front(bytes, kWireSize);
    ReadRgb555(bytes);
    return true;
}

}  // namespace bmp_processing
}  // namespace service_layer
