/*
 * Drives LocalFile and File against the files embedded in the program and against real files on
 * disk. The first tests look names up in the embedded table and seek within an entry; the next
 * open the same names through File, where the mode decides between table and disk; the rest write,
 * lock and reopen files in temporary folders. In the modes used here "r" can serve the table, "h"
 * tries the disk first, "w" goes to the disk alone, and an added "e" holds a lock file beside the
 * opened one. Tests that put relative names on disk change the working directory first and must
 * change it back.
 */
#include <gtest/gtest.h>

#include "ByteLists.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "Threads.h"
#include "io/EmbeddedAssets.h"
#include "io/File.h"
#include "io/LocalFile.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"
#include "unix/UserToken.h"

using hx_test::Exists;
using hx::io::File;
using hx::io::LocalFile;
using hx_test::ReadFile;
using hx_test::TempDir;
using hx_test::WriteFile;

namespace {

// Bytes in the embedded pause picture: lookup, Length and the position after a full read must all
// agree on it.
const unsigned kPauseSize = 25094;

// A non-zero result of get_embedded gives an empty string. The copy goes by length, so zero bytes
// in the picture are kept.
std::string EmbeddedBytes(int index) {
    void* data = nullptr;
    unsigned size = 0;
    if (get_embedded(index, &data, &size) != 0) return std::string();
    return std::string(static_cast<const char*>(data), size);
}

// A Read of 0 ends the loop for the end of the file and for an error alike, so a caller that cares
// asks Eof() and Error() afterwards.
std::string ReadAll(File& file) {
    std::string out;
    char block[4096];
    unsigned n;
    while ((n = file.Read(block, sizeof block)) > 0) out.append(block, n);
    return out;
}

// Runs the test body with the working directory in a fresh folder, where
// relative names like "assets/Pause.jpg" can be made on disk.
class FileInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(nullptr, getcwd(buffer, sizeof buffer));
        // Noted before the change of folder, since TearDown has no other way to find the old one.
        mOld = buffer;
        ASSERT_EQ(0, chdir(mDir.path().c_str()));
    }
    // TearDown runs before the members are destroyed, so the process has left the folder by the
    // time mDir goes.
    void TearDown() override { ASSERT_EQ(0, chdir(mOld.c_str())); }

    TempDir mDir;
    std::string mOld;
};

}  // namespace

// ---- embedded files ---------------------------------------------------------

