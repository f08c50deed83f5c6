/*
 * Keeps a queue of timed chunks and a running byte sum equal to the bytes of the chunks in the
 * queue: AddPackage adds to both, and UpdateQueue, which AddPackage and ScheduledBytes run first,
 * takes from both.
 */
#include "serial/BandwidthController.h"

namespace sl {

namespace {
const std::uint32_t kChunkBytes = 512;
}

BandwidthController::BandwidthController(std::uint32_t rate) : mRate(rate), mScheduledBytes(0) {}

void BandwidthController::UpdateQueue(unsigned long long now) {
    while (!mSchedule.empty() && mSchedule.front().first < now) {
        mScheduledBytes -= mSchedule.front().second;
        mSchedule.pop_front();
    }
}

std::uint32_t BandwidthController::ScheduledBytes(unsigned long long now) {
    UpdateQueue(now);
    return mScheduledBytes;
}

void BandwidthController::AddPackage(unsigned long long now, unsigned int bytes) {
    UpdateQueue(now);
    // A rate of 0 is never configured; treat it as 1 byte per second rather
    // than dividing by zero.
    const std::uint64_t rate = mRate != 0 ? mRate : 1;
    mScheduledBytes += bytes;
    std::uint64_t end = now;
    while (bytes != 0) {
        const std::uint32_t chunk = bytes >= kChunkBytes ? kChunkBytes : bytes;
        // At rate 1000, 600 bytes recorded at 0 become (512000, 512) and (600000, 88).
        end += static_cast<std::uint64_t>(chunk) * 1000000u / rate;
        mSchedule.emplace_back(end, chunk);
        bytes -= chunk;
    }
}

}  // namespace sl
