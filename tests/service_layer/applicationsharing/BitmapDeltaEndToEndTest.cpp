// A shared window from end to end: a capturing window manager shares a
// 1920 x 1080 desktop picture (flat areas, text, a photograph) with a
// painting viewer whose packets arrive on a thread of its own. A stand-in
// for the capture loop classifies the pixels into the content's delta
// bitmap and sends them; the viewer must end with the sender's palette and
// DCT tiles and paint the pixels those tiles decode to, pass after pass, and
// peers that join (also in the middle of a delta) must end with the same.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "SetRegionCall.h"
#include "WindowTestDomain.h"
#include "applicationsharing/BitmapDeltaStream.h"
#include "applicationsharing/WindowManager.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "threading/ThreadObj.h"

namespace {

using namespace service_layer;
using bmp_processing::LayeredBitmapEx;
using serial_test::Bytes;
typedef WindowTypeStore4Client_w_Capturing Sharing;
typedef Sharing::Manager Sharer;
typedef Sharing::BmpContent SentContent;
typedef WindowTypeStore4Client_w_Paint::Manager Viewer;
typedef WindowTypeStore4Client_w_Paint::BmpContent PaintContent;

const int kWidth = 1920, kHeight = 1080;
// The picture's tile grid: 1080 rows end inside the 68th tile row.
const hx::Rect kTiles(0, 0, 120, 68);

// The desktop: a flat background and title bar, a column of text, a
// photograph (smooth gradients with grain) and two flat boxes.
std::unique_ptr<hx::Bitmap> Desktop() {
    auto picture = std::make_unique<hx::Bitmap>(kWidth, kHeight, false, 0x00E0E0E0u);
    std::uint32_t* px = picture->GetPixels();
    std::uint32_t grain = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint32_t& c = px[y * kWidth + x];
            if (y < 40) c = 0x002050A0u;
            if (x >= 40 && x < 900 && y >= 80 && y < 1000 && y % 20 < 12 && (x / 8) % 6 != 5 &&
                (x * 7 + y * 3) % 11 < 4)
                c = 0x00101010u;
            if (x >= 1000 && x < 1800 && y >= 100 && y < 900) {
                grain = grain * 1103515245u + 12345u;
                const std::uint32_t noise = (grain >> 16) % 9;
                c = (((x - 1000) / 4 + noise) & 0xFF) << 16 | (((y - 100) / 4 + noise) & 0xFF) << 8 |
                    ((x + y) / 12 & 0xFF);
            }
            if (x >= 100 && x < 400 && y >= 1010 && y < 1070) c = 0x0030A030u;
        }
    return picture;
}

// Fills rect of picture with colour.
void Fill(hx::Bitmap& picture, const hx::Rect& rect, std::uint32_t colour) {
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) picture.GetPixels()[y * kWidth + x] = colour;
}

using window_test::IdBytes;

bool IsCall(const serial_test::PacketPtr& packet, const sl::Serial& member) {
    return Bytes(*packet).substr(0, 6) == IdBytes(member.mSendId);
}

// The arguments of a SetRegion packet that matter here.
struct Band {
    unsigned int position = 0;
    hx::Region layer0, layer2;
    std::uint32_t bytes = 0;    // both maps and the compressed payload
    std::uint32_t payload = 0;  // the compressed payload
};

Band ReadBand(const serial_test::PacketPtr& sent) {
    window_test::SetRegionArgs args;
    EXPECT_TRUE(window_test::ReadSentSetRegion(*sent, args));
    Band band;
    band.position = args.position;
    band.layer0 = args.layer0;
    band.layer2 = args.layer2;
    band.bytes = args.map0.size() + args.map2.size() + args.payload.size();
    band.payload = args.payload.size();
    return band;
}

// The capture loop's part: classify the changed pixels against what was
// sent, send the delta, and keep what was sent as the next reference.
class CaptureLoop {
public:
    unsigned Pass(SentContent& content, const hx::Bitmap& picture, const hx::Region& changed, bool lockOutput) {
        mClassifier.AnalyzeRects(content.mDeltaBitmap, content.mLayerBounds, nullptr, hx::Point(), hx::Point(),
                                 changed, picture, mSent, 0, nullptr);
        const unsigned bytes = content.SendDeltaBitmap(content.mLayerBounds, lockOutput);
        hx::threading::ReaderLock read(&content.mStateBitmap);
        const hx::Point size = content.mStateBitmap.GetSize();
        mSent.Clone(content.mStateBitmap, hx::Rect(0, 0, size.x, size.y));
        return bytes;
    }

private:
    bmp_processing::ClassifyTile mClassifier;
    LayeredBitmapEx mSent{hx::Point(0, 0)};
};

