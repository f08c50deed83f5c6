// The embedded pictures as the tray reads them back (nothing is redrawn):
// the BMP headers, the pixel formats and alpha of the pointer and the three
// tray pictures (one shared alpha plane, differing only where the arrow
// is), and the pause picture opened by its name in capitals.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "io/File.h"

namespace {

// A failed open, a short read and an empty file all come back as an empty string, so a caller has
// to check the size before it indexes the result.
std::string EmbeddedBytes(const std::string& name) {
    hx::io::File file;
    if (!file.Open(name, "rb")) return std::string();
    std::string bytes(static_cast<std::size_t>(file.Length()), '\0');
    if (!bytes.empty() && file.Read(&bytes[0], static_cast<unsigned>(bytes.size())) != bytes.size()) return {};
    return bytes;
}

// Reads four bytes, lowest first, so 36 00 00 00 (hex) gives 54. Each char goes through unsigned
// char because a signed one would spread its sign bit over the higher bytes. The top byte is
// widened before its shift, since a value of 0x80 or more shifted by 24 does not fit an int. The
// caller keeps at + 3 inside the string.
std::uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

const char* const kTrayPicturePaths[] = {"assets/state_normal/appIcon_48.bmp", "assets/state_offline/appIcon_48.bmp",
                                         "assets/state_online/appIcon_48.bmp"};

TEST(TrayPicturesTest, BmpHeaders) {
    const struct {
        const char* name;
        int size, bits;
    } pictures[] = {{"assets/StandardFileIcon32x32.bmp", 32, 24}, {"assets/StandardFileIcon16x16.bmp", 16, 24},
                    {"assets/StandardMouseCursor.bmp", 32, 32},   {kTrayPicturePaths[0], 48, 32},
                    {kTrayPicturePaths[1], 48, 32},               {kTrayPicturePaths[2], 48, 32}};
    for (const auto& p : pictures) {
        const std::string b = EmbeddedBytes(p.name);
        // Stops before the header reads below, the furthest of which ends at byte 49.
        ASSERT_GT(b.size(), 54u) << p.name;
        EXPECT_EQ(b.substr(0, 2), "BM") << p.name;
        // 14 bytes of file header plus the 40 of the information header, with no colour table
        // between them and the pixels.
        EXPECT_EQ(U32(b, 10), 54u) << p.name << ": pixel data offset";
        EXPECT_EQ(U32(b, 14), 40u) << p.name << ": information header";
        EXPECT_EQ(static_cast<std::int32_t>(U32(b, 18)), p.size) << p.name;
        EXPECT_EQ(static_cast<std::int32_t>(U32(b, 22)), p.size) << p.name << ": a positive height (bottom-up rows)";
        EXPECT_EQ(U16(b, 28), p.bits) << p.name;
        EXPECT_EQ(U32(b, 30), 0u) << p.name << ": uncompressed";
        // Pixels per metre, across here and down in the next check: 2835 * 0.0254 is about 72 per
        // inch.
        EXPECT_EQ(U32(b, 38), 2835u) << p.name;
        EXPECT_EQ(U32(b, 42), 2835u) << p.name;
        EXPECT_EQ(U32(b, 46), 0u) << p.name << ": no colour table";
    }
}

TEST(TrayPicturesTest, AlphaOfThePointerAndTheTrayPictures) {
    const std::string pointer = EmbeddedBytes("assets/StandardMouseCursor.bmp");
    std::set<int> pointerAlpha;
    // A pixel is stored as blue, green, red, alpha, so the alpha bytes lie at 57, 61, 65 and so
    // on.
    for (std::size_t i = 54 + 3; i < pointer.size(); i += 4) pointerAlpha.insert(static_cast<unsigned char>(pointer[i]));
    EXPECT_EQ(pointerAlpha, (std::set<int>{0, 255}));

    std::vector<std::string> tray;
    for (const char* path : kTrayPicturePaths) tray.push_back(EmbeddedBytes(path));
    const std::size_t pixels = 48 * 48;
    std::set<int> alphas;
    std::vector<std::set<std::size_t>> differing;
    for (std::size_t i = 0; i < pixels; ++i) alphas.insert(static_cast<unsigned char>(tray[0][54 + i * 4 + 3]));
    EXPECT_GT(alphas.size(), 2u) << "the tray pictures' alpha is not graded";
    for (std::size_t a = 0; a < tray.size(); ++a) {
        // 54 + 48 * 48 * 4 = 9270: the headers and the pixels, with nothing after them.
        ASSERT_EQ(tray[a].size(), 9270u);
        std::set<std::size_t> diff;
        // The index wraps, so the pairs are 0-1, 1-2 and 2-0.
        const std::string& other = tray[(a + 1) % tray.size()];
        for (std::size_t i = 0; i < pixels; ++i) {
            EXPECT_EQ(tray[a][54 + i * 4 + 3], other[54 + i * 4 + 3]) << "alpha differs at pixel " << i;
            // Compares the three colour bytes only; alpha has its own check above.
            if (tray[a].compare(54 + i * 4, 3, other, 54 + i * 4, 3) != 0) diff.insert(i);
        }
        differing.push_back(diff);
    }
    // Every pair differs at the same pixels, the arrow, and nowhere else.
    ASSERT_FALSE(differing[0].empty());
    EXPECT_LT(differing[0].size(), pixels / 4);
    // With all three sets equal, each arrow pixel has a different colour in each of the three
    // pictures.
    EXPECT_EQ(differing[0], differing[1]);
    EXPECT_EQ(differing[1], differing[2]);
}

TEST(TrayPicturesTest, ThePausePictureByItsNameInCapitals) {
    const std::string pause = EmbeddedBytes("ASSETS/PAUSE.JPG");
    ASSERT_EQ(pause.size(), 25094u);
    // FF D8 is the marker that begins a JPEG stream.
    EXPECT_EQ(static_cast<unsigned char>(pause[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(pause[1]), 0xD8);
}

}  // namespace
