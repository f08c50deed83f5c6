#include "bitmap_compression/DctTile.h"

#include <cstdio>
#include <cstring>

// After <cstdio>: the codec's header needs FILE and size_t.
#include <jpeglib.h>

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

namespace {

// Calls f(block of the tile, block of the image) for each block of the MCU
// at (column, row): v block rows of h blocks per component, in tile order.
template <class F>
void ForEachBlock(jvirt_barray_ptr* arrays, j_common_ptr codec, jpeg_component_info* components, int column, int row,
                  bool writable, F f) {
    int block = 0;
    for (int k = 0; k < 3; ++k) {
        const int h = components[k].h_samp_factor;
        const int v = components[k].v_samp_factor;
        JBLOCKARRAY rows = (*codec->mem->access_virt_barray)(codec, arrays[k], static_cast<JDIMENSION>(row * v),
                                                             static_cast<JDIMENSION>(v), writable ? TRUE : FALSE);
        for (int i = 0; i < v; ++i)
            for (int j = 0; j < h; ++j) f(block++, rows[i][column * h + j]);
    }
}

}  // namespace

void DctTile::CopyOutCoeff(jvirt_barray_control** arrays, jpeg_compress_struct* codec, int column, int row) const {
    ForEachBlock(arrays, reinterpret_cast<j_common_ptr>(codec), codec->comp_info, column, row, true,
                 [&](int b, JCOEF* out) { std::memcpy(out, mCoefficients + b * kBlockSize, kBlockSize * sizeof(JCOEF)); });
}

void DctTile::CopyInCoeff(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int column) {
    ForEachBlock(arrays, reinterpret_cast<j_common_ptr>(codec), codec->comp_info, column, 0, false,
                 [&](int b, const JCOEF* in) { std::memcpy(mCoefficients + b * kBlockSize, in, kBlockSize * sizeof(JCOEF)); });
}

void DctTile::CopyInDeltaCoeff(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int column) {
    ForEachBlock(arrays, reinterpret_cast<j_common_ptr>(codec), codec->comp_info, column, 0, false,
                 [&](int b, const JCOEF* in) {
                     std::int16_t* mine = mCoefficients + b * kBlockSize;
                     for (int i = 0; i < kBlockSize; ++i)
                         mine[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(mine[i]) +
                                                             static_cast<std::uint16_t>(in[i]));
                 });
}

void DctTile::CopyOutDeltaCoeff(jvirt_barray_control** arrays, jpeg_compress_struct* codec, const DctTile& reference,
                                int column, int row, int* changed, int* equal) const {
    ForEachBlock(arrays, reinterpret_cast<j_common_ptr>(codec), codec->comp_info, column, row, true,
                 [&](int b, JCOEF* out) {
                     const std::int16_t* mine = mCoefficients + b * kBlockSize;
                     const std::int16_t* theirs = reference.mCoefficients + b * kBlockSize;
                     for (int i = 0; i < kBlockSize; ++i) {
                         out[i] = static_cast<JCOEF>(static_cast<std::uint16_t>(mine[i]) -
                                                     static_cast<std::uint16_t>(theirs[i]));
                         if (mine[i] != theirs[i]) {
                             if (changed) ++*changed;
                         } else if (mine[i] != 0 && equal) {
                             ++*equal;
                         }
                     }
                 });
}

}  // namespace bmp_processing
}  // namespace service_layer
