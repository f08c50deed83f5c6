// The GTK window context against Xvfb with Mesa: the mode setting, the view's
// life, frames drawn 1:1 and zoomed in both modes (read back from the X
// server), the projections, the remote pointer and empty sizes.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would meet

#include "linux/WindowContext_linux_gtk.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gl/widget.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>
// Xlib's macros may only follow the gtkmm headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../applicationsharing/GlxWindow.h"
#include "ViewerTestSupport.h"
#include "LogCapture.h"
#include "XServer.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"
#include "linux/GTKMessageLoop.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "unix/MouseCursorBitmap_unix.h"

namespace {

using namespace viewer_test;
using hx::smart_ptr::Ptr;
using service_layer::GTKMessageLoop;
using service_layer::InputEvents;
using service_layer::WindowContext_linux_gtk;
typedef hx::Point2<float> FPoint;

// A window context whose repaint requests are counted (and then posted as usual).
class Context : public WindowContext_linux_gtk {
public:
    Context(int mode, const Ptr<hx::Bitmap>& bitmap, hx::threading::Lockable* lock)
        : WindowContext_linux_gtk(WithMode(mode, bitmap), lock) {}
    // The view goes before this class's part of the object: the GTK thread
    // may be drawing until then.
    ~Context() override { DisconnectView(); }
    void Repaint(Ptr<hx::Region> region) override {
        {
            std::lock_guard<std::mutex> guard(mRepaintsLock);
            repaints.push_back(region->GetRgnBox());
        }
        WindowContext_linux_gtk::Repaint(region);
    }
    using WindowContext_linux_gtk::Repaint;
    std::vector<hx::Rect> repaints;

private:
    std::mutex mRepaintsLock;
    // Sets the mode for the base's constructor, which reads it.
    static const Ptr<hx::Bitmap>& WithMode(int mode, const Ptr<hx::Bitmap>& bitmap) {
        PreferredMode = mode;
        return bitmap;
    }
};

class WindowContextGtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartViewerServices(); }
    void TearDown() override {
        WindowContext_linux_gtk::PreferredMode = WindowContext_linux_gtk::kOpenGLMode;
        Settle();
    }

    hx::threading::Lockable mLock;
};

const int kContextModes[] = {WindowContext_linux_gtk::kOpenGLMode, WindowContext_linux_gtk::kCairoMode};

TEST_F(WindowContextGtkTest, TheSettingChoosesTheModeOfLaterContexts) {
    struct Case {
        const char* value;  // null: no setting
        int before;
        int after;
    } cases[] = {
        {"CairoMode", 0, 1},  {"OpenGLMode", 1, 0}, {nullptr, 0, 0},
        {nullptr, 1, 1},      {"cairomode", 0, 0},  {"Direct3D", 1, 1},
    };
    for (const Case& c : cases) {
        hx::configuration::MapPropertyStore store;
        if (c.value) store.SetPropertyAsString("WindowContextMode", c.value, true);
        WindowContext_linux_gtk::PreferredMode = c.before;
        WindowContext_linux_gtk::ReadPreferredMode(store);
        EXPECT_EQ(WindowContext_linux_gtk::PreferredMode, c.after) << (c.value ? c.value : "(none)");
    }

    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(200, 100);
        Context context(mode, Picture(120, 80), &mLock);
        WindowContext_linux_gtk::PreferredMode = 1 - mode;  // later changes leave it alone
        EXPECT_EQ(context.GetMode(), mode);
        EXPECT_EQ(context.GetDrawingWidget(), nullptr);
        context.ConnectView(viewer.window());
        ASSERT_NE(context.GetDrawingWidget(), nullptr);
        bool glCapable = false;
        OnGTK([&] { glCapable = Gtk::GL::widget_is_gl_capable(*context.GetDrawingWidget()); });
        EXPECT_EQ(glCapable, mode == WindowContext_linux_gtk::kOpenGLMode);
        EXPECT_NE(dynamic_cast<Gtk::DrawingArea*>(context.GetDrawingWidget()), nullptr);
    }
}

