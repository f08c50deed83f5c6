// The clipboard client against a control that stands for the local
// clipboard: offering (one zlib stream, checked by Python's zlib), serving
// shared slices of the kept bytes, the states of a download, the faults a
// peer's replies can carry, the bounds on a peer's word and what may be
// inserted.

#include <gtest/gtest.h>

#include "BlockLoopback.h"
#include "transfer/BlockSegments.h"
#include "ClipboardFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "mem/MemoryAtom.h"

namespace {

using namespace clip_test;
using block_test::ClipDomain;
using block_test::Received;

std::string Text(std::size_t size, unsigned seed) {
    // Printable ASCII of little redundancy: compresses to about 80 %.
    std::string text(size, ' ');
    unsigned x = seed;
    for (char& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(' ' + (x >> 16) % 95);
    }
    return text;
}

// An offering client joined with a peer domain that reads from it; each
// side's calls reach the other on a delivery thread of the join.
struct Offering {
    Offering() : client(handles, &FakeControl::Make), peer(peerHandles), join(client, peer) {
        handles.SetOwnHandle(zelto::Handle(0x01000001, 0x00ABCDEF));
        join.Connect();
    }
    // Returns once each side has taken every call the other sent so far.
    void Settle() { EXPECT_TRUE(join.Settle()) << "a delivery thread does not run"; }
    // What the peer got, once settled.
    std::vector<Received> PeerGot() {
        Settle();
        return peer.Got();
    }
    std::vector<Received> Replies() {
        std::vector<Received> out;
        for (const Received& r : PeerGot())
            if (r.call == "WriteBlock") out.push_back(r);
        return out;
    }
    hx::ZeltoHandleManager handles, peerHandles;
    ClipboardClient client;
    ClipDomain peer;
    Join join;
};

// A downloading client joined with a peer domain that offers and answers
// as the test says; each side's calls reach the other on a delivery thread
// of the join, and the helpers below return once they have been taken.
struct Downloading {
    Downloading() : client(handles, &FakeControl::Make), peer(peerHandles), signals(client), join(client, peer) {
        peerHandles.SetOwnHandle(zelto::Handle(0x01000002, 2));
        join.Connect();
    }
    void Settle() { EXPECT_TRUE(join.Settle()) << "a delivery thread does not run"; }
    std::vector<Received> PeerGot() {
        Settle();
        return peer.Got();
    }
    // Offers a list from the peer with the given content and compressed
    // bytes; returns its handle.
    zelto::Handle Offer(const std::vector<ClipboardRMI::ClipboardContent>& formats, std::uint32_t compressed) {
        FormatListPtr list(new FormatList(&peer));
        list->mBlockHandle = peerHandles.NewBlockHandle();
        list->mOwnerHandle = peerHandles.GetOwnHandle();
        list->mFormats = formats;
        list->mCompressedSize = compressed;
        EXPECT_EQ(peer.SendAddLink(list), hx::NoError);
        Settle();
        return list->mBlockHandle;
    }
    // A text snapshot of text, deflated; its handle, the bytes kept in *bytes.
    zelto::Handle OfferText(const std::string& text, hx::mem::MemoryAtomList* bytes) {
        hx::CompressState state;
        service_layer::DeflateSegment(state, text.data(), static_cast<std::uint32_t>(text.size()), *bytes);
        ClipboardRMI::ClipboardContent entry;
        entry.mFormat = ClipboardRMI::kFormatText;
        entry.mSize = static_cast<std::uint32_t>(text.size());
        return Offer({entry}, bytes->size());
    }
    // The ReadBlock pairs the peer got for block.
    std::vector<std::pair<int, int>> Reads(const zelto::Handle& block) {
        std::vector<std::pair<int, int>> out;
        for (const Received& r : PeerGot())
            if (r.call == "ReadBlock" && r.handles[1] == block) out.emplace_back(r.first, r.second);
        return out;
    }
    // Answers segment index of bytes from the peer.
    void Answer(const zelto::Handle& block, std::int32_t index, const hx::mem::MemoryAtomList& bytes,
                hx::ErrorID error = hx::NoError) {
        hx::mem::MemoryAtomList rest(bytes);
        rest.pop_front(static_cast<std::uint32_t>(std::min<std::uint64_t>(rest.size(), index * 0x20000ull)));
        hx::mem::MemoryAtomList segment;
        rest.peek_front(segment, std::min<std::uint32_t>(0x20000, rest.size()));
        peer.SendWriteBlock(peerHandles.GetOwnHandle(), block, error, index,
                            error == hx::NoError ? segment : hx::mem::MemoryAtomList());
        Settle();
    }
    int Calls(const std::string& name) {
        int n = 0;
        for (const Received& r : PeerGot()) n += r.call == name ? 1 : 0;
        return n;
    }
    hx::ZeltoHandleManager handles, peerHandles;
    ClipboardClient client;
    ClipDomain peer;
    Signals signals;
    Join join;
};

ClipboardRMI::ClipboardContent TextEntry(std::uint32_t size) {
    ClipboardRMI::ClipboardContent e;
    e.mFormat = ClipboardRMI::kFormatText;
    e.mSize = size;
    return e;
}

TEST(ClipboardClientTest, OffersAreOneStreamUnderFreshHandles) {
    Offering o;
    EXPECT_TRUE(o.client.CacheAndLinkCurrentClipboard().IsNone());
    EXPECT_TRUE(o.PeerGot().empty());
    EXPECT_TRUE(o.client.mLocalBlocks.empty());

    const std::string text = "hello, clipboard " + Text(5000, 1);
    ControlOf(o.client).Set(text);
    const zelto::Handle first = o.client.CacheAndLinkCurrentClipboard();
    const zelto::Handle second = o.client.CacheAndLinkCurrentClipboard();
    EXPECT_EQ(first.first >> 24, 0x07u);
    EXPECT_EQ(first.first, 0x07ABCDEFu);
    EXPECT_EQ(second.first, first.first);
    EXPECT_EQ(second.second, first.second + 1);
    ASSERT_EQ(o.PeerGot().size(), 2u);
    const FormatList& offered = dynamic_cast<const FormatList&>(*o.PeerGot()[0].records[0]);
    EXPECT_EQ(offered.mBlockHandle, first);
    EXPECT_EQ(offered.mOwnerHandle, o.handles.GetOwnHandle());
    EXPECT_EQ(offered.GetContentSize(), text.size());

    // The kept bytes: one stream, ending in a sync flush, that Python inflates to the text.
    const std::string kept = block_test::Bytes(*o.client.mLocalBlocks.at(first).mBuffer);
    EXPECT_EQ(offered.mCompressedSize, kept.size());
    EXPECT_EQ(kept.substr(kept.size() - 4), std::string("\0\0\xff\xff", 4));
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("kept"), kept);
    EXPECT_EQ(hx_test::CommandOutput("/usr/bin/python3 -c \"import sys, zlib; "
                                     "sys.stdout.buffer.write(zlib.decompressobj(14).decompress("
                                     "open(sys.argv[1], 'rb').read()))\" " + dir.file("kept")),
              text);
}

