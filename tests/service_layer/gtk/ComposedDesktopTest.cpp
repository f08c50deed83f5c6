// A partner's desktop end to end: a sharing manager's windows travel to a
// receiving manager as domain packets, the receiver composes them on the
// timer thread, and its events reach a desktop model shown in a viewer
// window. What the X server shows (read with xwd) is the composed output
// bitmap pixel for pixel, pointer included, in both drawing modes; a later
// bitmap delta is posted for repaint as its own area alone.

#include "ViewerTestSupport.h"  // first: it orders GoogleTest and gtkmm before Xlib

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "applicationsharing/BitmapViewProperties.h"
#include "applicationsharing/DesktopModelConnection.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PixelMask.h"
#include "configuration/PropertyStore.h"
#include "linux/SimpleViewer.h"

namespace {

using namespace viewer_test;
using service_layer::BitmapViewProperties;
using service_layer::WindowManager;
typedef service_layer::WindowTypeStore4Client_w_Capturing SenderStore;
typedef service_layer::WindowTypeStore4Client_w_Paint ReceiverStore;
typedef SenderStore::Manager Sharer;
typedef ReceiverStore::Manager Receiver;
namespace bmp = service_layer::bmp_processing;

const std::uint32_t kDesktopFill = 0x00305070;
const hx::Rect kDesktop(0, 0, 640, 480);

// The areas the model announced (each one it asked its view to repaint).
class Announcements : public hx::delegate::comfort::CallBack {
public:
    ~Announcements() { disconnect_all(); }
    void OnRegion(const Ptr<hx::Region>& region) {
        std::lock_guard<std::mutex> guard(mMutex);
        mUnion.AssignUnion(*region);
        ++mCount;
        mChanged.notify_all();
    }
    // How many areas were announced so far.
    int Count() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCount;
    }
    // Waits until more than count areas were announced.
    bool WaitPast(int count) {
        std::unique_lock<std::mutex> guard(mMutex);
        return mChanged.wait_for(guard, std::chrono::seconds(60), [&] { return mCount > count; });
    }
    // Waits until the areas announced since the last Take cover area.
    bool WaitFor(const hx::Rect& area) {
        std::unique_lock<std::mutex> guard(mMutex);
        return mChanged.wait_for(guard, std::chrono::seconds(60), [&] {
            hx::Region missing(area);
            missing.AssignSubtract(mUnion);
            return missing.IsEmpty();
        });
    }
    // The areas announced since the last Take.
    hx::Region Take() {
        std::lock_guard<std::mutex> guard(mMutex);
        hx::Region out = mUnion;
        mUnion.Clear();
        return out;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    hx::Region mUnion;
    int mCount = 0;
};

// A pixel of the window content's picture.
std::uint32_t ContentPixel(int x, int y) {
    return static_cast<std::uint32_t>(x * 9 << 16 | y * 13 << 8 | (x ^ y) * 5) & 0xFFFFFFu;
}

// Puts true-colour tiles of the content picture over tiles (tile units) into
// content's delta, as the classifier leaves a change, and sends it.
void SendDelta(SenderStore::BmpContent& content, const hx::Rect& tiles, std::uint32_t salt) {
    {
        hx::threading::WriterLock write(&content.mDeltaBitmap);
        content.mDeltaBitmap.Resize(hx::Point(tiles.right, tiles.bottom));
        std::uint32_t pixels[bmp::kTilePixels];
        for (int ty = tiles.top; ty < tiles.bottom; ++ty)
            for (int tx = tiles.left; tx < tiles.right; ++tx) {
                for (int i = 0; i < bmp::kTilePixels; ++i)
                    pixels[i] = ContentPixel(tx * 16 + i % 16, ty * 16 + i / 16) ^ salt;
                bmp::MicroTile* tile = bmp::MicroTile::Create(bmp::TRUE_COLOR);
                tile->CopyIn(pixels, bmp::kTileSize, service_layer::TileMask::g_allSet);
                content.mDeltaBitmap.SetTile(hx::Point(tx, ty), bmp::TRUECOLOR_LAYER, tile);
            }
    }
    content.mLayerBounds[bmp::TRUECOLOR_LAYER] = {tiles, static_cast<unsigned>(tiles.Width() * tiles.Height())};
    content.SendDeltaBitmap(content.mLayerBounds, true);
}

class ComposedDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartViewerServices(); }
    void TearDown() override { WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kOpenGLMode; }
};

