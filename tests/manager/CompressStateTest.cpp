// Compression states: message streams that Python's zlib reads and writes
// with the same parameters, the receiver bookkeeping, the counters and their
// text, and the calls that must be refused.

#include <gtest/gtest.h>

#include "ByteLists.h"

#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "CompressState.h"
#include "TempDir.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

using hx::BitArray;
using hx::CompressState;
using hx::mem::MemoryAtomList;

using hx_test::Bytes;

namespace {


MemoryAtomList ListOf(const std::string& bytes) {
    MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return list;
}

// Screen-like messages: colour runs with noise, some repeated, so later
// messages refer back into the history of the stream.
std::vector<std::string> Messages() {
    // The fixed seed lets the sender and receiver tests each build the list anew within one
    // program and get the same messages.
    std::mt19937 random(11);
    std::vector<std::string> messages;
    for (std::size_t n : {1u, 100u, 8140u, 8141u, 70000u, 300000u}) {
        std::string s;
        while (s.size() < n) {
            // Runs of 1 to 300 equal bytes with one of five values, cut short so that the message
            // never grows past n.
            s.append(std::min<std::size_t>(n - s.size(), 1 + random() % 300), static_cast<char>(random() % 5 * 50));
            if (random() % 4 == 0 && s.size() < n) s.push_back(static_cast<char>(random()));
        }
        messages.push_back(s);
    }
    // Noise, then the same noise again within the 16 KiB window.
    std::string noise(8000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // These two end up at indexes 6 and 7, after the six sizes above; a test below refers to them
    // by those numbers.
    messages.push_back(noise);
    messages.push_back(noise);
    return messages;
}

// Lowest byte first, to match the '<II' of the Python script: 300 is written as 2C 01 00 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Moves the position on by four. It does not check the length, so the caller must know that four
// bytes are left.
std::uint32_t GetU32(const std::string& in, std::size_t& at) {
    std::uint32_t v = 0;
    // The cast to unsigned char comes first because a byte from 0x80 up could otherwise be
    // sign-extended and set all the higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    return v;
}

// Each record: original length, compressed length, compressed bytes.
struct Record {
    // The inflating side is told this length and checks its result against it. The script's
    // deflate mode ignores it on input and writes the real one.
    std::uint32_t originalLength;
    std::string compressed;
};

// Places the records one after the other without a separator, so the stored lengths are all that
// marks where each begins: a record with 3 bytes of data takes 11.
std::string Frame(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) {
        PutU32(out, r.originalLength);
        PutU32(out, static_cast<std::uint32_t>(r.compressed.size()));
        out += r.compressed;
    }
    return out;
}

// Reads the output of either mode. After "inflate" the field named compressed therefore holds the
// plain message.
std::vector<Record> Unframe(const std::string& in) {
    std::vector<Record> records;
    std::size_t at = 0;
    // Goes on only while both lengths can be read in full, which is what GetU32 relies on. Empty
    // input gives no records.
    while (at + 8 <= in.size()) {
        const std::uint32_t original = GetU32(in, at);
        const std::uint32_t length = GetU32(in, at);
        records.push_back({original, in.substr(at, length)});
        at += length;
    }
    return records;
}

// The Python side: "inflate" reads records and writes the messages, one
// stream for all; "deflate" reads messages (as records with no compressed
// bytes but the message) and writes records, a sync flush after each.
const char* const kPython = R"(
import sys, zlib, struct
mode, src, dst = sys.argv[1:4]
data = open(src, 'rb').read()
records, at = [], 0
while at + 8 <= len(data):
    original, length = struct.unpack_from('<II', data, at)
    records.append((original, data[at + 8:at + 8 + length]))
    at += 8 + length
out = b''
if mode == 'inflate':
    d = zlib.decompressobj(14)
    for original, comp in records:
        m = d.decompress(comp)
        assert len(m) == original and not d.unconsumed_tail and not d.unused_data, (len(m), original)
        out += struct.pack('<II', original, len(m)) + m
else:
    c = zlib.compressobj(4, zlib.DEFLATED, 14, 7)
    for original, m in records:
        comp = c.compress(m) + c.flush(zlib.Z_SYNC_FLUSH)
        out += struct.pack('<II', len(m), len(comp)) + comp
open(dst, 'wb').write(out)
print('ok')
)";

