// Downloads between two participants over loopback stacks: files and
// directory trees arrive identical, in stop-and-wait segments; targets are
// named and confined to the folder the user chose; bad segments, peer
// errors, withdrawn and changed blocks end a download with its code and
// leave no partial file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

#include <zlib.h>

#include "FileTransferFixtures.h"
#include "LogCapture.h"

namespace {

using namespace ft_test;
typedef BlockTransferRMI::BlockProperties BlockProperties;
// Each pair is one request as the owner records it: the segment asked for, then the segment it
// acknowledges. -1 stands for none, so {0, -1} opens a download and {-1, 2} closes one whose last
// segment was 2.
typedef std::vector<std::pair<int, int>> Pairs;
typedef std::vector<std::string> Lines;

// The flag tells a folder from a file. Under a folder target the peer's name is used for the new
// file, while a file target brings its own name, so the same text gives different results through
// Folder and FilePath.
hx::io::Path Folder(const std::string& path) { return hx::io::Path(path, false); }
hx::io::Path FilePath(const std::string& path) { return hx::io::Path(path, true); }

// Offers a file from a real client and waits until the peer has it.
zelto::Handle OfferFile(Session<SpyClient>& s, const std::string& path, std::size_t links) {
    // links is the running total of links the session has seen, not the number this call adds.
    // Callers count it up with each offer, and a block withdrawn in between still counts.
    zelto::Handle block;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so does
    // not compile in a function that returns a handle.
    EXPECT_EQ(s.owner.AddSendFile(FilePath(path), hx::io::Path(), zelto::Handle(), block,
                                  FileTransferClient::UserTokenPtr()),
              hx::NoError);
    EXPECT_TRUE(s.Linked(links));
    return block;
}

// A whole zlib stream (with its end and check value) of bytes, as a peer
// might send one.
std::string FinishedStream(const std::string& bytes) {
    // The zeroed struct matters: zlib reads zalloc, zfree and opaque in deflateInit2, and null
    // there selects its own allocator.
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    // deflateBound must come after deflateInit2, since it reckons with the window and memory
    // settings chosen there. It gives the largest size the output can take.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the buffer holds the worst case. With a smaller one deflate would
    // stop early and the stream would lack its end and check value.
    deflate(&z, Z_FINISH);
    // avail_out is what deflate left unused, so the string shrinks to the bytes really written.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Each size is offered, fetched and compared, then the requests the owner saw are checked. A file
// has size / 0x20000 + 1 segments, so one that fills its segments exactly still gets an empty last
// one: 0x20000 bytes take segments 0 and 1, and an empty file takes segment 0.
TEST(FileTransferDownloadTest, FilesArriveIdenticalInStopAndWaitSegments) {
    hx_test::TempDir src, dst;
    Session<SpyClient> s;
    ASSERT_TRUE(s.joined);
    struct Case {
        std::size_t size;
        // The exact list of requests where it is short enough to write out. An empty list leaves
        // the case to the general rule below: 5 MiB is 40 full segments, so it ends with segment
        // 40 and makes 42 pairs.
        Pairs requests;
    } const cases[] = {
        {0, {{0, -1}, {-1, 0}}},
        {0x20000, {{0, -1}, {1, 0}, {-1, 1}}},
        {300000, {{0, -1}, {1, 0}, {2, 1}, {-1, 2}}},
        {5 << 20, {}},
    };
    std::size_t links = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(c.size) + ".bin";
        const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size) + 1);
        hx_test::WriteFile(src.file(name), bytes);
        const zelto::Handle block = OfferFile(s, src.file(name), ++links);
        const Event end = s.Download(Folder(dst.path()), block);
        EXPECT_EQ(end.kind, "file");
        EXPECT_EQ(end.error, hx::NoError);
        EXPECT_EQ(end.block, block);
        const std::string landed = dst.file(name);
        EXPECT_TRUE(SameFiles(src.file(name), landed));
        EXPECT_EQ(Crc16Of(hx_test::ReadFile(landed)), Crc16Of(bytes));
        EXPECT_EQ(PythonCrc32(landed), PythonCrc32(src.file(name)));
        // The final acknowledgement may still be on its way.
        const int last = static_cast<int>(c.size >> 17);
        // There are last + 1 requests for segments and one closing acknowledgement. For 300000
        // bytes last is 300000 >> 17 = 2, which gives 4 pairs.
        ASSERT_TRUE(stack_test::Eventually([&] { return s.owner.Pairs(block).size() >= std::size_t(last) + 2; }));
        const Pairs asked = s.owner.Pairs(block);
        if (!c.requests.empty()) {
            EXPECT_EQ(asked, c.requests);
        }
        // The wait above accepts more pairs than expected, so the exact count is checked apart; a
        // segment asked for twice would show here.
        ASSERT_EQ(asked.size(), std::size_t(last) + 2);
        // Stop and wait means that the request for segment i carries the acknowledgement of i - 1.
        // A client that asked ahead would break this pairing.
        for (int i = 0; i <= last; ++i) EXPECT_EQ(asked[i], std::make_pair(i, i - 1));
        EXPECT_EQ(asked.back(), std::make_pair(-1, last));
    }
    EXPECT_TRUE(s.client.mDownloads.empty());
}