// A copy of the receiver's output bitmap's pixels, taken under its lock (a
// bitmap copy would copy only the clip region the last tick left).
Ptr<hx::Bitmap> ComposedPicture(Receiver& receiver) {
    const Ptr<hx::Bitmap> output = receiver.GetBitmap();
    hx::threading::Lock guard(*output);
    Ptr<hx::Bitmap> copy(new hx::Bitmap(output->GetWidth(), output->GetHeight(), false));
    std::copy(output->GetPixels(), output->GetPixels() + output->GetWidth() * output->GetHeight(), copy->GetPixels());
    return copy;
}

// Waits until the receiver has composed everything it was told: its
// collector is empty while no tick can run (the test holds the domain lock
// for the look; the model announces under that lock too). Returns the areas
// announced since the last Take.
hx::Region WaitUntilComposed(Receiver& receiver, Announcements& announced) {
    for (;;) {
        int count = 0;
        {
            hx::threading::Lock lock(receiver.GetDomainLock());
            hx::threading::Lock collectorLock(&receiver.mCollector.mLock);
            if (receiver.mCollector.mInvalidRegion.IsEmpty() && receiver.mCollector.mChangeCount == 0 &&
                receiver.mCollector.mLayoutChangeCount == 0)
                return announced.Take();
            count = announced.Count();
        }
        // Something is pending: the next tick announces it.
        if (!announced.WaitPast(count)) {
            ADD_FAILURE() << "the receiver stopped composing";
            return announced.Take();
        }
    }
}

