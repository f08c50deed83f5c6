// Sending bitmap deltas between a capturing and a painting domain: bands of
// three tile rows, the call order, the count returned, the wire form and the
// stream position rules; the viewer ends with the sender's picture.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Command.h"
#include "CompressState.h"
#include "TempDir.h"
#include "SetRegionCall.h"
#include "WindowTestDomain.h"
#include "applicationsharing/BitmapDeltaStream.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/DctTile.h"
#include "graphic/Bitmap.h"

namespace {

using namespace service_layer;
using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;
using bmp_processing::LAYER;
using serial_test::Bytes;
using serial_test::Hex;
// The two ends of one content. The capturing side holds mDeltaBitmap, the tiles waiting to go out,
// and mStateBitmap, the picture as sent so far; on the painting side the tests read mStateBitmap
// to see what arrived.
typedef WindowTypeStore4Client_w_Capturing::BmpContent SentContent;
typedef WindowTypeStore4Client_w_Paint::BmpContent PaintContent;

// The stream's clock runs with the wall clock, moved by the tests' offset.
std::time_t g_deltaSendClockOffset = 0;
// The offset is a global because the clock is installed as a plain function pointer and cannot
// carry state. Changing it moves time at once, so no test has to sleep.
std::time_t TestNow() { return std::time(nullptr) + g_deltaSendClockOffset; }

// One SetRegion message taken apart: compressor index, stream position, the region and tile map of
// each of the two layers, the incremental flag, the expected inflated length and the deflated
// payload.
typedef window_test::SetRegionArgs WireBand;
using window_test::IdBytes;

::testing::AssertionResult ReadBand(const sl::SerialScatterGather& sent, WireBand& b) {
    // Turning the bool into an AssertionResult lets ASSERT_TRUE at the call site print the reason
    // and stop the test before it looks at fields that were not read.
    if (!window_test::ReadSentSetRegion(sent, b)) return ::testing::AssertionFailure() << "the arguments do not read";
    return ::testing::AssertionSuccess();
}

// Fixture for a sender and a receiver joined in one process. Classify fills the sender's delta
// bitmap, SendDeltaBitmap turns it into packets, the recorder keeps those packets for inspection,
// and the receiver applies them to its own copy. Tests therefore check both the bytes on the wire
// and the picture at the far end.
class BitmapDeltaSendTest : public ::testing::Test,
                            protected window_test::JoinedDomains<WindowTypeStore4Client_w_Capturing,
                                                                 WindowTypeStore4Client_w_Paint> {
protected:
    // The offset is cleared first because it is global and may still hold the value an earlier
    // test left. The clock is in place before the content is shown, so stream times are taken from
    // TestNow from the start.
    BitmapDeltaSendTest() : content(new SentContent(&sender)) {
        g_deltaSendClockOffset = 0;
        bitmap_delta::SetTrimClock(&TestNow);
        SetRootContent(content);
    }
    // The clock is set through a free function, not on this object, so TestNow would stay
    // installed after the fixture is gone if it were not replaced here.
    ~BitmapDeltaSendTest() override { bitmap_delta::SetTrimClock(nullptr); }

    // Palette tiles over rows [0, split) and DCT tiles below, width columns,
    // as the classifier would leave them.
    void Classify(int width, int height, int split) {
        // Classify stands in for the real classifier and has to leave both of its results: the
        // tiles in mDeltaBitmap and matching rectangles and counts in mLayerBounds. Tiles without
        // a count would look like nothing to send.
        LayeredBitmapEx& delta = content->mDeltaBitmap;
        // The grid gets its size before any tile is placed, because the positions below must lie
        // inside it.
        delta.Resize(hx::Point(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Each position gets a tile in exactly one layer, so the two counts below add up
                // to width * height.
                if (y < split)
                    delta.SetTile(hx::Point(x, y), bmp_processing::PALETTE_LAYER,
                                  MicroTile::Create(bmp_processing::SINGLE_COLOR));
                else
                    delta.SetTile(hx::Point(x, y), bmp_processing::DCT_LAYER, MicroTile::Create(bmp_processing::DCT));
            }
        auto& bounds = content->mLayerBounds;
        // Right and bottom edges are exclusive. Classify(20, 12, 5) gives rows 0 to 4 with 100
        // tiles and rows 5 to 11 with 140. A split of 0 or of the full height leaves one layer
        // with an empty rectangle and a count of 0.
        bounds[0] = {hx::Rect(0, 0, width, split), static_cast<unsigned>(width * split)};
        bounds[2] = {hx::Rect(0, split, width, height), static_cast<unsigned>(width * (height - split))};
    }

    PaintContent* Received() { return ReceivedAs<PaintContent>(); }
    // The receiver's copy of the content of the sender's root number i.
    PaintContent* ReceivedOf(std::size_t i) {
        // Callers pass mRoots.size() - 1. With no roots that wraps round to the largest size_t,
        // which this check still catches, so the result is a null pointer and not a read out of
        // range. A content of another type also gives null, through the dynamic_cast.
        if (receiver.mRoots.size() <= i || !receiver.mRoots[i]->mProperties.mContent) return nullptr;
        return dynamic_cast<PaintContent*>(receiver.mRoots[i]->mProperties.mContent.get());
    }
    // Shows content on a new root and returns the packets that went out for it.
    std::vector<sl::SerialDomain::PacketPtr> ShowOnNewRoot(const hx::smart_ptr::Ptr<SentContent>& shown) {
        Sender::NodePtr node = sender.NewNode();
        sender.AddRoot(node);
        // Counted after the root was added, so packets caused by AddRoot stay out of the result.
        // What remains begins with SetContent, followed by the content's full state.
        const std::size_t before = recorder.Packets().size();
        node->SetContent(shown);
        return Sent(before);
    }
    // Whether packet is a call of member.
    static bool IsCall(const sl::SerialDomain::PacketPtr& packet, const sl::Serial& member) {
        // A packet starts with the six bytes of the called member's id, and the arguments follow
        // from byte 6. A packet shorter than that yields a shorter string and simply does not
        // match.
        return Bytes(*packet).substr(0, 6) == IdBytes(member.mSendId);
    }
    // The viewer's state bitmap holds the sender's palette and DCT tiles
    // (Compare itself answers false across stores of other layers).
    bool SameTravellingLayers() {
        // Received() is dereferenced without a check, so the content must already have reached the
        // viewer. The two ranges step over the true-colour layer, since those tiles travel as DCT
        // tiles.
        const LayeredBitmapEx& theirs = Received()->mStateBitmap;
        return content->mStateBitmap.Equals(theirs, bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER) &&
               content->mStateBitmap.Equals(theirs, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER);
    }

    hx::smart_ptr::Ptr<SentContent> content;
};

TEST_F(BitmapDeltaSendTest, AChangeGoesOutInBandsAndTheViewerEndsWithTheSameState) {
    Classify(20, 12, 5);  // 240 tiles: more than one band
    const std::size_t before = recorder.Packets().size();
    // Passing true puts a LockOutput call before and after the bands. The same picture sent with
    // false goes out as the bare bands.
    const unsigned bytes = content->SendDeltaBitmap(content->mLayerBounds, true);
    const auto sent = Sent(before);
    // LockOutput, bands of three rows (156 tiles reached after 9 rows: 3 bands, then one of 3 rows), LockOutput.
    ASSERT_GE(sent.size(), 4u);
    // The last byte of a LockOutput packet is its flag: 1 opens the group of bands and 0 closes
    // it.
    EXPECT_EQ(Bytes(*sent.front()).back(), '\x01');
    EXPECT_EQ(Bytes(*sent.back()).back(), '\x00');
    // Two LockOutput calls and two bands. Rows are added three at a time, giving 60, 120 and then
    // 180 tiles; 180 is the first sum to reach 156, so the first band closes after row 8 and rows
    // 9 to 11 form the second.
    EXPECT_EQ(sent.size(), 2u + 2u);
    EXPECT_GT(bytes, 0u);
    // Sending clears the counts in the bounds it was given. This is what makes the second pass
    // below find nothing to do.
    for (const auto& bound : content->mLayerBounds) EXPECT_EQ(bound.second, 0u);
    ASSERT_TRUE(Received());
    EXPECT_TRUE(SameTravellingLayers());
    // The range covers the palette layer and everything above it. 100 palette tiles and 140 DCT
    // tiles make 240, so no position ended up with a tile in two layers.
    EXPECT_EQ(content->mStateBitmap.GetNumberTiles(hx::Rect(0, 0, 20, 12), bmp_processing::PALETTE_LAYER,
                                                   bmp_processing::LAYER_END),
              240u);

    // A second pass with nothing set sends nothing and returns 0.
    const std::size_t after = recorder.Packets().size();
    // With all counts at 0 even the LockOutput pair is left out, so the viewer is not locked for
    // an empty pass.
    EXPECT_EQ(content->SendDeltaBitmap(content->mLayerBounds, true), 0u);
    EXPECT_EQ(recorder.Packets().size(), after);
}

TEST_F(BitmapDeltaSendTest, TheStreamRestartsAfterThirtySecondsAndOtherwiseGoesOn) {
    Classify(4, 3, 3);
    content->SendDeltaBitmap(content->mLayerBounds, false);
    // The position counts the compressed bytes produced so far on compressor 0, so it grows with
    // every message until the stream is restarted.
    const std::uint32_t afterFirst = bitmap_delta::SendPosition(content->cache->Compressor(0));
    EXPECT_GT(afterFirst, 0u);
    // Moving the split from 3 to 0 turns all twelve tiles from palette into DCT, which gives the
    // second message different content to carry over the running stream.
    Classify(4, 3, 0);
    content->SendDeltaBitmap(content->mLayerBounds, false);
    EXPECT_GT(bitmap_delta::SendPosition(content->cache->Compressor(0)), afterFirst);
    EXPECT_TRUE(SameTravellingLayers());

    // Thirty seconds on, or a wall clock set back: the next band starts afresh.
    for (const std::time_t offset : {std::time_t(bitmap_delta::kMaxStreamAge), std::time_t(-3600)}) {
        SCOPED_TRACE(offset);
        // The offsets add up: the first round runs 30 seconds ahead of the wall clock, the second
        // 3570 seconds behind it. The second shows that a stream whose start lies in the future is
        // also treated as too old.
        g_deltaSendClockOffset += offset;
        Classify(4, 3, 2);
        const std::size_t before = recorder.Packets().size();
        content->SendDeltaBitmap(content->mLayerBounds, false);
        const auto sent = Sent(before);
        ASSERT_EQ(sent.size(), 1u);
        // index, then position 0 after the id.
        const std::string wire = Bytes(*sent[0]);
        // Bytes 0 to 5 are the member id, byte 6 is the compressor index and bytes 7 to 10 are the
        // position. The length 5 is given because the literal consists of zero bytes and would
        // otherwise end at once.
        EXPECT_EQ(wire.substr(6, 5), std::string("\x00\x00\x00\x00\x00", 5));
        // Equal pictures here mean that the receiver also began a new inflate stream when it saw
        // position 0; reading on with the old one would not decode these bytes.
        EXPECT_TRUE(SameTravellingLayers());
    }
}

TEST_F(BitmapDeltaSendTest, TheWireCarriesTheArgumentsInOrderAndPythonInflatesThePayloads) {
    Classify(20, 12, 5);
    const std::size_t before = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<WireBand> bands(sent.size());
    std::string payloads, lengths;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        WireBand& b = bands[i];
        ASSERT_TRUE(ReadBand(*sent[i], b));
        EXPECT_EQ(b.index, 0);
        EXPECT_FALSE(b.incremental);
        std::string payload(b.payload.size(), '\0');
        // The payload may lie in several memory atoms, so it is copied into one string before its
        // bytes are compared.
        if (!payload.empty()) b.payload.copy(&payload[0]);
        // A zlib sync flush ends with an empty stored block, seen as these four bytes. It brings
        // the output to a byte boundary, so the receiver can inflate each message completely
        // without waiting for the next.
        EXPECT_EQ(payload.substr(payload.size() - 4), std::string("\x00\x00\xFF\xFF", 4));
        // Only the message that opens a stream has the two-byte zlib header. Later messages
        // continue the same stream and start directly with deflate data.
        if (i == 0) { EXPECT_EQ(payload.substr(0, 2), "\x68\x43"); }
        payloads += payload;
        lengths += (lengths.empty() ? "" : " ") + std::to_string(b.expected);
    }
    // First band: the top nine rows (156 tiles reached), palette rows 0..4 and DCT rows 5..8.
    EXPECT_EQ(bands[0].position, 0u);
    // The first band covers rows 0 to 8 and crosses the split at row 5, so it carries a region for
    // each layer. The second lies wholly below the split and leaves the palette region empty.
    EXPECT_EQ(bands[0].layer0.GetRgnBox(), hx::Rect(0, 0, 20, 5));
    EXPECT_EQ(bands[0].layer2.GetRgnBox(), hx::Rect(0, 5, 20, 9));
    EXPECT_TRUE(bands[1].layer0.IsEmpty());
    EXPECT_EQ(bands[1].layer2.GetRgnBox(), hx::Rect(0, 9, 20, 12));
    // Positions count compressed bytes, not inflated ones: the second message starts where the
    // first payload ended.
    EXPECT_EQ(bands[1].position, bands[0].payload.size());

    // Python's inflate over the payloads in order gives each message's length.
    hx_test::TempDir dir;
    // End offsets of the payloads in the joined file, as a running sum. Payloads of 100 and 40
    // bytes would give "100,140", from which the script cuts the slices 0 to 100 and 100 to 140.
    std::string offsets;
    std::size_t at = 0;
    for (const WireBand& b : bands) {
        at += b.payload.size();
        offsets += (offsets.empty() ? "" : ",") + std::to_string(at);
    }
    hx_test::WriteFile(dir.file("payloads"), payloads);
    // One decompressobj serves all slices, because a later payload refers back to data of the
    // earlier ones and has no header of its own. The window size of 14 bits must be at least the
    // one the stream was made with.
    const std::string got = hx_test::CommandOutput(
        "/usr/bin/python3 -c " +
        hx_test::ShellQuote("import sys,zlib\n"
                            "data=open(sys.argv[1],'rb').read()\n"
                            "d=zlib.decompressobj(14)\n"
                            "prev=0\n"
                            "out=[]\n"
                            "for end in map(int, sys.argv[2].split(',')):\n"
                            "    out.append(str(len(d.decompress(data[prev:end]))))\n"
                            "    prev=end\n"
                            "sys.stdout.write(' '.join(out))\n") +
        " " + hx_test::ShellQuote(dir.file("payloads")) + " " + offsets);
    EXPECT_EQ(got, lengths);
}

// Two equal pictures on two bitmaps (palette and DCT layers).
bool SameTravelling(const LayeredBitmapEx& a, const LayeredBitmapEx& b) {
    // The same comparison as SameTravellingLayers, for contents that hang on a root other than the
    // fixture's own.
    return a.Equals(b, bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER) &&
           a.Equals(b, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER);
}

TEST_F(BitmapDeltaSendTest, AContentsFullStateIsItsPaletteAndItsWholePictureAtPositionZero) {
    // (Made first: a new content starts the stream afresh for the sinks already there.)
    auto empty = hx::smart_ptr::MakePtr<SentContent>(&sender);
    Classify(4, 3, 2);
    content->SendDeltaBitmap(content->mLayerBounds, false);
    // Kept to tell the two cases apart: a full state without tiles must leave this position alone,
    // while one with a picture sets it back to 0.
    const std::uint32_t running = bitmap_delta::SendPosition(content->cache->Compressor(0));
    ASSERT_GT(running, 0u);

    // Without a layer grid the full state is the palette alone, and the stream goes on.
    const auto palettePacketOnly = ShowOnNewRoot(empty);
    // Two packets are SetContent and UpdatePalette. With an empty grid there is no region to
    // describe, so no SetRegion follows.
    ASSERT_EQ(palettePacketOnly.size(), 2u);
    EXPECT_TRUE(IsCall(palettePacketOnly[1], empty->mUpdatePalette));
    EXPECT_EQ(bitmap_delta::SendPosition(content->cache->Compressor(0)), running);

    // A picture of 6 x 5 tiles with a palette of its own.
    auto shown = hx::smart_ptr::MakePtr<SentContent>(&sender);
    {
        // The tiles go into the state bitmap, not the delta bitmap, because a full state is taken
        // from what the content currently shows and not from pending changes.
        LayeredBitmapEx& state = shown->mStateBitmap;
        state.Resize(hx::Point(6, 5));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // This gives 10 palette tiles, 12 DCT tiles in rows 2 to 4, and 8 positions in
                // rows 0 and 1 without any tile, so the full state is also tested with holes in
                // both layers.
                if ((x + y) % 3 == 0)
                    state.SetTile(hx::Point(x, y), bmp_processing::PALETTE_LAYER,
                                  MicroTile::Create(bmp_processing::SINGLE_COLOR));
                else if (y >= 2)
                    state.SetTile(hx::Point(x, y), bmp_processing::DCT_LAYER, MicroTile::Create(bmp_processing::DCT));
            }
        // Two entries that are not neighbours, so an index lost or shifted on the way would show
        // in the comparison.
        bmp_processing::PaletteUpdate colours;
        colours.mFull[1] = 0x00102030;
        colours.mFull[7] = 0x00A0B0C0;
        ASSERT_TRUE(state.UpdatePalette(colours));
    }
    const auto sent = ShowOnNewRoot(shown);
    ASSERT_EQ(sent.size(), 3u) << "SetContent, UpdatePalette, SetRegion";
    ASSERT_TRUE(IsCall(sent[1], shown->mUpdatePalette));
    ASSERT_TRUE(IsCall(sent[2], shown->mSetRegion));
    bmp_processing::PaletteUpdate palette, expected;
    shown->mStateBitmap.GetCurrentPalette(expected);
    hx::mem::MemoryAtomList paletteBytes;
    // The first six bytes are the member id; what follows is the serialized palette alone.
    const std::string paletteWire = Bytes(*sent[1]).substr(6);
    paletteBytes.push_back(paletteWire.data(), static_cast<std::uint32_t>(paletteWire.size()));
    ASSERT_TRUE(palette.Deserialize(paletteBytes));
    EXPECT_EQ(palette, expected);
    EXPECT_FALSE(palette.IsEmpty());

