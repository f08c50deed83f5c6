// Damage and composite observation and the damage engine on the test's
// Xvfb: the test draws into windows of its own connection, delivers the
// events through the pump and runs the passes as the capture loop would.
// Servers without one of the extensions are Xvfb processes of their own.

#include "XClient.h"  // first: it orders GoogleTest before Xlib

#include <X11/extensions/Xcomposite.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "LogCapture.h"
#include "XServer.h"
#include "linux/SystemCapturingImpl.h"
#include "linux/SystemCapturingImplEnh.h"
#include "linux/XObservation.h"
#include "linux/XlibEvents.h"
#include "threading/ThreadInfo.h"

namespace {

using hx_test::XClient;
using service_layer::XObservation;

hx::Region ObsRgn(int l, int t, int r, int b) { return hx::Region(hx::Rect(l, t, r, b)); }

// Delivers the events on the connection under test. The timer thread pumps
// as well, and its pass may have taken an event off the queue without having
// handed it on yet: a pass takes events only between its before and after
// signals, so once our own pass is over we wait for every pass under way.
class Delivery : public hx::delegate::comfort::CallBack {
public:
    // The end of a pass is heard before its start: connected the other way
    // round, a timer pass could be counted in between and end unheard,
    // leaving the count above zero for ever.
    Delivery() : mPump(service_layer::XlibEvents::GetDynamicSingletonPtr()) {
        mPump->mAfterEvents.connect(this, &Delivery::OnAfter);
        mPump->mBeforeEvents.connect(this, &Delivery::OnBefore);
    }
    ~Delivery() { disconnect_all(); }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // Every event our connection has been sent so far, delivered.
    void Deliver() {
        hx_test::SyncTools();
        mPump->Refresh();
        std::unique_lock<std::mutex> guard(mMutex);
        // Each event of a pass waits for the display lock, which the engine's
        // own passes hold around their requests: under ThreadSanitizer on a
        // busy machine a pass of many damage events overran 20 s. The bound
        // only ends a pass that hangs.
        EXPECT_TRUE(mIdle.wait_for(guard, std::chrono::seconds(120), [this] { return mRunning <= 0; }))
            << "a pump pass never ended";
    }

private:
    void OnBefore() {
        std::lock_guard<std::mutex> guard(mMutex);
        ++mRunning;
    }
    // A pass that began before we connected ends without its start counted.
    void OnAfter() {
        std::lock_guard<std::mutex> guard(mMutex);
        if (mRunning > 0) --mRunning;
        if (mRunning == 0) mIdle.notify_all();
    }

    service_layer::XlibEvents* mPump;
    std::mutex mMutex;
    std::condition_variable mIdle;
    int mRunning = 0;
};

class XObservationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(hx_test::BareXServer); }

    void SetUp() override {
        ASSERT_TRUE(observation.Init());
        observation.SetRaster(48, 48);
        observation.Start();
    }

    Window Create(int x, int y, int w, int h, unsigned long colour) {
        const Window win = client.Create(x, y, w, h, "observed", colour);
        EXPECT_TRUE(hx_test::WaitUntil([&] { return client.IsShown(win); }));
        return win;
    }

    void Deliver() { delivery.Deliver(); }

    // Delivers the pending events and runs one pass.
    void Pass() {
        Deliver();
        observation.Update();
        observation.BlowChangedRegionToRaster();
    }

    hx::Region Change(Window win) {
        hx::Region out;
        EXPECT_TRUE(observation.PutWindowChange(static_cast<unsigned>(win), out));
        return out;
    }

    XClient client;
    XObservation observation;
    Delivery delivery;
};

