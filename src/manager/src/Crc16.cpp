#include "Crc16.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HX_CRC16_CLMUL 1
#endif

namespace hx {

namespace {

typedef std::array<std::array<std::uint16_t, 256>, 8> SliceTables;

// Table 0 is the byte table; table k gives the CRC of a byte followed by k
// zero bytes, so eight bytes can be folded in with one lookup each
// (slicing-by-8). The register comes out as the byte-wise rule gives it.
constexpr SliceTables MakeSliceTables() {
    SliceTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xA001u : value >> 1;
        tables[0][i] = static_cast<std::uint16_t>(value);
    }
    for (int k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFFu]);
        }
    }
    return tables;
}

constexpr SliceTables kSlices = MakeSliceTables();

inline std::uint16_t Step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ kSlices[0][(crc ^ byte) & 0xFFu]);
}

inline std::uint16_t Step8(std::uint16_t crc, const std::uint8_t* p) {
    const unsigned low = (p[0] | (p[1] << 8)) ^ crc;
    return static_cast<std::uint16_t>(kSlices[7][low & 0xFFu] ^ kSlices[6][low >> 8] ^ kSlices[5][p[2]] ^
                                      kSlices[4][p[3]] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^
                                      kSlices[0][p[7]]);
}

// The table walk: eight bytes per step, then the rest byte by byte. With
// Copy set the bytes go to `to` as they are read.
template <bool Copy>
std::uint16_t TableUpdate(std::uint16_t crc, const std::uint8_t* from, std::uint8_t* to, std::size_t length) {
    for (; length >= 8; length -= 8, from += 8) {
        if (Copy) {
            std::memcpy(to, from, 8);
            to += 8;
        }
        crc = Step8(crc, from);
    }
    for (; length > 0; --length, ++from) {
        if (Copy) *to++ = *from;
        crc = Step(crc, *from);
    }
    return crc;
}

#ifdef HX_CRC16_CLMUL

// Folding with carry-less multiplication. In the reflected bit order of this
// CRC a 16-byte block loaded little-endian holds the coefficient of x^(127-k)
// in bit k. A block C that lies d bits before the block N it is folded into
// contributes C * x^d, and only its value modulo P(x) = x^16 + x^15 + x^2 + 1
// matters: the low quadword L (the high-degree half) is multiplied by
// x^(64+d) mod P and the high quadword H by x^d mod P. Multiplying two
// reflected 64-bit operands yields the product times x in the 128-bit frame,
// hence the constants below use one power less. What is left after the last
// whole block is a 16-byte string with the same CRC from register 0 as the
// bytes it replaces; the table walk finishes it and the tail.

// x^k mod P in the normal bit order (bit m is the coefficient of x^m).
constexpr std::uint32_t XPowerModP(unsigned k) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= 0x18005u;
    }
    return r;
}

// A polynomial of degree below 16 as a reflected 64-bit operand (the
// coefficient of x^m in bit 63 - m).
constexpr std::uint64_t Reflected64(std::uint32_t poly) {
    std::uint64_t value = 0;
    for (int m = 0; m < 16; ++m)
        if ((poly >> m) & 1u) value |= std::uint64_t(1) << (63 - m);
    return value;
}

// The constants that move a block d bits forward: low quadword for L, high
// for H.
struct FoldConstants {
    std::uint64_t low;
    std::uint64_t high;
};
constexpr FoldConstants FoldBy(unsigned d) {
    return FoldConstants{Reflected64(XPowerModP(64 + d - 1)), Reflected64(XPowerModP(d - 1))};
}

constexpr FoldConstants kFold128 = FoldBy(128);
constexpr FoldConstants kFold256 = FoldBy(256);
constexpr FoldConstants kFold384 = FoldBy(384);
constexpr FoldConstants kFold512 = FoldBy(512);

// Shortest input worth the set-up of four lanes.
constexpr std::size_t kClmulMinimum = 64;

