#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "BitmapTestUtil.h"
#include "graphic/Bitmap.h"

using bitmaptest::At;
using bitmaptest::Block;
using bitmaptest::Changed;
using bitmaptest::Pattern;
using bitmaptest::PointSet;
using hx::Bitmap;
using hx::Point;
using hx::Rect;
using hx::Region;

namespace {

// The blend written channel by channel: (front * w + back * (255 - w)) >> 8, alpha 0.
std::uint32_t ChannelBlend(std::uint32_t front, std::uint32_t back, std::uint32_t w) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((front >> shift) & 255u) * w + ((back >> shift) & 255u) * (255u - w)) >> 8) << shift;
    return out;
}

// A pattern whose alpha bytes cover 0 ... 255.
std::uint32_t AlphaPattern(int x, int y) {
    return (Pattern(x, y) & 0x00FFFFFFu) | (std::uint32_t((x * 41 + y * 17) & 255) << 24);
}

// Expects dst(x, y) == f(x, y) inside the set and dst(x, y) == outside elsewhere.
template <class F>
void ExpectPixels(const Bitmap& dst, const PointSet& inside, F f, std::uint32_t outside) {
    for (int y = 0; y < dst.GetHeight(); ++y)
        for (int x = 0; x < dst.GetWidth(); ++x) {
            const std::uint32_t expected = inside.count({x, y}) ? f(x, y) : outside;
            ASSERT_EQ(expected, At(dst, x, y)) << "at " << x << "," << y;
        }
}

}  // namespace

TEST(BitmapCopy, CopyRectUncheckedUsesBothStrides) {
    std::vector<std::uint32_t> src(5 * 4), dst(7 * 4, 0);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint32_t>(i + 1);
    hx::CopyRectUnchecked(dst.data(), src.data(), 7, 5, Rect(1, 1, 4, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool in = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(in ? src[y * 5 + x] : 0u, dst[y * 7 + x]) << x << "," << y;
        }
    hx::CopyRectUnchecked(dst.data(), src.data(), 7, 5, Rect(2, 2, 2, 9));  // empty: nothing
}

TEST(BitmapCopy, BitBltCopyMovesByTheOriginOnly) {
    Bitmap src(6, 5, true);
    bitmaptest::PaintPattern(src);
    Bitmap dst(10, 8, false, 0);
    dst.SetOrigin(Point(1, 2));
    dst.SetClipping(Region(Rect(0, 0, 1, 1)));  // not consulted
    dst.BitBltCopy(Point(2, 1), src, Rect(1, 1, 4, 3));
    ExpectPixels(
        dst, Block(3, 3, 6, 5), [](int x, int y) { return Pattern(x - 2, y - 2); }, 0);

    // A rectangle that breaks the caller's promise is cut to both bitmaps.
    Bitmap small(4, 3, false, 0);
    small.BitBltCopy(Point(0, 0), src, Rect(-3, 0, 6, 5));
    ExpectPixels(
        small, Block(3, 0, 4, 3), [](int x, int y) { return Pattern(x - 3, y); }, 0);
}

TEST(BitmapCopy, CopyDeltaMarksUnchangedPixels) {
    Bitmap src(6, 5, true);
    bitmaptest::PaintPattern(src);
    // The picture the source pixel (x - 1, y) replaces: the same colour with
    // another alpha byte where x + y is even, another colour where it is odd.
    auto old = [](int x, int y) {
        return (x + y) % 2 ? Pattern(x - 1, y) ^ 0x00010000u : Pattern(x - 1, y) ^ 0xFF000000u;
    };
    Bitmap dst(6, 5, true);
    bitmaptest::Paint(dst, old);
    dst.SetOrigin(Point(3, 3));  // ignored
    dst.CopyDelta(Point(2, 1), Rect(1, 1, 4, 4), src);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool in = x >= 2 && x < 5 && y >= 1 && y < 4;
            const std::uint32_t expected = !in ? old(x, y) : (x + y) % 2 ? Pattern(x - 1, y) : 0xFF000000u;
            EXPECT_EQ(expected, At(dst, x, y)) << x << "," << y;
        }
}

