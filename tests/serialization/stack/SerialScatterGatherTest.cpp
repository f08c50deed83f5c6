// The packet buffer: its byte forms, sharing of pooled blocks, and the
// checked takes that refuse malformed input.
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ByteLists.h"
#include "stack/SerialScatterGather.h"

using hx::mem::MemoryAtomList;
using hx::smart_ptr::Ptr;
using hx_test::Bytes;
using sl::SerialScatterGather;

namespace {

// Writes each byte as two uppercase digits with one space between bytes, so 0xAA 0xBB gives "AA
// BB". The loop takes unsigned char because a signed char above 0x7F would be negative, and c >> 4
// would then index before the digit table.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// An empty string gives a list that never had a push_back, which is the form the empty cases below
// rely on.
MemoryAtomList ListOf(const std::string& bytes) {
    MemoryAtomList list;
    if (!bytes.empty()) list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return list;
}

// The addresses of the slices of a list, in order.
std::vector<const void*> SliceAddresses(const MemoryAtomList& list) {
    // Only the base address of each slice is kept, so two lists compare equal when they point at
    // the same memory. Equal bytes held in separate blocks compare unequal, which is how the tests
    // below tell sharing from copying.
    std::vector<iovec> segments;
    list.get_data_segments(segments, -1);
    std::vector<const void*> out;
    for (const iovec& v : segments) out.push_back(v.iov_base);
    return out;
}

// A new packet, and a used one recycled, look the same.
TEST(SerialScatterGatherTest, DefaultPacket) {
    Ptr<SerialScatterGather> p(new SerialScatterGather);
    // The first round checks a new packet, dirties it and recycles it; the second runs the same
    // checks on that same object.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new" : "recycled");
        EXPECT_EQ(p->mServiceId, 0xFFFF);
        EXPECT_FALSE(p->mSnapshot);
        EXPECT_FALSE(p->mAttributeFlag);
        EXPECT_EQ(p->mResult, hx::NoError);
        EXPECT_EQ(p->mOriginChannel, -2);
        EXPECT_EQ(p->mDomain, nullptr);
        EXPECT_FALSE(p->mPrioritySource);
        EXPECT_FALSE(p->mSecondPrioritySource);
        EXPECT_EQ(p->size(), 0u);
        EXPECT_EQ(p->mMessagePart.size(), 0u);
        EXPECT_EQ(p->GetPriorityLevel(), 0);
        // Every field checked above gets a value other than its default, so one that Recycle
        // leaves alone fails in the second round. A field added to the checks needs a line here
        // too, or its second check proves nothing.
        p->push_back("data", 4);
        p->mMessagePart.push_back("<m/>", 4);
        p->mServiceId = 7;
        p->mSnapshot = p->mAttributeFlag = true;
        p->mResult = hx::sl_DataContentError;
        p->mOriginChannel = 3;
        // Just a non-null pointer: no domain lies behind it, so Recycle has to drop it without
        // reading through it.
        p->mDomain = reinterpret_cast<sl::SerialDomain*>(p.get());
        p->mPrioritySource = new sl::TransportProperties(5);
        p->mSecondPrioritySource = new sl::TransportProperties(6);
        p->Recycle();
    }
}

// Starts with one source unset, then makes each source the larger in turn: 3 alone gives 3, 7
// against 3 gives 7, 7 against 8 gives 8.
TEST(SerialScatterGatherTest, PriorityLevelIsTheLargerSource) {
    SerialScatterGather p;
    p.mSecondPrioritySource = new sl::TransportProperties(3);
    EXPECT_EQ(p.GetPriorityLevel(), 3);
    p.mPrioritySource = new sl::TransportProperties(7);
    EXPECT_EQ(p.GetPriorityLevel(), 7);
    p.mSecondPrioritySource = new sl::TransportProperties(8);
    EXPECT_EQ(p.GetPriorityLevel(), 8);
}