    WireBand band;
    ASSERT_TRUE(ReadBand(*sent[2], band));
    EXPECT_EQ(band.position, 0u);
    // Both regions span the whole grid although neither layer fills it. Which positions really
    // hold a tile is left to the tile maps.
    EXPECT_EQ(band.layer0, hx::Region(hx::Rect(0, 0, 6, 5)));
    EXPECT_EQ(band.layer2, hx::Region(hx::Rect(0, 0, 6, 5)));
    EXPECT_FALSE(band.incremental);
    std::string payload(band.payload.size(), '\0');
    band.payload.copy(&payload[0]);
    EXPECT_EQ(Hex(payload.substr(0, 2)), "68 43");

    // The root made by ShowOnNewRoot is the last one added, so its copy is the last in the
    // receiver's list.
    PaintContent* got = ReceivedOf(receiver.mRoots.size() - 1);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameTravelling(got->mStateBitmap, shown->mStateBitmap));
    bmp_processing::PaletteUpdate received;
    got->mStateBitmap.GetCurrentPalette(received);
    EXPECT_EQ(received, expected);

    // The stream starts afresh behind the picture: the next delta of any
    // content starts at 0 and still reads.
    EXPECT_EQ(bitmap_delta::SendPosition(content->cache->Compressor(0)), 0u);
    Classify(4, 3, 1);
    const std::size_t before = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const auto next = Sent(before);
    ASSERT_EQ(next.size(), 1u);
    ASSERT_TRUE(ReadBand(*next[0], band));
    EXPECT_EQ(band.position, 0u);
    EXPECT_TRUE(SameTravellingLayers());
}

