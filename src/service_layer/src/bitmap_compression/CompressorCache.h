#pragma once
// CompressorCache: the zlib states that all bitmap contents of one sharing
// channel share, so that the compression history spans windows: eight
// compressor and eight decompressor states. Whether a state compresses or
// inflates is decided by which initialisation its user calls. The cache has
// no lock: its users hold their channel's lock while they use it. It is
// counted: its serial domain and its access handles (CompressorCacheAccess)
// hold it, and the last of them frees it.

#include <cstdint>
#include <iosfwd>

#include "CompressState.h"
#include "smart_ptr.h"

namespace service_layer {

class CompressorCache : public hx::smart_ptr::Obj {
public:
    static constexpr int kStates = 8;

    CompressorCache() = default;
    ~CompressorCache() override = default;
    CompressorCache(const CompressorCache&) = delete;
    CompressorCache& operator=(const CompressorCache&) = delete;

    hx::CompressState& Compressor(int index) { return mCompressors[index]; }
    hx::CompressState& Decompressor(int index) { return mDecompressors[index]; }
    const hx::CompressState& Compressor(int index) const { return mCompressors[index]; }
    const hx::CompressState& Decompressor(int index) const { return mDecompressors[index]; }

    // Ends every stream (compressor and decompressor i for i = 0 .. 7).
    void ReleaseCompressionStates();
    // Compression resets of the compressors that are compressing.
    int GetNumberCompressorReset() const;
    // The compressors' compression time in microseconds.
    std::uint64_t GetTimeCompressingQs() const;
    // Decompression resets of the decompressors that are inflating.
    int GetNumberDecompressorReset() const;
    // The decompressors' decompression time in microseconds.
    std::uint64_t GetTimeDecompressingQs() const;

    // " reset compressor: <n>, reset decompressor: <n>", then one indented
    // line per compressor.
    friend std::ostream& operator<<(std::ostream& os, const CompressorCache& cache);

private:
    // Members are destroyed in reverse: decompressors 7 .. 0, then compressors 7 .. 0.
    hx::CompressState mCompressors[kStates];
    hx::CompressState mDecompressors[kStates];
};

std::ostream& operator<<(std::ostream& os, const CompressorCache& cache);

}  // namespace service_layer