// Pins the exact bytes. Strings and lists carry a four-byte length, low byte first, then their
// content; a raw pair carries no length, so its reader must know the size. A handle is two
// four-byte numbers, low byte first: 0x01000002 and 5 become 02 00 00 01 05 00 00 00.
TEST(SerialScatterGatherTest, ByteForms) {
    struct Case {
        const char* name;
        void (*append)(SerialScatterGather&);
        const char* hex;
    };
    const Case cases[] = {
        {"string", [](SerialScatterGather& p) { p << std::string("abc"); }, "03 00 00 00 61 62 63"},
        {"empty string", [](SerialScatterGather& p) { p << std::string(); }, "00 00 00 00"},
        {"u64 1", [](SerialScatterGather& p) { p << 1ull; }, "01 00 00 00 00 00 00 00"},
        {"u64", [](SerialScatterGather& p) { p << 0x0102030405060708ull; }, "08 07 06 05 04 03 02 01"},
        {"list", [](SerialScatterGather& p) { p << ListOf("\xAA\xBB"); }, "02 00 00 00 AA BB"},
        {"empty list", [](SerialScatterGather& p) { p << MemoryAtomList(); }, "00 00 00 00"},
        {"handle none", [](SerialScatterGather& p) { p << zelto::Handle(); }, "FF FF FF FF FF FF FF FF"},
        {"handle", [](SerialScatterGather& p) { p << zelto::Handle(0x01000002, 5); }, "02 00 00 01 05 00 00 00"},
        {"raw", [](SerialScatterGather& p) { p << std::make_pair(static_cast<const void*>("xy"), 2u); }, "78 79"},
    };
    for (const Case& c : cases) {
        // A fresh packet for each case, so the dump holds that case's bytes alone.
        SerialScatterGather p;
        c.append(p);
        EXPECT_EQ(Hex(Bytes(p)), c.hex) << c.name;
    }
}

TEST(SerialScatterGatherTest, RoundTripInOrder) {
    SerialScatterGather p;
    char raw[3] = {'r', 'a', 'w'};
    p << std::string("abc") << 0xFEDCBA9876543210ull << ListOf("list") << zelto::Handle(7, 9) << std::string()
      << std::make_pair(static_cast<void*>(raw), 3u);

    // The targets start with other content to show what a take does to it: strings are replaced,
    // the list is extended.
    std::string text = "old content";
    unsigned long long value = 0;
    MemoryAtomList list = ListOf("kept:");
    zelto::Handle handle(0, 0);
    std::string empty = "x";
    char back[3] = {};
    // The takes must follow the order of the appends, since the bytes hold no type marks. The
    // sizes are 7, 8, 8, 8, 4 and 3, 38 bytes in all, and the packet ends empty.
    p >> text >> value >> list >> handle >> empty >> std::make_pair(static_cast<void*>(back), 3u);
    EXPECT_EQ(p.mResult, hx::NoError);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(value, 0xFEDCBA9876543210ull);
    EXPECT_EQ(Bytes(list), "kept:list");  // appended, not cleared
    EXPECT_EQ(handle, zelto::Handle(7, 9));
    // A zero length is a valid string and still overwrites the target's "x".
    EXPECT_EQ(empty, "");
    EXPECT_EQ(std::string(back, 3), "raw");
    EXPECT_EQ(p.size(), 0u);
}

