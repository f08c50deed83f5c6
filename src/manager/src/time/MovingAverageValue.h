#pragma once
// A moving average over a fixed window of (first, second) value pairs, such
// as (bytes, milliseconds). The sums wrap like 32-bit signed integers.

#include <cstdint>
#include <deque>
#include <utility>

namespace hx {
namespace time {

class MovingAverageValue {
public:
    // A window of window pairs of (0, 0); fewer than 1 counts as 1.
    explicit MovingAverageValue(int window);

    // Drops the oldest pair and appends (first, second).
    void AddValue(int first, int second);
    // scale x (sum of first values) / (sum of second values), in 32-bit
    // arithmetic; a second sum of 0 or less counts as 1.
    int GetAverage(int scale) const;
    // How many of the window's pairs are real samples.
    int GetPureEvents() const;
    // Sets every pair and both sums to 0 and forgets the events; the window keeps its length.
    void Reset();

private:
    std::int32_t mSumSecond;
    std::int32_t mSumFirst;
    std::uint32_t mEvents;
    std::deque<std::pair<int, int>> mWindow;
};

}  // namespace time
}  // namespace hx
