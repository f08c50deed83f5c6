// Byte buffers: where pushed bytes land (fill atom, whole blocks, fresh
// blocks, merged atoms), the order of prepends, which operations share blocks
// and which copy, assignment, the I/O vector against writev, the checked
// string form, comparisons and searches, and a random run against a string.

#include <gtest/gtest.h>

#include "ByteLists.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Crc16.h"
#include "ErrorID.h"
#include "TempDir.h"
#include "mem/MemoryAtomList.h"

using hx::mem::kMemoryBlockBytes;
using hx::mem::MemoryAtom;
using hx::mem::MemoryAtomList;
using hx::mem::MemoryBlock;
using hx::smart_ptr::Ptr;

using hx_test::Bytes;

namespace {


std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::mt19937 random(seed);
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// Lengths of the non-empty atoms, first to last.
std::vector<std::uint32_t> AtomLengths(const MemoryAtomList& list) {
    std::vector<std::uint32_t> lengths;
    for (MemoryAtom* a = list.first_atom(); a; a = a->mNext.get())
        if (a->mLength) lengths.push_back(a->mLength);
    return lengths;
}

std::set<const MemoryBlock*> Blocks(const MemoryAtomList& list) {
    std::set<const MemoryBlock*> blocks;
    for (MemoryAtom* a = list.first_atom(); a; a = a->mNext.get())
        if (a->mBlock) blocks.insert(a->mBlock.get());
    return blocks;
}

// The atoms with bytes, first to last.
std::vector<const MemoryAtom*> ByteAtoms(const MemoryAtomList& list) {
    std::vector<const MemoryAtom*> atoms;
    for (const MemoryAtom* a = list.first_atom(); a; a = a->mNext.get())
        if (a->mLength) atoms.push_back(a);
    return atoms;
}

// check_integrity checks fully on one call in 100: this runs one full check.
bool FullyIntact(const MemoryAtomList& list) {
    bool ok = true;
    for (int i = 0; i < 100; ++i) ok = list.check_integrity() && ok;
    return ok;
}

// Gives the calling thread a fill atom with exactly `left` bytes of a new block.
Ptr<MemoryAtom>& SetFill(std::uint32_t left) {
    Ptr<MemoryBlock> block(new MemoryBlock);
    Ptr<MemoryAtom>& slot = MemoryAtomList::GetMemoryAtomAllocator();
    slot = Ptr<MemoryAtom>(new MemoryAtom(block->Payload() + kMemoryBlockBytes - left, left, block));
    return slot;
}

}  // namespace

TEST(MemoryAtomList, NewAndClearedListsHoldOneEmptyAtom) {
    MemoryAtomList list;
    std::vector<iovec> segments(3);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(list.size(), 0u);
        EXPECT_EQ(list.first_atom(), list.last_atom());
        EXPECT_FALSE(list.first_atom()->mBlock);
        EXPECT_EQ(list.first_atom()->mLength, 0u);
        EXPECT_EQ(list.get_data_segments(segments, -1), std::make_pair(0, 0u));
        EXPECT_TRUE(segments.empty());
        EXPECT_TRUE(list.begin() == list.end());
        list.push_back("data", 4);
        list.clear();
    }
}

// Emptying a list or handing its chain over keeps the list's own first atom
// when nothing else holds it; a held one is left as it was, bytes included.
TEST(MemoryAtomList, ClearAndHandOverKeepTheOwnFirstAtomUnlessHeld) {
    MemoryAtomList list;
    MemoryAtom* const own = list.first_atom();
    list.push_back("abc", 3);
    list.push_front("x", 1);  // into the own atom itself
    list.clear();
    EXPECT_EQ(list.first_atom(), own);
    EXPECT_EQ(list.last_atom(), own);
    EXPECT_FALSE(own->mBlock);
    EXPECT_EQ(own->mLength, 0u);
    EXPECT_FALSE(own->mNext);

    MemoryAtomList target;
    list.push_back("def", 3);
    target.push_back(list);
    EXPECT_EQ(list.first_atom(), own);
    EXPECT_EQ(list.last_atom(), own);
    EXPECT_FALSE(own->mNext);
    EXPECT_EQ(Bytes(target), "def");
    list.push_back("g", 1);
    EXPECT_EQ(Bytes(list), "g");
    EXPECT_TRUE(FullyIntact(list));
    EXPECT_TRUE(FullyIntact(target));

    list.push_front("h", 1);
    const Ptr<MemoryAtom> held(list.first_atom());
    list.clear();
    EXPECT_NE(list.first_atom(), held.get());
    EXPECT_EQ(held->mLength, 1u);
    EXPECT_EQ(*held->mData, 'h');
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(FullyIntact(list));
}

