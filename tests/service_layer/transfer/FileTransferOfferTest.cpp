// The offering side of the file-transfer client: handles and records of
// offered files and directories, the segments it serves (checked against
// Python's zlib), its answers to unknown blocks, changed files and reads
// past the end, links in offered trees, and cancelled reads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "transfer/BlockSegments.h"
#include "FileTransferFixtures.h"
#include "LogCapture.h"

namespace {

using namespace ft_test;
using block_test::PacketOf;
typedef BlockTransferRMI::BlockProperties BlockProperties;

// Copies the two 32-bit halves in host byte order, first before second, which is the layout Read()
// takes apart again. On a little-endian machine Handle(9, 9) becomes 09 00 00 00 09 00 00 00.
std::string HandleBytes(const zelto::Handle& h) {
    std::string out(8, '\0');
    std::memcpy(&out[0], &h.first, 4);
    std::memcpy(&out[4], &h.second, 4);
    return out;
}

// Host byte order again, so -1 becomes four FF bytes.
std::string Int32(std::int32_t v) {
    std::string out(4, '\0');
    std::memcpy(&out[0], &v, 4);
    return out;
}

// A WriteBlock the client sent, taken apart.
struct Reply {
    zelto::Handle handle, block;
    std::int32_t error = 0, index = 0;
    // The compressed bytes as sent, still deflated; empty in an error answer.
    std::string data;
    // The very object the packet was sent with, so tests can compare pointers to see which
    // upload's properties were used.
    hx::smart_ptr::Ptr<sl::TransportProperties> properties;
};

// A client whose sends land in a sink on this thread and whose read
// requests come from the test.
struct Owner {
    Owner() : client(manager) {
        // The low 24 bits of the second half, ABCDEF, come back in the block handles the tests
        // expect: 0x07ABCDEF followed by the manager's counter.
        manager.SetOwnHandle(zelto::Handle(0x01000002, 0x12ABCDEF));
        client.ConnectSink(client.GetChannelId(), sink);
        block_test::DeliverSnapshot(client);
    }
    // Runs while sink and client are both still alive, because members are destroyed after this
    // body.
    ~Owner() { client.DisconnectAll(client.GetChannelId()); }

    // Delivers ReadBlock(owner, block, index, acknowledged) and returns the
    // replies it caused.
    std::vector<Reply> Read(const zelto::Handle& block, std::int32_t index, std::int32_t acknowledged = -1) {
        // The sink keeps what earlier calls sent, so the replies to this request are the packets
        // from this position on.
        const std::size_t before = sink.Packets().size();
        // The prefix ends in the call number, 7 for ReadBlock. Its length of 6 is given explicitly
        // because a plain literal would stop at the first zero byte. Handle(9, 9) is deliberately
        // not the client's own handle, so a reply that echoed it would be noticed.
        serial_test::PacketPtr p = PacketOf(std::string("\0\0\0\0\0\x07", 6) + HandleBytes(zelto::Handle(9, 9)) +
                                            HandleBytes(block) + Int32(index) + Int32(acknowledged));
        // The request is served within this call on the test's thread, so the sink can be read
        // right afterwards without waiting.
        client.WriteEvent(p);
        std::vector<Reply> replies;
        const auto packets = sink.Packets();
        for (std::size_t i = before; i < packets.size(); ++i) {
            const std::string b = Bytes(*packets[i]);
            // A request may cause WriteBlock packets (call number 6) and nothing else; a packet of
            // another kind fails the test here.
            EXPECT_EQ(b.substr(0, 6), std::string("\0\0\0\0\0\x06", 6));
            Reply r;
            // Offsets in the packet: 6 bytes of prefix, owner handle at 6, block handle at 14,
            // error at 22, index at 26. The four bytes at 30 are skipped and the data starts at
            // 34.
            std::memcpy(&r.handle.first, &b[6], 4);
            std::memcpy(&r.handle.second, &b[10], 4);
            std::memcpy(&r.block.first, &b[14], 4);
            std::memcpy(&r.block.second, &b[18], 4);
            std::memcpy(&r.error, &b[22], 4);
            std::memcpy(&r.index, &b[26], 4);
            r.data = b.substr(34);
            r.properties = packets[i]->mPrioritySource;
            replies.push_back(r);
        }
        return replies;
    }
    // The records of the AddLink packets sent so far, read back.
    std::vector<NetFileInfoPtr> Offers() {
        // Counts from the client's construction, not from the last call, so the sizes and
        // positions the tests check are cumulative.
        std::vector<NetFileInfoPtr> out;
        for (const serial_test::PacketPtr& p : sink.Packets()) {
            const std::string b = Bytes(*p);
            // Call number 1 is AddLink. Snapshot packets and replies to reads share the same sink
            // and are passed over.
            if (p->mSnapshot || b.substr(0, 6) != std::string("\0\0\0\0\0\x01", 6)) continue;
            // The record starts at byte 13, after the 6-byte prefix and seven further bytes.
            serial_test::PacketPtr part = PacketOf(b.substr(13));
            NetFileInfoPtr info(new NetFileInfo(nullptr));
            EXPECT_EQ(info->Deserialize(*part), hx::NoError);
            out.push_back(info);
        }
        return out;
    }

