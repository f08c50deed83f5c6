#pragma once
// Owns a tile for the length of a test and deletes it the only way tiles go.

#include "bitmap_compression/MicroTile.h"

namespace tile_test {

template <class T>
struct TileHolder {
    explicit TileHolder(service_layer::bmp_processing::COLOR_GROUP type)
        : tile(static_cast<T*>(service_layer::bmp_processing::MicroTile::Create(type))) {}
    explicit TileHolder(service_layer::bmp_processing::MicroTile* t) : tile(static_cast<T*>(t)) {}
    ~TileHolder() { service_layer::bmp_processing::MicroTile::Delete(tile); }
    TileHolder(const TileHolder&) = delete;
    TileHolder& operator=(const TileHolder&) = delete;
    T* operator->() const { return tile; }
    T& operator*() const { return *tile; }
    T* tile;
};

}  // namespace tile_test