// Where the bytes of one append land, given what the fill atom has left.
TEST(MemoryAtomList, AppendTakesFillWholeBlocksAndFreshBlocksByTheRules) {
    struct Case {
        std::uint32_t fillLeft;
        std::uint32_t n;
        std::vector<std::uint32_t> atoms;  // non-empty atoms afterwards
        std::uint32_t fromOldFill;         // bytes taken from the old fill block
        std::uint32_t fillLeftAfter;
        bool freshFill;                    // the thread got a new fill atom
    };
    const Case cases[] = {
        {100, 8140, {8140}, 0, 100, false},            // one whole new block; fill untouched
        {100, 8141, {8140, 1}, 1, 99, false},          // the last byte from the fill atom
        {0, 8141, {8140, 1}, 0, 8139, true},           // ... or from a fresh block
        {30, 40, {40}, 0, 8100, true},                 // a short request never spans two blocks
        {70, 100, {70, 30}, 70, 8110, true},           // the tail is used when 64 bytes or more
        {63, 100, {100}, 0, 8040, true},               // a tail under 64 bytes is given up
        {8140, 8140, {8140}, 8140, 0, false},          // fits the fill atom exactly
        {50, 16330, {8140, 8140, 50}, 50, 0, false},   // two whole blocks and a remainder that fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("fill " + std::to_string(c.fillLeft) + ", append " + std::to_string(c.n));
        Ptr<MemoryAtom>& slot = SetFill(c.fillLeft);
        const MemoryAtom* const oldFill = slot.get();
        const MemoryBlock* const oldBlock = slot->mBlock.get();
        const std::string data = Pattern(c.n);
        MemoryAtomList list;
        list.push_back(data.data(), c.n);
        EXPECT_EQ(AtomLengths(list), c.atoms);
        EXPECT_EQ(Bytes(list), data);
        std::uint32_t fromOld = 0;
        for (MemoryAtom* a = list.first_atom(); a; a = a->mNext.get())
            if (a->mBlock.get() == oldBlock) fromOld += a->mLength;
        EXPECT_EQ(fromOld, c.fromOldFill);
        EXPECT_EQ(MemoryAtomList::GetMemoryAtomAllocator()->mLength, c.fillLeftAfter);
        EXPECT_EQ(MemoryAtomList::GetMemoryAtomAllocator().get() != oldFill, c.freshFill);
        for (MemoryAtom* a = list.first_atom(); a; a = a->mNext.get()) {
            EXPECT_TRUE(a->CheckIntegrity());
            if (a->mLength == kMemoryBlockBytes) {
                EXPECT_EQ(a->mData, a->mBlock->Payload());
            }
        }
        EXPECT_TRUE(FullyIntact(list));
    }
}

TEST(MemoryAtomList, AdjacentPushesGrowOneAtom) {
    SetFill(kMemoryBlockBytes);
    MemoryAtomList list;
    list.push_back("0123456789", 10);
    list.push_back("abcdefghij", 10);
    // The list's own empty atom, then one atom of 20 bytes.
    ASSERT_NE(list.first_atom(), list.last_atom());
    EXPECT_EQ(list.first_atom()->mLength, 0u);
    EXPECT_EQ(list.first_atom()->mNext.get(), list.last_atom());
    EXPECT_EQ(list.last_atom()->mLength, 20u);

    // Prepends grow the first atom backward the same way.
    MemoryAtomList front;
    front.push_front("cd", 2);
    front.push_front("ab", 2);
    EXPECT_EQ(AtomLengths(front), std::vector<std::uint32_t>{4});
    EXPECT_EQ(Bytes(front), "abcd");

    // Bytes pushed between two appends to a list go into a new atom.
    MemoryAtomList other;
    list.push_back("x", 1);
    other.push_back("y", 1);
    list.push_back("z", 1);
    EXPECT_EQ(AtomLengths(list), (std::vector<std::uint32_t>{21, 1}));
    EXPECT_EQ(Bytes(list), "0123456789abcdefghijxz");
}

TEST(MemoryAtomList, APrependTakesTheOwnEmptyFirstAtomOnlyWhenNoOtherListHoldsIt) {
    SetFill(kMemoryBlockBytes);
    // A header in front of shared bytes: the list's own empty atom takes it.
    MemoryAtomList payload;
    payload.push_back("payload", 7);
    MemoryAtomList packet;
    payload.peek(packet);
    MemoryAtom* const own = packet.first_atom();
    packet.push_front("hd", 2);
    EXPECT_EQ(packet.first_atom(), own);
    EXPECT_EQ(AtomLengths(packet), (std::vector<std::uint32_t>{2, 7}));
    EXPECT_EQ(Bytes(packet), "hdpayload");
    EXPECT_TRUE(FullyIntact(packet));

    // An empty first atom that something else holds too stays empty.
    MemoryAtomList other;
    const Ptr<MemoryAtom> held(other.first_atom());
    other.push_front("x", 1);
    EXPECT_NE(other.first_atom(), held.get());
    EXPECT_EQ(held->mLength, 0u);
    EXPECT_FALSE(held->mBlock);
    EXPECT_EQ(Bytes(other), "x");
    EXPECT_TRUE(FullyIntact(other));
}

// A slice of a block the caller keeps goes in front without a copy: into the
// own empty first atom, else as a new atom; an uncounted block's count is
// never touched by the lists that share the slice.
TEST(MemoryAtomList, APrependedSliceSharesItsBlockAsGiven) {
    MemoryBlock table;
    std::memcpy(table.Payload(), "0123456789", 10);
    const Ptr<MemoryBlock> uncounted = Ptr<MemoryBlock>::Uncounted(&table);
    {
        MemoryAtomList payload;
        payload.push_back("payload", 7);
        MemoryAtomList packet;
        payload.peek(packet);
        MemoryAtom* const own = packet.first_atom();
        packet.push_front_slice(uncounted, table.Payload() + 4, 2);
        EXPECT_EQ(packet.first_atom(), own);
        packet.push_front_slice(uncounted, table.Payload() + 8, 2);
        EXPECT_EQ(AtomLengths(packet), (std::vector<std::uint32_t>{2, 2, 7}));
        EXPECT_EQ(Bytes(packet), "8945payload");
        EXPECT_EQ(packet.first_atom()->mData, table.Payload() + 8) << "not copied";
        EXPECT_TRUE(FullyIntact(packet));
        MemoryAtomList copy(packet);
        MemoryAtomList front;
        EXPECT_EQ(copy.pop_front(front, 3), 3u);
        EXPECT_EQ(Bytes(front), "894");
        EXPECT_EQ(Bytes(copy), "5payload");
        EXPECT_EQ(table.GetRefCount(), 0);
    }
    EXPECT_EQ(table.GetRefCount(), 0);

    // A counted block is held by the list like any other.
    Ptr<MemoryBlock> block(new MemoryBlock);
    std::memcpy(block->Payload(), "ab", 2);
    {
        MemoryAtomList list;
        list.push_front_slice(block, block->Payload(), 2);
        EXPECT_EQ(block->GetRefCount(), 2);
        EXPECT_EQ(Bytes(list), "ab");
    }
    EXPECT_EQ(block->GetRefCount(), 1);
}