// Passes the records through files in the test's own directory, under fixed names, so a second
// call with the same directory overwrites the first one's files. Standard error is joined to the
// output, so a Python traceback appears in the failure message.
std::string RunPython(const hx_test::TempDir& dir, const std::string& mode, const std::string& input) {
    hx_test::WriteFile(dir.file("script.py"), kPython);
    hx_test::WriteFile(dir.file("in.bin"), input);
    const std::string result =
        hx_test::RunCommand("/usr/bin/python3 " + hx_test::ShellQuote(dir.file("script.py")) + " " + mode + " " +
                            hx_test::ShellQuote(dir.file("in.bin")) + " " + hx_test::ShellQuote(dir.file("out.bin")) +
                            " 2>&1");
    EXPECT_EQ(result, "ok\n");
    // On failure the empty string becomes an empty record list, and the size checks in the callers
    // then stop the test before they index into it.
    return result == "ok\n" ? hx_test::ReadFile(dir.file("out.bin")) : std::string();
}

// Builds a set one row high with a bit for each receiver. Every number must be below the width, so
// receiver 33 needs a wider set than the default 8.
BitArray Receivers(std::initializer_list<int> bits, int width = 8) {
    BitArray set(hx::Point(width, 1));
    for (int b : bits) set.Set(b, 0);
    return set;
}

}  // namespace

// All messages go through one stream in order, and Python inflates them with one object. A message
// that was lost or flushed incompletely would therefore also spoil those after it.
TEST(CompressState, OurMessageStreamInflatesInPython) {
    const std::vector<std::string> messages = Messages();
    CompressState state;
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    std::vector<Record> records;
    for (const std::string& m : messages) {
        MemoryAtomList list = ListOf(m);
        ASSERT_EQ(state.Compress(list), hx::NoError);
        // Compress has replaced the contents of the list with the compressed bytes, so the
        // original length must come from the message.
        records.push_back({static_cast<std::uint32_t>(m.size()), Bytes(list)});
    }
    // The repeated noise comes out as little more than references.
    EXPECT_GT(records[6].compressed.size(), 7900u);
    // Random bytes do not shrink, but a deflate match covers up to 258 bytes, so the 8000 repeated
    // ones need only some 32 matches. This fails if the history is dropped between messages.
    EXPECT_LT(records[7].compressed.size(), 400u);

    hx_test::TempDir dir;
    const std::vector<Record> back = Unframe(RunPython(dir, "inflate", Frame(records)));
    ASSERT_EQ(back.size(), messages.size());
    // Comparing inside EXPECT_TRUE makes a failure print the index instead of up to 300000 binary
    // bytes.
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_TRUE(back[i].compressed == messages[i]) << i;
}

TEST(CompressState, PythonsMessageStreamInflatesHere) {
    const std::vector<std::string> messages = Messages();
    std::vector<Record> plain;
    // In this direction the message travels in the compressed field, and the 0 is a filler that
    // the script does not use.
    for (const std::string& m : messages) plain.push_back({0, m});
    hx_test::TempDir dir;
    const std::vector<Record> records = Unframe(RunPython(dir, "deflate", Frame(plain)));
    ASSERT_EQ(records.size(), messages.size());

    CompressState state;
    ASSERT_EQ(state.InitializeDecompressionStates(), 0);
    unsigned long streamPosition = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        MemoryAtomList list = ListOf(records[i].compressed);
        // Needs the original length that Python recorded, as the compressed bytes do not state it.
        ASSERT_EQ(state.DeCompress(list, records[i].originalLength), hx::NoError) << i;
        EXPECT_TRUE(Bytes(list) == messages[i]) << i;
        // Each message is taken whole, flush included: the positions agree.
        streamPosition += records[i].compressed.size();
        EXPECT_EQ(state.StreamTotalIn(), streamPosition);
    }
}

