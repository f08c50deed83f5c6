// Deflating and inflating byte buffers through a caller's zlib stream. The
// output goes straight into the calling thread's fill block and becomes list
// content by the reserving push_back, without a copy.

#include <zlib.h>

#include <algorithm>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace hx {
namespace mem {

using smart_ptr::Ptr;

namespace {

// Deflate cannot give more than 1,032 bytes for one input byte: a 258-byte
// match costs at least two bits. One byte more covers input that starts
// inside a byte or a match left over from the previous call.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint64_t MaxInflatedBytes(std::uint32_t compressedBytes) {
    return (static_cast<std::uint64_t>(compressedBytes) + 1) * kMaxInflateRatio;
}

}  // namespace

ErrorID MemoryAtomList::compress(z_stream_s* stream, const void* data, std::uint32_t n, bool finish, int flush) {
    if (!stream) return dl_CompressionError;
    stream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream->avail_in = n;
    bool outputFull = false;
    while (stream->avail_in > 0 || (n != 0 && outputFull) || finish) {
        MemoryAtom& fill = FillArea();
        stream->next_out = reinterpret_cast<Bytef*>(fill.mData);
        stream->avail_out = fill.mLength;
        if (stream->avail_in > 0) {
            const int result = deflate(stream, Z_NO_FLUSH);
            if (result != Z_OK) {
                HX_LOG(LogError) << "problems while packaging..." << std::endl;
                return dl_CompressionError;
            }
        }
        if (finish && stream->avail_in == 0 && stream->avail_out > 0) {
            const int result = deflate(stream, flush);
            if (result != Z_OK && result != Z_STREAM_END) {
                HX_LOG(LogError) << "problems (" << result << ") while packaging..." << std::endl;
                return dl_CompressionError;
            }
            if (stream->avail_out > 0 || result == Z_STREAM_END) finish = false;
        }
        const std::uint32_t written = fill.mLength - stream->avail_out;
        outputFull = stream->avail_out == 0;
        push_back(written);  // claims the bytes zlib wrote at the front of the fill area
    }
    stream->next_out = Z_NULL;
    stream->avail_out = 0;
    return NoError;
}

ErrorID MemoryAtomList::compress(z_stream_s* stream, const MemoryAtomList& source, bool finish, int flush) {
    if (&source == this) {
        const MemoryAtomList input(source);
        return compress(stream, input, finish, flush);
    }
    for (const MemoryAtom* atom = source.first_atom(); atom; atom = atom->mNext.get()) {
        if (atom->mLength == 0) continue;
        const ErrorID result = compress(stream, atom->mData, atom->mLength, false, flush);
        if (result != NoError) return result;
    }
    return finish ? compress(stream, nullptr, 0, true, flush) : NoError;
}

ErrorID MemoryAtomList::compress(z_stream_s* stream, int flush) {
    if (mSize == 0) return NoError;
    const MemoryAtom* lastFull = nullptr;
    for (const MemoryAtom* atom = mFirst.get(); atom; atom = atom->mNext.get())
        if (atom->mLength > 0) lastFull = atom;
    MemoryAtomList output;
    for (const MemoryAtom* atom = mFirst.get(); atom; atom = atom->mNext.get()) {
        if (atom->mLength == 0) continue;
        const ErrorID result = output.compress(stream, atom->mData, atom->mLength, atom == lastFull, flush);
        if (result != NoError) return result;
    }
    *this = std::move(output);
    return NoError;
}

ErrorID MemoryAtomList::decompress(z_stream_s* stream, void* out, std::uint32_t n, bool last) {
    if (!stream) return dl_CompressionError;
    // Trailing input is inflated into no room at all: what it would give
    // stays inside zlib for the next call instead of being lost.
    Bytef noRoom[1];
    stream->next_out = n > 0 ? static_cast<Bytef*>(out) : noRoom;
    stream->avail_out = n;
    iterator pos = begin();
    std::uint32_t consumed = 0;
    ErrorID failure = NoError;
    bool ended = false;
    bool inflated = false;
    for (;;) {
        const bool inputLeft = consumed < mSize;
        const bool trailing = stream->avail_out == 0;
        if (trailing && !(last && inputLeft)) break;
        if (!inputLeft) {
            // Nothing more can come: waiting for input would never end.
            HX_LOG(LogError) << "an error (input ended " << stream->avail_out << " bytes short) while decompressing..."
                             << std::endl;
            failure = dl_CompressionError;
            break;
        }
        MemoryAtom* const atom = pos.atom();
        stream->next_in = reinterpret_cast<Bytef*>(atom->mData + pos.offset());
        stream->avail_in = atom->mLength - pos.offset();
        if (trailing) stream->next_out = noRoom;
        const uInt offered = stream->avail_in;
        const uInt room = stream->avail_out;
        const int result = inflate(stream, last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        inflated = true;
        ended = ended || result == Z_STREAM_END;
        const std::uint32_t used = offered - stream->avail_in;
        const bool progress = used > 0 || stream->avail_out != room;
        // Without room zlib reports Z_BUF_ERROR even after taking input.
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && trailing)) {
            HX_LOG(LogError) << "an error (" << result << ") while decompressing..." << std::endl;
            failure = dl_CompressionError;
            break;
        }
        if (result == Z_STREAM_END && stream->avail_out > 0) {
            HX_LOG(LogError) << "an error (stream ended " << stream->avail_out << " bytes short) while decompressing..."
                             << std::endl;
            failure = dl_CompressionError;
            break;
        }
        consumed += used;
        pos += used;
        if (!progress) {
            if (trailing) break;  // trailing input that zlib cannot take without room
            HX_LOG(LogError) << "an error (no progress) while decompressing..." << std::endl;
            failure = dl_CompressionError;
            break;
        }
    }
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    stream->next_out = Z_NULL;
    stream->avail_out = 0;

    // A message that ends the list ends at a block boundary (after its flush)
    // or with the stream; stopping inside a block means its end was cut off.
    constexpr int kAtBlockBoundary = 128;
    if (failure == NoError && last && inflated && consumed == mSize && !ended &&
        !(stream->data_type & kAtBlockBoundary)) {
        HX_LOG(LogError) << "an error (message cut inside a block) while decompressing..." << std::endl;
        failure = dl_CompressionError;
    }
    if (failure != NoError) return failure;
    pop_front(consumed);
    return NoError;
}

ErrorID MemoryAtomList::decompress(z_stream_s* stream, std::uint32_t originalLength) {
    if (originalLength > MaxInflatedBytes(mSize)) {
        HX_LOG(LogError) << "an error (" << originalLength << " bytes cannot come from " << mSize
                         << ") while decompressing..." << std::endl;
        return dl_CompressionError;
    }
    // Inflate from a second list over the same blocks, so a failure leaves
    // this one as it was; output is reserved only as it is produced.
    MemoryAtomList input(*this);
    MemoryAtomList output;
    std::uint32_t left = originalLength;
    while (left > 0) {
        MemoryAtom& fill = FillArea();
        const std::uint32_t n = std::min(left, fill.mLength);
        const ErrorID result = input.decompress(stream, fill.mData, n, n == left);
        if (result != NoError) return result;
        output.push_back(n);  // claims the bytes inflate wrote at the front of the fill area
        left -= n;
    }
    ErrorID result = NoError;
    if (input.size() > 0) {
        HX_LOG(LogError) << "problem within MemoryAtomList::decompress, " << input.size()
                         << " bytes was not consumed! (original length: " << originalLength << ")" << std::endl;
        result = sl_DataContentError;
    }
    *this = std::move(output);
    return result;
}

}  // namespace mem
}  // namespace hx