TEST_F(BitmapDeltaSendTest, APeerThatJoinsStartsTheStreamAfreshForEveryPeer) {
    Classify(4, 3, 2);
    content->SendDeltaBitmap(content->mLayerBounds, false);
    ASSERT_GT(bitmap_delta::SendPosition(content->cache->Compressor(0)), 0u);
    serial_test::RecordingSink late;
    // A new sink has none of the earlier stream and could not inflate a continuation. The stream
    // is shared by all peers, so it has to restart for all of them.
    sender.ConnectSink(sender.GetChannelId(), late);
    Classify(4, 3, 1);
    const std::size_t before = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 1u);
    WireBand band;
    // The recorder was connected all along, so position 0 in its packet shows that the restart is
    // not limited to the new sink.
    ASSERT_TRUE(ReadBand(*sent[0], band));
    EXPECT_EQ(band.position, 0u);
    EXPECT_EQ(late.Packets().size(), 2u) << "the snapshot, then the same message";
    EXPECT_TRUE(SameTravellingLayers()) << "the peer that was there reads the fresh stream";

    // Otherwise the next message goes on where the last one ended.
    const std::uint32_t end = bitmap_delta::SendPosition(content->cache->Compressor(0));
    Classify(4, 3, 3);
    const std::size_t after = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    // Using at(0) makes an empty result throw and fail the test, where operator[] would read past
    // the end.
    ASSERT_TRUE(ReadBand(*Sent(after).at(0), band));
    EXPECT_EQ(band.position, end);
    EXPECT_TRUE(SameTravellingLayers());
    // The sink is a local object and the sender belongs to the fixture, so the sink must be taken
    // off before it goes out of scope.
    sender.DisconnectSink(sender.GetChannelId(), late);
}

