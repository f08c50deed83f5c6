// Byte buffers through zlib: round trips of segmented lists over one stream,
// the flush that ends every message, and inputs that must fail fast with the
// list kept: garbage, truncation, a wrong or absurd original length.

#include <gtest/gtest.h>

#include "ByteLists.h"

#include <zlib.h>

#include <random>
#include <string>

#include "ErrorID.h"
#include "mem/MemoryAtomList.h"

using hx::mem::MemoryAtomList;

using hx_test::Bytes;

namespace {


// Screen-like content: runs of a few colours with some noise.
std::string ScreenLike(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s;
    s.reserve(n);
    while (s.size() < n) {
        const char colour = static_cast<char>(random() % 4 * 60);
        s.append(std::min<std::size_t>(n - s.size(), 1 + random() % 200), colour);
        if (random() % 3 == 0 && s.size() < n) s.push_back(static_cast<char>(random()));
    }
    return s;
}

// A list of the bytes in pieces, so they span several atoms and blocks.
MemoryAtomList Segmented(const std::string& bytes) {
    MemoryAtomList list;
    std::size_t at = 0;
    std::uint32_t step = 1;
    while (at < bytes.size()) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(step, bytes.size() - at));
        MemoryAtomList piece;
        piece.push_back(bytes.data() + at, n);
        list.push_back(piece);
        at += n;
        step = step * 3 + 7;
    }
    return list;
}

// One deflate and one inflate stream with the stack's parameters.
struct Streams {
    Streams(int level = 4) {
        EXPECT_EQ(deflateInit2(&deflater, level, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY), Z_OK);
        EXPECT_EQ(inflateInit2(&inflater, 14), Z_OK);
    }
    ~Streams() {
        deflateEnd(&deflater);
        inflateEnd(&inflater);
    }
    z_stream deflater{};
    z_stream inflater{};
};

}  // namespace

TEST(MemoryAtomCompression, MessagesRoundTripOverOneStream) {
    Streams z;
    const std::size_t sizes[] = {1, 5000, 0, 70000, 8140, 300000, 17};
    unsigned seed = 1;
    for (std::size_t n : sizes) {
        const std::string message = ScreenLike(n, seed++);
        MemoryAtomList list = Segmented(message);
        ASSERT_EQ(list.compress(&z.deflater, Z_SYNC_FLUSH), hx::NoError);
        if (n == 0) {
            EXPECT_EQ(list.size(), 0u);  // nothing, not even a flush
        } else {
            EXPECT_EQ(Bytes(list).substr(list.size() - 4), std::string("\x00\x00\xff\xff", 4));
            EXPECT_LT(list.size(), n / 2 + 64);
        }
        ASSERT_EQ(list.decompress(&z.inflater, static_cast<std::uint32_t>(n)), hx::NoError) << n;
        EXPECT_EQ(Bytes(list), message);
    }
}

TEST(MemoryAtomCompression, HighlyCompressedInputIsNotMistakenForAnAbsurdLength) {
    for (int level : {1, 9}) {
        Streams z(level);
        const std::string zeros(8u << 20, '\0');
        MemoryAtomList list;
        list.push_back(zeros.data(), static_cast<std::uint32_t>(zeros.size()));
        ASSERT_EQ(list.compress(&z.deflater, Z_SYNC_FLUSH), hx::NoError);
        ASSERT_EQ(list.decompress(&z.inflater, static_cast<std::uint32_t>(zeros.size())), hx::NoError);
        EXPECT_TRUE(Bytes(list) == zeros);
    }
}

TEST(MemoryAtomCompression, FlatDecompressionTakesTheInputItUsed) {
    Streams z;
    const std::string first = ScreenLike(20000, 1);
    const std::string second = ScreenLike(3000, 2);
    MemoryAtomList wire;
    ASSERT_EQ(wire.compress(&z.deflater, first.data(), 20000, true, Z_SYNC_FLUSH), hx::NoError);
    const std::uint32_t firstBytes = wire.size();
    MemoryAtomList source = Segmented(second);
    ASSERT_EQ(wire.compress(&z.deflater, source, true, Z_SYNC_FLUSH), hx::NoError);

    EXPECT_GT(wire.size(), firstBytes);
    // Two messages in one list: the first call takes at least the first one;
    // the stream goes on where it stopped.
    std::string out(20000, '\0');
    ASSERT_EQ(wire.decompress(&z.inflater, &out[0], 20000, true), hx::NoError);
    EXPECT_EQ(out, first);
    EXPECT_LE(wire.size(), static_cast<std::uint32_t>(z.deflater.total_out) - firstBytes);
    ASSERT_EQ(wire.decompress(&z.inflater, 3000), hx::NoError);
    EXPECT_EQ(Bytes(wire), second);
    EXPECT_EQ(z.inflater.total_in, z.deflater.total_out);
}

