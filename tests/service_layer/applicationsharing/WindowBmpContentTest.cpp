// The bitmap content: identity in every store, its full state and call
// numbering between a capturing and a painting domain, its calls and their
// priority, the sink bookkeeping of construction, Compare, LockOutput with
// and without the painting layer, and content references a peer gets wrong.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FullLog.h"
#include "LogCapture.h"
#include "ContentBindingCheck.h"
#include "SetRegionCall.h"
#include "WindowTestDomain.h"

namespace {

using namespace service_layer;
using bmp_processing::LAYER;
using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;
using serial_test::Bytes;
using serial_test::Hex;
typedef WindowTypeStore4Client_w_Capturing::BmpContent SentContent;
typedef WindowTypeStore4Client_w_Paint::BmpContent PaintContent;

const char kSinkAdded[] = "starts afresh for a new sink";

using window_test::IdBytes;

void PutTile(LayeredBitmapEx& bitmap, hx::Point at, LAYER layer, bmp_processing::COLOR_GROUP type) {
    bitmap.SetTile(at, layer, MicroTile::Create(type));
}

// Counts log pieces, not occurrences: a piece that holds the text twice still adds one.
int CountPieces(const hx_test::LogCapture& log, const std::string& text) {
    int count = 0;
    for (const auto& piece : log.Pieces())
        if (piece.text.find(text) != std::string::npos) ++count;
    return count;
}

template <class TS>
void ExpectIdentity() {
    // Contents built with a null domain are enough here, because only values set by construction
    // and the class's own ids are looked at.
    typename TS::BmpContent content(nullptr), second(nullptr);
    typename TS::EmfContent metafile(nullptr);
    window_test::ExpectContentBinding(content, 0x9C27, "WindowBmpContentRMI");
    // Two objects of one class must agree on the type id while the metafile content differs, so
    // the id belongs to the class. The address check below rules out an id taken from the object
    // itself.
    EXPECT_EQ(content.GetTypeId(), second.GetTypeId());
    EXPECT_NE(content.GetTypeId(), metafile.GetTypeId());
    EXPECT_NE(content.GetTypeId(), reinterpret_cast<std::intptr_t>(&content));
    EXPECT_EQ(content.mStateBitmap.GetSize(), hx::Point(0, 0));
    EXPECT_FALSE(content.mOutputLocked);
    EXPECT_EQ(content.mLayerBounds[3].second, 0u);
}

TEST(WindowBmpContent, RegistersUnderOneNameInEveryStore) {
    ASSERT_TRUE(WindowModelRegistered());
    // Every manager enters its own store's creator; the process-wide map has none.
    EXPECT_EQ(sl::Serial::GetClassId2Object().count(0x9C27), 0u);
    ExpectIdentity<WindowTypeStore4Client_w_Paint>();
    ExpectIdentity<WindowTypeStore4Client_w_Capturing>();
    ExpectIdentity<WindowTypeStore4Client_w_Recording>();
    ExpectIdentity<WindowTypeStore4Client_w_Paint_Capturing>();
    ExpectIdentity<WindowTypeStore4Client_w_Paint_Recording>();
    ExpectIdentity<WindowTypeStore4Client_w_Paint_Capturing_Recording>();

    // Stores whose contents have the same layers share a type id; the others differ.
    const std::int64_t ids[] = {
        WindowTypeStore4Client_w_Capturing::BmpContent::kBmpContentTypeId,
        WindowTypeStore4Client_w_Paint::BmpContent::kBmpContentTypeId,
        WindowTypeStore4Client_w_Recording::BmpContent::kBmpContentTypeId,
        WindowTypeStore4Client_w_Paint_Recording::BmpContent::kBmpContentTypeId,
    };
    // Compares the six distinct pairs of the four ids, so one equal pair is enough to fail.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j) EXPECT_NE(ids[i], ids[j]);
    // Adding capturing to a painting store leaves the type id unchanged, with or without
    // recording: ids[1] is the painting store's and ids[3] the one that paints and records.
    EXPECT_EQ(WindowTypeStore4Client_w_Paint_Capturing::BmpContent::kBmpContentTypeId, ids[1]);
    EXPECT_EQ(WindowTypeStore4Client_w_Paint_Capturing_Recording::BmpContent::kBmpContentTypeId, ids[3]);
}

// Joins a capturing sender to a painting receiver, so that what a test does to the sender's roots
// reaches the receiver as packets. Tests either act on the sender and look at Received(), or hand
// raw bytes to the receiver with Deliver().
class WindowBmpContentTest : public ::testing::Test,
                             protected window_test::JoinedDomains<WindowTypeStore4Client_w_Capturing,
                                                                  WindowTypeStore4Client_w_Paint> {
protected:
    WindowBmpContentTest() {
        // The second root is added before any test body runs, so the receiver already holds its
        // copy, last in mRoots, when a test starts.
        bare = sender.NewNode();
        sender.AddRoot(bare);
    }

    hx::smart_ptr::Ptr<SentContent> NewContent() { return hx::smart_ptr::MakePtr<SentContent>(&sender); }
    // The content the receiver's copy of the first root shows.
    PaintContent* Received() { return ReceivedAs<PaintContent>(); }

    // A second root that shows no content.
    Sender::NodePtr bare;
};

TEST_F(WindowBmpContentTest, TheFormIsTheReferenceAloneAndTheCallsFollowTheContentsId) {
    auto content = NewContent();
    const auto sent = SetRootContent(content);
    // An empty picture has no layer grid: its full state is the palette alone.
    ASSERT_EQ(sent.size(), 2u);
    // The packet ends with the content's reference: nothing of its own follows the class id.
    const std::string bytes = Bytes(*sent[0]);
    // Six bytes of call id, the byte 0x80, four more bytes and the two-byte class id make 6 + 1 +
    // 4 + 2 = 13. The class id therefore starts at offset 11, and anything the content wrote after
    // it would make the packet longer.
    ASSERT_EQ(bytes.size(), 13u);
    EXPECT_EQ(Hex(bytes.substr(6, 1)), "80");
    EXPECT_EQ(Hex(bytes.substr(11)), "9c 27");
    EXPECT_EQ(Hex(Bytes(*sent[1]).substr(0, 6)), Hex(IdBytes(content->mUpdatePalette.mSendId)));

    // Written by a capturing store, made as the painting store's content.
    PaintContent* got = Received();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->HasPaintingAbilities(), hx::NoError);
    // The three calls take the ids right after the content's own, in the order SetRegion,
    // UpdatePalette, LockOutput. The receiver numbers them the same way, so a change of that order
    // on one side alone would send calls to the wrong handler.
    EXPECT_EQ(content->mSetRegion.mSendId, content->mSendId + 1);
    EXPECT_EQ(content->mUpdatePalette.mSendId, content->mSendId + 2);
    EXPECT_EQ(content->mLockOutput.mSendId, content->mSendId + 3);
    EXPECT_EQ(got->mReceiveId, content->mSendId);
    EXPECT_EQ(got->mSetRegion.mReceiveId, got->mReceiveId + 1);
    EXPECT_EQ(got->mUpdatePalette.mReceiveId, got->mReceiveId + 2);
    EXPECT_EQ(got->mLockOutput.mReceiveId, got->mReceiveId + 3);
}