// Follows the reset counters through each change of stream. Setting up deflate again is free as
// long as nothing was compressed, even with another level; after the first message it ends the old
// stream and counts one reset.
TEST(CompressState, SetUpTwiceWithoutUseKeepsTheStream) {
    CompressState state;
    EXPECT_EQ(state.GetMode(), CompressState::NoStream);
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    ASSERT_EQ(state.InitializeCompressionStates(1), 0);
    EXPECT_EQ(state.GetCompressorResets(), 0u);
    EXPECT_EQ(state.GetMode(), CompressState::DeflateStream);
    EXPECT_NE(state.GetStarted(), 0);

    MemoryAtomList list = ListOf("abc");
    ASSERT_EQ(state.Compress(list), hx::NoError);
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    EXPECT_EQ(state.GetCompressorResets(), 1u);

    // An inflate stream is always started afresh.
    ASSERT_EQ(state.InitializeDecompressionStates(), 0);
    ASSERT_EQ(state.InitializeDecompressionStates(), 0);
    // The second deflate reset comes from the switch to inflate, although that stream was unused.
    // The repeated inflate setup then counts the first reset on the decompressor's side.
    EXPECT_EQ(state.GetCompressorResets(), 2u);
    EXPECT_EQ(state.GetDecompressorResets(), 1u);
    state.ReleaseCompressionStates();
    EXPECT_EQ(state.GetMode(), CompressState::NoStream);
    EXPECT_EQ(state.GetDecompressorResets(), 2u);
}

// A receiver can read a message only if it has had all earlier ones of the stream. The state
// therefore keeps a set of clients, and a used stream suits a group of receivers only if every one
// of them is in that set.
TEST(CompressState, ReceiversNeedTheStreamsHistory) {
    CompressState state;
    // Without a stream there is nothing to join, so nobody has sufficient state.
    EXPECT_FALSE(state.HasSufficientState(Receivers({1})));
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    EXPECT_TRUE(state.HasSufficientState(Receivers({3})));  // anyone may join a fresh stream

    state.UpdateConnectedClients(Receivers({1, 2}));
    MemoryAtomList list = ListOf("a message");
    ASSERT_EQ(state.Compress(list), hx::NoError);
    EXPECT_TRUE(state.HasSufficientState(Receivers({1})));
    EXPECT_TRUE(state.HasSufficientState(Receivers({1, 2})));
    EXPECT_FALSE(state.HasSufficientState(Receivers({3})));
    // One receiver without the history is enough to refuse the whole group.
    EXPECT_FALSE(state.HasSufficientState(Receivers({1, 3})));

    // A used stream only loses clients.
    state.UpdateConnectedClients(Receivers({2, 3}));
    // The clients {1, 2} are intersected with {2, 3}, which leaves 2. Client 1 has gone, and 3
    // cannot enter because it missed the first message.
    EXPECT_TRUE(state.HasSufficientState(Receivers({2})));
    EXPECT_FALSE(state.HasSufficientState(Receivers({1})));
    EXPECT_FALSE(state.HasSufficientState(Receivers({3})));
    state.RemoveClients(Receivers({2}));
    EXPECT_FALSE(state.HasSufficientState(Receivers({2})));

    // A receiver beyond the clients' width widens them and is no client.
    state.UpdateConnectedClients(Receivers({}));
    // The question itself changes the stored set, from width 8 to 40.
    EXPECT_FALSE(state.HasSufficientState(Receivers({33}, 40)));
    EXPECT_EQ(state.GetClients().Width(), 40);

    // A fresh stream takes the connected set as it is; ending it clears it.
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    state.UpdateConnectedClients(Receivers({1, 2}));
    state.UpdateConnectedClients(Receivers({5}));
    // Before the first message the second update replaces the first one instead of being
    // intersected with it, which would leave no clients here.
    EXPECT_EQ(state.GetClients().GetSumSetPositions(), 1);
    EXPECT_TRUE(state.GetClients().Get(5, 0));
    state.ReleaseCompressionStates();
    EXPECT_EQ(state.GetClients().GetSumSetPositions(), 0);
}

