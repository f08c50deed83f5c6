// The plain stream: pending buffer, deflating with sync flushes, closing,
// and the switches of the deflate level.

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "SwfTestSupport.h"
#include "swf/SwfStream.h"

using swf_test::MemoryStream;
using swf_test::PyInflate;
using swf_test::TestBytes;

namespace {

// The length is given because the text starts with zero bytes. A sync flush ends in an empty
// stored block, whose length 0000 and its complement FFFF are these four bytes.
const std::string kSyncMarker("\x00\x00\xFF\xFF", 4);

// The size test must come first: for a string shorter than the tail the subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SwfStreamTest, PendingBytesMoveOnlyPastTheLimit) {
    struct Case {
        int level;
        std::uint32_t first;
        std::uint32_t second;
        bool moves;
    };
    // The limit is 16000 and is itself still allowed: 15990 + 10 stays pending, while 15990 + 11 =
    // 16001 moves everything, the bytes of both appends included. The limit is the same with and
    // without a compressor.
    const Case cases[] = {
        {-1, 15990, 10, false}, {-1, 15990, 11, true}, {4, 15990, 10, false}, {4, 15990, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.first << " + " << c.second);
        MemoryStream stream(c.level);
        const std::string bytes = TestBytes(c.first + c.second, 1, false);
        stream.AppendContent(bytes.data(), static_cast<std::int32_t>(c.first));
        stream.AppendContent(bytes.data() + c.first, static_cast<std::int32_t>(c.second));
        EXPECT_EQ(stream.GetAppendedBytes(), c.first + c.second);
        EXPECT_EQ(stream.GetPendingBytes(), c.moves ? 0u : c.first + c.second);
        EXPECT_EQ(stream.GetHeldOutputBytes() > 0, c.moves);
        // Only without a compressor is the output the input itself; at level 4 the test can just
        // see that something was handed over.
        if (c.level < 0 && c.moves) {
            EXPECT_EQ(stream.HeldOutput(), bytes);
        }
    }
}