    // The order of these members matters: the client is built from the manager, and it is
    // destroyed before the sink and the manager it was connected to.
    hx::ZeltoHandleManager manager;
    serial_test::RecordingSink sink;
    SpyClient client;
};

// The segments Python's zlib makes of path.
std::vector<std::string> PythonSegments(const std::string& path, const std::vector<int>& indices) {
    // HX_SEGMENTS is a string macro naming the script, joined to its neighbours at compile time.
    // The path follows, then the wanted indices.
    std::string command = "/usr/bin/python3 " HX_SEGMENTS " " + hx_test::ShellQuote(path);
    for (int i : indices) command += " " + std::to_string(i);
    std::istringstream out(hx_test::CommandOutput(command));
    // The script prints one line of hex per index in the order asked, so entry i belongs to
    // indices[i].
    std::vector<std::string> segments;
    std::string line;
    while (std::getline(out, line)) segments.push_back(block_test::Unhex(line));
    return segments;
}

// What deflating no bytes gives: the two-byte zlib header, then the empty stored block 00 00 00 FF
// FF that a flush leaves. The length 7 is explicit because of the zero bytes inside.
const std::string kEmptySegment("\x68\x05\x00\x00\x00\xff\xff", 7);

// Handles are checked through the counter: it starts at 5, moves for a drawn handle even when the
// offer fails, and stands still when the caller brings a handle of its own. The later expectations
// depend on that running count, so an offer added in the middle shifts them.
TEST(FileTransferOfferTest, OffersDrawHandlesAndDescribeFilesAndDirectories) {
    hx_test::TempDir dir;
    Owner owner;
    owner.manager.SetCounter(5);
    // Must exist before the failing offer below, or its log line would be missed.
    hx_test::LogCapture log(hx::LogError);

    // A file that cannot be opened still gets its handle, and the counter moves.
    zelto::Handle block;
    const hx::io::Path missing(dir.file("missing.txt"), true);
    EXPECT_EQ(owner.client.AddSendFile(missing, hx::io::Path("to/", false), zelto::Handle(), block,
                                       FileTransferClient::UserTokenPtr()),
              hx::hx_CouldNotOpenFile);
    // 0x07 replaces the top byte of 0x12ABCDEF, and the second half is the counter's value before
    // it moved from 5 to 6.
    EXPECT_EQ(block, zelto::Handle(0x07ABCDEF, 5));
    EXPECT_EQ(owner.manager.GetCounter(), 6);
    ASSERT_TRUE(log.WaitFor("could not initialize transfer object for \"" + dir.file("missing.txt") + "\""));

    // A given handle is kept.
    hx_test::WriteFile(dir.file("a.txt"), "alpha");
    // A handle that is already set on entry is used as it is, so the counter is still 6
    // afterwards.
    block = zelto::Handle(0x07000009, 77);
    EXPECT_EQ(owner.client.AddSendFile(hx::io::Path(dir.file("a.txt"), true), hx::io::Path("to/", false),
                                       zelto::Handle(1, 2), block, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    EXPECT_EQ(block, zelto::Handle(0x07000009, 77));
    EXPECT_EQ(owner.manager.GetCounter(), 6);
    // One record, for a.txt: the failed offer of missing.txt was not announced.
    ASSERT_EQ(owner.Offers().size(), 1u);
    const NetFileInfoPtr file = owner.Offers()[0];
    EXPECT_EQ(file->mName, "a.txt");
    EXPECT_EQ(file->mSize, 5u);
    EXPECT_EQ(file->mBlockType, BlockProperties::BlockTypeFile);
    EXPECT_EQ(file->mPath.GetPath(), "to/");
    EXPECT_EQ(file->mRelatedHandle, zelto::Handle(1, 2));
    EXPECT_EQ(file->mOwnerHandle, zelto::Handle(0x01000002, 0x12ABCDEF));

    // A directory of a file, a folder and a FIFO: three items, two offered.
    const std::string tree = dir.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    hx_test::WriteFile(tree + "/f.bin", "0123456789");
    hx_test::WriteFile(tree + "/sub/g.bin", "g");
    // A FIFO is neither a file nor a folder. It keeps its place in the directory's item list but
    // gets no offer.
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0644), 0);
    zelto::Handle dirBlock;
    EXPECT_EQ(owner.client.AddSendDirectory(hx::io::Path(tree, false), hx::io::Path("in/", false), zelto::Handle(),
                                            dirBlock, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    EXPECT_EQ(dirBlock, zelto::Handle(0x07ABCDEF, 6));
    const std::vector<NetFileInfoPtr> offers = owner.Offers();
    ASSERT_EQ(offers.size(), 5u);  // a.txt, tree, then its file, its folder and the folder's file
    // Looks the upload up by handle, since the directory is no longer the last entry once its
    // contents have been added behind it.
    const FileTransferClient::UploadInfoPtr upload = [&] {
        for (const auto& u : owner.client.mUploads)
            if (u->mFileInfo->mBlockHandle == dirBlock) return u;
        return FileTransferClient::UploadInfoPtr();
    }();
    ASSERT_TRUE(upload);
    // A directory's content is its list of item handles at 8 bytes apiece: 3 items make 24 bytes,
    // the FIFO included.
    EXPECT_EQ(upload->mFileInfo->mSize, 24u);
    EXPECT_EQ(upload->mFileInfo->mName, tree + "/");
    // The item handles carry no names, so the test lists the folder itself and relies on getting
    // the same order as the client did.
    std::deque<std::string> listing;
    hx::io::Path(tree, false).ListDirectory(listing);
    ASSERT_EQ(listing.size(), 3u);
    ASSERT_EQ(upload->mItemHandles.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Handles 7, 8 and 9 go to the three direct entries before the client descends into sub,
        // so g.bin cannot have drawn one of them.
        EXPECT_EQ(upload->mItemHandles[i], zelto::Handle(0x07ABCDEF, static_cast<std::uint32_t>(7 + i)));
        const auto offered = std::find_if(owner.client.mUploads.begin(), owner.client.mUploads.end(),
                                          [&](const FileTransferClient::UploadInfoPtr& u) {
                                              return u->mFileInfo->mBlockHandle == upload->mItemHandles[i];
                                          });
        SCOPED_TRACE(listing[i]);
        // The pipe's handle is in the list without an upload behind it.
        EXPECT_EQ(offered != owner.client.mUploads.end(), listing[i] != "pipe");
        if (offered == owner.client.mUploads.end()) continue;
        EXPECT_EQ((*offered)->mFileInfo->mRelatedHandle, dirBlock);
        EXPECT_EQ((*offered)->mFileInfo->mPath.GetPath(), "in/");
        EXPECT_EQ((*offered)->mFileInfo->mBlockType, listing[i] == "sub" ? 2u : 1u);
    }
    EXPECT_EQ(owner.client.mUploads.size(), 5u);

    // An empty directory; a file is no directory.
    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0755), 0);
    zelto::Handle emptyBlock;
    EXPECT_EQ(owner.client.AddSendDirectory(hx::io::Path(dir.file("empty"), false), hx::io::Path(), zelto::Handle(),
                                            emptyBlock, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // No items, so 0 times 8 bytes.
    EXPECT_EQ(owner.client.mUploads.back()->mFileInfo->mSize, 0u);
    // Taken so that the refused offer below can be shown to send no packet.
    const std::size_t sent = owner.sink.Packets().size();
    zelto::Handle notDir;
    EXPECT_EQ(owner.client.AddSendDirectory(hx::io::Path(dir.file("a.txt"), false), hx::io::Path(), zelto::Handle(),
                                            notDir, FileTransferClient::UserTokenPtr()),
              hx::hx_CouldNotOpenDirectory);
    EXPECT_EQ(owner.sink.Packets().size(), sent);
    EXPECT_EQ(owner.client.mUploads.size(), 6u);
}

// Each served segment must equal, byte for byte, what Python's zlib makes of the same part of the
// file, so a change of compression settings or flush mode shows up here.
TEST(FileTransferOfferTest, SegmentsAreZlibStreamsOfTheirOwn) {
    hx_test::TempDir dir;
    Owner owner;
    // Segments are 128 KiB (131072 bytes). 0x20000 is exactly one segment, so index 1 is the empty
    // one after it. 300000 is two whole segments plus 37856 bytes, so index 3 is already past the
    // end.
    struct Case {
        std::size_t size;
        std::vector<int> indices;
    } const cases[] = {{0, {0}}, {0x20000, {0, 1}}, {300000, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir.file("f" + std::to_string(c.size));
        hx_test::WriteFile(path, RandomBytes(c.size, static_cast<unsigned>(c.size)));
        zelto::Handle block;
        ASSERT_EQ(owner.client.AddSendFile(hx::io::Path(path, true), hx::io::Path(), zelto::Handle(), block,
                                           FileTransferClient::UserTokenPtr()),
                  hx::NoError);
        const std::vector<std::string> want = PythonSegments(path, c.indices);
        for (std::size_t i = 0; i < c.indices.size(); ++i) {
            // Acknowledges the segment before the one requested, which makes the first request
            // carry -1.
            const std::vector<Reply> replies = owner.Read(block, c.indices[i], c.indices[i] - 1);
            ASSERT_EQ(replies.size(), 1u);
            const Reply& r = replies[0];
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.index, c.indices[i]);
            EXPECT_EQ(r.block, block);
            EXPECT_EQ(r.handle, owner.manager.GetOwnHandle());
            EXPECT_EQ(r.data, want[i]) << "segment " << c.indices[i];
            // The header on every segment shows that each one starts a stream of its own and can
            // be inflated without the segments before it.
            EXPECT_EQ(r.data.substr(0, 2), "\x68\x05");
            // The end of a flush, not of a finished stream: no checksum follows.
            EXPECT_EQ(r.data.substr(r.data.size() - 4), std::string("\0\0\xff\xff", 4));
            // Pointer equality: the segment travels with the upload's own properties, the ones a
            // cancelled read marks.
            EXPECT_EQ(r.properties, owner.client.mUploads.back()->mTransportProperties);
            EXPECT_EQ(r.properties->GetPriority(), 7);
        }
        // The empty segments: of an empty file, and past a whole 128 KiB.
        if (c.size == 0) {
            EXPECT_EQ(owner.Read(block, 0)[0].data, kEmptySegment);
        }
        if (c.size == 0x20000) {
            EXPECT_EQ(owner.Read(block, 1)[0].data, kEmptySegment);
        }
        // The final acknowledgement gets no answer.
        EXPECT_TRUE(owner.Read(block, -1, static_cast<std::int32_t>(c.indices.back())).empty());
    }

    // An unknown block: an error answer at the reply priority, and a line.
    hx_test::LogCapture log(hx::LogError);
    const std::vector<Reply> unknown = owner.Read(zelto::Handle(0x07000001, 0x2A), 3);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].error, hx::hx_WrongParameter);
    EXPECT_EQ(unknown[0].index, 3);
    EXPECT_EQ(unknown[0].handle, owner.manager.GetOwnHandle());
    EXPECT_EQ(unknown[0].block, zelto::Handle(0x07000001, 0x2A));
    EXPECT_TRUE(unknown[0].data.empty());
    // With no upload to take properties from, the error goes out with the client's general reply
    // properties.
    EXPECT_EQ(unknown[0].properties, owner.client.mReplyProperties);
    // For a known block an index of -1 is a final acknowledgement and stays unanswered; for an
    // unknown one even that gets the error.
    EXPECT_EQ(owner.Read(zelto::Handle(0x07000001, 0x2A), -1).size(), 1u);
    EXPECT_TRUE(log.WaitFor("received an read-request for an non-existing file handle!"));

    // A directory read past its items is an empty segment.
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
    hx_test::WriteFile(dir.file("d/x"), "x");
    zelto::Handle dirBlock;
    ASSERT_EQ(owner.client.AddSendDirectory(hx::io::Path(dir.file("d"), false), hx::io::Path(), zelto::Handle(),
                                            dirBlock, FileTransferClient::UserTokenPtr()),
              hx::NoError);
    const std::vector<Reply> items = owner.Read(dirBlock, 0);
    ASSERT_EQ(items.size(), 1u);
    char inflated[8];
    hx::CompressState state;
    hx::mem::MemoryAtomList data;
    data.push_back(items[0].data.data(), static_cast<std::uint32_t>(items[0].data.size()));
    EXPECT_EQ(service_layer::InflateSegment(state, data, 8, inflated), hx::NoError);
    // The directory is added before its contents, so the last upload is the single item x.
    const zelto::Handle item = owner.client.mUploads.back()->mFileInfo->mBlockHandle;
    EXPECT_EQ(std::string(inflated, 8), HandleBytes(item));
    // The largest index guards the offset arithmetic: 0x7FFFFFFF times 131072 needs 64 bits, and
    // in 32 signed bits it would wrap to -131072, before the start of the list.
    for (std::int32_t past : {1, 5000, 0x7FFFFFFF}) {
        const std::vector<Reply> r = owner.Read(dirBlock, past);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].error, 0);
        EXPECT_EQ(r[0].data, kEmptySegment);
    }
}

