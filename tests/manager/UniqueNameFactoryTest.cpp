/*
 * Checks the names a factory hands out: Base64 text of a row of 4-byte words whose last word
 * counts up per call, from zeros or from a random seed.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "Threads.h"
#include "UniqueNameFactory.h"

TEST(UniqueNameFactory, ZeroSeedNamesCountInTheLastWord) {
    hx::UniqueNameFactory factory;
    factory.Init(false);
    EXPECT_EQ(factory.GetNextName(), "AAAAAAAAAAAAAAAA");
    // Three words are 12 bytes, hence 16 characters; a count of 1 sets byte 8, the low byte of the
    // third word, which turns the twelfth character into B.
    EXPECT_EQ(factory.GetNextName(), "AAAAAAAAAAABAAAA");
    EXPECT_EQ(factory.GetNextName(), "AAAAAAAAAAACAAAA");
}

TEST(UniqueNameFactory, TheWordCountSetsTheNameLength) {
    hx::UniqueNameFactory one(1);
    one.Init(false);
    EXPECT_EQ(one.GetNextName(), "AAAAAA==");
    EXPECT_EQ(one.GetNextName(), "AQAAAA==");
    hx::UniqueNameFactory none(0);
    none.Init(true);
    EXPECT_EQ(none.GetNextName(), "");
}

TEST(UniqueNameFactory, RandomSeedGivesDistinctSixteenCharacterNames) {
    hx::UniqueNameFactory factory;
    factory.Init(true);
    std::set<std::string> names;
    for (int i = 0; i < 10000; ++i) {
        const std::string name = factory.GetNextName();
        ASSERT_EQ(name.size(), 16u);
        ASSERT_TRUE(names.insert(name).second) << name;
    }
    hx::UniqueNameFactory other;
    other.Init(true);
    EXPECT_EQ(names.count(other.GetNextName()), 0u);
}

TEST(UniqueNameFactory, ThreadsGetUniqueNames) {
    hx::UniqueNameFactory factory;
    factory.Init(true);
    std::mutex mutex;
    std::set<std::string> names;
    hx_test::RunConcurrently(8, [&](int) {
        for (int i = 0; i < 1000; ++i) {
            const std::string name = factory.GetNextName();
            // The lock guards the set alone; GetNextName runs before it is taken, so the threads
            // really meet there.
            std::lock_guard<std::mutex> guard(mutex);
            names.insert(name);
        }
    });
    EXPECT_EQ(names.size(), 8000u);
}