TEST(ClipboardClientTest, SegmentsAreSlicesOfTheKeptBytes) {
    Offering o;
    serial_test::RecordingSink tap;
    o.client.ConnectSink(o.client.GetChannelId(), tap);
    ControlOf(o.client).Set(Text(375000, 2));
    const zelto::Handle block = o.client.CacheAndLinkCurrentClipboard();
    const ClipboardClient::Entry& kept = o.client.mLocalBlocks.at(block);
    const std::uint32_t size = kept.mBuffer->size();
    ASSERT_GT(size, 0x40000u);
    ASSERT_LT(size, 0x60000u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(o.peer.SendReadBlock(kept.mList->mOwnerHandle, block, i, i - 1), hx::NoError);
    o.Settle();
    const std::vector<Received> replies = o.Replies();
    ASSERT_EQ(replies.size(), 3u);
    const std::string all = block_test::Bytes(*kept.mBuffer);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(replies[i].error, hx::NoError);
        EXPECT_EQ(replies[i].first, i);
        EXPECT_EQ(replies[i].data, all.substr(i * 0x20000, 0x20000)) << i;
        EXPECT_EQ(replies[i].handles[0], kept.mList->mOwnerHandle);
    }
    EXPECT_EQ(replies[2].data.size(), size - 0x40000);
    // Describing an offered block writes no estimate.
    unsigned long long estimate = 7;
    ASSERT_TRUE(o.client.GetBlockProperties(block, &estimate, nullptr));
    EXPECT_EQ(estimate, 7u);
    // The reply's data atoms lie inside the kept blocks: nothing was copied.
    const serial_test::PacketPtr last = tap.Packets().back();
    const char* first = last->last_atom()->mData;
    bool inside = false;
    for (const hx::mem::MemoryAtom* a = kept.mBuffer->first_atom(); a; a = a->mNext.get())
        inside = inside || (first >= a->mData && first < a->mData + a->mLength);
    EXPECT_TRUE(inside);

    // Indices outside the kept bytes, and a block not offered.
    for (std::int32_t bad : {-1, 3, 1000000}) {
        ASSERT_EQ(o.peer.SendReadBlock(kept.mList->mOwnerHandle, block, bad, 0), hx::NoError);
        o.Settle();
        EXPECT_EQ(o.Replies().back().error, hx::hx_InvalidOffset) << bad;
        EXPECT_TRUE(o.Replies().back().data.empty());
    }
    ASSERT_EQ(o.peer.SendReadBlock(zelto::Handle(5, 5), zelto::Handle(0x07000001, 77), 0, -1), hx::NoError);
    o.Settle();
    EXPECT_EQ(o.Replies().back().error, hx::dl_FileCanceledByPeer);
    EXPECT_EQ(o.Replies().back().handles[0], zelto::Handle(5, 5));
    // Withdrawn: RemoveLink goes out, the block is gone.
    o.client.UnlinkClipboard(block);
    EXPECT_EQ(o.PeerGot().back().call, "RemoveLink");
    EXPECT_TRUE(o.client.EnumerateLocalBlocks().empty());
    o.client.DisconnectSink(o.client.GetChannelId(), tap);
}