TEST(SwfStreamTest, FlushWithoutForceWaitsForAFullBuffer) {
    // An unforced flush already moves a buffer of exactly 16000 bytes, which an append alone
    // leaves pending. One byte less stays until the forced flush.
    for (std::uint32_t pending : {15999u, 16000u}) {
        SCOPED_TRACE(pending);
        MemoryStream stream;
        const std::string bytes = TestBytes(pending, 2, true);
        stream.AppendContent(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        stream.Flush(false);
        EXPECT_EQ(stream.GetHeldOutputBytes(), pending == 16000u ? 16000u : 0u);
        stream.Flush(true);
        EXPECT_EQ(stream.HeldOutput(), bytes);
    }
}

TEST(SwfStreamTest, DeflatedOutputInflatesToTheAppendedBytesAndEndsOnSyncFlushes) {
    MemoryStream stream(4);
    std::string appended;
    std::size_t handOvers = 0;
    // Tag-sized pieces of text and noise, plus a list append and a forced flush.
    for (int i = 0; i < 60; ++i) {
        // Sizes run from 300 up to below 9300, so some pieces fit in the pending buffer and others
        // push it over the limit. Every third piece is noise, which hardly compresses, and the
        // rest is repeating text.
        const std::string piece = TestBytes(300 + (i * 977) % 9000, i, i % 3 == 0);
        const std::uint32_t held = stream.GetHeldOutputBytes();
        if (i % 2) {
            stream.AppendContent(piece.data(), static_cast<std::int32_t>(piece.size()));
        } else {
            // Appending a list takes its content over and leaves it empty, unlike the pointer
            // form, which leaves the caller's bytes alone.
            hx::mem::MemoryAtomList list;
            list.push_back(piece.data(), static_cast<std::uint32_t>(piece.size()));
            stream.AppendContent(list);
            EXPECT_TRUE(list.empty());
        }
        appended += piece;
        if (i == 30) stream.Flush(true);
        // Held output grows only when pending bytes were deflated and handed over. Each time it
        // must end on the marker, so that a reader can decode all bytes appended up to that point
        // without waiting for more.
        if (stream.GetHeldOutputBytes() != held) {
            ++handOvers;
            EXPECT_TRUE(EndsWith(stream.HeldOutput(), kSyncMarker)) << "hand-over " << handOvers;
        }
    }
    EXPECT_GT(handOvers, 5u);
    EXPECT_EQ(stream.GetAppendedBytes(), appended.size());
    // Bytes may still be pending after the loop; without this flush the inflated output would fall
    // short of what was appended.
    stream.Flush(true);
    EXPECT_TRUE(EndsWith(stream.HeldOutput(), kSyncMarker));
    const swf_test::Inflated open = PyInflate(stream.HeldOutput());
    EXPECT_EQ(open.bytes, appended);
    // A sync flush completes the data but not the stream: the final block and the checksum are
    // written by Close alone.
    EXPECT_FALSE(open.ended);

    // Closing right after a forced flush still ends the zlib stream.
    EXPECT_EQ(stream.Close(), hx::NoError);
    EXPECT_TRUE(stream.IsClosed());
    EXPECT_FALSE(stream.HasCompressor());
    const swf_test::Inflated closed = PyInflate(stream.HeldOutput());
    EXPECT_TRUE(closed.ended);
    // Nothing may follow the checksum, so Close has to end the stream exactly once.
    EXPECT_EQ(closed.unused, 0u);
    EXPECT_EQ(closed.bytes, appended);
}

TEST(SwfStreamTest, CloseOfAnEmptyCompressingStreamEndsTheZlibStream) {
    MemoryStream stream(4);
    // No byte was ever appended, yet Close must still write the zlib header, an empty final block
    // and the checksum, or a reader would find no valid stream.
    stream.Close();
    const swf_test::Inflated inflated = PyInflate(stream.HeldOutput());
    EXPECT_TRUE(inflated.ended);
    EXPECT_TRUE(inflated.bytes.empty());
}

TEST(SwfStreamTest, CompressionSwitches) {
    // Without a compressor both switches do nothing.
    MemoryStream plain;
    plain.AppendContent("abc", 3);
    plain.DisableCompression();
    plain.EnableCompression();
    EXPECT_EQ(plain.GetHeldOutputBytes(), 0u) << "no flush without a compressor";
    EXPECT_EQ(plain.GetCurrentLevel(), -1);

    MemoryStream stream(4);
    const std::string before = TestBytes(5000, 3, false);
    stream.AppendContent(before.data(), static_cast<std::int32_t>(before.size()));
    // The 5000 bytes are far below the limit, so they stay pending unless the switch itself
    // flushes, which makes them a probe for the two calls that follow.
    stream.EnableCompression();
    EXPECT_EQ(stream.GetPendingBytes(), 5000u) << "enabling at the configured level does nothing";
    // Pending bytes were appended under level 4, so they are deflated before level 0 takes effect.
    stream.DisableCompression();
    EXPECT_EQ(stream.GetCurrentLevel(), 0);
    EXPECT_EQ(stream.GetPendingBytes(), 0u) << "the switch forces a flush";
    const std::uint32_t held = stream.GetHeldOutputBytes();
    stream.DisableCompression();
    EXPECT_EQ(stream.GetHeldOutputBytes(), held) << "a second disable does nothing";

    // Bytes appended at level 0 pass in stored blocks, unchanged.
    const std::string stored = "PLACEHOLDER-12";
    stream.AppendContent(stored.data(), static_cast<std::int32_t>(stored.size()));
    stream.Flush(true);
    // Finding the text verbatim shows that it went into a stored block; Huffman coding would have
    // turned its characters into bit codes.
    EXPECT_NE(stream.HeldOutput().find(stored), std::string::npos);
    stream.EnableCompression();
    EXPECT_EQ(stream.GetCurrentLevel(), 4);
    const std::string after = TestBytes(40000, 4, false);
    stream.AppendContent(after.data(), static_cast<std::int32_t>(after.size()));
    stream.Close();
    const std::string output = stream.HeldOutput();
    EXPECT_LT(output.size(), before.size() + after.size()) << "compression is back on";
    const swf_test::Inflated inflated = PyInflate(output);
    EXPECT_TRUE(inflated.ended);
    // All three parts come out of one zlib stream in the order they were appended, so the level
    // changes neither restart the stream nor reorder bytes.
    EXPECT_EQ(inflated.bytes, before + stored + after);
}

// deflateParams flushes what zlib still holds with the old parameters and
// needs room for it; a switch while input is left over repeats until it is in.
TEST(SwfStreamTest, LevelSwitchWithOutputPendingLosesNothing) {
    hx::CompressState state;
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    z_stream_s* z = state.GetStream();
    const std::string noise = TestBytes(200000, 5, true);
    // A block of 64 bytes is far too small for the noise, so deflate stops with compressed output
    // held inside zlib and input still unread, the state in which a level switch could lose data.
    std::string out(64, '\0');
    // zlib keeps this pointer and reads through it in later calls, so noise must stay alive and
    // unchanged until avail_in is 0. The cast only drops const.
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(noise.data()));
    z->avail_in = static_cast<uInt>(noise.size());
    z->next_out = reinterpret_cast<Bytef*>(&out[0]);
    z->avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(z, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(z->avail_out, 0u) << "the output block is full";
    ASSERT_GT(z->avail_in, 100000u) << "most input still waits";

    hx::mem::MemoryAtomList list;
    // These 64 bytes are the start of the zlib stream and must be in the list before the switch
    // appends what follows them. The block has no room left afterwards, so the switch has to
    // provide its own output space.
    list.push_back(out.data(), static_cast<std::uint32_t>(out.size()));
    ASSERT_EQ(swf::SetDeflateLevel(z, 0, list), hx::NoError);
    EXPECT_EQ(z->avail_in, 0u) << "the switch took all input under the old level";
    const std::string marker = "stored after the switch";
    // Z_FINISH ends the stream, which lets the inflater below confirm the checksum over the noise
    // and the marker together.
    ASSERT_EQ(list.compress(z, marker.data(), static_cast<std::uint32_t>(marker.size()), true, Z_FINISH),
              hx::NoError);
    const std::string bytes = hx_test::Bytes(list);
    EXPECT_NE(bytes.find(marker), std::string::npos) << "level 0 is in force";
    const swf_test::Inflated inflated = PyInflate(bytes);
    EXPECT_TRUE(inflated.ended);
    EXPECT_EQ(inflated.bytes, noise + marker);
}

}  // namespace
