#pragma once
// Helpers of the BMP and JPEG file tests: pictures as raw byte strings in
// the orders outside tools speak, and little-endian header fields.

#include <cstdint>
#include <string>

#include "graphic/Bitmap.h"

namespace imagetest {

// The pixels row by row from the top: blue, green, red and (withAlpha) alpha.
inline std::string RawBgr(const hx::Bitmap& b, bool withAlpha) {
    std::string out;
    for (int y = 0; y < b.GetHeight(); ++y) {
        for (int x = 0; x < b.GetWidth(); ++x) {
            const std::uint32_t p = b.GetPixels()[y * b.GetWidth() + x];
            for (int c = 0; c < (withAlpha ? 4 : 3); ++c) out += static_cast<char>(p >> (8 * c));
        }
    }
    return out;
}

// The picture as a binary PPM (red, green, blue), the input cjpeg reads best.
inline std::string ToPpm(const hx::Bitmap& b) {
    std::string out = "P6\n" + std::to_string(b.GetWidth()) + " " + std::to_string(b.GetHeight()) + "\n255\n";
    const std::string bgr = RawBgr(b, false);
    for (std::size_t i = 0; i < bgr.size(); i += 3) out += {bgr[i + 2], bgr[i + 1], bgr[i]};
    return out;
}

inline std::uint32_t Get(const std::string& bytes, std::size_t offset, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

inline void Put(std::string& bytes, std::size_t offset, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
}

// A smooth picture (gradients, no alpha) that survives lossy coding well.
inline void PaintSmooth(hx::Bitmap& b) {
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
            b.GetPixels()[y * b.GetWidth() + x] = static_cast<std::uint32_t>(
                (x * 255 / b.GetWidth()) | ((y * 255 / b.GetHeight()) << 8) | ((128 + (x - y) / 2) << 16));
}

}  // namespace imagetest