TEST(SerialScatterGatherTest, CopySharesBytesAndLeavesSourceWhole) {
    Ptr<SerialScatterGather> source(new SerialScatterGather);
    *source << std::string(3000, 'a') << 42ull;
    source->mMessagePart.push_back("<Cmd/>", 6);
    source->mServiceId = 0x123;
    source->mSnapshot = true;
    source->mAttributeFlag = true;
    source->mOriginChannel = 4;
    source->mResult = hx::sl_WrongState;
    source->mPrioritySource = new sl::TransportProperties(5);

    Ptr<SerialScatterGather> copy(new SerialScatterGather(*source));
    EXPECT_EQ(SliceAddresses(*copy), SliceAddresses(*source));
    EXPECT_EQ(SliceAddresses(copy->mMessagePart), SliceAddresses(source->mMessagePart));
    EXPECT_EQ(copy->mServiceId, 0x123);
    EXPECT_TRUE(copy->mSnapshot);
    EXPECT_TRUE(copy->mAttributeFlag);
    EXPECT_EQ(copy->mOriginChannel, 4);
    EXPECT_EQ(copy->mResult, hx::sl_WrongState);
    // The copy points at the same priority object; it does not get one of its own.
    EXPECT_EQ(copy->mPrioritySource.get(), source->mPrioritySource.get());

    const std::string before = Bytes(*source);
    // The copy took over sl_WrongState from the source. Clearing it first means the NoError
    // checked below speaks for the takes alone.
    copy->mResult = hx::NoError;
    std::string text;
    unsigned long long value = 0;
    *copy >> text >> value;
    copy->mMessagePart.pop_front(6u);
    EXPECT_EQ(copy->mResult, hx::NoError);
    EXPECT_EQ(copy->size(), 0u);
    EXPECT_EQ(Bytes(*source), before);
    EXPECT_EQ(Bytes(source->mMessagePart), "<Cmd/>");
}

TEST(SerialScatterGatherTest, AppendedListIsSharedAndLaterChangesDoNotReachThePacket) {
    MemoryAtomList list = ListOf(std::string(700, 'q'));
    SerialScatterGather p;
    p << list;
    std::vector<const void*> listSlices = SliceAddresses(list);
    std::vector<const void*> packetSlices = SliceAddresses(p);
    ASSERT_EQ(packetSlices.size(), listSlices.size() + 1);  // the length, then the shared slices
    EXPECT_EQ(std::vector<const void*>(packetSlices.begin() + 1, packetSlices.end()), listSlices);

    list.push_back("more", 4);
    list.pop_front(10u);
    // Four length bytes plus the 700 of the list as it was when appended; the push and pop on the
    // list do not show here.
    EXPECT_EQ(p.size(), 704u);
    MemoryAtomList back;
    p >> back;
    EXPECT_EQ(Bytes(back), std::string(700, 'q'));
}

// A byte list goes into a packet, into the packet's copies, and back out
// as the list's own atoms, whatever its length; a list read back and then
// changed leaves the sent list and the other packets' lists as they were.
TEST(SerialScatterGatherTest, AByteListTravelsByItsAtoms) {
    // Compares atoms by address, not by content. Empty atoms are skipped because they carry no
    // bytes. The pointers are plain ones, so the list must outlive the result.
    const auto atomsOf = [](const MemoryAtomList& list) {
        std::vector<const hx::mem::MemoryAtom*> atoms;
        for (const hx::mem::MemoryAtom* a = list.first_atom(); a; a = a->mNext.get())
            if (a->mLength) atoms.push_back(a);
        return atoms;
    };
    for (std::uint32_t size : {16u, 1u << 20}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // The pattern repeats every 251 bytes, an odd length, so a piece displaced by a power of
        // two does not match.
        for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        const MemoryAtomList list = ListOf(bytes);
        Ptr<SerialScatterGather> packet(new SerialScatterGather);
        *packet << 7ull << list;
        // Copied before the takes below, which drain the packet.
        Ptr<SerialScatterGather> copy(new SerialScatterGather(*packet));
        MemoryAtomList fromPacket, fromCopy;
        unsigned long long seven = 0;
        *packet >> seven >> fromPacket;
        *copy >> seven >> fromCopy;
        EXPECT_FALSE(packet->Failed() || copy->Failed());
        EXPECT_EQ(atomsOf(fromPacket), atomsOf(list));
        EXPECT_EQ(atomsOf(fromCopy), atomsOf(list));

        // Three lists now hold the same atoms, and two are changed at different ends. With 16
        // bytes, fromPacket becomes 13 plus "end", fromCopy keeps the first 11, and the sent list
        // keeps all 16.
        fromPacket.pop_front(3);
        fromPacket.push_back("end", 3);
        fromCopy.pop_back(5);
        EXPECT_EQ(Bytes(fromPacket), bytes.substr(3) + "end");
        EXPECT_EQ(Bytes(fromCopy), bytes.substr(0, size - 5));
        EXPECT_EQ(Bytes(list), bytes);
    }
}

