// BMP files from outside: a file is read whole or refused with the bitmap
// as it was; a picture read saves and reads back to the same pixels.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "graphic/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInput(data, size, ".bmp");
    hx::Bitmap bitmap(2, 3, true);
    const int step = size > 0 ? 1 + data[size - 1] % 3 : 1;
    const hx::ErrorID result = bitmap.LoadBMPFile(path, step, step, size > 1 && (data[size - 2] & 1));
    if (result != hx::NoError) {
        if (bitmap.GetWidth() != 2 || bitmap.GetHeight() != 3) abort();
        return 0;
    }
    if (bitmap.GetWidth() % step != 0 || bitmap.GetHeight() % step != 0) abort();
    if (static_cast<std::int64_t>(bitmap.GetWidth()) * bitmap.GetHeight() > 1 << 22) return 0;
    if (bitmap.SaveBMPFile(path) != hx::NoError) abort();
    hx::Bitmap back(1, 1, true);
    if (back.LoadBMPFile(path, 1, 1, false) != hx::NoError) abort();
    hx::Point where;
    if (back.GetWidth() != bitmap.GetWidth() || back.GetHeight() != bitmap.GetHeight() || !back.Equal(bitmap, where))
        abort();
    return 0;
}