// A directory download delivers the handles of the folder's items and writes nothing to disk.
// Whoever wants the tree makes the folders and fetches the items one by one, which the last part
// does and then compares with the source.
TEST(FileTransferDownloadTest, DirectoriesYieldTheirItemsAndTreesLandItemByItem) {
    hx_test::TempDir src, dst;
    Session<SpyClient> s;
    ASSERT_TRUE(s.joined);

    // Three items: one segment of 24 bytes, the handles in offered order.
    const std::string three = src.file("three");
    ASSERT_EQ(::mkdir(three.c_str(), 0755), 0);
    for (const char* n : {"a", "b", "c"}) hx_test::WriteFile(three + "/" + n, n);
    zelto::Handle block;
    ASSERT_EQ(s.owner.AddSendDirectory(Folder(three), hx::io::Path(), zelto::Handle(), block,
                                       FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // The folder and its three items are linked as blocks of their own, hence four.
    ASSERT_TRUE(s.Linked(4));
    Event end = s.Download(Folder(dst.path()), block);
    EXPECT_EQ(end.kind, "directory");
    EXPECT_EQ(end.error, hx::NoError);
    EXPECT_EQ(end.block, block);
    // The folder was the first thing offered, so it is the front upload. Comparing the whole list
    // checks the order of the handles as well as their values.
    EXPECT_EQ(end.items, s.owner.mUploads.front()->mItemHandles);
    ASSERT_TRUE(stack_test::Eventually([&] { return s.owner.Pairs(block).size() >= 2; }));
    EXPECT_EQ(s.owner.Pairs(block), (Pairs{{0, -1}, {-1, 0}}));
    // The listing has no line but the one for the target folder itself, so the download made
    // neither the folder nor its items.
    EXPECT_EQ(Tree(dst.path()), "d " + dst.path() + " \n");

    // An empty directory: one request, no acknowledgement.
    ASSERT_EQ(::mkdir(src.file("empty").c_str(), 0755), 0);
    zelto::Handle empty;
    ASSERT_EQ(s.owner.AddSendDirectory(Folder(src.file("empty")), hx::io::Path(), zelto::Handle(), empty,
                                       FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_TRUE(s.Linked(5));
    end = s.Download(Folder(dst.path()), empty);
    EXPECT_EQ(end.kind, "directory");
    EXPECT_TRUE(end.items.empty());
    // An empty file differs here: its only segment is acknowledged with {-1, 0}.
    EXPECT_EQ(s.owner.Pairs(empty), (Pairs{{0, -1}}));

    // A tree of three levels and 200 files, fetched item by item: each
    // folder's items are placed by the folder they came in.
    const std::string tree = src.file("tree");
    int files = 0;
    // It is a std::function because the lambda calls itself through its own name. Depth 0 and 1
    // hold two files and three folders each, depth 2 holds up to 22 files: 2 + 6 for the upper
    // levels, then nine leaves, the last of which stops at 16 because 200 files are reached.
    std::function<void(const std::string&, int)> build = [&](const std::string& at, int depth) {
        ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
        for (int i = 0; i < (depth == 2 ? 22 : 2) && files < 200; ++i)
        {
            // The running number goes into both size and seed, so two files put in each other's
            // place would show in the final comparison. The sizes run from 100 to 7463 bytes.
            hx_test::WriteFile(at + "/file" + std::to_string(i), RandomBytes(100 + files * 37, files));
            ++files;
        }
        if (depth < 2)
            for (int i = 0; i < 3; ++i) build(at + "/dir" + std::to_string(i), depth + 1);
    };
    build(tree, 0);
    // An ASSERT inside build leaves that one call of the lambda and not the test, so this count is
    // what stops the test when the tree is incomplete.
    ASSERT_EQ(files, 200);
    const std::size_t before = s.client.mRemoteBlocks.size();
    zelto::Handle root;
    ASSERT_EQ(s.owner.AddSendDirectory(Folder(tree), hx::io::Path(), zelto::Handle(), root,
                                       FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // The 5 uploads taken off are the folder with three items and the empty folder from above.
    const std::size_t blocks = s.owner.mUploads.size() - 5;  // every folder and file of the tree
    // One root, 3 + 9 folders below it, and the files.
    ASSERT_EQ(blocks, 1u + 12 + 200);
    ASSERT_TRUE(s.Linked(before + blocks));
    // folders maps the handle of a folder to the place it gets on disk. An entry is made before
    // the handle goes on the pending stack, so the lookups in the loop find a path.
    std::map<zelto::Handle, std::string> folders{{root, dst.file("tree")}};
    std::vector<zelto::Handle> pending{root};
    while (!pending.empty()) {
        const zelto::Handle next = pending.back();
        pending.pop_back();
        const Event listing = s.Download(Folder(dst.path()), next);
        ASSERT_EQ(listing.error, hx::NoError);
        // The folder is made before its items are fetched and before its subfolders are pushed. A
        // parent is therefore there when its child's turn comes, and a plain one-level mkdir is
        // enough.
        ASSERT_EQ(::mkdir(folders[next].c_str(), 0755), 0);
        for (zelto::Handle item : listing.items) {
            const NetFileInfoPtr info = s.client.GetBlockProperties(item, nullptr, nullptr);
            ASSERT_TRUE(info);
            // The item must point back at the folder whose listing named it, or its place in the
            // tree could not be told from its properties.
            ASSERT_EQ(info->mRelatedHandle, next);
            if (info->mBlockType == BlockProperties::BlockTypeDirectory) {
                folders[item] = folders[next] + "/" + hx::io::Path(info->mName, false).GetFile();
                pending.push_back(item);
            } else {
                // The target gives the full path with the file's name, so the file has to land at
                // this place in the rebuilt tree.
                const Event landed = s.Download(FilePath(folders[next] + "/" + info->mName), item);
                ASSERT_EQ(landed.error, hx::NoError);
            }
        }
    }
    // diff -r exits with 0 only if both trees have the same entries and bytes. A difference would
    // print its own text and suppress the echo, so comparing with "same\n" covers both.
    EXPECT_EQ(hx_test::RunCommand("diff -r " + hx_test::ShellQuote(tree) + " " + hx_test::ShellQuote(dst.file("tree")) +
                                  " && echo same"),
              "same\n");
}

// The peer proposes a name and a path and the target decides where the file goes. A name that is
// taken is counted on until a free one is found, and a path that is too long ends the download.
TEST(FileTransferDownloadTest, TargetsAreNamedByTheTargetAndNeverOverwrite) {
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    std::size_t links = 0;
    auto offer = [&](const std::string& name, const std::string& path, const std::string& content) {
        const NetFileInfoPtr info = s.owner.OfferFile(name, content, path);
        EXPECT_TRUE(s.Linked(++links));
        return info->mBlockHandle;
    };

    // A file target names the file; the peer's path places it below.
    Event end = s.Download(FilePath(dst.file("in/new.txt")), offer("old.txt", "sub/", "first"));
    EXPECT_EQ(end.error, hx::NoError);
    // The target folder is in/, the peer's sub/ goes below it and the target's new.txt replaces
    // old.txt. None of these folders existed before, so the download also made them.
    EXPECT_EQ(hx_test::ReadFile(dst.file("in/sub/new.txt")), "first");
    EXPECT_FALSE(hx_test::Exists(dst.file("in/sub/old.txt")));

    // Collisions: every existing entry is skipped, files and folders alike.
    hx_test::WriteFile(dst.file("data-7.csv"), "old");
    hx_test::WriteFile(dst.file("a-b"), "old");
    hx_test::WriteFile(dst.file("README"), "old");
    hx_test::WriteFile(dst.file("archive.tar.gz"), "old");
    hx_test::WriteFile(dst.file(".profile"), "old");
    ASSERT_EQ(::mkdir(dst.file("folder").c_str(), 0755), 0);
    // Twenty nines do not fit into 64 bits, so this number cannot be counted on and gets a suffix
    // instead.
    hx_test::WriteFile(dst.file("x-99999999999999999999"), "old");
    // Each row holds the offered name and the name it must land under. The rows depend on their
    // order: the first report.txt finds its name free, and the next two meet what the rows before
    // them left. A number at the end of the stem counts on (7 to 8), other stems get -1, and the
    // last dot starts the extension, which leaves .profile with an empty stem.
    const std::pair<const char*, const char*> series[] = {
        {"report.txt", "report.txt"},         {"report.txt", "report-1.txt"},  {"report.txt", "report-2.txt"},
        {"data-7.csv", "data-8.csv"},         {"a-b", "a-b-1"},                {"README", "README-1"},
        {"archive.tar.gz", "archive.tar-1.gz"}, {".profile", "-1.profile"},  {"folder", "folder-1"},
        {"x-99999999999999999999", "x-99999999999999999999-1"},
    };
    for (const auto& c : series) {
        SCOPED_TRACE(c.first);
        end = s.Download(Folder(dst.path()), offer(c.first, "", c.second));
        EXPECT_EQ(end.error, hx::NoError);
        // The expected name doubles as the content, so this shows that the file under that name is
        // the one just sent and not an older one.
        EXPECT_EQ(hx_test::ReadFile(dst.file(c.second)), c.second);
    }
    EXPECT_EQ(hx_test::ReadFile(dst.file("data-7.csv")), "old");

    // Canonical paths of 259 characters pass; one more is refused, told to
    // the owner, and creates nothing.
    const std::string base = dst.path() + "/";
    // The name fills up what the folder leaves of 259 characters: a base of 20 gives a name of
    // 239. The subtraction is unsigned, so the base must stay shorter than that.
    const std::string name259(259 - base.size(), 'n');
    end = s.Download(Folder(dst.path()), offer(name259, "", "long"));
    EXPECT_EQ(end.error, hx::NoError);
    EXPECT_EQ(hx_test::ReadFile(base + name259), "long");
    const std::string name260(260 - base.size(), 'm');
    // The handle is kept in a variable because the check of the cancel sent to the owner needs it
    // after the download.
    const zelto::Handle tooLong = offer(name260, "", "longer");
    end = s.Download(Folder(dst.path()), tooLong);
    EXPECT_EQ(end.error, hx::dl_PathNameToLong);
    EXPECT_FALSE(hx_test::Exists(base + name260));
    EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(tooLong); }));
}

// Names and paths that a peer might send are each refused with hx_CouldNotCreateFile, and the
// whole tree above the target is compared before and after. A link already standing at the wanted
// name is the one case that succeeds, under the next name.
TEST(FileTransferDownloadTest, PeerNamesNeverLeaveTheTargetFolder) {
    hx_test::TempDir root;
    const std::string target = root.file("target");
    const std::string outside = root.file("outside");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    // A link inside the target that leads out of it: the path "sub/" looks harmless as text, and
    // following it would put the file into outside.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/sub").c_str()), 0);
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    struct Case {
        // The names cover separators, nothing at all, the two dot entries and a zero byte, for
        // which the string is built with its length since a plain literal would end at "a". The
        // paths climb, start at the root or go through the link. "ok/sub/../../" is refused
        // although it comes back to the target folder itself.
        std::string name, path;
    } const cases[] = {
        {"../x", ""}, {"/etc/x", ""}, {"a/b", ""}, {"", ""}, {".", ""}, {"..", ""}, {std::string("a\0b", 3), ""},
        {"x", "../../"}, {"x", "/abs/"}, {"x", "a/../../b/"}, {"x", "sub/"}, {"x", "ok/sub/../../"},
    };
    // Taken at the root, so it covers target and outside alike. Folders made on the way to a
    // refused file, such as a/ or ok/, would show too.
    const std::string before = Tree(root.path());
    std::size_t links = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.path);
        hx_test::LogCapture log(hx::LogError);
        const NetFileInfoPtr info = s.owner.OfferFile(c.name, "payload", c.path);
        ASSERT_TRUE(s.Linked(++links));
        const Event end = s.Download(Folder(target), info->mBlockHandle);
        EXPECT_EQ(end.error, hx::hx_CouldNotCreateFile);
        EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(info->mBlockHandle); }));
        EXPECT_TRUE(log.WaitFor("refused a download")) << log.Text();
        EXPECT_EQ(Tree(root.path()), before);
    }
    // A dangling link at the candidate name is a collision, never written through.
    ASSERT_EQ(::symlink((outside + "/planted").c_str(), (target + "/name").c_str()), 0);
    // The link points at a file that does not exist, so a test that follows links would find the
    // name free, and opening it for writing would create the file in outside.
    const NetFileInfoPtr info = s.owner.OfferFile("name", "payload");
    ASSERT_TRUE(s.Linked(++links));
    EXPECT_EQ(s.Download(Folder(target), info->mBlockHandle).error, hx::NoError);
    EXPECT_FALSE(hx_test::Exists(outside + "/planted"));
    // The link itself counts as an entry, so the name moves on to name-1 as with any collision.
    EXPECT_EQ(hx_test::ReadFile(target + "/name-1"), "payload");
}

