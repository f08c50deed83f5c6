// The outside-peer fixture itself: a child's output is read while the test
// waits for nothing, so a child that logs a lot never stops on a full pipe.

#include <gtest/gtest.h>

#include <unistd.h>

#include "PeerProcess.h"
#include "TempDir.h"

namespace {

TEST(PeerProcessFixture, AChildThatPrintsMoreThanAPipeHoldsGoesOnWhileNobodyWaitsForALine) {
    hx_test::TempDir dir;
    const std::string done = dir.file("done");
    // Four times what a pipe holds, then a mark that the child went on.
    stack_test::PeerProcess chatty(
        {"/bin/sh", "-c", "head -c 262144 /dev/zero | tr '\\0' x; echo; echo last; touch " + hx_test::ShellQuote(done)});
    EXPECT_TRUE(stack_test::Eventually([&] { return ::access(done.c_str(), F_OK) == 0; }))
        << "the child stopped on its full output";
    // What it printed is still there to wait for, in order.
    EXPECT_EQ(chatty.WaitLine("last"), "last");
}

}  // namespace
