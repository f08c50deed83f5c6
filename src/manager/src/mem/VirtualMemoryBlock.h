#pragma once
// hx::mem::VirtualMemoryBlock<N>: one pooled block of N payload bytes behind
// a reference count. Byte buffers cut their slices from blocks of 8,140
// bytes, so that a block with its count and pool header fills an 8,168-byte
// element, four to a 32,700-byte chunk.

#include <cstdint>

#include "mem/CachingAllocator.h"
#include "smart_ptr.h"

namespace hx {
namespace mem {

template <std::uint32_t N>
class VirtualMemoryBlock : public smart_ptr::Obj, public CachingAllocator<VirtualMemoryBlock<N>, 4, 32700> {
public:
    static constexpr std::uint32_t kPayloadBytes = N;

    // The payload is left uninitialised: every byte is written before it is read.
    VirtualMemoryBlock() {}
    ~VirtualMemoryBlock() override {}

    char* Payload() { return mPayload; }

private:
    char mPayload[N];
};

}  // namespace mem
}  // namespace hx