TEST(ClipboardClientTest, ADownloadMovesThroughItsStates) {
    Downloading d;
    // About 300,000 bytes compressed: three segments.
    const std::string text = Text(370000, 3);
    hx::mem::MemoryAtomList bytes;
    const zelto::Handle block = d.OfferText(text, &bytes);
    ASSERT_GT(bytes.size(), 0x40000u);
    EXPECT_EQ(d.signals.Names(), std::vector<std::string>{"mounted"});
    EXPECT_EQ(d.client.RequestSharedClipboard(zelto::Handle(0x07000001, 999)), hx::dl_ContentMismatch);

    // Running: a second request sends nothing.
    ASSERT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(d.client.RequestSharedClipboard(block), hx::dl_AlreadyInProgress);
    EXPECT_EQ(d.Reads(block), (std::vector<std::pair<int, int>>{{0, -1}}));
    // The estimate follows the bytes buffered; a local block tells nothing.
    unsigned long long estimate = 7;
    d.client.GetBlockProperties(block, &estimate, nullptr);
    EXPECT_EQ(estimate, 0u);
    d.Answer(block, 0, bytes);
    d.Answer(block, 1, bytes);
    EXPECT_EQ(d.signals.Names(), std::vector<std::string>{"mounted"}) << "ended before the last segment";
    d.Answer(block, 2, bytes);
    EXPECT_EQ(d.Reads(block), (std::vector<std::pair<int, int>>{{0, -1}, {1, 0}, {2, 1}}));
    EXPECT_EQ(d.signals.Names(), (std::vector<std::string>{"mounted", Ended(hx::NoError)}));
    ASSERT_EQ(d.client.UseClipboard(block), hx::NoError);
    EXPECT_EQ(ControlOf(d.client).Inserted().back(), text);
    // Complete: asked again, it ends at once and reads nothing.
    EXPECT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(d.signals.Names().back(), Ended(hx::NoError));
    EXPECT_EQ(d.Reads(block).size(), 3u);

    // Cancelled when complete, the bytes go: Use fails, a request starts at 0.
    EXPECT_EQ(d.client.CancelSharedClipboardDownLoad(block), hx::NoError);
    EXPECT_EQ(d.client.UseClipboard(block), hx::hx_InvalidOffset);
    ASSERT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(d.Reads(block).back(), std::make_pair(0, -1));
    // Cancelled while running: CancelReadBlock, and dl_FileCanceled.
    EXPECT_EQ(d.client.CancelSharedClipboardDownLoad(block), hx::NoError);
    EXPECT_EQ(d.PeerGot().back().call, "CancelReadBlock");
    EXPECT_EQ(d.PeerGot().back().handles[0], d.peerHandles.GetOwnHandle());
    EXPECT_EQ(d.signals.Names().back(), Ended(hx::dl_FileCanceled));
    EXPECT_EQ(d.client.CancelSharedClipboardDownLoad(zelto::Handle(0x07000001, 999)), hx::dl_ContentMismatch);
    EXPECT_EQ(d.client.UseClipboard(zelto::Handle(0x07000001, 999)), hx::dl_FileNotOpen);

    // A compressed size of 0 ends at once; a known handle mounts once.
    const zelto::Handle empty = d.Offer({TextEntry(0)}, 0);
    d.signals.Clear();
    ASSERT_EQ(d.client.RequestSharedClipboard(empty), hx::NoError);
    EXPECT_EQ(d.signals.Names(), std::vector<std::string>{Ended(hx::NoError)});
    EXPECT_TRUE(d.Reads(empty).empty());
    FormatListPtr again(new FormatList(&d.peer));
    again->mBlockHandle = empty;
    d.signals.Clear();
    ASSERT_EQ(d.peer.SendAddLink(again), hx::NoError);
    d.Settle();
    EXPECT_TRUE(d.signals.Got().empty());

    // The estimate: content 1000, compressed 400, 200 buffered gives 500.
    const zelto::Handle part = d.Offer({TextEntry(1000)}, 400);
    ASSERT_EQ(d.client.RequestSharedClipboard(part), hx::NoError);
    estimate = 7;
    d.client.GetBlockProperties(part, &estimate, nullptr);
    EXPECT_EQ(estimate, 0u);
    d.client.mRemoteBlocks.at(part).mBuffer->push_back(std::string(200, 'x').data(), 200);
    d.client.GetBlockProperties(part, &estimate, nullptr);
    EXPECT_EQ(estimate, 500u);

    // Withdrawn while running: unmounted, then dl_FileCanceledByPeer.
    d.signals.Clear();
    ASSERT_EQ(d.peer.SendRemoveLink(part), hx::NoError);
    d.Settle();
    EXPECT_EQ(d.signals.Names(), (std::vector<std::string>{"unmounted", Ended(hx::dl_FileCanceledByPeer)}));
    EXPECT_TRUE(d.client.mPendingDownloads.empty());
}