class BitmapDeltaEndToEndTest : public ::testing::Test {
protected:
    BitmapDeltaEndToEndTest()
        : sharerPtr(WindowManager::CreateClient_w_Capturing(settings, 0xFFFFFFFF)),
          viewerPtr(WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF)),
          sharer(dynamic_cast<Sharer&>(*sharerPtr)),
          viewer(dynamic_cast<Viewer&>(*viewerPtr)),
          picture(Desktop()) {
        viewerThread.Start();
        sharer.ActivateModelSharing(true);
        Sharer::NodePtr root = NewNode(hx::Rect(0, 0, kWidth, kHeight));
        sharer.AddDesktop("main", root, 0, 0);
        sharer.SelectDesktop("main");
        window = NewNode(hx::Rect(0, 0, kWidth, kHeight));
        root->AddChild(window);
        content = hx::smart_ptr::MakePtr<SentContent>(&sharer);
        window->SetContent(content);
        sharer.ConnectSink(sharer.GetChannelId(), recorder);
        sharer.ConnectSink(sharer.GetChannelId(), viewer, viewerThread.GetDescription());
        Settle();
    }
    ~BitmapDeltaEndToEndTest() override {
        sharer.DisconnectAll(sharer.GetChannelId());
        viewerThread.FinishThread(1000);
    }

    Sharer::NodePtr NewNode(const hx::Rect& area) {
        Sharer::NodePtr node(new Sharing::Node(&sharer));
        node->SetRegion(hx::Region(area));
        node->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return node;
    }
    // Waits until the viewer's thread has applied everything sent so far.
    void Settle() { ASSERT_TRUE(hx_test::RunOnThread(viewerThread, [] {})) << "the viewer's thread is stuck"; }

    // The content a manager of the painting store shows for the shared window.
    PaintContent* ShownBy(Viewer& manager) {
        std::vector<Viewer::NodePtr> pending;
        for (const auto& entry : manager.mDesktops) pending.push_back(entry.second.mRootNode);
        while (!pending.empty()) {
            Viewer::NodePtr node = pending.back();
            pending.pop_back();
            if (node->mProperties.mNodeId == window->mProperties.mNodeId)
                return dynamic_cast<PaintContent*>(node->mProperties.mContent.get());
            for (const auto& child : node->mChildren) pending.push_back(child);
        }
        return nullptr;
    }

    // One pass over changed; checks the count returned against the
    // SetRegion messages the recorder saw, and returns those messages.
    std::vector<Band> Pass(const hx::Region& changed, bool lockOutput = false) {
        const std::size_t before = recorder.Packets().size();
        const std::time_t started = std::time(nullptr);
        const unsigned bytes = capture.Pass(*content, *picture, changed, lockOutput);
        // A pass as long as the stream's age limit (a slow machine) may start
        // the stream afresh at 0 between two of its bands.
        mPassOutlivedStream = std::time(nullptr) - started >= bitmap_delta::kMaxStreamAge - 1;
        const auto sent = recorder.Packets();
        std::vector<Band> bands;
        bool palette = false;
        std::uint32_t sum = 0;
        for (std::size_t i = before; i < sent.size(); ++i) {
            palette = palette || IsCall(sent[i], content->mUpdatePalette);
            if (!IsCall(sent[i], content->mSetRegion)) continue;
            bands.push_back(ReadBand(sent[i]));
            sum += bands.back().bytes;
        }
        // Plus one per message while a palette update was pending.
        if (palette) sum += static_cast<std::uint32_t>(bands.size());
        EXPECT_EQ(bytes, sum);
        return bands;
    }

    // The viewer holds the sender's palette and DCT tiles and paints what
    // they decode to.
    void ExpectShows(PaintContent* shown) {
        ASSERT_TRUE(shown);
        hx::threading::ReaderLock sentLock(&content->mStateBitmap);
        hx::threading::ReaderLock shownLock(&shown->mStateBitmap);
        const LayeredBitmapEx& sent = content->mStateBitmap;
        ASSERT_EQ(shown->mStateBitmap.GetSize(), sent.GetSize());
        EXPECT_TRUE(shown->mStateBitmap.Equals(sent, bmp_processing::PALETTE_LAYER, bmp_processing::TRUECOLOR_LAYER));
        EXPECT_TRUE(shown->mStateBitmap.Equals(sent, bmp_processing::DCT_LAYER, bmp_processing::REFERENCE_LAYER));

        // What the sender's palette, palette tiles and DCT tiles decode to,
        // read straight from the layered bitmap's own stream of the whole
        // picture, with the DCT tiles turned back into true colour.
        LayeredBitmapEx decoded(hx::Point(0, 0));
        bmp_processing::PaletteUpdate palette;
        sent.GetCurrentPalette(palette);
        decoded.UpdatePalette(palette);
        hx::mem::MemoryAtomList map0, map2, payload;
        const hx::Region all(kTiles);
        sent.Serialize(map0, payload, bmp_processing::PALETTE_LAYER, all, nullptr, false, nullptr, nullptr);
        sent.Serialize(map2, payload, bmp_processing::DCT_LAYER, all, nullptr, false, nullptr, nullptr);
        hx::BitArray read(hx::Point(kTiles.right, kTiles.bottom));
        ASSERT_TRUE(decoded.Deserialize(bmp_processing::PALETTE_LAYER, all, false, map0, payload, read));
        ASSERT_TRUE(decoded.Deserialize(bmp_processing::DCT_LAYER, all, false, map2, payload, read));
        decoded.TranscodeJpeg2TrueColor(kTiles);
        hx::Bitmap expected(kWidth, kHeight, false, 0u), painted(kWidth, kHeight, false, 0u);
        decoded.Paint(expected, hx::Point(), hx::ColorFilter(), 0x00FF00FFu);
        shown->mStateBitmap.Paint(painted, hx::Point(), hx::ColorFilter(), 0x00FF00FFu);
        int differ = 0, magenta = 0;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            if (expected.GetPixels()[i] != painted.GetPixels()[i]) ++differ;
            if (painted.GetPixels()[i] == 0x00FF00FFu) ++magenta;
        }
        EXPECT_EQ(differ, 0) << "pixels painted otherwise than the sender's tiles decode";
        EXPECT_EQ(magenta, 0) << "pixels without a tile";
    }

    hx::configuration::MapPropertyStore settings;
    hx::threading::ThreadObj viewerThread;
    serial_test::RecordingSink recorder;
    WindowManager::ManagerPtr sharerPtr;
    WindowManager::ManagerPtr viewerPtr;
    Sharer& sharer;
    Viewer& viewer;
    std::unique_ptr<hx::Bitmap> picture;
    Sharer::NodePtr window;
    hx::smart_ptr::Ptr<SentContent> content;
    CaptureLoop capture;
    bool mPassOutlivedStream = false;
};