TEST(MemoryAtomList, PrependsComeOutInReverseCallOrder) {
    struct Case {
        std::uint32_t fillLeft;
        std::vector<std::uint32_t> sizes;
    };
    const Case cases[] = {
        {8140, {3, 5, 7}},
        {30, {40, 2}},
        {70, {100, 8140, 8141, 1}},
        {0, {20000, 64, 63}},
    };
    for (const Case& c : cases) {
        SetFill(c.fillLeft);
        MemoryAtomList list;
        std::string expected;
        unsigned seed = 1;
        for (std::uint32_t n : c.sizes) {
            const std::string piece = Pattern(n, seed++);
            list.push_front(piece.data(), n);
            expected = piece + expected;
        }
        EXPECT_EQ(Bytes(list), expected);
        EXPECT_TRUE(FullyIntact(list));
    }
}

TEST(MemoryAtomList, SplitsAndPeeksShareBlocksCopiesDoNot) {
    const std::string data = Pattern(20000);
    MemoryAtomList source;
    source.push_back(data.data(), 20000);
    const std::set<const MemoryBlock*> blocks = Blocks(source);

    MemoryAtomList peeked;
    EXPECT_EQ(source.peek_front(peeked, 12000), 12000u);
    MemoryAtomList copied;
    source.copy(copied);
    MemoryAtomList moved;
    EXPECT_EQ(source.pop_front(moved, 9000), 9000u);
    EXPECT_EQ(source.size(), 11000u);
    EXPECT_EQ(Bytes(moved), data.substr(0, 9000));
    EXPECT_EQ(Bytes(source), data.substr(9000));
    EXPECT_EQ(Bytes(peeked), data.substr(0, 12000));

    for (const MemoryAtomList* shared : {&peeked, &moved, &source})
        for (const MemoryBlock* b : Blocks(*shared)) EXPECT_TRUE(blocks.count(b));
    // The copy has bytes of its own (it may sit in the same fill block).
    for (MemoryAtom* c = copied.first_atom(); c; c = c->mNext.get())
        for (MemoryAtom* p = peeked.first_atom(); p; p = p->mNext.get())
            if (c->mLength && p->mLength) {
                EXPECT_TRUE(c->mData >= p->mData + p->mLength || p->mData >= c->mData + c->mLength);
            }

    // A write into the shared bytes shows in the peek, never in the copy.
    MemoryAtomList::iterator at = moved.begin();
    at += 8500;
    at.fill('#', 10);
    EXPECT_EQ(Bytes(peeked).substr(8500, 10), std::string(10, '#'));
    EXPECT_EQ(Bytes(copied), data);

    MemoryAtomList tail;
    EXPECT_EQ(source.pop_back(tail, 3000), 3000u);
    EXPECT_EQ(Bytes(tail), data.substr(17000));
    EXPECT_EQ(Bytes(source), data.substr(9000, 8000));
    for (const MemoryAtomList* list : {&source, &tail, &moved, &peeked, &copied}) EXPECT_TRUE(FullyIntact(*list));
}

// Cutting a list's front into an empty list: bytes within the first atom go
// to the target's own atom over the same block, with no atom made.
TEST(MemoryAtomList, AFrontCutIntoAnEmptyListTakesItsOwnAtom) {
    const std::string data = Pattern(300);
    MemoryAtomList source;
    source.push_back(data.data(), 300);
    MemoryAtom* const sourceAtom = source.last_atom();
    const MemoryBlock* const block = sourceAtom->mBlock.get();

    MemoryAtomList target;
    MemoryAtom* const own = target.first_atom();
    EXPECT_EQ(source.pop_front(target, 100), 100u);
    EXPECT_EQ(target.first_atom(), own);
    EXPECT_EQ(target.last_atom(), own);
    EXPECT_EQ(own->mBlock.get(), block);
    EXPECT_EQ(Bytes(target), data.substr(0, 100));
    EXPECT_EQ(sourceAtom->mLength, 200u);
    EXPECT_EQ(Bytes(source), data.substr(100));

    // The cut that empties the first atom but not the list leaves it without a block.
    MemoryAtomList more;
    more.push_back("zz", 2);
    source.push_back(more);
    MemoryAtomList exact;
    EXPECT_EQ(source.pop_front(exact, 200), 200u);
    EXPECT_EQ(Bytes(exact), data.substr(100));
    EXPECT_EQ(sourceAtom->mLength, 0u);
    EXPECT_FALSE(sourceAtom->mBlock);
    EXPECT_EQ(Bytes(source), "zz");

    // The whole list moved the same way leaves it cleared.
    MemoryAtomList all;
    EXPECT_EQ(source.pop_front(all, 2), 2u);
    EXPECT_EQ(Bytes(all), "zz");
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.first_atom(), source.last_atom());

    // Bytes over two atoms take the relinking way; a target with bytes gets
    // one new atom over the slice.
    MemoryAtomList split;
    split.push_back(all);
    split.push_back(exact);
    MemoryAtomList over;
    EXPECT_EQ(split.pop_front(over, 3), 3u);
    EXPECT_EQ(Bytes(over), "zz" + data.substr(100, 1));
    MemoryAtomList lead;
    lead.push_back("w", 1);
    EXPECT_EQ(split.pop_front(lead, 10), 10u);
    EXPECT_EQ(Bytes(lead), "w" + data.substr(101, 10));
    EXPECT_EQ(AtomLengths(lead), (std::vector<std::uint32_t>{1, 10}));
    EXPECT_EQ(Bytes(split), data.substr(111));
    for (const MemoryAtomList* list : {&source, &target, &exact, &all, &split, &over, &lead})
        EXPECT_TRUE(FullyIntact(*list));
}