// Answers that a good owner never gives.
TEST(FileTransferDownloadTest, BadSegmentsEndTheDownloadAndLoseNothing) {
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    // 300000 bytes are two full segments and one of 37856. Segment 1, the one the cases tamper
    // with, is therefore a full one, and its right length is 0x20000.
    const std::string content = RandomBytes(300000, 77);
    const std::string segment0 = content.substr(0, 0x20000);
    typedef ScriptedOwner::Answer Answer;
    // Serves right, but sends segment 0 first as index 1 and 0 twice.
    const Answer disorder = [](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
        // The request for segment 0 is answered with 1, 0 and 0. The client waits for 0 and drops
        // the early 1, stores the first 0 and then waits for 1, so the second 0 is dropped too.
        // Segment 1 is sent again when it is asked for, which is why the content ends up whole.
        if (i == 0) o.Serve(b, 1);
        o.Serve(b, i);
        if (i == 0) o.Serve(b, 0);
    };
    // Segment 1 replaced by data of one kind or another.
    auto second = [](std::function<hx::mem::MemoryAtomList()> data) -> Answer {
        // The data is made when segment 1 is asked for, through a copied function. The functions
        // themselves refer to part1, so that string has to live until the last case has run.
        return [data](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
            if (i != 1) return o.Serve(b, i);
            o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::NoError, 1, data());
        };
    };
    const std::string part1 = content.substr(0x20000, 0x20000);
    struct Case {
        const char* name;
        Answer answer;
        // The code tells two kinds of bad data apart: dl_CompressionError for bytes that cannot be
        // inflated, dl_ContentMismatch for data that inflates but does not give exactly the
        // segment, as 1000 or 131073 bytes instead of 131072, or that brings input beyond its end.
        hx::ErrorID error;
    } const cases[] = {
        {"out of order and duplicate", disorder, hx::NoError},
        {"corrupt", second([&] {
             std::string bad = Bytes(Deflated(part1));
             // The first two bytes, where a zlib stream has its header, stay as they are. The
             // damage lies in the data behind them, at every 97th byte.
             for (std::size_t i = 2; i < bad.size(); i += 97) bad[i] = static_cast<char>(~bad[i]);
             return ListOf(bad);
         }), hx::dl_CompressionError},
        {"short", second([&] { return Deflated(part1.substr(0, 1000)); }), hx::dl_ContentMismatch},
        {"long", second([&] { return Deflated(part1 + "x"); }), hx::dl_ContentMismatch},
        {"input left over", second([&] { return ListOf(FinishedStream(part1) + "more"); }), hx::dl_ContentMismatch},
        {"cut", second([&] {
             const std::string whole = Bytes(Deflated(part1));
             // What is left of the data is undamaged and merely stops early, so this counts as a
             // mismatch and not as a compression error.
             return ListOf(whole.substr(0, whole.size() - 4));
         }), hx::dl_ContentMismatch},
        {"empty", second([] { return hx::mem::MemoryAtomList(); }), hx::dl_ContentMismatch},
    };
    std::size_t links = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx_test::LogCapture log(hx::LogError);
        // Each case has a file name of its own, because the first one lands. With a shared name
        // the check that a failed download left nothing would find that file.
        const std::string name = std::string("file ") + std::to_string(links);
        const NetFileInfoPtr info = s.owner.OfferFile(name, content, "", c.answer);
        ASSERT_TRUE(s.Linked(++links));
        const Event end = s.Download(Folder(dst.path()), info->mBlockHandle);
        EXPECT_EQ(end.error, c.error);
        if (c.error == hx::NoError) {
            EXPECT_EQ(hx_test::ReadFile(dst.file(name)), content);
            // The right content alone would not show that the stray segments arrived. The two log
            // lines prove that they did and that they were dropped.
            EXPECT_TRUE(log.WaitFor("dropped segment 1 of a block that waits for another"));
            EXPECT_TRUE(log.WaitFor("dropped segment 0 of a block that waits for another"));
        } else {
            EXPECT_FALSE(hx_test::Exists(dst.file(name)));
            EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(info->mBlockHandle); }));
        }
    }

    // Directories whose size cannot list handles, or too many of them, or
    // whose segment makes the wrong number of bytes.
    const std::string items(24, '\x07');
    struct Directory {
        // The size is offered apart from the content, so the two may disagree. A handle takes 8
        // bytes: 13 is no multiple of that, and 8000008 would mean 1000001 handles.
        std::uint64_t size;
        std::string content;
        Answer answer;
    } const directories[] = {
        {13, std::string(13, 'x'), Answer()},
        {8000008, std::string(), Answer()},
        {24, items, [](ScriptedOwner& o, const zelto::Handle& b, std::int32_t) {
             // 32 bytes would list four handles where the offered size of 24 allows three.
             o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::NoError, 0, Deflated(std::string(32, 'y')));
         }},
        {0x20008, std::string(0x20008, '\x01'), [](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
             // The first segment has its full length and passes. The second makes 16 bytes where
             // 0x20008 - 0x20000 = 8 are due, so the fault shows up only after a good segment.
             o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::NoError, i,
                              Deflated(std::string(i == 0 ? 0x20000 : 16, 'z')));
         }},
    };
    for (const Directory& d : directories) {
        SCOPED_TRACE(d.size);
        const NetFileInfoPtr info =
            s.owner.Offer("dir", "", BlockProperties::BlockTypeDirectory, d.content, d.size, d.answer);
        ASSERT_TRUE(s.Linked(++links));
        const Event end = s.Download(Folder(dst.path()), info->mBlockHandle);
        // A directory download that fails is reported through the file event. The kind "directory"
        // comes with the list of items and so with success, which means that the kind of a failed
        // end does not tell what the block was.
        EXPECT_EQ(end.kind, "file");
        EXPECT_EQ(end.error, hx::dl_ContentMismatch);
    }
}

