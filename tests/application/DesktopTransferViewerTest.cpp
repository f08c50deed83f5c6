// The desktop-transfer provider's internal viewer on a real X server: opened
// once by StartReceiving in mode 1 while a partner shows
// ("InternalViewerShow") on the message-loop thread (a thread of
// the test that runs the loop), retitled by the caption, gone after
// StopReceiving; its zoom as real pointer moves in the open viewer see it;
// and a provider destroyed while the painting thread emits picture events
// with its viewer open. The test's own thread is the message loop's, as the
// main thread is in the application.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would meet

#include <gtkmm/widget.h>  // before Xlib too, whose macros it would meet
#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../service_layer/applicationsharing/GlxWindow.h"
#include "Command.h"
#include "GtkThread.h"
#include "MessageLoop.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "XServer.h"
#include "configuration/PropertyStore.h"
#include "linux/WindowContext_linux_gtk.h"
#include "remote_control/InputEvents.h"
#include "threading/ThreadObj.h"

namespace {

using al::ServiceProviderForDesktopTransfer;
using service_layer::InputEvents;

// The ids of the windows named name, from xwininfo.
int ViewerWindows(const std::string& name) {
    const std::string tree = hx_test::WindowTree();
    int count = 0;
    for (std::size_t at = tree.find("\"" + name + "\""); at != std::string::npos;
         at = tree.find("\"" + name + "\"", at + 1))
        ++count;
    return count;
}

// Waits, running the message loop's posted calls on this (its) thread,
// until condition holds; false after 120 s (only a bound on a hang).
bool ViewerWait(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        hx::threading::SleepEx(20);
    }
    return true;
}

