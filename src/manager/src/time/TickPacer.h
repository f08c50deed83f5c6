#pragma once
// Paces a periodic loop so that its average period stays at one tick. It
// keeps the accumulated lateness in microseconds: a late cycle skips its
// sleep once the lateness exceeds a tick, an early one is credited down to
// half a tick.

#include <cstdint>

namespace hx {
namespace time {

class TickPacer {
public:
    // Shortest sleep between two ticks, in milliseconds.
    static constexpr unsigned int kMinSleepMs = 4;

    explicit TickPacer(std::uint32_t tickQs);

    // Books a cycle that took elapsedQs since the last mark (0 when the
    // clock did not advance) and returns the milliseconds to sleep before
    // the next tick; 0 means the next tick follows at once.
    unsigned int Next(std::uint64_t elapsedQs);
    // The lateness carried into the next cycle, in microseconds.
    std::int64_t GetLateness() const { return mLateness; }

private:
    std::int64_t mTick;
    std::int64_t mLateness;
};

}  // namespace time
}  // namespace hx
