// The value coding of the segment messages: fixed vectors, the reader's end
// bound, and a cross-check against a coder written from the published format.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "local_channel/AmfCoding.h"
#include "Command.h"
#include "TempDir.h"
#include "mem/MemoryAtomList.h"

namespace {

// Checks the AMF0 and AMF3 value coding against fixed byte vectors, cut-short input and a Python
// coder run as a separate process. Written runs one writer over a stack buffer and hands back the
// bytes it produced, which are compared directly or turned into text by HexOf. Writers and readers
// both advance a cursor passed by reference; a reader also gets an end pointer and reports failure
// through its bool result.
typedef std::vector<std::uint8_t> Bytes;

template <class Write>
Bytes Written(Write write) {
    // The writers get no end pointer, so a caller must stay within these 64 bytes. The result runs
    // from the buffer's start to where the writer left the cursor.
    std::uint8_t buffer[64];
    amfcode::Cursor c = buffer;
    write(c);
    return Bytes(buffer, c);
}

std::string HexOf(const Bytes& b) {
    std::string out;
    char t[4];
    for (std::uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x", v);
        out += t;
    }
    return out;
}

TEST(AmfCoding, WritersGiveTheFixedBytes) {
    // Seven bits go into each byte, highest group first, with the top bit set on all but the last:
    // 128 is 1 * 128 + 0, giving 81 00. Only the low 28 bits are kept, so 2^28 is written as 0 and
    // -1 as 28 ones.
    const struct {
        int value;
        Bytes bytes;
    } integers[] = {
        {0, {0x04, 0x00}},
        {127, {0x04, 0x7F}},
        {128, {0x04, 0x81, 0x00}},
        {16384, {0x04, 0x81, 0x80, 0x00}},
        {2097151, {0x04, 0xFF, 0xFF, 0x7F}},
        {2097152, {0x04, 0x81, 0x80, 0x80, 0x00}},
        {268435456, {0x04, 0x00}},
        {-1, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& row : integers)
        EXPECT_EQ(Written([&](amfcode::Cursor& c) { amfcode::WriteAMF3Integer(c, row.value); }), row.bytes)
            << row.value;

    EXPECT_EQ(Written([](amfcode::Cursor& c) { amfcode::WriteAMF3String(c, ""); }), (Bytes{0x06, 0x01}));
    EXPECT_EQ(Written([](amfcode::Cursor& c) { amfcode::WriteAMF3ArrayLen(c, 0, false); }), (Bytes{0x01}));
    // The length is shifted left by one with the low bit set, then padded to three bytes: 1
    // becomes 3, giving 80 80 03. 1048575 becomes 2097151, the largest value that three groups of
    // seven bits can hold.
    const struct {
        std::uint32_t length;
        Bytes bytes;
    } fixed[] = {{0, {0x80, 0x80, 0x01}}, {1, {0x80, 0x80, 0x03}}, {1048575, {0xFF, 0xFF, 0x7F}}};
    for (const auto& row : fixed) {
        const Bytes b = Written([&](amfcode::Cursor& c) { amfcode::WriteFixAMF3ArrayLen(c, row.length, false); });
        EXPECT_EQ(b, row.bytes) << row.length;
        amfcode::ReadCursor r = b.data();
        std::pair<std::uint32_t, bool> length;
        ASSERT_TRUE(amfcode::ReadAMF3ArrayLen(r, b.data() + b.size(), length));
        EXPECT_EQ(length, std::make_pair(row.length, false));
    }

    const Bytes three = Written([](amfcode::Cursor& c) { amfcode::WriteAMF0Number(c, 3.0); });
    // Nine bytes make 18 hex digits; the cut drops whatever the script prints after them, such as
    // a line end.
    EXPECT_EQ(HexOf(three), hx_test::CommandOutput("echo 3 | /usr/bin/python3 " HX_AMF_VALUES " number").substr(0, 18));
    amfcode::ReadCursor r = three.data();
    double number = 0;
    ASSERT_TRUE(amfcode::ReadAMF0Number(r, three.data() + three.size(), number));
    EXPECT_EQ(number, 3.0);

    const Bytes host = Written([](amfcode::Cursor& c) { amfcode::WriteAMF0String(c, "localhost"); });
    EXPECT_EQ(host, (Bytes{0x02, 0x00, 0x09, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'}));
}

TEST(AmfCoding, ReadersStayBeforeTheirEnd) {
    // -1 reads back as its 28 bits, unsigned.
    const Bytes minusOne = {0x04, 0xFF, 0xFF, 0xFF, 0x7F};
    amfcode::ReadCursor r = minusOne.data();
    int value = 0;
    ASSERT_TRUE(amfcode::ReadAMF3Integer(r, minusOne.data() + minusOne.size(), value));
    EXPECT_EQ(value, 268435455);

    // The length reader stops after five groups.
    const Bytes six = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80};
    r = six.data();
    std::pair<std::uint32_t, bool> length;
    ASSERT_TRUE(amfcode::ReadAMF3ArrayLen(r, six.data() + six.size(), length));
    EXPECT_EQ(r, six.data() + 5);

    // Every value cut short anywhere is refused, the cursor unmoved.
    hx::mem::MemoryAtomList list;
    const Bytes whole[] = {{0x04, 0x81, 0x80, 0x00},
                           {0x06, 0x07, 'a', 'b', 'c'},
                           {0x0C, 0x07, 'a', 'b', 'c'},
                           {0x02, 0x00, 0x03, 'a', 'b', 'c'},
                           {0x0C, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'},
                           {0x00, 0x40, 0x08, 0, 0, 0, 0, 0, 0}};
    for (const Bytes& b : whole) {
        // The cut starts at 0, where not even the marker may be read. Cut at 4, the second row
        // still announces three characters but has only two.
        for (std::size_t cut = 0; cut < b.size(); ++cut) {
            amfcode::ReadCursor c = b.data();
            const amfcode::ReadCursor end = b.data() + cut;
            std::string text;
            double d;
            int i;
            bool ok;
            switch (b[0]) {
            case 0x04: ok = amfcode::ReadAMF3Integer(c, end, i); break;
            case 0x06: ok = amfcode::ReadAMF3String(c, end, text); break;
            case 0x0C:
                // Both forms start with 0C, so the row's size tells them apart: five bytes with a
                // one-byte length, eight with a four-byte one.
                ok = b.size() == 5 ? amfcode::ReadAMF3ByteArray(list, c, end) : amfcode::ReadAMF0LongString(c, end, text);
                break;
            case 0x02: ok = amfcode::ReadAMF0String(c, end, text); break;
            default: ok = amfcode::ReadAMF0Number(c, end, d); break;
            }
            EXPECT_FALSE(ok) << HexOf(b) << " cut at " << cut;
            EXPECT_EQ(c, b.data());
        }
    }
    EXPECT_EQ(list.size(), 0u);
}

TEST(AmfCoding, ValuesBelowTwoToTheTwentyOneMatchAnIndependentCoder) {
    std::vector<int> values = {0, 1, 127, 128, 129, 16383, 16384, 16385, 2097151};
    std::mt19937 random(7);
    // The modulus keeps values to three groups. From 2097152 on, the published format puts eight
    // bits in a fourth byte where this coder puts seven, so the bytes would differ. The fixed seed
    // repeats the same values on each run.
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<int>(random() % 2097152));
    std::ostringstream ours, decimal;
    for (int v : values) {
        ours << HexOf(Written([&](amfcode::Cursor& c) { amfcode::WriteAMF3Integer(c, v); })) << "\n";
        decimal << v << "\n";
    }
    hx_test::TempDir dir;
    // Each temporary stream is closed at the end of its statement, so the file is complete before
    // the script opens it.
    std::ofstream(dir.file("ours")) << ours.str();
    std::ofstream(dir.file("values")) << decimal.str();

    // Ours decoded there.
    EXPECT_EQ(hx_test::CommandOutput("/usr/bin/python3 " HX_AMF_VALUES " decode < " + dir.file("ours")), decimal.str());

    // Theirs decoded here.
    std::istringstream theirs(
        hx_test::CommandOutput("/usr/bin/python3 " HX_AMF_VALUES " encode < " + dir.file("values")));
    std::string line;
    for (int v : values) {
        ASSERT_TRUE(std::getline(theirs, line));
        Bytes b;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) b.push_back(std::stoul(line.substr(i, 2), nullptr, 16));
        amfcode::ReadCursor r = b.data();
        int decoded = -1;
        ASSERT_TRUE(amfcode::ReadAMF3Integer(r, b.data() + b.size(), decoded));
        EXPECT_EQ(decoded, v);
        EXPECT_EQ(r, b.data() + b.size());
    }
}

TEST(AmfCoding, ListDataMovesExactlyTheBytesAskedFor) {
    hx::mem::MemoryAtomList list;
    list.push_back("abcdef", 6);
    std::uint8_t out[8] = {};
    amfcode::Cursor c = out;
    // Four bytes leave two in the list; the call without a count takes the rest and, through the
    // same cursor, writes them right behind the first four.
    amfcode::WriteAMFData(c, list, 4);
    EXPECT_EQ(c, out + 4);
    EXPECT_EQ(list.size(), 2u);
    amfcode::WriteAMFData(c, list);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "abcdef");
}

}  // namespace
