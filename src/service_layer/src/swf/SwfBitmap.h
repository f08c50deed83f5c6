#pragma once
// swf::Bitmap: one rectangle of one layer of a layered tile bitmap as an SWF
// bitmap tag in a movie clip. The palette layer becomes DefineBitsLossless2
// (format 3): a colour table of the used entries (red, green, blue, alpha =
// 255 - the colour's fourth byte), then one index byte per pixel, rows from
// the top, 16 bytes per tile across, all deflated as one zlib stream (level
// 4, window bits 14, memory level 7) on the process-wide compressor, whose
// lock is held until the tag is appended. Two entries are reserved:
//   253  0xFF55FF  a place inside the filter without a tile, and the pixels
//                  a palette tile masks out
//   254  0xFF56FF  a place outside the filter
// The DCT layer becomes DefineBitsJPEG2: one baseline JPEG with its tables,
// filler tiles where no tile is coded. Tag layouts: SwfTags.h.

#include <cstdint>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "graphic/Rect.h"
#include "mem/BitArray.h"

namespace swf {

class SwfMovieClip;

class Bitmap {
public:
    static constexpr std::uint32_t kAbsentColor = 0xFF55FF;
    static constexpr std::uint32_t kFilteredColor = 0xFF56FF;
    static constexpr std::uint8_t kAbsentIndex = 253;
    static constexpr std::uint8_t kFilteredIndex = 254;

    // Writes the tiles of layer inside rect (tile units) selected by filter
    // as one bitmap tag into clip; returns its character id, or 0 when
    // nothing was written (a layer other than palette and DCT, no DCT data,
    // a rectangle wider or taller than a tag holds, no character id left).
    static std::uint16_t SerializeBitmap(SwfMovieClip& clip, const hx::Rect& rect,
                                         const service_layer::bmp_processing::LayeredBitmapEx& bitmap,
                                         service_layer::bmp_processing::LAYER layer, const hx::BitArray& filter);
};

}  // namespace swf
