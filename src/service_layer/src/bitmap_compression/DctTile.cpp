/*
 * Moves quantised coefficients between tiles and libjpeg's coefficient arrays, either whole or as
 * differences from a reference tile. Access fetches the block rows of one MCU row, ForEachRow
 * finds a tile's share of them from its column, and each copy method supplies the operation for
 * those runs. The overloads that take arrays fetch the row themselves and then forward to the row
 * versions.
 */
#include "bitmap_compression/DctTile.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

// After <cstdio>: the codec's header needs FILE and size_t.
#include <jpeglib.h>

#include "Crc16.h"

namespace service_layer {
namespace bmp_processing {

bool DctTile::Equals(const MicroTile& other, const TileMask&) const {
    // Must come before the cast, which is valid only for a DctTile.
    if (other.GetType() != DCT) return false;
    return std::memcmp(mCoefficients, static_cast<const DctTile&>(other).mCoefficients, sizeof(mCoefficients)) == 0;
}

// The caller owns the returned tile.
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

// A tile's part of each block row: its two luma blocks in each luma row,
// its one block in each colour difference row.
constexpr int kLumaPair = 2 * DctTile::kBlockSize;
constexpr int kChroma = DctTile::kBlockSize;

// Collects pointers to the first coefficient of each block row. For row 3, luma has a vertical
// factor of 2 and gives block rows 6 and 7, while each colour difference gives block row 3. The
// pointers hold only until the same array is accessed again, so a McuRow must not be kept across
// another fetch.
DctTile::McuRow Access(jvirt_barray_ptr* arrays, j_common_ptr codec, const jpeg_component_info* components, int row,
                       bool writable) {
    DctTile::McuRow mcu{};
    int next = 0;
    for (int k = 0; k < 3; ++k) {
        const int v = components[k].v_samp_factor;
        // Asking for write access lets libjpeg hand out rows that have not been filled yet; a read
        // of such rows is a fatal error there.
        JBLOCKARRAY rows = (*codec->mem->access_virt_barray)(codec, arrays[k], static_cast<JDIMENSION>(row * v),
                                                             static_cast<JDIMENSION>(v), writable ? TRUE : FALSE);
        // Sampling factors 2, 1 and 1 fill the four entries exactly; the bound on next keeps
        // taller factors from writing past them.
        for (int i = 0; i < v && next < 4; ++i) mcu.rows[next++] = rows[i][0];
    }
    return mcu;
}

// Calls f(tile coefficients, row coefficients, count) for the tile's part
// of each block row; the counts are constants, so each copy is inlined.
template <class F>
void ForEachRow(const DctTile::McuRow& mcu, int column, F f) {
    // Blocks of a row lie one after another, so a column is a plain offset. Column 3 starts at
    // coefficient 384 (block 6) in the luma rows and at 192 (block 3) in the colour rows. Within
    // the tile the four runs start at 0, 128, 256 and 320.
    f(0, mcu.rows[0] + column * kLumaPair, std::integral_constant<int, kLumaPair>());
    f(kLumaPair, mcu.rows[1] + column * kLumaPair, std::integral_constant<int, kLumaPair>());
    f(2 * kLumaPair, mcu.rows[2] + column * kChroma, std::integral_constant<int, kChroma>());
    f(2 * kLumaPair + kChroma, mcu.rows[3] + column * kChroma, std::integral_constant<int, kChroma>());
}

}  // namespace

DctTile::McuRow DctTile::AccessRow(jvirt_barray_control** arrays, jpeg_compress_struct* codec, int row) {
    return Access(arrays, reinterpret_cast<j_common_ptr>(codec), codec->comp_info, row, true);
}

DctTile::McuRow DctTile::AccessRow(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int row) {
    return Access(arrays, reinterpret_cast<j_common_ptr>(codec), codec->comp_info, row, false);
}

void DctTile::CopyOutCoeff(const McuRow& mcu, int column) const {
    ForEachRow(mcu, column, [&](int offset, std::int16_t* out, auto n) {
        std::memcpy(out, mCoefficients + offset, n * sizeof(std::int16_t));
    });
}

void DctTile::CopyInCoeff(const McuRow& mcu, int column) {
    ForEachRow(mcu, column, [&](int offset, const std::int16_t* in, auto n) {
        std::memcpy(mCoefficients + offset, in, n * sizeof(std::int16_t));
    });
}

void DctTile::CopyInDeltaCoeff(const McuRow& mcu, int column) {
    ForEachRow(mcu, column, [&](int offset, const std::int16_t* in, auto n) {
        std::int16_t* mine = mCoefficients + offset;
        // Undoes CopyOutDeltaCoeff even when the difference wrapped: 32767 against a reference of
        // -1 is sent as -32768, and adding that to -1 gives 32767 again.
        for (int i = 0; i < n; ++i)
            mine[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(mine[i]) + static_cast<std::uint16_t>(in[i]));
    });
}

void DctTile::CopyOutDeltaCoeff(const McuRow& mcu, const DctTile& reference, int column, int* changed,
                                int* equal) const {
    ForEachRow(mcu, column, [&](int offset, std::int16_t* out, auto n) {
        const std::int16_t* mine = mCoefficients + offset;
        const std::int16_t* theirs = reference.mCoefficients + offset;
        for (int i = 0; i < n; ++i) {
            out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(mine[i]) - static_cast<std::uint16_t>(theirs[i]));
            // With 5, 0, 3 against 5, 0, 1 the output is 0, 0, 2, and changed and equal each rise
            // by one; a pair of zeros counts in neither. The null test for changed is nested so
            // that a differing value cannot fall through to the equal branch. Both counters
            // accumulate over calls, so the caller sets their starting values.
            if (mine[i] != theirs[i]) {
                if (changed) ++*changed;
            } else if (mine[i] != 0 && equal) {
                ++*equal;
            }
        }
    });
}

// Suits images of several tile rows, since a McuRow covers only one; the row is fetched anew for
// each tile.
void DctTile::CopyOutCoeff(jvirt_barray_control** arrays, jpeg_compress_struct* codec, int column, int row) const {
    CopyOutCoeff(AccessRow(arrays, codec, row), column);
}

void DctTile::CopyInCoeff(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int column) {
    // Row 0 is fixed, so this reads only from the first MCU row of the decoded image.
    CopyInCoeff(AccessRow(arrays, codec, 0), column);
}

void DctTile::CopyInDeltaCoeff(jvirt_barray_control** arrays, jpeg_decompress_struct* codec, int column) {
    CopyInDeltaCoeff(AccessRow(arrays, codec, 0), column);
}

void DctTile::CopyOutDeltaCoeff(jvirt_barray_control** arrays, jpeg_compress_struct* codec, const DctTile& reference,
                                int column, int row, int* changed, int* equal) const {
    CopyOutDeltaCoeff(AccessRow(arrays, codec, row), reference, column, changed, equal);
}

}  // namespace bmp_processing
}  // namespace service_layer