TEST(MemoryAtomList, AssignmentNeverSharesAChain) {
    const std::string data = Pattern(10000);
    MemoryAtomList a;
    a.push_back(data.data(), 10000);

    MemoryAtomList b;
    b.push_back("old", 3);
    b = a;
    EXPECT_NE(b.first_atom(), a.first_atom());
    EXPECT_EQ(Blocks(b), Blocks(a));
    EXPECT_EQ(b.pop_front(1), 1u);
    EXPECT_EQ(b.pop_back(1), 1u);
    EXPECT_EQ(Bytes(a), data);
    EXPECT_EQ(Bytes(b), data.substr(1, 9998));
    EXPECT_TRUE(FullyIntact(a));
    EXPECT_TRUE(FullyIntact(b));

    MemoryAtomList c(a);
    c.clear();
    EXPECT_EQ(Bytes(a), data);

    a = a;
    EXPECT_EQ(Bytes(a), data);

    MemoryAtomList d;
    d = std::move(a);
    EXPECT_EQ(Bytes(d), data);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.first_atom(), a.last_atom());
    a.push_back("again", 5);
    EXPECT_EQ(Bytes(a), "again");
}

// A whole list is shared by its atoms, with one count whatever its length:
// by a copy, an assignment, a whole peek behind a header, and the rest of
// such a packet moved out after the header; a front cut inside a shared
// atom starts at one new atom over the rest of its slice.
TEST(MemoryAtomList, WholeListsAreSharedByTheirAtoms) {
    const std::string data = Pattern(30000);
    MemoryAtomList source;
    source.push_back(data.data(), 30000);
    const std::vector<const MemoryAtom*> atoms = ByteAtoms(source);
    ASSERT_GE(atoms.size(), 4u);

    MemoryAtomList copy(source);
    MemoryAtomList assigned;
    assigned.push_back("old", 3);
    assigned = source;
    EXPECT_EQ(ByteAtoms(copy), atoms);
    EXPECT_EQ(ByteAtoms(assigned), atoms);

    MemoryAtomList packet;
    packet.push_back("header", 6);
    source.peek(packet);
    EXPECT_EQ(Bytes(packet), "header" + data);
    std::vector<const MemoryAtom*> behind = ByteAtoms(packet);
    behind.erase(behind.begin());
    EXPECT_EQ(behind, atoms);
    // Counted where each sharing list links in, never atom by atom.
    for (std::size_t i = 1; i < atoms.size(); ++i) EXPECT_EQ(atoms[i]->GetRefCount(), 1) << i;

    // The header and three bytes of the first shared slice go: the packet's
    // own header atom takes the rest of that slice in place (no atom made),
    // the later atoms still the source's.
    MemoryAtom* const header = packet.first_atom();
    ASSERT_EQ(header->GetRefCount(), 1);
    EXPECT_EQ(packet.pop_front(9), 9u);
    std::vector<const MemoryAtom*> cut = ByteAtoms(packet);
    EXPECT_EQ(cut[0], header);
    EXPECT_EQ(cut[0]->mData, atoms[0]->mData + 3);
    EXPECT_EQ(cut[0]->mBlock.get(), atoms[0]->mBlock.get());
    EXPECT_EQ(std::vector<const MemoryAtom*>(cut.begin() + 1, cut.end()),
              std::vector<const MemoryAtom*>(atoms.begin() + 1, atoms.end()));
    // The rest of that slice: the packet now starts at the source's second atom.
    EXPECT_EQ(packet.pop_front(atoms[0]->mLength - 3), atoms[0]->mLength - 3);
    EXPECT_EQ(packet.first_atom(), atoms[1]);
    MemoryAtomList received;
    EXPECT_EQ(packet.pop_front(received, packet.size()), 30000u - atoms[0]->mLength);
    EXPECT_EQ(ByteAtoms(received), std::vector<const MemoryAtom*>(atoms.begin() + 1, atoms.end()));
    EXPECT_EQ(Bytes(received), data.substr(atoms[0]->mLength));

    for (const MemoryAtomList* list : {&source, &copy, &assigned, &packet, &received}) EXPECT_TRUE(FullyIntact(*list));
    EXPECT_EQ(Bytes(source), data);

    // The source's own empty first atom is not shared: a header still goes into it.
    MemoryAtom* const own = source.first_atom();
    source.push_front("<", 1);
    EXPECT_EQ(source.first_atom(), own);
    EXPECT_EQ(Bytes(source), "<" + data);
    EXPECT_EQ(Bytes(copy), data);

    // A received frame over one shared slice (the service word and its
    // data): the frame's own empty head takes the rest, and becomes its last
    // atom too; growing the frame then leaves the shared slice's list alone.
    MemoryAtomList wire;
    wire.push_back("\x05\x00payload", 9);
    MemoryAtomList frame;
    wire.peek(frame);
    MemoryAtom* const head = frame.first_atom();
    EXPECT_EQ(frame.pop_front(2), 2u);
    EXPECT_EQ(frame.first_atom(), head);
    EXPECT_EQ(frame.last_atom(), head);
    frame.push_back("!", 1);
    EXPECT_EQ(Bytes(frame), "payload!");
    EXPECT_EQ(Bytes(wire), std::string("\x05\x00payload", 9));
    EXPECT_TRUE(FullyIntact(frame));
    EXPECT_TRUE(FullyIntact(wire));
}