// The entries of a folder, sorted.
Lines Entries(const std::string& folder) {
    // The listing includes names that begin with a dot, so partial files show up in it. The tests
    // rely on that when they expect an empty folder.
    std::deque<std::string> entries;
    Folder(folder).ListDirectory(entries);
    Lines out(entries.begin(), entries.end());
    // A directory is listed in no fixed order, so the names are sorted to compare with a written
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

// Empty segments however the owner codes them: a peer may deflate an empty
// buffer to no bytes at all, and an empty folder has nothing to inflate,
// whatever bytes come with it.
TEST(FileTransferDownloadTest, EmptySegmentsAndEmptyFoldersArrive) {
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    typedef ScriptedOwner::Answer Answer;
    // Serves a content of size bytes right, but its empty segments as data.
    auto emptyAs = [](std::uint64_t size, const std::string& data) -> Answer {
        return [size, data](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
            // Segment i starts at i * kSegmentSize and holds data only if that lies below size.
            // For 0x20000 bytes segment 0 is served and segment 1 starts exactly at the end, so it
            // is answered with data. The cast comes first so that the product is made in 64 bits.
            if (static_cast<std::uint64_t>(i) * BlockTransferRMI::kSegmentSize < size) return o.Serve(b, i);
            o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::NoError, i, ListOf(data));
        };
    };
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint64_t size;
        std::string data;
    } const cases[] = {
        {"empty file", BlockProperties::BlockTypeFile, 0, ""},
        {"one whole segment", BlockProperties::BlockTypeFile, 0x20000, ""},
        {"two whole segments", BlockProperties::BlockTypeFile, 0x40000, ""},
        {"empty folder", BlockProperties::BlockTypeDirectory, 0, ""},
        {"empty folder with bytes", BlockProperties::BlockTypeDirectory, 0, "123456789"},
    };
    std::size_t links = 0, files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = RandomBytes(c.size, 3);
        const NetFileInfoPtr info = s.owner.Offer(c.name, "", c.type, content, c.size, emptyAs(c.size, c.data));
        ASSERT_TRUE(s.Linked(++links));
        const Event end = s.Download(Folder(dst.path()), info->mBlockHandle);
        EXPECT_EQ(end.error, hx::NoError);
        if (c.type == BlockProperties::BlockTypeFile) {
            EXPECT_EQ(end.kind, "file");
            // A file case must add exactly one entry, so a partial file left behind or a file that
            // never landed both break the count.
            EXPECT_EQ(Entries(dst.path()).size(), ++files);
            if (hx_test::Exists(dst.file(c.name))) {
                EXPECT_TRUE(hx_test::ReadFile(dst.file(c.name)) == content);
            }
        } else {
            EXPECT_EQ(end.kind, "directory");
            EXPECT_TRUE(end.items.empty());
        }
    }
}

