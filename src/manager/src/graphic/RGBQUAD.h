#pragma once
// One 32-bit pixel, held as an unsigned value: blue in bits 0-7, green 8-15,
// red 16-23, alpha 24-31 (in memory: blue, green, red, alpha). The alpha
// byte of a bitmap pixel is transparency: 0 opaque, 255 fully transparent.

#include <cstdint>
#include <iosfwd>

#include "lcg_rand.h"

namespace hx {

struct RGBQUAD {
    std::uint32_t mValue = 0;

    RGBQUAD() = default;
    // Implicit: pixel values and colours are used interchangeably.
    RGBQUAD(std::uint32_t value) : mValue(value) {}

    std::uint32_t Value() const { return mValue; }
    std::uint8_t Blue() const { return static_cast<std::uint8_t>(mValue); }
    std::uint8_t Green() const { return static_cast<std::uint8_t>(mValue >> 8); }
    std::uint8_t Red() const { return static_cast<std::uint8_t>(mValue >> 16); }
    std::uint8_t Alpha() const { return static_cast<std::uint8_t>(mValue >> 24); }

    bool operator==(const RGBQUAD& o) const { return mValue == o.mValue; }
    bool operator!=(const RGBQUAD& o) const { return mValue != o.mValue; }

    // Swaps the red and blue bytes of count consecutive pixels in place.
    static void FlipBGRAToRGBAArea(std::uint32_t* pixels, int count);
    // This pixel becomes the next value of randGen modulo 16777215 (alpha 0).
    void SetRandomColor();
    // Weight of a pixel by its alpha byte: 256 for 0, 0 for 255 (a step at 128).
    static std::int32_t AlphaWeight(std::uint32_t alpha) {
        return alpha <= 128 ? 256 - static_cast<std::int32_t>(alpha) : 255 - static_cast<std::int32_t>(alpha);
    }
    // The channel at shift (0 blue, 8 green, 16 red) of pixel, scaled by weight / 256.
    static std::int32_t WeightedChannel(std::uint32_t pixel, int shift, std::int32_t weight) {
        return static_cast<std::int32_t>(((pixel >> shift) & 0xFFu) * static_cast<std::uint32_t>(weight) >> 8);
    }
    // Sum over blue, green, red of the squared difference of the alpha-weighted
    // channels. Inline: the colour clustering calls it for every pixel.
    static std::uint32_t RgbSquareDistance(std::uint32_t a, std::uint32_t b) {
        const std::int32_t wa = AlphaWeight(a >> 24), wb = AlphaWeight(b >> 24);
        std::uint32_t sum = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const std::int32_t d = WeightedChannel(a, shift, wa) - WeightedChannel(b, shift, wb);
            sum += static_cast<std::uint32_t>(d * d);
        }
        return sum;
    }
    // RgbSquareDistance plus 3 times the squared difference of the alpha weights.
    static std::uint32_t ArgbSquareDistance(std::uint32_t a, std::uint32_t b);
    // Colour channels of out = low byte of |a - b| * factor / 1024; out's alpha stays.
    static void InterimValue(RGBQUAD& out, RGBQUAD a, RGBQUAD b, int factor);

    // The class-wide generator of SetRandomColor, seeded with 185.
    static lcg_rand randGen;
};

// "red: " red ", green: " green ", blue: " blue; alpha is not printed.
std::ostream& operator<<(std::ostream& os, const RGBQUAD& pixel);

}  // namespace hx