TEST_F(WindowContextGtkTest, RepaintsOutsideAConnectionDoNothingAndDisconnectingTwiceIsHarmless) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        hx_test::LogCapture log(hx::LogError);
        Viewer viewer(200, 100);
        Context context(mode, Picture(120, 80), &mLock);
        context.Repaint();
        context.DisconnectView();
        EXPECT_FALSE(context.IsConnected());
        context.ConnectView(viewer.window());
        EXPECT_TRUE(context.IsConnected());
        context.DisconnectView();
        EXPECT_FALSE(context.IsConnected());
        EXPECT_EQ(context.GetDrawingWidget(), nullptr);
        context.Repaint();
        context.SetBitmap(Picture(60, 40));
        context.DisconnectView();
        Settle();
        EXPECT_EQ(log.Find("LogError:"), -1) << log.Text();
    }
}

TEST_F(WindowContextGtkTest, TheFrameIsTheBitmapAtOneToOneInBothModes) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(400, 300);
        const Ptr<hx::Bitmap> bitmap = Picture(300, 200);
        Context context(mode, bitmap, &mLock);
        context.ConnectView(viewer.window());
        context.Repaint();
        std::vector<std::uint32_t> shot = Screenshot(context, 300, 200);
        EXPECT_EQ(Differences(shot, 300, *bitmap, hx::Rect(0, 0, 300, 200)), 0);

        // A change announced for a region shows; the rest of the frame stays right.
        {
            hx::threading::Lock guard(*bitmap);
            bitmap->FillRect(hx::Rect(40, 30, 90, 60), 0x00FF8000u);
        }
        context.Repaint(Ptr<hx::Region>(new hx::Region(hx::Rect(40, 30, 90, 60))));
        shot = Screenshot(context, 300, 200);
        EXPECT_EQ(Differences(shot, 300, *bitmap, hx::Rect(0, 0, 300, 200)), 0);
        context.DisconnectView();
    }
}

TEST_F(WindowContextGtkTest, ZoomGeometryTable) {
    struct Case {
        int bw, bh, w, h;
        bool ok;
        float extentWidth, extentHeight, scale;
    } cases[] = {
        {1600, 1200, 800, 800, true, 1600, 1600, 0.5f},
        {1600, 1200, 800, 400, true, 2400, 1200, 1.0f / 3},
        {1600, 1200, 800, 600, true, 1600, 1200, 0.5f},
        {100, 100, 300, 300, true, 100, 100, 3.0f},
        {0, 0, 800, 600, false, 0, 0, 0},
        {1600, 0, 800, 600, false, 0, 0, 0},
        {1600, 1200, 0, 600, false, 0, 0, 0},
        {1600, 1200, 800, 0, false, 0, 0, 0},
        {1600, 1200, -5, 600, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        float ew = -1;
        float eh = -1;
        float scale = -1;
        const bool ok = WindowContext_linux_gtk::ZoomGeometry(c.bw, c.bh, c.w, c.h, ew, eh, scale);
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " in " << c.w << "x" << c.h);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(ew, -1);
            continue;
        }
        EXPECT_FLOAT_EQ(ew, c.extentWidth);
        EXPECT_FLOAT_EQ(eh, c.extentHeight);
        EXPECT_FLOAT_EQ(scale, c.scale);
    }
}