TEST(ClipboardClientTest, WithdrawalsTakeExactlyTheirBlocks) {
    Downloading d;
    const zelto::Handle mine = d.Offer({TextEntry(5)}, 12);
    FormatListPtr other(new FormatList(&d.peer));
    other->mBlockHandle = zelto::Handle(0x07000009, 1);
    other->mOwnerHandle = zelto::Handle(0x01000009, 9);
    ASSERT_EQ(d.peer.SendAddLink(other), hx::NoError);
    ASSERT_EQ(d.peer.SendRemoveAllLinks(d.peerHandles.GetOwnHandle()), hx::NoError);
    d.Settle();
    EXPECT_EQ(d.client.EnumerateRemoteBlocks(), (service_layer::BlockTransferRMI::HandleList{other->mBlockHandle}));
    EXPECT_EQ(d.signals.Got().back(), std::make_pair(std::string("unmounted"), mine));
    // The last receiver's end withdraws what is left.
    d.client.DisconnectAll(d.client.GetChannelId());
    d.peer.DisconnectAll(d.peer.GetChannelId());
    EXPECT_TRUE(d.client.EnumerateRemoteBlocks().empty());
    EXPECT_EQ(d.signals.Got().back(), std::make_pair(std::string("unmounted"), other->mBlockHandle));
}

