#include "stack/ScheduledPackets.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

namespace {

// Random adds and takes over a small set of addresses, against a map keyed
// by (address, level) that takes the wanted level first, then the lowest.
TEST(ScheduledPackets, AgreesWithAMapOverRandomAddsAndTakesThroughGrowthAndCollisions) {
    sl::ScheduledPackets table;
    std::map<std::pair<std::uintptr_t, int>, std::uint64_t> model;
    std::mt19937 random(7);
    // Addresses 16 bytes apart, as heap objects lie; few enough to collide.
    const auto address = [&] { return static_cast<std::uintptr_t>(0x10000 + 16 * (random() % 300)); };
    for (int step = 0; step < 200000; ++step) {
        const std::uintptr_t key = address();
        if (random() % 2) {
            const int level = random() % 20 == 0 ? static_cast<int>(random() % 9) : 0;
            const std::uint64_t length = random() % 5000;
            const bool fresh = model.find({key, level}) == model.end();
            model[{key, level}] += length;
            EXPECT_EQ(table.Add(key, level, length), fresh);
        } else {
            const int wanted = static_cast<int>(random() % 9);
            auto it = model.find({key, wanted});
            if (it == model.end()) {
                it = model.lower_bound({key, 0});
                if (it != model.end() && it->first.first != key) it = model.end();
            }
            int level = -1;
            std::uint64_t length = 0;
            const bool taken = table.Take(key, [wanted] { return wanted; }, level, length);
            ASSERT_EQ(taken, it != model.end()) << "step " << step;
            if (!taken) continue;
            EXPECT_EQ(level, it->first.second);
            EXPECT_EQ(length, it->second);
            model.erase(it);
        }
        ASSERT_EQ(table.size(), model.size());
    }
    // Every entry left is still found.
    for (const auto& entry : model) {
        int level = -1;
        std::uint64_t length = 0;
        ASSERT_TRUE(table.Take(entry.first.first, [&] { return entry.first.second; }, level, length));
        EXPECT_EQ(length, entry.second);
    }
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
