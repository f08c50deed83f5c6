/*
 * Takes the difference of two clock readings and books it in a counter held by reference, which
 * must outlive the watch because the destructor still calls Stop.
 */
#include "time/StopWatch.h"

#include "time/Clock.h"

namespace hx {
namespace time {

void StopWatchCounter::AddMeasurement(std::uint64_t elapsed) {
    // A minimum of 0 counts as unset, so the first measurement replaces it.
    if (mMin == 0 || elapsed <= mMin) mMin = elapsed;
    if (elapsed >= mMax) mMax = elapsed;
    mTotal += elapsed;
    ++mCount;
}

StopWatch::StopWatch(StopWatchCounter& counter, bool start) : mStart(0), mCounter(counter) {
    if (start) Start();
}

StopWatch::StopWatch(StopWatchCounter& counter, const StopWatch& other) : mStart(other.mStart), mCounter(counter) {}

StopWatch::~StopWatch() { Stop(); }

void StopWatch::Start() { mStart = time_qs(); }

std::uint32_t StopWatch::Intermediate() const { return static_cast<std::uint32_t>(time_qs() - mStart); }

void StopWatch::Stop() {
    if (mStart == 0) return;
    const std::uint64_t elapsed = time_qs() - mStart;
    // Marks the watch as stopped, so the destructor after an explicit Stop books nothing twice.
    mStart = 0;
    mCounter.AddMeasurement(elapsed);
}

}  // namespace time
}  // namespace hx