TEST(BitmapCopy, RegionCopyClipsToBothBitmaps) {
    Bitmap src(8, 8, false);
    bitmaptest::PaintPattern(src);
    Bitmap dst(6, 5, false, 0);
    dst.SetOrigin(Point(1, 1));                 // ignored
    dst.SetClipping(Region(Rect(0, 0, 1, 1)));  // ignored
    Region region(Rect(0, 0, 8, 3));
    region.AddRect(Rect(5, 3, 20, 20));
    dst.BitBltCopyRegionEx(Point(-3, -2), src, region);
    PointSet inside = Block(0, 0, 5, 1);
    for (const auto& p : Block(2, 1, 5, 5)) inside.insert(p);
    ExpectPixels(
        dst, inside, [](int x, int y) { return Pattern(x + 3, y + 2); }, 0);
}

TEST(BitmapCopy, RegionBlitPlacesTheBoxCorner) {
    Bitmap src(8, 8, false);
    bitmaptest::PaintPattern(src);
    Region region(Rect(2, 2, 4, 4));
    region.AddRect(Rect(5, 3, 6, 5));
    // Box (2, 2, 6, 5) lands at p + origin = (1, 1): a shift of (-1, -1).
    Bitmap dst(10, 10, false, 0);
    dst.SetOrigin(Point(0, 1));
    dst.BitBlt(Point(1, 0), src, region, false);
    PointSet moved = Block(1, 1, 3, 3);
    moved.insert({4, 2});
    moved.insert({4, 3});
    // Without transparency channel the copy is exact, alpha bytes included.
    ExpectPixels(
        dst, moved, [](int x, int y) { return Pattern(x + 1, y + 1); }, 0);

    // The clip region limits the destination.
    Bitmap clipped(10, 10, false, 0);
    clipped.SetOrigin(Point(0, 1));
    clipped.SetClipping(Region(Rect(0, 0, 10, 2)));
    clipped.BitBlt(Point(1, 0), src, region, false);
    ExpectPixels(
        clipped, Block(1, 1, 3, 2), [](int x, int y) { return Pattern(x + 1, y + 1); }, 0);

    // With an empty clip region only the bitmaps' bounds are left to cut.
    Bitmap edge(3, 3, false, 0);
    edge.SetClipping(Region());
    edge.BitBlt(Point(1, 1), src, Region(Rect(0, 0, 8, 8)), false);
    ExpectPixels(
        edge, Block(1, 1, 3, 3), [](int x, int y) { return Pattern(x - 1, y - 1); }, 0);
}

TEST(BitmapBlend, RegionBlitBlendsBySourceAlpha) {
    Bitmap src(16, 16, true);
    bitmaptest::Paint(src, AlphaPattern);
    for (bool opacity : {false, true}) {
        Bitmap dst(16, 16, false);
        bitmaptest::PaintPattern(dst);
        dst.BitBlt(Point(0, 0), src, Region(Rect(0, 0, 16, 16)), opacity);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::uint32_t s = AlphaPattern(x, y);
                const std::uint32_t k = s >> 24;
                ASSERT_EQ(ChannelBlend(s, Pattern(x, y), opacity ? k : 255 - k), At(dst, x, y)) << x << "," << y;
            }
    }
    // One pixel by hand: K = 64, source (192, 128, 64) over (32, 64, 96).
    Bitmap one(1, 1, true, 0x40C08040u);
    Bitmap below(1, 1, false, 0x00204060u);
    below.BitBlt(Point(), one, Region(Rect(0, 0, 1, 1)), false);
    EXPECT_EQ(0x00976F47u, At(below, 0, 0));
    below.FillRect(Rect(0, 0, 1, 1), 0x00204060u);
    below.BitBlt(Point(), one, Region(Rect(0, 0, 1, 1)), true);
    EXPECT_EQ(0x00474F57u, At(below, 0, 0));
}

TEST(BitmapBlend, ChannelCopy) {
    Bitmap src(6, 6, false);
    bitmaptest::PaintPattern(src);
    Bitmap dst(6, 6, true, 0x11223344u);
    // Region in source coordinates; its box corner (1, 1) lands at p + origin.
    dst.BitBlt(Point(0, 0), src, Region(Rect(1, 1, 3, 3)), 24, 16);
    ExpectPixels(
        dst, Block(0, 0, 2, 2), [](int x, int y) { return 0x00223344u | ((Pattern(x + 1, y + 1) & 0x00FF0000u) << 8); },
        0x11223344u);
    // Shifts that are not byte positions moving up change nothing.
    for (auto shifts : {std::make_pair(32, 0), std::make_pair(8, 16), std::make_pair(8, -8), std::make_pair(25, 1)}) {
        Bitmap d(2, 2, true, 0x11223344u);
        d.BitBlt(Point(), src, Region(Rect(0, 0, 2, 2)), shifts.first, shifts.second);
        EXPECT_EQ(PointSet(), Changed(d, 0x11223344u));
    }
}