TEST_F(WindowBmpContentTest, CallsTravelAtPriorityFiveWithoutTheAttributeAndAnyNonZeroByteLocks) {
    auto content = NewContent();
    root->SetContent(content);
    PaintContent* got = Received();
    ASSERT_TRUE(got);

    // Remembers how many packets setting the content has already produced, so that Sent(before)
    // returns the three calls below and nothing else.
    const std::size_t before = recorder.Packets().size();
    bmp_processing::PaletteUpdate update;
    update.mFull[3] = 0x00112233;
    hx::mem::MemoryAtomList map0, map2, payload;
    {
        // The domain lock is held across all three calls, which go out in the order made; the
        // index sent[2] below relies on LockOutput being the last.
        hx::threading::Lock lock(sender.GetDomainLock());
        content->mSetRegion.Call(-1, static_cast<unsigned char>(0), 0u, hx::Region(hx::Rect(0, 0, 1, 1)),
                                 hx::Region(), map0, false, map2, 0u, payload);
        content->mUpdatePalette.Call(-1, update);
        content->mLockOutput.Call(-1, true);
    }
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& packet : sent) {
        EXPECT_EQ(packet->GetPriorityLevel(), 5);
        EXPECT_FALSE(packet->mAttributeFlag);
    }
    // The whole lock packet is seven bytes: the call's six-byte id and one byte for the flag, 0x01
    // for true.
    EXPECT_EQ(Hex(Bytes(*sent[2])), Hex(IdBytes(content->mLockOutput.mSendId) + "\x01"));
    EXPECT_TRUE(got->mOutputLocked);

    const std::string lockId = IdBytes(got->mLockOutput.mReceiveId);
    // The zero byte needs the counted string constructor, since a literal "\0" would be appended
    // as an empty C string and the packet would lack its argument.
    Deliver(lockId + std::string(1, '\0'));
    EXPECT_FALSE(got->mOutputLocked);
    // The sender writes 1 for true, but the receiver has to take 2 as locked too.
    Deliver(lockId + "\x02");
    EXPECT_TRUE(got->mOutputLocked);
}

