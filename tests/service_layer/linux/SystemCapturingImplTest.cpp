// The polling capture engine on a bare Xvfb of 1280 x 1024: the test draws
// into its own windows and drives the passes as the capture loop would;
// xwd and ImageMagick give the screen's pixels.

#include "XClient.h"  // first: it orders GoogleTest before Xlib

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sstream>

#include "Command.h"
#include "LogCapture.h"
#include "XServer.h"
#include "applicationsharing/BitmapViewProperties.h"
#include "linux/WindowContext_linux_gtk.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "linux/InterestingWindowObserver.h"
#include "linux/ScreenGrabberCache.h"
#include "linux/SystemCapturingImpl.h"
#include "threading/ThreadInfo.h"

namespace {

using hx::windows::TopLevelWindowInfo;
using hx::windows::TopLevelWindowInfoList;
using hx_test::XClient;
using service_layer::SystemCapturingImpl;

hx::Region R(int l, int t, int r, int b) { return hx::Region(hx::Rect(l, t, r, b)); }

// Every rectangle of region starts and ends on multiples of 48.
bool OnSteps(const hx::Region& region) {
    hx::Rectlist rects;
    region.GetRegionData(rects);
    for (const hx::Rect& r : rects)
        if (r.left % 48 || r.top % 48 || r.right % 48 || r.bottom % 48) return false;
    return true;
}

class SystemCapturingImplTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::BareXServer); }

    // An override-redirect window: the window list holds it as it is.
    Window Create(int x, int y, int w, int h, unsigned long colour) {
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        attributes.background_pixel = colour;
        const Window win = XCreateWindow(client.display(), client.root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapWindow(client.display(), win);
        client.Sync();
        EXPECT_TRUE(hx_test::WaitUntil([&] {
            List().RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
            const auto info = List().GetWindow(static_cast<std::uint32_t>(win));
            return info && !info->GetWindowRegion().IsEmpty();
        }));
        return win;
    }

    static TopLevelWindowInfoList& List() { return *TopLevelWindowInfoList::GetDynamicSingleton(); }

    void Start() {
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread;
        engine.Init(&List(), thread);
    }

    // One pass; the window's change, which is then reset.
    hx::Region Pass(unsigned id) {
        ++passes;
        engine.TriggerCapturing();
        hx::Region out;
        EXPECT_TRUE(engine.GetChangedWindowRegion(out, id));
        engine.ResetChangedWindowRegion(out, id);
        return out;
    }

    // Passes until the window reports a change; the change, or empty after
    // limit passes.
    hx::Region PassesUntilChange(unsigned id, int limit, int& passes) {
        for (passes = 1; passes <= limit; ++passes) {
            const hx::Region out = Pass(id);
            if (!out.IsEmpty()) return out;
        }
        return hx::Region();
    }

    // Runs passes until the window has a picture and has reported nothing
    // for 300 ms (the window list's first reports of a new window start the
    // quiet period).
    bool Settle(unsigned id) {
        auto quietSince = std::chrono::steady_clock::now();
        return hx_test::WaitUntil([&] {
            if (!Pass(id).IsEmpty() || !engine.GetWindowRegionContent(hx::Region(), id, 0, true))
                quietSince = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(300);
        });
    }

    XClient client;
    SystemCapturingImpl engine;
    int passes = 0;  // passes made through Pass
};

TEST_F(SystemCapturingImplTest, SamplingFindsChangesOfVisibleParts) {
    const Window win = Create(200, 150, 400, 300, 0x336699);
    const Window cover = Create(500, 350, 200, 200, 0x996633);  // over the window's lower right
    const unsigned id = static_cast<unsigned>(win);
    Start();
    EXPECT_FALSE(engine.HasCapturingRegion(id));
    engine.RegisterCapturingRegion(id, R(0, 0, 1, 1));
    EXPECT_TRUE(engine.HasCapturingRegion(id));
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(Pass(id).IsEmpty()) << "pass " << i << " while nothing changes";

    int passes = 0;
    client.Fill(win, 50, 50, 100, 100, 0xff0000);
    hx::Region change = PassesUntilChange(id, 2, passes);
    EXPECT_FALSE(change.IsEmpty()) << "a 100 x 100 change was not seen in 2 passes";
    EXPECT_TRUE(OnSteps(change)) << change;
    EXPECT_TRUE(change.Intersect(R(50, 50, 150, 150)) == R(50, 50, 150, 150)) << change;

    client.Fill(win, 10, 250, 1, 1, 0x00ff00);
    change = PassesUntilChange(id, 48, passes);
    EXPECT_TRUE(change.PointInRegion(hx::Point(10, 250))) << "a 1 x 1 change was not seen in 48 passes: " << change;

    // A drawing in the covering window is not the covered window's change.
    client.Fill(cover, 28, 34, 48, 48, 0x00ffff);  // screen tile (528, 384, 576, 432)
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(Pass(id).IsEmpty()) << "pass " << i;

    // The content is the screen's picture of the visible part.
    const hx::smart_ptr::Ptr<hx::Bitmap> picture = engine.GetWindowRegionContent(R(0, 0, 400, 300), id, 0, true);
    ASSERT_TRUE(picture);
    EXPECT_EQ(R(0, 0, 400, 300).Subtract(R(300, 200, 400, 300)), picture->GetClipping());
    const std::string screen = hx_test::CommandOutput("xwd -silent -root | convert xwd:- rgb:-");
    ASSERT_EQ(static_cast<std::size_t>(1280 * 1024 * 3), screen.size());
    hx::Rectlist rects;
    picture->GetClipping().GetRegionData(rects);
    for (const hx::Rect& r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const unsigned char* p =
                    reinterpret_cast<const unsigned char*>(screen.data()) + 3 * ((y + 150) * 1280 + x + 200);
                const std::uint32_t want = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                ASSERT_EQ(want, picture->GetPixels()[y * picture->GetWidth() + x] & 0xffffff)
                    << "at (" << x << ", " << y << ")";
            }

    engine.ResetCapturingRegions();
    EXPECT_FALSE(engine.HasCapturingRegion(id));
    hx::Region untouched = R(1, 2, 3, 4);
    EXPECT_FALSE(engine.GetChangedWindowRegion(untouched, id));
    EXPECT_FALSE(engine.GetWindowRegionContent(R(0, 0, 1, 1), id, 0, true));
}