// Every change is made between two reads of one block, so the comparison with the offered file has
// to happen again on each read and not just at the offer.
TEST(FileTransferOfferTest, AFileChangedSinceItsOfferIsAnsweredWithAMismatch) {
    hx_test::TempDir dir;
    Owner owner;
    // 200000 bytes span two segments, so index 1 lies inside the file as it was offered.
    const std::string original = RandomBytes(200000, 3);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    } const cases[] = {
        {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); }},
        {"grown", [&](const std::string& p) { hx_test::WriteFile(p, original + "more"); }},
        {"replaced", [&](const std::string& p) {
             // The new file has the same size and bytes, and the rename puts it under the old
             // name. Neither length nor content can tell the two apart, yet a mismatch is
             // expected.
             hx_test::WriteFile(p + ".new", original);
             ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
         }},
        {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        hx_test::WriteFile(path, original);
        zelto::Handle block;
        ASSERT_EQ(owner.client.AddSendFile(hx::io::Path(path, true), hx::io::Path(), zelto::Handle(), block,
                                           FileTransferClient::UserTokenPtr()),
                  hx::NoError);
        // Proves the block was readable beforehand, so the error that follows comes from the
        // change.
        ASSERT_EQ(owner.Read(block, 0)[0].error, 0);
        c.change(path);
        const std::vector<Reply> r = owner.Read(block, 1, 0);
        ASSERT_EQ(r.size(), 1u);
        // A removed file cannot be opened at all and so reports a read error; the other three can
        // be opened but no longer match.
        EXPECT_EQ(r[0].error, std::string(c.name) == "removed" ? hx::hx_CouldNotReadFile : hx::dl_ContentMismatch);
        EXPECT_TRUE(r[0].data.empty());
        EXPECT_EQ(r[0].index, 1);
    }
}