TEST_F(WindowContextGtkTest, ZoomedAndScrolledProjections) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(800, 800);
        const Ptr<hx::Bitmap> bitmap = Ramps(1600, 1200);
        Context context(mode, bitmap, &mLock);
        context.ConnectView(viewer.window());
        context.SetZoom(true);
        Settle();
        context.repaints.clear();
        context.SetZoom(true);  // unchanged size: still a whole repaint and new geometry
        Settle();
        ASSERT_EQ(context.repaints.size(), 1u);
        EXPECT_EQ(context.repaints[0], hx::Rect(0, 0, 1600, 1200));
        EXPECT_FLOAT_EQ(context.GetScale(), 0.5f);
        EXPECT_FLOAT_EQ(context.GetExtentWidth(), 1600);
        EXPECT_FLOAT_EQ(context.GetExtentHeight(), 1600);
        OnGTK([&] {
            EXPECT_EQ(context.ProjectToLocal(FPoint(100, 50)), FPoint(200, 100));
            EXPECT_EQ(context.ProjectToLocalFromView(FPoint(100, 50)), FPoint(200, 100));
            EXPECT_EQ(context.ProjectToGlobal(FPoint(200, 100)), FPoint(100, 50));
        });

        // The zoomed frame: the bitmap halved, to within the filter's rounding.
        const std::vector<std::uint32_t> shot = Screenshot(context, 800, 600);
        hx::Bitmap half(800, 600, false, 0);
        {
            hx::threading::Lock guard(*bitmap);
            for (int y = 0; y < 600; ++y)
                for (int x = 0; x < 800; ++x) half.GetPixels()[y * 800 + x] = bitmap->GetPixels()[2 * y * 1600 + 2 * x];
        }
        EXPECT_EQ(Differences(shot, 800, half, hx::Rect(0, 0, 800, 600), 2), 0);

        context.SetZoom(false);
        Settle();
        EXPECT_FLOAT_EQ(context.GetScale(), 1.0f);
        OnGTK([&] {
            Gtk::ScrolledWindow* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(viewer.window()->get_child());
            ASSERT_NE(scrolled, nullptr);
            scrolled->get_hadjustment()->set_value(30);
            scrolled->get_vadjustment()->set_value(40);
            EXPECT_EQ(context.ProjectToLocal(FPoint(10, 10)), FPoint(40, 50));
            EXPECT_EQ(context.ProjectToGlobal(FPoint(40, 50)), FPoint(10, 10));
            EXPECT_EQ(context.ProjectToLocalFromView(FPoint(10, 10)), FPoint(10, 10));
        });
        context.DisconnectView();
    }
}

TEST_F(WindowContextGtkTest, RemotePointerPlacesRepaintsAndBlendsAsTheComposition) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(1024, 768);
        const Ptr<hx::Bitmap> bitmap = Picture(1024, 768);
        Context context(mode, bitmap, &mLock);
        context.ConnectView(viewer.window());
        Settle();
        context.repaints.clear();

        // PaintMouse runs under the model's lock, as the model calls it.
        auto paint = [&](int x, int y, unsigned char shape) {
            hx::threading::Lock guard(mLock);
            return context.PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(x, y), shape, false);
        };
        EXPECT_TRUE(paint(16383, 16383, InputEvents::PV_ARROW));
        EXPECT_EQ(context.GetMousePos(), hx::Point(511, 383));
        EXPECT_TRUE(context.IsMouseVisible());
        EXPECT_FALSE(paint(16383, 16383, InputEvents::PV_ARROW));
        ASSERT_EQ(context.repaints.size(), 1u);
        EXPECT_TRUE(context.repaints[0].IsEmpty());  // no picture was drawn before

        // Drawn over the frame with the pixels the composition's blend gives.
        std::vector<std::uint32_t> shot = Screenshot(context, 1024, 768);
        EXPECT_EQ(Differences(shot, 1024, *Composed(*bitmap, hx::Point(511, 383)), hx::Rect(0, 0, 1024, 768), 1), 0);
        EXPECT_GT(Differences(shot, 1024, *bitmap, hx::Rect(511, 383, 543, 415), 1), 20);

        // No pointer: the old place is repainted and nothing is drawn.
        EXPECT_TRUE(paint(16383, 16383, InputEvents::PV_NONE));
        EXPECT_FALSE(context.IsMouseVisible());
        ASSERT_EQ(context.repaints.size(), 2u);
        EXPECT_EQ(context.repaints[1], hx::Rect(511, 383, 543, 415));
        shot = Screenshot(context, 1024, 768);
        EXPECT_EQ(Differences(shot, 1024, *bitmap, hx::Rect(0, 0, 1024, 768)), 0);

        // The far corner lies just outside the bitmap.
        EXPECT_TRUE(paint(32767, 32767, InputEvents::PV_ARROW));
        EXPECT_EQ(context.GetMousePos(), hx::Point(1024, 768));
        EXPECT_EQ(context.repaints.back(), hx::Rect(511, 383, 543, 415));
        shot = Screenshot(context, 1024, 768);
        EXPECT_EQ(Differences(shot, 1024, *bitmap, hx::Rect(0, 0, 1024, 768)), 0);

        // Positions far outside (a peer's report) stay within bounds.
        EXPECT_TRUE(paint(-2147483647 - 1, 2147483647, 200));
        EXPECT_TRUE(context.IsMouseVisible());
        Settle();
        context.DisconnectView();
    }
}