TEST(LocalFileTable, NamesMatchInAnyCaseAndGiveTheirSizes) {
    // Letter case is ignored but nothing else is: a missing folder, a trailing blank or a
    // backslash makes the name unknown, which Exists reports as 0.
    const struct {
        const char* name;
        std::int64_t size;
    } cases[] = {
        {"assets/StandardFileIcon32x32.bmp", 3126},   {"ASSETS/STANDARDFILEICON16X16.BMP", 822},
        {"assets/standardmousecursor.bmp", 4150},     {"Assets/Pause.JPG", kPauseSize},
        {"assets/state_normal/appIcon_48.bmp", 9270}, {"assets/state_offline/appicon_48.bmp", 9270},
        {"assets/STATE_ONLINE/appIcon_48.bmp", 9270}, {"Pause.jpg", 0},
        {"assets/Pause.jpg ", 0},                     {"assets\\Pause.jpg", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.size, LocalFile::Exists(c.name)) << c.name;

    LocalFile reader;
    EXPECT_EQ(hx::hx_CouldNotOpenFile, reader.Open("assets/none.bmp"));
    EXPECT_FALSE(reader.IsOpen());
    // The reader whose open just failed must be usable again, and it reports the table's
    // upper-case name, not the one asked for.
    ASSERT_EQ(hx::NoError, reader.Open("assets/pause.jpg"));
    EXPECT_EQ("ASSETS/PAUSE.JPG", reader.GetName());
    EXPECT_EQ(1, hx::io::EnumRessources("BMP", nullptr));
    EXPECT_EQ(nullptr, LocalFile::Cache("assets/Pause.jpg", true).first);
}

// Each test runs in a process of its own, so here the threads race to fill
// the table on first use.
TEST(LocalFileTable, FirstUseFromManyThreads) {
    // Each thread writes only its own element, so the vector needs no lock as long as it has one
    // element per thread.
    std::vector<std::int64_t> sizes(8);
    hx_test::RunConcurrently(8, [&](int i) { sizes[i] = LocalFile::Exists("assets/pause.jpg"); });
    for (std::int64_t size : sizes) EXPECT_EQ(kPauseSize, size);
}

TEST(LocalFileTable, SeeksWithinAndBeyondTheEnd) {
    LocalFile reader;
    ASSERT_EQ(hx::NoError, reader.Open("assets/StandardFileIcon16x16.bmp"));
    char buffer[16];
    EXPECT_EQ(hx::hx_InvalidOffset, reader.Seek(-1, hx::io::SEEK_MODE_BEGIN));
    EXPECT_EQ(0, reader.Position());
    // The entry has 822 bytes, so this lands on 820: the read of 16 comes back with 2, and the
    // next with 0.
    EXPECT_EQ(hx::NoError, reader.Seek(-2, hx::io::SEEK_MODE_END));
    EXPECT_EQ(2u, reader.Read(buffer, sizeof buffer));
    EXPECT_EQ(0u, reader.Read(buffer, sizeof buffer));
    // Seeking past the end is allowed: 822 + 10 = 832. The read there gives nothing and does not
    // move the position, as stepping back 832 reaches the first byte again.
    EXPECT_EQ(hx::NoError, reader.Seek(10, hx::io::SEEK_MODE_END));
    EXPECT_EQ(832, reader.Position());
    EXPECT_EQ(0u, reader.Read(buffer, sizeof buffer));
    EXPECT_EQ(hx::NoError, reader.Seek(-832, hx::io::SEEK_MODE_CURRENT));
    EXPECT_EQ(2u, reader.Read(buffer, 2));
    EXPECT_EQ(std::string("BM"), std::string(buffer, 2));
    // From position 2 this would be -1. A refused seek leaves the position alone, which the last
    // check confirms after all three refusals.
    EXPECT_EQ(hx::hx_InvalidOffset, reader.Seek(-3, hx::io::SEEK_MODE_CURRENT));
    // 2147483648 is one more than a signed 32-bit offset can hold.
    EXPECT_EQ(hx::hx_InvalidOffset, reader.Seek(0x7FFFFFFFL + 1, hx::io::SEEK_MODE_BEGIN));
    EXPECT_EQ(hx::hx_InvalidOffset, reader.Seek(-0x7FFFFFFFL * 4, hx::io::SEEK_MODE_END));
    EXPECT_EQ(2, reader.Position());
}

// Served from the table: the right bytes, an upper-case name, no writing.
TEST(FileEmbedded, ReadModesServeTheEmbeddedFile) {
    File file("ASSETS/pause.JPG", "rb");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(static_cast<long>(kPauseSize), file.Length());
    EXPECT_EQ(static_cast<std::int32_t>(kPauseSize), file.Length32());
    EXPECT_EQ("ASSETS/PAUSE.JPG", file.GetName());
    EXPECT_EQ(0u, file.Write("x", 1));
    EXPECT_EQ(nullptr, file.GetStream());
    EXPECT_FALSE(file.Eof());
    // Entry 3 of the table is this picture. Eof() is false before the read and true only once
    // ReadAll has met the end.
    EXPECT_EQ(EmbeddedBytes(3), ReadAll(file));
    EXPECT_TRUE(file.Eof());
    // The refused Write above must not have left an error behind.
    EXPECT_FALSE(file.Error());
    EXPECT_EQ(static_cast<long>(kPauseSize), file.Tell());
    EXPECT_TRUE(file.Flush());

    // Past the end is a valid position with nothing to read, while a negative one is refused with
    // EINVAL as the return value.
    EXPECT_EQ(0, file.Seek(kPauseSize + 10));
    char byte;
    EXPECT_EQ(0u, file.Read(&byte, 1));
    EXPECT_EQ(EINVAL, file.Seek(-1));
    EXPECT_EQ(0, file.Seek(0));
    EXPECT_EQ(1u, file.Read(&byte, 1));
    EXPECT_EQ(EmbeddedBytes(3)[0], byte);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileInFolder, ModesThatDoNotServeTheEmbeddedFile) {
    File file;
    EXPECT_FALSE(file.Open("assets/Pause.jpg", ""));
    EXPECT_FALSE(file.IsOpen());
    // No copy of an embedded file is made on this platform.
    EXPECT_FALSE(file.Open("assets/Pause.jpg", "r*b"));
    // A failed open leaves no name behind.
    EXPECT_EQ("", file.GetName());
    // Write modes never touch the table (and there is no such folder here).
    EXPECT_FALSE(file.Open("assets/Pause.jpg", "wb"));
}

TEST_F(FileInFolder, DiskFirstModePrefersADiskFileOfTheSameName) {
    // Must run before the folder is made: with nothing on disk, "h" falls back to the table.
    File fallback("assets/Pause.jpg", "hb");
    ASSERT_TRUE(fallback.IsOpen());
    EXPECT_EQ(static_cast<long>(kPauseSize), fallback.Length());

    ASSERT_EQ(0, mkdir("assets", 0755));
    WriteFile("assets/Pause.jpg", "disk!");
    File disk("assets/Pause.jpg", "hb");
    ASSERT_TRUE(disk.IsOpen());
    EXPECT_EQ(5, disk.Length());
    // A disk file keeps the spelling it was opened with, unlike an embedded one.
    EXPECT_EQ("assets/Pause.jpg", disk.GetName());
    EXPECT_EQ("disk!", ReadAll(disk));

    // Plain "r" still serves the table although a disk file of that name now exists.
    File embedded("assets/Pause.jpg", "rb");
    EXPECT_EQ(static_cast<long>(kPauseSize), embedded.Length());
}

// ---- disk files ---------------------------------------------------------------

TEST(FileDisk, WriteReadAppendAndPositions) {
    TempDir dir;
    const std::string name = dir.file("data.bin");
    {
        // The block closes the file through its destructor, and the append below relies on these
        // five bytes being on disk.
        File out(name, "wb");
        ASSERT_TRUE(out.IsOpen());
        EXPECT_EQ(name, out.GetName());
        EXPECT_EQ(5u, out.Write("hello", 5));
        EXPECT_EQ(0u, out.Write("", 0));
        EXPECT_EQ(5, out.Tell());
        EXPECT_TRUE(out.Flush());
        // Truncate reports false even for a file open for writing, and the 5 + 6 = 11 bytes read
        // below show that nothing was cut.
        EXPECT_FALSE(out.Truncate());
    }
    {
        File out(name, "ab");
        EXPECT_EQ(6u, out.Write(" world", 6));
        EXPECT_TRUE(out.Close());
    }
    File in(name, "rb");
    ASSERT_TRUE(in.IsOpen());
    EXPECT_NE(nullptr, in.GetStream());
    EXPECT_EQ(11, in.Length());
    EXPECT_EQ(0, in.Tell());
    EXPECT_EQ(0, in.Seek(6));
    // Finding the length must not move the position, so Tell still gives 6 afterwards.
    EXPECT_EQ(11, in.Length());
    EXPECT_EQ(6, in.Tell());
    EXPECT_EQ("world", ReadAll(in));
    EXPECT_TRUE(in.Eof());
    EXPECT_NE(0, in.Seek(-1));

    // A file that did not open still answers each call: -1 for length and position, EBADF for a
    // seek, no bytes for a read.
    File missing(dir.file("none"), "rb");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(-1, missing.Length());
    EXPECT_EQ(-1, missing.Tell());
    EXPECT_EQ(EBADF, missing.Seek(0));
    char byte;
    EXPECT_EQ(0u, missing.Read(&byte, 1));

    hx::smart_ptr::Ptr<hx::UserToken> token(new hx::UserToken);
    File asUser(name, token, "rb");
    EXPECT_TRUE(asUser.IsOpen());
}

// /dev/full takes no byte: a large write comes back short at once, a small
// one, held in the stream's buffer, fails when the file is closed.
TEST(FileDisk, FailedWritesAreReported) {
    const std::vector<char> block(256 * 1024, 'x');
    File large("/dev/full", "wb");
    ASSERT_TRUE(large.IsOpen());
    EXPECT_LT(large.Write(block.data(), static_cast<unsigned>(block.size())), block.size());
    large.Close();

    File flushed("/dev/full", "wb");
    ASSERT_TRUE(flushed.IsOpen());
    EXPECT_EQ(1u, flushed.Write("x", 1));
    // The byte counted as written because it was only buffered; Flush is the first call to reach
    // the device.
    EXPECT_FALSE(flushed.Flush());
    flushed.Close();

    File closed("/dev/full", "wb");
    ASSERT_TRUE(closed.IsOpen());
    EXPECT_EQ(1u, closed.Write("x", 1));
    // Close reports the lost byte but closes the file all the same.
    EXPECT_FALSE(closed.Close());
    EXPECT_FALSE(closed.IsOpen());
}

TEST(FileDisk, ByteListsAcrossBlockBoundaries) {
    TempDir dir;
    const std::string name = dir.file("list.bin");
    std::string content(50000, '\0');
    // The i / 251 term breaks the 256-byte cycle of i * 7, so a swapped or repeated block shows:
    // offset 0 holds 0, while offset 4096 holds 28672 + 16, which is 16 as a byte.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);

    hx::mem::MemoryAtomList out;
    out.push_back(content.data(), 123);  // several slices of different sizes
    out.push_back(content.data() + 123, static_cast<std::uint32_t>(content.size() - 123));
    {
        File f(name, "wb");
        EXPECT_EQ(content.size(), f.Write(out));
    }
    EXPECT_EQ(content, ReadFile(name));

    File in(name, "rb");
    hx::mem::MemoryAtomList list;
    // Read adds behind what the list already holds, so these 4 bytes must still lead at the end.
    list.push_back("head", 4);
    EXPECT_EQ(20000u, in.Read(list, 20000));
    EXPECT_EQ(30000u, in.Read(list, 40000));  // only what is left; the tail is dropped
    EXPECT_EQ(0u, in.Read(list, 10));
    ASSERT_EQ(list.size(), 4u + content.size());
    EXPECT_EQ("head" + content, hx_test::Bytes(list));

    File full("/dev/full", "wb");
    EXPECT_LT(full.Write(out), content.size());
    File embedded("assets/Pause.jpg", "rb");
    EXPECT_EQ(0u, embedded.Write(out));
    hx::mem::MemoryAtomList picture;
    EXPECT_EQ(25094u, embedded.Read(picture, 30000));
}

// The lock file keeps out a second exclusive open, in this process or
// another, for as long as the first one is open.
TEST(FileDisk, ExclusiveOpenHoldsALockFileAcrossProcesses) {
    TempDir dir;
    const std::string name = dir.file("app.log");
    const std::string lock = name + ".lock";
    File first(name, "a+e");
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(Exists(lock));
    struct stat st;
    ASSERT_EQ(0, stat(lock.c_str(), &st));
    // The mask takes in the set-id and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 07777);

    File second;
    // Cleared so that EEXIST can only come from the open that follows.
    errno = 0;
    EXPECT_FALSE(second.Open(name, "a+e"));
    EXPECT_EQ(EEXIST, errno);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        File other;
        const bool opened = other.Open(name, "a+e");
        if (opened) other.Detach();
        // Leaves without destructors or exit handlers, so the child's copy of first cannot close
        // the file and take the parent's lock away. Status 0 means the open was refused.
        _exit(opened ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
    EXPECT_TRUE(Exists(lock));

    EXPECT_EQ(3u, first.Write("abc", 3));
    EXPECT_TRUE(first.Close());
    EXPECT_FALSE(Exists(lock));
    // The object that was refused before gets in once the lock is gone, and "a" leaves the three
    // bytes in place.
    EXPECT_TRUE(second.Open(name, "a+e"));
    EXPECT_TRUE(second.Close());
    EXPECT_EQ("abc", ReadFile(name));
}

// A lock file left behind by someone else is theirs: it blocks the open and
// is not deleted by the failed attempt.
TEST(FileDisk, ForeignLockFileIsLeftAlone) {
    TempDir dir;
    const std::string name = dir.file("app.log");
    WriteFile(name + ".lock", "");
    File file;
    EXPECT_FALSE(file.Open(name, "we"));
    EXPECT_TRUE(Exists(name + ".lock"));
    // The refused open must stop before "w" creates the file itself.
    EXPECT_FALSE(Exists(name));

    // A lock taken for a file that cannot be opened is given back at once.
    ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755));
    EXPECT_FALSE(file.Open(dir.file("folder"), "we"));
    EXPECT_FALSE(Exists(dir.file("folder.lock")));
}

