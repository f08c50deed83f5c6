// The id table of the serial domains against std::map as the reference:
// random entries and removals, with ids packed into few roots so that probe
// runs meet, wrap around the table's end and close up after removals.

#include "serial/SerialIdTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

using sl::Serial;
using sl::SerialIdTable;

// Distinct fake object addresses; the table never dereferences them.
Serial* Object(int n) { return reinterpret_cast<Serial*>(static_cast<std::uintptr_t>(0x1000 + 16 * n)); }

// "" when table holds exactly reference, else the first difference.
std::string Differs(const SerialIdTable& table, const std::map<std::uint64_t, Serial*>& reference) {
    if (table.Size() != reference.size()) return "size " + std::to_string(table.Size());
    for (const auto& entry : reference)
        if (table.Find(entry.first) != entry.second) return "id " + std::to_string(entry.first);
    std::size_t seen = 0;
    std::string wrong;
    table.ForEach([&](std::uint64_t id, Serial* object) {
        ++seen;
        const auto it = reference.find(id);
        if (it == reference.end() || it->second != object) wrong = "stray id " + std::to_string(id);
    });
    if (!wrong.empty()) return wrong;
    return seen == reference.size() ? "" : "ForEach saw " + std::to_string(seen);
}

TEST(SerialIdTable, FollowsAMapThroughRandomEntriesAndRemovals) {
    struct Case {
        const char* name;
        int roots;    // ids are root * 0x10000 + member
        int members;
    } cases[] = {{"one root of many members", 1, 3000}, {"many roots of few members", 3000, 3},
                 {"mixed", 60, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(58);
        SerialIdTable table;
        std::map<std::uint64_t, Serial*> reference;
        auto randomId = [&] {
            return static_cast<std::uint64_t>(1 + rng() % c.roots) * 0x10000 + rng() % c.members;
        };
        for (int step = 0; step < 20000; ++step) {
            const std::uint64_t id = randomId();
            Serial* object = Object(static_cast<int>(rng() % 50));
            switch (rng() % 4) {
                case 0:
                    EXPECT_EQ(reference.emplace(id, object).second, table.Insert(id, object));
                    break;
                case 1:
                    table.Assign(id, object);
                    reference[id] = object;
                    break;
                default: {
                    // Mostly the entered object, sometimes another one, which stays.
                    const auto it = reference.find(id);
                    Serial* which = it != reference.end() && rng() % 4 ? it->second : object;
                    const bool held = it != reference.end() && it->second == which;
                    EXPECT_EQ(held, table.Erase(id, which));
                    if (held) reference.erase(it);
                }
            }
            if (step % 997 == 0) { ASSERT_EQ("", Differs(table, reference)) << "step " << step; }
        }
        ASSERT_EQ("", Differs(table, reference));
        // Emptied entry by entry, then refilled after a clear.
        for (auto it = reference.begin(); it != reference.end();) {
            ASSERT_TRUE(table.Erase(it->first, it->second));
            it = reference.erase(it);
        }
        EXPECT_TRUE(table.Empty());
        EXPECT_EQ(nullptr, table.Find(0x10000));
        for (int i = 0; i < 100; ++i) table.Assign(0x10000 + i, Object(i));
        table.Clear();
        EXPECT_EQ("", Differs(table, reference));
        EXPECT_FALSE(table.Erase(0x10000, Object(0)));
    }
}

}  // namespace