TEST(MemoryAtomCompression, EmptyAndLeftOverInputFollowTheRules) {
    Streams z;
    MemoryAtomList empty;
    EXPECT_EQ(empty.compress(&z.deflater, Z_SYNC_FLUSH), hx::NoError);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.decompress(&z.inflater, 0), hx::NoError);

    MemoryAtomList list;
    list.push_back("some bytes", 10);
    ASSERT_EQ(list.compress(&z.deflater, Z_SYNC_FLUSH), hx::NoError);
    EXPECT_EQ(list.decompress(&z.inflater, 0), hx::sl_DataContentError);
    EXPECT_EQ(list.size(), 0u);

    // Asking for fewer bytes than the message holds leaves input over.
    Streams y;
    MemoryAtomList longer;
    longer.push_back("0123456789abcdef", 16);
    ASSERT_EQ(longer.compress(&y.deflater, Z_SYNC_FLUSH), hx::NoError);
    EXPECT_EQ(longer.decompress(&y.inflater, 10), hx::sl_DataContentError);
    EXPECT_EQ(Bytes(longer), "0123456789");
}

// Every bad input ends at once with dl_CompressionError and the list as it was.
TEST(MemoryAtomCompression, BadInputFailsFastAndKeepsTheList) {
    Streams good;
    const std::string message = ScreenLike(50000, 3);
    MemoryAtomList valid = Segmented(message);
    ASSERT_EQ(valid.compress(&good.deflater, Z_SYNC_FLUSH), hx::NoError);
    const std::string compressed = Bytes(valid);

    std::mt19937 random(5);
    std::string garbage(4000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    std::string badHeader = compressed;
    badHeader[0] = 0x79;

    struct Case {
        const char* what;
        std::string input;
        std::uint32_t originalLength;
    };
    const Case cases[] = {
        {"garbage", garbage, 50000},
        {"zlib header then garbage", compressed.substr(0, 2) + garbage, 50000},
        {"bad header", badHeader, 50000},
        {"truncated", compressed.substr(0, compressed.size() / 2), 50000},
        {"one byte short", compressed.substr(0, compressed.size() - 1), 50000},
        {"longer than the data", compressed, 50001},
        {"4 GiB announced", compressed, 0xFFFFFFFFu},
        {"nothing", std::string(), 100},
    };
    for (const Case& c : cases) {
        Streams z;
        MemoryAtomList list = Segmented(c.input);
        EXPECT_EQ(list.decompress(&z.inflater, c.originalLength), hx::dl_CompressionError) << c.what;
        EXPECT_EQ(Bytes(list), c.input) << c.what;
    }

    // Flat: an output buffer that the input cannot fill.
    Streams z;
    MemoryAtomList list = Segmented(compressed.substr(0, 100));
    std::string out(50000, '\0');
    EXPECT_EQ(list.decompress(&z.inflater, &out[0], 50000, true), hx::dl_CompressionError);
    EXPECT_EQ(list.size(), 100u);
}

TEST(MemoryAtomCompression, AStreamThatIsNotSetUpIsAFailure) {
    z_stream unset{};
    MemoryAtomList list;
    list.push_back("abc", 3);
    EXPECT_EQ(list.compress(&unset, Z_SYNC_FLUSH), hx::dl_CompressionError);
    EXPECT_EQ(Bytes(list), "abc");
    EXPECT_EQ(list.compress(nullptr, Z_SYNC_FLUSH), hx::dl_CompressionError);
    EXPECT_EQ(list.decompress(&unset, 3), hx::dl_CompressionError);
    EXPECT_EQ(Bytes(list), "abc");
}
