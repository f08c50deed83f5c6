#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "BitmapTestUtil.h"
#include "Command.h"
#include "TempDir.h"
#include "graphic/Bitmap.h"

using bitmaptest::At;
using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::Region;

namespace {

// A patterned bitmap with some pixels changed.
struct Pair {
    Bitmap a{23, 17, true};
    Bitmap b{23, 17, true};
    Pair() {
        bitmaptest::PaintPattern(a);
        bitmaptest::PaintPattern(b);
    }
    void change(int x, int y, std::uint32_t xorMask) { b.GetPixels()[y * 23 + x] ^= xorMask; }
};

std::string PixelBytes(const Bitmap& b) {
    return std::string(reinterpret_cast<const char*>(b.GetPixels()),
                       static_cast<std::size_t>(b.GetWidth()) * b.GetHeight() * 4);
}

}  // namespace

TEST(BitmapCompare, EqualReportsTheFirstDifferenceFromTheBottom) {
    struct Case {
        int x, y;
        std::uint32_t mask;
        Point where;
    } cases[] = {
        {22, 16, 0xFF000000u, Point(22, 0)},  // last pixel, alpha only
        {0, 0, 0x00000001u, Point(0, 16)},
        {5, 7, 0x00010000u, Point(5, 9)},
    };
    for (const Case& c : cases) {
        Pair p;
        Point where(-1, -1);
        EXPECT_TRUE(p.a.Equal(p.b, where));
        EXPECT_EQ(Point(-1, -1), where);
        p.change(c.x, c.y, c.mask);
        p.change(c.x == 22 ? 22 : c.x + 1, 16, 0x00000100u);  // a later difference never wins
        EXPECT_FALSE(p.a.Equal(p.b, where));
        EXPECT_EQ(c.where, where);
    }
    // Different sizes: false, where untouched. Two empty bitmaps are equal.
    Bitmap a(4, 4, false, 0), b(4, 5, false, 0);
    Point where(-1, -1);
    EXPECT_FALSE(a.Equal(b, where));
    EXPECT_EQ(Point(-1, -1), where);
    EXPECT_TRUE(Bitmap(0, 3, false).Equal(Bitmap(5, 0, false), where));
}

TEST(BitmapCompare, DeltaBoundingRect) {
    Pair p;
    EXPECT_EQ(Rect(23, 17, 0, 0), p.a.GetDeltaBoundingRect(p.b));
    p.change(5, 7, 0x80000000u);
    EXPECT_EQ(Rect(5, 7, 6, 8), p.a.GetDeltaBoundingRect(p.b));
    p.change(2, 9, 1);
    p.change(20, 8, 1);
    p.change(3, 3, 1);
    EXPECT_EQ(Rect(2, 3, 21, 10), p.a.GetDeltaBoundingRect(p.b));
    p.change(0, 16, 1);
    p.change(22, 0, 1);
    EXPECT_EQ(Rect(0, 0, 23, 17), p.b.GetDeltaBoundingRect(p.a));

    // An empty bitmap compares nothing; another size counts as all changed.
    Bitmap empty(0, 0, false);
    EXPECT_EQ(Rect(23, 17, 0, 0), empty.GetDeltaBoundingRect(p.a));
    Bitmap other(5, 5, false, 0);
    EXPECT_EQ(Rect(0, 0, 23, 17), other.GetDeltaBoundingRect(p.a));
}