TEST_F(BitmapDeltaEndToEndTest, TheWholeDesktopAndThreeDeltasReachTheViewerPixelExact) {
    const std::vector<Band> first = Pass(hx::Region(hx::Rect(0, 0, kWidth, kHeight)), true);
    ASSERT_GT(first.size(), 10u) << "a whole desktop goes in many bands";
    EXPECT_EQ(first.front().position, 0u);
    for (std::size_t i = 1; i < first.size(); ++i) {
        if (!(mPassOutlivedStream && first[i].position == 0)) {
            EXPECT_EQ(first[i].position, first[i - 1].position + first[i - 1].payload) << "band " << i;
        }
        EXPECT_GE(first[i].layer0.Union(first[i].layer2).GetRgnBox().top,
                  first[i - 1].layer0.Union(first[i - 1].layer2).GetRgnBox().bottom)
            << "bands go top to bottom";
    }
    Settle();
    ExpectShows(ShownBy(viewer));

    // New text in a few lines, a box moved over the background, a part of the photograph changed.
    const hx::Rect text(40, 200, 900, 260);
    Fill(*picture, text, 0x00E0E0E0u);
    for (int y = text.top; y < text.bottom; ++y)
        for (int x = text.left; x < text.right; ++x)
            if (y % 20 < 12 && (x * 5 + y) % 9 < 3) picture->GetPixels()[y * kWidth + x] = 0x00800000u;
    Pass(hx::Region(text));
    Settle();
    ExpectShows(ShownBy(viewer));

    Fill(*picture, hx::Rect(100, 1010, 400, 1070), 0x00E0E0E0u);
    Fill(*picture, hx::Rect(500, 1000, 800, 1060), 0x0030A030u);
    hx::Region moved(hx::Rect(100, 1010, 400, 1070));
    moved.AddRect(hx::Rect(500, 1000, 800, 1060));
    Pass(moved);
    Settle();
    ExpectShows(ShownBy(viewer));

    const hx::Rect photo(1200, 300, 1500, 500);
    for (int y = photo.top; y < photo.bottom; ++y)
        for (int x = photo.left; x < photo.right; ++x) picture->GetPixels()[y * kWidth + x] ^= 0x00303030u;
    Pass(hx::Region(photo), true);
    Settle();
    ExpectShows(ShownBy(viewer));
}