// Whatever segment an owner's error names, and data larger than any
// segment deflates to, end the download at once; nothing is left.
TEST(FileTransferDownloadTest, EveryOwnerErrorAndOversizedDataEndTheDownload) {
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    const std::string content = RandomBytes(300000, 9);
    typedef ScriptedOwner::Answer Answer;
    // Segment 0 served right; the answer to segment 1 names segment at.
    auto errorFor = [](std::int32_t at) -> Answer {
        return [at](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
            // Segment 0 is stored first, so there is a partial file for the error to clear away.
            if (i == 0) return o.Serve(b, i);
            // The index named is 2, 0 or -1 while the client waits for 1. Data out of turn is
            // dropped and waited past, but an error must end the download whatever index it names,
            // or the client would go on waiting for an owner that has given up.
            o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::hx_CouldNotReadFile, at,
                             hx::mem::MemoryAtomList());
        };
    };
    auto oversized = [](std::int32_t from) -> Answer {
        return [from](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
            if (i < from) return o.Serve(b, i);
            // One byte over the limit, and not deflated at all. It is the length that is tested
            // here, before the first stored segment with from = 0 and after it with from = 1.
            o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::NoError, i,
                             ListOf(std::string(FileTransferClient::kMaxSegmentData + 1, 'q')));
        };
    };
    struct Case {
        const char* name;
        Answer answer;
        hx::ErrorID error;
        // An owner that sent the error knows that the download is over and gets no cancel. When
        // the client itself gives up over bad data, the owner has to be told.
        bool toldTheOwner;
    } const cases[] = {
        {"error for the next segment", errorFor(2), hx::hx_CouldNotReadFile, false},
        {"error for the segment before", errorFor(0), hx::hx_CouldNotReadFile, false},
        {"error for no segment", errorFor(-1), hx::hx_CouldNotReadFile, false},
        {"oversized first segment", oversized(0), hx::dl_CompressionError, true},
        {"oversized second segment", oversized(1), hx::dl_CompressionError, true},
    };
    std::size_t links = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NetFileInfoPtr info = s.owner.OfferFile(c.name, content, "", c.answer);
        ASSERT_TRUE(s.Linked(++links));
        const Event end = s.Download(Folder(dst.path()), info->mBlockHandle);
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(Entries(dst.path()), Lines{});
        if (c.toldTheOwner) EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(info->mBlockHandle); }));
        else EXPECT_FALSE(s.owner.Cancelled(info->mBlockHandle));
    }
    EXPECT_TRUE(s.client.mDownloads.empty());
}

// An owner that stops answering ends the download after the time-out (here
// shortened once the owner has answered the first request and been asked
// the second, so that a slow machine's first answer is not taken for
// silence), the owner is told and the partial file goes.
TEST(FileTransferDownloadTest, ASilentOwnerEndsTheDownloadAndLeavesNothing) {
    ShortSilence silence(FileTransferClient::kSilenceTimeoutMs);
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    const NetFileInfoPtr info = s.owner.OfferFile("doc", RandomBytes(300000, 4), "", FirstSegmentOnly);
    ASSERT_TRUE(s.Linked(1));
    hx_test::LogCapture log(hx::LogError);
    // DownloadFile only starts the download, while the session's Download waits for its end. The
    // test has to act in between, so it waits for the events itself.
    ASSERT_EQ(s.client.DownloadFile(Folder(dst.path()), info->mBlockHandle, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // The second request acknowledges segment 0, so by now a segment is stored and the partial
    // file exists.
    ASSERT_TRUE(stack_test::Eventually([&] { return s.owner.Pairs(info->mBlockHandle).size() >= 2; }));
    EXPECT_EQ(s.owner.Pairs(info->mBlockHandle), (Pairs{{0, -1}, {1, 0}}));
    // The limit is set on the class and not on one client. It takes effect for the download that
    // is already waiting.
    FileTransferClient::SetSilenceTimeoutMs(300);
    ASSERT_TRUE(s.watcher.WaitFor("end", 1));
    EXPECT_EQ(s.watcher.Of("end")[0].error, hx::sl_TimeOut);
    // The message gives the limit that ran out, so it also shows that the shortened one was
    // applied.
    EXPECT_TRUE(log.WaitFor("the owner of \"doc\" sent nothing for 300 ms"));
    EXPECT_EQ(Entries(dst.path()), Lines{});
    EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(info->mBlockHandle); }));
    // Still the same two requests: the client neither asked again for segment 1 nor closed with an
    // acknowledgement.
    EXPECT_EQ(s.owner.Pairs(info->mBlockHandle), (Pairs{{0, -1}, {1, 0}}));
}