// Lists that share atoms change apart: every change, through either list of
// each way of sharing, leaves the other list's bytes as they were.
TEST(MemoryAtomList, AChangeToOneSharingListNeverShowsInAnother) {
    const std::string data = Pattern(30000, 3);
    const std::string piece = Pattern(9000, 4);
    struct Change {
        const char* name;
        std::function<void(MemoryAtomList&, std::string&)> apply;
    };
    const auto popFront = [](std::uint32_t n) {
        return [n](MemoryAtomList& l, std::string& m) {
            ASSERT_EQ(l.pop_front(n), n);
            m.erase(0, n);
        };
    };
    const auto popBack = [](std::uint32_t n) {
        return [n](MemoryAtomList& l, std::string& m) {
            ASSERT_EQ(l.pop_back(n), n);
            m.erase(m.size() - n);
        };
    };
    const auto cutFront = [](std::uint32_t n, const char* lead) {
        return [n, lead](MemoryAtomList& l, std::string& m) {
            MemoryAtomList target;
            target.push_back(lead, static_cast<std::uint32_t>(std::strlen(lead)));
            ASSERT_EQ(l.pop_front(target, n), n);
            EXPECT_EQ(Bytes(target), lead + m.substr(0, n));
            EXPECT_TRUE(FullyIntact(target));
            m.erase(0, n);
        };
    };
    const Change changes[] = {
        {"push_back short", [](MemoryAtomList& l, std::string& m) { l.push_back("tail", 4); m += "tail"; }},
        {"push_back long", [&](MemoryAtomList& l, std::string& m) { l.push_back(piece.data(), 9000); m += piece; }},
        {"push_front short", [](MemoryAtomList& l, std::string& m) { l.push_front("head", 4); m = "head" + m; }},
        {"push_front long", [&](MemoryAtomList& l, std::string& m) { l.push_front(piece.data(), 9000); m = piece + m; }},
        {"pop_front 1", popFront(1)},
        {"pop_front 8140", popFront(8140)},
        {"pop_front 20000", popFront(20000)},
        {"pop_back 1", popBack(1)},
        {"pop_back 20000", popBack(20000)},
        {"pop_front out", [](MemoryAtomList& l, std::string& m) {
             char out[5];
             ASSERT_EQ(l.pop_front(out, 5), 5u);
             EXPECT_EQ(std::string(out, 5), m.substr(0, 5));
             m.erase(0, 5);
         }},
        {"pop_front into empty", cutFront(9000, "")},
        {"pop_front into bytes", cutFront(9000, "w")},
        {"pop_front within an atom", cutFront(10, "")},
        {"pop_back into a list", [](MemoryAtomList& l, std::string& m) {
             MemoryAtomList target;
             ASSERT_EQ(l.pop_back(target, 9000), 9000u);
             EXPECT_EQ(Bytes(target), m.substr(m.size() - 9000));
             m.erase(m.size() - 9000);
         }},
        {"push_back list", [&](MemoryAtomList& l, std::string& m) {
             MemoryAtomList other;
             other.push_back(piece.data(), 9000);
             l.push_back(other);
             m += piece;
         }},
        {"push_front list", [&](MemoryAtomList& l, std::string& m) {
             MemoryAtomList other;
             other.push_back(piece.data(), 9000);
             l.push_front(other);
             m = piece + m;
         }},
        {"clear", [](MemoryAtomList& l, std::string& m) { l.clear(); m.clear(); }},
    };
    // Each way of sharing makes `a` from `b` = a list of data.
    struct Sharing {
        const char* name;
        std::string prefix;  // a's bytes before data
        std::function<void(MemoryAtomList& a, const MemoryAtomList& b)> make;
    };
    const Sharing sharings[] = {
        {"copy", "", [](MemoryAtomList& a, const MemoryAtomList& b) { a = b; }},
        {"peek behind a header", "hdr", [](MemoryAtomList& a, const MemoryAtomList& b) {
             a.push_back("hdr", 3);
             b.peek(a);
         }},
        {"moved out of a packet", "", [](MemoryAtomList& a, const MemoryAtomList& b) {
             MemoryAtomList packet;
             packet.push_back("hdr", 3);
             b.peek(packet);
             packet.pop_front(3);
             packet.pop_front(a, packet.size());
         }},
    };
    for (const Sharing& sharing : sharings) {
        for (const Change& change : changes) {
            for (bool changeShared : {true, false}) {
                SCOPED_TRACE(std::string(sharing.name) + ", " + change.name + (changeShared ? ", shared" : ", source"));
                MemoryAtomList source;
                source.push_back(data.data(), 30000);
                MemoryAtomList shared;
                sharing.make(shared, source);
                std::string sourceModel = data;
                std::string sharedModel = sharing.prefix + data;
                ASSERT_EQ(Bytes(shared), sharedModel);
                MemoryAtomList& changed = changeShared ? shared : source;
                MemoryAtomList& other = changeShared ? source : shared;
                std::string& changedModel = changeShared ? sharedModel : sourceModel;
                std::string& otherModel = changeShared ? sourceModel : sharedModel;
                change.apply(changed, changedModel);
                EXPECT_EQ(Bytes(changed), changedModel);
                EXPECT_EQ(Bytes(other), otherModel);
                // And a change through the other list afterwards.
                other.push_back("!", 1);
                otherModel += "!";
                EXPECT_EQ(Bytes(changed), changedModel);
                EXPECT_EQ(Bytes(other), otherModel);
                EXPECT_TRUE(FullyIntact(changed));
                EXPECT_TRUE(FullyIntact(other));
            }
        }
    }
}

