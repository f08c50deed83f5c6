// The bandwidth controller: the chunk schedule of recorded packets and its
// expiry, checked by hand and against a small model of the same rules in
// Python.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "serial/BandwidthController.h"
#include "Command.h"
#include "TempDir.h"

using sl::BandwidthController;
// Checks how a BandwidthController spreads recorded packets over time as chunks of up to 512
// bytes, each with the microsecond at which it ends, and how those chunks expire. AddPackage
// appends the chunks of a packet; ScheduledBytes drops ended chunks from the front and returns the
// bytes that remain, so a query changes the schedule and the queries of a test run in time order.
// The last test replays random steps in a Python model and compares the answers.
typedef BandwidthController::Chunk Chunk;

namespace {

std::vector<Chunk> Schedule(const BandwidthController& c) { return {c.GetSchedule().begin(), c.GetSchedule().end()}; }

TEST(BandwidthControllerTest, ChunksOfOnePacket) {
    BandwidthController c(51200);
    c.AddPackage(0, 1100);
    // At 51200 bytes per second a full chunk takes 512 * 1000000 / 51200 = 10000. The last 76
    // bytes take 1484.375, rounded down, and end at 20000 + 1484.
    EXPECT_EQ(Schedule(c), (std::vector<Chunk>{{10000, 512}, {20000, 512}, {21484, 76}}));
    EXPECT_EQ(c.ScheduledBytes(15000), 588u);
    // A chunk still counts at the very time it ends and goes one microsecond later.
    EXPECT_EQ(c.ScheduledBytes(21484), 76u);
    EXPECT_EQ(c.ScheduledBytes(21485), 0u);
    EXPECT_TRUE(c.GetSchedule().empty());
}

TEST(BandwidthControllerTest, ChunkCounts) {
    struct Case {
        unsigned bytes;
        std::vector<Chunk> chunks;
    };
    // The division rounds down for each chunk: one byte takes 19.53 microseconds and counts as 19.
    // A packet of 0 bytes leaves no chunk.
    const Case cases[] = {
        {0, {}},
        {1, {{1000 + 19, 1}}},
        {512, {{1000 + 10000, 512}}},
        {513, {{1000 + 10000, 512}, {1000 + 10019, 1}}},
    };
    for (const Case& c : cases) {
        BandwidthController controller(51200);
        controller.AddPackage(1000, c.bytes);
        EXPECT_EQ(Schedule(controller), c.chunks) << c.bytes;
        EXPECT_EQ(controller.ScheduledBytes(1000), c.bytes);
    }
}

TEST(BandwidthControllerTest, ExpiryStopsAtTheFirstLiveChunk) {
    BandwidthController c(51200);
    c.AddPackage(0, 1024);   // chunks end at 10000 and 20000
    c.AddPackage(100, 100);  // ends at 100 + 1953, behind the larger packet
    EXPECT_EQ(c.ScheduledBytes(5000), 1124u);   // expired, but still behind a live chunk
    EXPECT_EQ(c.ScheduledBytes(10001), 612u);   // the first chunk goes
    EXPECT_EQ(c.ScheduledBytes(20001), 0u);     // then all at once
}

TEST(BandwidthControllerTest, VeryHighRateEndsAtTheRecordingTime) {
    BandwidthController c(0xFFFFFFFFu);
    c.AddPackage(50, 600);
    // 512 * 1000000 / 0xFFFFFFFF rounds down to 0, so both chunks end at the time at which they
    // were recorded.
    EXPECT_EQ(Schedule(c), (std::vector<Chunk>{{50, 512}, {50, 88}}));
    EXPECT_EQ(c.ScheduledBytes(50), 600u);
    EXPECT_EQ(c.ScheduledBytes(51), 0u);
}

TEST(BandwidthControllerTest, RandomSchedulesAgreeWithAModel) {
    // The model: the same rules, written independently.
    const char* model =
        "import sys\n"
        "from collections import deque\n"
        "out = []\n"
        "for line in open(sys.argv[1]):\n"
        "    w = line.split()\n"
        "    if w[0] == 'rate':\n"
        "        rate, q, total = int(w[1]), deque(), 0\n"
        "        continue\n"
        "    t = int(w[1])\n"
        "    while q and q[0][0] < t:\n"
        "        total -= q.popleft()[1]\n"
        "    if w[0] == 'add':\n"
        "        n = int(w[2]); total += n; e = t\n"
        "        while n:\n"
        "            c = min(n, 512); e += c * 1000000 // rate; q.append((e, c)); n -= c\n"
        "    if w[0] == 'query':\n"
        "        out.append(str(total))\n"
        "print(' '.join(out))\n";
    // The fixed seed gives the same steps on each run, so a mismatch can be repeated.
    std::mt19937 random(203);
    std::ostringstream script;
    std::vector<unsigned> ours;
    for (int run = 0; run < 20; ++run) {
        const unsigned rate = 1 + random() % 200000;
        BandwidthController c(rate);
        script << "rate " << rate << "\n";
        unsigned long long t = random() % 1000;
        for (int step = 0; step < 60; ++step) {
            t += random() % 20000;
            if (random() % 3 != 0) {
                const unsigned bytes = random() % 3000;
                c.AddPackage(t, bytes);
                script << "add " << t << " " << bytes << "\n";
            }
            // Queries a little later, to catch the chunks that end in between.
            const unsigned long long q = t + random() % 3000;
            ours.push_back(c.ScheduledBytes(q));
            script << "query " << q << "\n";
            // Time goes on from the query, so neither side is asked about a moment before one it
            // has already expired.
            t = q;
        }
    }
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("model.py"), model);
    hx_test::WriteFile(dir.file("steps"), script.str());
    std::istringstream expected(hx_test::CommandOutput("/usr/bin/python3 " + dir.file("model.py") + " " +
                                                       dir.file("steps")));
    std::vector<unsigned> theirs;
    unsigned value = 0;
    while (expected >> value) theirs.push_back(value);
    // A model that fails to run prints no answers and fails here too, against the 20 * 60 = 1200
    // collected above.
    EXPECT_EQ(theirs, ours);
}

}  // namespace
