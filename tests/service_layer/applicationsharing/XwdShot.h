#pragma once
// A window's picture as the X server holds it, taken by xwd and compared with
// an expected bitmap by ImageMagick's compare: tools apart from our code that
// read the same pixels a user sees.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "TempDir.h"
#include "graphic/Bitmap.h"

namespace hx_test {

// Pixels of the top-left expected.GetWidth() x expected.GetHeight() of X
// window xid that differ from expected by more than fuzzPercent of a
// channel's range; -1 when a tool fails.
inline long XwdDifferences(unsigned long xid, const hx::Bitmap& expected, double fuzzPercent = 0) {
    const int width = expected.GetWidth(), height = expected.GetHeight();
    TempDir dir;
    const std::string want = dir.file("expected.ppm");
    const std::string shot = dir.file("shot.png");
    {
        // The expected picture as binary PPM: its colour bytes, no alpha.
        std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        for (int i = 0; i < width * height; ++i) {
            const std::uint32_t p = expected.GetPixels()[i];
            ppm += static_cast<char>(p >> 16 & 0xFF);
            ppm += static_cast<char>(p >> 8 & 0xFF);
            ppm += static_cast<char>(p & 0xFF);
        }
        WriteFile(want, ppm);
    }
    CommandOutput("xwd -silent -id " + std::to_string(xid) + " | convert xwd:- -crop " + std::to_string(width) + "x" +
                  std::to_string(height) + "+0+0 +repage " + ShellQuote(shot));
    // compare writes the count to standard error and exits 1 when pictures differ.
    const std::string count = RunCommand("compare -metric AE -fuzz " + std::to_string(fuzzPercent) + "% " +
                                         ShellQuote(shot) + " " + ShellQuote(want) + " null: 2>&1");
    // Large counts come in exponent form; anything but a number is an error.
    if (count.empty() || count[0] < '0' || count[0] > '9') return -1;
    return static_cast<long>(std::strtod(count.c_str(), nullptr));
}

}  // namespace hx_test
