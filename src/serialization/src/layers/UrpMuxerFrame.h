#pragma once
// The service multiplexer's wire form and its zlib streams, apart from the
// layer template so that the framing can be tested and fuzzed on its own.
//
// Frame (little-endian):
//   UrpServiceHeader, 2 bytes: bits 0-13 service id, bit 14 attribute flag,
//     bit 15 snapshot flag;
//   service 0 only: stored length s (u32), original length n (u32), then s
//     bytes of message part, deflated when n > 35, else as it is;
//   the sender's data part, unchanged.
//
// Message parts are deflated with one zlib stream per priority level kept for
// the whole connection (level 7, 16 KiB window, memory level 7), each part
// ended with a sync flush; the receiver inflates them in the same order.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ErrorID.h"
#include "stack/SerialScatterGather.h"
#include "stack/TransportProperties.h"

struct z_stream_s;

namespace sl {

namespace urp {

// Priority levels that have a stream pair (and statistics of their own).
constexpr int kLevels = 9;
// Longest message part that is sent without compression.
constexpr std::uint32_t kUncompressedLimit = 35;
// Largest original length a received message part may announce.
constexpr std::uint32_t kMaxOriginalLength = 4u << 20;
// Bytes of the service word and of the block header behind it.
constexpr std::uint32_t kServiceWordBytes = 2;
constexpr std::uint32_t kBlockHeaderBytes = 8;

// The service word of a packet; ids above 14 bits lose their high bits.
inline std::uint16_t MakeServiceWord(std::uint16_t serviceId, bool attributeFlag, bool snapshot) {
    return static_cast<std::uint16_t>((snapshot ? 0x8000u : 0u) | (attributeFlag ? 0x4000u : 0u) |
                                      (serviceId & 0x3FFFu));
}

// A packet's level as an index of the per-level tables: out-of-range
// priorities are held to 0..8.
inline int LevelIndex(PriorityLevel level) { return level < 0 ? 0 : (level >= kLevels ? kLevels - 1 : level); }

// zlib's allocation hooks; the default (both null) is zlib's own allocator.
typedef void* (*AllocFn)(void* opaque, unsigned int items, unsigned int size);
typedef void (*FreeFn)(void* opaque, void* address);

}  // namespace urp

// The nine deflate/inflate stream pairs of one connection. A pair is set up
// on the first use of its level by either direction (the first use is
// serialised, so the two directions never set up one level twice) and ended
// by Reset and by the destructor.
class UrpCompressionStreams {
public:
    UrpCompressionStreams();
    ~UrpCompressionStreams();
    UrpCompressionStreams(const UrpCompressionStreams&) = delete;
    UrpCompressionStreams& operator=(const UrpCompressionStreams&) = delete;

    // (Re)creates the pair of level: 0, or zlib's code after logging it.
    int InitializeCompressionStates(PriorityLevel level);
    // The level's deflate or inflate stream, set up first when needed; null
    // when it cannot be set up.
    z_stream_s* Deflater(PriorityLevel level);
    z_stream_s* Inflater(PriorityLevel level);
    // Ends every pair that was set up; the next use starts fresh streams.
    void Reset();
    bool IsReady(PriorityLevel level) const { return mCompressionReady[urp::LevelIndex(level)].load(); }

    // Allocation hooks for the streams set up from now on (tests count with
    // them); null for zlib's own allocator.
    static void SetAllocator(urp::AllocFn alloc, urp::FreeFn free, void* opaque);

private:
    bool ready(int level);
    int initLocked(int level);
    void endLocked(int level);

    std::mutex mFirstUse;
    std::atomic<bool> mCompressionReady[urp::kLevels];
    std::unique_ptr<z_stream_s> mDeflateStreams[urp::kLevels];
    std::unique_ptr<z_stream_s> mInflateStreams[urp::kLevels];
};

// Frames packet in place for the wire: for a non-empty message part the
// block header and that part (deflated at the packet's level when longer
// than 35 bytes) go in front of the data part, then the service word in
// front of all. The message part itself stays as it was. No payload byte is
// copied. sl_DataContentError, logged and with the packet unchanged, when
// the level's streams cannot be set up or deflating fails.
hx::ErrorID WriteUrpFrame(SerialScatterGather& packet, UrpCompressionStreams& streams);

// Takes a received frame apart in place: service id and flags into the
// packet, for service 0 the message part (inflated when its original length
// is above 35) into mMessagePart; the data part keeps the rest.
// sl_DataContentError, logged once, for a frame that does not fit its
// header: under 2 bytes, service 0 under 10, a stored length beyond the
// frame, an original length above 4 MiB, an uncompressed part whose two
// lengths differ, or an inflate that does not give exactly the original
// length. The packet is then to be dropped.
hx::ErrorID ReadUrpFrame(SerialScatterGather& packet, UrpCompressionStreams& streams);

}  // namespace sl
