#pragma once
// What the tile classifier knows of one pixel of the tile it classifies; a
// tile's 256 descriptions form a table in row order.

#include <cstdint>

namespace service_layer {
namespace bmp_processing {

struct PixelDescription {
    std::uint32_t color = 0;
    std::int32_t edgeStrength = 0;  // summed distance to the neighbours inside the tile
    std::int32_t cloudId = 0;       // the id the tile clouds returned for the pixel
    std::uint8_t edge = 0;          // 1 when the edge strength exceeds 25000
};

}  // namespace bmp_processing
}  // namespace service_layer
