// The platform-neutral window context: its display mapping (pure
// arithmetic) and its OpenGL view against Mesa under Xvfb, through a test
// context whose platform side is a plain GLX window.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would meet

#include "applicationsharing/WindowContext.h"

#include <GL/gl.h>
#include <X11/Xlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "GlxWindow.h"
#include "LogCapture.h"
#include "XServer.h"
#include "XwdShot.h"
#include "applicationsharing/GLBitmapTex.h"
#include "linux/XlibTools.h"
#include "threading/Lockable.h"

namespace {

using hx::smart_ptr::Ptr;
using service_layer::WindowContext;
typedef hx::BASERECT<float> FRect;

// A window context over a GLX window; foreign, when set, is a drawable of
// another display that MakeCurrent is handed instead of the window.
class TestContext : public WindowContext {
public:
    TestContext(const Ptr<hx::Bitmap>& bitmap, hx::threading::Lockable* lock, hx_test::GlxWindow* window)
        : WindowContext(bitmap, lock), mWindow(window) {}
    ~TestContext() override {
        if (mWindow && mWindow->MakeCurrent()) DeleteTextures();
    }

    void Repaint(Ptr<hx::Region> region) override { repaints.push_back(region->GetRgnBox()); }
    int MakeCurrent() override {
        if (!mWindow) return 1;
        if (foreign) {
            // Direct rendering reports a bad drawable as an X error only, and
            // only on its first use: a refused drawable stays refused.
            if (foreignRefused) return hx::sl_GeneralException;
            service_layer::XlibTools::XErrorTrap trap;
            const bool made = mWindow->MakeCurrentOn(foreign);
            XSync(mWindow->display(), False);
            foreignRefused = !made || trap.count() != 0;
            return foreignRefused ? hx::sl_GeneralException : 0;
        }
        return mWindow->MakeCurrent() ? 0 : 1;
    }
    void SwapBuffers() override {
        ++swaps;
        mWindow->Swap();
    }

    std::vector<hx::Rect> repaints;
    int swaps = 0;
    unsigned long foreign = 0;
    bool foreignRefused = false;

private:
    hx_test::GlxWindow* mWindow;
};

// ---- mapping ----

struct MappingCase {
    hx::Rect doc;
    hx::Rect display;
    FRect in;
    FRect client2Doc;
    FRect doc2Client;
};

TEST(WindowContextMappingTest, Table) {
    const MappingCase cases[] = {
        // 2:1 document over the display.
        {{0, 0, 1600, 1200}, {0, 0, 800, 600}, {100, 50, 200, 150}, {200, 100, 400, 300}, {50, 25, 100, 75}},
        // Offsets on both sides.
        {{100, 200, 300, 400}, {10, 20, 110, 120}, {10, 20, 110, 120}, {100, 200, 300, 400}, {-35, -70, 15, -20}},
        // Empty document: nothing either way.
        {{0, 0, 0, 0}, {0, 0, 800, 600}, {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{5, 5, 5, 9}, {0, 0, 800, 600}, {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Empty display: nothing to the document, its left-top point to the display.
        {{0, 0, 1600, 1200}, {10, 20, 10, 20}, {100, 50, 200, 150}, {0, 0, 0, 0}, {10, 20, 10, 20}},
        {{0, 0, 1600, 1200}, {10, 20, 5, 90}, {-7, 3, 1e6f, 2}, {0, 0, 0, 0}, {10, 20, 10, 20}},
    };
    hx::threading::Lockable lock;
    TestContext context(Ptr<hx::Bitmap>(new hx::Bitmap(0, 0, false)), &lock, nullptr);
    for (const MappingCase& c : cases) {
        context.SetDoc2DisplayMapping(c.doc, c.display, std::make_pair(3, 4));
        FRect out(-1, -1, -1, -1);
        WindowContext::Client2Doc(out, context, c.in);
        EXPECT_EQ(out, c.client2Doc) << out.left << "," << out.top << "," << out.right << "," << out.bottom;
        out = FRect(-1, -1, -1, -1);
        WindowContext::Doc2Client(out, context, c.in);
        EXPECT_EQ(out, c.doc2Client) << out.left << "," << out.top << "," << out.right << "," << out.bottom;
    }
}

TEST(WindowContextMappingTest, DisplayToDocumentAndBackStaysWithinOnePixel) {
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> coordinate(-3000, 3000);
    std::uniform_int_distribution<int> extent(1, 4000);
    hx::threading::Lockable lock;
    TestContext context(Ptr<hx::Bitmap>(new hx::Bitmap(0, 0, false)), &lock, nullptr);
    for (int round = 0; round < 2000; ++round) {
        const int dl = coordinate(random), dt = coordinate(random);
        const int vl = coordinate(random), vt = coordinate(random);
        context.SetDoc2DisplayMapping(hx::Rect(dl, dt, dl + extent(random), dt + extent(random)),
                                      hx::Rect(vl, vt, vl + extent(random), vt + extent(random)), {0, 0});
        const FRect r(static_cast<float>(coordinate(random)), static_cast<float>(coordinate(random)),
                      static_cast<float>(coordinate(random)), static_cast<float>(coordinate(random)));
        FRect doc, back;
        WindowContext::Client2Doc(doc, context, r);
        WindowContext::Doc2Client(back, context, doc);
        ASSERT_LE(std::fabs(back.left - r.left), 1.0f) << round;
        ASSERT_LE(std::fabs(back.top - r.top), 1.0f) << round;
        ASSERT_LE(std::fabs(back.right - r.right), 1.0f) << round;
        ASSERT_LE(std::fabs(back.bottom - r.bottom), 1.0f) << round;
    }
}

// ---- OpenGL view ----

class WindowContextViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    // The process's X error handler logs the errors a foreign drawable causes.
    void SetUp() override { service_layer::XlibTools::GetDynamicSingletonPtr(); }

    hx::threading::Lockable mLock;
};

TEST_F(WindowContextViewTest, ContentUpdateDrawsTheBitmapAtOneToOne) {
    hx_test::GlxWindow window(1000, 700);
    Ptr<hx::Bitmap> picture = hx_test::Picture(1000, 700);
    TestContext context(picture, &mLock, &window);
    ASSERT_EQ(context.InitOpenGlView(), hx::NoError);
    ASSERT_NE(context.GetTextures(), nullptr);
    EXPECT_EQ(context.GetTextures()->GetCount(), 12);
    hx::threading::Lock guard(mLock);
    EXPECT_EQ(context.UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 1000, 700))), 0);
    EXPECT_EQ(context.swaps, 1);
    EXPECT_EQ(hx_test::Differences(window.ReadWindow(), 1000, *picture), 0);
    // The whole window as xwd takes it from the X server, counted by compare.
    EXPECT_EQ(hx_test::XwdDifferences(window.window(), *picture), 0);
}

