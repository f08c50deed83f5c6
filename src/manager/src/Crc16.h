#pragma once
// A running CRC-16 register over the reflected polynomial 0xA001, the table
// of the published CRC-16/ARC. The register has no start value of its own:
// the user sets it before the first update and reads it after the last. The
// framings start it at 0xFFFF and store its ones' complement, which makes
// their checksum the published CRC-16/USB. Updates of 64 bytes and more fold
// 16-byte blocks with carry-less multiplication where the processor has it
// (four blocks per instruction from 256 bytes where it multiplies 512-bit
// registers); shorter ones, and every update without it, fold eight bytes
// per table step. Either way the register comes out as the byte-wise rule
// register = (register >> 8) ^ crc16tab[(register ^ byte) & 0xFF] gives it.

#include <array>
#include <cstdint>

namespace hx {

class Crc16 {
public:
    explicit Crc16(std::uint16_t start = 0) : mCrc(start) {}

    // Feeds length bytes of data into the register and returns the register;
    // a length of 0 leaves the register as it is and returns 0.
    std::uint16_t crc16_update(const void* data, unsigned long length);
    // Feeds length bytes of source into the register and copies them to
    // destination in the same pass; returns as crc16_update does.
    std::uint16_t crc16_update_and_copy(void* destination, const void* source, unsigned long length);

    // The ways of folding long updates, narrowest first.
    enum Folding { TABLE = 0, CLMUL = 1, WIDE_CLMUL = 2 };
    // Uses no way wider than widest (and none the processor lacks) from now
    // on, for the whole process; returns the way now used. Tests run every
    // way through it; the widest available is the default.
    static Folding SetWidestFolding(Folding widest);

    // Entry i is the reflected CRC of the byte i: 0x0000, 0xC0C1, 0xC181, 0x0140, ...
    static const std::array<std::uint16_t, 256> crc16tab;

    // The register.
    std::uint16_t mCrc;
};

}  // namespace hx