// While it arrives a file has a temporary name in its folder; it takes its
// own name (the first free one then) only when whole, and a cancelled one
// leaves nothing.
TEST(FileTransferDownloadTest, AFileArrivesUnderATemporaryNameAndIsNamedWhenWhole) {
    typedef service_layer::DownloadTarget DownloadTarget;
    // With the dot and ".part" around it this name would come to 256 characters, one more than the
    // usual limit of 255 for a file name. Cut to 200 it gives 206, which leaves room for a count.
    const std::string longName(250, 'n');
    const std::pair<std::string, std::string> names[] = {
        {"report.txt", ".report.txt.part"},
        {".profile", "..profile.part"},
        {"README", ".README.part"},
        {longName, "." + longName.substr(0, 200) + ".part"},
    };
    for (const auto& n : names) EXPECT_EQ(DownloadTarget::TemporaryName(n.first), n.second) << n.first;
    // The temporary names of one name count on like any other.
    EXPECT_EQ(DownloadTarget::NextCandidate(".report.txt.part"), ".report.txt-1.part");

    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    const std::string content = RandomBytes(300000, 8);
    // Raised by the owner's answer while the test polls it, hence atomic. It keeps adding up over
    // all the held downloads of this test.
    std::atomic<int> held{0};
    // Segment 1 is held back until the test serves it.
    const ScriptedOwner::Answer holdSecond = [&](ScriptedOwner& o, const zelto::Handle& b, std::int32_t i) {
        if (i == 1) ++held;
        else o.Serve(b, i);
    };
    std::size_t links = 0;
    auto startHeld = [&](const std::string& name) {
        const NetFileInfoPtr info = s.owner.OfferFile(name, content, "", holdSecond);
        EXPECT_TRUE(s.Linked(++links));
        // Read before the download starts. Read afterwards it might already include the request
        // for segment 1, and the wait below would run out.
        const int before = held.load();
        EXPECT_EQ(s.client.DownloadFile(Folder(dst.path()), info->mBlockHandle, FileTransferClient::UserTokenPtr()),
                  hx::NoError);
        // The request for segment 1 also acknowledges segment 0, so once it is counted the
        // temporary file exists and holds the first segment.
        EXPECT_TRUE(stack_test::Eventually([&] { return held.load() > before; }));
        return info->mBlockHandle;
    };

    // Half arrived: only the temporary name is there.
    zelto::Handle block = startHeld("doc.txt");
    EXPECT_EQ(Entries(dst.path()), Lines{".doc.txt.part"});
    std::size_t ends = s.watcher.Of("end").size();
    // This lets the download run to its end: the client then asks for segment 2, which the answer
    // does not hold back.
    s.owner.Serve(block, 1);
    ASSERT_TRUE(s.watcher.WaitFor("end", ends + 1));
    EXPECT_EQ(s.watcher.Of("end").back().error, hx::NoError);
    EXPECT_EQ(Entries(dst.path()), Lines{"doc.txt"});
    EXPECT_TRUE(hx_test::ReadFile(dst.file("doc.txt")) == content);

    // A file made under the name meanwhile is kept; the download takes the
    // next free name.
    block = startHeld("doc.txt");
    EXPECT_EQ(Entries(dst.path()), (Lines{".doc.txt.part", "doc.txt"}));
    // Made after the download began, so a name chosen at the start would be out of date. At the
    // end doc.txt and doc-1.txt are both taken and the download becomes doc-2.txt.
    hx_test::WriteFile(dst.file("doc-1.txt"), "made meanwhile");
    ends = s.watcher.Of("end").size();
    s.owner.Serve(block, 1);
    ASSERT_TRUE(s.watcher.WaitFor("end", ends + 1));
    EXPECT_EQ(s.watcher.Of("end").back().error, hx::NoError);
    EXPECT_EQ(Entries(dst.path()), (Lines{"doc-1.txt", "doc-2.txt", "doc.txt"}));
    EXPECT_TRUE(hx_test::ReadFile(dst.file("doc-1.txt")) == "made meanwhile");
    EXPECT_TRUE(hx_test::Exists(dst.file("doc-2.txt")) && hx_test::ReadFile(dst.file("doc-2.txt")) == content);

    // Cancelled half way: nothing is left.
    block = startHeld("gone.txt");
    EXPECT_EQ(Entries(dst.path()).size(), 4u);
    EXPECT_EQ(s.client.CancelDownload(block, true, hx::dl_FileCanceled), hx::NoError);
    // Checked without waiting: the partial file has to be gone by the time CancelDownload returns.
    EXPECT_EQ(Entries(dst.path()), (Lines{"doc-1.txt", "doc-2.txt", "doc.txt"}));

    // A client that ends during a download takes the partial file with it.
    {
        // A session of its own, so that it ends with this block while its download is still held.
        // It counts its links from one again.
        Session<ScriptedOwner> t;
        ASSERT_TRUE(t.joined);
        const NetFileInfoPtr info = t.owner.OfferFile("left.txt", content, "", holdSecond);
        ASSERT_TRUE(t.Linked(1));
        const int before = held.load();
        ASSERT_EQ(t.client.DownloadFile(Folder(dst.path()), info->mBlockHandle, FileTransferClient::UserTokenPtr()),
                  hx::NoError);
        ASSERT_TRUE(stack_test::Eventually([&] { return held.load() > before; }));
        EXPECT_EQ(Entries(dst.path()).size(), 4u);
    }
    EXPECT_EQ(Entries(dst.path()), (Lines{"doc-1.txt", "doc-2.txt", "doc.txt"}));
}

