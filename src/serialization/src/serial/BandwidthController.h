#pragma once
// sl::BandwidthController: how many bytes of the packets recorded so far
// would still be on their way at a given moment if each packet went out at
// the configured rate from the moment it was recorded. Each packet is cut
// into chunks of at most 512 bytes, each with the microsecond at which it
// would have left; expired chunks are dropped from the front only, so a chunk
// stays counted until every chunk in front of it has expired.
//
// No lock of its own: the owner calls it under its own lock.

#include <cstdint>
#include <deque>
#include <utility>

namespace sl {

class BandwidthController {
public:
    // One chunk: the microsecond at which it has gone out, and its bytes.
    typedef std::pair<std::uint64_t, std::uint32_t> Chunk;

    // rate in bytes per second, greater than 0.
    explicit BandwidthController(std::uint32_t rate);

    // Drops the chunks at the front whose end lies before now (microseconds).
    void UpdateQueue(unsigned long long now);
    // UpdateQueue, then the bytes still scheduled.
    std::uint32_t ScheduledBytes(unsigned long long now);
    // UpdateQueue, then records a packet of bytes bytes sent at now.
    void AddPackage(unsigned long long now, unsigned int bytes);

    std::uint32_t GetRate() const { return mRate; }
    const std::deque<Chunk>& GetSchedule() const { return mSchedule; }

private:
    std::deque<Chunk> mSchedule;
    std::uint32_t mRate;
    std::uint32_t mScheduledBytes;
};

}  // namespace sl