TEST_F(SystemCapturingImplTest, MoveReportsTheWholeVisibleRegionAfterTheQuietPeriod) {
    const Window win = Create(100, 100, 200, 150, 0x336699);
    const unsigned id = static_cast<unsigned>(win);
    Start();
    engine.RegisterCapturingRegion(id, hx::Region());
    ASSERT_TRUE(Settle(id));
    XMoveWindow(client.display(), win, 300, 200);
    client.Sync();
    List().RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
    // Once the quiet period has passed, all of the window counts as changed
    // (sampling may have reported parts of the new place before the window
    // list's report reached the observer).
    hx::Region whole = R(0, 0, 200, 150);
    whole.AssignScale(hx::Point(1, 1), hx::Point(48, 48), false, hx::Point(1, 1));
    hx::Region reported;
    EXPECT_TRUE(hx_test::WaitUntil([&] {
        reported.AssignUnion(Pass(id));
        return reported == whole;
    })) << reported;
    engine.ResetCapturingRegion(id);
    EXPECT_FALSE(engine.HasCapturingRegion(id));
}

TEST_F(SystemCapturingImplTest, ConsistencyCheckFindsWhatSamplingMissed) {
    const Window win = Create(96, 96, 192, 192, 0x336699);
    const unsigned id = static_cast<unsigned>(win);
    Start();
    engine.RegisterCapturingRegion(id, hx::Region());
    ASSERT_TRUE(Settle(id));
    // The check runs on every 200th pass; settling takes as many passes as
    // the machine's speed gives it, so the passes go on to the one before
    // the next check.
    while (passes % 200 != 199) ASSERT_TRUE(Pass(id).IsEmpty()) << "pass " << passes;
    // The copy now differs from the screen where the check's pass samples
    // no line (step n samples line 7n mod 48 of each tile row): ten rows of
    // the tile at window (48, 48).
    const int sampled = ((passes + 1) * 7) % 48;
    const int top = 48 + (sampled < 24 ? 30 : 6);
    engine.Cache()->Corrupt(hx::Rect(96 + 60, 96 + top, 96 + 70, 96 + top + 10), 0x123456);
    engine.TriggerCapturing();  // the 200th pass since the last check
    hx::Region out;
    ASSERT_TRUE(engine.GetChangedWindowRegion(out, id));
    EXPECT_TRUE(out.PointInRegion(hx::Point(65, top + 5))) << out;
}