__attribute__((target("pclmul"))) inline __m128i Constants(const FoldConstants& k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

__attribute__((target("pclmul"))) inline __m128i Fold(__m128i block, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

template <bool Copy>
__attribute__((target("pclmul"))) inline __m128i Load(const std::uint8_t* from, std::uint8_t* to, std::size_t i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    if (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), block);
    return block;
}

// length >= kClmulMinimum.
template <bool Copy>
__attribute__((target("pclmul"))) std::uint16_t ClmulUpdate(std::uint16_t crc, const std::uint8_t* from,
                                                             std::uint8_t* to, std::size_t length) {
    // The register joins the first two bytes.
    __m128i x0 = _mm_xor_si128(Load<Copy>(from, to, 0), _mm_cvtsi32_si128(crc));
    __m128i x1 = Load<Copy>(from, to, 1);
    __m128i x2 = Load<Copy>(from, to, 2);
    __m128i x3 = Load<Copy>(from, to, 3);
    from += 64;
    to += Copy ? 64 : 0;
    length -= 64;
    const __m128i k512 = Constants(kFold512);
    for (; length >= 64; length -= 64, from += 64, to += Copy ? 64 : 0) {
        x0 = _mm_xor_si128(Fold(x0, k512), Load<Copy>(from, to, 0));
        x1 = _mm_xor_si128(Fold(x1, k512), Load<Copy>(from, to, 1));
        x2 = _mm_xor_si128(Fold(x2, k512), Load<Copy>(from, to, 2));
        x3 = _mm_xor_si128(Fold(x3, k512), Load<Copy>(from, to, 3));
    }
    __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, Constants(kFold384)), Fold(x1, Constants(kFold256))),
                              _mm_xor_si128(Fold(x2, Constants(kFold128)), x3));
    const __m128i k128 = Constants(kFold128);
    for (; length >= 16; length -= 16, from += 16, to += Copy ? 16 : 0)
        x = _mm_xor_si128(Fold(x, k128), Load<Copy>(from, to, 0));
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return TableUpdate<Copy>(TableUpdate<false>(0, rest, nullptr, 16), from, to, length);
}

// The same folding four 128-bit lanes per register where the processor
// multiplies whole 512-bit registers: four registers (256 bytes) per round,
// then the register's lanes are folded into one 16-byte block.
constexpr FoldConstants kFold1024 = FoldBy(1024);
constexpr FoldConstants kFold1536 = FoldBy(1536);
constexpr FoldConstants kFold2048 = FoldBy(2048);

// Shortest input worth the set-up of four wide registers.
constexpr std::size_t kWideMinimum = 256;

#define HX_CRC16_WIDE_TARGET __attribute__((target("pclmul,avx512f,vpclmulqdq")))