TEST_F(WindowBmpContentTest, ConstructionRunsTheSinkAddedHandlerOncePerConnectedSink) {
    hx_test::LogCapture log(hx::LogVerbose);
    {
        auto content = NewContent();  // the sender has two sinks
        // Without a domain there is no sink to announce, so this content must add nothing to the
        // count of three below.
        SentContent alone(nullptr);
        EXPECT_FALSE(alone.HasLiveSlots());
        serial_test::RecordingSink third;
        sender.ConnectSink(sender.GetChannelId(), third);
        // The third sink is local to this block and has to be disconnected before it is destroyed.
        // Disconnecting must not log the sink text again.
        sender.DisconnectSink(sender.GetChannelId(), third);
    }
    // A marker written after everything else: once the capture has seen it, the earlier pieces are
    // in and can be counted.
    HX_LOG(hx::LogError) << "end of contents" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of contents"));
    // Two during construction, one for the sink connected afterwards.
    EXPECT_EQ(CountPieces(log, kSinkAdded), 3);
}

TEST_F(WindowBmpContentTest, CompareLooksAtGridSizePaletteAndDctTilesOnly) {
    // The first two contents are of one class and the third belongs to a store that also captures.
    // That store shares the painting store's type id, which is why Compare may go on to its
    // bitmap.
    PaintContent a(&receiver), b(&receiver);
    WindowTypeStore4Client_w_Paint_Capturing::BmpContent sameLayers(&receiver);
    for (LayeredBitmapEx* bitmap : {&a.mStateBitmap, &b.mStateBitmap, &sameLayers.mStateBitmap}) {
        bitmap->Resize(hx::Point(4, 3));
        PutTile(*bitmap, hx::Point(1, 1), bmp_processing::PALETTE_LAYER, bmp_processing::SINGLE_COLOR);
        PutTile(*bitmap, hx::Point(2, 2), bmp_processing::DCT_LAYER, bmp_processing::DCT);
    }
    // The true-colour and reference tiles differ between a and b on purpose: they lie in layers
    // that Compare leaves out, so all results below stay true.
    PutTile(a.mStateBitmap, hx::Point(0, 0), bmp_processing::TRUECOLOR_LAYER, bmp_processing::TRUE_COLOR);
    PutTile(b.mStateBitmap, hx::Point(3, 2), bmp_processing::REFERENCE_LAYER, bmp_processing::REFERENCE);
    EXPECT_TRUE(a.Compare(b));
    EXPECT_TRUE(b.Compare(a));
    EXPECT_TRUE(a.Compare(a));
    EXPECT_TRUE(a.Compare(sameLayers));

    // One more DCT tile in b makes the contents differ. Each following step undoes the last
    // difference before the next is judged, so every false result has a single cause.
    PutTile(b.mStateBitmap, hx::Point(3, 0), bmp_processing::DCT_LAYER, bmp_processing::DCT);
    EXPECT_FALSE(a.Compare(b));
    // Setting a null tile empties the position. With the DCT tile gone again, the missing palette
    // tile at (1, 1) is the only difference left.
    b.mStateBitmap.SetTile(hx::Point(3, 0), bmp_processing::DCT_LAYER, nullptr);
    b.mStateBitmap.SetTile(hx::Point(1, 1), bmp_processing::PALETTE_LAYER, nullptr);
    EXPECT_FALSE(a.Compare(b));
    PutTile(b.mStateBitmap, hx::Point(1, 1), bmp_processing::PALETTE_LAYER, bmp_processing::SINGLE_COLOR);
    EXPECT_TRUE(a.Compare(b));
    b.mStateBitmap.Resize(hx::Point(5, 3));
    EXPECT_FALSE(a.Compare(b));

    // Another type id: answered while another thread writes the other's bitmap.
    SentContent other(&sender);
    WindowTypeStore4Client_w_Paint::EmfContent metafile(&receiver);
    std::promise<void> locked, done;
    std::thread writer([&] {
        // The writer keeps the other content's bitmap locked until done is set. A Compare that
        // tried to read that bitmap would have to wait, which turns a needless read into a
        // timeout.
        hx::threading::WriterLock lock(&other.mStateBitmap);
        locked.set_value();
        done.get_future().wait();
    });
    // Compare must not start before the lock is really held, or it could finish early and prove
    // nothing.
    locked.get_future().wait();
    // Runs on a thread of its own so that the wait below can be bounded. Both comparisons must be
    // false: with || the metafile is only tried after the first has answered false.
    auto answer = std::async(std::launch::async, [&] { return a.Compare(other) || a.Compare(metafile); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "Compare read the bitmap of a content of another type id";
    EXPECT_FALSE(answer.get());
    // The writer is released only after the answer is in, so the lock was held for the whole
    // comparison.
    done.set_value();
    writer.join();
}

// Applies one delta of one tile to content as the delta code does, under its
// locks in its order: the delta bitmap's before the state bitmap's.
template <class Content>
void ApplyDelta(Content& content, const hx::Rect& tiles) {
    hx::threading::WriterLock delta(&content.mDeltaBitmap);
    hx::threading::WriterLock state(&content.mStateBitmap);
    content.mDeltaBitmap.PreserveWorkSize(tiles, bmp_processing::PALETTE_LAYER);
    PutTile(content.mDeltaBitmap, hx::Point(tiles.left, tiles.top), bmp_processing::PALETTE_LAYER,
            bmp_processing::SINGLE_COLOR);
    // The bit array reaches just to the tile's right and bottom edge. For tiles (2, 4, 3, 5) it is
    // 3 x 5 and the bit set is (2, 4), its last one.
    hx::BitArray changed(hx::Point(tiles.right, tiles.bottom));
    changed.Set(tiles.left, tiles.top);
    content.UpdateBitmapWithDelta(bmp_processing::PALETTE_LAYER, bmp_processing::LAYER_END, hx::Region(tiles),
                                  changed, nullptr, false);
}

TEST_F(WindowBmpContentTest, APaintingContentRepaintsWhatALockedOutputHeldBackAtOnce) {
    root->SetContent(NewContent());
    PaintContent* got = Received();
    ASSERT_TRUE(got);
    ExportInterface::ChangeCollector collector;
    ExportInterface top(&collector, nullptr, 1);
    // The collector has to be connected and the content placed at (100, 50) before the first
    // delta, because the regions expected below are desktop pixels that include this offset.
    got->ConnectPaintingEvents(top);
    hx::Region covered;
    got->UpdatePaintingRegion(hx::Point(100, 50), hx::Region(), covered, hx::Region(), 0, hx::ColorFilter(), true);
    std::int32_t changes = 0, layout = 0;

    const std::string lockId = IdBytes(got->mLockOutput.mReceiveId);
    Deliver(lockId + "\x02");
    {
        // ApplyDelta is called directly here and not through a delivered packet, so the test takes
        // the receiver's domain lock itself, ahead of the two bitmap locks.
        hx::threading::Lock lock(receiver.GetDomainLock());
        ApplyDelta(*got, hx::Rect(0, 0, 1, 1));
        ApplyDelta(*got, hx::Rect(2, 0, 3, 1));
        ApplyDelta(*got, hx::Rect(2, 4, 3, 5));
    }
    // Three tiles have changed, yet the locked output reports none of them.
    EXPECT_TRUE(collector.Consume(changes, layout).IsEmpty());
    // The tiles are in the state bitmap all the same.
    EXPECT_TRUE(got->mStateBitmap.GetTile(hx::Point(2, 4), bmp_processing::PALETTE_LAYER));

    Deliver(lockId + std::string(1, '\0'));
    // A tile is 16 x 16 pixels and the content lies at (100, 50). Tile (0, 0) covers (100, 50,
    // 116, 66), tile (2, 0) starts at x = 100 + 32 = 132, and tile (2, 4) at y = 50 + 64 = 114.
    hx::Region expected(hx::Rect(100, 50, 116, 66));
    expected.AddRect(hx::Rect(132, 50, 148, 66));
    expected.AddRect(hx::Rect(132, 114, 148, 130));
    EXPECT_EQ(collector.Consume(changes, layout), expected);
    // The held-back tiles are reported as separate rectangles, three here, and not as one box
    // around them.
    EXPECT_EQ(changes, expected.NumRects());

    // Nothing pending: releasing reports nothing; an unlocked delta is reported at once.
    Deliver(lockId + std::string(1, '\0'));
    // Also shows that Consume emptied the collector above; otherwise the old region would come
    // back here.
    EXPECT_TRUE(collector.Consume(changes, layout).IsEmpty());
    {
        hx::threading::Lock lock(receiver.GetDomainLock());
        ApplyDelta(*got, hx::Rect(1, 1, 2, 2));
    }
    // Tile (1, 1) gives (100 + 16, 50 + 16) to (132, 82), this time without waiting for an unlock.
    EXPECT_EQ(collector.Consume(changes, layout), hx::Region(hx::Rect(116, 66, 132, 82)));
}

TEST(WindowBmpContentRoles, WithoutPaintingTheLockIsOnlyStored) {
    WindowTypeStore4Client_w_Capturing::BmpContent capturing(nullptr);
    WindowTypeStore4Client_w_Recording::BmpContent recording(nullptr);
    bool locked = true;
    // The handlers are called directly since these contents have no domain that could deliver a
    // packet.
    capturing.HandleRpcLockOutput(locked);
    recording.HandleRpcLockOutput(locked);
    EXPECT_TRUE(capturing.mOutputLocked);
    EXPECT_TRUE(recording.mOutputLocked);
    EXPECT_NE(capturing.HasPaintingAbilities(), hx::NoError);
    EXPECT_FALSE(capturing.HasRecordingAbilities());
    EXPECT_TRUE(recording.HasRecordingAbilities());

    // The recording layer applies through the client layer and notes the tiles for its frame.
    ApplyDelta(capturing, hx::Rect(1, 2, 2, 3));
    // Both contents are still locked here; without a painting layer that does not keep the tile
    // out of the state bitmap.
    ApplyDelta(recording, hx::Rect(1, 2, 2, 3));
    EXPECT_TRUE(capturing.mStateBitmap.GetTile(hx::Point(1, 2), bmp_processing::PALETTE_LAYER));
    EXPECT_TRUE(recording.mStateBitmap.GetTile(hx::Point(1, 2), bmp_processing::PALETTE_LAYER));
    // The tile has left the delta bitmap once it is applied, and what remains for the recording is
    // the note of where it went. mPendingRegion counts in tiles, not pixels.
    EXPECT_FALSE(recording.mDeltaBitmap.GetTile(hx::Point(1, 2), bmp_processing::PALETTE_LAYER));
    EXPECT_EQ(recording.mPendingRegion, hx::Region(hx::Rect(1, 2, 2, 3)));
    EXPECT_TRUE(recording.mChangedTiles.Get(1, 2));
}

TEST_F(WindowBmpContentTest, ReferencesToOtherClassesOrToNoHeldContentAreDropped) {
    ASSERT_EQ(receiver.mRoots.size(), 2u);
    // The bare root was added last, so its copy is the last of the receiver's roots. It has to be
    // without content now for the checks after the deliveries to mean anything.
    const Receiver::NodePtr mirror = receiver.mRoots.back();
    ASSERT_FALSE(mirror->mProperties.mContent);
    const std::string setContent = IdBytes(bare->mSetContent.mSendId);

    // A class registered process-wide that the domain does not know.
    struct Stranger : public window_test::TestContent {
        using TestContent::TestContent;
        std::uint16_t GetClassId() const override { return 0xFED4; }
        static sl::Serial* Create(sl::SerialDomain* d) { return new Stranger(d); }
    };
    // The map is shared by the whole process, so the entry is taken out again below before other
    // tests can meet it.
    sl::Serial::GetClassId2Object()[0xFED4] = &Stranger::Create;
    // The lengths are given because the strings hold zero bytes. A reference is 0x80, four bytes
    // that differ from packet to packet, and a class id, seven bytes in all; the second packet
    // carries four bytes more, and the last is a lone zero byte.
    const std::vector<std::string> packets = {
        setContent + std::string("\x80\x00\x00\x00\x77\xc1\x51", 7),
        setContent + std::string("\x80\x00\x00\x00\x78\xfe\xd4\x00\x00\x00\x00", 11),
        setContent + std::string("\x80\x00\x00\x00\x79\x12\x34", 7),
        setContent + std::string(1, '\0'),
    };
    {
        hx_test::LogCapture log(hx::LogError);
        for (const std::string& packet : packets) Deliver(packet);
        HX_LOG(hx::LogError) << "end of references" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of references"));
        // One complaint per packet, four in all: a reference dropped silently, or one that was
        // accepted, would lower the count.
        EXPECT_EQ(CountPieces(log, "dropped a malformed packet"), static_cast<int>(packets.size()));
    }
    sl::Serial::GetClassId2Object().erase(0xFED4);
    EXPECT_FALSE(mirror->mProperties.mContent);
    // No content made on the way to a refusal may be left waiting for its deletion.
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&receiver), 0u);

    // The bitmap class itself is taken.
    Deliver(setContent + std::string("\x80\x00\x00\x00\x7a\x9c\x27", 7));
    EXPECT_TRUE(dynamic_cast<PaintContent*>(mirror->mProperties.mContent.get()));
}

}  // namespace
