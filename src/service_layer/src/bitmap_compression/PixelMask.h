#pragma once
// service_layer::PixelMask<W, H>: the set of pixels of one W x H tile that an
// operation touches, one bit per pixel: pixel p = W * y + x is bit p mod 32
// of word p / 32. Tile operations sort a mask into full, empty or partial
// and take a fast path for the first two.

#include <cstddef>
#include <cstdint>

#include "BitHelpers.h"
#include "mem/Bitset.h"

namespace hx {
class Region;
struct Rect;
}

namespace service_layer {

template <int W, int H>
class PixelMask : public hx::Bitset<static_cast<std::size_t>(W * H)> {
public:
    using Base = hx::Bitset<static_cast<std::size_t>(W * H)>;
    enum Kind { Empty, Partial, Full };

    constexpr PixelMask() = default;
    constexpr PixelMask(const Base& bits) : Base(bits) {}

    // Makes the mask the pixels of region, given in tile coordinates inside
    // the tile; returns the number of pixels covered.
    int AddMask(const hx::Region& region);

    // Adds the pixels of rect (tile coordinates), cut to the tile.
    void AddRect(const hx::Rect& rect);

    // The bits of pixel row y, pixel x at bit x (for widths that divide 32).
    std::uint32_t Row(int y) const {
        static_assert(W < 32 && 32 % W == 0, "a row lies within one word");
        return (this->word(static_cast<std::size_t>(W * y / 32)) >> (W * y % 32)) & ((1u << W) - 1u);
    }

    // Full for g_allSet (by address) or when every bit is set, empty when no
    // bit is set, partial otherwise.
    Kind Classify() const {
        if (this == &g_allSet) return Full;
        if (this->none()) return Empty;
        return this->count() == W * H ? Full : Partial;
    }

    // Calls f(p) for each set pixel p in ascending order.
    template <class F>
    void ForEach(F f) const {
        for (std::size_t i = 0; i < Base::kWords; ++i) {
            for (std::uint32_t w = this->word(i); w != 0; w &= w - 1)
                f(static_cast<int>(i * 32) + hx::lowestOne(w));
        }
    }

    // Every pixel of a tile: the mask of whole-tile operations.
    static const PixelMask g_allSet;
};

template <int W, int H>
const PixelMask<W, H> PixelMask<W, H>::g_allSet{PixelMask<W, H>::Base::AllSet()};

using TileMask = PixelMask<16, 16>;

}  // namespace service_layer
