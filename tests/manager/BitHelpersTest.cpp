/*
 * Compares the bit helpers with plain loops that look at one bit at a time. CountBits, Highest and
 * Lowest are the references for hx::distance, hx::leadingOne and hx::lowestOne. Edge values are
 * also written out, so the references are not the only authority.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "BitHelpers.h"

namespace {

int CountBits(std::uint32_t word) {
    int n = 0;
    for (int bit = 0; bit < 32; ++bit) n += (word >> bit) & 1u;
    return n;
}

// Counts positions from 1, so that 0 is left to mean that no bit is set.
int Highest(std::uint32_t word) {
    for (int bit = 31; bit >= 0; --bit)
        if ((word >> bit) & 1u) return bit + 1;
    return 0;
}

// Counts positions from 0, unlike Highest, and so needs -1 for a word without bits.
int Lowest(std::uint32_t word) {
    for (int bit = 0; bit < 32; ++bit)
        if ((word >> bit) & 1u) return bit;
    return -1;
}

}  // namespace

TEST(BitHelpers, EdgeValues) {
    EXPECT_EQ(hx::distance(0xFFFFFFFFu), 32);
    EXPECT_EQ(hx::distance(0u), 0);
    EXPECT_EQ(hx::distance(0x80000001u), 2);
    EXPECT_EQ(hx::leadingOne(1u), 1);
    EXPECT_EQ(hx::leadingOne(0x80000000u), 32);
    EXPECT_EQ(hx::leadingOne(0u), 0);
    EXPECT_EQ(hx::lowestOne(8u), 3);
    EXPECT_EQ(hx::lowestOne(0u), -1);
    EXPECT_EQ(hx::lowestOne(0x80000000u), 31);
}

TEST(BitHelpers, EverySingleBitAndRandomWords) {
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t word = 1u << bit;
        EXPECT_EQ(hx::distance(word), 1);
        EXPECT_EQ(hx::leadingOne(word), bit + 1);
        EXPECT_EQ(hx::lowestOne(word), bit);
        EXPECT_EQ(hx::distance(~word), 31);
    }
    std::mt19937 random(5);
    for (int i = 0; i < 100000; ++i) {
        // Sparse and dense words as well as uniform ones.
        std::uint32_t word = static_cast<std::uint32_t>(random());
        // ANDing two random words leaves about 8 bits set, ORing them about 24, against 16 in a
        // uniform word.
        if (i % 3 == 1) word &= static_cast<std::uint32_t>(random());
        if (i % 3 == 2) word |= static_cast<std::uint32_t>(random());
        ASSERT_EQ(hx::distance(word), CountBits(word)) << word;
        ASSERT_EQ(hx::leadingOne(word), Highest(word)) << word;
        ASSERT_EQ(hx::lowestOne(word), Lowest(word)) << word;
    }
}

// With the namespace opened, hx::distance must neither hide nor clash with the standard function
// of that name.
TEST(BitHelpers, StandardDistanceOfIteratorsIsUnaffected) {
    using namespace hx;
    const std::vector<int> values(7);
    EXPECT_EQ(std::distance(values.begin(), values.end()), 7);
    EXPECT_EQ(distance(0x7u), 3);
}