// What a peer's replies can do wrong.
TEST(ClipboardClientTest, FaultyRepliesEndTheDownloadAndAllowAFreshStart) {
    Downloading d;
    const std::string text = Text(200000, 4);
    hx::mem::MemoryAtomList bytes;
    const zelto::Handle block = d.OfferText(text, &bytes);
    hx_test::LogCapture log(hx::LogError);

    // A reply to another index is dropped; the download goes on.
    ASSERT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
    d.Answer(block, 1, bytes);
    EXPECT_TRUE(log.WaitFor("dropped clipboard segment 1 while waiting for 0"));
    EXPECT_EQ(d.client.mPendingDownloads.size(), 1u);

    // An error: the buffer goes, and the next request starts at 0 (F11).
    d.Answer(block, 0, bytes, hx::hx_CouldNotReadFile);
    EXPECT_EQ(d.signals.Names().back(), Ended(hx::hx_CouldNotReadFile));
    EXPECT_FALSE(d.client.mRemoteBlocks.at(block).mBuffer);
    ASSERT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(d.Reads(block).back(), std::make_pair(0, -1));

    // More bytes than announced end it with dl_ContentMismatch (F10).
    hx::mem::MemoryAtomList more(bytes);
    more.push_back("overflow", 8);
    d.Answer(block, 0, more);
    d.peer.SendWriteBlock(d.peerHandles.GetOwnHandle(), block, hx::NoError, 1, more);
    d.Settle();
    EXPECT_EQ(d.signals.Names().back(), Ended(hx::dl_ContentMismatch));
    EXPECT_TRUE(d.client.mPendingDownloads.empty());
    EXPECT_EQ(d.client.UseClipboard(block), hx::hx_InvalidOffset);
    // Completed again properly, it is used.
    ASSERT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
    d.Answer(block, 0, bytes);
    d.Answer(block, 1, bytes);
    EXPECT_EQ(d.signals.Names().back(), Ended(hx::NoError));
    EXPECT_EQ(d.client.UseClipboard(block), hx::NoError);
    EXPECT_EQ(ControlOf(d.client).Inserted().back(), text);
}

