#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "BitmapTestUtil.h"
#include "Threads.h"
#include "graphic/Bitmap.h"

using bitmaptest::At;
using bitmaptest::Block;
using bitmaptest::Changed;
using bitmaptest::PointSet;
using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::Region;

TEST(BitmapMemory, EmptyAndRefusedSizes) {
    struct Case {
        int w, h;
        Point dimension;  // what the bitmap keeps
    } cases[] = {
        {0, 10, Point(0, 10)},            // no pixels, kept as given
        {10, 0, Point(10, 0)},            // no pixels, kept as given
        {-5, 10, Point(0, 0)},            // negative: refused, empty
        {100000, 100000, Point(0, 0)},    // 10^10 pixels: beyond the bound
        {INT_MAX, INT_MAX, Point(0, 0)},  // would overflow 32 bits
        {65536, 65536, Point(0, 0)},      // 2^32 pixels: wraps to 0 in 32 bits
    };
    for (const Case& c : cases) {
        Bitmap b(c.w, c.h, false);
        EXPECT_EQ(c.dimension, b.m_dimension) << c.w << "x" << c.h;
        EXPECT_EQ(0, b.GetWidth());
        EXPECT_EQ(0, b.GetHeight());
        EXPECT_EQ(nullptr, b.GetPixels());
        ASSERT_EQ(1u, b.mProperties.size());
        b.FillRect(Rect(0, 0, 10, 10), 0x123456u);  // nothing to touch
        b.DrawLine(Point(0, 0), Point(9, 9), 1);
    }
}

TEST(BitmapMemory, RefusedInitKeepsThePicture) {
    Bitmap b(4, 3, true, 0x80112233u);
    b.TranslateOrigin(Point(2, 1));
    EXPECT_FALSE(b.Init(-1, 4));
    EXPECT_FALSE(b.Init(1 << 15, 1 << 14));  // 2^29 pixels
    EXPECT_EQ(Point(4, 3), b.m_dimension);
    EXPECT_EQ(0x80112233u, At(b, 3, 2));
    EXPECT_EQ(Point(2, 1), b.mProperties.back().second);

    // A good Init keeps the first state's origin, drops pushed states and
    // clips to the new size.
    b.mProperties.push_back(b.mProperties.back());
    EXPECT_TRUE(b.Init(5, 6));
    ASSERT_EQ(1u, b.mProperties.size());
    EXPECT_EQ(Point(2, 1), b.mProperties[0].second);
    EXPECT_EQ(Rect(0, 0, 5, 6), b.GetClipping().GetRgnBox());
    EXPECT_EQ(1, b.GetClipping().NumRects());
}

TEST(BitmapMemory, AdoptedBuffersStayWithTheirOwner) {
    // The vector frees its buffer; a bitmap that freed it too would be a
    // double free (and a new/delete[] mismatch) under AddressSanitizer.
    std::vector<std::uint32_t> pixels(6 * 2, 0x00ABCDEFu);
    {
        Bitmap b(3, 3, false);
        ASSERT_TRUE(b.Init_wo_Context(pixels.data(), 6, 2, true));
        EXPECT_TRUE(b.m_hasTransparencyChannel);
        EXPECT_EQ(6, b.GetWidth());
        // The states stay as they were (clipped to 3 x 3).
        EXPECT_EQ(Rect(0, 0, 3, 3), b.GetClipping().GetRgnBox());
        b.SetClipping(Region(Rect(0, 0, 100, 100)));
        b.FillRect(Rect(0, 0, 100, 100), 0x01020304u);
        EXPECT_TRUE(b.Init(2, 2));  // lets go of the adopted buffer without freeing it
        EXPECT_TRUE(b.Init_wo_Context(pixels.data(), 6, 2, false));
        EXPECT_FALSE(b.Init_wo_Context(pixels.data(), -6, 2, false));
        EXPECT_EQ(6, b.GetWidth());
    }
    EXPECT_EQ(0x01020304u, pixels[11]);
}

TEST(BitmapState, ClippingAndOrigin) {
    Bitmap b(10, 8, false);
    ASSERT_EQ(1u, b.mProperties.size());
    EXPECT_EQ(Rect(0, 0, 10, 8), b.GetClipping().GetRgnBox());
    EXPECT_EQ(Point(0, 0), b.mProperties.back().second);

    b.SetClipping(Region(Rect(-5, 4, 20, 20)));
    EXPECT_EQ(Rect(0, 4, 10, 8), b.GetClipping().GetRgnBox());

    b.SetOrigin(Point(3, 4));
    b.TranslateOrigin(Point(-1, 2));
    EXPECT_EQ(Point(2, 6), b.mProperties.back().second);
    EXPECT_EQ(Point(2, 6), b.GetOrigin());
    b.mProperties.push_back(b.mProperties.back());
    b.SetOrigin(Point(7, 7));
    EXPECT_EQ(Point(7, 7), b.mProperties.back().second);
    b.mProperties.pop_back();
    EXPECT_EQ(Point(2, 6), b.mProperties.back().second);

    // Without any state: the shared empty region, and setters do nothing.
    b.mProperties.clear();
    EXPECT_EQ(0, b.GetClipping().NumRects());
    EXPECT_EQ(Point(0, 0), b.GetOrigin());
    b.SetClipping(Region(Rect(0, 0, 1, 1)));
    b.TranslateOrigin(Point(1, 1));
    EXPECT_TRUE(b.mProperties.empty());
}