// The back buffer holds nothing defined after a swap (here: a colour no
// picture has); a partial update must still leave the whole frame right.
TEST_F(WindowContextViewTest, PartialUpdateUploadsTheTouchedTilesAndDrawsTheWholeGrid) {
    hx_test::GlxWindow window(1000, 700);
    Ptr<hx::Bitmap> picture = hx_test::Picture(1000, 700);
    TestContext context(picture, &mLock, &window);
    ASSERT_EQ(context.InitOpenGlView(), hx::NoError);
    hx::threading::Lock guard(mLock);
    ASSERT_EQ(context.UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 1000, 700))), 0);

    const hx::Rect changed(300, 280, 340, 330);
    const Ptr<hx::Bitmap> other = hx_test::Picture(1000, 700, 0x5A);
    for (int y = changed.top; y < changed.bottom; ++y)
        for (int x = changed.left; x < changed.right; ++x)
            picture->GetPixels()[y * 1000 + x] = other->GetPixels()[y * 1000 + x];
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(context.UpdateOpenGlContent(hx::Region(changed)), 0);
    EXPECT_EQ(hx_test::Differences(window.ReadWindow(), 1000, *picture), 0);
    EXPECT_EQ(hx_test::XwdDifferences(window.window(), *picture), 0);
}

TEST_F(WindowContextViewTest, SetBitmapRepaintsItAndTheNextContentUpdateRetilesFirst) {
    hx_test::GlxWindow window(1024, 768);
    TestContext context(hx_test::Picture(600, 300), &mLock, &window);
    ASSERT_EQ(context.InitOpenGlView(), hx::NoError);
    const service_layer::GLBitmapTex* before = context.GetTextures();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->GetCount(), 6);

    Ptr<hx::Bitmap> replaced = hx_test::Picture(1024, 768, 0x33);
    context.SetBitmap(replaced);
    ASSERT_EQ(context.repaints.size(), 1u);
    EXPECT_EQ(context.repaints[0], hx::Rect(0, 0, 1024, 768));
    EXPECT_TRUE(context.AreTexturesDirty());
    EXPECT_EQ(context.GetBitmap().get(), replaced.get());

    hx::threading::Lock guard(mLock);
    // The projection of the view follows the new size (the platform view does that).
    hx_test::PixelProjection(1024, 768);
    ASSERT_EQ(context.UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 1, 1))), 0);
    EXPECT_FALSE(context.AreTexturesDirty());
    ASSERT_NE(context.GetTextures(), nullptr);
    EXPECT_EQ(context.GetTextures()->GetCount(), 12);
    EXPECT_EQ(hx_test::Differences(window.ReadWindow(), 1024, *replaced), 0);
}

