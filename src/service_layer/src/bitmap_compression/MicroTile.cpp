/*
 * Creates and destroys tiles by their type number and holds the arithmetic of the colour filter.
 * Since tiles have no virtual destructor, creation, deletion and batched disposal all go through
 * one switch that turns a type into a class and calls back with a typed pointer. TileDisposal ends
 * a tile's life at once but parks its storage per class until a batch is full or Flush is called.
 * FilterTable reads a filter once so that copy loops can apply it pixel by pixel.
 */
#include "bitmap_compression/MicroTile.h"

#include <algorithm>
#include <type_traits>

#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/PaletteTiles.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/ColorFilter.h"

namespace service_layer {
namespace bmp_processing {

const int g_bit_per_pixel_per_group[4] = {0, 1, 2, 4};

namespace {

// Calls visit with a null pointer of the class that holds tiles of type kind
// (the alias is held as true colour); false, and no call, for a type outside
// them. The one place that maps a tile's type to its class.
template <class Visit>
bool ForTileClass(int kind, Visit&& visit) {
    switch (kind) {
    case SINGLE_COLOR:
        visit(static_cast<SingleColorTile*>(nullptr));
        return true;
    case PALETTE_2:
        visit(static_cast<PaletteTile2*>(nullptr));
        return true;
    case PALETTE_4:
        visit(static_cast<PaletteTile4*>(nullptr));
        return true;
    case PALETTE_16:
        visit(static_cast<PaletteTile16*>(nullptr));
        return true;
    case TRUE_COLOR:
    case TRUE_COLOR_ALIAS:
        visit(static_cast<TrueColorTile*>(nullptr));
        return true;
    case DCT:
        visit(static_cast<DctTile*>(nullptr));
        return true;
    case REFERENCE:
        visit(static_cast<ReferenceTile*>(nullptr));
        return true;
    default:
        return false;
    }
}

template <class Pointer>
using ClassOf = typename std::remove_pointer<Pointer>::type;

}  // namespace

MicroTile* MicroTile::Create(COLOR_GROUP type) {
    MicroTile* tile = nullptr;
    ForTileClass(type, [&](auto* kind) { tile = new ClassOf<decltype(kind)>(); });
    return tile;
}

void MicroTile::Delete(MicroTile* tile) {
    if (!tile) return;
    // The type is read while the tile is still alive, and the cast back to the exact class makes
    // delete run the right destructor and use the right pool.
    ForTileClass(tile->GetType(), [&](auto* kind) { delete static_cast<decltype(kind)>(tile); });
}

void TileDisposal::Delete(MicroTile* tile) {
    if (!tile) return;
    int kind = tile->GetType();
    if (kind == TRUE_COLOR_ALIAS) kind = TRUE_COLOR;  // waits with the class it is held in
    void* storage = nullptr;
    const bool known = ForTileClass(kind, [&](auto* type) {
        using Tile = ClassOf<decltype(type)>;
        Tile* const object = static_cast<Tile*>(tile);
        storage = object;
        // Only the destructor runs; the storage address of the full class is kept for the pool.
        object->~Tile();
    });
    if (!known) return;
    mWaiting[kind][mCount[kind]++] = storage;
    // Flushing as the last place is filled keeps the count below kBatch between calls, so the
    // store above stays in bounds.
    if (mCount[kind] == kBatch) FlushKind(kind);
}

void TileDisposal::Flush() {
    for (int kind = 0; kind < kKinds; ++kind) FlushKind(kind);
}

void TileDisposal::FlushKind(int kind) {
    const std::size_t n = static_cast<std::size_t>(mCount[kind]);
    if (n == 0) return;
    mCount[kind] = 0;
    ForTileClass(kind, [&](auto* type) { ClassOf<decltype(type)>::DeallocateMany(mWaiting[kind], n); });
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

// The offset comes first, then a clamp, then the scale in 256ths. A channel of 100 with offset 20
// and scale 128 becomes 120, then 60; 200 with offset 100 is held at 255 before scaling.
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
