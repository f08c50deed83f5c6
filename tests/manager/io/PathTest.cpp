/*
 * Checks Path first as a value and then as a handle on the file system. The value tests split,
 * edit, serialise and canonicalise texts without needing the named entries to exist; the file
 * tests build small trees in temporary folders, run one operation and look at the disk with
 * separate helpers. The last group covers generated names and the folders that Path::Init stores
 * in static members, so a test that changes one of those, or the environment behind them, runs
 * Init again before it ends. Nearly all paths are made from a text and a flag that says whether
 * the last component is a file, and much of the expected behaviour hangs on that flag.
 */
#include <gtest/gtest.h>

#include "ByteLists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "Threads.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"

using hx_test::Exists;
using hx_test::Mode;
using hx::io::Path;
using hx_test::ReadFile;
using hx_test::TempDir;
using hx_test::WriteFile;

namespace {

// Empty if getcwd fails, which callers have to check before they build on it.
std::string WorkingDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Uses lstat, so a link to a folder does not count as a folder.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void MakeDir(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path; }

// The target is stored as text and need not exist, so a link may point to its own parent folder.
void MakeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << link;
}

// True for 36 characters: lower-case hexadecimal groups of 8-4-4-4-12 digits.
bool IsUUID(const std::string& text) {
    // Dashes sit after 8, 4, 4 and 4 digits, at 8, 13, 18 and 23, and the last 12 digits fill 24
    // to 35. Upper-case digits are refused.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// ---- the path value ---------------------------------------------------------

TEST(PathValue, SetSplitsIntoPrefixAndComponents) {
    struct Case {
        const char* text;
        bool isFile;
        const char* path;
        const char* directory;
        const char* file;
        const char* ending;
        bool absolute;
    };
    // A folder text gains a final separator, yet GetFile still gives its last name without one.
    // Doubled separators are kept here; only the canonical form drops them. The ending is what
    // follows the last dot, so "archive.tar.gz" gives "gz".
    const Case cases[] = {
        {"/usr/lib/x.so", true, "/usr/lib/x.so", "/usr/lib/", "x.so", "so", true},
        {"docs", false, "docs/", "docs/", "docs", "", false},
        {"archive.tar.gz", true, "archive.tar.gz", "", "archive.tar.gz", "gz", false},
        {"/a/README", true, "/a/README", "/a/", "README", "", true},
        {"/", false, "/", "/", "", "", true},
        {"/tmp//y", true, "/tmp//y", "/tmp//", "y", "", true},
        {"", true, "", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Path p(c.text, c.isFile);
        EXPECT_EQ(c.path, p.GetPath());
        EXPECT_EQ(c.directory, p.GetDirectory());
        EXPECT_EQ(c.file, p.GetFile());
        EXPECT_EQ(c.ending, p.GetEnding());
        EXPECT_EQ(c.absolute, p.IsAbsolute());
        EXPECT_TRUE(p.CheckPathFormat());
        EXPECT_FALSE(p.IsUNC());
    }
    // An empty text is never a file, whatever the flag says.
    EXPECT_FALSE(Path("", true).IsFile());
}

TEST(PathValue, WireForm) {
    hx::mem::MemoryAtomList list;
    Path("/tmp/x", true).Serialize(list);
    // One byte for the file flag, four for the length with the low byte first, then the text: 1 +
    // 4 + 6 = 11. The count is passed because the literal contains zero bytes.
    EXPECT_EQ(std::string("\x01\x06\x00\x00\x00/tmp/x", 11), hx_test::Bytes(list));

    // Starts as a folder with another path, so a field that Deserialize failed to set would show.
    Path back("/other", false);
    ASSERT_EQ(hx::NoError, back.Deserialize(list));
    EXPECT_EQ("/tmp/x", back.GetPath());
    EXPECT_TRUE(back.IsFile());
    // A successful read takes its bytes out of the list.
    EXPECT_EQ(0u, list.size());

    // Every cut of the wire form is refused with path and list unchanged.
    for (std::uint32_t cut = 0; cut < 11; ++cut) {
        // pop_front moves the first cut bytes into part, giving every length from 0 to 10, each
        // short of the full 11.
        hx::mem::MemoryAtomList whole, part;
        Path("/tmp/x", true).Serialize(whole);
        whole.pop_front(part, cut);
        Path kept("/kept", false);
        EXPECT_EQ(hx::sl_DataContentError, kept.Deserialize(part)) << cut;
        EXPECT_EQ(cut, part.size());
        EXPECT_EQ("/kept/", kept.GetPath());
    }
    // A length far beyond the bytes present allocates nothing and is refused.
    hx::mem::MemoryAtomList hostile;
    // The length field says 2147483647 while one byte of text follows. All six bytes must still be
    // in the list after the refusal.
    const std::uint8_t header[] = {1, 0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    hostile.push_back(header, sizeof header);
    Path kept("/kept", false);
    EXPECT_EQ(hx::sl_DataContentError, kept.Deserialize(hostile));
    EXPECT_EQ(sizeof header, hostile.size());
}

TEST(PathValue, WireFormRoundTripsKeepComponents) {
    // Short texts are read through a stack buffer, long ones (past 256
    // bytes) through the heap: both must give the path that was written.
    std::string deep;
    // Ten names of 8 characters and thirty of 9, separators included, give 350 bytes, enough to
    // pass the 256.
    for (int i = 0; i < 40; ++i) deep += "folder" + std::to_string(i) + "/";
    const struct {
        std::string text;
        bool isFile;
    } cases[] = {
        {"projects/2024/reports/", false}, {"/tmp//y", true}, {"docs", false},
        {"", false},                       {"/", false},      {"/" + deep + "leaf.bin", true},
        {deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const Path written(c.text, c.isFile);
        hx::mem::MemoryAtomList list;
        written.Serialize(list);
        // Begins with a path of its own so that leftovers from before the read would be noticed.
        Path read("/before/", false);
        ASSERT_EQ(hx::NoError, read.Deserialize(list));
        EXPECT_EQ(0u, list.size());
        EXPECT_EQ(written.GetPath(), read.GetPath());
        EXPECT_EQ(written.IsFile(), read.IsFile());
        EXPECT_EQ(written.IsAbsolute(), read.IsAbsolute());
        EXPECT_EQ(written.GetFile(), read.GetFile());
        EXPECT_EQ(written.GetDirectory(), read.GetDirectory());
        EXPECT_EQ(written.GetParent().GetPath(), read.GetParent().GetPath());
        EXPECT_TRUE(read.CheckPathFormat());
        // Set from a character range gives the same path as from the string.
        Path ranged("/before/", false);
        ranged.Set(c.text.data(), c.text.size(), c.isFile);
        EXPECT_EQ(written.GetPath(), ranged.GetPath());
        EXPECT_EQ(written.IsFile(), ranged.IsFile());
        // AppendPathTo adds the same text behind what is there.
        std::string text = "head:";
        // The text already in the string must stay in front.
        read.AppendPathTo(text);
        EXPECT_EQ("head:" + written.GetPath(), text);
    }
}

// A path set from a text keeps the text until a component is needed; one
// built by edits has only its components. Both forms answer alike, and a
// copy edited later leaves its source as it was.
TEST(PathValue, SetAndEditedPathsAnswerAlike) {
    Path edited;
    // Appending the separator alone to an empty path makes it absolute.
    edited.AppendDir("/", false);
    edited.AppendDir("a", false);
    edited.AppendDir("b/", false);
    edited.SetFile("c.txt");
    const Path set("/a/b/c.txt", true);
    EXPECT_EQ(edited.GetPath(), set.GetPath());
    EXPECT_EQ(edited.GetDirectory(), set.GetDirectory());
    EXPECT_EQ(edited.GetFile(), set.GetFile());
    EXPECT_EQ(edited.GetParent().GetPath(), set.GetParent().GetPath());

    Path copy(set);
    copy.SetFile("d.txt");
    // No separator goes in behind a file name, so "e" joins straight on to "d.txt".
    copy.AppendDir("e", true);
    EXPECT_EQ("/a/b/d.txte", copy.GetPath());
    EXPECT_EQ("/a/b/c.txt", set.GetPath());
    // Pops from a temporary copy, so set keeps its file name for the checks below.
    EXPECT_EQ("c.txt", Path(set).PopBack());
    Path directory("x/y", false);
    // A folder component comes back with its separator, a file name without one.
    EXPECT_EQ("y/", directory.PopBack());
    EXPECT_EQ("x/", directory.GetPath());
    std::string relative;
    // The common part is /a/, so the way leads one folder up from q and then down to b/c.txt.
    ASSERT_EQ(hx::NoError, Path("/a/q/", false).GetRelativePathTo(set, relative));
    EXPECT_EQ("../b/c.txt", relative);
}

// Threads that read one path set from a text at the same time each see its
// components split once (ThreadSanitizer's build checks the rest).
TEST(PathValue, ThreadsReadingOnePathSeeOneSplit) {
    for (int round = 0; round < 50; ++round) {
        // A new object each round, because the split happens once per object and could otherwise
        // race only in the first round.
        const Path shared("/srv/share/deep/er/file.bin", true);
        std::atomic<int> wrong{0};
        hx_test::RunConcurrently(4, [&](int i) {
            // Copies while other threads may be splitting the same source, so copying has to cope
            // with that too.
            const Path copy(shared);
            if (shared.GetDirectory() != "/srv/share/deep/er/" || shared.GetFile() != "file.bin" ||
                !shared.CheckPathFormat() || copy.GetParent().GetPath() != "/srv/share/deep/er/")
                ++wrong;
            (void)i;
        });
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
    }
}

TEST(PathValue, EditingOperations) {
    Path p("/a/b", false);
    // On a folder SetFile adds a name; on a path that already ends in a file, as below, it
    // replaces the name.
    p.SetFile("f.txt");
    EXPECT_EQ("/a/b/f.txt", p.GetPath());
    p.SetFile("g.txt");
    EXPECT_EQ("/a/b/g.txt", p.GetPath());
    // Taking the file name off turns the path back into a folder, and the next PopBack takes the
    // folder "b/".
    EXPECT_EQ("g.txt", p.PopBack());
    EXPECT_FALSE(p.IsFile());
    EXPECT_EQ("b/", p.PopBack());
    // From /a/ on: "c" is given a separator, "d/" does not get a second one, and an empty name
    // adds nothing.
    p.AppendDir("c", false);
    p.AppendDir("d/", false);
    p.AppendDir("", false);
    EXPECT_EQ("/a/c/d/", p.GetPath());
    // The root of the appended path is dropped and its file flag is taken over, so the result is a
    // file below /a/c/d/.
    p.AppendPath(Path("/x/y.z", true));
    EXPECT_EQ("/a/c/d/x/y.z", p.GetPath());
    EXPECT_TRUE(p.IsFile());
    EXPECT_EQ("/a/c/d/x/", p.GetParent().GetPath());
    EXPECT_FALSE(p.GetParent().IsFile());
    // Popping from an empty path or asking for its parent gives empty results.
    Path empty;
    EXPECT_EQ("", empty.PopBack());
    EXPECT_EQ("", empty.GetParent().GetPath());

    std::ostringstream os;
    os << Path("/q/r", true);
    EXPECT_EQ("/q/r", os.str());

    // The static check passes an empty text and one that ends in a separator, but not "/a",
    // although a Path holding a file passes its own check.
    EXPECT_TRUE(Path::CheckPathFormat(""));
    EXPECT_TRUE(Path::CheckPathFormat("/a/"));
    EXPECT_FALSE(Path::CheckPathFormat("/a"));
    EXPECT_TRUE(Path::FileEqualsWildcard("report.txt", "*.txt"));
    EXPECT_FALSE(Path::FileEqualsWildcard("report.txt", "?.txt"));
    EXPECT_EQ("/", Path::GetSeparatorChars());
    std::deque<std::string> roots;
    EXPECT_EQ(0, Path::ListRootDirectories(roots));
    EXPECT_EQ(std::deque<std::string>{"/"}, roots);
}

TEST(PathValue, CanonicalForms) {
    struct Case {
        const char* text;
        bool isFile;
        const char* canonical;
    };
    // At the root ".." goes nowhere, so "/../x" is "/x". Only whole names "." and ".." are
    // resolved; "...", "..x" and ".y" are ordinary names. A file path that ends in "." or ".."
    // names a folder, so its result ends in a separator.
    const Case cases[] = {
        {"/a/./b/../c", true, "/a/c"},
        {"/../x", true, "/x"},
        {"/tmp//y", true, "/tmp/y"},
        {"/tmp/a", true, "/tmp/a"},
        {"/a/b", false, "/a/b/"},
        {"/", false, "/"},
        {"/a/..x/.y", true, "/a/..x/.y"},
        {"/a/.../b", true, "/a/.../b"},
        {"/a/b/../../../..", false, "/"},
        {"/a/b/..", true, "/a/"},
        {"/a/.", true, "/a/"},
        {"/./././", false, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.canonical, Path(c.text, c.isFile).GetCanonicalPath());
    }
    EXPECT_EQ("/a/b", Path("/a/b/", false).GetCanonicalPath_wo_Separator());
    // The root keeps its separator, as it would be empty without it.
    EXPECT_EQ("/", Path("/", false).GetCanonicalPath_wo_Separator());
    // With a separator at the end the text comes back in canonical form; without one it comes back
    // untouched, "./" included.
    EXPECT_EQ("/a/b", Path::StripFinalSeparator("/a/./b/"));
    EXPECT_EQ("/a/./b", Path::StripFinalSeparator("/a/./b"));
}

TEST(PathValue, RelativePathsResolveAgainstTheWorkingDirectory) {
    const std::string cwd = WorkingDirectory();
    ASSERT_FALSE(cwd.empty());
    // The root already ends in a separator, and adding another would give "//".
    const std::string base = cwd == "/" ? "/" : cwd + "/";
    EXPECT_EQ(base + "x/y", Path("x/./y", true).GetCanonicalPath());
    EXPECT_EQ(base + "docs/", Path("docs", false).GetCanonicalPath());
    EXPECT_EQ(base, Path::GetCurrentDirectory().GetPath());
}

// Names appended with separators inside them are taken apart before ".." is
// resolved, so no ".." survives into a canonical path.
TEST(PathValue, CanonicalPathsNeverKeepParentReferences) {
    Path p("/base", false);
    // The steps are base, a, then up twice to the root, where the third ".." has no effect, and
    // down to x.
    p.AppendDir("a/../../../x", false);
    EXPECT_EQ("/x/", p.GetCanonicalPath());
    Path q("/base/", false);
    // A file name is taken apart in the same way: the first ".." leaves base, the second stays at
    // the root.
    q.SetFile("../../etc/passwd");
    EXPECT_EQ("/etc/passwd", q.GetCanonicalPath());
    Path r("/base/", false);
    r.AppendDir("./s/./t", false);
    EXPECT_EQ("/base/s/t/", r.GetCanonicalPath());
}

// Random absolute paths against Python's os.path.normpath.
TEST(PathValue, CanonicalAgreesWithPythonNormpath) {
    const char* tokens[] = {"a", "b", ".", "..", "...", ".x", "..y", "", "z.txt"};
    // The fixed seed makes a failing path come up again in the next run.
    std::srand(12345);
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        // Starting with a name keeps "//" from the front, where normpath would leave both
        // separators. The empty token still gives doubled and trailing ones further on.
        std::string text = "/a";
        const int n = 1 + std::rand() % 7;
        for (int k = 0; k < n; ++k) text += std::string("/") + tokens[std::rand() % 9];
        paths.push_back(text);
    }
    std::string script = "import os,sys\nfor p in sys.stdin.read().split('\\n'):\n    print(os.path.normpath(p))\n";
    std::string input;
    // Newlines go between the paths and not after the last, so the script prints one line for each
    // path.
    for (const std::string& p : paths) input += (input.empty() ? "" : "\n") + p;
    TempDir dir;
    WriteFile(dir.file("in"), input);
    WriteFile(dir.file("norm.py"), script);
    std::istringstream out(hx_test::CommandOutput("/usr/bin/python3 " + hx_test::ShellQuote(dir.file("norm.py")) +
                                                  " < " + hx_test::ShellQuote(dir.file("in"))));
    for (const std::string& p : paths) {
        std::string expected;
        // Stops the test if the script printed too few lines, as it would if Python did not run.
        ASSERT_TRUE(std::getline(out, expected));
        SCOPED_TRACE(p);
        // Compared without the final separator because normpath does not write one.
        EXPECT_EQ(expected, Path(p, false).GetCanonicalPath_wo_Separator());
    }
}

TEST(PathValue, RelativePathTo) {
    struct Case {
        const char* from;
        bool fromFile;
        const char* to;
        bool toFile;
        const char* relative;
    };
    // A file as the start counts as its folder: from /a/b/f1 the way to /a/c/f2 is one step up and
    // then c/f2. Both sides are made canonical first, so /a/b/../e is /a/e, and a path to itself
    // is empty.
    const Case cases[] = {
        {"/a/b/f1", true, "/a/c/f2", true, "../c/f2"},
        {"/a/b/", false, "/a/b/c/d.txt", true, "c/d.txt"},
        {"/a/b/c/", false, "/a/x", true, "../../x"},
        {"/a/b/", false, "/a/c/d/", false, "../c/d/"},
        {"/a/b/", false, "/a/b/", false, ""},
        {"/a/./b/", false, "/a/b/../e", true, "../e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        // The old text must be replaced, also where the result is empty.
        std::string out = "stale";
        EXPECT_EQ(hx::NoError, Path(c.from, c.fromFile).GetRelativePathTo(Path(c.to, c.toFile), out));
        EXPECT_EQ(c.relative, out);
    }
}

// ---- the file system --------------------------------------------------------

TEST(PathFileSystem, AttributesOfFilesFoldersAndAbsentEntries) {
    TempDir dir;
    WriteFile(dir.file("f"), std::string(2500, 'x'));
    // Sets the exact mode whatever the umask was; 0644 must give neither the read-only nor the
    // executable flag.
    chmod(dir.file("f").c_str(), 0644);
    const Path file(dir.file("f"), true);
    EXPECT_EQ(2500, file.Length());
    EXPECT_EQ(Path::kExists | Path::kRegularFile, file.GetFileAttributeFlags());
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("f").c_str(), &st));
    std::tm expected;
    // The expected date is broken down in UTC, not in local time.
    gmtime_r(&st.st_mtime, &expected);
    EXPECT_EQ(expected.tm_sec, file.GetModificationDate().tm_sec);
    EXPECT_EQ(expected.tm_min, file.GetModificationDate().tm_min);
    EXPECT_EQ(expected.tm_year, file.GetModificationDate().tm_year);

    chmod(dir.file("f").c_str(), 0555);
    // The path may still hold the status it read before the chmod, so it is told to read again.
    // Mode 0555 has no write bit and all execute bits, hence both extra flags.
    file.RefreshFlags();
    EXPECT_EQ(Path::kExists | Path::kRegularFile | Path::kReadOnly | Path::kExecutable, file.GetFileAttributeFlags());

    const Path folder(dir.path(), false);
    // The execute bit of a folder means search permission and depends on how the folder was made,
    // so that flag is masked out.
    EXPECT_EQ(Path::kExists | Path::kDirectory, folder.GetFileAttributeFlags() & ~Path::kExecutable);
    EXPECT_EQ(0, folder.Length());

    const Path absent(dir.file("none"), true);
    // An absent entry has no flags at all and length -1, which keeps it apart from a folder's 0.
    EXPECT_EQ(0u, absent.GetFileAttributeFlags());
    EXPECT_EQ(-1, absent.Length());
}

TEST(PathFileSystem, CreatePathMakesFoldersOnly) {
    TempDir dir;
    // For a file path only the folders above the file are made; with the flag false, as below, the
    // last name becomes a folder too.
    EXPECT_EQ(0, Path(dir.file("a/b/c.txt"), true).CreatePath());
    EXPECT_TRUE(IsDirectory(dir.file("a/b")));
    EXPECT_FALSE(Exists(dir.file("a/b/c.txt")));
    EXPECT_EQ(0, hx::io::CreatePath(dir.file("x/y/z"), false));
    EXPECT_TRUE(IsDirectory(dir.file("x/y/z")));
    EXPECT_EQ(0, Path(dir.file("x/y/z"), false).CreatePath());  // already there
    EXPECT_EQ(0, Path("", false).CreatePath());
    WriteFile(dir.file("plain"), "p");
    // "plain" is a file, so no folder can be made below it; the errno value comes back as the
    // result.
    EXPECT_EQ(ENOTDIR, Path(dir.file("plain/sub/f"), true).CreatePath());
}

TEST(PathFileSystem, ListDirectoryAndItsErrors) {
    TempDir dir;
    WriteFile(dir.file("one"), "1");
    MakeDir(dir.file("two"));
    std::deque<std::string> entries;
    ASSERT_EQ(hx::NoError, Path(dir.path(), false).ListDirectory(entries));
    // Compared as sets because a folder lists its entries in no fixed order. The size check after
    // it catches an entry listed twice, which a set would hide.
    EXPECT_EQ((std::set<std::string>{"one", "two"}), std::set<std::string>(entries.begin(), entries.end()));
    EXPECT_EQ(2u, entries.size());
    // A file and an absent entry give the same error.
    EXPECT_EQ(hx::hx_IsNoDirectory, Path(dir.file("one"), false).ListDirectory(entries));
    EXPECT_EQ(hx::hx_IsNoDirectory, Path(dir.file("none"), false).ListDirectory(entries));
}

// Links are not entered, so a link to a big folder adds nothing and a link
// back up cannot loop.
TEST(PathFileSystem, DirectorySizeCountsFilesBelowWithoutFollowingFolderLinks) {
    TempDir dir, outside;
    WriteFile(outside.file("big"), std::string(5000, 'b'));
    MakeDir(dir.file("d"));
    WriteFile(dir.file("d/a"), std::string(10, 'a'));
    MakeDir(dir.file("d/sub"));
    WriteFile(dir.file("d/sub/b"), std::string(20, 'b'));
    MakeLink(outside.path(), dir.file("d/outside"));
    MakeLink(dir.file("d"), dir.file("d/sub/loop"));
    const Path folder(dir.file("d"), false);
    // 10 + 20 bytes from the two real files; the 5000 behind the link are left out.
    EXPECT_EQ(30u, folder.DirectorySize());
    // A second call must not add to the first result.
    EXPECT_EQ(30u, folder.DirectorySize());
    // For a file the result is its own length.
    EXPECT_EQ(10u, Path(dir.file("d/a"), true).DirectorySize());
}

TEST(PathFileSystem, RemoveDeletesTreeAndCounts) {
    TempDir dir;
    MakeDir(dir.file("t"));
    WriteFile(dir.file("t/f1"), "1");
    MakeDir(dir.file("t/s"));
    WriteFile(dir.file("t/s/f2"), "2");
    MakeDir(dir.file("t/s/e"));
    int count = 0;
    EXPECT_EQ(0, Path(dir.file("t"), false).Remove(&count, 0));
    // The folder t itself counts, with f1, s, f2 and e.
    EXPECT_EQ(5, count);
    EXPECT_FALSE(Exists(dir.file("t")));

    WriteFile(dir.file("g"), "g");
    // The counter is optional.
    EXPECT_EQ(0, Path(dir.file("g"), true).Remove(nullptr, 0));
    EXPECT_FALSE(Exists(dir.file("g")));
    // The same absent name gives ENOENT as a file but hx_IsNoDirectory as a folder.
    EXPECT_EQ(ENOENT, Path(dir.file("g"), true).Remove(nullptr, 0));
    EXPECT_EQ(hx::hx_IsNoDirectory, Path(dir.file("g"), false).Remove(nullptr, 0));
}

// A link inside the tree goes, what it points at stays; and a folder given
// as a link is not emptied through it.
TEST(PathFileSystem, RemoveNeverFollowsLinksOutOfTheTree) {
    TempDir dir, outside;
    WriteFile(outside.file("keep"), "k");
    MakeDir(dir.file("t"));
    MakeLink(outside.path(), dir.file("t/dirlink"));
    MakeLink(outside.file("keep"), dir.file("t/filelink"));
    int count = 0;
    EXPECT_EQ(0, Path(dir.file("t"), false).Remove(&count, 0));
    // The folder and its two links; nothing is counted behind the links.
    EXPECT_EQ(3, count);
    EXPECT_FALSE(Exists(dir.file("t")));
    EXPECT_EQ("k", ReadFile(outside.file("keep")));

    MakeLink(outside.path(), dir.file("top"));
    count = 0;
    // As a folder this path ends in a separator, which makes system calls resolve the link. The
    // link itself has to be removed, hence a count of 1.
    EXPECT_EQ(0, Path(dir.file("top"), false).Remove(&count, 0));
    EXPECT_EQ(1, count);
    EXPECT_FALSE(Exists(dir.file("top")));
    EXPECT_EQ("k", ReadFile(outside.file("keep")));
}

TEST(PathFileSystem, RemoveRefusesTooDeepTrees) {
    TempDir dir;
    MakeDir(dir.file("t"));
    WriteFile(dir.file("t/f"), "f");
    int count = 0;
    // Starting at depth 32 is already too deep, so the call must refuse before it deletes or
    // counts anything.
    EXPECT_EQ(hx::dl_PathNameToLong, Path(dir.file("t"), false).Remove(&count, 32));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(Exists(dir.file("t/f")));

    // 33 nested folders: the deepest is refused, the rest stays in place.
    std::string deep = dir.file("d");
    MakeDir(deep);
    // Each step lengthens deep and creates that folder, so in the end deep names the innermost
    // one.
    for (int i = 0; i < 33; ++i) MakeDir(deep += "/n");
    EXPECT_EQ(hx::dl_PathNameToLong, Path(dir.file("d"), false).Remove(&count, 0));
    EXPECT_TRUE(Exists(deep));
}

TEST(PathFileSystem, CopyToCopiesAndRefusesWhatItMust) {
    TempDir dir;
    const std::string content(2500, 'c');
    WriteFile(dir.file("src"), content);
    const Path source(dir.file("src"), true);
    EXPECT_EQ(hx::NoError, source.CopyTo(dir.file("copy"), false));
    EXPECT_EQ(content, ReadFile(dir.file("copy")));

    MakeDir(dir.file("into"));
    // A folder as the target receives the copy under the source's own name.
    EXPECT_EQ(hx::NoError, source.CopyTo(dir.file("into"), false));
    EXPECT_EQ(content, ReadFile(dir.file("into/src")));

    WriteFile(dir.file("old"), "old");
    // The flag is the permission to replace: without it an existing target is refused and keeps
    // its content.
    EXPECT_EQ(hx::hx_CouldNotWriteFile, source.CopyTo(dir.file("old"), false));
    EXPECT_EQ("old", ReadFile(dir.file("old")));
    EXPECT_EQ(hx::NoError, source.CopyTo(dir.file("old"), true));
    EXPECT_EQ(content, ReadFile(dir.file("old")));

    // Onto itself the source would be truncated; onto a link the link's
    // target would be written.
    EXPECT_NE(hx::NoError, source.CopyTo(dir.file("src"), true));
    EXPECT_EQ(content, ReadFile(dir.file("src")));
    WriteFile(dir.file("victim"), "v");
    MakeLink(dir.file("victim"), dir.file("link"));
    // Even permission to replace does not cover a link.
    EXPECT_EQ(hx::hx_CouldNotWriteFile, source.CopyTo(dir.file("link"), true));
    EXPECT_EQ("v", ReadFile(dir.file("victim")));

    EXPECT_EQ(hx::hx_CouldNotOpenFile, Path(dir.file("none"), true).CopyTo(dir.file("n2"), false));
    // A source that cannot be opened must not leave an empty target behind.
    EXPECT_FALSE(Exists(dir.file("n2")));
}

TEST(PathFileSystem, CopyToAFullDeviceIsAnError) {
    TempDir dir;
    WriteFile(dir.file("src"), std::string(2500, 'c'));
    // The target exists, so this needs the permission to replace. Tidying up after the failed
    // write must not remove the device, which the next line checks.
    EXPECT_EQ(hx::hx_CouldNotWriteFile, Path(dir.file("src"), true).CopyTo("/dev/full", true));
    EXPECT_TRUE(Exists("/dev/full"));
}

TEST(PathFileSystem, MoveTo) {
    TempDir dir;
    WriteFile(dir.file("a"), "a");
    WriteFile(dir.file("b"), "b");
    Path a(dir.file("a"), true);
    EXPECT_EQ(hx::hx_CouldNotWriteFile, a.MoveTo(dir.file("b"), false));
    EXPECT_EQ("b", ReadFile(dir.file("b")));
    MakeDir(dir.file("into"));
    EXPECT_EQ(hx::NoError, a.MoveTo(dir.file("into"), false));
    EXPECT_EQ("a", ReadFile(dir.file("into/a")));
    // The object keeps its old path after the move, so a new Path is needed to go on with the
    // moved file.
    EXPECT_EQ(dir.file("a"), a.GetPath());
    Path moved(dir.file("into/a"), true);
    EXPECT_EQ(hx::NoError, moved.MoveTo(dir.file("b"), true));
    EXPECT_EQ("a", ReadFile(dir.file("b")));
    // An absent source gives sl_GeneralException here, where CopyTo gives hx_CouldNotOpenFile.
    EXPECT_EQ(hx::sl_GeneralException, Path(dir.file("none"), true).MoveTo(dir.file("c"), true));
}

// Two entries of the same name both land in the trash, each under a name of
// its own with its information file; the first is not overwritten.
TEST(PathFileSystem, MoveToTrashKeepsEveryTrashedEntry) {
    TempDir dir, data;
    // Sends the trash to a temporary folder, so the test leaves the user's own trash alone.
    const hx_test::ScopedEnv env("XDG_DATA_HOME", data.path().c_str());
    WriteFile(dir.file("note.txt"), "first");
    EXPECT_EQ(hx::NoError, Path(dir.file("note.txt"), true).MoveToTrash());
    WriteFile(dir.file("note.txt"), "second");
    EXPECT_EQ(hx::NoError, Path(dir.file("note.txt"), true).MoveToTrash());
    MakeDir(dir.file("folder"));
    EXPECT_EQ(hx::NoError, Path(dir.file("folder"), false).MoveToTrash());

    const std::string trash = data.file("Trash/");
    EXPECT_FALSE(Exists(dir.file("note.txt")));
    EXPECT_EQ("first", ReadFile(trash + "files/note.txt"));
    // The second entry of the name gets ".2" added, and its information file is named to match.
    EXPECT_EQ("second", ReadFile(trash + "files/note.txt.2"));
    EXPECT_TRUE(Exists(trash + "files/folder"));
    const std::string info = ReadFile(trash + "info/note.txt.2.trashinfo");
    const std::string head = "[Trash Info]\nPath=" + dir.file("note.txt") + "\nDeletionDate=";
    // The date takes 19 characters, as in 2000-01-02T03:04:05, and the newline makes it 20.
    ASSERT_EQ(head.size() + 20, info.size()) << info;
    EXPECT_EQ(head, info.substr(0, head.size()));
    std::tm date = {};
    EXPECT_NE(nullptr, strptime(info.c_str() + head.size(), "%Y-%m-%dT%H:%M:%S\n", &date)) << info;
    // Other users can read neither the information file nor the folder of trashed files.
    EXPECT_EQ(0600, Mode(trash + "info/note.txt.trashinfo"));
    EXPECT_EQ(0700, Mode(trash + "files"));
    EXPECT_NE(hx::NoError, Path(dir.file("none"), true).MoveToTrash());
}

// ---- unique and temporary names, start-up -----------------------------------

TEST(PathNames, UUIDsHaveTheirFormAndDiffer) {
    const std::string first = Path::GenerateUUID();
    const std::string second = Path::GenerateUUID();
    EXPECT_TRUE(IsUUID(first)) << first;
    EXPECT_TRUE(IsUUID(second)) << second;
    EXPECT_NE(first, second);

    // Four threads with three names each; thread i writes only i * 3 to i * 3 + 2, so they never
    // share an element.
    std::vector<std::string> names(12);
    hx_test::RunConcurrently(4, [&](int i) {
        for (int k = 0; k < 3; ++k) names[i * 3 + k] = Path::GenerateUUID();
    });
    // Duplicates would collapse in the set and make it smaller than the vector.
    EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
}

TEST(PathNames, TemporaryFilesAreCreatedForTheCallerOnly) {
    // Fills mTempDirectory, which the generated names start with.
    Path::Init();
    std::string first, second;
    ASSERT_TRUE(Path::GetTemporaryFileName(first));
    ASSERT_TRUE(Path::GetTemporaryFileName(second));
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        // 5 characters of folder, 36 of UUID and 4 of ending.
        ASSERT_EQ(45u, name.size()) << name;
        EXPECT_EQ("/tmp/", name.substr(0, 5));
        EXPECT_TRUE(IsUUID(name.substr(5, 36))) << name;
        EXPECT_EQ(".tmp", name.substr(41));
        struct stat st;
        // The file must already exist when the name is handed out, and lstat would show a link in
        // its place as a link.
        ASSERT_EQ(0, lstat(name.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(0, st.st_size);
        // The files lie in the real /tmp, so the test has to remove them itself.
        unlink(name.c_str());
    }

    std::string out = "unchanged";
    // Changes the static folder for the whole process until Init sets it again below. A failed
    // call must leave the caller's string as it was.
    Path::mTempDirectory = "/nonexistent-folder/";
    EXPECT_FALSE(Path::GetTemporaryFileName(out));
    EXPECT_EQ("unchanged", out);
    Path::Init();
}

TEST(PathNames, InitFillsTheWellKnownFolders) {
    {
        // Holds for this block only; Init reads the environment when called, so it has to run
        // inside it.
        const hx_test::ScopedEnv home("HOME", "/home/someone");
        Path::Init();
        EXPECT_EQ("/home/someone/", Path::mUserDirectory);
        EXPECT_EQ("/home/someone/", Path::mDocumentsDirectory);
        EXPECT_EQ("/home/someone/", Path::mApplicationStorageDirectory);
        EXPECT_EQ("/home/someone/Desktop/", Path::mDesktopDirectory);
        EXPECT_EQ("/tmp/", Path::mTempDirectory);
        EXPECT_EQ("/tmp/", Path::mInternetCacheDirectory);
        EXPECT_EQ(Path::GetCurrentDirectory().GetPath(), Path::mApplicationDirectory);
    }
    {
        // Without a home folder /tmp/ stands in for the user folder and also for the desktop, with
        // no "Desktop/" added.
        const hx_test::ScopedEnv home("HOME", nullptr);
        Path::Init();
        EXPECT_EQ("/tmp/", Path::mUserDirectory);
        EXPECT_EQ("/tmp/", Path::mDesktopDirectory);
    }
    // The static members still hold the values from the block above, so they are filled again with
    // the restored environment.
    Path::Init();
    // The name is stored in canonical form: "." is dropped and ".." takes away "log".
    Path::setLogFileName("/var/./log/../app.log");
    EXPECT_EQ("/var/app.log", Path::mLogFileName);
}
