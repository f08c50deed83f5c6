/*
 * Checks the process-wide start counter and the command line stored with it: starts and releases
 * must balance, and the manager counts as initialized while the count is above zero.
 */
#include <gtest/gtest.h>

#include "ManagerState.h"

TEST(ManagerState, RecordsStartCountAndCommandLine) {
    // Holds only if nothing in this process has started the manager before.
    EXPECT_FALSE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::GetArgc(), 0);
    EXPECT_EQ(hx::GetArgv(), nullptr);

    char arg0[] = "prog";
    char arg1[] = "-x";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(hx::detail::CountManagerStart(2, argv), 1);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::GetArgc(), 2);
    EXPECT_EQ(hx::GetArgv(), argv);

    // A second start only counts; it keeps the first command line.
    char* other[] = {arg1, nullptr};
    EXPECT_EQ(hx::detail::CountManagerStart(1, other), 2);
    EXPECT_EQ(hx::GetArgv(), argv);

    EXPECT_EQ(hx::detail::CountManagerRelease(), 1);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::detail::CountManagerRelease(), 0);
    EXPECT_FALSE(hx::IsManagerInitialized());
    // A surplus release stays at zero; a negative count would make the next start look unbalanced.
    EXPECT_EQ(hx::detail::CountManagerRelease(), 0);

    EXPECT_STREQ(hx::BUILD_NUMBER, "2438");
    EXPECT_STREQ(hx::SOURCE_REVISION_NUMBER, "30000");
}
