#pragma once
// DctTile: the quantised DCT coefficients of one tile, the minimum coded
// unit of a JPEG image sampled 2 x 2, 1 x 1, 1 x 1: six blocks of 64
// coefficients (luma row 0 left and right, luma row 1 left and right, blue
// difference, red difference), each in libjpeg's row-major block order.
// DCT tiles are never drawn: the transcoder turns them back into true-colour
// tiles first, so the pixel operations do nothing.

#include <cstdint>

#include "bitmap_compression/MicroTile.h"

// libjpeg's types, declared only: its header stays in the .cpp files.
struct jpeg_compress_struct;
struct jpeg_decompress_struct;
struct jvirt_barray_control;

namespace service_layer {
namespace bmp_processing {

class DctTile final : public MicroTile, public TilePool<DctTile> {
public:
    static constexpr int kBlockSize = 64;
    static constexpr int kBlocks = 6;
    static constexpr int kCoefficients = kBlocks * kBlockSize;

    // All coefficients 0.
    DctTile() : mCoefficients{} {}

    void CopyIn(const std::uint32_t*, int, const TileMask&) override {}
    void CopyOut(std::uint32_t*, int, const TileMask&, const hx::ColorFilter&) const override {}
    // True when other is a DCT tile with the same coefficients; the mask is not consulted.
    bool Equals(const MicroTile& other, const TileMask& mask) const override;
    MicroTile* Clone() const override;
    COLOR_GROUP GetType() const override { return DCT; }
    // The coefficients as 768 bytes, least significant byte first.
    void UpdateHash(hx::Crc16& crc) const override;
    bool CheckConsistency() const override { return true; }

    // True when every value of the 64-coefficient block lies in -2047..2047.
    bool CheckInput(const std::int16_t* block) const;

    // Coefficient transfer with libjpeg's coefficient arrays (one per
    // component) of an image made of tiles, this tile being the minimum coded
    // unit at (column, row). The image must be sampled 2 x 2, 1 x 1, 1 x 1.
    void CopyOutCoeff(jvirt_barray_control** arrays, jpeg_compress_struct* codec, int column, int row) const;
    void CopyInCoeff(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int column);
    // Adds the decoded values to the stored ones (16-bit wrap-around).
    void CopyInDeltaCoeff(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int column);
    // Writes this - reference for each coefficient (16-bit wrap-around), so
    // a reader holding the reference adds it back; adds the count of
    // differing coefficients to changed and of equal non-zero ones to equal.
    void CopyOutDeltaCoeff(jvirt_barray_control** arrays, jpeg_compress_struct* codec, const DctTile& reference,
                           int column, int row, int* changed, int* equal) const;

    // One MCU row of libjpeg's coefficient arrays of an image sampled 2 x 2,
    // 1 x 1, 1 x 1, as four block rows in tile block order: luma rows 0 and
    // 1 (the tile in column c owns blocks 2 c and 2 c + 1 of each), then blue
    // and red difference (block c). A batch fetches its row once and moves
    // every tile through it.
    struct McuRow {
        std::int16_t* rows[4];
    };
    static McuRow AccessRow(jvirt_barray_control** arrays, jpeg_compress_struct* codec, int row);
    static McuRow AccessRow(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int row);
    // The same transfers as above, for the tile in column of a fetched row.
    void CopyOutCoeff(const McuRow& mcu, int column) const;
    void CopyInCoeff(const McuRow& mcu, int column);
    void CopyInDeltaCoeff(const McuRow& mcu, int column);
    void CopyOutDeltaCoeff(const McuRow& mcu, const DctTile& reference, int column, int* changed, int* equal) const;

    std::int16_t* Coefficients() { return mCoefficients; }
    const std::int16_t* Coefficients() const { return mCoefficients; }

private:
    std::int16_t mCoefficients[kCoefficients];
};

}  // namespace bmp_processing
}  // namespace service_layer