// The text shows stream totals, which are added when a stream ends, so both streams have to be
// ended before the final comparison.
TEST(CompressState, CountersAndTheirText) {
    CompressState state;
    std::ostringstream fresh;
    fresh << state;
    EXPECT_EQ(fresh.str(),
              "in: 0 blocks with 0 bytes, out: 0 bytes, 0 resets; decompressor: 0 blocks with 0 bytes, out: 0 bytes, "
              "0 resets;");

    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    const std::string message(10000, 'x');
    MemoryAtomList list = ListOf(message);
    ASSERT_EQ(state.Compress(list), hx::NoError);
    // Must be read before DeCompress, which puts the 10000 plain bytes back into the same list.
    const std::uint32_t compressed = list.size();
    ASSERT_EQ(state.InitializeDecompressionStates(), 0);  // ends the deflate stream: its totals are added
    ASSERT_EQ(state.DeCompress(list, 10000), hx::NoError);
    EXPECT_EQ(Bytes(list), message);
    // Ends the inflate stream, which brings its totals and its one reset into the text below.
    state.ReleaseCompressionStates();
    EXPECT_EQ(state.GetCompressTiming().mCount, 1u);
    EXPECT_EQ(state.GetDecompressTiming().mCount, 1u);

    std::ostringstream used;
    used << state;
    const std::string c = std::to_string(compressed);
    // The single message of 10000 bytes shows as 20000, since the totals of the ended stream come
    // on top of what the message itself added. The compressed size appears twice over for the same
    // reason, while the block count stays at 1.
    EXPECT_EQ(used.str(), "in: 1 blocks with 20000 bytes, out: " + std::to_string(2 * compressed) +
                              " bytes, 1 resets; decompressor: 1 blocks with " + std::to_string(2 * compressed) +
                              " bytes, out: 20000 bytes, 1 resets;");
}

// Compress needs a deflate stream and DeCompress an inflate stream. With no stream, or one of the
// other direction, they return an error.
TEST(CompressState, CallsOnTheWrongStreamAreRefused) {
    CompressState state;
    MemoryAtomList list = ListOf("abc");
    EXPECT_EQ(state.Compress(list), hx::dl_CompressionError);
    ASSERT_EQ(state.InitializeDecompressionStates(), 0);
    EXPECT_EQ(state.Compress(list), hx::dl_CompressionError);
    // The refused calls have left the data as it was.
    EXPECT_EQ(Bytes(list), "abc");
    ASSERT_EQ(state.InitializeCompressionStates(4), 0);
    EXPECT_EQ(state.DeCompress(list, 3), hx::dl_CompressionError);
    EXPECT_EQ(state.InitializeCompressionStates(77), 0);  // a fresh stream is kept, whatever the level
    EXPECT_EQ(state.GetMode(), CompressState::DeflateStream);
    // The unused stream has to go first, or the next setup would keep it again and the level would
    // not reach zlib, which accepts nothing above 9.
    state.ReleaseCompressionStates();
    EXPECT_EQ(state.InitializeCompressionStates(77), Z_STREAM_ERROR);
    EXPECT_EQ(state.GetMode(), CompressState::NoStream);
}

// Both calls must return the same object, so its stream is shared by all users and the lock has to
// be held from the setup to the end of the message. Otherwise another user could replace the
// stream in between.
TEST(CompressState, TheSingletonCompressesOneMessageUnderItsLock) {
    hx::CompressStateSingleton* shared = hx::CompressStateSingleton::GetDynamicSingletonPtr();
    ASSERT_EQ(shared, hx::CompressStateSingleton::GetDynamicSingletonPtr());
    const std::string message(5000, 'q');
    MemoryAtomList list = ListOf(message);
    {
        hx::threading::Lock guard(*shared);
        ASSERT_EQ(shared->InitializeCompressionStates(1), 0);
        ASSERT_EQ(shared->Compress(list), hx::NoError);
    }
    {
        // The lock may be given up between the two halves, because the list holds a stream from
        // its very beginning and a new inflate stream needs nothing else.
        hx::threading::Lock guard(*shared);
        ASSERT_EQ(shared->InitializeDecompressionStates(), 0);
        ASSERT_EQ(shared->DeCompress(list, 5000), hx::NoError);
    }
    EXPECT_EQ(Bytes(list), message);
}