TEST_F(SystemCapturingImplTest, DebugViewAndDescription) {
    const Window win = Create(0, 0, 100, 100, 0x000000);
    const unsigned id = static_cast<unsigned>(win);
    Start();
    engine.RegisterCapturingRegion(id, hx::Region());
    EXPECT_EQ(1u, engine.GetNumberDebugScreens());
    EXPECT_TRUE(engine.HasAccessibleMonitors());
    service_layer::BitmapViewProperties view(0, 0);
    engine.SetDebugScreenProperties(0, &view);
    const hx::smart_ptr::Ptr<hx::Bitmap> first = engine.DebugBitmap();
    ASSERT_TRUE(first);
    EXPECT_EQ(1280, first->GetWidth());
    EXPECT_EQ(1024, first->GetHeight());
    engine.SetDebugScreenProperties(5, &view);
    EXPECT_EQ(first.get(), engine.DebugBitmap().get());
    EXPECT_EQ(first.get(), view.mWindowContext->GetBitmap().get());

    // The black window tinted red at 100 of 255 (once the window list's
    // reports of the new window have reached the tree); the update blue.
    const std::uint32_t background = first->GetPixels()[605 * 1280 + 605];
    EXPECT_TRUE(hx_test::WaitUntil([&] {
        engine.OnScreenUpdateEventDebug(R(600, 600, 610, 610));
        engine.TriggerCapturing();
        return first->GetPixel(hx::Point(10, 10)).Red() > 80;
    })) << std::hex << first->GetPixels()[10 * 1280 + 10] << " observed " << engine.HasCapturingRegion(id);
    const hx::RGBQUAD shared = first->GetPixel(hx::Point(10, 10));
    EXPECT_EQ(0, shared.Green());
    EXPECT_EQ(0, shared.Blue());
    const hx::RGBQUAD update = first->GetPixel(hx::Point(605, 605));
    EXPECT_NE(background, first->GetPixels()[605 * 1280 + 605]);
    EXPECT_GT(update.Blue(), update.Red());

    engine.SetDebugScreenProperties(0, nullptr);
    EXPECT_FALSE(engine.DebugBitmap());
    engine.SetDebugScreenProperties(0, &view);
    EXPECT_TRUE(engine.DebugBitmap());
    EXPECT_NE(first.get(), engine.DebugBitmap().get());

    std::ostringstream text;
    text << static_cast<const service_layer::SystemCapturing&>(engine);
    EXPECT_EQ(0u, text.str().find("SystemCapturingImpl_unix Debug\n")) << text.str();
}

TEST_F(SystemCapturingImplTest, ScreenChangeModeOnThisPlatform) {
    hx_test::LogCapture log;
    engine.UseScreenChangeEvents(false);
    Start();
    EXPECT_TRUE(log.WaitFor("ScreenChangeEvents not implemented on this platform."));
    engine.TriggerCapturing();
}

// Windows opened, moved and closed while a work thread runs passes, queries
// and the debug picture: no deadlock (bounded wait) and, under
// ThreadSanitizer, no race.
TEST_F(SystemCapturingImplTest, SoakWithChangingWindows) {
    const Window first = Create(50, 50, 200, 200, 0x336699);
    Start();
    engine.RegisterCapturingRegion(static_cast<unsigned>(first), hx::Region());
    service_layer::BitmapViewProperties view(0, 0);
    engine.SetDebugScreenProperties(0, &view);
    std::atomic<bool> stop(false);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        while (!stop.load()) {
            engine.TriggerCapturing();
            hx::Region out;
            for (unsigned id : {static_cast<unsigned>(first), 12345u}) {
                if (!engine.HasCapturingRegion(id)) continue;
                engine.GetChangedWindowRegion(out, id);
                engine.GetWindowRegionContent(out, id, 0, true);
            }
        }
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        ended.notify_all();
    });
    std::thread refresher([&] {
        while (!stop.load()) List().RefreshWindows(TopLevelWindowInfo::AllChanges, 0);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        const Window win = XCreateWindow(client.display(), client.root(), (i * 37) % 900, (i * 53) % 700, 150, 120, 0,
                                         CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(client.display(), win);
        client.Sync();
        engine.RegisterCapturingRegion(static_cast<unsigned>(win), hx::Region());
        XMoveWindow(client.display(), first, (i * 11) % 700, (i * 7) % 500);
        client.Fill(win, 0, 0, 150, 120, 0x010101u * static_cast<unsigned>(i % 200));
        XDestroyWindow(client.display(), win);
        client.Sync();
        if (i % 5 == 0) engine.ResetCapturingRegions();
        engine.RegisterCapturingRegion(static_cast<unsigned>(first), hx::Region());
    }
    stop = true;
    {
        std::unique_lock<std::mutex> guard(mutex);
        if (!ended.wait_for(guard, std::chrono::seconds(30), [&] { return done; })) {
            ADD_FAILURE() << "the capture thread hangs";
            std::_Exit(1);
        }
    }
    worker.join();
    refresher.join();
    engine.SetDebugScreenProperties(0, nullptr);
}

TEST(FloodRuleTest, FloodedPassesAreLimited) {
    service_layer::FloodRule rule;
    rule.mDisplayBox = hx::Rect(0, 0, 100, 100);
    const std::uint64_t flood = 5001, calm = 5000;
    for (int round = 0; round < 2; ++round) {
        for (int pass = 1; pass <= 10; ++pass) EXPECT_TRUE(rule.Pass(flood)) << "pass " << pass;
        EXPECT_FALSE(rule.Pass(flood)) << "pass 11";
    }
    EXPECT_TRUE(rule.Pass(flood));
    EXPECT_FALSE(rule.Pass(calm));
    EXPECT_EQ(0, rule.mFloodCount);

    service_layer::FloodRule empty;
    for (int pass = 1; pass <= 10; ++pass) EXPECT_TRUE(empty.Pass(1)) << "pass " << pass;
    EXPECT_FALSE(empty.Pass(1));
    EXPECT_FALSE(empty.Pass(0));
}

}  // namespace