HX_CRC16_WIDE_TARGET inline __m512i WideConstants(const FoldConstants& k) {
    const long long low = static_cast<long long>(k.low);
    const long long high = static_cast<long long>(k.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

HX_CRC16_WIDE_TARGET inline __m512i WideFoldInto(__m512i block, __m512i k, __m512i next) {
    // Three-way exclusive or: 0x96.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(block, k, 0x00),
                                     _mm512_clmulepi64_epi128(block, k, 0x11), next, 0x96);
}

template <bool Copy>
HX_CRC16_WIDE_TARGET inline __m512i WideLoad(const std::uint8_t* from, std::uint8_t* to, std::size_t i) {
    const __m512i block = _mm512_loadu_si512(from + 64 * i);
    if (Copy) _mm512_storeu_si512(to + 64 * i, block);
    return block;
}

// length >= kWideMinimum.
template <bool Copy>
HX_CRC16_WIDE_TARGET std::uint16_t WideUpdate(std::uint16_t crc, const std::uint8_t* from, std::uint8_t* to,
                                               std::size_t length) {
    __m512i x0 = _mm512_xor_si512(WideLoad<Copy>(from, to, 0),
                                  _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(crc), 0));
    __m512i x1 = WideLoad<Copy>(from, to, 1);
    __m512i x2 = WideLoad<Copy>(from, to, 2);
    __m512i x3 = WideLoad<Copy>(from, to, 3);
    from += 256;
    to += Copy ? 256 : 0;
    length -= 256;
    const __m512i k2048 = WideConstants(kFold2048);
    for (; length >= 256; length -= 256, from += 256, to += Copy ? 256 : 0) {
        x0 = WideFoldInto(x0, k2048, WideLoad<Copy>(from, to, 0));
        x1 = WideFoldInto(x1, k2048, WideLoad<Copy>(from, to, 1));
        x2 = WideFoldInto(x2, k2048, WideLoad<Copy>(from, to, 2));
        x3 = WideFoldInto(x3, k2048, WideLoad<Copy>(from, to, 3));
    }
    const __m512i k512 = WideConstants(kFold512);
    __m512i x = WideFoldInto(x0, WideConstants(kFold1536),
                             WideFoldInto(x1, WideConstants(kFold1024), WideFoldInto(x2, k512, x3)));
    for (; length >= 64; length -= 64, from += 64, to += Copy ? 64 : 0)
        x = WideFoldInto(x, k512, WideLoad<Copy>(from, to, 0));
    // The register's lanes in memory order, lane 0 the earliest bytes.
    alignas(64) std::uint8_t lanes[64];
    _mm512_store_si512(lanes, x);
    __m128i y = _mm_xor_si128(_mm_xor_si128(Fold(Load<false>(lanes, nullptr, 0), Constants(kFold384)),
                                            Fold(Load<false>(lanes, nullptr, 1), Constants(kFold256))),
                              _mm_xor_si128(Fold(Load<false>(lanes, nullptr, 2), Constants(kFold128)),
                                            Load<false>(lanes, nullptr, 3)));
    const __m128i k128 = Constants(kFold128);
    for (; length >= 16; length -= 16, from += 16, to += Copy ? 16 : 0)
        y = _mm_xor_si128(Fold(y, k128), Load<Copy>(from, to, 0));
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), y);
    return TableUpdate<Copy>(TableUpdate<false>(0, rest, nullptr, 16), from, to, length);
}

#endif

// The widest way the processor offers, lowered by SetWidestFolding.
Crc16::Folding Detect() {
#ifdef HX_CRC16_CLMUL
    // Runs among the static constructors: the feature data is set up first.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f")) return Crc16::WIDE_CLMUL;
    if (__builtin_cpu_supports("pclmul")) return Crc16::CLMUL;
#endif
    return Crc16::TABLE;
}

const Crc16::Folding kDetected = Detect();
std::atomic<Crc16::Folding> g_folding{kDetected};

template <bool Copy>
std::uint16_t Update(std::uint16_t crc, const void* source, void* destination, std::size_t length) {
    const std::uint8_t* from = static_cast<const std::uint8_t*>(source);
    std::uint8_t* to = static_cast<std::uint8_t*>(destination);
#ifdef HX_CRC16_CLMUL
    if (length >= kClmulMinimum) {
        const Crc16::Folding folding = g_folding.load(std::memory_order_relaxed);
        if (length >= kWideMinimum && folding == Crc16::WIDE_CLMUL) return WideUpdate<Copy>(crc, from, to, length);
        if (folding != Crc16::TABLE) return ClmulUpdate<Copy>(crc, from, to, length);
    }
#endif
    return TableUpdate<Copy>(crc, from, to, length);
}

}  // namespace

const std::array<std::uint16_t, 256> Crc16::crc16tab = kSlices[0];

Crc16::Folding Crc16::SetWidestFolding(Folding widest) {
    const Folding used = std::min(widest, kDetected);
    g_folding.store(used, std::memory_order_relaxed);
    return used;
}

std::uint16_t Crc16::crc16_update(const void* data, unsigned long length) {
    if (length == 0) return 0;
    mCrc = Update<false>(mCrc, data, nullptr, length);
    return mCrc;
}

std::uint16_t Crc16::crc16_update_and_copy(void* destination, const void* source, unsigned long length) {
    if (length == 0) return 0;
    mCrc = Update<true>(mCrc, source, destination, length);
    return mCrc;
}

}  // namespace hx
