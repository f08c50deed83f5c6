/*
 * Tests how Bitmap writes and reads JPEG files, with the command line tools cjpeg, djpeg and
 * convert as the independent side. Pictures are painted in memory, saved or encoded by a tool into
 * a temporary folder, loaded again and compared pixel by pixel with what djpeg makes of the same
 * file. The other half feeds damaged, truncated, unsupported or oversized files to the loader,
 * checking the error code and, through Marked, that a refused load leaves the bitmap as it was.
 * The tools have to be installed for the tests to work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "BitmapTestUtil.h"
#include "Command.h"
#include "ImageFileTestUtil.h"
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
using imagetest::PaintSmooth;

namespace {

// A binary PPM as djpeg writes it: the size and the red, green, blue bytes.
struct Ppm {
    // The zero size doubles as the sign of a failed parse: it cannot match a real picture, so the
    // size checks in the tests catch it.
    int width = 0, height = 0;
    std::string rgb;
};

Ppm ParsePpm(const std::string& bytes) {
    Ppm p;
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    in >> magic >> p.width >> p.height >> maxValue;
    // Exactly one byte is skipped, not all white space, because the first sample may itself have
    // the value of a blank or line feed.
    in.get();  // the one white-space byte before the samples
    // This check comes before tellg(), which returns -1 once the stream has failed, as it does on
    // empty output.
    if (magic != "P6" || maxValue != 255) return Ppm();
    p.rgb = bytes.substr(static_cast<std::size_t>(in.tellg()));
    return p;
}

// PSNR in dB over the red, green and blue bytes of b against the PPM.
double Psnr(const Bitmap& b, const Ppm& p) {
    // The caller must have checked that the sizes agree, since p.rgb is indexed without a test
    // here.
    double squares = 0;
    for (int y = 0; y < b.GetHeight(); ++y) {
        for (int x = 0; x < b.GetWidth(); ++x) {
            const std::uint32_t v = At(b, x, y);
            for (int c = 0; c < 3; ++c) {
                // The pixel word holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
                // while the PPM starts with red; c = 0, 1, 2 thus shifts by 16, 8, 0.
                const int ours = (v >> (16 - 8 * c)) & 0xFF;
                const int theirs = static_cast<unsigned char>(p.rgb[3 * (y * p.width + x) + c]);
                squares += double(ours - theirs) * (ours - theirs);
            }
        }
    }
    const double mse = squares / (3.0 * b.GetWidth() * b.GetHeight());
    // A mean squared error of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB. Identical
    // pictures divide by zero in floating point and give infinity, which passes a lower limit.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

Ppm Djpeg(const std::string& path) { return ParsePpm(CommandOutput("djpeg -ppm " + ShellQuote(path))); }

// Whether every pixel of b has the colour of the PPM and alpha 0.
::testing::AssertionResult SamePixels(const Bitmap& b, const Ppm& p) {
    // The size is compared first because the loops index the PPM bytes by its width and height.
    if (b.GetWidth() != p.width || b.GetHeight() != p.height) return ::testing::AssertionFailure() << "size differs";
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* rgb = reinterpret_cast<const unsigned char*>(p.rgb.data()) + 3 * (y * p.width + x);
            // The top byte of the expected word is 0, so comparing whole words also demands alpha
            // 0. The bytes are read as unsigned, or values from 128 up would spread their sign
            // over the other channels.
            const std::uint32_t expected = std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
            if (At(b, x, y) != expected)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << At(b, x, y);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(JpegFile, OurFilesDecodeElsewhereAndReadBackAsTheyDo) {
    TempDir dir;
    Bitmap source(64, 48, true);
    PaintSmooth(source);
    const std::string path = dir.file("ours.jpg");
    ASSERT_EQ(hx::NoError, source.SaveJPGFile(path));
    const Ppm reference = Djpeg(path);
    ASSERT_EQ(64, reference.width);
    ASSERT_EQ(48, reference.height);
    // JPEG is lossy, so the source is only required to be close. The exact comparison below is
    // between two decoders reading the same file.
    EXPECT_GE(Psnr(source, reference), 30.0);

    // Starts with another size and with transparency on, so the load has to replace both.
    Bitmap b(2, 2, true);
    ASSERT_EQ(hx::NoError, b.LoadJPGFile(path));
    EXPECT_FALSE(b.m_hasTransparencyChannel);
    EXPECT_TRUE(SamePixels(b, reference));
}

TEST(JpegFile, ReadsFilesOfOtherEncoders) {
    TempDir dir;
    // 37 is 4 * 8 + 5 and 23 is 2 * 8 + 7, so the last blocks carry padding that must not reach
    // the bitmap.
    Bitmap source(37, 23, false);  // not a multiple of the block size
    PaintSmooth(source);
    WriteFile(dir.file("source.ppm"), imagetest::ToPpm(source));
    CommandOutput("cjpeg -quality 90 -progressive -outfile " + ShellQuote(dir.file("progressive.jpg")) + " " +
                  ShellQuote(dir.file("source.ppm")));
    CommandOutput("cjpeg -restart 1 -outfile " + ShellQuote(dir.file("restart.jpg")) + " " +
                  ShellQuote(dir.file("source.ppm")));
    CommandOutput("convert " + ShellQuote(dir.file("source.ppm")) + " " + ShellQuote(dir.file("magick.jpg")));
    for (const char* name : {"progressive.jpg", "restart.jpg", "magick.jpg"}) {
        Bitmap b(1, 1, false);
        ASSERT_EQ(hx::NoError, b.LoadJPGFile(dir.file(name))) << name;
        EXPECT_TRUE(SamePixels(b, Djpeg(dir.file(name)))) << name;
    }
    // The embedded waiting picture.
    Bitmap pause(1, 1, false);
    ASSERT_EQ(hx::NoError, pause.LoadFile("assets/Pause.jpg", 1, 1, false));
    EXPECT_GT(pause.GetWidth(), 0);
}

// A bitmap whose content tells whether a failed load changed it.
struct Marked {
    // The transparency flag starts as true because a successful JPEG load clears it. Untouched()
    // can thus notice a changed flag as well as changed pixels.
    Marked() : bitmap(3, 2, true) { PaintPattern(bitmap); }
    bool Untouched() const {
        Bitmap reference(3, 2, true);
        PaintPattern(reference);
        Point where;
        return bitmap.m_hasTransparencyChannel && bitmap.Equal(reference, where);
    }
    Bitmap bitmap;
};

// The files are loaded inside the test process, so a decoder that exits on an error would take the
// whole run with it. Reaching the checks after each load is part of the test.
TEST(JpegFile, RefusesBadFilesWithoutEndingTheProcess) {
    TempDir dir;
    Bitmap source(40, 40, false);
    PaintSmooth(source);
    WriteFile(dir.file("source.ppm"), imagetest::ToPpm(source));
    ASSERT_EQ(hx::NoError, source.SaveJPGFile(dir.file("good.jpg")));
    const std::string good = ReadFile(dir.file("good.jpg"));
    // FF DA is the start-of-scan marker. What lies before it are headers and tables, what lies
    // behind it is mostly compressed picture data, so it serves as the point to cut at.
    const std::size_t sos = good.find("\xFF\xDA");
    ASSERT_NE(std::string::npos, sos);

    CommandOutput("cjpeg -grayscale -outfile " + ShellQuote(dir.file("grey.jpg")) + " " +
                  ShellQuote(dir.file("source.ppm")));
    CommandOutput("convert " + ShellQuote(dir.file("source.ppm")) + " -colorspace CMYK " +
                  ShellQuote(dir.file("cmyk.jpg")));
    WriteFile(dir.file("empty.jpg"), "");
    WriteFile(dir.file("headers.jpg"), good.substr(0, sos + 2));                     // stops at the scan
    WriteFile(dir.file("half.jpg"), good.substr(0, sos + (good.size() - sos) / 2));  // half the scan
    WriteFile(dir.file("noimage.jpg"), good.substr(0, 2) + "\xFF\xD9");              // SOI, EOI
    std::string sof = good;
    const std::size_t frame = sof.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, frame);
    // From the marker on, the baseline frame header has 2 bytes marker, 2 length, 1 precision, 2
    // height and 2 width, which puts the component count at offset 9.
    sof[frame + 9] = 7;  // seven components
    WriteFile(dir.file("frame.jpg"), sof);
    std::string tables = good;
    const std::size_t huffman = tables.find("\xFF\xC4");
    ASSERT_NE(std::string::npos, huffman);
    // The 16 code counts follow the marker, the length and one byte for class and number, so they
    // sit at offsets 5 to 20. All set to 255 they claim 4080 codes, far more than the 256 a table
    // can hold.
    for (std::size_t i = huffman + 5; i < huffman + 21; ++i) tables[i] = '\xFF';  // impossible code counts
    WriteFile(dir.file("tables.jpg"), tables);

    // The grey and CMYK files are well-formed JPEGs, yet the loader is expected to refuse them
    // like the broken ones.
    for (const char* name : {"grey.jpg", "cmyk.jpg", "empty.jpg", "headers.jpg", "half.jpg", "noimage.jpg", "frame.jpg",
                             "tables.jpg", "source.ppm"}) {
        Marked b;
        EXPECT_EQ(hx::hx_CouldNotReadFile, b.bitmap.LoadJPGFile(dir.file(name))) << name;
        EXPECT_TRUE(b.Untouched()) << name;
    }
    Marked b;
    EXPECT_EQ(hx::hx_CouldNotOpenFile, b.bitmap.LoadJPGFile(dir.file("missing.jpg")));
    EXPECT_TRUE(b.Untouched());
}

// The file with the frame header's height and width replaced.
std::string WithSize(std::string jpeg, int width, int height) {
    // Looks for a baseline frame (FF C0) first, then a progressive one (FF C2). With neither, the
    // empty result tells the caller that nothing was replaced.
    std::size_t frame = jpeg.find("\xFF\xC0");
    if (frame == std::string::npos) frame = jpeg.find("\xFF\xC2");
    if (frame == std::string::npos) return std::string();
    // JPEG stores these numbers with the high byte first: 64030 becomes FA 1E and 4083 becomes 0F
    // F3.
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width);
    return jpeg;
}

TEST(JpegFile, AFileThatEndsBeforeItsLastRowCostsNoMemoryForTheRest) {
    // A few hundred bytes claiming 4083 x 64030 pixels (about 1 GiB decoded),
    // one scan and several, are refused as soon as their data is gone.
    TempDir dir;
    Bitmap source(16, 16, false);
    PaintSmooth(source);
    ASSERT_EQ(hx::NoError, source.SaveJPGFile(dir.file("small.jpg")));
    WriteFile(dir.file("source.ppm"), imagetest::ToPpm(source));
    CommandOutput("cjpeg -progressive -outfile " + ShellQuote(dir.file("progressive.jpg")) + " " +
                  ShellQuote(dir.file("source.ppm")));
    for (const char* name : {"small.jpg", "progressive.jpg"}) {
        const std::string claim = WithSize(ReadFile(dir.file(name)), 4083, 64030);
        ASSERT_FALSE(claim.empty()) << name;
        ASSERT_LT(claim.size(), 1000u) << name;
        WriteFile(dir.file("claim.jpg"), claim);
        Marked b;
        hx::ErrorID result = hx::NoError;
        // The callback returns nothing, so the error code leaves it through the captured variable.
        const long growth = imagetest::PeakGrowthKiB([&] { result = b.bitmap.LoadJPGFile(dir.file("claim.jpg")); });
        EXPECT_EQ(hx::hx_CouldNotReadFile, result) << name;
        EXPECT_TRUE(b.Untouched()) << name;
        // A negative growth means the peak could not be measured; the error code and the untouched
        // bitmap are checked even then.
        if (growth >= 0) {
            // The limit of 64 MiB leaves room for decoder buffers but is far below the roughly 1
            // GiB that the claimed size would take at four bytes a pixel.
            EXPECT_LT(growth, 64 * 1024) << name << ": peak memory rose by " << growth << " KiB";
        }
    }
}

TEST(JpegFile, APictureOfManyBlocksOfRowsReadsBackWhole) {
    // More pixels than one block of decoded rows holds, with a width that
    // does not divide the block.
    TempDir dir;
    Bitmap source(1237, 900, false);
    PaintSmooth(source);
    ASSERT_EQ(hx::NoError, source.SaveJPGFile(dir.file("large.jpg")));
    Bitmap b(1, 1, false);
    ASSERT_EQ(hx::NoError, b.LoadJPGFile(dir.file("large.jpg")));
    EXPECT_TRUE(SamePixels(b, Djpeg(dir.file("large.jpg"))));
}

TEST(JpegFile, DamagedBytesNeverOverrunOrEndTheProcess) {
    TempDir dir;
    Bitmap source(48, 32, false);
    PaintSmooth(source);
    ASSERT_EQ(hx::NoError, source.SaveJPGFile(dir.file("good.jpg")));
    const std::string good = ReadFile(dir.file("good.jpg"));
    // The fixed seed repeats the same number sequence in every run, so a failing round, printed by
    // the assertion, can be run again.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) bad[random() % bad.size()] = static_cast<char>(random());
        // Every third round also cuts the file at a random length, which can be 0.
        if (round % 3 == 0) bad.resize(random() % bad.size());
        WriteFile(dir.file("bad.jpg"), bad);
        Bitmap b(1, 1, false);
        const hx::ErrorID result = b.LoadJPGFile(dir.file("bad.jpg"));
        // Damage may hit bytes that do not matter or merely change colours, so success is allowed.
        // An open error is not, because the file exists.
        ASSERT_TRUE(result == hx::NoError || result == hx::hx_CouldNotReadFile) << round;
    }
}

TEST(JpegFile, WriteFailures) {
    TempDir dir;
    Bitmap b(16, 16, false);
    PaintSmooth(b);
    EXPECT_EQ(hx::hx_CouldNotWriteFile, b.SaveJPGFile(dir.file("no/such/folder.jpg")));
    // On Linux /dev/full can be opened but refuses written data with "no space left". The error
    // shows up only on writing or flushing, not on opening as in the case above.
    EXPECT_EQ(hx::hx_CouldNotWriteFile, b.SaveJPGFile("/dev/full"));
    Bitmap empty(0, 0, false);
    EXPECT_EQ(hx::hx_CouldNotWriteFile, empty.SaveJPGFile(dir.file("empty.jpg")));
}

}  // namespace
