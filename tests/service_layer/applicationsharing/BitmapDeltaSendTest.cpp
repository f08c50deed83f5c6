// Sending bitmap deltas between a capturing and a painting domain: bands of
// three tile rows, the call order, the count returned, the wire form and the
// stream position rules; the viewer ends with the sender's picture.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Command.h"
#include "CompressState.h"
#include "TempDir.h"
#include "WindowTestDomain.h"
#include "applicationsharing/BitmapDeltaStream.h"

namespace {

using namespace service_layer;
using bmp_processing::LayeredBitmapEx;
using bmp_processing::MicroTile;
using bmp_processing::LAYER;
using serial_test::Bytes;
typedef WindowTypeStore4Client_w_Capturing::BmpContent SentContent;
typedef WindowTypeStore4Client_w_Paint::BmpContent PaintContent;

std::time_t g_now = 0;
std::time_t TestNow() { return g_now; }

class BitmapDeltaSendTest : public ::testing::Test,
                            protected window_test::JoinedDomains<WindowTypeStore4Client_w_Capturing,
                                                                 WindowTypeStore4Client_w_Paint> {
protected:
    BitmapDeltaSendTest() : content(new SentContent(&sender)) {
        g_now = std::time(nullptr);
        bitmap_delta::SetTrimClock(&TestNow);
        SetRootContent(content);
    }
    ~BitmapDeltaSendTest() override { bitmap_delta::SetTrimClock(nullptr); }

    // Palette tiles over rows [0, split) and DCT tiles below, width columns,
    // as the classifier would leave them.
    void Classify(int width, int height, int split) {
        LayeredBitmapEx& delta = content->mDeltaBitmap;
        delta.Resize(hx::Point(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (y < split)
                    delta.SetTile(hx::Point(x, y), bmp_processing::PALETTE_LAYER,
                                  MicroTile::Create(bmp_processing::SINGLE_COLOR));
                else
                    delta.SetTile(hx::Point(x, y), bmp_processing::DCT_LAYER, MicroTile::Create(bmp_processing::DCT));
            }
        auto& bounds = content->mLayerBounds;
        bounds[0] = {hx::Rect(0, 0, width, split), static_cast<unsigned>(width * split)};
        bounds[2] = {hx::Rect(0, split, width, height), static_cast<unsigned>(width * (height - split))};
    }

    PaintContent* Received() { return ReceivedAs<PaintContent>(); }
    // The viewer's state bitmap holds the sender's palette and DCT tiles
    // (Compare itself answers false across stores of other layers).
    bool SameTravellingLayers() {
        const LayeredBitmapEx& theirs = Received()->mStateBitmap;
        return content->mStateBitmap.Equals(theirs, bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER) &&
               content->mStateBitmap.Equals(theirs, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER);
    }

    hx::smart_ptr::Ptr<SentContent> content;
};

TEST_F(BitmapDeltaSendTest, AChangeGoesOutInBandsAndTheViewerEndsWithTheSameState) {
    Classify(20, 12, 5);  // 240 tiles: more than one band
    const std::size_t before = recorder.Packets().size();
    const unsigned bytes = content->SendDeltaBitmap(content->mLayerBounds, true);
    const auto sent = Sent(before);
    // LockOutput, bands of three rows (156 tiles reached after 9 rows: 3 bands, then one of 3 rows), LockOutput.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(Bytes(*sent.front()).back(), '\x01');
    EXPECT_EQ(Bytes(*sent.back()).back(), '\x00');
    EXPECT_EQ(sent.size(), 2u + 2u);
    EXPECT_GT(bytes, 0u);
    for (const auto& bound : content->mLayerBounds) EXPECT_EQ(bound.second, 0u);
    ASSERT_TRUE(Received());
    EXPECT_TRUE(SameTravellingLayers());
    EXPECT_EQ(content->mStateBitmap.GetNumberTiles(hx::Rect(0, 0, 20, 12), bmp_processing::PALETTE_LAYER,
                                                   bmp_processing::LAYER_END),
              240u);

    // A second pass with nothing set sends nothing and returns 0.
    const std::size_t after = recorder.Packets().size();
    EXPECT_EQ(content->SendDeltaBitmap(content->mLayerBounds, true), 0u);
    EXPECT_EQ(recorder.Packets().size(), after);
}

TEST_F(BitmapDeltaSendTest, TheStreamRestartsAfterThirtySecondsAndOtherwiseGoesOn) {
    Classify(4, 3, 3);
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const std::uint32_t afterFirst = bitmap_delta::SendPosition(content->cache->Compressor(0));
    EXPECT_GT(afterFirst, 0u);
    Classify(4, 3, 0);
    content->SendDeltaBitmap(content->mLayerBounds, false);
    EXPECT_GT(bitmap_delta::SendPosition(content->cache->Compressor(0)), afterFirst);
    EXPECT_TRUE(SameTravellingLayers());

    g_now += bitmap_delta::kMaxStreamAge;
    Classify(4, 3, 2);
    const std::size_t before = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 1u);
    // index, then position 0 after the id.
    const std::string wire = Bytes(*sent[0]);
    EXPECT_EQ(wire.substr(6, 5), std::string("\x00\x00\x00\x00\x00", 5));
    EXPECT_TRUE(SameTravellingLayers());
}

// The SetRegion messages among sent, read back argument by argument.
struct WireBand {
    unsigned char index;
    unsigned int position, expected;
    hx::Region layer0, layer2;
    hx::mem::MemoryAtomList map0, map2, payload;
    bool incremental;
};

TEST_F(BitmapDeltaSendTest, TheWireCarriesTheArgumentsInOrderAndPythonInflatesThePayloads) {
    Classify(20, 12, 5);
    const std::size_t before = recorder.Packets().size();
    content->SendDeltaBitmap(content->mLayerBounds, false);
    const auto sent = Sent(before);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<WireBand> bands(sent.size());
    std::string payloads, lengths;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string bytes = Bytes(*sent[i]).substr(6);  // after the call's id
        sl::SerialScatterGather packet;
        packet.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        WireBand& b = bands[i];
        sl::SerialArgument<unsigned char>::Read(packet, b.index);
        sl::SerialArgument<unsigned int>::Read(packet, b.position);
        sl::SerialArgument<hx::Region>::Read(packet, b.layer0);
        sl::SerialArgument<hx::Region>::Read(packet, b.layer2);
        sl::SerialArgument<hx::mem::MemoryAtomList>::Read(packet, b.map0);
        sl::SerialArgument<bool>::Read(packet, b.incremental);
        sl::SerialArgument<hx::mem::MemoryAtomList>::Read(packet, b.map2);
        sl::SerialArgument<unsigned int>::Read(packet, b.expected);
        sl::SerialArgument<hx::mem::MemoryAtomList>::Read(packet, b.payload);
        ASSERT_FALSE(packet.Failed());
        EXPECT_TRUE(packet.empty());
        EXPECT_EQ(b.index, 0);
        EXPECT_FALSE(b.incremental);
        std::string payload(b.payload.size(), '\0');
        if (!payload.empty()) b.payload.copy(&payload[0]);
        EXPECT_EQ(payload.substr(payload.size() - 4), std::string("\x00\x00\xFF\xFF", 4));
        if (i == 0) EXPECT_EQ(payload.substr(0, 2), "\x68\x43");
        payloads += payload;
        lengths += (lengths.empty() ? "" : " ") + std::to_string(b.expected);
    }
    // First band: the top nine rows (156 tiles reached), palette rows 0..4 and DCT rows 5..8.
    EXPECT_EQ(bands[0].position, 0u);
    EXPECT_EQ(bands[0].layer0.GetRgnBox(), hx::Rect(0, 0, 20, 5));
    EXPECT_EQ(bands[0].layer2.GetRgnBox(), hx::Rect(0, 5, 20, 9));
    EXPECT_TRUE(bands[1].layer0.IsEmpty());
    EXPECT_EQ(bands[1].layer2.GetRgnBox(), hx::Rect(0, 9, 20, 12));
    EXPECT_EQ(bands[1].position, bands[0].payload.size());

    // Python's inflate over the payloads in order gives each message's length.
    hx_test::TempDir dir;
    std::string offsets;
    std::size_t at = 0;
    for (const WireBand& b : bands) {
        at += b.payload.size();
        offsets += (offsets.empty() ? "" : ",") + std::to_string(at);
    }
    hx_test::WriteFile(dir.file("payloads"), payloads);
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

}  // namespace
