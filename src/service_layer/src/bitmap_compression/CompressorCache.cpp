/*
 * Releases and sums up two parallel arrays of compression states, one for compressing and one for
 * decompressing. No totals are kept here: each statistic is recomputed from the states on every
 * call, and the stream output builds on the reset counts.
 */
#include "bitmap_compression/CompressorCache.h"

#include <ostream>

#include "LogIndent.h"

namespace service_layer {

void CompressorCache::ReleaseCompressionStates() {
    for (int i = 0; i < kStates; ++i) {
        mCompressors[i].ReleaseCompressionStates();
        mDecompressors[i].ReleaseCompressionStates();
    }
}

// Skips states in any mode but DeflateStream: two such streams with 2 and 3 resets give 5,
// whatever a third state in another mode holds.
int CompressorCache::GetNumberCompressorReset() const {
    int resets = 0;
    for (const hx::CompressState& state : mCompressors)
        if (state.GetMode() == hx::CompressState::DeflateStream) resets += static_cast<int>(state.GetCompressorResets());
    return resets;
}

// Unlike the reset count, this adds each state's total regardless of mode.
std::uint64_t CompressorCache::GetTimeCompressingQs() const {
    std::uint64_t total = 0;
    for (const hx::CompressState& state : mCompressors) total += state.GetCompressTiming().mTotal;
    return total;
}

int CompressorCache::GetNumberDecompressorReset() const {
    int resets = 0;
    for (const hx::CompressState& state : mDecompressors)
        if (state.GetMode() == hx::CompressState::InflateStream)
            resets += static_cast<int>(state.GetDecompressorResets());
    return resets;
}

std::uint64_t CompressorCache::GetTimeDecompressingQs() const {
    std::uint64_t total = 0;
    for (const hx::CompressState& state : mDecompressors) total += state.GetDecompressTiming().mTotal;
    return total;
}

// Decompressors appear only through their reset sum; the indented lines cover compressors alone.
std::ostream& operator<<(std::ostream& os, const CompressorCache& cache) {
    os << " reset compressor: " << cache.GetNumberCompressorReset()
       << ", reset decompressor: " << cache.GetNumberDecompressorReset() << std::endl;
    os << hx::inct;
    for (int i = 0; i < CompressorCache::kStates; ++i)
        os << hx::tab << "compressor (" << i << ") " << cache.mCompressors[i] << std::endl;
    // Balances the inct above, so the caller's later output keeps its own indentation.
    os << hx::dect;
    return os;
}

}  // namespace service_layer
