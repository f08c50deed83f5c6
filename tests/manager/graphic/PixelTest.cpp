/*
 * Pins down the arithmetic of RGBQUAD pixels and of ColorFilter, which holds an offset and a scale
 * for red, green, blue and alpha. Most tests are tables or literals whose expected values show the
 * fixed-point rounding, clamping and byte order. The filter tests build filters, send them through
 * wire and text form, then compare and combine them. Throughout, offsets and scales are two parts
 * that are switched on and off separately, and a part that is off may still hold values.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "graphic/ColorFilter.h"
#include "graphic/RGBQUAD.h"

using hx::ColorFilter;
using hx::RGBQUAD;

namespace {

// WriteWire returns the number of bytes it wrote. The vector copies them only after both arguments
// are evaluated, so the buffer is filled by then.
std::vector<std::uint8_t> wire(const ColorFilter& f) {
    std::uint8_t bytes[ColorFilter::kMaxWireSize];
    return std::vector<std::uint8_t>(bytes, bytes + f.WriteWire(bytes));
}

std::string text(const ColorFilter& f) {
    std::ostringstream os;
    os << f;
    return os.str();
}

}  // namespace

TEST(RGBQUAD, ChannelsAndText) {
    RGBQUAD p(0x11223344u);
    EXPECT_EQ(0x44, p.Blue());
    EXPECT_EQ(0x33, p.Green());
    EXPECT_EQ(0x22, p.Red());
    EXPECT_EQ(0x11, p.Alpha());
    std::ostringstream os;
    os << p;
    // The text is decimal (0x22 = 34, 0x33 = 51, 0x44 = 68) and leaves alpha out.
    EXPECT_EQ("red: 34, green: 51, blue: 68", os.str());
}

TEST(RGBQUAD, SquareDistancesWeighChannelsByTransparency) {
    const std::uint32_t black = 0x00000000u, white = 0x00FFFFFFu;
    EXPECT_EQ(0u, RGBQUAD::RgbSquareDistance(0x12345678u, 0x12345678u));
    EXPECT_EQ(3u * 255u * 255u, RGBQUAD::RgbSquareDistance(black, white));
    EXPECT_EQ(3u * 255u * 255u, RGBQUAD::RgbSquareDistance(white, black));
    // Fully transparent weighs 0; alpha 128 weighs 128, alpha 129 weighs 126.
    EXPECT_EQ(0u, RGBQUAD::RgbSquareDistance(0xFFFFFFFFu, black));
    // Weights are in 256ths and the weighted channel is truncated before squaring: 255 * 128 / 256
    // = 127.5 gives 127, and 255 * 126 / 256 = 125.5 gives 125 in the next line.
    EXPECT_EQ(3u * 127u * 127u, RGBQUAD::RgbSquareDistance(0x80FFFFFFu, black));
    EXPECT_EQ(3u * 125u * 125u, RGBQUAD::RgbSquareDistance(0x81FFFFFFu, black));
    // The alpha term: weights 256 and 0.
    EXPECT_EQ(3u * 256u * 256u, RGBQUAD::ArgbSquareDistance(0xFF000000u, black));
    // Both alphas are 0, so the alpha term vanishes and the plain colour distance is left.
    EXPECT_EQ(3u * 255u * 255u, RGBQUAD::ArgbSquareDistance(black, white));
}

TEST(RGBQUAD, FlipSwapsRedAndBlue) {
    std::vector<std::uint32_t> px = {0x11223344u, 0xAABBCCDDu, 0x01020304u};
    // The length counts pixels, not bytes: with 2 the third pixel has to stay as it is.
    RGBQUAD::FlipBGRAToRGBAArea(px.data(), 2);
    EXPECT_EQ(0x11443322u, px[0]);  // memory 44 33 22 11 -> 22 33 44 11
    EXPECT_EQ(0xAADDCCBBu, px[1]);
    EXPECT_EQ(0x01020304u, px[2]);
}

TEST(RGBQUAD, RandomColourFollowsTheSharedGenerator) {
    // The generator is static and shared, so it is seeded here to be independent of earlier draws.
    // The reference gets the same seed and must then stay in step, one number per colour.
    RGBQUAD::randGen.slongrand(16777215u * 3u + 5u);
    hx::lcg_rand reference(0.0f);
    reference.slongrand(16777215u * 3u + 5u);
    for (int i = 0; i < 100; ++i) {
        // Starts with alpha 255 to show that SetRandomColor replaces the whole word and leaves
        // alpha 0.
        RGBQUAD p(0xFF000000u);
        p.SetRandomColor();
        EXPECT_EQ(static_cast<std::uint32_t>(reference.longrand() % 16777215), p.Value());
        EXPECT_LT(p.Value(), 16777215u);
    }
}

TEST(RGBQUAD, InterimValueScalesTheChannelDifference) {
    // The factor is in 1024ths and applies to the absolute difference of each channel. In the
    // first row red is 200 - 100 = 100, halved to 50 = 0x32, and green is |10 - 30| = 20, halved
    // to 10 = 0x0A. Results are not clamped; the low byte is kept.
    struct Case {
        std::uint32_t a, b;
        int factor;
        std::uint32_t expected;  // alpha byte comes from out (0x7F)
    } cases[] = {
        {0x00C80A64u, 0x00641E64u, 512, 0x7F320A00u},       // |100|, |20|, 0 halved
        {0x00FF0000u, 0x00000000u, 3 * 1024, 0x7FFD0000u},  // 765: low byte 253
        {0x00000064u, 0x00000000u, -1024, 0x7F00009Cu},     // -100: low byte 156
        {0x00000003u, 0x00000000u, 300, 0x7F000000u},       // 900 / 1024 truncates to 0
    };
    for (const Case& c : cases) {
        RGBQUAD out(0x7F000000u);
        RGBQUAD::InterimValue(out, c.a, c.b, c.factor);
        EXPECT_EQ(c.expected, out.Value()) << std::hex << c.a << " " << c.b << " " << std::dec << c.factor;
    }
}

TEST(ColorFilter, ConstructorRoundsScalesAndDerivesTheParts) {
    ColorFilter neutral;
    EXPECT_FALSE(neutral.OffsetsEnabled());
    EXPECT_FALSE(neutral.ScalesEnabled());
    // The arguments are pairs of offset and scale in the order red, green, blue, alpha. Scales are
    // stored in 256ths, as if 0.5 were added before truncating towards zero: 1.999 gives 511.744 +
    // 0.5, hence 512, while -1.0 gives -256 + 0.5, hence -255 rather than -256.
    ColorFilter f(-20, 0.5f, 0, 1.0f, 7, 1.999f, 0, -1.0f);
    EXPECT_TRUE(f.OffsetsEnabled());
    EXPECT_TRUE(f.ScalesEnabled());
    EXPECT_EQ(-20, f.Offset(ColorFilter::Red));
    EXPECT_EQ(7, f.Offset(ColorFilter::Blue));
    EXPECT_EQ(128, f.Scale(ColorFilter::Red));
    EXPECT_EQ(256, f.Scale(ColorFilter::Green));
    EXPECT_EQ(512, f.Scale(ColorFilter::Blue));
    EXPECT_EQ(-255, f.Scale(ColorFilter::Alpha));
    // Scales beyond 16 bits saturate instead of overflowing the conversion.
    EXPECT_EQ(32767, ColorFilter(0, 1e9f).Scale(ColorFilter::Red));
    EXPECT_EQ(-32768, ColorFilter(0, -1e9f).Scale(ColorFilter::Red));
}

TEST(ColorFilter, WireAndTextForms) {
    // The first byte holds flags: bit 0 for scales, bit 1 for offsets. Offsets come before scales,
    // and a part that is off takes no bytes. Values are 16-bit little-endian in the order blue,
    // green, red, alpha, so a red offset of -20 (0xFFEC) appears as EC FF after four zero bytes.
    // The text shows scales as unsigned, which turns the alpha scale of -255 into 65281.
    struct Case {
        ColorFilter filter;
        std::vector<std::uint8_t> bytes;
        std::string text;
    } cases[] = {
        {ColorFilter(), {0x00}, "color filter is disabled."},
        {ColorFilter(-20),
         {0x02, 0, 0, 0, 0, 0xEC, 0xFF, 0, 0},
         "red, offset: -20; green, offset: 0; blue, offset: 0; alpha, offset: 0"},
        {ColorFilter(0, 0.5f),
         {0x01, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01},
         "red, scaling: 128; green, scaling: 256; blue, scaling: 256; alpha, scaling: 256"},
        {ColorFilter(1, 1.0f, 2, 1.0f, 3, 1.0f, 4, -1.0f),
         {0x03, 3, 0, 2, 0, 1, 0, 4, 0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0xFF},
         "red, offset: 1, scaling: 256; green, offset: 2, scaling: 256; blue, offset: 3, scaling: 256; "
         "alpha, offset: 4, scaling: 65281"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, wire(c.filter)) << c.text;
        EXPECT_EQ(c.text, text(c.filter));
        // Starts with both parts on and values found in none of the cases, so a part that the
        // bytes leave out must be switched off by the read.
        ColorFilter back(9, 3.0f, 9, 3.0f, 9, 3.0f, 9, 3.0f);
        std::size_t used = 0;
        ASSERT_EQ(hx::NoError, back.ReadWire(c.bytes.data(), c.bytes.size(), used)) << c.text;
        EXPECT_EQ(c.bytes.size(), used);
        EXPECT_TRUE(back.Equals(c.filter)) << c.text;
    }
}

TEST(ColorFilter, ReadingChecksLengthAndNormalises) {
    // Any flag bit above bit 0 announces offsets.
    const std::uint8_t flag4[] = {0x04, 0x05, 0x00, 0, 0, 0, 0, 0, 0};
    ColorFilter f;
    std::size_t used = 0;
    ASSERT_EQ(hx::NoError, f.ReadWire(flag4, sizeof flag4, used));
    EXPECT_EQ(9u, used);
    EXPECT_TRUE(f.OffsetsEnabled());
    EXPECT_EQ(5, f.Offset(ColorFilter::Blue));

    // Neutral values that arrive switch their part off.
    const std::uint8_t neutral[] = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1};
    ASSERT_EQ(hx::NoError, f.ReadWire(neutral, sizeof neutral, used));
    EXPECT_FALSE(f.OffsetsEnabled());
    EXPECT_FALSE(f.ScalesEnabled());

    // Short input: refused, nothing read, the filter unchanged.
    const ColorFilter before(-20, 0.5f);
    const std::uint8_t full[] = {0x03, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0};
    // Covers the sizes 0 to 16 of a 17-byte form. At size 9 the offsets are complete and only the
    // scales are missing; even then the offsets must not be taken over.
    for (std::size_t size = 0; size < sizeof full; ++size) {
        ColorFilter g = before;
        used = 99;
        EXPECT_EQ(hx::sl_DataContentError, g.ReadWire(full, size, used)) << size;
        EXPECT_EQ(99u, used);
        EXPECT_TRUE(g.Equals(before));
        EXPECT_EQ(-20, g.Offset(ColorFilter::Red));
    }
}

TEST(ColorFilter, EqualityIgnoresInactiveParts) {
    ColorFilter offsetsOff(5, 0.5f);
    const std::uint8_t scalesOnly[] = {0x01, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01};
    std::size_t used = 0;
    // The bytes carry scales only, which turns the offsets off without clearing them. Equals must
    // therefore compare values only where the part is on, and also compare whether it is on.
    ASSERT_EQ(hx::NoError, offsetsOff.ReadWire(scalesOnly, sizeof scalesOnly, used));
    EXPECT_EQ(5, offsetsOff.Offset(ColorFilter::Red));  // kept, but off
    EXPECT_TRUE(offsetsOff.Equals(ColorFilter(0, 0.5f)));
    EXPECT_FALSE(offsetsOff.Equals(ColorFilter(0, 0.25f)));
    EXPECT_FALSE(offsetsOff.Equals(ColorFilter(5, 0.5f)));
    EXPECT_FALSE(ColorFilter(0, 0.5f).Equals(ColorFilter()));
}

TEST(ColorFilter, Combination) {
    // With a part on in both filters, offsets are added and clamped to 0 to 255, and scales are
    // multiplied, divided by 256 and capped at 255: 128 * 128 / 256 = 64, but 256 * 256 / 256 =
    // 256 becomes 255. With a part on in one filter only, its values are taken as they are, so -20
    // and 512 stay outside those limits.
    struct Case {
        const char* what;
        ColorFilter a, b;
        short redOffset, blueOffset;
        bool offsets;
        std::uint16_t redScale, blueScale;
        bool scales;
    } cases[] = {
        {"other inactive keeps the offset", ColorFilter(-20), ColorFilter(), -20, 0, true, 256, 256, false},
        {"a negative sum clamps to 0, all 0 is off", ColorFilter(-20), ColorFilter(10), 0, 0, false, 256, 256, false},
        {"sums above 255 clamp", ColorFilter(200, 1.0f, 0, 1.0f, 1), ColorFilter(100), 255, 1, true, 256, 256, false},
        {"only the other active", ColorFilter(), ColorFilter(7), 7, 0, true, 256, 256, false},
        {"half of half", ColorFilter(0, 0.5f), ColorFilter(0, 0.5f), 0, 0, false, 64, 255, true},
        {"identity scales cap at 255", ColorFilter(0, 1.0f, 0, 0.5f), ColorFilter(0, 1.0f, 0, 0.5f), 0, 0, false, 255,
         255, true},
        {"this scales only", ColorFilter(0, 2.0f), ColorFilter(), 0, 0, false, 512, 256, true},
        {"neither", ColorFilter(), ColorFilter(), 0, 0, false, 256, 256, false},
    };
    for (Case& c : cases) {
        c.a.AssignCombination(c.b);
        EXPECT_EQ(c.offsets, c.a.OffsetsEnabled()) << c.what;
        EXPECT_EQ(c.scales, c.a.ScalesEnabled()) << c.what;
        EXPECT_EQ(c.redOffset, c.a.Offset(ColorFilter::Red)) << c.what;
        EXPECT_EQ(c.blueOffset, c.a.Offset(ColorFilter::Blue)) << c.what;
        EXPECT_EQ(c.redScale, static_cast<std::uint16_t>(c.a.Scale(ColorFilter::Red))) << c.what;
        EXPECT_EQ(c.blueScale, static_cast<std::uint16_t>(c.a.Scale(ColorFilter::Blue))) << c.what;
    }
    // Negative scales count as large unsigned factors: the product stays exact and caps.
    ColorFilter neg(0, -1.0f);
    neg.AssignCombination(ColorFilter(0, -1.0f));
    // -1.0 is stored as -255, which is 65281 unsigned. The product 4261608961 still fits 32
    // unsigned bits but not signed ones, and caps at 255. A signed product would give 65025 / 256
    // = 254, so the expected value tells the two readings apart.
    EXPECT_EQ(255, neg.Scale(ColorFilter::Red));
}