TEST(DesktopTransferViewer, ModeOneOpensOneViewerItsCaptionRetitlesItAndStoppingClosesIt) {
    hx_test::UseXServer();
    // The viewer draws through Mesa, whose driver stays loaded to the end.
    hx_test::PinMesaDriver();
    // The message loop is this thread's: the viewer opens and closes here.
    hx::MessageLoop loop;
    hx::configuration::MapPropertyStore settings;
    // The painting thread's stand-in: emits picture events until the end.
    ServiceProviderForDesktopTransfer::ManagerPtr manager;
    std::atomic<bool> stop(false);
    std::thread emitter;
    {
        ServiceProviderForDesktopTransfer provider(nullptr, nullptr, zelto::Handle(), settings);
        provider.SetPropertyAsString("ViewerMode", "InternalViewer");
        provider.SetPropertyAsInt("InternalViewerZoom", 2);
        auto settle = [] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (std::chrono::steady_clock::now() < end) hx::threading::SleepEx(20);
        };
        // Nobody shows: receiving opens no viewer; a partner showing does.
        EXPECT_EQ(provider.StartReceiving(), hx::NoError);
        settle();
        EXPECT_EQ(ViewerWindows("Viewer"), 0) << "a viewer while nobody shows";
        EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerShow", 1), hx::NoError);
        EXPECT_EQ(provider.StartReceiving(), hx::NoError);
        ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") >= 1; })) << "no window titled Viewer";
        settle();
        EXPECT_EQ(ViewerWindows("Viewer"), 1) << "a second StartReceiving opens no second window";
        // The partner stops showing and shows again: closed, then open.
        EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerShow", 0), hx::NoError);
        ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") == 0; })) << "the viewer stayed";
        EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerShow", 1), hx::NoError);
        ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") == 1; })) << "the viewer did not open again";
        const std::string info = hx_test::RunCommand("xwininfo -name Viewer 2>/dev/null");
        EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
        EXPECT_FALSE(provider.WindowManager().IsPaintPausing());

        EXPECT_EQ(provider.SetPropertyAsString("InternalViewerCaption", "Partner desktop"), hx::NoError);
        EXPECT_TRUE(ViewerWait([] {
            return hx_test::RunCommand("xprop -name 'Partner desktop' WM_NAME 2>/dev/null").find("Partner desktop") !=
                   std::string::npos;
        })) << "the caption retitles the open viewer";

        EXPECT_EQ(provider.StopReceiving(), hx::NoError);
        EXPECT_TRUE(ViewerWait([] { return ViewerWindows("Partner desktop") == 0; })) << "the viewer is gone";
        EXPECT_TRUE(provider.WindowManager().IsPaintPausing());

        // Opened again, then the provider goes while the viewer is open and
        // the painting thread composes: the viewer is closed on the loop's
        // thread before the model goes.
        EXPECT_EQ(provider.StartReceiving(), hx::NoError);
        ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Partner desktop") == 1; }));
        manager = provider.mWindowManagerProvider.mWindowManager;
        emitter = std::thread([&] {
            const hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(320, 200, false));
            const hx::smart_ptr::Ptr<hx::Region> region(new hx::Region(hx::Rect(0, 0, 32, 32)));
            while (!stop) {
                manager->GetReplaceBitmapEvent()(bitmap);
                manager->GetInvalidRegionEvent()(region);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    emitter.join();
    manager.reset();
    EXPECT_TRUE(ViewerWait([] { return ViewerWindows("Partner desktop") == 0; })) << "destroying closes the viewer";
}

// The desktop pixels that the viewer's pointer events carry to the remote
// input signal.
class ViewerPointerPixels : public hx::delegate::comfort::CallBack {
public:
    ViewerPointerPixels() { InputEvents::GetRemoteMouseEvent().connect(this, &ViewerPointerPixels::On); }
    ~ViewerPointerPixels() { disconnect_all(); }
    bool Saw(hx::Point at) {
        std::lock_guard<std::mutex> guard(mMutex);
        for (const hx::Point& p : mSeen)
            if (p == at) return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.clear();
    }

private:
    void On(zelto::Handle, InputEvents::MODIFIERS, std::int16_t, hx::Point at) {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.push_back(at);
    }
    std::mutex mMutex;
    std::vector<hx::Point> mSeen;
};

// The zoom as the open viewer shows it: a real pointer move to view point
// (201, 151) of the 640 x 480 viewer reaches the desktop's pixel (201, 151)
// at 1:1 and (402, 302) zoomed (a 1280 x 960 desktop at half scale).
TEST(DesktopTransferViewer, TheZoomIsAppliedToTheOpenViewerAndStoredUntilOneOpens) {
    hx_test::UseXServer();
    hx_test::PinMesaDriver();
    hx::MessageLoop loop;
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForDesktopTransfer provider(nullptr, nullptr, zelto::Handle(), settings);
    provider.mWindowManagerProvider.mWindowManager->GetReplaceBitmapEvent()(
        hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(1280, 960, false)));
    service_layer::WindowContext_linux_gtk& view = *provider.mViewerModel->mWindowContext;
    ViewerPointerPixels pixels;
    // Moves the pointer off and onto view point (201, 151) until the viewer
    // reports expected, running the loop's posted calls meanwhile.
    // The pixels are cleared once, not before each move: on a busy machine
    // the viewer reports a move later than the next look, and a move cleared
    // before it was looked at is lost.
    auto pointerReaches = [&](hx::Point expected) {
        pixels.Clear();
        return ViewerWait([&] {
            if (pixels.Saw(expected)) return true;
            std::string area;
            hx_test::OnGtkThread([&] {
                Gtk::Widget* drawing = view.GetDrawingWidget();
                if (drawing && drawing->get_window()) area = std::to_string(GDK_WINDOW_XID(drawing->get_window()->gobj()));
            });
            if (area.empty()) return false;
            hx_test::RunCommand("xdotool mousemove --sync --window " + area + " 5 5 mousemove --sync --window " +
                                area + " 201 151");
            return pixels.Saw(expected);
        });
    };
    const hx::Point oneToOne(201, 151), zoomed(402, 302);

    provider.SetPropertyAsString("ViewerMode", "InternalViewer");
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerShow", 1), hx::NoError);
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerZoom", 2), hx::NoError);
    ASSERT_EQ(provider.StartReceiving(), hx::NoError);
    ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") == 1; })) << "no window titled Viewer";
    EXPECT_TRUE(pointerReaches(oneToOne)) << "opened with the zoom off";
    // Changed while the viewer is open: the view follows.
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerZoom", 1), hx::NoError);
    EXPECT_TRUE(pointerReaches(zoomed)) << "zoom 1 did not reach the open viewer";
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerZoom", 0), hx::NoError);
    EXPECT_TRUE(pointerReaches(oneToOne)) << "zoom 0 did not reach the open viewer";
    // Stored while no viewer is open (the view itself stays at 1:1), applied
    // when the next one opens.
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
    ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") == 0; }));
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerZoom", 1), hx::NoError);
    ASSERT_EQ(provider.StartReceiving(), hx::NoError);
    ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") == 1; }));
    EXPECT_TRUE(pointerReaches(zoomed)) << "the stored zoom was not applied when the viewer opened";
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
    EXPECT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") == 0; }));
}

}  // namespace
