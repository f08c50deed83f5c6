#pragma once
// The two halves of a bitmap content's delta traffic that do not depend on
// the window type store: reading one SetRegion into the delta bitmap (every
// argument checked, nothing changed on refusal) and keeping the channel's
// shared deflate stream fit for the peers connected now.

#include <cstdint>
#include <ctime>

#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace hx {
class CompressState;
}

namespace service_layer {

class CompressorCache;
namespace bmp_processing {
class LayeredBitmapEx;
}

namespace bitmap_delta {

// zlib level of the shared deflate stream.
constexpr unsigned int kCompressionLevel = 4;
// Age in seconds at which a delta message starts the shared stream afresh.
constexpr long kMaxStreamAge = 30;
// Largest uncompressed payload per tile position of a message's regions,
// and per message.
constexpr std::uint64_t kMaxBytesPerTile = 2048;
constexpr std::uint64_t kMaxExpectedLength = 64u << 20;
// The position a decompression state without a stream reports.
constexpr std::uint32_t kNoStreamPosition = 0xFFFFFFFFu;

// One received SetRegion, its arguments as they arrived.
struct SetRegionMessage {
    unsigned char index;
    unsigned int position;
    const hx::Region& layer0;
    const hx::Region& layer2;
    hx::mem::MemoryAtomList& layer0Map;
    bool incremental;
    hx::mem::MemoryAtomList& layer2Map;
    unsigned int expectedLength;
    hx::mem::MemoryAtomList& payload;
};

// The stream position of a decompression state: the compressed bytes it
// has inflated since its last start, kNoStreamPosition without a stream.
std::uint32_t LocalPosition(const hx::CompressState& state);

// Checks message, inflates its payload on cache's decompression state and
// reads LAYER 0 and then LAYER 2 into delta (whose writer lock the caller
// holds). On success: true, with unionRegion the union of the two regions
// and changed the tiles read. Otherwise one error line naming who, and
// false: delta unchanged, and the decompression state unchanged unless its
// stream failed while inflating (then it is ended, so that every later
// message is refused until the sender starts afresh at position 0).
bool ReadSetRegion(const void* who, CompressorCache& cache, bmp_processing::LayeredBitmapEx& delta,
                   SetRegionMessage& message, hx::Region& unionRegion, hx::BitArray& changed);

// The clock TrimCompressor reads, seconds since the epoch (std::time unless set).
typedef std::time_t (*TrimClock)();
void SetTrimClock(TrimClock clock);
std::time_t TrimNow();

// Makes state fit for the connected sinks: a fresh level-4 stream when it
// is not deflating, is maxAge seconds old or more, or lacks the history of
// a connected sink. True when the stream is new (started now or without
// output yet).
bool TrimCompressor(hx::CompressState& state, long maxAge, const hx::BitArray& connected);

// The stream position of a compression state: deflate's output since its start.
std::uint32_t SendPosition(const hx::CompressState& state);

}  // namespace bitmap_delta
}  // namespace service_layer