TEST_F(BitmapDeltaSendTest, APictureTooSparseForOneTileMapGoesInPiecesThatFollowEachOther) {
    // 200 x 100 tiles with a tile in two far corners: the gap between them
    // is longer than one tile map can skip.
    auto shown = hx::smart_ptr::MakePtr<SentContent>(&sender);
    // Counted row by row, the tiles sit at index 0 and at 99 * 200 + 199 = 19999, with 19998 empty
    // positions between them.
    shown->mStateBitmap.Resize(hx::Point(200, 100));
    for (const hx::Point at : {hx::Point(0, 0), hx::Point(199, 99)})
        shown->mStateBitmap.SetTile(at, bmp_processing::PALETTE_LAYER, MicroTile::Create(bmp_processing::SINGLE_COLOR));
    const auto sent = ShowOnNewRoot(shown);
    // SetContent and UpdatePalette come first, so at least four packets means at least two
    // SetRegion pieces.
    ASSERT_GE(sent.size(), 4u);
    std::uint32_t position = 0;
    for (std::size_t i = 2; i < sent.size(); ++i) {
        ASSERT_TRUE(IsCall(sent[i], shown->mSetRegion));
        WireBand band;
        ASSERT_TRUE(ReadBand(*sent[i], band));
        // The pieces form one stream that begins at 0. Each must start where the previous payload
        // ended, or the receiver could not inflate it.
        EXPECT_EQ(band.position, position);
        position += band.payload.size();
    }
    PaintContent* got = ReceivedOf(receiver.mRoots.size() - 1);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameTravelling(got->mStateBitmap, shown->mStateBitmap));
    // Exactly two tiles arrive, so cutting the picture neither dropped nor repeated one at a seam.
    EXPECT_EQ(got->mStateBitmap.GetNumberTiles(hx::Rect(0, 0, 200, 100), bmp_processing::PALETTE_LAYER,
                                               bmp_processing::LAYER_END),
              2u);
}

