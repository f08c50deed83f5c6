// Seeds for bmp_load: pictures of both depths written by SaveBMPFile.
#include <string>

#include "../FuzzSupport.h"
#include "graphic/Bitmap.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (bool alpha : {false, true}) {
        // The height is one more than the width, so no picture is square and swapped dimensions
        // would show.
        for (int size : {1, 3, 7}) {
            hx::Bitmap b(size, size + 1, alpha);
            // Each pixel gets its own value; the last of the 7 by 8 picture is 56 * 0x01020304 =
            // 0x3870A8E0.
            for (int i = 0; i < size * (size + 1); ++i) b.GetPixels()[i] = 0x01020304u * static_cast<unsigned>(i + 1);
            const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
            b.SaveBMPFile(path);
        }
    }
    return 0;
}
