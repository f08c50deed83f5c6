// The texture grid against Mesa under Xvfb: its geometry, the frames read
// back from OpenGL, and, through apitrace, which textures it uploads.

#include "applicationsharing/GLBitmapTex.h"

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "GlxWindow.h"
#include "TempDir.h"
#include "XServer.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace {

using hx_test::GlxWindow;
using service_layer::GLBitmapTex;

// The OpenGL calls of one probe run, as apitrace dumps them, cut into the
// steps the probe separated with glFinish.
std::vector<std::string> TracedSteps(const std::string& mode) {
    hx_test::TempDir dir;
    const std::string trace = dir.path() + "/probe.trace";
    hx_test::RunCommand("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 apitrace trace -o " + trace + " " +
                        HX_GLTEX_PROBE + " " + mode + " 2>&1");
    const std::string dump = hx_test::CommandOutput("apitrace dump --color=never " + trace);
    std::vector<std::string> steps(1);
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("glFinish()") != std::string::npos)
            steps.emplace_back();
        else
            steps.back() += line + "\n";
    }
    return steps;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class GLBitmapTexTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
};

TEST_F(GLBitmapTexTest, NextPow2) {
    const struct {
        int n;
        int expected;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {200, 256}, {256, 256}, {257, 512}, {1 << 30, 1 << 30}};
    for (const auto& c : cases) EXPECT_EQ(GLBitmapTex::NextPow2(c.n), c.expected) << c.n;
}

TEST_F(GLBitmapTexTest, GridGeometry) {
    GlxWindow window(64, 64);
    ASSERT_TRUE(window.MakeCurrent());
    {
        GLBitmapTex grid(hx_test::Picture(1000, 700), 256, 256);
        EXPECT_EQ(grid.GetColumns(), 4);
        EXPECT_EQ(grid.GetRows(), 3);
        EXPECT_EQ(grid.GetCount(), 12);
        EXPECT_EQ(grid.TileRect(3, 2), hx::Rect(768, 512, 1000, 700));
        EXPECT_EQ(grid.TileRect(0, 0), hx::Rect(0, 0, 256, 256));
    }
    const struct {
        int width;
        int height;
        int count;
    } sizes[] = {{256, 256, 1}, {257, 1, 2}, {0, 0, 0}, {0, 10, 0}, {10, 0, 0}};
    for (const auto& s : sizes) {
        GLBitmapTex grid(hx_test::Picture(s.width, s.height), 256, 256);
        EXPECT_EQ(grid.GetCount(), s.count) << s.width << "x" << s.height;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLBitmapTexTest, AOnePixelRegionUploadsExactlyItsWholeTileFromTheFullWidthBitmap) {
    const std::vector<std::string> steps = TracedSteps("region");
    ASSERT_GE(steps.size(), 4u) << "no trace";
    EXPECT_EQ(Count(steps[0], "glTexSubImage2D("), 12) << steps[0];
    EXPECT_EQ(Count(steps[0], "glTexImage2D("), 12);
    const std::string& update = steps[1];
    EXPECT_EQ(Count(update, "glTexSubImage2D("), 1) << update;
    EXPECT_EQ(Count(update, "width = 256, height = 256"), 1) << update;
    EXPECT_NE(update.find("glPixelStorei(pname = GL_UNPACK_ROW_LENGTH, param = 1000)"), std::string::npos) << update;
    // The tile at column 1, row 1 is the sixth texture made.
    EXPECT_NE(update.find("glBindTexture(target = GL_TEXTURE_2D, texture = 6)"), std::string::npos) << update;
    // The corner tile is drawn with coordinates up to 232/256 and 188/256.
    const std::string& draw = steps[2];
    EXPECT_EQ(Count(draw, "glBegin(mode = GL_QUADS)"), 12);
    EXPECT_NE(draw.find("glTexCoord2f(s = 0.90625, t = 0.734375)"), std::string::npos) << draw;
    EXPECT_NE(draw.find("glVertex2i(x = 1000, y = 700)"), std::string::npos) << draw;
}

TEST_F(GLBitmapTexTest, OneTileBitmapDrawsToTheFullTextureAndEmptyBitmapsCallNothing) {
    const std::vector<std::string> steps = TracedSteps("sizes");
    ASSERT_GE(steps.size(), 4u) << "no trace";
    EXPECT_NE(steps[0].find("glGenTextures(n = 1"), std::string::npos) << steps[0];
    EXPECT_NE(steps[0].find("glTexCoord2f(s = 1, t = 1)"), std::string::npos) << steps[0];
    EXPECT_NE(steps[1].find("glDeleteTextures(n = 1"), std::string::npos) << steps[1];
    // Step 2 holds the empty bitmaps' constructions, updates and draws.
    EXPECT_EQ(steps[2].find("gl"), std::string::npos) << steps[2];
}

// The unpack row length is the context's: an upload leaves it at zero, so
// the next tight upload in the context (a tile-sized buffer of zeros)
// reads its own rows, not rows the bitmap's width apart past its end.
TEST_F(GLBitmapTexTest, UploadsLeaveTheContextsRowLengthAtZero) {
    GlxWindow window(64, 64);
    ASSERT_TRUE(window.MakeCurrent());
    GLint length = -1;
    GLBitmapTex grid(hx_test::Picture(1000, 700), 256, 256);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
    EXPECT_EQ(length, 0) << "after the first upload";
    grid.Update(hx::Region(hx::Rect(300, 300, 301, 301)));
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &length);
    EXPECT_EQ(length, 0) << "after a region's upload";
}

// A 1000 x 700 window drawing a grid over the test picture at 1:1, cleared
// to magenta.
struct DrawingScene {
    GlxWindow window{1000, 700};
    hx::smart_ptr::Ptr<hx::Bitmap> picture = hx_test::Picture(1000, 700);
    std::unique_ptr<GLBitmapTex> grid;

    DrawingScene() {
        if (!window.MakeCurrent()) throw std::runtime_error("no current context");
        hx_test::PixelProjection(1000, 700);
        grid.reset(new GLBitmapTex(picture, 256, 256));
        glEnable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

TEST_F(GLBitmapTexTest, FullUploadDrawsTheBitmapPixelForPixelSeamsIncluded) {
    DrawingScene scene;
    GlxWindow& window = scene.window;
    GLBitmapTex& grid = *scene.grid;
    const hx::smart_ptr::Ptr<hx::Bitmap>& picture = scene.picture;

    grid.Draw();
    EXPECT_EQ(hx_test::Differences(window.Read(GL_BACK), 1000, *picture), 0);

    // The scaled form at scale 1 gives the same frame.
    glClear(GL_COLOR_BUFFER_BIT);
    grid.Draw(0, 0, 1000, 700, 0);
    EXPECT_EQ(hx_test::Differences(window.Read(GL_BACK), 1000, *picture), 0);
}

TEST_F(GLBitmapTexTest, RegionDrawCoversOnlyTheTouchedTiles) {
    DrawingScene scene;
    GLBitmapTex& grid = *scene.grid;
    grid.Draw(hx::Region(hx::Rect(999, 699, 1000, 700)));
    const std::vector<std::uint32_t> frame = scene.window.Read(GL_BACK);
    const hx::Rect corner = grid.TileRect(3, 2);
    int wrong = 0;
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 1000; ++x) {
            const bool inside = x >= corner.left && y >= corner.top;
            const std::uint32_t expected = inside ? hx_test::PicturePixel(x, y) : 0xFFFF00FFu;
            if ((frame[static_cast<std::size_t>(y) * 1000 + x] & 0xFFFFFFu) != (expected & 0xFFFFFFu)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
