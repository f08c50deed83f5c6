/*
 * Byte arithmetic on packed 32-bit pixels: swapping red and blue, drawing pseudo-random colours,
 * measuring the distance between two pixels and scaling channel differences. The random colours
 * come from one class-wide generator, which SetRandomColor reads under a mutex.
 */
#include "graphic/RGBQUAD.h"

#include <cstdlib>
#include <mutex>
#include <ostream>

namespace hx {

lcg_rand RGBQUAD::randGen(185.0f);

namespace {

inline std::uint32_t squared(std::int32_t d) { return static_cast<std::uint32_t>(d * d); }

// A function-local static is constructed on first use, so the lock also exists for calls made
// during static initialisation.
std::mutex& randLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void RGBQUAD::FlipBGRAToRGBAArea(std::uint32_t* pixels, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        // The mask leaves alpha and green in place while the outer colour bytes change sides:
        // 0x11223344 becomes 0x11443322.
        pixels[i] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
}

void RGBQUAD::SetRandomColor() {
    // The shared generator is not locked itself; colours may be drawn on any thread.
    std::lock_guard<std::mutex> guard(randLock());
    mValue = static_cast<std::uint32_t>(randGen.longrand() % 16777215L);
}

std::uint32_t RGBQUAD::ArgbSquareDistance(std::uint32_t a, std::uint32_t b) {
    return RgbSquareDistance(a, b) + 3u * squared(AlphaWeight(a >> 24) - AlphaWeight(b >> 24));
}

void RGBQUAD::InterimValue(RGBQUAD& out, RGBQUAD a, RGBQUAD b, int factor) {
    std::uint32_t v = out.mValue & 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::int64_t diff = std::abs(static_cast<std::int32_t>((a.mValue >> shift) & 0xFFu) -
                                           static_cast<std::int32_t>((b.mValue >> shift) & 0xFFu));
        // 64-bit so that a large factor cannot overflow; the low byte is what counts.
        const std::int64_t c = diff * factor / 1024;
        // A difference of 200 with factor 1024 stores 200; with factor 2048 it is 400, stored as
        // 144.
        v |= (static_cast<std::uint32_t>(c) & 0xFFu) << shift;
    }
    out.mValue = v;
}

std::ostream& operator<<(std::ostream& os, const RGBQUAD& pixel) {
    return os << "red: " << unsigned(pixel.Red()) << ", green: " << unsigned(pixel.Green())
              << ", blue: " << unsigned(pixel.Blue());
}

}  // namespace hx
