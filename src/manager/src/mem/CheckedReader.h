#pragma once
// hx::mem::CheckedReader: reads a wire form from the front of a byte buffer
// without taking anything from it until Commit. Every read first checks that
// its bytes are there, so a reader that meets a short or oversized length
// stops with the buffer as it was. Values are little-endian.

#include <cstdint>

#include "mem/MemoryAtomList.h"

namespace hx {
namespace mem {

class CheckedReader {
public:
    explicit CheckedReader(MemoryAtomList& list);

    // Bytes not read yet, and bytes read so far.
    std::uint32_t Remaining() const { return mList.size() - mConsumed; }
    std::uint32_t Consumed() const { return mConsumed; }

    // Copies n bytes to out and moves on; false, reading nothing, when fewer remain.
    bool Read(void* out, std::uint32_t n);
    bool ReadU16(std::uint16_t& value);
    bool ReadU32(std::uint32_t& value);
    // Reads a 32-bit count of items of itemBytes bytes each and checks that
    // all of them follow; false, reading nothing, otherwise.
    bool ReadLength(std::uint32_t& count, std::uint32_t itemBytes = 1);
    // Removes the bytes read from the front of the list.
    void Commit();

private:
    MemoryAtomList& mList;
    MemoryAtomList::iterator mPosition;
    std::uint32_t mConsumed = 0;
};

}  // namespace mem
}  // namespace hx
