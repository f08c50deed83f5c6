// The palette update's wire form: run coding of the full entries, round
// trips, and refusal of malformed updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteLists.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "mem/MemoryAtomList.h"

using service_layer::bmp_processing::PaletteUpdate;

namespace {

// Serialises into a fresh list and returns the bytes it holds. A refused update fails the test
// here, so callers pass updates that can be written.
std::string Wire(const PaletteUpdate& u) {
    hx::mem::MemoryAtomList list;
    EXPECT_TRUE(u.Serialize(list));
    return hx_test::Bytes(list);
}

// Four bytes, least significant first: 0x00050042 becomes 42 00 05 00.
std::string Color(std::uint32_t c) {
    return std::string{static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                       static_cast<char>(c >> 24)};
}

PaletteUpdate FullAt(std::initializer_list<std::uint32_t> indices) {
    PaletteUpdate u;
    // The index goes into bits 16 and up, so each entry has its own colour and a swapped pair
    // would show in the bytes. Index 5 gets 0x00050042.
    for (std::uint32_t i : indices) u.mFull[i] = 0x00010000u * i + 0x42u;
    return u;
}

}  // namespace

TEST(PaletteUpdateTest, WireFormOfFullEntries) {
    // An empty update still writes its four counts: changed entries, full entries, runs and moves.
    EXPECT_EQ(Wire(PaletteUpdate()), std::string(4, '\0'));

    struct Case {
        std::initializer_list<std::uint32_t> indices;
        std::string head;  // nc, nf, m and the runs
    };
    // Each run is a step from the previous index, starting at 0, and how often that step repeats.
    // For 0, 1, 2, 3, 10, 11 the steps are 0, 1, 1, 1, 7, 1, hence four runs: (0, 1), (1, 3), (7,
    // 1), (1, 1).
    const Case cases[] = {
        {{0, 1, 2, 3, 10, 11}, std::string("\x00\x06\x04\x00\x01\x01\x03\x07\x01\x01\x01", 11)},
        {{5, 6}, std::string("\x00\x02\x02\x05\x01\x01\x01", 7)},
        {{0, 255}, std::string("\x00\x02\x02\x00\x01\xFF\x01", 7)},
    };
    for (const Case& c : cases) {
        const PaletteUpdate u = FullAt(c.indices);
        std::string expected = c.head;
        // The colours follow all the runs, in ascending index order; the zero after them is the
        // count of moves.
        for (std::uint32_t i : c.indices) expected += Color(u.mFull.at(i));
        expected += '\0';
        EXPECT_EQ(Wire(u), expected);
    }
}

TEST(PaletteUpdateTest, RoundTripKeepsAllMembersAndTheRestOfTheList) {
    PaletteUpdate u;
    u.mChanged = {{3, 0xFF000001u}, {4, 0x00ABCDEFu}, {200, 0x12345678u}};
    // The indices go 0, 1, 3, 7, 10, 11 and so on. No two neighbouring steps are equal, so each
    // run has length 1 and nothing is saved by run coding.
    for (std::uint32_t i = 0; i < 253; i += (i % 5) + 1) u.mFull[i] = 0x00F0F0F0u ^ i;
    u.mMoves = {{7, 2}, {250, 0}, {7, 9}};

    hx::mem::MemoryAtomList list;
    ASSERT_TRUE(u.Serialize(list));
    list.push_back("tail", 4);

    PaletteUpdate back;
    back.mFull[1] = 1;  // replaced, not merged
    ASSERT_TRUE(back.Deserialize(list));
    EXPECT_TRUE(back == u);
    EXPECT_EQ(hx_test::Bytes(list), "tail");

    // A step of 0 repeats an index: the later colour stays.
    hx::mem::MemoryAtomList repeat;
    // Two changed entries: the steps 9 and 0 come first, then both colours, then zero counts for
    // full entries, runs and moves.
    const std::string bytes = std::string("\x02\x09\x00", 3) + Color(1) + Color(2) + std::string("\x00\x00\x00", 3);
    repeat.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_TRUE(back.Deserialize(repeat));
    // The three changed entries from the round trip above are gone, so a successful read replaces
    // the old contents.
    EXPECT_EQ(back.mChanged, (PaletteUpdate::Entries{{9, 2}}));
}

TEST(PaletteUpdateTest, MalformedUpdatesAreRefusedWithoutReadingOn) {
    PaletteUpdate good = FullAt({1, 2, 3});
    good.mMoves = {{4, 5}};
    const std::string wire = Wire(good);

    // In the first case the lengths 0 and 1 add up to nf = 1, so the zero length is the sole
    // reason to refuse. The other two have one run of 2 against nf = 3 and nf = 1, with enough
    // colour bytes that neither is refused as truncated.
    std::vector<std::pair<const char*, std::string>> bad = {
        {"run length 0", std::string("\x00\x01\x02\x01\x00\x00\x01", 7) + Color(9) + std::string(1, '\0')},
        {"runs short of nf", std::string("\x00\x03\x01\x01\x02", 5) + Color(1) + Color(2) + Color(3) + '\0'},
        {"runs past nf", std::string("\x00\x01\x01\x01\x02", 5) + Color(1) + Color(2) + '\0'},
    };
    // Every proper prefix is tried, from the empty one to the one lacking just the last byte.
    for (std::size_t n = 0; n < wire.size(); ++n) bad.emplace_back("truncated", wire.substr(0, n));

    for (const auto& b : bad) {
        hx::mem::MemoryAtomList list;
        list.push_back(b.second.data(), static_cast<std::uint32_t>(b.second.size()));
        // The target starts with contents, so a partial write before the refusal would show. The
        // list must also keep all its bytes.
        PaletteUpdate u = good;
        EXPECT_FALSE(u.Deserialize(list)) << b.first << " " << b.second.size();
        EXPECT_TRUE(u == good) << b.first;
        EXPECT_EQ(hx_test::Bytes(list), b.second) << b.first;
    }
}

TEST(PaletteUpdateTest, UnwritableUpdatesWriteNothing) {
    hx::mem::MemoryAtomList list;
    // A step is one byte, and reaching index 256 from 0 needs a step of 256.
    PaletteUpdate u = FullAt({256});
    EXPECT_FALSE(u.Serialize(list));
    u = PaletteUpdate();
    // Here each index fits a byte, but the count of 256 does not.
    for (std::uint32_t i = 0; i < 256; ++i) u.mChanged[i] = i;
    EXPECT_FALSE(u.Serialize(list));
    EXPECT_EQ(list.size(), 0u);
}
