#pragma once
// Scoped stopwatches that add the length of each measurement to a counter.
// Neither is locked: a stopwatch and its counter are used by one thread at a
// time, or under their owner's lock.

#include <cstdint>

namespace hx {
namespace time {

// Totals of the measurements of one stopwatch (or several): how many, their
// sum, the longest and the shortest, in microseconds. A minimum of 0 means
// that no measurement longer than 0 has been seen yet.
struct StopWatchCounter {
    std::uint32_t mCount = 0;
    std::uint64_t mTotal = 0;
    std::uint64_t mMax = 0;
    std::uint64_t mMin = 0;

    // Adds one measurement of elapsed microseconds to the totals.
    void AddMeasurement(std::uint64_t elapsed);
    // Sets every field back to 0.
    void Reset() { *this = StopWatchCounter(); }
};

// Measures from Start to Stop (or to its destruction) and hands the time to
// its counter. A start time of 0 means the watch is not running.
class StopWatch {
public:
    // Binds counter; starts at once when start is set.
    explicit StopWatch(StopWatchCounter& counter, bool start = true);
    // Binds counter and takes over other's start time (running or not).
    StopWatch(StopWatchCounter& counter, const StopWatch& other);
    // Ends a running measurement, as Stop does.
    ~StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    // Starts (or restarts) the measurement now.
    void Start();
    // Microseconds since the start, truncated to 32 bits; the watch keeps running.
    std::uint32_t Intermediate() const;
    // Ends a running measurement and adds it to the counter; does nothing
    // when the watch is not running.
    void Stop();

    bool IsRunning() const { return mStart != 0; }

private:
    std::uint64_t mStart;
    StopWatchCounter& mCounter;
};

}  // namespace time
}  // namespace hx