// Downloads that end from outside: by an error of the owner, by the withdrawal of the block and by
// a cancel on this side. Each has its own code, and a queued download must start once the one
// before it is over. Calls refused at once come last.
TEST(FileTransferDownloadTest, PeerErrorsWithdrawalsAndCancelsEndDownloadsWithTheirCodes) {
    hx_test::TempDir dst;
    Session<ScriptedOwner> s;
    ASSERT_TRUE(s.joined);
    const std::string content = RandomBytes(300000, 5);
    std::size_t links = 0;

    // An error after one stored segment: no cancel back, the partial file goes.
    NetFileInfoPtr info = s.owner.OfferFile("err", content, "", [](ScriptedOwner& o, const zelto::Handle& b,
                                                                     std::int32_t i) {
        if (i == 0) return o.Serve(b, i);
        o.SendWriteBlock(o.GetHandleManager().GetOwnHandle(), b, hx::hx_CouldNotReadFile, i,
                         hx::mem::MemoryAtomList());
    });
    ASSERT_TRUE(s.Linked(++links));
    Event end = s.Download(Folder(dst.path()), info->mBlockHandle);
    EXPECT_EQ(end.error, hx::hx_CouldNotReadFile);
    EXPECT_FALSE(hx_test::Exists(dst.file("err")));
    // The error came from the owner, so nothing is sent back to it.
    EXPECT_FALSE(s.owner.Cancelled(info->mBlockHandle));

    // Withdrawn while it runs: the owner stops answering after segment 1.
    // GetBlockProperties meanwhile tells the bytes stored.
    std::atomic<bool> held{false};
    info = s.owner.OfferFile("gone", content + content, "", [&](ScriptedOwner& o, const zelto::Handle& b,
                                                              std::int32_t i) {
        // Requests 0, 1 and 2 are answered and the one for 3 is not. The doubled content has
        // 600000 bytes, segments 0 to 4, so the download is still in the middle when it stalls.
        if (i < 3) o.Serve(b, i);
        if (i == 3) held = true;
    });
    ASSERT_TRUE(s.Linked(++links));
    const std::size_t ends = s.watcher.Of("end").size();
    ASSERT_EQ(s.client.DownloadFile(Folder(dst.path()), info->mBlockHandle, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_TRUE(stack_test::Eventually([&] { return held.load(); }));
    // The 7 is a mark: for a block that is being downloaded the second count must be left as it
    // was, and a zero written there would show.
    unsigned long long transferred = 0, untouched = 7;
    zelto::Handle gone = info->mBlockHandle;
    ASSERT_TRUE(s.client.GetBlockProperties(gone, &transferred, &untouched));
    // Three stored segments of 131072 bytes. The request for segment 3 acknowledged segment 2, so
    // the third is surely counted when held is set.
    EXPECT_EQ(transferred, 393216u);
    EXPECT_EQ(untouched, 7u);
    ASSERT_EQ(s.owner.SendRemoveLink(gone), hx::NoError);
    ASSERT_TRUE(s.watcher.WaitFor("end", ends + 1));
    EXPECT_EQ(s.watcher.Of("end").back().error, hx::dl_FileCanceledByPeer);
    ASSERT_TRUE(s.watcher.WaitFor("unlinked", 1));
    EXPECT_FALSE(hx_test::Exists(dst.file("gone")));
    // The withdrawn block has left the list. The one whose download failed is still in it, because
    // an error ends the download and not the offer.
    EXPECT_EQ(s.client.EnumerateRemoteBlocks().size(), links - 1);

    // Two queued: cancelling the running one starts the next.
    const NetFileInfoPtr stalled =
        s.owner.OfferFile("stalled", content, "", [](ScriptedOwner&, const zelto::Handle&, std::int32_t) {});
    // Queued behind the stalled block, so whether it is fetched at all depends on the cancel
    // handing the turn on.
    const NetFileInfoPtr next = s.owner.OfferFile("next", content);
    links += 2;
    ASSERT_TRUE(s.Linked(links));
    ASSERT_EQ(s.client.DownloadFile(Folder(dst.path()), stalled->mBlockHandle, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_EQ(s.client.DownloadFile(Folder(dst.path()), next->mBlockHandle, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_TRUE(stack_test::Eventually([&] { return s.owner.Pairs(stalled->mBlockHandle).size() == 1; }));
    // One download runs at a time: the second one has not sent even its first request while the
    // first is unanswered.
    EXPECT_TRUE(s.owner.Pairs(next->mBlockHandle).empty());
    const std::size_t before = s.watcher.Of("end").size();
    EXPECT_EQ(s.client.CancelDownload(stalled->mBlockHandle, true, hx::dl_FileCanceled), hx::NoError);
    // Two ends are due, the cancelled download's and then that of the next one, which runs through
    // by itself. The checks below rely on this order.
    ASSERT_TRUE(s.watcher.WaitFor("end", before + 2));
    EXPECT_EQ(s.watcher.Of("end")[before].error, hx::dl_FileCanceled);
    EXPECT_EQ(s.watcher.Of("end")[before + 1].error, hx::NoError);
    EXPECT_EQ(hx_test::ReadFile(dst.file("next")), content);
    EXPECT_TRUE(stack_test::Eventually([&] { return s.owner.Cancelled(stalled->mBlockHandle); }));
    // The same unknown handle gives different codes: a wrong parameter when cancelling, an
    // unreadable file when downloading.
    EXPECT_EQ(s.client.CancelDownload(zelto::Handle(0x07000001, 12345), true, hx::dl_FileCanceled),
              hx::hx_WrongParameter);
    EXPECT_EQ(s.client.DownloadFile(Folder(dst.path()), zelto::Handle(0x07000001, 12345),
                                    FileTransferClient::UserTokenPtr()),
              hx::hx_CouldNotReadFile);
    // A target that names no folder is refused before anything is asked
    // for: no segment request, no end, nothing in the working directory.
    const std::size_t requests = s.owner.Pairs(next->mBlockHandle).size();
    for (const bool isFile : {true, false})
        EXPECT_EQ(s.client.DownloadFile(hx::io::Path("", isFile), next->mBlockHandle,
                                        FileTransferClient::UserTokenPtr()),
                  hx::hx_CouldNotCreateFile);
    EXPECT_EQ(s.owner.Pairs(next->mBlockHandle).size(), requests);
    // The refusal is told by the return value alone, so a caller must not wait for an end event
    // after it.
    EXPECT_EQ(s.watcher.Of("end").size(), before + 2);
    // The relative name looks in the working directory, where an empty target path would have put
    // the file.
    EXPECT_FALSE(hx_test::Exists("next"));
}

// A block stands for the very file that was offered and not for whatever its path holds later. To
// send new content the block is withdrawn and offered again, and a download after that has to
// bring the new bytes.
TEST(FileTransferDownloadTest, AChangedSourceNeverLandsAndAReofferLandsFresh) {
    hx_test::TempDir src, dst;
    Session<SpyClient> s;
    ASSERT_TRUE(s.joined);
    const std::string first = RandomBytes(300000, 11);
    hx_test::WriteFile(src.file("doc"), first);
    const zelto::Handle block = OfferFile(s, src.file("doc"), 1);
    hx_test::WriteFile(src.file("doc.new"), first);
    // The new file has the same bytes and size and merely takes the place of the old one under its
    // name. The download still ends with a mismatch, so equal content is not enough to count as
    // unchanged.
    ASSERT_EQ(::rename(src.file("doc.new").c_str(), src.file("doc").c_str()), 0);
    Event end = s.Download(Folder(dst.path()), block);
    EXPECT_EQ(end.error, hx::dl_ContentMismatch);
    EXPECT_FALSE(hx_test::Exists(dst.file("doc")));

    // Withdrawn and offered again under the same handle with other bytes.
    const std::string second = RandomBytes(250000, 12);
    hx_test::WriteFile(src.file("doc"), second);
    s.owner.CancelSendFile(block);
    // Waiting for the withdrawal to arrive keeps the old link and the new one apart, since both
    // carry the same handle.
    ASSERT_TRUE(s.watcher.WaitFor("unlinked", 1));
    // The handle goes in as well as out: preset with the old value it is used again, and the
    // download below asks for it through block.
    zelto::Handle again = block;
    ASSERT_EQ(s.owner.AddSendFile(FilePath(src.file("doc")), hx::io::Path(), zelto::Handle(), again,
                                  FileTransferClient::UserTokenPtr()),
              hx::NoError);
    ASSERT_TRUE(s.Linked(2));
    end = s.Download(Folder(dst.path()), block);
    EXPECT_EQ(end.error, hx::NoError);
    EXPECT_EQ(hx_test::ReadFile(dst.file("doc")), second);
    // Guards the test data: if both contents were alike, the check above could not tell a fresh
    // file from an old one.
    EXPECT_NE(Crc16Of(second), Crc16Of(first));
}

// A real transfer of this size would take too long, so the client is put by hand into the state it
// has before the last segment, and that one segment is delivered as a packet. The offset 16384 *
// 131072 = 2147483648 is one more than a signed 32-bit number can hold.
TEST(FileTransferDownloadTest, ASegmentPast2GiBIsWrittenAtItsOwnOffset) {
    hx_test::TempDir dst;
    hx::ZeltoHandleManager manager;
    FileTransferClient client(manager);
    serial_test::RecordingSink sink;
    client.ConnectSink(client.GetChannelId(), sink);
    block_test::DeliverSnapshot(client);
    NetFileInfoPtr info(new NetFileInfo(&client));
    info->mBlockHandle = zelto::Handle(0x07000001, 1);
    info->mBlockType = BlockProperties::BlockTypeFile;
    // Five bytes past 2 GiB, which makes segment 16384 the last one, with five bytes in it.
    info->mSize = (1ull << 31) + 5;
    info->mName = "big";
    FileTransferClient::DownloadInfoPtr download(new FileTransferClient::DownloadInfo);
    download->mTargetPath = Folder(dst.path());
    download->mFileInfo = info;
    // The segment must be marked as asked for, or it would be dropped as one that arrives out of
    // turn.
    download->mRequestedSegments.insert(16384);
    client.mDownloads.push_back(download);
    sl::SerialScatterGather* raw = new sl::SerialScatterGather;
    serial_test::PacketPtr p(raw);
    // The length is given because the text begins with zero bytes; without it the string would be
    // empty.
    const std::string head("\0\0\0\0\0\x06", 6);
    p->push_back(head.data(), 6);
    *p << zelto::Handle(1, 2) << info->mBlockHandle;
    // The fields follow the order of SendWriteBlock's arguments: two handles, the error code, the
    // segment's index and the data. Another order would be read as a different segment or as an
    // error.
    sl::SerialArgument<std::int32_t>::Write(*p, 0);
    sl::SerialArgument<std::int32_t>::Write(*p, 16384);
    *p << Deflated("ABCDE");
    client.WriteEvent(p);
    // Checked without waiting, as WriteEvent handles the packet within the call. This segment
    // completes the file, so the download leaves the list.
    EXPECT_TRUE(client.mDownloads.empty());
    struct stat st;
    ASSERT_EQ(::stat(dst.file("big").c_str(), &st), 0);
    // The size comes from the offset of the write. The segments before it were never delivered,
    // and that part of the file is a gap.
    EXPECT_EQ(st.st_size, static_cast<off_t>((1ll << 31) + 5));
    const int fd = ::open(dst.file("big").c_str(), O_RDONLY | O_CLOEXEC);
    char tail[5] = {};
    EXPECT_EQ(::pread(fd, tail, 5, 1ll << 31), 5);
    ::close(fd);
    EXPECT_EQ(std::string(tail, 5), "ABCDE");
    // Counts the bytes this download stored and not the size of the file. The test's own pointer
    // keeps the object alive after it left the list.
    EXPECT_EQ(download->mBytesWritten, 5u);
    // The sink was declared after the client and is destroyed before it, so the connection has to
    // be cut while both still exist.
    client.DisconnectAll(client.GetChannelId());
}

// The rule for the next name by itself, without a download. A number of up to 18 digits is counted
// on, so eighteen nines become a 1 with eighteen zeros. That result has 19 digits and is taken as
// plain text, which gets -1 appended. A dash without digits becomes -1, and 09 is read as 9 and
// gives 10.
TEST(FileTransferDownloadTest, CandidateNamesCountOnWithoutOverflow) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.txt", "report-1.txt"},   {"report-1.txt", "report-2.txt"}, {"data-7.csv", "data-8.csv"},
        {"a-b", "a-b-1"},                 {"README", "README-1"},           {"archive.tar.gz", "archive.tar-1.gz"},
        {".profile", "-1.profile"},       {"x-", "x-1"},                    {"x-09", "x-10"},
        {"x-99999999999999999999", "x-99999999999999999999-1"},           {"x-999999999999999999", "x-1000000000000000000"},
        {"x-1000000000000000000", "x-1000000000000000000-1"},
        {"x-99999999999999999", "x-100000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(service_layer::DownloadTarget::NextCandidate(c.first), c.second) << c.first;
}

}  // namespace
