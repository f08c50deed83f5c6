/*
 * Moves an iterator and a byte count forward in step over the list; the integer reads all go
 * through Read, and only Commit changes the list.
 */
#include "mem/CheckedReader.h"

#include <utility>

namespace hx {
namespace mem {

CheckedReader::CheckedReader(MemoryAtomList& list) : mList(list), mPosition(list.begin()) {}

bool CheckedReader::Read(void* out, std::uint32_t n) {
    if (n > Remaining()) return false;
    mPosition >> std::make_pair(out, n);
    mConsumed += n;
    return true;
}

bool CheckedReader::ReadU16(std::uint16_t& value) {
    std::uint8_t b[2];
    if (!Read(b, sizeof b)) return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool CheckedReader::ReadU32(std::uint32_t& value) {
    std::uint8_t b[4];
    if (!Read(b, sizeof b)) return false;
    value = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}

bool CheckedReader::ReadLength(std::uint32_t& count, std::uint32_t itemBytes) {
    if (Remaining() < 4) return false;
    const MemoryAtomList::iterator start = mPosition;
    std::uint32_t n = 0;
    ReadU32(n);
    // Multiplied in 64 bits: 0x40000000 items of 4 bytes make 2^32, which would wrap to 0 in 32
    // bits and pass.
    if (static_cast<std::uint64_t>(n) * itemBytes > Remaining()) {
        // Undoes the 4 bytes of the count in both position and mConsumed; the caller's count stays
        // unwritten.
        mPosition = start;
        mConsumed -= 4;
        return false;
    }
    count = n;
    return true;
}

void CheckedReader::Commit() {
    mList.pop_front(mConsumed);
    // Both restart at the new front, so a later Commit removes only bytes read after this one.
    mConsumed = 0;
    mPosition = mList.begin();
}

}  // namespace mem
}  // namespace hx