// The pointer at the desktop's far edges is drawn where the bitmap ends,
// in an area larger than the bitmap (1:1 in a larger window, zoomed with
// spare room below): once it moves on, nothing of it stays beside the
// bitmap. A pointer reported far outside does not cost the repaint of a
// changed region.
TEST_F(WindowContextGtkTest, APointerAtTheDesktopsEdgeLeavesNothingBesideTheBitmap) {
    for (int mode : kContextModes) {
        Viewer viewer(700, 520);
        const Ptr<hx::Bitmap> bitmap = Picture(600, 400);
        Context context(mode, bitmap, &mLock);
        context.ConnectView(viewer.window());
        auto paint = [&](int x, int y) {
            {
                hx::threading::Lock guard(mLock);
                context.PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(x, y), InputEvents::PV_ARROW, false);
            }
            Settle();  // each place is drawn before the next
        };
        for (bool zoom : {false, true}) {
            SCOPED_TRACE(testing::Message() << ModeName(mode) << (zoom ? " zoomed" : " 1:1"));
            context.SetZoom(zoom);
            context.Repaint();
            Settle();
            for (const hx::Point& p : {hx::Point(32767, 16000), hx::Point(16000, 32767), hx::Point(32767, 32767)})
                paint(p.x, p.y);
            paint(3000, 3000);
            const std::vector<std::uint32_t> shot = Screenshot(context, 700, 520);
            // Beside the bitmap (past the view pixel its edge blends into)
            // every pixel is the spare room's own.
            const int shownWidth = static_cast<int>(600 * context.GetScale()) + 1;
            const int shownHeight = static_cast<int>(400 * context.GetScale()) + 1;
            const std::uint32_t spare = shot.back();
            int marks = 0;
            for (int y = 0; y < 520; ++y)
                for (int x = 0; x < 700; ++x)
                    if ((x > shownWidth || y > shownHeight) && shot[y * 700 + x] != spare) ++marks;
            EXPECT_EQ(marks, 0);
        }

        context.SetZoom(false);
        paint(2147483647, 2147483647);
        const hx::Rect changed(100, 100, 200, 150);
        {
            hx::threading::Lock guard(*bitmap);
            bitmap->FillRect(changed, 0x00FF0000u);
        }
        context.Repaint(Ptr<hx::Region>(new hx::Region(changed)));
        EXPECT_EQ(Differences(Screenshot(context, 600, 400), 600, *bitmap, hx::Rect(0, 0, 600, 400)), 0)
            << ModeName(mode) << ": the pointer far outside";
        context.DisconnectView();
    }
}