TEST(BitmapDraw, Lines) {
    struct Case {
        Point a, b;
        PointSet expected;
    } cases[] = {
        // Leaving (1, 0) both candidates have error 2: the straight step wins.
        {Point(0, 0), Point(4, 1), {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
        {Point(4, 1), Point(0, 0), {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
        {Point(3, 3), Point(3, 3), {{3, 3}}},
        {Point(1, 0), Point(0, 3), {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
        {Point(0, 3), Point(1, 0), {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
        {Point(0, 0), Point(2, 2), {{0, 0}, {1, 1}, {2, 2}}},
        {Point(0, 4), Point(4, 2), {{0, 4}, {1, 4}, {2, 3}, {3, 3}, {4, 2}}},
        // Ends outside the bitmap: only the inside is plotted.
        {Point(-2, 1), Point(9, 1), {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
    };
    for (const Case& c : cases) {
        Bitmap b(6, 5, false, 0);
        b.DrawLine(c.a, c.b, 0xFF00FF00u);
        EXPECT_EQ(c.expected, Changed(b, 0)) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
        // The colour goes in unchanged, alpha bits included.
        EXPECT_EQ(0xFF00FF00u, At(b, c.expected.begin()->first, c.expected.begin()->second));
    }
}

TEST(BitmapDraw, LinesAndRectanglesFollowOriginAndClipRegion) {
    Bitmap b(8, 6, false, 0);
    b.SetOrigin(Point(2, 1));
    Region clip(Rect(0, 0, 8, 6));
    clip.SubRect(Rect(4, 1, 5, 2));
    b.SetClipping(clip);
    b.DrawLine(Point(0, 0), Point(4, 0), 7);
    EXPECT_EQ(PointSet({{2, 1}, {3, 1}, {5, 1}, {6, 1}}), Changed(b, 0));

    // An empty clip region lets nothing through.
    b.SetClipping(Region());
    b.DrawLine(Point(0, 2), Point(3, 2), 7);
    b.DrawRect(Rect(0, 0, 2, 2), 7);
    EXPECT_EQ(4u, Changed(b, 0).size());
}

TEST(BitmapDraw, RectangleOutlineLeavesTheFarCorner) {
    Bitmap b(7, 6, false, 0);
    b.DrawRect(Rect(0, 0, 4, 3), 9);
    PointSet expected = Block(0, 0, 4, 1);
    for (const auto& p : Block(0, 3, 4, 4)) expected.insert(p);
    for (const auto& p : Block(0, 0, 1, 3)) expected.insert(p);
    for (const auto& p : Block(4, 0, 5, 3)) expected.insert(p);
    EXPECT_EQ(expected, Changed(b, 0));
    EXPECT_EQ(0u, At(b, 4, 3));

    // Huge outlines cost only their visible part and stay inside the bitmap.
    Bitmap c(7, 6, false, 0);
    c.DrawRect(Rect(INT_MIN, -1, INT_MAX, 5), 9);
    EXPECT_EQ(Block(0, 5, 7, 6), Changed(c, 0));
}

TEST(BitmapDraw, Fills) {
    // Without transparency channel the alpha byte is cleared.
    Bitmap opaque(6, 4, false, 0xFF123456u);
    EXPECT_EQ(0x00123456u, At(opaque, 5, 3));
    Bitmap alpha(6, 4, true, 0xFF123456u);
    EXPECT_EQ(0xFF123456u, At(alpha, 5, 3));

    // Clip region and origin: the clipped rectangle, moved, then clamped.
    Bitmap b(6, 4, false, 0);
    b.SetOrigin(Point(1, 1));
    b.SetClipping(Region(Rect(0, 0, 3, 2)));
    b.FillRect(Rect(-10, -10, 10, 10), 5);
    EXPECT_EQ(Block(1, 1, 4, 3), Changed(b, 0));

    // Empty clip region: the rectangle moved by the origin, clamped only to the bitmap.
    Bitmap e(6, 4, false, 0);
    e.SetClipping(Region());
    e.SetOrigin(Point(-2, 2));
    e.FillRect(Rect(1, 0, 5, 9), 5);
    EXPECT_EQ(Block(0, 2, 3, 4), Changed(e, 0));
}

TEST(BitmapDraw, TransparentFillsDivideBy256) {
    Bitmap b(4, 2, true, 0x7F64FFFFu);  // alpha 127, red 100, green 255, blue 255
    b.FillTransparentRect(Rect(0, 0, 1, 1), 255, 0x00FFFFFFu);
    EXPECT_EQ(0x00FEFEFEu, At(b, 0, 0));  // full weight turns 255 into 254
    b.FillTransparentRect(Rect(1, 0, 2, 1), 0, 0x00FFFFFFu);
    EXPECT_EQ(0x0063FEFEu, At(b, 1, 0));  // weight 0: c * 255 / 256
    b.FillTransparentRect(Rect(2, 0, 3, 1), 128, 0x00000000u);
    EXPECT_EQ(0x00317E7Eu, At(b, 2, 0));  // (c * 127) >> 8

    Bitmap r(5, 3, false, 0);
    Region two(Rect(0, 0, 1, 1));
    two.AddRect(Rect(3, 2, 5, 3));
    r.FillTransparentRegion(two, 255, 0xFFFFFFFFu);
    PointSet expected = {{0, 0}, {3, 2}, {4, 2}};
    EXPECT_EQ(expected, Changed(r, 0));
    EXPECT_EQ(0x00FEFEFEu, At(r, 4, 2));
}

TEST(BitmapDraw, Invert) {
    const std::uint32_t p = 0x11223344u;  // bytes from the lowest: 44 33 22 11
    struct Case {
        bool alpha, reverse;
        std::uint32_t expected;
    } cases[] = {
        {false, false, p},
        {true, false, 0xEE223344u},
        {false, true, 0x44332211u},
        {true, true, 0x443322EEu},  // 255 - A, R, G, B from the lowest byte
    };
    for (const Case& c : cases) {
        Bitmap b(3, 2, true, p);
        b.SetOrigin(Point(5, 5));  // ignored, as is the clip region
        b.SetClipping(Region());
        b.Invert(Rect(-4, 1, 9, 5), c.alpha, c.reverse);
        EXPECT_EQ(c.expected, At(b, 2, 1)) << c.alpha << c.reverse;
        EXPECT_EQ(p, At(b, 2, 0));
    }
    Bitmap b(5, 4, true);
    bitmaptest::PaintPattern(b);
    b.Invert(Rect(0, 0, 5, 4), true, false);
    EXPECT_NE(bitmaptest::Pattern(1, 1), At(b, 1, 1));
    b.Invert(Rect(0, 0, 5, 4), true, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmaptest::Pattern(x, y), At(b, x, y));
}

TEST(BitmapDraw, FlipY) {
    for (int height : {0, 1, 4, 5}) {
        Bitmap b(3, height, false);
        bitmaptest::PaintPattern(b);
        b.FlipY();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmaptest::Pattern(x, height - 1 - y), At(b, x, y));
    }
}

TEST(BitmapLock, DrawingHoldsTheLockForTheWholeOperation) {
    // One thread keeps changing the whole picture with locked operations;
    // the other, under the same lock, must always see a uniform picture.
    Bitmap b(64, 64, true, 0x10203040u);
    const Bitmap pointer(64, 64, true, 0x00FFFFFFu);
    std::atomic<bool> torn{false};
    hx_test::RunConcurrently(2, [&](int i) {
        for (int n = 0; n < 300; ++n) {
            if (i == 0) {
                b.Invert(Rect(0, 0, 64, 64), true, n % 3 == 0);
                b.FillTransparentRect(Rect(0, 0, 64, 64), 100, 0x00FF8000u);
                b.BitBltAlpha(Point(0, 0), pointer, Rect(0, 0, 64, 64));
            } else {
                hx::threading::Lock guard(&b);
                if (Changed(b, At(b, 0, 0)).size() != 0) torn = true;
            }
        }
    });
    EXPECT_FALSE(torn);
}

TEST(BitmapLock, BlendAndCompareFromEitherSideDoNotDeadlock) {
    // a blends b in while another thread compares in both directions: each
    // call locks the same two bitmaps, which must come in one order.
    Bitmap a(32, 32, false, 0), b(32, 32, true, 0x80FFFFFFu);
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    auto run = [&](int i) {
        for (int n = 0; n < 2000; ++n) {
            if (i == 0) {
                a.BitBltAlpha(Point(0, 0), b, Rect(0, 0, 32, 32));
            } else {
                a.GetDeltaBoundingRect(b);
                b.GetDeltaBoundingRect(a);
            }
        }
        std::lock_guard<std::mutex> g(m);
        ++finished;
        cv.notify_all();
    };
    std::thread t0(run, 0), t1(run, 1);
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::seconds(120), [&] { return finished == 2; })) {
        ADD_FAILURE() << "the two bitmap operations deadlocked";
        std::abort();
    }
    g.unlock();
    t0.join();
    t1.join();
}