TEST_F(ComposedDesktopTest, AReceivedDesktopIsShownAsComposedAndADeltaRepaintsItsAreaAlone) {
    for (int mode : {WindowContext_linux_gtk::kOpenGLMode, WindowContext_linux_gtk::kCairoMode}) {
        SCOPED_TRACE(ModeName(mode));
        WindowContext_linux_gtk::PreferredMode = mode;
        hx::configuration::MapPropertyStore settings;
        settings.SetPropertyAsInt("ShowRemoteMouse", 1, true);
        WindowManager::ManagerPtr sharerPtr = WindowManager::CreateClient_w_Capturing(settings, 0xFFFFFFFF);
        WindowManager::ManagerPtr receiverPtr = WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF);
        Sharer& sharer = dynamic_cast<Sharer&>(*sharerPtr);
        Receiver& receiver = dynamic_cast<Receiver&>(*receiverPtr);

        // The viewing side: a model as the desktop-transfer service makes
        // it, joined to the receiver and shown in a viewer window.
        const Ptr<BitmapViewProperties> model(new BitmapViewProperties(800, 600));
        EXPECT_EQ(service_layer::ConnectDesktopModel(sharer, *model), hx::dl_ServiceNotSupported)
            << "a manager that does not paint";
        ASSERT_EQ(service_layer::ConnectDesktopModel(receiver, *model), hx::NoError);
        EXPECT_EQ(model->mWindowContext->GetBitmap().get(), receiver.GetBitmap().get());
        Announcements announced;
        model->mInvalidRegionEvent.connect(&announced, &Announcements::OnRegion);
        gl::SimpleViewer viewer(model.get());
        ASSERT_TRUE(viewer.Create("partner", 0, 0, 0, false, 0, false, hx::Rect(0, 0, 700, 540)));
        sharer.ConnectSink(sharer.GetChannelId(), receiver);

        // The sharing side: a desktop with two overlapping windows and one
        // whose content is a bitmap (placed on the 16-pixel grid).
        sharer.ActivateModelSharing(true);
        auto window = [&](const hx::Rect& area, std::uint32_t fill) {
            Sharer::NodePtr node(new SenderStore::Node(&sharer));
            node->SetRegion(hx::Region(hx::Rect(0, 0, area.Width(), area.Height())));
            node->Move(hx::Point(area.left, area.top));
            node->SetFillColor(fill);
            node->SetShowState(service_layer::WindowNodeInterface::SHOW_CONTENT);
            return node;
        };
        Sharer::NodePtr root = window(kDesktop, kDesktopFill);
        sharer.AddDesktop("main", root, 0, kDesktopFill);
        root->AddChild(window(hx::Rect(40, 30, 260, 200), 0x00C08040));
        root->AddChild(window(hx::Rect(200, 120, 420, 330), 0x0040C080));
        Sharer::NodePtr pictureWindow = window(hx::Rect(432, 288, 560, 352), 0x00FFFFFF);
        root->AddChild(pictureWindow);
        hx::smart_ptr::Ptr<SenderStore::BmpContent> content(new SenderStore::BmpContent(&sharer));
        pictureWindow->SetContent(service_layer::WindowContentPtr(content.get()));
        SendDelta(*content, hx::Rect(0, 0, 8, 4), 0);
        sharer.SelectDesktop("main");
        // The partner's pointer, over the second window.
        receiver.OnPaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(16383, 16383), InputEvents::PV_ARROW,
                              false);

        ASSERT_TRUE(announced.WaitFor(kDesktop)) << "the desktop was never composed";
        EXPECT_EQ(WaitUntilComposed(receiver, announced), hx::Region(kDesktop));
        {
            // The manager's domain lock comes before the model's: its events
            // reach the model under it.
            const Ptr<hx::Bitmap> output = receiver.GetBitmap();
            hx::threading::Lock guard(model.get());
            EXPECT_EQ(model->mWindowContext->GetBitmap().get(), output.get()) << "the replaced bitmap";
        }
        Ptr<hx::Bitmap> composed = ComposedPicture(receiver);
        ASSERT_EQ(composed->GetWidth(), 640);
        ASSERT_EQ(composed->GetHeight(), 480);
        // What was composed: the windows back to front, the content, the pointer.
        const std::uint32_t* p = composed->GetPixels();
        EXPECT_EQ(p[10 * 640 + 10] & 0xFFFFFFu, kDesktopFill);
        EXPECT_EQ(p[50 * 640 + 50] & 0xFFFFFFu, 0x00C08040u);
        EXPECT_EQ(p[150 * 640 + 250] & 0xFFFFFFu, 0x0040C080u) << "the later window on top";
        EXPECT_NE(p[300 * 640 + 450] & 0xFFFFFFu, 0x00FFFFFFu) << "the content over its window's fill";
        hx::Bitmap pointer(640, 480, false, 0x0040C080u);
        const Ptr<hx::Bitmap> picture =
            service_layer::MouseCursorBitmap::GetDynamicSingletonPtr()->GetCursor(InputEvents::PV_ARROW);
        pointer.BitBltAlpha(hx::Point(319, 239), *picture, hx::Rect(0, 0, picture->GetWidth(), picture->GetHeight()));
        EXPECT_EQ(Differences(std::vector<std::uint32_t>(pointer.GetPixels(), pointer.GetPixels() + 640 * 480), 640,
                              *composed, hx::Rect(319, 239, 351, 271)),
                  0)
            << "the pointer blended at its place";
        EXPECT_EQ(XwdDifferences(*model->mWindowContext, *composed), 0);

        // A delta of two tiles of the picture window: only their area is
        // posted for repaint, and the whole frame stays the composed one.
        announced.Take();
        SendDelta(*content, hx::Rect(2, 1, 4, 2), 0x00808080);
        const hx::Rect changed(432 + 32, 288 + 16, 432 + 64, 288 + 32);
        ASSERT_TRUE(announced.WaitFor(changed)) << "the delta was never composed";
        EXPECT_EQ(WaitUntilComposed(receiver, announced), hx::Region(changed));
        composed = ComposedPicture(receiver);
        EXPECT_EQ(XwdDifferences(*model->mWindowContext, *composed), 0);
        viewer.CloseAndDelete();
        sharer.DisconnectAll(sharer.GetChannelId());
    }
}

}  // namespace
