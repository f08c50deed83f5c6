/*
 * Keeps running sums beside the window, so neither adding a pair nor reading the average walks it.
 * AddValue replaces the oldest pair in window and sums alike, and Reset zeroes both together,
 * because the sums must match the pairs held.
 */
#include "time/MovingAverageValue.h"

#include <algorithm>

namespace hx {
namespace time {

namespace {
// Two's-complement 32-bit arithmetic without signed overflow.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t Mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
}  // namespace

MovingAverageValue::MovingAverageValue(int window)
    : mSumSecond(0), mSumFirst(0), mEvents(0), mWindow(static_cast<std::size_t>(std::max(window, 1))) {}

void MovingAverageValue::AddValue(int first, int second) {
    // The constructor makes at least one pair and the length never changes, so front is valid
    // here.
    const std::pair<int, int> oldest = mWindow.front();
    mSumFirst = Sub32(mSumFirst, oldest.first);
    mSumSecond = Sub32(mSumSecond, oldest.second);
    mWindow.pop_front();
    mWindow.emplace_back(first, second);
    mSumFirst = Add32(mSumFirst, first);
    mSumSecond = Add32(mSumSecond, second);
    ++mEvents;
}

int MovingAverageValue::GetAverage(int scale) const {
    const std::int32_t divisor = mSumSecond > 0 ? mSumSecond : 1;
    // The product wraps before the division: sums 400 and 20 with scale 1000 give 400000 / 20 =
    // 20000.
    return Mul32(scale, mSumFirst) / divisor;
}

int MovingAverageValue::GetPureEvents() const {
    // A window of 5 answers 3 after three pairs and 5 after eight.
    return static_cast<int>(std::min<std::uint64_t>(mEvents, mWindow.size()));
}

void MovingAverageValue::Reset() {
    std::fill(mWindow.begin(), mWindow.end(), std::make_pair(0, 0));
    mSumFirst = 0;
    mSumSecond = 0;
    mEvents = 0;
}

}  // namespace time
}  // namespace hx
