#include "mem/MemoryAtom.h"

#include <ostream>
#include <utility>

namespace hx {
namespace mem {

MemoryAtom::~MemoryAtom() {
    // Take each successor this atom alone holds off the chain before it dies,
    // so no destructor below this one has a successor to free. Atoms and
    // blocks are never looked up with IncRefUnlessZero: a last reference
    // goes without an atomic read-modify-write.
    // The last atom of a chain (and every empty first atom) has no successor.
    if (mNext) {
        smart_ptr::Ptr<MemoryAtom> next = std::move(mNext);
        while (next && next->GetRefCount() == 1) {
            smart_ptr::Ptr<MemoryAtom> after = std::move(next->mNext);
            next.ResetSole();
            next = std::move(after);
        }
        // A successor that lives on is held by another list too (lists
        // share atoms), whose own atoms may look at its previous link as
        // they go on another thread: read and cleared atomically.
        if (next && __atomic_load_n(&next->mPrevious, __ATOMIC_RELAXED) == this)
            __atomic_store_n(&next->mPrevious, nullptr, __ATOMIC_RELAXED);
    }
    if (mBlock) mBlock.ResetSole();
}

void MemoryAtom::UnlinkRight() {
    if (mNext) mNext->mPrevious = mPrevious;
}

bool MemoryAtom::CheckIntegrity() const {
    if (!mBlock) return mLength == 0 && mData == nullptr;
    const char* const payload = mBlock->Payload();
    return mLength <= kMemoryBlockBytes && mData >= payload && mData + mLength <= payload + kMemoryBlockBytes;
}

std::ostream& operator<<(std::ostream& os, const MemoryAtom& atom) {
    const char* const base = atom.mBlock ? atom.mBlock->Payload() : nullptr;
    const long offset = base ? static_cast<long>(atom.mData - base) : 0;
    return os << "addr: 0x" << std::hex << reinterpret_cast<std::uintptr_t>(atom.mData) << " (base: 0x"
              << reinterpret_cast<std::uintptr_t>(base) << std::dec << " + offset: " << offset << ")"
              << ", len: " << atom.mLength;
}

}  // namespace mem
}  // namespace hx