// OpenGL repaints of a few changed areas and pointer moves, which draw and
// show only what they touch once the back buffer holds a whole frame, leave
// the frame a whole repaint (after an expose) draws: 1:1 and zoomed at a
// scale that is no simple fraction, where filtered texels reach beyond
// their place.
TEST_F(WindowContextGtkTest, PartialRepaintsLeaveTheFrameAWholeRepaintDraws) {
    for (int mode : {WindowContext_linux_gtk::kOpenGLMode}) {
        // One view (see below).
        Viewer viewer(700, 520);
        const Ptr<hx::Bitmap> bitmap = Picture(640, 480);
        Context context(mode, bitmap, &mLock);
        context.ConnectView(viewer.window());
        for (bool zoom : {false, true}) {
            SCOPED_TRACE(testing::Message() << ModeName(mode) << (zoom ? " zoomed" : " 1:1"));
            context.SetZoom(zoom);
            Settle();
            context.Repaint();
            Settle();
            int width = 0;
            int height = 0;
            OnGTK([&] {
                width = context.GetDrawingWidget()->get_allocation().get_width();
                height = context.GetDrawingWidget()->get_allocation().get_height();
            });
            width = std::min(width, 700);
            height = std::min(height, 520);
            for (int i = 0; i < 6; ++i) {
                const hx::Rect r(37 + i * 61, 23 + i * 47, 37 + i * 61 + 29 + i * 11, 23 + i * 47 + 17 + i * 5);
                {
                    hx::threading::Lock guard(*bitmap);
                    bitmap->FillRect(r, 0x00204060u * static_cast<std::uint32_t>(i + 1));
                }
                context.Repaint(Ptr<hx::Region>(new hx::Region(r)));
                hx::threading::Lock guard(mLock);
                context.PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(3000 + i * 4000, 2000 + i * 5000),
                                   InputEvents::PV_ARROW, false);
            }
            const std::vector<std::uint32_t> partial = Screenshot(context, width, height);
            OnGTK([&] { context.GetDrawingWidget()->queue_draw(); });
            const std::vector<std::uint32_t> whole = Screenshot(context, width, height);
            // Whole view pixels of the bitmap (a pixel the scaled picture
            // covers only in part is blended anew at every paint).
            const int shownWidth = std::min(width, static_cast<int>(640 * context.GetScale()));
            const int shownHeight = std::min(height, static_cast<int>(480 * context.GetScale()));
            hx::Bitmap wholeFrame(width, height, false);
            std::copy(whole.begin(), whole.end(), wholeFrame.GetPixels());
            EXPECT_EQ(Differences(partial, width, wholeFrame, hx::Rect(0, 0, shownWidth, shownHeight)), 0);
            if (!zoom) {
                const hx::Point at = context.GetMousePos();
                EXPECT_EQ(Differences(whole, width, *Composed(*bitmap, at), hx::Rect(0, 0, 640, 480), 1), 0);
            }
        }
        context.DisconnectView();
    }
}

// (One view per mode: Mesa's llvmpipe keeps a little memory of every OpenGL
// context after the first, which LeakSanitizer would report.)
TEST_F(WindowContextGtkTest, EmptySizesDrawNothingAndALaterBitmapDrawsNormally) {
    hx_test::LogCapture log(hx::LogError);
    Viewer viewer(400, 300);
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Context context(mode, Ptr<hx::Bitmap>(new hx::Bitmap(0, 0, false)), &mLock);
        context.ConnectView(viewer.window());
        for (bool zoom : {false, true, false}) {
            context.SetZoom(zoom);
            context.Repaint();
            Settle();
        }
        const Ptr<hx::Bitmap> bitmap = Picture(300, 200, 9);
        context.SetBitmap(bitmap);
        const std::vector<std::uint32_t> shot = Screenshot(context, 300, 200);
        EXPECT_EQ(Differences(shot, 300, *bitmap, hx::Rect(0, 0, 300, 200)), 0);
        context.DisconnectView();
    }
    EXPECT_EQ(log.Find("LogError:"), -1) << log.Text();
}

// A bitmap that makes the view larger, followed at once by a repaint: both
// frames are drawn before the area has its new size, the next on the expose
// after it grew. The driver may learn a window's new size only when it
// swaps, and the picture is static: it shows whole all the same.
TEST_F(WindowContextGtkTest, ABitmapThatGrowsTheViewShowsWholeOnceTheAreaHasGrown) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(400, 300);
        Context context(mode, Picture(320, 240), &mLock);
        context.ConnectView(viewer.window());
        context.Repaint();
        Settle();
        const Ptr<hx::Bitmap> grown = Picture(640, 480, 5);
        // On the GTK thread both frames are drawn at once, before GTK gives
        // the area its new size.
        OnGTK([&] {
            hx::threading::Lock guard(mLock);
            context.SetBitmap(grown);
            context.Repaint();
        });
        // The window shows the area's top left.
        const std::vector<std::uint32_t> shot = Screenshot(context, 300, 200);
        EXPECT_EQ(Differences(shot, 300, *grown, hx::Rect(0, 0, 300, 200)), 0);
        context.DisconnectView();
    }
}