TEST(FileDisk, LazyOpen) {
    TempDir dir;
    File file;
    EXPECT_EQ(hx::hx_CouldNotOpenFile, file.LazyOpen(dir.file("x").c_str(), "rb", 0, 10));
    EXPECT_EQ(hx::hx_CouldNotOpenFile, file.LazyOpen(dir.file("none").c_str(), "rb", 1000, 100000));
    EXPECT_EQ(hx::hx_CouldNotOpenFile, file.LazyOpen(nullptr, "rb", 3, 0));
    WriteFile(dir.file("x"), "x");
    EXPECT_EQ(hx::NoError, file.LazyOpen(dir.file("x").c_str(), "rb", 3, 5));
    EXPECT_TRUE(file.IsOpen());

    // An entry that exists but stays locked: every attempt is made, then it gives up.
    File holder(dir.file("x"), "re");
    ASSERT_TRUE(holder.IsOpen());
    File other;
    EXPECT_EQ(hx::hx_CouldNotOpenFile, other.LazyOpen(dir.file("x").c_str(), "re", 3, 2));
    EXPECT_FALSE(other.IsOpen());
}

// The bytes behind the position move one to the left and the last one stays, so it appears twice:
// "abcde" without position 2 becomes "abdee". At the last position or beyond, nothing changes.
TEST(FileHelpers, RemoveChar) {
    const struct {
        const char* before;
        std::size_t position;
        const char* after;
    } cases[] = {
        {"abcde", 0, "bcdee"}, {"abcde", 2, "abdee"}, {"abcde", 3, "abcee"}, {"abcde", 4, "abcde"}, {"abcde", 9, "abcde"},
    };
    for (const auto& c : cases) {
        // Five characters and the terminator; only the five are passed as length and compared.
        char buffer[6];
        std::memcpy(buffer, c.before, 6);
        hx::io::RemoveChar(buffer, c.position, 5);
        EXPECT_EQ(std::string(c.after), std::string(buffer, 5)) << c.before << " at " << c.position;
    }
    hx::io::RemoveChar(nullptr, 0, 0);
}
