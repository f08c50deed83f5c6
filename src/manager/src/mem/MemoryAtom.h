#pragma once
// hx::mem::MemoryAtom: one link of a byte buffer's chain, a slice (data,
// length) of a reference-counted block. The next link holds a reference, the
// previous link does not. An atom without a block is empty (no data, length 0).
// Lists share chains (mem/MemoryAtomList.h): an atom counted more than once
// may be read by several lists on several threads, and none changes it.

#include <cstdint>
#include <iosfwd>

#include "mem/CachingAllocator.h"
#include "mem/VirtualMemoryBlock.h"
#include "smart_ptr.h"

namespace hx {
namespace mem {

// Payload bytes of every buffer block.
constexpr std::uint32_t kMemoryBlockBytes = 8140;
typedef VirtualMemoryBlock<kMemoryBlockBytes> MemoryBlock;

class MemoryAtom : public smart_ptr::Obj, public CachingAllocator<MemoryAtom, 2, 16350> {
public:
    // An empty atom: no block, no data, length 0.
    MemoryAtom() {}
    // The slice of length bytes at data inside block's payload.
    MemoryAtom(char* data, std::uint32_t length, const smart_ptr::Ptr<MemoryBlock>& block)
        : mData(data), mLength(length), mBlock(block) {}
    // Frees the atoms after it that nothing else holds one by one, so a chain
    // of any length goes without recursion.
    ~MemoryAtom() override;
    MemoryAtom(const MemoryAtom&) = delete;
    MemoryAtom& operator=(const MemoryAtom&) = delete;

    // Lets the next atom's previous link skip this atom.
    void UnlinkRight();
    // True when the atom is empty without a block, or its slice lies inside its block.
    bool CheckIntegrity() const;

    smart_ptr::Ptr<MemoryAtom> mNext;  // the atom to the right, counted; null at the end
    MemoryAtom* mPrevious = nullptr;   // the atom to the left; null at the start
    char* mData = nullptr;             // first byte of the slice
    std::uint32_t mLength = 0;         // bytes in the slice
    smart_ptr::Ptr<MemoryBlock> mBlock;
};

// "addr: 0x<slice>" " (base: 0x<payload> + offset: <n>)" ", len: <length>".
std::ostream& operator<<(std::ostream& os, const MemoryAtom& atom);

}  // namespace mem
}  // namespace hx
