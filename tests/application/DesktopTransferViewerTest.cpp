// The desktop-transfer provider's internal viewer on a real X server: opened
// once by StartReceiving in mode 1 on the message-loop thread (a thread of
// the test that runs the loop), retitled by the caption, gone after
// StopReceiving; and a provider destroyed while the painting thread emits
// picture events with its viewer open. The test's own thread is the
// message loop's, as the main thread is in the application.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../service_layer/applicationsharing/GlxWindow.h"
#include "Command.h"
#include "MessageLoop.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "XServer.h"
#include "configuration/PropertyStore.h"
#include "threading/ThreadObj.h"

namespace {

using al::ServiceProviderForDesktopTransfer;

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
// until condition holds; false after 20 s.
bool ViewerWait(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
        EXPECT_EQ(provider.StartReceiving(), hx::NoError);
        EXPECT_EQ(provider.StartReceiving(), hx::NoError);
        ASSERT_TRUE(ViewerWait([] { return ViewerWindows("Viewer") >= 1; })) << "no window titled Viewer";
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < settle) hx::threading::SleepEx(20);
        EXPECT_EQ(ViewerWindows("Viewer"), 1) << "a second StartReceiving opens no second window";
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

}  // namespace
