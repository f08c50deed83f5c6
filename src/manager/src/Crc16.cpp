#include "Crc16.h"

#include <cstring>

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

}  // namespace

const std::array<std::uint16_t, 256> Crc16::crc16tab = kSlices[0];

std::uint16_t Crc16::crc16_update(const void* data, unsigned long length) {
    if (length == 0) return 0;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
    std::uint16_t crc = mCrc;
    for (; length >= 8; length -= 8, p += 8) crc = Step8(crc, p);
    for (; length > 0; --length, ++p) crc = Step(crc, *p);
    mCrc = crc;
    return crc;
}

std::uint16_t Crc16::crc16_update_and_copy(void* destination, const void* source, unsigned long length) {
    if (length == 0) return 0;
    const std::uint8_t* from = static_cast<const std::uint8_t*>(source);
    std::uint8_t* to = static_cast<std::uint8_t*>(destination);
    std::uint16_t crc = mCrc;
    for (; length >= 8; length -= 8, from += 8, to += 8) {
        std::memcpy(to, from, 8);
        crc = Step8(crc, from);
    }
    for (; length > 0; --length, ++from, ++to) {
        *to = *from;
        crc = Step(crc, *from);
    }
    mCrc = crc;
    return crc;
}

}  // namespace hx
