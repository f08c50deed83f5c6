/*
 * Turns a walk over tile positions into skip and run codes, and back. When writing, AddPosition
 * counts the current skip and run, and the first gap after a run sends the finished pair through
 * Emit to Encode; Finish must follow the last position, because one pair is still pending then.
 * When reading, GetNextTile counts the same two numbers down and decodes another code once both
 * are zero. The constructor fixes the direction, as the other direction's pointer stays null.
 */
#include "bitmap_compression/ProcessTileFrequency.h"

#include <algorithm>
#include <cstring>

#include "BitHelpers.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {
namespace bmp_processing {

// The prefixes 00, 01, 10, 1100, 1101, 1110 and 1111 cover each possible first byte exactly once,
// so the reader always finds a row. Row widths add up to 8, 16 or 32 bits in rising order, so the
// first fit is also the shortest.
const ProcessTileFrequency::CodeRow ProcessTileFrequency::g_ActiveCodePage[7] = {
    {0, 2, 5, 1}, {1, 2, 4, 2}, {2, 2, 1, 5}, {12, 4, 3, 9}, {13, 4, 9, 3}, {14, 4, 6, 6}, {15, 4, 14, 14},
};

int ProcessTileFrequency::Encode(std::uint32_t skip, std::uint32_t run, std::uint8_t* out) {
    if (run == 0) return 0;
    const int skipLength = hx::leadingOne(skip), runLength = hx::leadingOne(run - 1);
    for (const CodeRow& row : g_ActiveCodePage) {
        if (row.skipBits < skipLength || row.runBits < runLength) continue;
        const int bits = row.prefixBits + row.skipBits + row.runBits;
        // The run is stored minus one. Skip 40 with run 3 needs 6 and 2 bits, first fits the row
        // with prefix 13 and gives 13 << 12 | 40 << 3 | 2 = 0xD142, written as D1 42.
        const std::uint32_t value =
            row.prefix << (row.skipBits + row.runBits) | skip << row.runBits | (run - 1);
        const int bytes = bits / 8;
        for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
        return bytes;
    }
    return 0;
}

ProcessTileFrequency::ProcessTileFrequency(std::vector<std::uint8_t>& out) : mOut(&out) {}

ProcessTileFrequency::ProcessTileFrequency(hx::mem::MemoryAtomList& in) : mIn(&in) {}

void ProcessTileFrequency::Emit(std::uint32_t skip, std::uint32_t run) {
    // A long run goes as full runs after the skip, then the rest with no skip.
    while (run > kMaxRun) {
        Emit(skip, kMaxRun);
        skip = 0;
        run -= kMaxRun;
    }
    std::uint8_t code[4];
    const int n = Encode(skip, run, code);
    if (n == 0) {
        mFailed = true;
        return;
    }
    mOut->insert(mOut->end(), code, code + n);
}

void ProcessTileFrequency::AddPosition(bool written) {
    if (written) {
        if (mInSkip) {
            mInSkip = false;
            mRun = 1;
        } else {
            ++mRun;
        }
        ++mTiles;
    } else if (mInSkip) {
        ++mSkip;
    } else {
        Emit(mSkip, mRun);
        mSkip = 1;
        mRun = 0;
        mInSkip = true;
    }
}

bool ProcessTileFrequency::Finish() {
    if (mRun > 0)
        Emit(mSkip, mRun);
    else if (mSkip > 0)
        Emit(mSkip, 1);
    mSkip = mRun = 0;
    return !mFailed;
}

bool ProcessTileFrequency::Refill() {
    const std::uint32_t unread = mFill - mPosition;
    // A code has at most 4 bytes, so more than 4 unread ones are enough. Otherwise up to 4
    // leftovers plus at most 124 new bytes fit the 128-byte buffer. The list is read ahead of
    // decoding, so its size does not tell where the codes end.
    if (unread > 4 || mIn->size() == 0) return true;
    std::memmove(mBuffer, mBuffer + mPosition, unread);
    const std::uint32_t take = std::min<std::uint32_t>(mIn->size(), sizeof(mBuffer) - 4);
    mIn->pop_front(mBuffer + unread, take);
    mFill = unread + take;
    mPosition = 0;
    return true;
}

int ProcessTileFrequency::GetNextTile() {
    for (;;) {
        if (mSkip > 0) {
            --mSkip;
            return 0;
        }
        if (mRun > 0) {
            --mRun;
            ++mTiles;
            return 1;
        }
        Refill();
        if (mPosition >= mFill) return -1;
        const std::uint8_t first = mBuffer[mPosition];
        const CodeRow* row = nullptr;
        for (const CodeRow& r : g_ActiveCodePage) {
            if (static_cast<std::uint32_t>(first >> (8 - r.prefixBits)) == r.prefix) {
                row = &r;
                break;
            }
        }
        const int bytes = (row->prefixBits + row->skipBits + row->runBits) / 8;
        // A code cut off at the end leaves mPosition where it was, so it is not half consumed.
        if (mFill - mPosition < static_cast<std::uint32_t>(bytes)) return -1;
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | mBuffer[mPosition + i];
        mPosition += static_cast<std::uint32_t>(bytes);
        mRun = (value & ((1u << row->runBits) - 1)) + 1;
        mSkip = (value >> row->runBits) & ((1u << row->skipBits) - 1);
    }
}

}  // namespace bmp_processing
}  // namespace service_layer