TEST(MemoryAtomList, MovingWholeListsRelinksTheirAtoms) {
    MemoryAtomList list;
    list.push_back("middle", 6);
    MemoryAtomList before;
    before.push_back("front-", 6);
    MemoryAtomList after;
    after.push_back("-back", 5);
    const MemoryAtom* const frontAtom = before.last_atom();
    list.push_front(before);
    list.push_back(after);
    EXPECT_EQ(Bytes(list), "front-middle-back");
    EXPECT_EQ(before.size(), 0u);
    EXPECT_EQ(after.size(), 0u);
    EXPECT_EQ(before.first_atom(), before.last_atom());
    bool relinked = false;
    for (MemoryAtom* a = list.first_atom(); a; a = a->mNext.get()) relinked = relinked || a == frontAtom;
    EXPECT_TRUE(relinked);
    MemoryAtomList empty;
    list.push_back(empty);
    EXPECT_EQ(list.size(), 17u);
    EXPECT_TRUE(FullyIntact(list));
}

TEST(MemoryAtomList, DataSegmentsWrittenWithWritevReproduceTheBytes) {
    SetFill(100);
    MemoryAtomList list;
    std::string expected;
    const std::uint32_t sizes[] = {50, 9000, 3, 8140, 64};
    unsigned seed = 1;
    for (std::uint32_t n : sizes) {
        const std::string piece = Pattern(n, seed++);
        list.push_back(piece.data(), n);
        expected += piece;
    }
    const std::string head = Pattern(77, 99);
    list.push_front(head.data(), 77);
    expected = head + expected;
    MemoryAtomList peeked;
    list.peek_front(peeked, 5000);
    list.push_back(peeked);
    expected += expected.substr(0, 5000);

    std::vector<iovec> segments;
    const auto all = list.get_data_segments(segments, -1);
    EXPECT_EQ(all.first, static_cast<int>(segments.size()));
    EXPECT_EQ(all.second, list.size());
    for (const iovec& v : segments) EXPECT_GT(v.iov_len, 0u);

    hx_test::TempDir dir;
    const std::string path = dir.file("segments");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::writev(fd, segments.data(), static_cast<int>(segments.size())), static_cast<ssize_t>(list.size()));
    ::close(fd);
    EXPECT_EQ(hx_test::ReadFile(path), expected);

    const auto two = list.get_data_segments(segments, 2);
    EXPECT_EQ(two.first, 2);
    EXPECT_EQ(two.second, segments[0].iov_len + segments[1].iov_len);
    EXPECT_EQ(list.get_data_segments(segments, 0), std::make_pair(0, 0u));
    EXPECT_EQ(list.get_data_segments(segments, -5), std::make_pair(0, 0u));
    EXPECT_TRUE(segments.empty());
}

TEST(MemoryAtomList, StringFormIsALittleEndianLengthAndTheBytes) {
    MemoryAtomList list;
    list << std::string("abc") << std::string();
    EXPECT_EQ(Bytes(list), std::string("\x03\x00\x00\x00" "abc" "\x00\x00\x00\x00", 11));
    std::string text = "x";
    EXPECT_EQ(list.pop_string(text), hx::NoError);
    EXPECT_EQ(text, "abc");
    list >> text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(list.size(), 0u);
}

// A length that runs past the end is refused; nothing is taken or allocated.
TEST(MemoryAtomList, StringReadRefusesLengthsPastTheEnd) {
    const std::string cases[] = {
        std::string("\x04\x00\x00\x00" "abc", 7),        // one byte short
        std::string("\xff\xff\xff\xff" "abc", 7),        // 4 GiB announced
        std::string("\x03\x00\x00", 3),                  // the length itself cut
        std::string(),
    };
    for (const std::string& wire : cases) {
        MemoryAtomList list;
        list.push_back(wire.data(), static_cast<std::uint32_t>(wire.size()));
        std::string text = "unchanged";
        EXPECT_EQ(list.pop_string(text), hx::sl_DataContentError);
        list >> text;
        EXPECT_EQ(text, "unchanged");
        EXPECT_EQ(Bytes(list), wire);
    }
}

TEST(MemoryAtomList, CompareLooksAtTheShorterLengthOnly) {
    MemoryAtomList abc;
    abc.push_back("abc", 3);
    MemoryAtomList abcd;
    abcd.push_back("ab", 2);
    MemoryAtomList cd;
    cd.push_back("cd", 2);
    abcd.push_back(cd);
    unsigned int offset = 99;
    EXPECT_EQ(MemoryAtomList::compare(abc, abcd, &offset), 0);
    EXPECT_EQ(offset, 99u);

    struct Case {
        const char* a;
        const char* b;
        int result;
        unsigned int offset;
    };
    const Case cases[] = {{"abd", "abc", 1, 2}, {"abc", "abd", -1, 2}, {"\x01", "\xff", -1, 0}, {"xyz", "xyz", 0, 99}};
    for (const Case& c : cases) {
        MemoryAtomList a;
        a.push_back(c.a, 1);
        a.push_back(c.a + 1, static_cast<std::uint32_t>(std::strlen(c.a)) - 1);
        MemoryAtomList b;
        b.push_back(c.b, static_cast<std::uint32_t>(std::strlen(c.b)));
        offset = 99;
        EXPECT_EQ(MemoryAtomList::compare(a, b, &offset), c.result) << c.a << " " << c.b;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(MemoryAtomList::compare(b, a, nullptr), -c.result);
    }
    // Against a flat buffer, bytes the list lacks compare as less.
    EXPECT_EQ(MemoryAtomList::compare(abc.begin(), "abcd", 4, &offset), -1);
    EXPECT_EQ(offset, 3u);
}