TEST_F(BitmapDeltaEndToEndTest, AJoiningPeerAloneGetsTheWholePictureAndTheOthersGoOnAtZero) {
    Pass(hx::Region(hx::Rect(0, 0, kWidth, kHeight)));
    Settle();

    const std::size_t recorded = recorder.Packets().size();
    serial_test::RecordingSink joiner;
    sharer.ConnectSink(sharer.GetChannelId(), joiner);
    EXPECT_EQ(recorder.Packets().size(), recorded) << "the peers already there see nothing of it";
    int palettes = 0;
    std::vector<Band> pictures;
    for (const auto& packet : joiner.Packets()) {
        palettes += IsCall(packet, content->mUpdatePalette) ? 1 : 0;
        if (IsCall(packet, content->mSetRegion)) pictures.push_back(ReadBand(packet));
    }
    EXPECT_EQ(palettes, 1);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].position, 0u);
    EXPECT_EQ(pictures[0].layer0, hx::Region(kTiles));
    EXPECT_EQ(pictures[0].layer2, hx::Region(kTiles));
    sharer.DisconnectSink(sharer.GetChannelId(), joiner);

    Viewer late(settings, 0xFFFFFFFF);
    sharer.ConnectSink(sharer.GetChannelId(), late);
    ExpectShows(ShownBy(late));

    const hx::Rect box(600, 400, 700, 480);
    Fill(*picture, box, 0x00C02020u);
    const std::vector<Band> next = Pass(hx::Region(box));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().position, 0u);
    Settle();
    ExpectShows(ShownBy(viewer));
    ExpectShows(ShownBy(late));
    sharer.DisconnectSink(sharer.GetChannelId(), late);
}

TEST_F(BitmapDeltaEndToEndTest, APeerJoiningBetweenTwoBandsEndsWithTheSamePicture) {
    Pass(hx::Region(hx::Rect(0, 0, kWidth, kHeight)));
    Settle();

    // A change of many bands; a peer starts joining when the first band goes out.
    const hx::Rect text(40, 80, 900, 1000);
    for (int y = text.top; y < text.bottom; ++y)
        for (int x = text.left; x < text.right; ++x)
            if (picture->GetPixels()[y * kWidth + x] == 0x00101010u) picture->GetPixels()[y * kWidth + x] = 0x00000080u;
    Viewer late(settings, 0xFFFFFFFF);
    std::thread joining;
    std::atomic<bool> started{false};
    recorder.mOnWrite = [&](serial_test::PacketPtr& packet) {
        if (started || !IsCall(packet, content->mSetRegion)) return;
        started = true;
        std::promise<void> running;
        joining = std::thread([&] {
            running.set_value();
            sharer.ConnectSink(sharer.GetChannelId(), late);
        });
        running.get_future().wait();
    };
    const std::vector<Band> bands = Pass(hx::Region(text));
    ASSERT_GE(bands.size(), 2u);
    ASSERT_TRUE(started);
    joining.join();
    recorder.mOnWrite = nullptr;
    Settle();
    ExpectShows(ShownBy(viewer));
    ExpectShows(ShownBy(late));

    // Both read the next delta.
    const hx::Rect box(600, 400, 700, 480);
    Fill(*picture, box, 0x00C02020u);
    Pass(hx::Region(box));
    Settle();
    ExpectShows(ShownBy(viewer));
    ExpectShows(ShownBy(late));
    sharer.DisconnectSink(sharer.GetChannelId(), late);
}

}  // namespace
