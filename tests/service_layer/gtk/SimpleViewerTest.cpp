// The viewer window: showing a model, and the input it passes on. xdotool
// moves, clicks, scrolls and types in the window under openbox; the points
// that leave the viewer are the desktop points under the pointer, at 1:1
// (also scrolled) and zoomed, in both drawing modes.

#include "ViewerTestSupport.h"  // first: it orders GoogleTest and gtkmm before Xlib

#include "linux/SimpleViewer.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../applicationsharing/GlxWindow.h"
#include "XServer.h"

namespace {

using namespace viewer_test;
using gl::SimpleViewer;
using service_layer::BitmapViewProperties;
typedef hx::Point2<float> FPoint;

// What the viewer sent, in order, waited for with a generous time-out.
class Inputs : public hx::delegate::comfort::CallBack {
public:
    // One record serves both kinds of input, and key tells which fields count: a mouse event
    // leaves value at 0, a key event leaves wheel at 0 and at default-constructed.
    struct Event {
        bool key;
        unsigned modifiers;
        int wheel;      // mouse
        hx::Point at;   // mouse
        unsigned value; // key
    };
    // Disconnects before the mutex and the list are destroyed, so no signal can reach a
    // half-destroyed listener. In the tests an Inputs is declared after its viewer and so goes
    // first.
    ~Inputs() { disconnect_all(); }
    void Listen(SimpleViewer& viewer) {
        viewer.mMouseEvent.connect(this, &Inputs::OnMouse);
        viewer.mKeyEvent.connect(this, &Inputs::OnKey);
    }
    void OnMouse(zelto::Handle handle, InputEvents::MODIFIERS modifiers, std::int16_t wheel, hx::Point at) {
        EXPECT_TRUE(handle.IsNone());
        add(Event{false, modifiers, wheel, at, 0});
    }
    void OnKey(zelto::Handle handle, std::uint16_t value, InputEvents::MODIFIERS modifiers, bool flag) {
        EXPECT_TRUE(handle.IsNone());
        // The flag is expected to be true for releases as well as presses; the two are told apart
        // by rfbKeyPressed and rfbKeyReleased in modifiers.
        EXPECT_TRUE(flag);
        add(Event{true, modifiers, 0, hx::Point(), value});
    }
    // Waits until an event since the last Take satisfies match; returns it
    // (and forgets everything up to it), or fails the test.
    template <class Match>
    Event WaitFor(const char* what, Match match) {
        std::unique_lock<std::mutex> guard(mMutex);
        Event found{};
        // The predicate runs under the lock and before the first wait, so an event that arrived
        // earlier is found at once. If the time runs out, nothing is erased and the zeroed Event
        // is returned.
        const bool ok = mChanged.wait_for(guard, std::chrono::seconds(60), [&] {
            for (std::size_t i = 0; i < mEvents.size(); ++i)
                if (match(mEvents[i])) {
                    found = mEvents[i];
                    // Dropping everything up to and including the match makes successive waits
                    // check the order, while unrelated events in between are skipped. With move,
                    // press, release in the list, waiting for the press leaves only the release.
                    mEvents.erase(mEvents.begin(), mEvents.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(ok) << "no " << what << " from the viewer";
        return found;
    }

private:
    void add(const Event& e) {
        std::lock_guard<std::mutex> guard(mMutex);
        mEvents.push_back(e);
        mChanged.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Event> mEvents;
};

void Xdotool(const std::string& arguments) { hx_test::CommandOutput("xdotool " + arguments); }

class SimpleViewerTest : public ::testing::Test {
protected:
    // The last test closes its window with wmctrl, a request that a window manager has to carry
    // out, so a bare X server would not do here.
    static void SetUpTestSuite() { StartViewerServices(hx_test::WithWindowManager); }
    // PreferredMode is static and a test may leave it at Cairo. Resetting it here also covers a
    // test that an ASSERT ended early.
    void TearDown() override { WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kOpenGLMode; }
};

TEST_F(SimpleViewerTest, NormalisedPointsMapBackToTheirPixel) {
    EXPECT_EQ(SimpleViewer::Normalise(FPoint(0, 0), 1024, 768), hx::Point(0, 0));
    EXPECT_EQ(SimpleViewer::Normalise(FPoint(1024, 768), 1024, 768), hx::Point(32767, 32767));
    // Points outside the area are clamped per axis: -5 becomes 0, and 5000 of 768 becomes 32767.
    EXPECT_EQ(SimpleViewer::Normalise(FPoint(-5, 5000), 1024, 768), hx::Point(0, 32767));
    // One empty dimension sends the whole point to the origin, so y is 0 here although 768 is a
    // usable height.
    EXPECT_EQ(SimpleViewer::Normalise(FPoint(10, 10), 0, 768), hx::Point(0, 0));
    // NaN becomes 0 on its own axis only. For y, 1 of 100 is 327.67 and must become 328: with 327
    // the way back gives 100 * 327 / 32767 = 0, the wrong pixel.
    EXPECT_EQ(SimpleViewer::Normalise(FPoint(std::nanf(""), 1), 100, 100), hx::Point(0, 328));
    for (int size : {1, 7, 640, 1024, 1080, 1920, 32767})
        for (int x = 0; x < size; x += 1 + size / 97) {
            const float fraction[] = {0.0f, 0.5f, 0.99f};
            for (float f : fraction) {
                // Any position within pixel x has to come back as x under the truncating division
                // below. For size 1024 and x = 11 the exact value is 351.99; 352 gives 11 again,
                // but 351 would give 10.
                const hx::Point n = SimpleViewer::Normalise(FPoint(x + f, 0), size, 1);
                ASSERT_EQ(static_cast<long long>(size) * n.x / 32767, x) << size << " " << x + f;
            }
        }
    EXPECT_EQ(SimpleViewer::ModifierOfKey(0xFFE1), InputEvents::rfbLShift);   // Shift_L
    EXPECT_EQ(SimpleViewer::ModifierOfKey(0xFFE4), InputEvents::rfbRControl); // Control_R
    EXPECT_EQ(SimpleViewer::ModifierOfKey('a'), InputEvents::rfbNone);
}

TEST_F(SimpleViewerTest, PointerAndKeysLeaveAsDesktopPointsAtOneToOneAndZoomed) {
    for (int mode : {WindowContext_linux_gtk::kOpenGLMode, WindowContext_linux_gtk::kCairoMode}) {
        SCOPED_TRACE(ModeName(mode));
        // Must be set before the model is built: a window context reads the mode in its
        // constructor and later changes leave it alone.
        WindowContext_linux_gtk::PreferredMode = mode;
        const Ptr<hx::Bitmap> desktop = Picture(1280, 960);
        const Ptr<BitmapViewProperties> model(new BitmapViewProperties(desktop));
        WindowContext_linux_gtk& context = *model->mWindowContext;
        SimpleViewer viewer(model.get());
        Inputs inputs;
        inputs.Listen(viewer);
        ASSERT_TRUE(viewer.Create("viewer", 0, 0, 0, false, 0, false, hx::Rect(0, 0, 640, 480)));
        Settle();
        std::string title;
        OnGTK([&] { title = viewer.GetWindow()->get_title(); });
        EXPECT_EQ(title, "viewer");
        const std::string area = std::to_string(DrawingXid(context));
        // The viewer sends positions as fractions of the desktop in 0..32767, not as pixels: (130,
        // 90) of 1280 x 960 leaves as (3328, 3072).
        auto expect = [](float x, float y) { return SimpleViewer::Normalise(FPoint(x, y), 1280, 960); };
        auto mouse = [](unsigned modifiers, int wheel, hx::Point at) {
            // Captures by copy, because the returned predicate outlives the arguments of this
            // call.
            return [=](const Inputs::Event& e) {
                return !e.key && e.modifiers == modifiers && e.wheel == wheel && e.at == at;
            };
        };

        // 1:1, scrolled by (30, 40): drawing-area points are bitmap pixels.
        OnGTK([&] {
            Gtk::ScrolledWindow* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(viewer.GetWindow()->get_child());
            ASSERT_NE(scrolled, nullptr);
            scrolled->get_hadjustment()->set_value(30);
            scrolled->get_vadjustment()->set_value(40);
        });
        Settle();
        // The coordinates are relative to the drawing area's own X window, which moves with the
        // scrolling. The expected pixel is therefore (130, 90) and not (160, 130).
        Xdotool("mousemove --sync --window " + area + " 130 90");
        inputs.WaitFor("move at 1:1", mouse(0, 0, expect(130, 90)));
        Xdotool("click 1");
        inputs.WaitFor("press", mouse(InputEvents::rfbButton1MaskDown, 0, expect(130, 90)));
        inputs.WaitFor("release", mouse(InputEvents::rfbButton1MaskUp, 0, expect(130, 90)));
        Xdotool("click 3");
        inputs.WaitFor("right press", mouse(InputEvents::rfbButton3MaskDown, 0, expect(130, 90)));
        inputs.WaitFor("right release", mouse(InputEvents::rfbButton3MaskUp, 0, expect(130, 90)));
        // Scrolling projects from the visible part with the scroll positions.
        Xdotool("click 5");
        // X reports the wheel as buttons 4 (up) and 5 (down). They arrive as wheel steps of 128
        // and -128 with no button bit set.
        inputs.WaitFor("scroll down", mouse(0, -128, expect(130, 90)));

        // Keys, with the modifier bit of a modifier key.
        Xdotool("windowfocus --sync " + area);
        Xdotool("key a");
        inputs.WaitFor("key press", [](const Inputs::Event& e) {
            return e.key && e.value == 'a' && e.modifiers == InputEvents::rfbKeyPressed;
        });
        inputs.WaitFor("key release", [](const Inputs::Event& e) {
            return e.key && e.value == 'a' && e.modifiers == InputEvents::rfbKeyReleased;
        });
        Xdotool("key Shift_L");
        inputs.WaitFor("shift", [](const Inputs::Event& e) {
            // The key's own modifier bit is already set in its press. The release is not waited
            // for; the next wait skips over it.
            return e.key && e.value == 0xFFE1 && e.modifiers == (InputEvents::rfbKeyPressed | InputEvents::rfbLShift);
        });

        // Zoomed into the 640 x 480 window: scale 0.5, every view point doubles.
        viewer.ActivateZoom(true);
        Settle();
        EXPECT_FLOAT_EQ(context.GetScale(), 0.5f);
        Xdotool("mousemove --sync --window " + area + " 201 151");
        // At scale 0.5 the view point (201, 151) is desktop pixel (402, 302), and the earlier
        // scroll offsets play no part.
        inputs.WaitFor("move zoomed", mouse(0, 0, expect(402, 302)));
        Xdotool("click 2");
        inputs.WaitFor("middle press zoomed", mouse(InputEvents::rfbButton2MaskDown, 0, expect(402, 302)));
        inputs.WaitFor("middle release zoomed", mouse(InputEvents::rfbButton2MaskUp, 0, expect(402, 302)));
        Xdotool("click 4");
        inputs.WaitFor("scroll up zoomed", mouse(0, 128, expect(402, 302)));

        viewer.DisableZoom();
        viewer.CloseAndDelete();
        bool visible = true;
        OnGTK([&] { visible = viewer.GetWindow()->get_visible(); });
        EXPECT_FALSE(visible);
        EXPECT_FALSE(context.IsConnected());
        // The viewer object still exists here, so it is CloseAndDelete and not the destructor that
        // has to release the model.
        EXPECT_EQ(model->GetRefCount(), 1);  // the viewer let the model go
    }
}

TEST_F(SimpleViewerTest, AWindowWithoutASizeIs640By480AndClosingTwiceIsHarmless) {
    const Ptr<BitmapViewProperties> model(new BitmapViewProperties(800, 600));
    SimpleViewer viewer(model.get());
    viewer.SetWindowText("before");
    // The empty rectangle selects the default size; the 800 x 600 bitmap does not influence it.
    ASSERT_TRUE(viewer.Create("untitled", 1, 2, 3, true, 4, true, hx::Rect()));
    EXPECT_FALSE(viewer.Create("again", 0, 0, 0, false, 0, false, hx::Rect()));
    viewer.SetWindowText("renamed");
    Settle();
    int width = 0;
    int height = 0;
    std::string title;
    OnGTK([&] {
        viewer.GetWindow()->get_size(width, height);
        title = viewer.GetWindow()->get_title();
    });
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(title, "renamed");
    viewer.CloseAndDelete();
    viewer.CloseAndDelete();
    // A closed viewer cannot be opened again, just as an open one refuses a second Create.
    EXPECT_FALSE(viewer.Create("closed", 0, 0, 0, false, 0, false, hx::Rect()));
}

}  // namespace

namespace {

// The user closing the window through the window manager hides it; it is
// not destroyed, and Present shows it again.
TEST_F(SimpleViewerTest, AWindowTheUserClosedIsShownAgainByPresent) {
    const Ptr<BitmapViewProperties> model(new BitmapViewProperties(320, 240));
    SimpleViewer viewer(model.get());
    ASSERT_TRUE(viewer.Create("closed by the user", 0, 0, 0, false, 0, false, hx::Rect()));
    auto viewable = [&] {
        bool shown = false;
        // get_window() is null until the widget is realised, so it is tested before is_viewable().
        OnGTK([&] { shown = viewer.GetWindow()->get_window() && viewer.GetWindow()->get_window()->is_viewable(); });
        return shown;
    };
    // The window manager acts in its own time, so the state is polled for up to 20 seconds and
    // read once more for the result.
    auto waitFor = [&](bool shown) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (viewable() != shown && std::chrono::steady_clock::now() < end) Settle();
        return viewable() == shown;
    };
    ASSERT_TRUE(waitFor(true));
    hx_test::CommandOutput("wmctrl -c 'closed by the user'");
    ASSERT_TRUE(waitFor(false)) << "closing through the frame left the window";
    // IsShown stays true after the user's close, so it does not tell whether the window is on the
    // screen.
    EXPECT_TRUE(viewer.IsShown());
    viewer.Present();
    EXPECT_TRUE(waitFor(true)) << "Present did not show the window again";
    viewer.CloseAndDelete();
}

}  // namespace