TEST(MemoryAtomList, FindFirstOfFindsWholeTextsAcrossAtoms) {
    MemoryAtomList list;
    for (const char* piece : {"aa", "ab", "-hel", "lo wor", "ld"}) {
        MemoryAtomList part;
        part.push_back(piece, static_cast<std::uint32_t>(std::strlen(piece)));
        list.push_back(part);
    }
    // "aaab-hello world"
    struct Case {
        const char* text;
        int offset;
    };
    const Case cases[] = {{"world", 11}, {"aab", 1}, {"", 0}, {"lo w", 8}, {"worlds", -1}, {"d", 15}, {"x", -1}};
    for (const Case& c : cases) EXPECT_EQ(MemoryAtomList::find_first_of(list.begin(), list.end(), c.text), c.offset) << c.text;
    MemoryAtomList::iterator stop = list.begin();
    stop += 14;
    EXPECT_EQ(MemoryAtomList::find_first_of(list.begin(), stop, "world"), -1);
    MemoryAtomList::iterator from = list.begin();
    from += 5;
    EXPECT_EQ(MemoryAtomList::find_first_of(from, list.end(), "o"), 4);
}

// Moving back is reliable on every list: one made of several atoms, a copy
// that shares them, and a copy that has taken bytes off its front (its
// first shared atoms are no longer its own).
TEST(MemoryAtomList, IteratorsMoveBackOnSharedListsToo) {
    MemoryAtomList source;
    std::string all;
    for (const char* piece : {"abcd", "efgh", "ijkl", "mnop"}) {
        MemoryAtomList part;
        part.push_back(piece, 4);
        source.push_back(part);
        all += piece;
    }
    MemoryAtomList copy(source);
    MemoryAtomList trimmed(source);
    ASSERT_EQ(trimmed.pop_front(6), 6u);
    struct Case {
        const char* name;
        const MemoryAtomList& list;
        std::string bytes;
    } const cases[] = {{"own atoms", source, all}, {"shared", copy, all}, {"shared, front taken", trimmed, all.substr(6)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Bytes(c.list), c.bytes);
        const std::uint32_t size = static_cast<std::uint32_t>(c.bytes.size());
        for (std::uint32_t from = 0; from <= size; ++from)
            for (std::uint32_t back = 0; back <= from + 2; ++back) {
                MemoryAtomList::iterator it = c.list.begin();
                it += from;
                it -= back;
                const std::uint32_t at = back > from ? 0 : from - back;
                if (at == 0) {
                    EXPECT_TRUE(it == c.list.begin()) << from << " back " << back;
                }
                // The rest of the list from there, and nothing else.
                std::string rest(size - at, '\0');
                it >> std::make_pair(static_cast<void*>(&rest[0]), size - at);
                EXPECT_EQ(rest, c.bytes.substr(at)) << from << " back " << back;
                EXPECT_TRUE(it == c.list.end()) << from << " back " << back;
            }
    }
}

TEST(MemoryAtomList, Crc16FeedsEverySliceInOrder) {
    MemoryAtomList list;
    list.push_back("456", 3);
    list.push_front("123", 3);
    MemoryAtomList tail;
    tail.push_back("789", 3);
    list.push_back(tail);
    hx::Crc16 crc(0);
    list.crc16(crc);
    EXPECT_EQ(crc.mCrc, 0xBB3D);  // CRC-16/ARC of "123456789"
}

