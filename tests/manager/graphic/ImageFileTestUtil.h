#pragma once
// Helpers of the BMP and JPEG file tests: pictures as raw byte strings in
// the orders outside tools speak, and little-endian header fields.

#include <cstdint>
#include <fstream>
#include <functional>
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
                (x * 255 / b.GetWidth()) | ((y * 255 / b.GetHeight()) << 8) | (static_cast<std::uint32_t>(128 + (x - y) / 2) & 0xFF) << 16);
}

// How far the process's peak resident memory rose while fn ran, in KiB; -1
// when the peak cannot be reset here (no /proc/self/clear_refs), and under
// ThreadSanitizer, whose shadow of every touched byte counts as resident.
inline long PeakGrowthKiB(const std::function<void()>& fn) {
#if defined(__SANITIZE_THREAD__)
    fn();
    return -1;
#else
    auto peak = [] {
        std::ifstream status("/proc/self/status");
        std::string key;
        long value = -1;
        while (status >> key) {
            if (key == "VmHWM:") {
                status >> value;
                break;
            }
            status.ignore(1 << 20, '\n');
        }
        return value;
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush)) return -1;
    }
    const long before = peak();
    fn();
    const long after = peak();
    return before < 0 || after < 0 ? -1 : after - before;
#endif
}

}  // namespace imagetest
