#include "bitmap_compression/MicroTile.h"

#include <algorithm>

#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/PaletteTiles.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/ColorFilter.h"

namespace service_layer {
namespace bmp_processing {

const int g_bit_per_pixel_per_group[4] = {0, 1, 2, 4};

MicroTile* MicroTile::Create(COLOR_GROUP type) {
    switch (type) {
    case SINGLE_COLOR:
        return new SingleColorTile();
    case PALETTE_2:
        return new PaletteTile2();
    case PALETTE_4:
        return new PaletteTile4();
    case PALETTE_16:
        return new PaletteTile16();
    case TRUE_COLOR:
    case TRUE_COLOR_ALIAS:
        return new TrueColorTile();
    case DCT:
        return new DctTile();
    case REFERENCE:
        return new ReferenceTile();
    default:
        return nullptr;
    }
}

void MicroTile::Delete(MicroTile* tile) {
    if (!tile) return;
    switch (tile->GetType()) {
    case SINGLE_COLOR:
        delete static_cast<SingleColorTile*>(tile);
        break;
    case PALETTE_2:
        delete static_cast<PaletteTile2*>(tile);
        break;
    case PALETTE_4:
        delete static_cast<PaletteTile4*>(tile);
        break;
    case PALETTE_16:
        delete static_cast<PaletteTile16*>(tile);
        break;
    case TRUE_COLOR:
    case TRUE_COLOR_ALIAS:
        delete static_cast<TrueColorTile*>(tile);
        break;
    case DCT:
        delete static_cast<DctTile*>(tile);
        break;
    case REFERENCE:
        delete static_cast<ReferenceTile*>(tile);
        break;
    default:
        break;
    }
}

void MicroTile::CopyIn(const std::uint32_t*, int, const TileMask&) {}

FilterTable::FilterTable(const hx::ColorFilter& filter) : identity(true) {
    for (int c = 0; c < 4; ++c) {
        const auto channel = static_cast<hx::ColorFilter::Channel>(c);
        offset[c] = filter.Offset(channel);
        scale[c] = static_cast<std::uint16_t>(filter.Scale(channel));
        if (offset[c] != 0 || scale[c] != 256) identity = false;
    }
}

std::uint32_t FilterTable::Apply(std::uint32_t c) const {
    std::uint32_t f = 0;
    for (int ch = 0; ch < 4; ++ch) {
        int v = static_cast<int>((c >> (8 * ch)) & 0xFFu) + offset[ch];
        v = std::min(std::max(v, 0), 255);
        v = std::min(v * scale[ch] / 256, 255);
        f |= static_cast<std::uint32_t>(v) << (8 * ch);
    }
    return f;
}

bool HasSimdSupport() { return false; }

int AsmCopyOut(COLOR_GROUP, std::uint32_t*, int, const void*, const void*, const void*) { return 0; }

}  // namespace bmp_processing
}  // namespace service_layer
