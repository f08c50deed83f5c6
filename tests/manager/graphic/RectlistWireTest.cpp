// The rectangle-list wire form: exact bytes, group headers, the choice
// between the delta and the full form, random round trips, and truncated
// input that must be refused with both lists unchanged.

#include <gtest/gtest.h>

#include "ByteLists.h"

#include <random>
#include <string>

#include "ErrorID.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

using hx::Rect;
using hx::Rectlist;
using hx::mem::MemoryAtomList;

namespace {

std::string Wire(const Rectlist& list) {
    MemoryAtomList bytes;
    list.Serialize(bytes);
    return hx_test::Bytes(bytes);
}

std::uint16_t WordAt(const std::string& wire, std::size_t byte) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(wire[byte]) |
                                      static_cast<unsigned char>(wire[byte + 1]) << 8);
}

// n rectangles that never take the delta form (each top differs from the bottom before).
Rectlist FullFormRects(int n) {
    Rectlist list;
    for (int i = 0; i < n; ++i) list.push_back(Rect(i, 100 * i + 1, i + 50, 100 * i + 20));
    return list;
}

}  // namespace

TEST(RectlistWire, KnownListsGiveTheseBytes) {
    EXPECT_EQ(Wire(Rectlist()), std::string("\x00\x00", 2));
    EXPECT_EQ(Wire(Rectlist{Rect(0, 0, 10, 5)}), "\x01\x10\x36\x50");
    // Full form: header 0x1000, then left, top, right and bottom; -2 is FE FF.
    EXPECT_EQ(Wire(Rectlist{Rect(-2, 1, 300, 2)}), std::string("\x00\x10\xfe\xff\x01\x00\x2c\x01\x02\x00", 10));
}

TEST(RectlistWire, GroupsHoldTwelveRectangles) {
    const std::string twelve = Wire(FullFormRects(12));
    ASSERT_EQ(twelve.size(), 2u + 12 * 8);  // no zero word behind
    EXPECT_EQ(WordAt(twelve, 0), 0xC000);

    const std::string thirteen = Wire(FullFormRects(13));
    ASSERT_EQ(thirteen.size(), 2u + 12 * 8 + 2 + 8);
    EXPECT_EQ(WordAt(thirteen, 0), 0xD000);
    EXPECT_EQ(WordAt(thirteen, 2 + 12 * 8), 0x1000);

    // The first rectangle of a group has the highest flag bit.
    Rectlist mixed = FullFormRects(3);
    mixed.insert(mixed.begin(), Rect(0, 0, 10, 5));
    EXPECT_EQ(WordAt(Wire(mixed), 0), 0x4008);
}

TEST(RectlistWire, DeltaOrFullFormByTheRules) {
    const Rect prev(10, 0, 20, 30);
    struct Case {
        Rect cur;
        std::uint16_t word;  // 0xFFFF: full form
    };
    const Case cases[] = {
        {Rect(10, 30, 20, 45), 0xF000},  // directly below, height 15
        {Rect(10, 30, 20, 46), 0xFFFF},  // height 16
        {Rect(11, 30, 21, 45), 0xFFFF},  // one pixel right: the word would be 0xFFFF
        {Rect(11, 30, 21, 44), 0xEFFF},  // ... with height 14 it is not
        {Rect(10, 31, 20, 45), 0xFFFF},  // top is not the bottom before
        {Rect(-21, 30, 51, 31), 0x17E1}, // 31 to the left, 31 to the right
        {Rect(-22, 30, 20, 31), 0xFFFF}, // 32 to the left
        {Rect(15, 30, 15, 99), 0x0EC5},  // empty in x: height 0
        {Rect(10, 30, 20, 20), 0x0000},  // bottom above top: height 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rectlist::EncodeDeltaRect(prev, c.cur), c.word)
            << c.cur.left << "," << c.cur.top << "," << c.cur.right << "," << c.cur.bottom;
        if (c.word != 0xFFFF) {
            const Rect back = Rectlist::DecodeDeltaRect(prev, c.word);
            EXPECT_EQ(back.left, c.cur.left);
            EXPECT_EQ(back.right, c.cur.right);
            EXPECT_EQ(back.top, c.cur.top);
            if (c.cur.IsEmpty()) {
                EXPECT_EQ(back.bottom, back.top);  // stays empty
            } else {
                EXPECT_EQ(back, c.cur);
            }
        }
    }
}

TEST(RectlistWire, RandomListsRoundTrip) {
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        Rectlist list;
        const int n = static_cast<int>(random() % 40);
        Rect prev;
        for (int i = 0; i < n; ++i) {
            Rect r;
            if (random() % 3 != 0) {  // banded: a row right below the previous one
                r.left = prev.left + static_cast<int>(random() % 80) - 40;
                r.right = std::max(r.left + 1, prev.right + static_cast<int>(random() % 80) - 40);
                r.top = prev.bottom;
                r.bottom = r.top + 1 + static_cast<int>(random() % 20);
            } else {
                r.left = static_cast<int>(random() % 40000) - 20000;
                r.top = static_cast<int>(random() % 40000) - 20000;
                r.right = r.left + 1 + static_cast<int>(random() % 2000);
                r.bottom = r.top + 1 + static_cast<int>(random() % 2000);
            }
            list.push_back(r);
            prev = r;
        }
        MemoryAtomList bytes;
        bytes.push_back("lead", 4);
        bytes.pop_front(4);  // the list need not start at an atom's start
        list.Serialize(bytes);
        bytes.push_back("tail", 4);
        Rectlist back{Rect(1, 2, 3, 4)};
        ASSERT_EQ(back.Deserialize(bytes), hx::NoError);
        ASSERT_EQ(back.size(), list.size() + 1);
        EXPECT_EQ(back.front(), Rect(1, 2, 3, 4));  // appended, not replaced
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(back[i + 1], list[i]) << round << " " << i;
        EXPECT_EQ(bytes.size(), 4u);
    }
}

// After an empty rectangle the next ones are still read as written.
TEST(RectlistWire, EmptyRectanglesStayEmptyAndLeaveTheRestIntact) {
    const Rectlist list{Rect(0, 0, 0, 10), Rect(0, 10, 5, 12), Rect(0, 12, 5, 14), Rect(7, 14, 3, 20),
                        Rect(3, 20, 9, 25)};
    MemoryAtomList bytes;
    list.Serialize(bytes);
    Rectlist back;
    ASSERT_EQ(back.Deserialize(bytes), hx::NoError);
    ASSERT_EQ(back.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].IsEmpty()) {
            EXPECT_TRUE(back[i].IsEmpty()) << i;
        } else {
            EXPECT_EQ(back[i], list[i]) << i;
        }
    }
}

TEST(RectlistWire, TruncatedInputIsRefusedAndChangesNothing) {
    Rectlist list = FullFormRects(14);
    list.push_back(Rect(13, 1320, 63, 1330));  // delta form
    const std::string wire = Wire(list);
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
        MemoryAtomList bytes;
        bytes.push_back(wire.data(), static_cast<std::uint32_t>(cut));
        Rectlist target{Rect(1, 1, 2, 2)};
        EXPECT_EQ(target.Deserialize(bytes), hx::sl_DataContentError) << cut;
        EXPECT_EQ(target.size(), 1u);
        EXPECT_EQ(bytes.size(), cut);
    }
}