TEST_F(XObservationTest, DamageBecomesRasterCells) {
    const Window win = Create(100, 100, 200, 100, 0x112233);
    const Window other = Create(400, 100, 50, 50, 0x445566);
    const unsigned id = static_cast<unsigned>(win);
    observation.AddWindow(id);
    Pass();
    EXPECT_EQ(ObsRgn(0, 0, 240, 144), Change(win));
    Pass();
    EXPECT_TRUE(Change(win).IsEmpty()) << "nothing was drawn";

    client.Fill(win, 50, 50, 1, 1, 0xffffff);
    Pass();
    EXPECT_EQ(ObsRgn(48, 48, 96, 96), Change(win));

    // Damage on the root or on a window nobody registered reaches no entry.
    client.Fill(other, 0, 0, 10, 10, 0xff0000);
    client.Fill(client.root(), 0, 0, 10, 10, 0xff0000);
    Pass();
    EXPECT_TRUE(Change(win).IsEmpty());
    hx::Region untouched = ObsRgn(1, 2, 3, 4);
    EXPECT_FALSE(observation.PutWindowChange(static_cast<unsigned>(other), untouched));
    EXPECT_EQ(ObsRgn(1, 2, 3, 4), untouched);

    // A registered part that excludes the change.
    observation.EditWindowPart(id, ObsRgn(100, 0, 200, 48));
    Pass();
    EXPECT_EQ(ObsRgn(100, 0, 200, 48), Change(win)) << "a new part counts as changed";
    client.Fill(win, 50, 50, 1, 1, 0x000000);
    Pass();
    hx::Region out = ObsRgn(1, 1, 2, 2);
    EXPECT_TRUE(observation.PutWindowChange(id, out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(XObservationTest, FineRasterGivesExactlyTheDrawnUnion) {
    const Window win = Create(0, 0, 400, 300, 0x000000);
    observation.SetRaster(1, 1);
    observation.AddWindow(static_cast<unsigned>(win));
    Pass();
    std::mt19937 rng(37);
    int drawn = 0;
    while (drawn < 200) {
        hx::Region expected;
        const int count = static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i, ++drawn) {
            const int x = static_cast<int>(rng() % 390), y = static_cast<int>(rng() % 290);
            const int w = 1 + static_cast<int>(rng() % (400 - x)), h = 1 + static_cast<int>(rng() % (300 - y));
            client.Fill(win, x, y, w, h, rng() & 0xffffff);
            expected.AddRect(hx::Rect(x, y, x + w, y + h));
        }
        Pass();
        ASSERT_EQ(expected, Change(win)) << "after " << drawn << " draws";
    }
}

TEST_F(XObservationTest, PicturesFollowTheWindow) {
    const Window win = Create(100, 100, 200, 100, 0x0000ff);
    const unsigned id = static_cast<unsigned>(win);
    client.Fill(win, 0, 0, 100, 100, 0xff0000);
    // A window in front that covers most of it.
    Create(120, 110, 300, 200, 0x00ff00);
    observation.AddWindow(id);
    Pass();
    const std::uint64_t reads = observation.ReadCount();
    hx::smart_ptr::Ptr<hx::Bitmap> first = observation.GetWindowImage(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(200, first->GetWidth());
    EXPECT_EQ(100, first->GetHeight());
    EXPECT_EQ(ObsRgn(0, 0, 200, 100), first->GetClipping());
    EXPECT_EQ(0xff0000u, first->GetPixel(hx::Point(50, 50)).Value() & 0xffffff) << "the covered pixels are its own";
    EXPECT_EQ(0x0000ffu, first->GetPixel(hx::Point(150, 50)).Value() & 0xffffff);
    hx::smart_ptr::Ptr<hx::Bitmap> second = observation.GetWindowImage(id);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(ObsRgn(0, 0, 200, 100), second->GetClipping());
    EXPECT_EQ(reads + 1, observation.ReadCount()) << "one read per pass";

    // A partial read refreshes only the changed cells, in the same bitmap.
    client.Fill(win, 150, 10, 5, 5, 0xffff00);
    Pass();
    hx::smart_ptr::Ptr<hx::Bitmap> partial = observation.GetWindowImage(id);
    EXPECT_EQ(first.get(), partial.get());
    EXPECT_EQ(ObsRgn(144, 0, 192, 48), partial->GetClipping());
    EXPECT_EQ(0xffff00u, partial->GetPixel(hx::Point(152, 12)).Value() & 0xffffff);
    observation.ResetWindowChanges(id);
    hx::Region none;
    observation.PutWindowChange(id, none);
    EXPECT_TRUE(none.IsEmpty());

    // After a resize the next pass reads the whole window anew.
    XResizeWindow(client.display(), win, 300, 150);
    client.Sync();
    Pass();
    hx::smart_ptr::Ptr<hx::Bitmap> resized = observation.GetWindowImage(id);
    ASSERT_TRUE(resized);
    EXPECT_NE(first.get(), resized.get());
    EXPECT_EQ(300, resized->GetWidth());
    EXPECT_EQ(150, resized->GetHeight());
    EXPECT_EQ(ObsRgn(0, 0, 300, 150), resized->GetClipping());
}

// "" when picture holds, inside box, what XGetImage reads of win.
std::string ObsSameAsXGetImage(Display* d, Window win, const hx::Bitmap& picture, const hx::Rect& box) {
    XImage* reference = XGetImage(d, win, 0, 0, static_cast<unsigned>(picture.GetWidth()),
                                  static_cast<unsigned>(picture.GetHeight()), AllPlanes, ZPixmap);
    if (!reference) return "XGetImage refused";
    std::string difference;
    for (int y = box.top; y < box.bottom && difference.empty(); ++y)
        for (int x = box.left; x < box.right; ++x)
            if ((picture.GetPixel(hx::Point(x, y)).Value() & 0xffffff) != (XGetPixel(reference, x, y) & 0xffffff)) {
                difference = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
                break;
            }
    XDestroyImage(reference);
    return difference;
}

// A picture and a changed box large enough to come through the segment as
// several bands land every row in its place.
TEST_F(XObservationTest, LargePicturesAndBoxesKeepEveryRowInPlace) {
    const Window win = Create(10, 10, 640, 480, 0x000000);
    const unsigned id = static_cast<unsigned>(win);
    for (int y = 0; y < 480; y += 16)
        for (int x = 0; x < 640; x += 32)
            client.Fill(win, x, y, 32, 16, static_cast<unsigned long>(x * 0x0103 + y * 0x050700) & 0xffffff);
    observation.AddWindow(id);
    Pass();
    hx::smart_ptr::Ptr<hx::Bitmap> whole = observation.GetWindowImage(id);
    ASSERT_TRUE(whole);
    EXPECT_EQ("", ObsSameAsXGetImage(client.display(), win, *whole, hx::Rect(0, 0, 640, 480)));

    for (int y = 100; y < 400; y += 8)
        client.Fill(win, 90, y, 420, 8, static_cast<unsigned long>(y * 0x010001) & 0xffffff);
    Pass();
    hx::smart_ptr::Ptr<hx::Bitmap> changed = observation.GetWindowImage(id);
    ASSERT_EQ(whole.get(), changed.get());
    const hx::Rect box = changed->GetClipping().GetRgnBox();
    EXPECT_EQ(hx::Rect(48, 96, 528, 432), box);
    EXPECT_EQ("", ObsSameAsXGetImage(client.display(), win, *changed, hx::Rect(0, 0, 640, 480)));
}

// Start returns only once the server has redirected the windows: under a
// grab by another client it waits for the grab's end. (Had it returned at
// once, a window drawn into right after it could lose its covered pixels to
// a redirection that came later.)
TEST(XObservationStartTest, StartReturnsOnceTheServerRedirectsTheWindows) {
    hx_test::UseXServer(hx_test::BareXServer);
    XClient client;
    XObservation observation;
    ASSERT_TRUE(observation.Init());
    XGrabServer(client.display());
    client.Sync();
    std::atomic<bool> started{false};
    std::thread starter([&] {
        observation.Start();
        started = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(started.load()) << "Start returned before the server took the redirection";
    XUngrabServer(client.display());
    client.Sync();
    starter.join();
    EXPECT_TRUE(started.load());
}

// An observation that goes ends the redirection it made: the window's
// contents then no longer live in a pixmap of their own, which the server
// says by refusing to name one. (Left behind, the redirection and the root's
// damage went on for the rest of the connection, one more for each time a
// user showed his desktop again.)
TEST(XObservationStartTest, AnObservationThatGoesEndsItsRedirection) {
    hx_test::UseXServer(hx_test::BareXServer);
    XClient client;
    const Window win = client.Create(10, 10, 60, 40, "observed", 0x123456);
    ASSERT_TRUE(hx_test::WaitUntil([&] { return client.IsShown(win); }));
    auto nameWindowPixmap = [&] {
        service_layer::XlibTools::XErrorTrap trap;
        const Pixmap pixmap = XCompositeNameWindowPixmap(client.display(), win);
        client.Sync();
        if (trap.count() == 0) XFreePixmap(client.display(), pixmap);
        client.Sync();
        return trap.firstCode();
    };
    {
        XObservation observation;
        ASSERT_TRUE(observation.Init());
        observation.Start();
        observation.AddWindow(static_cast<unsigned>(win));
        EXPECT_EQ(0, nameWindowPixmap()) << "the observation did not redirect the window";
    }
    EXPECT_EQ(BadMatch, nameWindowPixmap()) << "the observation's redirection outlived it";
}

TEST_F(XObservationTest, VanishedAndOddWindows) {
    hx_test::LogCapture log(hx::LogError);
    const Window win = Create(10, 10, 60, 40, 0x123456);
    const unsigned id = static_cast<unsigned>(win);
    observation.AddWindow(id);
    observation.AddWindow(id);
    EXPECT_TRUE(log.WaitFor("Window " + std::to_string(id) + " was already observated..."));
    EXPECT_TRUE(observation.HasWindow(id));
    Pass();
    ASSERT_TRUE(observation.GetWindowImage(id));

    // Destroyed between the damage and the read.
    client.Fill(win, 0, 0, 5, 5, 0xffffff);
    Deliver();
    XDestroyWindow(client.display(), win);
    client.Sync();
    Pass();
    EXPECT_FALSE(observation.GetWindowImage(id));
    EXPECT_TRUE(log.WaitFor("Could not grab window" + std::to_string(id) + "(")) << log.Text();

    // Unregistered.
    EXPECT_FALSE(observation.GetWindowImage(12345u));
    observation.ResetWindowChanges(12345u);
    EXPECT_TRUE(log.WaitFor("Could not find window 12345"));

    // Gone before registration: no size, nothing collected, no read.
    const std::uint64_t reads = observation.ReadCount();
    const Window gone = client.Create(0, 0, 30, 30, "gone", 0, false);
    XDestroyWindow(client.display(), gone);
    client.Sync();
    observation.AddWindow(static_cast<unsigned>(gone));
    Pass();
    EXPECT_TRUE(Change(gone).IsEmpty());
    EXPECT_FALSE(observation.GetWindowImage(static_cast<unsigned>(gone)));
    EXPECT_EQ(reads, observation.ReadCount());

    // The smallest window, and a huge one reaching off the screen.
    for (const auto& size : {std::make_pair(1, 1), std::make_pair(4000, 3000)}) {
        const Window odd = Create(900, 700, size.first, size.second, 0x808080);
        observation.AddWindow(static_cast<unsigned>(odd));
        Pass();
        hx::smart_ptr::Ptr<hx::Bitmap> picture = observation.GetWindowImage(static_cast<unsigned>(odd));
        ASSERT_TRUE(picture) << size.first;
        EXPECT_EQ(size.first, picture->GetWidth());
        EXPECT_EQ(size.second, picture->GetHeight());
        EXPECT_TRUE(observation.RemoveWindow(static_cast<unsigned>(odd)));
        EXPECT_FALSE(observation.RemoveWindow(static_cast<unsigned>(odd)));
    }
}

// Passes and reads on a work thread while the client draws and resizes and
// another thread delivers the events: no damage is lost on the way from the
// event to the pass change.
TEST_F(XObservationTest, DamageFromAnotherThreadIsNeverLost) {
    const Window drawn = Create(0, 0, 300, 300, 0x000000);
    const Window resized = Create(400, 0, 100, 100, 0x000000);
    observation.SetRaster(1, 1);
    observation.AddWindow(static_cast<unsigned>(drawn));
    observation.AddWindow(static_cast<unsigned>(resized));
    Pass();
    std::atomic<bool> stop(false);
    hx::Region seen;
    std::thread worker([&] {
        while (!stop.load()) {
            observation.Update();
            observation.BlowChangedRegionToRaster();
            hx::Region change;
            observation.PutWindowChange(static_cast<unsigned>(drawn), change);
            seen.AssignUnion(change);
            observation.GetWindowImage(static_cast<unsigned>(drawn));
            observation.GetWindowImage(static_cast<unsigned>(resized));
            observation.ResetWindowChanges(static_cast<unsigned>(drawn));
            observation.EditWindowPart(static_cast<unsigned>(resized), ObsRgn(0, 0, 50, 50));
        }
    });
    std::thread pump([&] {
        while (!stop.load()) service_layer::XlibEvents::GetDynamicSingletonPtr()->Refresh();
    });
    hx::Region expected;
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        const int x = static_cast<int>(rng() % 290), y = static_cast<int>(rng() % 290);
        client.Fill(drawn, x, y, 10, 10, rng() & 0xffffff);
        expected.AddRect(hx::Rect(x, y, x + 10, y + 10));
        XResizeWindow(client.display(), resized, 50 + i % 100, 50 + i % 70);
    }
    client.Sync();
    Deliver();
    stop = true;
    worker.join();
    pump.join();
    Pass();
    seen.AssignUnion(Change(drawn));
    EXPECT_TRUE(expected.Subtract(seen).IsEmpty()) << "lost damage";
}

TEST(SystemCapturingCreateTest, DamageEngineOnTheDefaultServer) {
    hx_test::UseXServer(hx_test::BareXServer);
    std::unique_ptr<service_layer::SystemCapturing> engine(service_layer::SystemCapturing::Create());
    auto* damage = dynamic_cast<service_layer::SystemCapturingImplEnh*>(engine.get());
    ASSERT_NE(nullptr, damage);
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread;
    engine->Init(nullptr, thread);
    EXPECT_EQ(48, damage->Observation().RasterWidth());
    EXPECT_EQ(48, damage->Observation().RasterHeight());
    Delivery delivery;

    XClient client;
    const Window win = client.Create(10, 10, 200, 100, "engine", 0x224466);
    ASSERT_TRUE(hx_test::WaitUntil([&] { return client.IsShown(win); }));
    const unsigned id = static_cast<unsigned>(win);
    EXPECT_FALSE(engine->HasCapturingRegion(id));
    engine->RegisterCapturingRegion(id, ObsRgn(0, 0, 100, 100));
    EXPECT_TRUE(engine->HasCapturingRegion(id));
    delivery.Deliver();
    engine->TriggerCapturing();
    hx::Region out;
    EXPECT_TRUE(engine->GetChangedWindowRegion(out, id));
    EXPECT_EQ(ObsRgn(0, 0, 100, 100), out) << "limited to the registered part";
    // The region argument is not used: the pass change decides.
    hx::smart_ptr::Ptr<hx::Bitmap> picture = engine->GetWindowRegionContent(ObsRgn(0, 0, 1, 1), id, 0, true);
    ASSERT_TRUE(picture);
    EXPECT_EQ(ObsRgn(0, 0, 200, 100), picture->GetClipping());
    EXPECT_TRUE(engine->GetChangedWindowRegion(out, id));
    EXPECT_TRUE(out.IsEmpty()) << "reset consumed the change";
    EXPECT_FALSE(engine->GetWindowRegionContent(out, 4242u, 0, true));

    engine->ResetCapturingRegion(id);
    EXPECT_FALSE(engine->HasCapturingRegion(id));
    engine->RegisterCapturingRegion(id, ObsRgn(0, 0, 10, 10));
    engine->ResetCapturingRegions();
    EXPECT_FALSE(engine->HasCapturingRegion(id));
}

// Create on a server started without extension; the polling engine and
// the log line that says why.
void ExpectPollingEngine(const std::string& without, const std::string& line) {
    hx_test::XvfbProcess server("1280x1024x24", "-extension " + without);
    setenv("DISPLAY", server.display().c_str(), 1);
    hx_test::LogCapture log(hx::LogError);
    std::unique_ptr<service_layer::SystemCapturing> engine(service_layer::SystemCapturing::Create());
    EXPECT_NE(nullptr, dynamic_cast<service_layer::SystemCapturingImpl*>(engine.get()));
    EXPECT_TRUE(log.WaitFor(line)) << log.Text();
    engine.reset();
    service_layer::XlibTools::GetDynamicSingletonPtr()->MarkClosing();
}

TEST(SystemCapturingCreateTest, PollingEngineWithoutDamage) {
    ExpectPollingEngine("DAMAGE", "No XDamage extension found.");
}

TEST(SystemCapturingCreateTest, PollingEngineWithoutComposite) {
    ExpectPollingEngine("Composite", "No Composite Extension found.");
}

TEST(SystemCapturingCreateTest, StartBeforeInitMakesNoXCall) {
    hx_test::UseXServer(hx_test::BareXServer);
    XObservation observation;
    observation.Start();
    observation.Stop();
    observation.Update();
    EXPECT_EQ(nullptr, service_layer::XlibEvents::GetSingletonPtr()) << "no event pump was made";
    EXPECT_FALSE(observation.IsInitialized());
}

}  // namespace
