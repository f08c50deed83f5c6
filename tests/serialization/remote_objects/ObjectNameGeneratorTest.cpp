/*
 * Checks that generated object names consist of a prefix, the process id and a counter, the last
 * two in hexadecimal and joined by an underscore. Expected rebuilds such a name with snprintf, and
 * the tests compare it with what the generator returns. Each prefix has its own counter starting
 * at 0, so the order of calls within a test decides the expected numbers. The threaded tests
 * collect names per thread and merge them into a set, where a duplicate would show as a missing
 * element.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "remote_objects/ObjectNameGenerator.h"
#include "remote_objects/RPCServer.h"
#include "Threads.h"
#include "threading/ThreadInfo.h"

namespace {

// What glibc's snprintf makes of the same numbers.
std::string Expected(const std::string& prefix, unsigned long counter) {
    // The 64 extra bytes cover two numbers of up to 16 hex digits, the underscore and the
    // terminator, 34 in all.
    std::vector<char> buffer(prefix.size() + 64);
    std::snprintf(buffer.data(), buffer.size(), "%s%lx_%lx", prefix.c_str(),
                  static_cast<unsigned long>(hx::threading::GetCurrentProcessID()), counter);
    return buffer.data();
}

}  // namespace

TEST(ObjectNameGenerator, NamesCountPerPrefixInHexadecimal) {
    sl::ObjectNameGenerator generator;
    EXPECT_EQ(generator.GetNewName("s"), Expected("s", 0));
    EXPECT_EQ(generator.GetNewName("s"), Expected("s", 1));
    EXPECT_EQ(generator.GetNewName("t"), Expected("t", 0));
    // Uses up the counters 2 to 15, so the next name carries 16, written "10". A decimal counter
    // would end in "_16".
    for (unsigned long i = 2; i < 16; ++i) generator.GetNewName("s");
    const std::string seventeenth = generator.GetNewName("s");
    EXPECT_EQ(seventeenth, Expected("s", 16));
    EXPECT_EQ(seventeenth.substr(seventeenth.size() - 3), "_10");
    // A null prefix counts as an empty one, with its own counter.
    EXPECT_EQ(generator.GetNewName(nullptr), Expected("", 0));
}

TEST(ObjectNameGenerator, LongPrefixesNeedNoFixedArea) {
    sl::ObjectNameGenerator generator;
    const std::string prefix(100, 'p');
    EXPECT_EQ(generator.GetNewName(prefix.c_str()), Expected(prefix, 0));
    const std::string huge(5000, 'q');
    EXPECT_EQ(generator.GetNewName(huge.c_str()), Expected(huge, 0));
}

TEST(ObjectNameGenerator, ObjectNamesAreUniqueAcrossThreads) {
    // Prefix "s" (every default-built object's) counts apart from the rest.
    const int kThreads = 8, kNames = 1000;
    sl::ObjectNameGenerator generator;
    // "st" begins with "s" but must not share its counter: after 8000 names for "s" it still
    // stands at 1.
    EXPECT_EQ(generator.GetNewName("st"), Expected("st", 0));
    std::vector<std::vector<std::string>> names(kThreads);
    // Each thread appends only to its own list, and the outer vector already has its full size, so
    // no lock is needed.
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kNames; ++i) names[t].push_back(generator.GetNewName("s"));
    });
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNames));
    EXPECT_EQ(all.count(Expected("s", 0)), 1u);
    // The last of 8000 counters is 7999, written 1f3f. Both ends present and no duplicates mean
    // that none was skipped.
    EXPECT_EQ(all.count(Expected("s", kThreads * kNames - 1)), 1u);
    EXPECT_EQ(generator.GetNewName("s"), Expected("s", kThreads * kNames));
    EXPECT_EQ(generator.GetNewName("st"), Expected("st", 1));
}

TEST(ObjectNameGenerator, ServerNamesAreUniqueAcrossThreads) {
    const int kThreads = 8, kNames = 1000;
    // A prefix of its own on every run, so the counters start at 0.
    static int run = 0;
    // The server's generator is reached through a static function and keeps its counters between
    // runs in one process, unlike the local generators above.
    const std::string prefix = "threads" + std::to_string(run++) + "_";
    std::vector<std::vector<std::string>> names(kThreads);
    hx_test::RunConcurrently(kThreads, [&](int t) {
        for (int i = 0; i < kNames; ++i) names[t].push_back(sl::RPC_Server::GetNewObjName(prefix.c_str()));
    });
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNames));
    // Together they used the counters 0 to 7999 of their prefix.
    EXPECT_EQ(all.count(Expected(prefix, 0)), 1u);
    EXPECT_EQ(all.count(Expected(prefix, kThreads * kNames - 1)), 1u);
    EXPECT_EQ(sl::RPC_Server::GetNewObjName(prefix.c_str()), Expected(prefix, kThreads * kNames));
}
