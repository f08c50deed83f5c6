// The file stream: hand-over in whole units to the writer thread, patches
// before, across and after the handed-on bytes, write errors and the offset
// limit.

#include <gtest/gtest.h>

#include <string>

#include "SwfTestSupport.h"
#include "TempDir.h"
#include "swf/SwfFileOutStream.h"
#include "threading/ThreadObj.h"

using hx::mem::MemoryAtomList;
using swf::SwfFileOutStream;
using swf_test::TestBytes;

namespace {

// Drives the file stream through appends, flushes and patches, then compares the file on disk with
// what a plain string model says it should hold. Appended bytes first sit in memory; a flush hands
// whole units to a writer thread, and closing writes the remainder. The tests therefore wait for
// pending operations or close the stream before they read the file back. The later tests cover
// failures: an error from creating, writing or passing the offset limit stays with the stream and
// comes back from its later calls.
constexpr std::uint32_t kUnit = SwfFileOutStream::kWriteUnit;

// Splits the data so that appends do not line up with the write units: with the default piece, one
// unit of 131072 bytes takes 13 full pieces and a last one of 1072.
void Append(swf::SwfStreamInterface& stream, const std::string& bytes, std::size_t piece = 10000) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        stream.AppendContent(bytes.data() + at, static_cast<std::int32_t>(n));
    }
}

// Overwrites bytes in the stream and in the model alike, keeping the length. The offset must lie
// within the model, since std::string::replace throws beyond its end.
void Patch(swf::SwfStreamInterface& stream, std::uint32_t offset, const std::string& bytes, std::string& model) {
    MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    stream.InsertContent(offset, list);
    model.replace(offset, bytes.size(), bytes);
}

TEST(SwfFileOutStreamTest, FlushHandsOnWholeUnitsOnly) {
    hx_test::TempDir dir;
    SwfFileOutStream stream;
    ASSERT_EQ(stream.Create(dir.file("a.swf"), -1), hx::NoError);
    EXPECT_TRUE(stream.IsOpen());
    const std::string first = TestBytes(kUnit - 1, 1, true);
    Append(stream, first);
    stream.Flush(true);
    EXPECT_EQ(stream.GetHandedOnBytes(), 0u) << "131071 held bytes stay in memory";
    EXPECT_EQ(stream.GetOutputOffset(), static_cast<std::int32_t>(kUnit - 1));

    // 131071 held bytes plus these 132073 make 263144, which is two units of 131072 and 1000 left
    // over.
    const std::string second = TestBytes(kUnit + 1001, 2, true);
    Append(stream, second);
    stream.Flush(true);
    EXPECT_EQ(stream.GetHandedOnBytes(), 2 * kUnit);
    EXPECT_EQ(stream.GetHeldOutputBytes(), 1000u);
    EXPECT_EQ(stream.GetOutputOffset(), static_cast<std::int32_t>(2 * kUnit + 1000));
    EXPECT_EQ(stream.WaitForPendingOperations(30000), hx::NoError);
    EXPECT_EQ(hx_test::ReadFile(dir.file("a.swf")).size(), 2 * kUnit) << "the units reached the disk";

    EXPECT_EQ(stream.Close(), hx::NoError);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(hx_test::ReadFile(dir.file("a.swf")), first + second);
}

TEST(SwfFileOutStreamTest, PatchesMatchAModelOfAllWrites) {
    for (int level : {-1, 4}) {
        SCOPED_TRACE(level);
        hx_test::TempDir dir;
        SwfFileOutStream stream;
        ASSERT_EQ(stream.Create(dir.file("p.swf"), level), hx::NoError);
        std::string model;
        // A length field written now and patched later, as the clips do.
        stream.DisableCompression();
        stream.AppendContent("LLLL", 4);
        stream.Flush(true);
        stream.EnableCompression();
        // Enough noise that two units are handed on even at level 4. At level -1 the stream holds
        // 4 + 398216 bytes, so three units go out and 5004 bytes stay held.
        const std::string noise = TestBytes(3 * kUnit + 5000, 3, true);
        Append(stream, noise);
        stream.Flush(true);
        ASSERT_GE(stream.GetHandedOnBytes(), 2 * kUnit);
        const std::uint32_t h = stream.GetHandedOnBytes();
        // Every byte held or handed on; read back what the stream produced so
        // far to know the offsets patched below.
        ASSERT_EQ(stream.WaitForPendingOperations(30000), hx::NoError);
        model = hx_test::ReadFile(dir.file("p.swf"));
        ASSERT_EQ(model.size(), h);
        const std::uint32_t held = stream.GetHeldOutputBytes();
        // The patches behind the edge reach up to h + 54, so they must fit into the held bytes.
        ASSERT_GT(held, 100u);
        model.append(held, '?');  // the held bytes, checked only where patched
        const std::size_t fieldAt = model.find("LLLL");
        ASSERT_NE(fieldAt, std::string::npos) << "a stored block keeps the field unchanged";

        // The unpatched model is kept, because the final loop needs both strings to tell a patched
        // byte from an unknown one.
        std::string patched = model;
        Patch(stream, 1000, "before", patched);
        // Of these 15 bytes, 3 fall on handed-on data and 12 on held data, so one patch has to
        // reach both places.
        Patch(stream, h - 3, "across-the-edge", patched);
        Patch(stream, h + 50, "after", patched);
        Patch(stream, static_cast<std::uint32_t>(fieldAt), "LEN!", patched);
        stream.Close();
        const std::string file = hx_test::ReadFile(dir.file("p.swf"));
        // Closing may add bytes, such as the end of the deflated data, so only a lower bound holds
        // here.
        ASSERT_GE(file.size(), h + held);
        for (std::size_t i = 0; i < h + held; ++i) {
            if (patched[i] == '?' && model[i] == '?') continue;
            ASSERT_EQ(file[i], patched[i]) << "byte " << i;
        }
    }
}

