// Deflating and checked inflating of block segments.

#include "transfer/BlockSegments.h"

#include <zlib.h>

#include "mem/MemoryAtom.h"

namespace service_layer {

namespace {

// zlib's data_type bit: inflate stopped between blocks.
constexpr int kAtBlockBoundary = 128;

}  // namespace

hx::ErrorID DeflateSegment(hx::CompressState& state, const void* data, std::uint32_t n, hx::mem::MemoryAtomList& out) {
    if (state.InitializeCompressionStates(1) != 0) return hx::dl_CompressionError;
    return out.compress(state.GetStream(), data, n, true, Z_SYNC_FLUSH);
}

hx::ErrorID DeflateSegment(hx::CompressState& state, const hx::mem::MemoryAtomList& in, hx::mem::MemoryAtomList& out) {
    if (state.InitializeCompressionStates(1) != 0) return hx::dl_CompressionError;
    return out.compress(state.GetStream(), in, true, Z_SYNC_FLUSH);
}

hx::ErrorID InflateSegment(hx::CompressState& state, const hx::mem::MemoryAtomList& in, std::uint32_t expected,
                           void* out) {
    // A peer that deflates an empty buffer sends no bytes at all.
    if (in.size() == 0) return expected == 0 ? hx::NoError : hx::dl_ContentMismatch;
    if (state.InitializeDecompressionStates() != 0) return hx::dl_CompressionError;
    z_stream_s* z = state.GetStream();
    Bytef* const target = static_cast<Bytef*>(out);
    // Output past the expected length lands here and marks a mismatch.
    Bytef spill = 0;
    auto room = [&] {
        if (z->total_out < expected) {
            z->next_out = target + z->total_out;
            z->avail_out = static_cast<uInt>(expected - z->total_out);
        } else {
            z->next_out = &spill;
            z->avail_out = 1;
        }
    };
    hx::ErrorID result = hx::NoError;
    bool ended = false;
    // Where the last inflate that took input stopped.
    bool atBoundary = false;
    for (const hx::mem::MemoryAtom* atom = in.first_atom(); atom && result == hx::NoError; atom = atom->mNext.get()) {
        if (atom->mLength == 0) continue;
        if (ended) {
            result = hx::dl_ContentMismatch;  // bytes after the stream's end
            break;
        }
        z->next_in = reinterpret_cast<Bytef*>(atom->mData);
        z->avail_in = atom->mLength;
        while (z->avail_in > 0) {
            room();
            const uInt before = z->avail_in;
            const uLong produced = z->total_out;
            const int r = inflate(z, Z_SYNC_FLUSH);
            atBoundary = (z->data_type & kAtBlockBoundary) != 0;
            if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_STREAM_ERROR || r == Z_MEM_ERROR) {
                result = hx::dl_CompressionError;
                break;
            }
            if (z->total_out > expected) {
                result = hx::dl_ContentMismatch;
                break;
            }
            if (r == Z_STREAM_END) {
                ended = true;
                if (z->avail_in > 0) result = hx::dl_ContentMismatch;
                break;
            }
            if (z->avail_in == before && z->total_out == produced) {
                result = hx::dl_ContentMismatch;  // no progress with input and room: cannot happen for good bytes
                break;
            }
        }
    }
    if (result == hx::NoError && !ended) {
        // Nothing may be left inside zlib (a match still to copy), and the
        // bytes must stop between blocks, as a sync flush leaves them.
        room();
        z->next_in = Z_NULL;
        z->avail_in = 0;
        const int r = inflate(z, Z_SYNC_FLUSH);
        if (r == Z_DATA_ERROR || r == Z_STREAM_ERROR || r == Z_MEM_ERROR)
            result = hx::dl_CompressionError;
        else if (z->total_out != expected || !atBoundary)
            result = hx::dl_ContentMismatch;
    } else if (result == hx::NoError && z->total_out != expected) {
        result = hx::dl_ContentMismatch;
    }
    z->next_in = Z_NULL;
    z->avail_in = 0;
    z->next_out = Z_NULL;
    z->avail_out = 0;
    return result;
}

}  // namespace service_layer
