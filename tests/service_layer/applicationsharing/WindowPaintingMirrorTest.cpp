// The painting side end to end: a sharing manager's desktop, a window with
// a bitmap content classified from known pixels, mirrored through the
// domain's own packets into a viewing manager, which composes the sender's
// pixels 1:1, before and after a delta.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowTestDomain.h"
#include "applicationsharing/WindowManager.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing SharingStore;
typedef SharingStore::Manager MirrorSharer;
typedef MirrorSharer::NodePtr MirrorNodePtr;
typedef WindowTypeStore4Client_w_Paint::Manager Viewer;

const int kMirrorWidth = 64, kMirrorHeight = 48;
const hx::Point kWindowAt(24, 16);

// Window pixels of text-like tiles: two colours per tile, a pattern that
// changes with generation.
std::uint32_t TextPixel(int x, int y, int generation) {
    static const std::uint32_t colours[] = {0x00102030, 0x00F0E0D0, 0x00308050, 0x00C04080, 0x00FFFFFF, 0x00000000};
    const int tile = (x / 16) + 4 * (y / 16) + generation;
    const bool ink = ((x + generation) / 3 + y / 4) % 2 == 0;
    return colours[(tile + (ink ? 1 : 0)) % 6];
}

class WindowPaintingMirrorTest : public ::testing::Test {
protected:
    WindowPaintingMirrorTest()
        : sharerPtr(WindowManager::CreateClient_w_Painting_Capturing(settings, 0xFFFFFFFF)),
          viewerPtr(WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF)),
          sharer(dynamic_cast<MirrorSharer&>(*sharerPtr)),
          viewer(dynamic_cast<Viewer&>(*viewerPtr)),
          source(kMirrorWidth, kMirrorHeight, false, 0u) {}
    ~WindowPaintingMirrorTest() override { sharer.DisconnectAll(sharer.GetChannelId()); }

    MirrorNodePtr NewNode(const hx::Rect& area, std::uint32_t fill) {
        MirrorNodePtr node(new SharingStore::Node(&sharer));
        node->SetRegion(hx::Region(area));
        node->SetFillColor(fill);
        node->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return node;
    }
    // Draws generation into the source pixels and sends what changed.
    void Capture(int generation) {
        for (int y = 0; y < kMirrorHeight; ++y)
            for (int x = 0; x < kMirrorWidth; ++x) source.GetPixels()[y * kMirrorWidth + x] = TextPixel(x, y, generation);
        std::pair<hx::Rect, unsigned> rects[2];
        classifier.AnalyzeRects(content->mDeltaBitmap, rects, nullptr, hx::Point(), hx::Point(),
                                hx::Region(hx::Rect(0, 0, kMirrorWidth, kMirrorHeight)), source, content->mStateBitmap, 0,
                                nullptr);
        ASSERT_EQ(rects[1].second, 0u) << "text-like tiles travel in the palette layer, losslessly";
        content->mLayerBounds[bmp_processing::PALETTE_LAYER] = rects[0];
        content->SendDeltaBitmap(content->mLayerBounds, true);
    }
    // One composition step of the viewer, then every pixel against the
    // sender's window pixels at the window's place and the desktop's fill
    // elsewhere.
    void ExpectComposedAsSent(std::uint32_t rootFill) {
        hx::threading::Lock lock(viewer.GetDomainLock());
        Viewer::LayerTimerCallback(&viewer, 0);
        const hx::smart_ptr::Ptr<hx::Bitmap> output = viewer.GetBitmap();
        ASSERT_EQ(output->GetWidth(), 128);
        ASSERT_EQ(output->GetHeight(), 96);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) {
                const int u = x - kWindowAt.x, v = y - kWindowAt.y;
                const bool inWindow = u >= 0 && u < kMirrorWidth && v >= 0 && v < kMirrorHeight;
                const std::uint32_t expected = inWindow ? source.GetPixels()[v * kMirrorWidth + u] : rootFill;
                ASSERT_EQ(output->GetPixels()[y * 128 + x] & 0x00FFFFFF, expected) << "at " << x << ", " << y;
            }
    }

    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr sharerPtr;
    WindowManager::ManagerPtr viewerPtr;
    MirrorSharer& sharer;
    Viewer& viewer;
    hx::Bitmap source;
    bmp_processing::ClassifyTile classifier;
    hx::smart_ptr::Ptr<SharingStore::BmpContent> content;
};

TEST_F(WindowPaintingMirrorTest, TheViewerComposesTheSendersWindowPixelsBeforeAndAfterADelta) {
    const std::uint32_t rootFill = 0x00336699;
    sharer.ActivateModelSharing(true);
    MirrorNodePtr root = NewNode(hx::Rect(0, 0, 128, 96), rootFill);
    sharer.AddDesktop("main", root, 0, 0x00FF00);
    MirrorNodePtr window = NewNode(hx::Rect(0, 0, kMirrorWidth, kMirrorHeight), 0x00FF00FF);
    window->Move(kWindowAt);
    root->AddChild(window);
    content = hx::smart_ptr::Ptr<SharingStore::BmpContent>(new SharingStore::BmpContent(&sharer));
    window->SetContent(content);
    sharer.SelectDesktop("main");
    sharer.ConnectSink(sharer.GetChannelId(), viewer);
    ASSERT_EQ(viewer.mSelectedDesktop, "main");

    Capture(0);
    ExpectComposedAsSent(rootFill);
    Capture(1);
    ExpectComposedAsSent(rootFill);
}

}  // namespace
