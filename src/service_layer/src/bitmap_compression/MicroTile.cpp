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

namespace {

// Ends tile's life as a T and returns its storage.
template <class T>
void* Destroy(MicroTile* tile) {
    T* const object = static_cast<T*>(tile);
    void* const storage = object;
    object->~T();
    return storage;
}

}  // namespace

void TileDisposal::Delete(MicroTile* tile) {
    if (!tile) return;
    int kind = tile->GetType();
    void* storage;
    switch (kind) {
    case SINGLE_COLOR:
        storage = Destroy<SingleColorTile>(tile);
        break;
    case PALETTE_2:
        storage = Destroy<PaletteTile2>(tile);
        break;
    case PALETTE_4:
        storage = Destroy<PaletteTile4>(tile);
        break;
    case PALETTE_16:
        storage = Destroy<PaletteTile16>(tile);
        break;
    case TRUE_COLOR:
    case TRUE_COLOR_ALIAS:
        kind = TRUE_COLOR;
        storage = Destroy<TrueColorTile>(tile);
        break;
    case DCT:
        storage = Destroy<DctTile>(tile);
        break;
    case REFERENCE:
        storage = Destroy<ReferenceTile>(tile);
        break;
    default:
        return;
    }
    mWaiting[kind][mCount[kind]++] = storage;
    if (mCount[kind] == kBatch) FlushKind(kind);
}

void TileDisposal::Flush() {
    for (int kind = 0; kind < kKinds; ++kind) FlushKind(kind);
}

void TileDisposal::FlushKind(int kind) {
    const std::size_t n = static_cast<std::size_t>(mCount[kind]);
    if (n == 0) return;
    mCount[kind] = 0;
    switch (kind) {
    case SINGLE_COLOR:
        SingleColorTile::DeallocateMany(mWaiting[kind], n);
        break;
    case PALETTE_2:
        PaletteTile2::DeallocateMany(mWaiting[kind], n);
        break;
    case PALETTE_4:
        PaletteTile4::DeallocateMany(mWaiting[kind], n);
        break;
    case PALETTE_16:
        PaletteTile16::DeallocateMany(mWaiting[kind], n);
        break;
    case TRUE_COLOR:
        TrueColorTile::DeallocateMany(mWaiting[kind], n);
        break;
    case DCT:
        DctTile::DeallocateMany(mWaiting[kind], n);
        break;
    case REFERENCE:
        ReferenceTile::DeallocateMany(mWaiting[kind], n);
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