TEST(BitmapBlend, ExtractAlpha) {
    // This bitmap: over white; source: over black (blue, green, red of s).
    struct Case {
        std::uint32_t overWhite, overBlack, expected;
    } cases[] = {
        {0x00AA28BBu, 0x00642832u, 0x00642832u},  // equal greens: opaque source
        {0x00FFFF00u, 0x00000000u, 0xFF000000u},  // green difference 255: transparent
        {0x0000A700u, 0x00642832u, 0x7FC74F63u},  // difference 127: alpha 127, colour * 255 / 128
        {0x00002700u, 0x00002800u, 0xFF000000u},  // difference -1 wraps to a = 0
    };
    for (const Case& c : cases) {
        Bitmap dst(3, 3, true, 0x01010101u);
        Bitmap src(3, 3, false, c.overBlack);
        dst.FillRect(Rect(1, 1, 2, 2), c.overWhite);
        // Region box corner (1, 1) goes to p + origin = (1, 1).
        dst.SetOrigin(Point(1, 0));
        dst.ExtractAlpha(Point(0, 1), src, Region(Rect(1, 1, 2, 2)));
        EXPECT_EQ(c.expected, At(dst, 1, 1)) << std::hex << c.overWhite;
        EXPECT_EQ(PointSet({{1, 1}}), Changed(dst, 0x01010101u));
    }
}

TEST(BitmapBlend, AlphaBlendClipsAtNegativeOffsets) {
    Bitmap pointer(32, 32, true);
    bitmaptest::Paint(pointer, [](int x, int y) { return Pattern(x, y) & 0x00FFFFFFu; });  // opaque
    Bitmap screen(40, 40, false, 0x00646464u);
    screen.SetOrigin(Point(3, 3));                 // ignored
    screen.SetClipping(Region(Rect(0, 0, 1, 1)));  // ignored
    screen.BitBltAlpha(Point(-10, -5), pointer, Rect(0, 0, 32, 32));
    // Source columns 10 ... 31 and rows 5 ... 31 onto columns 0 ... 21 and rows 0 ... 26.
    ExpectPixels(
        screen, Block(0, 0, 22, 27), [](int x, int y) { return ChannelBlend(Pattern(x + 10, y + 5), 0, 255); },
        0x00646464u);

    Bitmap full(2, 1, false, 0x00FFFFFFu);
    Bitmap white(2, 1, true);
    bitmaptest::Paint(white, [](int x, int) { return x == 0 ? 0x00FFFFFFu : 0xFFFFFFFFu; });
    full.BitBltAlpha(Point(0, 0), white, Rect(0, 0, 2, 1));
    EXPECT_EQ(0x00FEFEFEu, At(full, 0, 0));  // 255 blended over 255 gives 254
    EXPECT_EQ(0x00FEFEFEu, At(full, 1, 0));  // alpha 255 leaves the destination * 255 / 256

    // Past the right and bottom edges, and a rectangle reaching outside the source.
    Bitmap corner(40, 40, false, 0);
    corner.BitBltAlpha(Point(30, 35), pointer, Rect(-4, 0, 32, 32));
    ExpectPixels(
        corner, Block(34, 35, 40, 40), [](int x, int y) { return ChannelBlend(Pattern(x - 34, y - 35), 0, 255); }, 0);
}

