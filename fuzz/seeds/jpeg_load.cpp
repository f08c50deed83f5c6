// Seeds for jpeg_load: pictures written by SaveJPGFile.
#include <string>

#include "graphic/Bitmap.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (int w : {1, 8, 17, 40}) {
        // The heights follow from integer division: widths 1, 8, 17 and 40 give heights 1, 5, 9
        // and 21.
        hx::Bitmap b(w, w / 2 + 1, false);
        // Seven colours repeat across the rows; the largest, 0x0060C120, leaves the top byte zero.
        for (int i = 0; i < b.GetWidth() * b.GetHeight(); ++i) b.GetPixels()[i] = 0x00102030u * static_cast<unsigned>(i % 7);
        b.SaveJPGFile(std::string(argv[1]) + "/seed" + std::to_string(n++));
    }
    return 0;
}
