// Checks of programming errors hold in every build, NDEBUG or not.
#include "Check.h"

#include <gtest/gtest.h>

TEST(CheckDeathTest, AFailedCheckEndsTheProcessWithItsPlaceAndText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int evaluated = 0;
    HX_CHECK(++evaluated == 1, "never shown");
    EXPECT_EQ(evaluated, 1) << "the condition is evaluated once";
    EXPECT_DEATH(HX_CHECK(evaluated == 2, "the count is two"), "CheckTest.cpp:[0-9]+: check failed: the count is two");
}