TEST(FileTransferOfferTest, ASourceBeyond2GiBIsServedFromItsOwnOffsets) {
    hx_test::TempDir dir;
    Owner owner;
    const std::string path = dir.file("sparse");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Leaves a hole of 2 GiB that takes up next to no disk space where the file system supports
    // sparse files; the five bytes at the end are the real data.
    ASSERT_EQ(::ftruncate(fd, (1ll << 31) + 5), 0);
    ASSERT_EQ(::pwrite(fd, "ABCDE", 5, 1ll << 31), 5);
    ::close(fd);
    zelto::Handle block;
    ASSERT_EQ(owner.client.AddSendFile(hx::io::Path(path, true), hx::io::Path(), zelto::Handle(), block,
                                       FileTransferClient::UserTokenPtr()),
              hx::NoError);
    EXPECT_EQ(owner.client.mUploads.back()->mFileInfo->mSize, 2147483653ull);
    // 2147483653 bytes are 16384 whole segments of 131072 plus 5 bytes, hence 16385.
    EXPECT_EQ(owner.client.mUploads.back()->mFileInfo->GetNumberSegments(), 16385u);
    // Segment 16384 starts at 16384 times 131072 = 2^31, one more than a signed 32-bit offset can
    // hold.
    const std::vector<Reply> r = owner.Read(block, 16384, 16383);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].error, 0);
    hx::mem::MemoryAtomList data;
    data.push_back(r[0].data.data(), static_cast<std::uint32_t>(r[0].data.size()));
    char tail[5];
    hx::CompressState state;
    ASSERT_EQ(service_layer::InflateSegment(state, data, 5, tail), hx::NoError);
    // The rest of the file reads as zeros, so a wrapped or truncated offset could not yield these
    // letters.
    EXPECT_EQ(std::string(tail, 5), "ABCDE");
}

