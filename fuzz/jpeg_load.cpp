// JPEG files from outside: a file is read whole or refused with the bitmap
// as it was, never ending the process; a picture read has alpha 0.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "graphic/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInput(data, size, ".jpg");
    hx::Bitmap bitmap(2, 3, true);
    const hx::ErrorID result = bitmap.LoadJPGFile(path);
    if (result != hx::NoError) {
        if (bitmap.GetWidth() != 2 || bitmap.GetHeight() != 3 || !bitmap.m_hasTransparencyChannel) abort();
        return 0;
    }
    if (bitmap.m_hasTransparencyChannel) abort();
    const std::int64_t pixels = static_cast<std::int64_t>(bitmap.GetWidth()) * bitmap.GetHeight();
    for (std::int64_t i = 0; i < pixels; ++i)
        if (bitmap.GetPixels()[i] >> 24 != 0) abort();
    return 0;
}