TEST_F(BitmapDeltaSendTest, APassOfTrueColourTilesAloneTravelsAsDctTilesWithoutAPalette) {
    // Smooth colour gradients, as in a photograph: the classifier puts all
    // 240 tiles in the true-colour layer alone.
    const int w = 320, h = 192;
    hx::Bitmap picture(w, h, false, 0u);
    // The channels peak at 159, 174 and 170, so none spills into its neighbour and the gradients
    // stay smooth. At 320 x 192 pixels the 240 tiles form a grid of 20 x 12, each 16 pixels
    // square.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.GetPixels()[y * w + x] = static_cast<std::uint32_t>(x / 2) << 16 |
                                             static_cast<std::uint32_t>(y / 2 + x / 4) << 8 |
                                             static_cast<std::uint32_t>((x + y) / 3);
    // Nothing was sent before: an empty reference.
    LayeredBitmapEx reference(hx::Point(0, 0));
    bmp_processing::ClassifyTile classifier;
    // The real classifier replaces Classify here; it fills the same two members, so
    // SendDeltaBitmap is used in the same way afterwards.
    classifier.AnalyzeRects(content->mDeltaBitmap, content->mLayerBounds, nullptr, hx::Point(), hx::Point(),
                            hx::Region(hx::Rect(0, 0, w, h)), picture, reference, 0, nullptr);
    ASSERT_EQ(content->mLayerBounds[bmp_processing::PALETTE_LAYER].second, 0u)
        << content->mLayerBounds[bmp_processing::TRUECOLOR_LAYER].second;
    ASSERT_EQ(content->mLayerBounds[bmp_processing::TRUECOLOR_LAYER].second, 240u);

    const std::size_t before = recorder.Packets().size();
    const unsigned bytes = content->SendDeltaBitmap(content->mLayerBounds, true);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 4u) << "LockOutput, two bands, LockOutput";
    EXPECT_TRUE(IsCall(sent[0], content->mLockOutput));
    EXPECT_TRUE(IsCall(sent[3], content->mLockOutput));
    unsigned sum = 0;
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(IsCall(sent[i], content->mSetRegion));
        WireBand band;
        ASSERT_TRUE(ReadBand(*sent[i], band));
        // True-colour tiles have no field of their own in the message. They appear in the layer 2
        // region and map, and the palette layer's region and map stay empty.
        EXPECT_TRUE(band.layer0.IsEmpty());
        EXPECT_EQ(band.map0.size(), 0u);
        EXPECT_NE(band.map2.size(), 0u);
        // The returned count is made of tile maps and payloads. Ids, positions, regions and length
        // fields are not part of it, nor are the LockOutput calls.
        sum += band.map0.size() + band.map2.size() + band.payload.size();
    }
    EXPECT_EQ(bytes, sum) << "no palette update was pending";
    const hx::Rect all(0, 0, 20, 12);
    // The sender's own state holds the tiles as DCT too. If it kept them as true colour, its
    // picture would no longer match what the viewer has.
    EXPECT_EQ(content->mStateBitmap.GetNumberTiles(all, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER),
              240u);
    ASSERT_TRUE(Received());
    EXPECT_EQ(Received()->mStateBitmap.GetNumberTiles(all, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER),
              240u);
    EXPECT_TRUE(SameTravellingLayers());
}

