/*
 * Pins down the arithmetic of a moving average over pairs of integers. AddValue feeds a pair in,
 * the oldest pair leaves once the window is full, and GetAverage returns the sum of the firsts
 * times a scale, divided by the sum of the seconds. GetPureEvents tells how many pairs are held.
 */
#include <gtest/gtest.h>

#include <climits>

#include "time/MovingAverageValue.h"

using hx::time::MovingAverageValue;

TEST(MovingAverageValue, EmptyAverageIsZero) {
    MovingAverageValue average(4);
    EXPECT_EQ(average.GetAverage(1), 0);
    EXPECT_EQ(average.GetAverage(1000), 0);
    EXPECT_EQ(average.GetPureEvents(), 0);
}

TEST(MovingAverageValue, OldestPairLeavesAWindowOfTwo) {
    MovingAverageValue average(2);
    average.AddValue(100, 10);
    EXPECT_EQ(average.GetPureEvents(), 1);
    EXPECT_EQ(average.GetAverage(1), 10);
    average.AddValue(300, 30);
    average.AddValue(50, 5);
    EXPECT_EQ(average.GetAverage(1), 10);  // (300 + 50) / (30 + 5)
    // The three pairs share the ratio 10, so the average stays the same whichever are held; the
    // count shows that one left.
    EXPECT_EQ(average.GetPureEvents(), 2);
}

TEST(MovingAverageValue, ScaleGivesRatesPerSecond) {
    MovingAverageValue average(3);
    average.AddValue(1500, 1000);  // bytes, milliseconds
    average.AddValue(500, 1000);
    EXPECT_EQ(average.GetAverage(1000), 1000);
    EXPECT_EQ(average.GetAverage(1), 1);  // 2000 / 2000, truncating
    average.AddValue(7, 0);
    EXPECT_EQ(average.GetAverage(1), 1);  // 2007 / 2000
}

TEST(MovingAverageValue, ASecondSumOfZeroOrLessCountsAsOne) {
    MovingAverageValue average(2);
    average.AddValue(40, 0);
    EXPECT_EQ(average.GetAverage(2), 80);
    // The firsts now add up to 33 and the seconds to -3, which is replaced by 1, so 33 comes back
    // undivided.
    average.AddValue(-7, -3);
    EXPECT_EQ(average.GetAverage(1), 33);
    average.AddValue(-9, 2);
    EXPECT_EQ(average.GetAverage(1), -16);  // -16 over a sum of -1, which counts as 1
}

TEST(MovingAverageValue, ResetKeepsTheWindowLength) {
    MovingAverageValue average(2);
    average.AddValue(100, 10);
    average.AddValue(300, 30);
    average.Reset();
    EXPECT_EQ(average.GetAverage(1), 0);
    EXPECT_EQ(average.GetPureEvents(), 0);
    average.AddValue(100, 10);
    EXPECT_EQ(average.GetPureEvents(), 1);
    EXPECT_EQ(average.GetAverage(1), 10);
    average.AddValue(300, 30);
    average.AddValue(50, 5);
    EXPECT_EQ(average.GetAverage(1), 10);
    EXPECT_EQ(average.GetPureEvents(), 2);
}

TEST(MovingAverageValue, SumsWrapLike32BitIntegers) {
    MovingAverageValue average(2);
    average.AddValue(INT_MAX, 1);
    average.AddValue(INT_MAX, 1);
    // 2 x INT_MAX wraps to -2; times 1000 is -2000; over 2.
    EXPECT_EQ(average.GetAverage(1000), -1000);
    // Pushes out one INT_MAX: -2 less INT_MAX wraps round to INT_MAX, over a second sum of 1.
    average.AddValue(0, 0);
    EXPECT_EQ(average.GetAverage(1), INT_MAX);
}

TEST(MovingAverageValue, AWindowBelowOneHoldsOnePair) {
    MovingAverageValue average(0);
    average.AddValue(10, 2);
    average.AddValue(30, 3);
    // Only the second pair remains: 30 / 3 is 10, while both together would give 40 / 5, or 8.
    EXPECT_EQ(average.GetAverage(1), 10);
    EXPECT_EQ(average.GetPureEvents(), 1);
}
