#include "time/TickPacer.h"

#include <algorithm>

namespace hx {
namespace time {

TickPacer::TickPacer(std::uint32_t tickQs) : mTick(tickQs), mLateness(0) {}

unsigned int TickPacer::Next(std::uint64_t elapsedQs) {
    // A stall of more than ten ticks is not made up in full.
    const std::int64_t elapsed = static_cast<std::int64_t>(std::min<std::uint64_t>(elapsedQs, 10 * mTick));
    const std::int64_t excess = std::max(elapsed - mTick, -mTick);
    mLateness = std::max(mLateness + excess, -(mTick / 2));
    if (mLateness > mTick) {
        mLateness -= mTick;
        return 0;
    }
    // Microseconds to milliseconds by 1024: a slightly short sleep.
    const std::int64_t sleepMs = (mTick - mLateness) / 1024;
    return static_cast<unsigned int>(std::max<std::int64_t>(sleepMs, kMinSleepMs));
}

}  // namespace time
}  // namespace hx