TEST(FileTransferOfferTest, OfferedTreesStayInsideAndKeepNoFilesOpen) {
    hx_test::TempDir dir;
    Owner owner;
    // A link to the tree's own parent and one to a file outside it.
    const std::string tree = dir.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/inner").c_str(), 0755), 0);
    hx_test::WriteFile(tree + "/inner/file", "inside");
    hx_test::WriteFile(dir.file("secret"), "outside");
    // The target is resolved from inner, so up leads back to tree; a walk that followed it would
    // go round through inner/up again and again.
    ASSERT_EQ(::symlink("..", (tree + "/inner/up").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("secret").c_str(), (tree + "/inner/leak").c_str()), 0);
    zelto::Handle block;
    ASSERT_EQ(owner.client.AddSendDirectory(hx::io::Path(tree, false), hx::io::Path(), zelto::Handle(), block,
                                            FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // tree, inner, file: the links keep their item handles and are not offered.
    EXPECT_EQ(owner.client.mUploads.size(), 3u);
    for (const auto& u : owner.client.mUploads) EXPECT_EQ(u->mLocalPath.find("secret"), std::string::npos);
    // Uploads stand in the order tree, inner, file, because a folder is added before what it
    // contains.
    const auto inner = std::next(owner.client.mUploads.begin());
    // file, up and leak: both links keep a place in the list, as the FIFO does in the first test.
    EXPECT_EQ((*inner)->mItemHandles.size(), 3u);

    const auto file = std::prev(owner.client.mUploads.end());
    const std::vector<Reply> r = owner.Read((*file)->mFileInfo->mBlockHandle, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error, 0);

    // 10,000 files (offered by a client with no peer): no descriptor stays open.
    const std::string many = dir.file("many");
    ASSERT_EQ(::mkdir(many.c_str(), 0755), 0);
    for (int i = 0; i < 10000; ++i) hx_test::WriteFile(many + "/f" + std::to_string(i), "x");
    hx::ZeltoHandleManager manager;
    FileTransferClient lone(manager);
    // Taken after the client exists, so descriptors it opens for itself are not counted as a leak.
    // A descriptor used for the listing itself weighs equally in both counts.
    const std::size_t before = OpenDescriptors();
    zelto::Handle manyBlock;
    ASSERT_EQ(lone.AddSendDirectory(hx::io::Path(many, false), hx::io::Path(), zelto::Handle(), manyBlock,
                                    FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // The folder itself plus its 10000 files.
    EXPECT_EQ(lone.mUploads.size(), 1u + 10000);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(FileTransferOfferTest, ACancelledReadKeepsTheBlockAndAWithdrawnOneGoes) {
    hx_test::TempDir dir;
    Owner owner;
    hx_test::WriteFile(dir.file("a"), RandomBytes(300000, 9));
    zelto::Handle block;
    ASSERT_EQ(owner.client.AddSendFile(hx::io::Path(dir.file("a"), true), hx::io::Path(), zelto::Handle(), block,
                                       FileTransferClient::UserTokenPtr()),
              hx::NoError);
    // Held by the test from here on, so the same object can be checked after the cancel and
    // compared with the one on a later reply.
    const auto properties = owner.client.mUploads.back()->mTransportProperties;
    // Call number 8 is CancelReadBlock: the requester's handle, then the block.
    serial_test::PacketPtr cancel = PacketOf(std::string("\0\0\0\0\0\x08", 6) + HandleBytes(zelto::Handle(9, 9)) +
                                             HandleBytes(block));
    owner.client.WriteEvent(cancel);
    // The cancel marks the upload's properties but leaves the offer in place, so the read below is
    // still answered with data.
    EXPECT_TRUE(properties->IsCanceled());
    EXPECT_EQ(owner.client.EnumerateLocalBlocks().size(), 1u);
    const std::vector<Reply> r = owner.Read(block, 1, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error, 0);
    EXPECT_EQ(r[0].properties, properties);

    // Cancelling an unknown read changes nothing; withdrawing sends RemoveLink.
    serial_test::PacketPtr stranger = PacketOf(std::string("\0\0\0\0\0\x08", 6) + HandleBytes(zelto::Handle(9, 9)) +
                                               HandleBytes(zelto::Handle(0x07000001, 99)));
    owner.client.WriteEvent(stranger);
    owner.client.CancelSendFile(zelto::Handle(0x07000001, 99));
    EXPECT_EQ(owner.client.EnumerateLocalBlocks().size(), 1u);
    owner.client.CancelSendFile(block);
    EXPECT_TRUE(owner.client.EnumerateLocalBlocks().empty());
    // Call number 3 is RemoveLink, which carries just the block handle. As the last packet sent,
    // it belongs to the withdrawal and not to the unknown handle before it.
    EXPECT_EQ(Bytes(*owner.sink.Packets().back()), std::string("\0\0\0\0\0\x03", 6) + HandleBytes(block));
    // Once withdrawn, the block is answered like one that was never offered.
    EXPECT_EQ(owner.Read(block, 2)[0].error, hx::hx_WrongParameter);
}

}  // namespace
