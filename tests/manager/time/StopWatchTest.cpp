/*
 * Checks a scope timer and the counter it reports to, both in microseconds. A running StopWatch
 * adds one measurement to its counter when it is stopped or destroyed, whichever comes first, and
 * the counter keeps count, total, maximum and minimum. The watch writes to the caller's counter
 * from its destructor, so the counter has to outlive it; the tests declare it first or in an outer
 * scope. Real sleeps supply the lower bounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "time/StopWatch.h"

using hx::time::StopWatch;
using hx::time::StopWatchCounter;
using namespace std::chrono_literals;

TEST(StopWatchCounter, TwoMeasurementsGiveCountTotalMaximumAndMinimum) {
    StopWatchCounter counter;
    counter.AddMeasurement(5);
    counter.AddMeasurement(3);
    EXPECT_EQ(counter.mCount, 2u);
    EXPECT_EQ(counter.mTotal, 8u);
    EXPECT_EQ(counter.mMax, 5u);
    EXPECT_EQ(counter.mMin, 3u);
}

TEST(StopWatchCounter, AZeroMeasurementLeavesTheMinimumOpen) {
    StopWatchCounter counter;
    // A minimum of 0 doubles as "none yet". The zero is counted, but the 7 that follows still
    // becomes the minimum.
    counter.AddMeasurement(0);
    EXPECT_EQ(counter.mCount, 1u);
    EXPECT_EQ(counter.mMin, 0u);
    EXPECT_EQ(counter.mMax, 0u);
    counter.AddMeasurement(7);
    EXPECT_EQ(counter.mMin, 7u);
    EXPECT_EQ(counter.mMax, 7u);
    counter.AddMeasurement(9);
    EXPECT_EQ(counter.mMin, 7u);
    EXPECT_EQ(counter.mMax, 9u);
    EXPECT_EQ(counter.mTotal, 16u);

    counter.Reset();
    EXPECT_EQ(counter.mCount, 0u);
    EXPECT_EQ(counter.mTotal, 0u);
    EXPECT_EQ(counter.mMax, 0u);
    EXPECT_EQ(counter.mMin, 0u);
}

TEST(StopWatch, NeverStartedLeavesTheCounterUntouched) {
    StopWatchCounter counter;
    {
        StopWatch watch(counter, false);
        EXPECT_FALSE(watch.IsRunning());
        // Stopping a watch that does not run adds nothing, and neither does its destructor.
        watch.Stop();
    }
    EXPECT_EQ(counter.mCount, 0u);
    EXPECT_EQ(counter.mTotal, 0u);
}

TEST(StopWatch, ScopeIsMeasuredOnceByTheDestructor) {
    StopWatchCounter counter;
    {
        StopWatch watch(counter, true);
        EXPECT_TRUE(watch.IsRunning());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(counter.mCount, 1u);
    EXPECT_GE(counter.mTotal, 2000u);
    // Ten seconds, a wide margin for a loaded machine.
    EXPECT_LT(counter.mTotal, 10000000u);
    EXPECT_EQ(counter.mMax, counter.mTotal);
    EXPECT_EQ(counter.mMin, counter.mTotal);
}

TEST(StopWatch, StopEndsTheMeasurementSoTheDestructorAddsNothing) {
    StopWatchCounter counter;
    {
        StopWatch watch(counter);
        std::this_thread::sleep_for(1ms);
        watch.Stop();
        EXPECT_FALSE(watch.IsRunning());
        // A second Stop finds no running measurement, so the count stays at one.
        watch.Stop();
    }
    EXPECT_EQ(counter.mCount, 1u);
    EXPECT_GE(counter.mTotal, 1000u);
}

TEST(StopWatch, IntermediateKeepsTheWatchRunning) {
    StopWatchCounter counter;
    StopWatch watch(counter);
    std::this_thread::sleep_for(1ms);
    const std::uint32_t first = watch.Intermediate();
    EXPECT_GE(first, 1000u);
    std::this_thread::sleep_for(1ms);
    // Both readings are taken from the same start, so the second includes the first plus another
    // sleep of 1 ms.
    EXPECT_GE(watch.Intermediate(), first + 1000u);
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_EQ(counter.mCount, 0u);
}

TEST(StopWatch, RestartMeasuresFromTheNewStart) {
    StopWatchCounter counter;
    StopWatch watch(counter);
    std::this_thread::sleep_for(20ms);
    // Bracketed by the monotonic clock: from the new start the measurement
    // lies inside the bracket however long the scheduler holds the thread;
    // from the first it would hold the 20 ms sleep too.
    const auto before = std::chrono::steady_clock::now();
    // Start on a running watch drops the old start time without recording it, hence a count of one
    // after Stop.
    watch.Start();
    watch.Stop();
    const auto bracket = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(counter.mCount, 1u);
    // One microsecond of rounding at each end.
    EXPECT_LE(counter.mTotal, std::chrono::duration_cast<std::chrono::microseconds>(bracket).count() + 2);
}

TEST(StopWatch, CopyTakesTheStartTimeAndItsOwnCounter) {
    StopWatchCounter first;
    StopWatchCounter second;
    StopWatch watch(first);
    std::this_thread::sleep_for(2ms);
    {
        // The copy inherits the start time, so its measurement includes the 2 ms slept before it
        // existed. It reports to the counter passed in, while the original goes on running and has
        // recorded nothing yet.
        StopWatch copy(second, watch);
        EXPECT_TRUE(copy.IsRunning());
    }
    EXPECT_EQ(second.mCount, 1u);
    EXPECT_GE(second.mTotal, 2000u);
    EXPECT_EQ(first.mCount, 0u);

    StopWatch stopped(first, false);
    StopWatch copyOfStopped(second, stopped);
    EXPECT_FALSE(copyOfStopped.IsRunning());
}

TEST(StopWatch, MeasurementsAccumulate) {
    StopWatchCounter counter;
    for (int i = 0; i < 3; ++i) {
        StopWatch watch(counter);
        // Sleeps of 1, 2 and 3 ms: the longest gives a maximum of at least 3000, and the total
        // also holds the middle one, so it cannot fall below minimum plus maximum.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + i));
    }
    EXPECT_EQ(counter.mCount, 3u);
    EXPECT_GE(counter.mMin, 1000u);
    EXPECT_GE(counter.mMax, 3000u);
    EXPECT_LE(counter.mMin, counter.mMax);
    EXPECT_GE(counter.mTotal, counter.mMin + counter.mMax);
}