TEST(SwfFileOutStreamTest, QueuedOperationsReachTheFileInOrder) {
    hx_test::TempDir dir;
    SwfFileOutStream stream;
    ASSERT_EQ(stream.Create(dir.file("o.swf"), -1), hx::NoError);
    std::string model = TestBytes(4 * kUnit, 4, true);
    // Each round hands on one more unit, then patches the same bytes of the
    // first unit: only the last patch may survive.
    for (int round = 0; round < 4; ++round) {
        // Patching the model does not disturb later rounds: the patch stays inside the first unit,
        // which round 0 has already appended.
        Append(stream, model.substr(round * kUnit, kUnit));
        stream.Flush(true);
        Patch(stream, 64, "round-" + std::to_string(round), model);
    }
    EXPECT_EQ(stream.Close(), hx::NoError);
    EXPECT_EQ(hx_test::ReadFile(dir.file("o.swf")), model);
}

TEST(SwfFileOutStreamTest, CreateInAMissingFolderStartsNothing) {
    hx_test::TempDir dir;
    const std::string path = dir.file("missing/r.swf");
    // The counter is shared by the process, so the test compares it with its earlier value, not
    // with zero.
    const long threads = hx::threading::ThreadObj::g_numberThreads.load();
    SwfFileOutStream stream;
    EXPECT_EQ(stream.Create(path, -1), hx::hx_CouldNotCreateFile);
    EXPECT_EQ(static_cast<int>(hx::hx_CouldNotCreateFile), 131572);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(hx::threading::ThreadObj::g_numberThreads.load(), threads) << "no writer thread";
    Append(stream, TestBytes(3 * kUnit, 5, true));
    stream.Flush(true);
    // Long enough for the model's own replace at offset 10; its content is not checked.
    std::string unused(20, ' ');
    Patch(stream, 10, "x", unused);
    EXPECT_EQ(stream.WaitForPendingOperations(0), hx::hx_CouldNotCreateFile);
    EXPECT_EQ(stream.Close(), hx::hx_CouldNotCreateFile);
    EXPECT_FALSE(hx_test::Exists(path));
    EXPECT_FALSE(hx_test::Exists(dir.file("missing")));
}

// Write errors on the writer thread are kept and reported.
TEST(SwfFileOutStreamTest, AFullDiskIsReported) {
    SwfFileOutStream stream;
    // On Linux this device opens normally but fails each write for lack of space, so the error can
    // only appear once the writer thread runs.
    ASSERT_EQ(stream.Create("/dev/full", -1), hx::NoError);
    Append(stream, TestBytes(2 * kUnit + 10, 6, true));
    stream.Flush(true);
    EXPECT_EQ(stream.WaitForPendingOperations(30000), hx::hx_CouldNotWriteFile);
    // Reporting the error from the wait does not clear it; closing returns it again.
    EXPECT_EQ(stream.Close(), hx::hx_CouldNotWriteFile);
}

// The limit is static and applies to every stream, so it is put back after each test, even one
// that ends on a failed assertion.
class SwfOffsetLimitTest : public testing::Test {
protected:
    void SetUp() override { swf::SwfStreamInterface::SetMaxOffset(200000); }
    void TearDown() override { swf::SwfStreamInterface::SetMaxOffset(0x7FFFFFFF); }
};

TEST_F(SwfOffsetLimitTest, AStreamPastTheLimitStopsWithAnError) {
    for (int level : {-1, 4}) {
        SCOPED_TRACE(level);
        hx_test::TempDir dir;
        SwfFileOutStream stream;
        ASSERT_EQ(stream.Create(dir.file("l.swf"), level), hx::NoError);
        Append(stream, TestBytes(150000, 7, true));
        stream.Flush(true);
        EXPECT_EQ(stream.GetError(), hx::NoError);
        // 150000 bytes stay below the limit of 200000; another 100000 would bring the total to
        // 250000.
        Append(stream, TestBytes(100000, 8, true));
        EXPECT_EQ(stream.GetError(), hx::hx_CouldNotWriteFile);
        const std::uint32_t appended = stream.GetAppendedBytes();
        EXPECT_LE(appended, 200000u);
        Append(stream, "more");
        EXPECT_EQ(stream.GetAppendedBytes(), appended) << "nothing more is taken";
        EXPECT_EQ(stream.Close(), hx::hx_CouldNotWriteFile);
        // The limit also holds for the finished file, including whatever closing writes at level
        // 4.
        EXPECT_LE(hx_test::ReadFile(dir.file("l.swf")).size(), 200000u);
    }
}

}  // namespace