TEST(MemoryAtomList, IteratorsMoveReadAndWriteAcrossAtoms) {
    const std::string data = Pattern(20000);
    MemoryAtomList list;
    list.push_back(data.data(), 20000);
    MemoryAtomList::iterator it = list.begin();
    it += 8135;
    it.write("0123456789", 10);
    it -= 10;
    char out[10];
    it >> std::make_pair(static_cast<void*>(out), 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    it -= 20000;
    EXPECT_TRUE(it == list.begin());
    it += 30000;
    EXPECT_TRUE(it == list.end());

    MemoryAtomList reserved(5);
    MemoryAtomList::iterator w = reserved.begin();
    MemoryAtomList src;
    src.push_back("hello", 5);
    w.write(src);
    EXPECT_EQ(Bytes(reserved), "hello");
}

TEST(MemoryAtomList, ShortPopsPeeksAndCopiesChangeNothing) {
    MemoryAtomList list;
    list.push_back("abc", 3);
    MemoryAtomList target;
    char out[8] = {};
    EXPECT_EQ(list.pop_front(4), 0u);
    EXPECT_EQ(list.pop_back(4), 0u);
    EXPECT_EQ(list.pop_front(out, 4), 0u);
    EXPECT_EQ(list.pop_back(out, 4), 0u);
    EXPECT_EQ(list.pop_front(target, 4), 0u);
    EXPECT_EQ(list.pop_back(target, 4), 0u);
    EXPECT_EQ(list.peek_front(target, 4), 0u);
    EXPECT_EQ(list.copy_front(out, 4), 0u);
    EXPECT_EQ(list.copy_back(out, 4), 0u);
    EXPECT_EQ(Bytes(list), "abc");
    EXPECT_EQ(target.size(), 0u);
    EXPECT_EQ(list.pop_back(out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "bc");
}

TEST(MemoryAtomList, IntegrityIsCheckedFullyOnOneCallInAHundred) {
    MemoryAtomList list;
    list.push_back("abc", 3);
    list.last_atom()->mLength = 2;  // the size no longer matches
    int failures = 0;
    int firstFailure = -1;
    for (int i = 0; i < 200; ++i) {
        if (!list.check_integrity()) {
            if (firstFailure < 0) firstFailure = i;
            else EXPECT_EQ(i, firstFailure + 100);
            ++failures;
        }
    }
    EXPECT_EQ(failures, 2);
    list.last_atom()->mLength = 3;
    EXPECT_TRUE(FullyIntact(list));
}

TEST(MemoryAtomList, DumpShowsSizeOffsetsAndBytes) {
    MemoryAtomList list;
    list.push_back("hello", 5);
    MemoryAtomList more;
    more.push_back(std::string(60, 'z').data(), 60);
    list.push_back(more);
    std::ostringstream all;
    all << list;
    EXPECT_EQ(all.str().rfind("dump MemoryAtomList at 0x", 0), 0u);
    EXPECT_NE(all.str().find("overall size: 65\n"), std::string::npos);
    EXPECT_NE(all.str().find(", raddr: 0 ->"), std::string::npos);
    EXPECT_NE(all.str().find("68 65 6c 6c 6f"), std::string::npos);
    EXPECT_NE(all.str().find(", raddr: 5 ->"), std::string::npos);
    // 48 bytes of the 60 are shown.
    EXPECT_NE(all.str().find(std::string(16, 'z')), std::string::npos);
    std::size_t zs = 0;
    for (char c : all.str().substr(all.str().find("raddr"))) zs += c == 'z';
    EXPECT_EQ(zs, 48u);

    std::ostringstream limited;
    limited << std::pair<const MemoryAtomList&, unsigned int>(list, 3);
    EXPECT_NE(limited.str().find("68 65 6c "), std::string::npos);
    EXPECT_EQ(limited.str().find("6c 6f"), std::string::npos);
    EXPECT_EQ(limited.str().find("raddr: 5"), std::string::npos);

    std::ostringstream atom;
    atom << *list.first_atom()->mNext;
    EXPECT_NE(atom.str().find(" + offset: "), std::string::npos);
    EXPECT_NE(atom.str().find("), len: 5"), std::string::npos);
}

TEST(MemoryAtomList, LongChainsAreFreedWithoutRecursion) {
    MemoryAtomList list;
    // Each byte is moved in from a list of its own, so each keeps its own atom.
    for (int i = 0; i < 200000; ++i) {
        MemoryAtomList one;
        one.push_back("x", 1);
        list.push_back(one);
    }
    EXPECT_EQ(list.size(), 200000u);
    EXPECT_EQ(AtomLengths(list).size(), 200000u);
    list.clear();
}

// Random pushes, pops, moves, peeks and whole copies at both ends against
// a plain string, with kept copies changed on their own.
TEST(MemoryAtomList, RandomOperationsMatchAStringModel) {
    std::mt19937 random(42);
    MemoryAtomList list;
    std::string model;
    std::vector<MemoryAtomList> keep;  // peeks that must stay intact
    std::vector<std::string> keptModel;
    const std::uint32_t sizes[] = {0, 1, 7, 63, 64, 65, 500, 8139, 8140, 8141, 20000};
    for (int step = 0; step < 3000; ++step) {
        const std::uint32_t n = sizes[random() % 11];
        const std::string piece = Pattern(n, static_cast<unsigned>(step));
        switch (random() % 11) {
            case 0: list.push_back(piece.data(), n); model += piece; break;
            case 1: list.push_front(piece.data(), n); model = piece + model; break;
            case 2: {
                MemoryAtomList other;
                other.push_back(piece.data(), n);
                if (random() % 2) { list.push_front(other); model = piece + model; }
                else { list.push_back(other); model += piece; }
                break;
            }
            case 3: {
                const std::uint32_t k = n <= model.size() ? n : 0;
                std::string out(k, '\0');
                EXPECT_EQ(list.pop_front(k ? &out[0] : nullptr, k), k);
                EXPECT_EQ(out, model.substr(0, k));
                model.erase(0, k);
                break;
            }
            case 4: {
                const std::uint32_t k = n <= model.size() ? n : 0;
                EXPECT_EQ(list.pop_back(k), k);
                model.erase(model.size() - k);
                break;
            }
            case 5: {
                const std::uint32_t k = n <= model.size() ? n : 0;
                // An empty target takes a front cut into its own atom.
                const std::string lead = random() % 2 ? "t" : "";
                MemoryAtomList target;
                target.push_back(lead.data(), static_cast<std::uint32_t>(lead.size()));
                if (random() % 2) {
                    EXPECT_EQ(list.pop_front(target, k), k);
                    EXPECT_EQ(Bytes(target), lead + model.substr(0, k));
                    model.erase(0, k);
                } else {
                    EXPECT_EQ(list.pop_back(target, k), k);
                    EXPECT_EQ(Bytes(target), lead + model.substr(model.size() - k));
                    model.erase(model.size() - k);
                }
                EXPECT_TRUE(FullyIntact(target));
                break;
            }
            case 6: {
                const std::uint32_t k = n <= model.size() ? n : 0;
                keep.emplace_back();
                list.peek_front(keep.back(), k);
                keptModel.push_back(model.substr(0, k));
                break;
            }
            case 7: {
                MemoryAtomList copy(list);
                list = copy;
                break;
            }
            case 8:
                // A whole copy kept, sharing the list's atoms.
                keep.emplace_back(list);
                keptModel.push_back(model);
                break;
            case 9: {
                // A kept list changed at either end.
                if (keep.empty()) break;
                const std::size_t i = random() % keep.size();
                const std::uint32_t k = n <= keptModel[i].size() ? n : 0;
                if (random() % 2) {
                    EXPECT_EQ(keep[i].pop_front(k), k);
                    keptModel[i].erase(0, k);
                    keep[i].push_back(piece.data(), n);
                    keptModel[i] += piece;
                } else {
                    EXPECT_EQ(keep[i].pop_back(k), k);
                    keptModel[i].erase(keptModel[i].size() - k);
                    keep[i].push_front(piece.data(), n);
                    keptModel[i] = piece + keptModel[i];
                }
                break;
            }
            default:
                if (model.size() > 100000) { list.clear(); model.clear(); }
        }
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        list.check_integrity();
    }
    EXPECT_EQ(Bytes(list), model);
    EXPECT_TRUE(FullyIntact(list));
    for (std::size_t i = 0; i < keep.size(); ++i) EXPECT_EQ(Bytes(keep[i]), keptModel[i]);
}
