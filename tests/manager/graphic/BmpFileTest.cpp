/*
 * Saves bitmaps as BMP files, loads them back and compares the result byte by byte or pixel by
 * pixel. ImageMagick's convert serves as an independent reader and writer, so an error shared by
 * our own reader and writer would still show. Further files are made by patching, reordering or
 * cutting good ones, and a refused load must leave the bitmap's size and pixels alone. The tests
 * work in temporary folders and need a shell with convert, and one of them needs the device
 * /dev/full.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "BitmapTestUtil.h"
#include "Command.h"
#include "ImageFileTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "graphic/Bitmap.h"

using bitmaptest::At;
using bitmaptest::PaintPattern;
using hx::Bitmap;
using hx::Point;
using hx_test::CommandOutput;
using hx_test::ReadFile;
using hx_test::ShellQuote;
using hx_test::TempDir;
using hx_test::WriteFile;
using imagetest::Get;
using imagetest::Put;
using imagetest::RawBgr;

namespace {

// Header offsets of the fields the tests look at.
enum : std::size_t {
    // A 14-byte file header comes first and the info header follows it, so the width sits at 14 +
    // 4 = 18.
    kFileSize = 2,
    kPixelOffset = 10,
    kInfoSize = 14,
    kWidth = 18,
    kHeight = 22,
    kPlanes = 26,
    kBits = 28,
    kCompression = 30,
    kImageSize = 34
};

// The same picture with its rows stored the other way round (the height's
// sign flipped); rows of stride bytes from offset 54 on.
std::string Reorder(const std::string& file, int stride) {
    // Copying a fixed 54 bytes is right only for files with a 40-byte info header and no palette.
    // The size and offset fields stay valid because the rows only change places.
    std::string out = file.substr(0, 54);
    // The field is read as unsigned, so the cast is needed to get a top-down height such as
    // 0xFFFFFFFE back as -2.
    const int height = static_cast<std::int32_t>(Get(file, kHeight, 4));
    const int rows = height < 0 ? -height : height;
    // The stride must include the row padding, or each row after the first would be cut at the
    // wrong place.
    for (int r = rows - 1; r >= 0; --r) out += file.substr(54 + r * stride, stride);
    Put(out, kHeight, static_cast<std::uint32_t>(-height), 4);
    return out;
}

// A bitmap whose content tells whether a failed load changed it.
class Untouched {
public:
    Untouched() : mBitmap(3, 2, true) { PaintPattern(mBitmap); }
    Bitmap& bitmap() { return mBitmap; }
    // Compares the size and all pixels with a freshly painted reference. The transparency flag and
    // the drawing states are not looked at. Equal requires a point for the first difference, which
    // is not used here.
    bool same() const {
        Bitmap reference(3, 2, true);
        PaintPattern(reference);
        Point where;
        return mBitmap.m_dimension == Point(3, 2) && mBitmap.Equal(reference, where);
    }

private:
    Bitmap mBitmap;
};

TEST(BmpFile, WritesTheHeaderAndPixelsOfBothDepths) {
    TempDir dir;
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "32 bits" : "24 bits");
        Bitmap b(3, 2, alpha);
        PaintPattern(b);
        const std::string path = dir.file(alpha ? "a32.bmp" : "a24.bmp");
        ASSERT_EQ(hx::NoError, b.SaveBMPFile(path));
        const std::string file = ReadFile(path);
        // 24 bits: rows of 9 bytes padded to 12; 32 bits: 12 bytes each.
        ASSERT_EQ(78u, file.size());
        EXPECT_EQ("BM", file.substr(0, 2));
        // Both depths give the same total: 54 header bytes and 2 rows of 12 make 78.
        EXPECT_EQ(78u, Get(file, kFileSize, 4));
        EXPECT_EQ(54u, Get(file, kPixelOffset, 4));
        EXPECT_EQ(40u, Get(file, kInfoSize, 4));
        EXPECT_EQ(3u, Get(file, kWidth, 4));
        // A negative height marks rows stored from the top down, so the pixel data below can be
        // compared in bitmap order.
        EXPECT_EQ(static_cast<std::uint32_t>(-2), Get(file, kHeight, 4));
        EXPECT_EQ(1u, Get(file, kPlanes, 2));
        EXPECT_EQ(alpha ? 32u : 24u, Get(file, kBits, 2));
        EXPECT_EQ(0u, Get(file, kCompression, 4));
        EXPECT_EQ(24u, Get(file, kImageSize, 4));
        // The last 16 bytes of the info header, from offset 38 up to the pixels at 54, are all
        // zero.
        EXPECT_EQ(std::string(16, '\0'), file.substr(38, 16));
        if (alpha) {
            EXPECT_EQ(RawBgr(b, true), file.substr(54));
        } else {
            const std::string raw = RawBgr(b, false);
            // RawBgr gives 9 bytes per row without padding, so the three zero bytes that fill each
            // row up to 12 are put in here.
            EXPECT_EQ(raw.substr(0, 9) + std::string(3, '\0') + raw.substr(9, 9) + std::string(3, '\0'),
                      file.substr(54));
        }

        // Starting at 1 x 1 without transparency shows that the load sets the size itself. Steps
        // of 1 leave that size unrounded.
        Bitmap back(1, 1, false);
        ASSERT_EQ(hx::NoError, back.LoadBMPFile(path, 1, 1, false));
        ASSERT_EQ(Point(3, 2), back.m_dimension);
        // A 24-bit file has no alpha, so those pixels must come back with a zero alpha byte, while
        // 32-bit pixels return unchanged.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(alpha ? At(b, x, y) : (At(b, x, y) & 0x00FFFFFFu), At(back, x, y)) << x << "," << y;
    }
}

TEST(BmpFile, ReadsFilesWrittenByImageMagick) {
    TempDir dir;
    Bitmap source(7, 5, true);  // an odd width, so 24-bit rows are padded
    PaintPattern(source);
    WriteFile(dir.file("source.bgra"), RawBgr(source, true));
    for (bool alpha : {false, true}) {
        const std::string made = dir.file(alpha ? "im32.bmp" : "im24.bmp");
        // The BMP3 prefix asks for the 40-byte info header, which Reorder relies on when it takes
        // the pixels from offset 54.
        CommandOutput("convert -size 7x5 -depth 8 bgra:" + ShellQuote(dir.file("source.bgra")) +
                      (alpha ? " -define bmp3:alpha=true" : " -alpha off") + " BMP3:" + ShellQuote(made));
        const std::string bottomUp = ReadFile(made);
        ASSERT_EQ(alpha ? 32u : 24u, Get(bottomUp, kBits, 2));
        // A positive height means the bottom row comes first, so the reordered copy made next is
        // the top-down variant.
        ASSERT_EQ(5u, Get(bottomUp, kHeight, 4));
        // Seven pixels take 28 bytes at 32 bits, and 21 bytes padded to 24 at 24 bits.
        WriteFile(dir.file("topdown.bmp"), Reorder(bottomUp, alpha ? 28 : 24));
        std::vector<std::string> paths = {made, dir.file("topdown.bmp")};
        if (!alpha) {
            // ImageMagick's own default: a 124-byte info header, the pixels further on.
            paths.push_back(dir.file("v5.bmp"));
            CommandOutput("convert -size 7x5 -depth 8 bgra:" + ShellQuote(dir.file("source.bgra")) + " -alpha off " +
                          ShellQuote(paths.back()));
            // Makes sure this file really has the longer header; otherwise the case would not show
            // that the reader honours the stored pixel offset.
            ASSERT_EQ(124u, Get(ReadFile(paths.back()), kInfoSize, 4));
        }
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            // ImageMagick reads the reordered file as the same picture.
            ASSERT_EQ(RawBgr(source, alpha),
                      CommandOutput("convert " + ShellQuote(path) + " -depth 8 " + (alpha ? "bgra:-" : "bgr:-")));
            // The target has no transparency channel, yet alpha from a 32-bit file must still
            // arrive in its pixels.
            Bitmap b(1, 1, false);
            ASSERT_EQ(hx::NoError, b.LoadBMPFile(path, 1, 1, false));
            ASSERT_EQ(Point(7, 5), b.m_dimension);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(alpha ? At(source, x, y) : At(source, x, y) & 0x00FFFFFFu, At(b, x, y)) << x << "," << y;
        }
    }
}

// The opposite direction: convert turns our file into raw pixels, which must equal the bitmap's
// own bytes without row padding. The second round overwrites the first round's file.
TEST(BmpFile, ImageMagickReadsOurFiles) {
    TempDir dir;
    for (bool alpha : {false, true}) {
        Bitmap b(7, 5, alpha);
        PaintPattern(b);
        const std::string path = dir.file("ours.bmp");
        ASSERT_EQ(hx::NoError, b.SaveBMPFile(path));
        EXPECT_EQ(RawBgr(b, alpha),
                  CommandOutput("convert " + ShellQuote(path) + " -depth 8 " + (alpha ? "bgra:-" : "bgr:-")));
    }
}

TEST(BmpFile, StepsRoundTheSizeUpAndKeepThePictureTopLeft) {
    TempDir dir;
    Bitmap picture(20, 10, false);
    PaintPattern(picture);
    ASSERT_EQ(hx::NoError, picture.SaveBMPFile(dir.file("top.bmp")));
    // Twenty pixels of 3 bytes make 60, already a multiple of 4, so the stride has no padding.
    WriteFile(dir.file("bottom.bmp"), Reorder(ReadFile(dir.file("top.bmp")), 60));
    for (const char* name : {"top.bmp", "bottom.bmp"}) {
        SCOPED_TRACE(name);
        Bitmap b(1, 1, false);
        ASSERT_EQ(hx::NoError, b.LoadBMPFile(dir.file(name), 16, 16, false));
        // With steps of 16, the width 20 rounds up to 32 and the height 10 to 16.
        ASSERT_EQ(Point(32, 16), b.m_dimension);
        // Columns 20 to 31 and rows 10 to 15 are filler and must be zero. In the bottom-up file
        // the filler must still end up below the picture, not above it.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(x < 20 && y < 10 ? At(picture, x, y) & 0x00FFFFFFu : 0u, At(b, x, y)) << x << "," << y;
    }
    Bitmap b(1, 1, false);
    // The file exists and is well formed, so the error can only come from the step of zero.
    EXPECT_EQ(hx::hx_WrongParameter, b.LoadBMPFile(dir.file("top.bmp"), 0, 1, false));
}

TEST(BmpFile, InvertAlphaTurnsOpacityIntoTransparency) {
    TempDir dir;
    Bitmap picture(4, 3, true);
    PaintPattern(picture);
    ASSERT_EQ(hx::NoError, picture.SaveBMPFile(dir.file("a.bmp")));
    Bitmap b(1, 1, false);
    ASSERT_EQ(hx::NoError, b.LoadBMPFile(dir.file("a.bmp"), 1, 1, true));
    EXPECT_FALSE(b.m_hasTransparencyChannel);  // the reader leaves the flag alone
    // Flipping all eight alpha bits equals 255 - alpha: pixel (1, 2) has alpha 3 and loads as 252.
    // The colour bytes stay as they are.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(At(picture, x, y) ^ 0xFF000000u, At(b, x, y));
}

// Each case overwrites one field of a valid 32-bit file, so a refusal can be traced to that field
// alone.
TEST(BmpFile, RefusesMalformedHeaders) {
    TempDir dir;
    Bitmap picture(5, 4, true);
    PaintPattern(picture);
    ASSERT_EQ(hx::NoError, picture.SaveBMPFile(dir.file("good.bmp")));
    const std::string good = ReadFile(dir.file("good.bmp"));
    struct Case {
        const char* what;
        std::size_t offset;
        // The value 0x80000000 is the one negative 32-bit height whose sign cannot be flipped
        // without overflow.
        std::uint32_t value;
        int size;
    } cases[] = {
        {"signature", 0, 0x4D43, 2},
        {"planes", kPlanes, 2, 2},
        {"compression", kCompression, 1, 4},
        {"8 bits", kBits, 8, 2},
        {"16 bits", kBits, 16, 2},
        {"zero width", kWidth, 0, 4},
        {"negative width", kWidth, static_cast<std::uint32_t>(-5), 4},
        {"zero height", kHeight, 0, 4},
        {"most negative height", kHeight, 0x80000000u, 4},
        {"huge width", kWidth, 0x7FFFFFFFu, 4},
        {"too many pixels", kWidth, 1u << 27, 4},  // 2^27 x 4 rows is beyond the bound
        {"core header", kInfoSize, 12, 4},
        {"pixels inside the headers", kPixelOffset, 20, 4},
        {"pixels beyond the end", kPixelOffset, 0x7FFFFFF0u, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        Put(bad, c.offset, c.value, c.size);
        WriteFile(dir.file("bad.bmp"), bad);
        // A new bitmap for each case keeps a change made by one load from showing up in the next.
        Untouched b;
        EXPECT_EQ(hx::hx_CouldNotReadFile, b.bitmap().LoadBMPFile(dir.file("bad.bmp"), 1, 1, false));
        EXPECT_TRUE(b.same());
    }
}

TEST(BmpFile, RefusesTruncatedFilesAndHugeClaims) {
    TempDir dir;
    Bitmap picture(5, 4, false);
    PaintPattern(picture);
    ASSERT_EQ(hx::NoError, picture.SaveBMPFile(dir.file("good.bmp")));
    const std::string good = ReadFile(dir.file("good.bmp"));
    // Rows of 15 bytes are padded to 16, so the file has 54 + 4 x 16 = 118 bytes and lengths 0 to
    // 117 are tried. The longest cut lacks only the final padding byte and must still be refused.
    for (std::size_t length = 0; length < good.size(); ++length) {
        WriteFile(dir.file("cut.bmp"), good.substr(0, length));
        Untouched b;
        ASSERT_EQ(hx::hx_CouldNotReadFile, b.bitmap().LoadBMPFile(dir.file("cut.bmp"), 1, 1, false)) << length;
        ASSERT_TRUE(b.same()) << length;
    }
    // 16000 x 16000 pixels (1 GiB) claimed by a file of 78 bytes: refused
    // without allocating for the claim.
    std::string claim = good;
    // Only the two size fields change; the file itself does not grow, so its real length
    // contradicts the claim.
    Put(claim, kWidth, 16000, 4);
    Put(claim, kHeight, 16000, 4);
    WriteFile(dir.file("claim.bmp"), claim);
    Untouched b;
    hx::ErrorID result = hx::NoError;
    const long growth =
        imagetest::PeakGrowthKiB([&] { result = b.bitmap().LoadBMPFile(dir.file("claim.bmp"), 1, 1, false); });
    EXPECT_EQ(hx::hx_CouldNotReadFile, result);
    EXPECT_TRUE(b.same());
    // The bound is checked only for a growth that is not negative. The 512 KiB limit lies far
    // below the 1 GiB a buffer of the claimed size would take.
    if (growth >= 0) {
        EXPECT_LT(growth, 512) << "peak memory rose by " << growth << " KiB";
    }
}

TEST(BmpFile, OpenAndWriteFailures) {
    TempDir dir;
    Untouched b;
    // A file that cannot be opened gives a different code from one that opens but has bad content.
    EXPECT_EQ(hx::hx_CouldNotOpenFile, b.bitmap().LoadBMPFile(dir.file("missing.bmp"), 1, 1, false));
    EXPECT_TRUE(b.same());
    EXPECT_EQ(hx::hx_CouldNotWriteFile, b.bitmap().SaveBMPFile(dir.file("no/such/folder.bmp")));
    // The full device takes the bytes into the stream buffer and fails on the flush.
    EXPECT_EQ(hx::hx_CouldNotWriteFile, b.bitmap().SaveBMPFile("/dev/full"));
}

TEST(BmpFile, LoadFileChoosesTheReaderByTheEnding) {
    TempDir dir;
    Bitmap picture(3, 2, false);
    PaintPattern(picture);
    ASSERT_EQ(hx::NoError, picture.SaveBMPFile(dir.file("a.Bmp")));
    hx_test::LogCapture log(hx::LogError);
    Bitmap b(1, 1, false);
    ASSERT_EQ(hx::NoError, b.LoadFile(dir.file("a.Bmp"), 1, 1, false));
    EXPECT_EQ(Point(3, 2), b.m_dimension);
    // The mixed-case ending is not recognised, so the load above succeeds through the BMP
    // fallback, and the message quotes the ending as it was written.
    EXPECT_TRUE(log.WaitFor("File format Bmp unknown, trying BMP... "));
    // A BMP named as a JPEG goes to the JPEG reader, which refuses it.
    ASSERT_EQ(hx::NoError, picture.SaveBMPFile(dir.file("b.jpeg")));
    // SaveBMPFile ignores the ending, but LoadFile goes by it and does not fall back to BMP here.
    EXPECT_EQ(hx::hx_CouldNotReadFile, b.LoadFile(dir.file("b.jpeg"), 1, 1, false));
}

TEST(BmpFile, FileConstructors) {
    TempDir dir;
    // The embedded pictures open first, whatever the working directory.
    Bitmap icon("assets/StandardFileIcon16x16.bmp", 1, 1, false);
    EXPECT_EQ(Point(16, 16), icon.m_dimension);

    Bitmap missing(dir.file("missing.bmp"), 1, 1, false);
    // A constructor returns no error code, so a failed load shows as null pixels and an empty list
    // of states.
    EXPECT_EQ(nullptr, missing.GetPixels());
    EXPECT_TRUE(missing.mProperties.empty());

    // Colour from one picture, alpha from the red bytes of another.
    Bitmap colour(4, 3, false), alpha(3, 5, false);
    PaintPattern(colour);
    PaintPattern(alpha);
    ASSERT_EQ(hx::NoError, colour.SaveBMPFile(dir.file("colour.bmp")));
    ASSERT_EQ(hx::NoError, alpha.SaveBMPFile(dir.file("alpha.bmp")));
    // The sizes differ on purpose: the result takes its size from the colour picture, and rows 3
    // and 4 of the alpha picture go unused.
    for (bool invert : {false, true}) {
        Bitmap b(dir.file("colour.bmp"), dir.file("alpha.bmp"), 1, 1, invert);
        ASSERT_EQ(Point(4, 3), b.m_dimension);
        EXPECT_TRUE(b.m_hasTransparencyChannel);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Column 3 lies outside the alpha picture and keeps alpha 0.
                const std::uint32_t a = x < 3 ? (At(alpha, x, y) >> 16) & 0xFF : 0;
                // Pixel (1, 1) of the alpha picture has red 13 + 7 + 101 = 121, so alpha becomes
                // 121, or 134 when inverted. Inversion also covers column 3, where 0 turns into
                // 255.
                EXPECT_EQ((At(colour, x, y) & 0x00FFFFFFu) | (invert ? 255 - a : a) << 24, At(b, x, y));
            }
        }
    }
}

}  // namespace
