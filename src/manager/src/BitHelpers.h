#pragma once
// Bit helpers on 32-bit words, used by the counting bit arrays, their
// bounding boxes and the bit-packed writers.

#include <cstdint>

namespace hx {

// The number of set bits of word, 0 to 32 (a parallel count: nibbles, then
// bytes, then halves).
inline int distance(std::uint32_t word) {
    std::uint32_t nibbles = (word & 0x11111111u) + ((word >> 1) & 0x11111111u) + ((word >> 2) & 0x11111111u) +
                            ((word >> 3) & 0x11111111u);
    std::uint32_t bytes = (nibbles & 0x0F0F0F0Fu) + ((nibbles >> 4) & 0x0F0F0F0Fu);
    std::uint32_t halves = bytes + (bytes >> 16);
    return static_cast<int>((halves + (halves >> 8)) & 0xFFu);
}

// The bit length of word: 1 + the index of its highest set bit; 0 for 0.
inline int leadingOne(std::uint32_t word) { return word == 0 ? 0 : 32 - __builtin_clz(word); }

// The index of the lowest set bit of word, 0 to 31; -1 for 0.
inline int lowestOne(std::uint32_t word) { return word == 0 ? -1 : __builtin_ctz(word); }

}  // namespace hx