// Each malformed input: the take marks the packet, changes neither the
// packet's bytes nor the target, and later takes take nothing.
TEST(SerialScatterGatherTest, MalformedTakesChangeNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        int take;  // 0 u64, 1 string, 2 list, 3 handle, 4 raw 5 bytes
    };
    // Sizes are passed explicitly because the inputs contain zero bytes. "string past end"
    // announces 5 bytes with 4 following. With 0xFFFFFFFF, a 32-bit sum of length and prefix would
    // wrap to 3 and seem to fit. That literal is split so that "abc" is not read as more hex
    // digits of the escape.
    const Case cases[] = {
        {"short u64", std::string(7, '\1'), 0},
        {"short handle", std::string(7, '\1'), 3},
        {"short raw", std::string(4, '\1'), 4},
        {"short string length", std::string(3, '\0'), 1},
        {"string past end", std::string("\x05\0\0\0abcd", 8), 1},
        {"string 0xFFFFFFFF", std::string("\xFF\xFF\xFF\xFF" "abc", 7), 1},
        {"list past end", std::string("\x09\0\0\0abcd", 8), 2},
        {"list 0xFFFFFFFF", std::string("\xFF\xFF\xFF\xFF", 4), 2},
        {"empty list length", std::string(), 2},
    };
    for (const Case& c : cases) {
        SerialScatterGather p;
        // The empty case leaves the packet without bytes, so its list take fails on the missing
        // length.
        if (!c.bytes.empty()) p.push_back(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
        // Every target is filled and checked in each case, though only one is used.
        unsigned long long value = 77;
        std::string text = "keep";
        MemoryAtomList list = ListOf("keep");
        zelto::Handle handle(1, 2);
        char raw[5] = {'k', 'e', 'e', 'p', '!'};
        switch (c.take) {
            case 0: p >> value; break;
            case 1: p >> text; break;
            case 2: p >> list; break;
            case 3: p >> handle; break;
            default: p >> std::make_pair(static_cast<void*>(raw), 5u); break;
        }
        EXPECT_EQ(p.mResult, hx::sl_DataContentError) << c.name;
        // Even a length that could be read must stay in the packet: "string past end" keeps all 8
        // bytes.
        EXPECT_EQ(Bytes(p), c.bytes) << c.name;
        EXPECT_EQ(value, 77u) << c.name;
        EXPECT_EQ(text, "keep") << c.name;
        EXPECT_EQ(Bytes(list), "keep") << c.name;
        EXPECT_EQ(handle, zelto::Handle(1, 2)) << c.name;
        EXPECT_EQ(std::string(raw, 5), "keep!") << c.name;

        // A later take that would fit takes nothing from the malformed packet.
        char one = 'z';
        p >> std::make_pair(static_cast<void*>(&one), 1u);
        EXPECT_EQ(one, 'z') << c.name;
        EXPECT_EQ(Bytes(p), c.bytes) << c.name;
    }
}

TEST(SerialScatterGatherTest, PacketsComeFromTheirPool) {
    // The pool counts packets of the whole process, so the test compares against a starting value.
    // Packets made or freed on another thread meanwhile would upset it.
    const long before = SerialScatterGather::GetPoolStats().allocatedBlocks;
    {
        Ptr<SerialScatterGather> a(new SerialScatterGather);
        Ptr<SerialScatterGather> b(new SerialScatterGather(*a));
        // The copy takes a block of its own, although it shares the bytes of its source.
        EXPECT_EQ(SerialScatterGather::GetPoolStats().allocatedBlocks, before + 2);
    }
    // Both pointers have gone out of scope, which gives the two blocks back.
    EXPECT_EQ(SerialScatterGather::GetPoolStats().allocatedBlocks, before);
}

}  // namespace