// The first picture usually replaces the model's bitmap before the view is
// built: the grid the view builds holds it, and the first frame does not
// tile and upload the whole bitmap a second time.
TEST_F(WindowContextViewTest, ABitmapReplacedBeforeTheViewIsBuiltIsInItsFirstGrid) {
    hx_test::GlxWindow window(1024, 768);
    TestContext context(hx_test::Picture(600, 300), &mLock, &window);
    Ptr<hx::Bitmap> replaced = hx_test::Picture(1024, 768, 0x33);
    context.SetBitmap(replaced);
    ASSERT_TRUE(context.AreTexturesDirty());
    ASSERT_EQ(context.InitOpenGlView(), hx::NoError);
    EXPECT_FALSE(context.AreTexturesDirty());
    ASSERT_NE(context.GetTextures(), nullptr);
    EXPECT_EQ(context.GetTextures()->GetCount(), 12);

    hx::threading::Lock guard(mLock);
    ASSERT_EQ(context.UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 1024, 768))), 0);
    EXPECT_EQ(hx_test::Differences(window.ReadWindow(), 1024, *replaced), 0);
}

TEST_F(WindowContextViewTest, EmptyBitmapGivesAnEmptyGridAndDrawsNothing) {
    hx_test::GlxWindow window(200, 100);
    TestContext context(Ptr<hx::Bitmap>(new hx::Bitmap(0, 0, false)), &mLock, &window);
    ASSERT_EQ(context.InitOpenGlView(), hx::NoError);
    ASSERT_NE(context.GetTextures(), nullptr);
    EXPECT_EQ(context.GetTextures()->GetCount(), 0);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    hx::threading::Lock guard(mLock);
    EXPECT_EQ(context.UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 50, 50))), 0);
    const Ptr<hx::Bitmap> green(new hx::Bitmap(200, 100, false, 0xFF00FF00u));
    EXPECT_EQ(hx_test::Differences(window.ReadWindow(), 200, *green), 0);
}

TEST_F(WindowContextViewTest, FailingMakeCurrentStopsBeforeAnyOpenGLCall) {
    hx_test::XvfbProcess otherServer;
    Display* other = XOpenDisplay(otherServer.display().c_str());
    ASSERT_NE(other, nullptr);
    // Windows of another display: their ids name nothing on ours.
    Window foreign = 0;
    for (int i = 0; i < 8 && !foreign; ++i) {
        const Window candidate = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
        XSync(other, False);
        service_layer::XlibTools::XErrorTrap trap;
        XWindowAttributes attributes;
        Display* ours = service_layer::XlibTools::GetDynamicSingletonPtr()->mDisplay;
        if (!XGetWindowAttributes(ours, candidate, &attributes) || trap.count() != 0) foreign = candidate;
    }
    ASSERT_NE(foreign, 0u);

    hx_test::GlxWindow window(300, 300);
    ASSERT_TRUE(window.MakeCurrent());
    glClearColor(1, 0, 0, 1);
    TestContext context(hx_test::Picture(300, 300), &mLock, &window);
    context.foreign = foreign;
    {
        hx_test::LogCapture log(hx::LogError);
        EXPECT_EQ(context.InitOpenGlView(), hx::sl_GeneralException);
        EXPECT_TRUE(log.WaitFor("X11 Error happened"));
        EXPECT_EQ(context.UpdateOpenGlView(), hx::sl_GeneralException);
        hx::threading::Lock guard(mLock);
        EXPECT_EQ(context.UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 10, 10))), hx::sl_GeneralException);
    }
    EXPECT_EQ(context.GetTextures(), nullptr);
    EXPECT_EQ(context.swaps, 0);

    // Back on the window: the state is as this test left it.
    context.foreign = 0;
    ASSERT_TRUE(window.MakeCurrent());
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0], 1.0f);
    EXPECT_EQ(clear[1], 0.0f);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat projection[16] = {};
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_EQ(projection[0], 1.0f);
    EXPECT_EQ(projection[5], 1.0f);
    EXPECT_EQ(context.InitOpenGlView(), hx::NoError);
    XCloseDisplay(other);
}

}  // namespace