// Cairo draws straight from the bitmap's memory: a bitmap replaced from work
// on the GTK thread, where the repaint runs at once, is never read after its
// last reference went (AddressSanitizer watches).
TEST_F(WindowContextGtkTest, CairoBitmapReplacedOnTheGTKThreadDrawsTheNewPicture) {
    Viewer viewer(1024, 768);
    Context context(WindowContext_linux_gtk::kCairoMode, Picture(1024, 768), &mLock);
    context.ConnectView(viewer.window());
    Settle();
    const Ptr<hx::Bitmap> next = Picture(800, 600, 77);
    OnGTK([&] {
        hx::threading::Lock guard(mLock);
        context.SetBitmap(Ptr<hx::Bitmap>(new hx::Bitmap(800, 600, *next)));
    });
    const std::vector<std::uint32_t> shot = Screenshot(context, 800, 600);
    EXPECT_EQ(Differences(shot, 800, *next, hx::Rect(0, 0, 800, 600)), 0);
    context.DisconnectView();
}

// A model (and its context) that goes before its viewer window: the window's
// next expose reaches no handler of the dead context.
TEST_F(WindowContextGtkTest, AContextDestroyedBeforeItsWindowLeavesNoExposeHandler) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(300, 200);
        {
            std::unique_ptr<Context> context(new Context(mode, Picture(200, 100), &mLock));
            context->ConnectView(viewer.window());
            context->Repaint();
            Settle();
        }
        OnGTK([&] {
            viewer.window()->hide();
            viewer.window()->show();
            viewer.window()->queue_draw();
        });
        Settle();
        bool empty = false;
        OnGTK([&] { empty = viewer.window()->get_child() == nullptr; });
        EXPECT_TRUE(empty);
    }
}

// A producer changes the bitmap under its lock and announces the regions
// while another thread moves the partner's pointer; the GTK thread draws
// meanwhile. ThreadSanitizer sees any access the locks leave unguarded.
TEST_F(WindowContextGtkTest, DrawingWhileTheBitmapAndThePointerChange) {
    for (int mode : kContextModes) {
        SCOPED_TRACE(ModeName(mode));
        Viewer viewer(320, 240);
        const Ptr<hx::Bitmap> bitmap = Picture(320, 240);
        Context context(mode, bitmap, &mLock);
        context.ConnectView(viewer.window());
        const int kSteps = 150;
        std::thread pointer([&] {
            for (int i = 1; i <= kSteps; ++i) {
                hx::threading::Lock guard(mLock);
                context.PaintMouse(zelto::Handle(), InputEvents::rfbNone, hx::Point(i * 200, i * 150),
                                   InputEvents::PV_ARROW, false);
            }
        });
        for (int i = 0; i < kSteps; ++i) {
            const hx::Rect r(i % 300, i % 220, i % 300 + 20, i % 220 + 20);
            {
                hx::threading::Lock guard(*bitmap);
                bitmap->FillRect(r, 0x00010203u * static_cast<std::uint32_t>(i));
            }
            context.Repaint(Ptr<hx::Region>(new hx::Region(r)));
        }
        pointer.join();
        context.Repaint();
        const std::vector<std::uint32_t> shot = Screenshot(context, 320, 240);
        const hx::Point at(320 * (kSteps * 200) / 32767, 240 * (kSteps * 150) / 32767);
        EXPECT_EQ(context.GetMousePos(), at);
        EXPECT_EQ(Differences(shot, 320, *Composed(*bitmap, at), hx::Rect(0, 0, 320, 240), 1), 0);
        context.DisconnectView();
    }
}

}  // namespace
