#pragma once
// hx::GenericUFloat<M, E>: an unsigned value packed as an M-bit mantissa and
// an E-bit exponent (value = mantissa << exponent) in the low M + E bits of
// a word: the mantissa above, the exponent in the lowest E bits. Encoding
// drops the low bits that do not fit, without rounding.
//
//     hx::GenericUFloat<11, 5>(1000000).Bits() == 0xF429;  // decodes to 999936

#include <cstdint>

namespace hx {

template <unsigned M, unsigned E>
class GenericUFloat {
    static_assert(M + E <= 32, "the packed form must fit 32 bits");

public:
    GenericUFloat() : mBits(0) {}
    // Encodes value: up to M significant bits as they are, more shifted down
    // to M bits with the shift as exponent.
    explicit GenericUFloat(std::uint32_t value) : mBits(0) {
        unsigned bits = 0;
        for (std::uint32_t v = value; v != 0; v >>= 1) ++bits;
        const unsigned exponent = bits > M ? bits - M : 0;
        mBits = ((value >> exponent) << E) | exponent;
    }
    // The packed form as read from the wire.
    static GenericUFloat FromBits(std::uint32_t bits) {
        GenericUFloat f;
        f.mBits = bits & ((1u << (M + E)) - 1u);
        return f;
    }

    std::uint32_t Bits() const { return mBits; }
    std::uint32_t Mantissa() const { return (mBits >> E) & ((1u << M) - 1u); }
    std::uint32_t Exponent() const { return mBits & ((1u << E) - 1u); }
    // The value; saturates at 2^32 - 1 for exponents no 32-bit value gives.
    std::uint32_t Value() const {
        const std::uint64_t v = static_cast<std::uint64_t>(Mantissa()) << Exponent();
        return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
    }

private:
    std::uint32_t mBits;
};

}  // namespace hx