TEST_F(BitmapDeltaSendTest, ADeltaPacketHasTheseBytes) {
    // One single-colour tile over one DCT tile, the first message of a fresh stream.
    Classify(1, 2, 1);
    // Replaces the DCT tile that Classify put at (0, 1), so that its coefficients are known and
    // the payload bytes can be fixed.
    bmp_processing::DctTile* dct = static_cast<bmp_processing::DctTile*>(
        MicroTile::Create(bmp_processing::DCT));
    dct->Coefficients()[0] = 40;
    dct->Coefficients()[1] = -3;
    content->mDeltaBitmap.SetTile(hx::Point(0, 1), bmp_processing::DCT_LAYER, dct);
    const std::size_t before = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 1u);
    // The two header bytes at the start and the sync-flush marker 00 00 ff ff at the end are both
    // part of the 71 bytes.
    const std::string payload =
        "68 43 6a 60 f8 7f e3 ff 03 06 01 2f 37 4f 37 06 46 46 06 06 46 20 64 f8 7f 80 41 90 83 41 80 41 80 99 "
        "51 89 81 49 90 91 59 90 f1 ff 2d 06 1e 66 46 20 87 59 90 c1 9e e1 95 d0 ce 2a 8d 05 fc ff 6f 02 00 00 "
        "00 ff ff";
    // Numbers are little-endian, so 40 00 00 00 is 64 and 47 00 00 00 is 71. Each tile map and the
    // payload carry a four-byte length in front. The order of these fields is fixed by the
    // protocol, and a change here would break peers that read it.
    EXPECT_EQ(Hex(Bytes(*sent[0])), Hex(IdBytes(content->mSetRegion.mSendId)) +
                                        " 00"                                // compressor index
                                        " 00 00 00 00"                       // stream position
                                        " 01 10 3f 10"                       // LAYER 0 region: (0, 0, 1, 1)
                                        " 00 10 00 00 01 00 01 00 02 00"     // LAYER 2 region: (0, 1, 1, 2)
                                        " 01 00 00 00 00"                    // LAYER 0 map
                                        " 00"                                // not deltas
                                        " 05 00 00 00 01 00 00 00 00"        // LAYER 2 map
                                        " 40 00 00 00"                       // expected length: 64
                                        " 47 00 00 00 " + payload);          // payload: 71 bytes

    // Python's deflate at the stream's settings makes the same payload of
    // the same tile bytes.
    hx::mem::MemoryAtomList map0, map2, plain;
    // Sending has moved the tiles into the state bitmap, so they are read from there. Both calls
    // append to plain, palette layer first and DCT layer second; swapping them would give other
    // bytes to deflate.
    content->mStateBitmap.Serialize(map0, plain, bmp_processing::PALETTE_LAYER, hx::Region(hx::Rect(0, 0, 1, 1)),
                                    nullptr, false, nullptr, nullptr);
    content->mStateBitmap.Serialize(map2, plain, bmp_processing::DCT_LAYER, hx::Region(hx::Rect(0, 1, 1, 2)),
                                    nullptr, false, nullptr, nullptr);
    ASSERT_EQ(plain.size(), 64u);
    std::string bytes(plain.size(), '\0');
    plain.copy(&bytes[0]);
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("plain"), bytes);
    // Inflating needs just a large enough window, but equal output also needs the same level 4,
    // window of 14 bits, memory level 7 and sync flush, because these decide how deflate encodes
    // the data.
    EXPECT_EQ(hx_test::CommandOutput("/usr/bin/python3 -c " +
                                     hx_test::ShellQuote("import sys,zlib\n"
                                                         "c=zlib.compressobj(4,zlib.DEFLATED,14,7)\n"
                                                         "d=open(sys.argv[1],'rb').read()\n"
                                                         "out=c.compress(d)+c.flush(zlib.Z_SYNC_FLUSH)\n"
                                                         "sys.stdout.write(' '.join('%02x'%b for b in out))\n") +
                                     " " + hx_test::ShellQuote(dir.file("plain"))),
              payload);
}

}  // namespace