TEST(ClipboardClientTest, APeersWordIsBoundedAndOnlyPlainTextIsInserted) {
    Downloading d;
    ClipboardRMI::ClipboardContent rtf = TextEntry(10);
    rtf.mFormat = 0xC0DE;
    rtf.mName = "Rich Text Format";
    ClipboardRMI::ClipboardContent longName = TextEntry(10);
    longName.mName = std::string(257, 'n');
    const std::vector<std::pair<std::vector<ClipboardRMI::ClipboardContent>, std::uint32_t>> refused = {
        {{TextEntry(8388609)}, 1000},
        {{TextEntry(1000)}, 1000 + 125 + 65},
        {std::vector<ClipboardRMI::ClipboardContent>(17, TextEntry(1)), 10},
        {{longName}, 10},
        {{TextEntry(0xFFFFFFFF), TextEntry(2)}, 10},
    };
    for (const auto& r : refused) {
        const zelto::Handle block = d.Offer(r.first, r.second);
        const int reads = d.Calls("ReadBlock");
        EXPECT_EQ(d.client.RequestSharedClipboard(block), hx::dl_ContentMismatch);
        EXPECT_EQ(d.Calls("ReadBlock"), reads);
        EXPECT_FALSE(d.client.mRemoteBlocks.at(block).mBuffer);
    }
    // At the bounds it is taken.
    const zelto::Handle edge = d.Offer({TextEntry(1000)}, 1000 + 125 + 64);
    EXPECT_EQ(d.client.RequestSharedClipboard(edge), hx::NoError);
    EXPECT_EQ(d.client.CancelSharedClipboardDownLoad(edge), hx::NoError);

    // Complete snapshots that are not one plain-text entry of UTF-8, or
    // whose bytes do not inflate to the content size, are not inserted.
    auto complete = [&](const std::vector<ClipboardRMI::ClipboardContent>& formats, const std::string& content,
                        std::int64_t announced) {
        hx::CompressState state;
        hx::mem::MemoryAtomList bytes;
        service_layer::DeflateSegment(state, content.data(), static_cast<std::uint32_t>(content.size()), bytes);
        std::vector<ClipboardRMI::ClipboardContent> f = formats;
        if (announced >= 0) f[0].mSize = static_cast<std::uint32_t>(announced);
        const zelto::Handle block = d.Offer(f, bytes.size());
        EXPECT_EQ(d.client.RequestSharedClipboard(block), hx::NoError);
        d.Answer(block, 0, bytes);
        return block;
    };
    struct Case {
        const char* name;
        std::vector<ClipboardRMI::ClipboardContent> formats;
        std::string content;
        std::int64_t announced;
        hx::ErrorID result;
    } const cases[] = {
        {"two entries", {TextEntry(3), TextEntry(2)}, "abcde", -1, hx::dl_ContentMismatch},
        {"not text", {rtf}, "0123456789", -1, hx::dl_ContentMismatch},
        {"not UTF-8", {TextEntry(4)}, "a\xff\xfe" "b", -1, hx::dl_ContentMismatch},
        {"overlong UTF-8", {TextEntry(2)}, "\xc0\xaf", -1, hx::dl_ContentMismatch},
        {"shorter than told", {TextEntry(0)}, "hello", 6, hx::dl_CompressionError},
        {"longer than told", {TextEntry(0)}, "hello", 4, hx::dl_CompressionError},
        {"a\xc3\xa9\xe2\x82\xac", {TextEntry(6)}, "a\xc3\xa9\xe2\x82\xac", -1, hx::NoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t inserted = ControlOf(d.client).Inserted().size();
        const zelto::Handle block = complete(c.formats, c.content, c.announced);
        EXPECT_EQ(d.client.UseClipboard(block), c.result);
        EXPECT_EQ(ControlOf(d.client).Inserted().size(), inserted + (c.result == hx::NoError ? 1 : 0));
    }
}

TEST(ClipboardClientTest, ALocalTextAbove8MiBIsNotOfferedAndLoggedOncePerChange) {
    Offering o;
    hx_test::LogCapture log(hx::LogError);
    ControlOf(o.client).Set(std::string(8388609, 'x'));
    EXPECT_TRUE(o.client.CacheAndLinkCurrentClipboard().IsNone());
    EXPECT_TRUE(o.client.CacheAndLinkCurrentClipboard().IsNone());
    ControlOf(o.client).Set(std::string(8388610, 'y'));
    EXPECT_TRUE(o.client.CacheAndLinkCurrentClipboard().IsNone());
    HX_LOG(hx::LogError) << "end of the refusals" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of the refusals"));
    const std::string all = log.Text();
    EXPECT_NE(all.find("clipboard text too large: 8388609"), std::string::npos);
    EXPECT_EQ(all.find("clipboard text too large: 8388609"), all.rfind("clipboard text too large: 8388609"));
    EXPECT_NE(all.find("clipboard text too large: 8388610"), std::string::npos);
    EXPECT_TRUE(o.PeerGot().empty());
    // 8 MiB exactly is offered.
    ControlOf(o.client).Set(std::string(8388608, 'z'));
    EXPECT_FALSE(o.client.CacheAndLinkCurrentClipboard().IsNone());
}

TEST(ClipboardClientTest, CustomFormatsAreNamedNeutrally) {
    EXPECT_EQ(ClipboardClient::GetCustomFormats(),
              (std::set<std::string>{"Rich Text Format", "AppInternalFormat/2003"}));
}

}  // namespace