TEST(BitmapCompare, MainColour) {
    Bitmap solid(40, 30, false, 0x00336699u);
    const auto all = solid.GetMainColor(Region(Rect(0, 0, 40, 30)));
    EXPECT_EQ(0x00336699u, all.second.Value());
    EXPECT_EQ(240, all.first);  // 1200 pixels, step (1200 + 255) / 256 = 5

    // Small areas are sampled every fourth pixel: 16 pixels give 4 samples,
    // one per row. Rows alternate between two colours, 2 samples each: the
    // smaller value, compared as unsigned, wins whichever comes first.
    for (bool evenLow : {false, true}) {
        Bitmap rows(4, 4, false);
        bitmaptest::Paint(rows, [=](int, int y) { return (y % 2 == 0) == evenLow ? 0x00000010u : 0x80000000u; });
        const auto tie = rows.GetMainColor(Region(Rect(0, 0, 4, 4)));
        EXPECT_EQ(2, tie.first);
        EXPECT_EQ(0x00000010u, tie.second.Value());
    }

    Bitmap mixed(4, 1, false);
    bitmaptest::Paint(mixed, [](int x, int) { return x < 2 ? 0x00000020u : 0x00000010u; });
    Region both(Rect(0, 0, 1, 1));
    both.AddRect(Rect(3, 0, 4, 1));
    // Two 1-pixel rectangles laid end to end: t = 0 samples the first; 4 - 1 = 3 >= 1 skips the second.
    EXPECT_EQ(0x00000020u, mixed.GetMainColor(both).second.Value());

    // Clip region, origin, and nothing sampled.
    Bitmap clipped(10, 10, false, 0x00000007u);
    clipped.FillRect(Rect(5, 5, 10, 10), 0x00000009u);
    clipped.SetClipping(Region(Rect(0, 0, 5, 5)));
    clipped.SetOrigin(Point(5, 5));
    EXPECT_EQ(0x00000009u, clipped.GetMainColor(Region(Rect(0, 0, 10, 10))).second.Value());
    const auto none = clipped.GetMainColor(Region(Rect(6, 6, 9, 9)));
    EXPECT_EQ(0, none.first);
    EXPECT_EQ(0u, none.second.Value());
    // An origin that pushes the area off the bitmap yields no samples there.
    // Of t = 0, 4, ... 24 over (8, 8, 13, 13) only t = 0 lies inside.
    clipped.SetOrigin(Point(8, 8));
    EXPECT_EQ(std::make_pair(1, hx::RGBQUAD(0x00000009u)), clipped.GetMainColor(Region(Rect(0, 0, 10, 10))));
}

TEST(BitmapCompare, PsnrEdgeCases) {
    Pair p;
    EXPECT_EQ(0.0f, p.a.ComputePSNR(p.b));
    EXPECT_TRUE(std::isnan(Bitmap(0, 5, false).ComputePSNR(Bitmap(0, 5, false))));
    EXPECT_TRUE(std::isnan(Bitmap(-3, 5, false).ComputePSNR(p.a)));
    EXPECT_TRUE(std::isnan(p.a.ComputePSNR(Bitmap(5, 5, false, 0))));
    // One blue difference of 255 in one pixel: MSE 65025 / 391, only blue counts.
    Bitmap black(23, 17, false, 0), one(23, 17, false, 0);
    one.GetPixels()[100] = 0x000000FFu;
    EXPECT_NEAR(10.0 * std::log10(391.0), one.ComputePSNR(black), 1e-4);
    // Alpha bytes do not count.
    one.GetPixels()[100] = 0xFF000000u;
    EXPECT_EQ(0.0f, one.ComputePSNR(black));
}

TEST(BitmapCompare, PsnrMatchesPython) {
    std::mt19937 rng(7);
    Bitmap a(61, 47, true), b(61, 47, true);
    bitmaptest::Paint(a, [&](int, int) { return static_cast<std::uint32_t>(rng()); });
    bitmaptest::Paint(b, [&](int x, int y) {
        // Noise of a few levels, and green left alone now and then.
        const std::uint32_t noise = rng() & 0x00070307u;
        return At(a, x, y) ^ ((x + y) % 5 ? noise : noise & 0x00FF00FFu);
    });
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("a"), PixelBytes(a));
    hx_test::WriteFile(dir.file("b"), PixelBytes(b));
    const std::string script =
        "import math,sys\n"
        "a=open(sys.argv[1],'rb').read(); b=open(sys.argv[2],'rb').read(); n=len(a)//4\n"
        "v=[]\n"
        "for c in range(3):\n"
        "  s=sum((a[i]-b[i])**2 for i in range(c,len(a),4))\n"
        "  if s: v.append(10*math.log10(65025/(s/n)))\n"
        "print(repr(sum(v)/len(v) if v else 0.0))\n";
    const std::string out =
        hx_test::CommandOutput("/usr/bin/python3 -c " + hx_test::ShellQuote(script) + " " +
                               hx_test::ShellQuote(dir.file("a")) + " " + hx_test::ShellQuote(dir.file("b")));
    const double expected = std::stod(out);
    EXPECT_GT(expected, 30.0);
    EXPECT_NEAR(expected, a.ComputePSNR(b), 1e-4 * expected);
}
