#pragma once
// hx::Bitset<N>: a fixed set of N bits in 32-bit words, bit i in word i / 32
// at bit i mod 32. The pixel masks of tiles are such sets. Bits past N in
// the last word are kept 0, so whole words can be compared and counted.

#include <cstddef>
#include <cstdint>

#include "BitHelpers.h"

namespace hx {

template <std::size_t N>
class Bitset {
public:
    static constexpr std::size_t kWords = (N + 31) / 32;

    // All bits clear.
    constexpr Bitset() : mWords{} {}

    // A set with every one of the N bits set.
    static constexpr Bitset AllSet() {
        Bitset b;
        for (std::size_t i = 0; i < kWords; ++i) b.mWords[i] = 0xFFFFFFFFu;
        if (N % 32 != 0) b.mWords[kWords - 1] = (1u << (N % 32)) - 1u;
        return b;
    }

    constexpr std::size_t size() const { return N; }
    bool test(std::size_t i) const { return (mWords[i / 32] >> (i % 32)) & 1u; }
    void set(std::size_t i) { mWords[i / 32] |= 1u << (i % 32); }
    void reset(std::size_t i) { mWords[i / 32] &= ~(1u << (i % 32)); }
    // Clears every bit.
    void reset() {
        for (std::uint32_t& w : mWords) w = 0;
    }
    // Sets every bit.
    void set() { *this = AllSet(); }
    // True when no bit is set.
    bool none() const {
        for (std::uint32_t w : mWords)
            if (w != 0) return false;
        return true;
    }
    // The number of set bits (each word counted by 4-bit groups, hx::distance).
    int count() const {
        int n = 0;
        for (std::uint32_t w : mWords) n += distance(w);
        return n;
    }
    std::uint32_t word(std::size_t i) const { return mWords[i]; }
    std::uint32_t& word(std::size_t i) { return mWords[i]; }
    const std::uint32_t* words() const { return mWords; }

    bool operator==(const Bitset& o) const {
        for (std::size_t i = 0; i < kWords; ++i)
            if (mWords[i] != o.mWords[i]) return false;
        return true;
    }
    bool operator!=(const Bitset& o) const { return !(*this == o); }

protected:
    std::uint32_t mWords[kWords];
};

}  // namespace hx
