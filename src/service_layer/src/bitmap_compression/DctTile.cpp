#include "bitmap_compression/DctTile.h"

#include <cstring>

#include "Crc16.h"

namespace service_layer {
namespace bmp_processing {

bool DctTile::Equals(const MicroTile& other, const TileMask&) const {
    if (other.GetType() != DCT) return false;
    return std::memcmp(mCoefficients, static_cast<const DctTile&>(other).mCoefficients, sizeof(mCoefficients)) == 0;
}

MicroTile* DctTile::Clone() const {
    DctTile* copy = new DctTile();
    std::memcpy(copy->mCoefficients, mCoefficients, sizeof(mCoefficients));
    return copy;
}

void DctTile::UpdateHash(hx::Crc16& crc) const { crc.crc16_update(mCoefficients, sizeof(mCoefficients)); }

bool DctTile::CheckInput(const std::int16_t* block) const {
    // More than 11 significant bits cannot come out of a baseline DCT.
    for (int i = 0; i < kBlockSize; ++i) {
        if (block[i] >= 2048 || block[i] <= -2048) return false;
    }
    return true;
}

}  // namespace bmp_processing
}  // namespace service_layer