// The row blend against the pixel-by-pixel formula, applied in row order, on
// random pictures: every alpha value, widths around the vector width (odd
// ones and tails), rectangles that reach past either bitmap on any side, and
// a bitmap blended onto itself (where earlier results feed later pixels).
TEST(BitmapBlend, AlphaBlendMatchesPixelFormulaOnRandomPictures) {
    std::mt19937 rng(38);
    auto random = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 600; ++round) {
        const bool self = round % 4 == 3;
        const int dw = random(1, 45), dh = random(1, 11);
        const int sw = self ? dw : random(1, 41), sh = self ? dh : random(1, 9);
        Bitmap other(sw, sh, true), dst(dw, dh, true);
        Bitmap& src = self ? dst : other;
        std::uint32_t* d = dst.GetPixels();
        for (int i = 0; i < dw * dh; ++i) d[i] = static_cast<std::uint32_t>(rng());
        std::uint32_t* s = src.GetPixels();
        // Random colours; the alpha bytes run through all 256 values over the
        // rounds, and every other round in runs of 0 and 255 (clear and
        // opaque stretches) between the varying ones.
        for (int i = 0; i < sw * sh; ++i) {
            const int run = (i + round) / 9 % 3;
            const std::uint32_t alpha = round % 2 == 0 || run == 2 ? (round * 41 + i) & 255 : run == 0 ? 0 : 255;
            s[i] = (static_cast<std::uint32_t>(rng()) & 0x00FFFFFFu) | (alpha << 24);
        }
        std::vector<std::uint32_t> expected(d, d + dw * dh);
        const std::vector<std::uint32_t> source(s, s + sw * sh);
        const Rect r(random(-3, sw), random(-3, sh), random(0, sw + 3), random(0, sh + 3));
        // Onto itself mostly a few pixels or one row away, where the blend reads its own results.
        const Point p =
            self ? Point(r.left + random(-5, 5), r.top + random(-1, 1)) : Point(random(-8, dw), random(-6, dh));
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                // The source pixel under (x, y), when it lies inside both r and the source.
                const int sx = x - p.x + r.left, sy = y - p.y + r.top;
                if (sx < std::max(0, r.left) || sx >= std::min(sw, r.right) || sy < std::max(0, r.top) ||
                    sy >= std::min(sh, r.bottom))
                    continue;
                const std::uint32_t front = self ? expected[sy * sw + sx] : source[sy * sw + sx];
                std::uint32_t& back = expected[std::size_t(y) * dw + x];
                back = ChannelBlend(front, back, 255u - (front >> 24));
            }
        dst.BitBltAlpha(p, src, r);
        for (int i = 0; i < dw * dh; ++i)
            ASSERT_EQ(expected[i], d[i]) << "round " << round << " at " << i % dw << "," << i / dw << " source " << sw
                                         << "x" << sh << (self ? " (itself)" : "") << " target " << dw << "x" << dh;
    }
}

TEST(BitmapBlend, AddAlphaChannel) {
    const std::uint32_t low = 0x00101010u, high = 0x00F0F0F0u;
    struct Case {
        std::uint32_t pixel, expected;
    } cases[] = {
        {low, 0xFF000000u},          // H = 255: fully transparent black
        {0x00202020u, 0xCF000000u},  // H = 255 + 48 - 96 = 207
        {0x00F0F0F0u, 0xFF000000u},  // H negative, huge as unsigned
        {0x00050505u, 0x00050505u},  // below low: unchanged
        {0x01202020u, 0x01202020u},  // alpha byte outside 0 ... 0: unchanged
        {0x0020F120u, 0x0020F120u},  // green above high: unchanged
    };
    for (const Case& c : cases) {
        Bitmap b(6, 6, false, 0x00808080u);
        b.GetPixels()[4 * 6 + 4] = c.pixel;
        b.GetPixels()[2 * 6 + 2] = c.pixel;
        // The box corner (2, 2) is added: the region's pixel (2, 2) is processed at (4, 4).
        b.AddAlphaChannel(Region(Rect(2, 2, 3, 3)), low, high);
        EXPECT_TRUE(b.m_hasTransparencyChannel);
        EXPECT_EQ(c.expected, At(b, 4, 4)) << std::hex << c.pixel;
        EXPECT_EQ(c.pixel, At(b, 2, 2));
        EXPECT_EQ(0x00808080u, At(b, 3, 3));
    }
}

TEST(BitmapCopy, ConstructorFromSource) {
    Bitmap src(6, 5, false);
    bitmaptest::PaintPattern(src);
    Bitmap same(6, 5, src);
    Point where;
    EXPECT_TRUE(same.Equal(src, where));
    EXPECT_FALSE(same.m_hasTransparencyChannel);

    // Smaller than the source, even when the source has no clip region to limit it.
    src.SetClipping(Region());
    Bitmap small(3, 2, src);
    ExpectPixels(small, Block(0, 0, 3, 2), Pattern, 0);

    // A transparency source is blended over the new pixels: opaque ones give c * 255 / 256.
    Bitmap alpha(2, 2, true);
    bitmaptest::Paint(alpha, [](int x, int y) { return Pattern(x, y) & 0x00FFFFFFu; });
    Bitmap blended(2, 2, alpha);
    EXPECT_TRUE(blended.m_hasTransparencyChannel);
    ExpectPixels(
        blended, Block(0, 0, 2, 2), [](int x, int y) { return ChannelBlend(Pattern(x, y), 0, 255); }, 0);

    Bitmap refused(-1, 3, src);
    EXPECT_EQ(0, refused.GetWidth());
}
