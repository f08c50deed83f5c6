#pragma once
// Layered tile bitmaps for the bitmap-tag tests: single-colour tiles of
// chosen palette indices, and pictures classified from real pixels.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteTiles.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace swf_test {

// Palette entry i: a colour whose fourth byte is 0.
inline const service_layer::bmp_processing::Palette& TestPalette() {
    static const service_layer::bmp_processing::Palette palette = [] {
        service_layer::bmp_processing::Palette p(service_layer::bmp_processing::kPaletteSize);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint32_t>(((i * 37 + 20) & 255) << 16 | ((i * 91 + 40) & 255) << 8 |
                                              ((i * 53 + 60) & 255));
        return p;
    }();
    return palette;
}

// One row of single-colour tiles of the given palette indices.
struct SingleColorBitmap {
    explicit SingleColorBitmap(const std::vector<std::uint8_t>& indices)
        : bitmap(hx::Point(static_cast<int>(indices.size()), 1)) {
        using namespace service_layer::bmp_processing;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            auto* tile = static_cast<SingleColorTile*>(MicroTile::Create(SINGLE_COLOR));
            hx::mem::MemoryAtomList list;
            list.push_back(&indices[i], 1);
            tile->Deserialize(list, TestPalette());
            bitmap.SetTile(hx::Point(static_cast<int>(i), 0), PALETTE_LAYER, tile);
        }
    }
    // The SWF colour-table entry of palette index i, as the walker prints it.
    static std::string Rgba(int i) {
        const std::uint32_t c = TestPalette()[static_cast<std::size_t>(i)];
        char text[16];
        std::snprintf(text, sizeof text, "%06xff", c & 0xFFFFFFu);
        return text;
    }

    service_layer::bmp_processing::LayeredBitmapEx bitmap;
};

// A picture of w x h tiles classified into a layered bitmap. Text-like: a
// light background with dark strokes in a few colours, all palette tiles;
// photo-like: smooth gradients, all true-colour tiles, then turned into the
// DCT layer.
struct PictureBitmap {
    PictureBitmap(int w, int h, bool photo)
        : source(w * 16, h * 16, false), bitmap(hx::Point(w, h)), reference(hx::Point(w, h)) {
        std::uint32_t* pixels = source.GetPixels();
        const int width = w * 16;
        for (int y = 0; y < h * 16; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t c;
                if (photo) {
                    // Channels stay within 0..255: no edge where a value wraps.
                    c = static_cast<std::uint32_t>((x * 255 / width) << 16 | ((y * 255 / (h * 16)) << 8) |
                                                   ((x + y) * 255 / (width + h * 16)));
                } else {
                    const bool stroke = (x % 7 == 2 && y % 16 > 3 && y % 16 < 13) || (y % 16 == 8 && x % 16 < 9);
                    c = stroke ? (x / 16 % 3 == 0 ? 0x202020u : (x / 16 % 3 == 1 ? 0x2040A0u : 0xA02020u))
                               : 0xF0F0E8u;
                }
                pixels[y * width + x] = c;
            }
        }
        service_layer::bmp_processing::ClassifyTile classifier;
        std::pair<hx::Rect, unsigned> rects[2];
        hx::BitArray bits[4] = {hx::BitArray(hx::Point(w, h)), hx::BitArray(hx::Point(w, h)),
                                hx::BitArray(hx::Point(w, h)), hx::BitArray(hx::Point(w, h))};
        classifier.AnalyzeRects(bitmap, rects, bits, hx::Point(), hx::Point(), hx::Region(hx::Rect(0, 0, width, h * 16)),
                                source, reference, 0, nullptr);
        if (photo) bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, w, h));
    }

    // The colour (0xRRGGBB) of source pixel (x, y).
    std::uint32_t Pixel(int x, int y) const { return source.GetPixels()[y * source.GetWidth() + x] & 0xFFFFFFu; }

    // The largest channel difference between rgb (width pixels across, rows
    // from the top) and the DCT layer's own decode (the same picture's DCT
    // tiles turned back into true colour), over the tiles given.
    int MaxDifference(const std::string& rgb, int width, const hx::Rect& tiles) const {
        const int w = source.GetWidth() / 16, h = source.GetHeight() / 16;
        PictureBitmap again(w, h, true);
        again.bitmap.TranscodeJpeg2TrueColor(hx::Rect(0, 0, w, h));
        hx::Bitmap decoded(source.GetWidth(), source.GetHeight(), false, 0);
        again.bitmap.PaintLayer(decoded, service_layer::bmp_processing::TRUECOLOR_LAYER);
        int worst = 0;
        for (int y = tiles.top * 16; y < tiles.bottom * 16; ++y) {
            for (int x = tiles.left * 16; x < tiles.right * 16; ++x) {
                const std::uint32_t c = decoded.GetPixels()[y * decoded.GetWidth() + x];
                const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
                for (int ch = 0; ch < 3; ++ch) {
                    const int ours = static_cast<int>((c >> (16 - 8 * ch)) & 255);
                    const int theirs = static_cast<unsigned char>(rgb[at + ch]);
                    worst = std::max(worst, std::abs(ours - theirs));
                }
            }
        }
        return worst;
    }

    hx::Bitmap source;
    service_layer::bmp_processing::LayeredBitmapEx bitmap;
    service_layer::bmp_processing::LayeredBitmapEx reference;
};

}  // namespace swf_test
