// The pointer picture: the embedded asset, the install-folder copy with its
// header checks, and the transparent substitute when neither can be read.

#include "unix/MouseCursorBitmap_unix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "LogCapture.h"
#include "TempDir.h"

namespace {

using service_layer::InputEvents;
using service_layer::MouseCursorBitmap;

// The tests look for this text in two ways: WaitFor expects it after a failed load, and Find must
// answer -1 after a good one.
const char kFailure[] = " Loading assets/StandardMouseCursor.bmp failed; using empty Bitmap";

// Puts the test hook back for the next test.
struct SourcesGuard {
    // The hook is static, so it acts on each MouseCursorBitmap built after it. The guard must
    // therefore be declared before the cursor under test.
    SourcesGuard(bool useEmbedded, const std::string& folder) {
        MouseCursorBitmap::SetSourcesForTesting(useEmbedded, folder);
    }
    // Runs also when an ASSERT leaves the test early, so the next test starts with the embedded
    // picture on and no folder.
    ~SourcesGuard() { MouseCursorBitmap::SetSourcesForTesting(true, ""); }
};

// Entries written at error level (each entry's line names its level).
int ErrorLines(const hx_test::LogCapture& log) {
    const std::string text = log.Text();
    int n = 0;
    // The search goes on one character after each hit, so every occurrence is counted once.
    for (std::size_t at = text.find("LogError:"); at != std::string::npos; at = text.find("LogError:", at + 1)) ++n;
    return n;
}

// Writes a BMP of the given size into folder/assets, then lets patch change its bytes.
template <class Patch>
void WritePicture(const std::string& folder, int width, int height, Patch patch) {
    mkdir((folder + "/assets").c_str(), 0700);
    const std::string path = folder + "/" + MouseCursorBitmap::kPictureName;
    // Alpha 0x80 over colour 0x336699. A 24-bit file has no alpha, so the disk test compares the
    // low 24 bits only.
    hx::Bitmap picture(width, height, true, 0x80336699u);
    // A failed ASSERT returns from WritePicture alone; the calling test carries on.
    ASSERT_EQ(picture.SaveBMPFile(path), hx::NoError);
    std::string bytes = hx_test::ReadFile(path);
    // The patch gets the whole file as bytes, so it can change a header field as well as cut pixel
    // data.
    patch(bytes);
    hx_test::WriteFile(path, bytes);
}

TEST(MouseCursorBitmapTest, TheEmbeddedPictureServesEveryShape) {
    hx_test::LogCapture log(hx::LogError);
    MouseCursorBitmap* cursor = MouseCursorBitmap::GetDynamicSingletonPtr();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor, MouseCursorBitmap::GetDynamicSingletonPtr());

    // One bitmap object serves all shapes: the loop below compares the pointer, not the pixels.
    const hx::smart_ptr::Ptr<hx::Bitmap> picture = cursor->GetCursor(InputEvents::PV_ARROW);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), 32);
    EXPECT_EQ(picture->GetHeight(), 32);
    for (int shape = InputEvents::PV_ARROW; shape <= InputEvents::PV_NONE; ++shape) {
        const auto name = static_cast<InputEvents::MOUSE_SHAPE_NAME>(shape);
        EXPECT_EQ(cursor->GetCursor(name), picture) << shape;
        EXPECT_EQ(cursor->GetOffset(name), hx::Point(0, 0)) << shape;
        EXPECT_EQ(cursor->GetSize(name), hx::Point(32, 32)) << shape;
    }
    // The rectangle holds left, top, right and bottom: 100 + 32 = 132 and 200 + 32 = 232.
    EXPECT_EQ(cursor->CalcMouseRect(hx::Point(100, 200), InputEvents::PV_HAND), hx::Rect(100, 200, 132, 232));

    // The arrow is opaque (alpha 0) on a transparent (alpha 255) ground.
    int opaque = 0;
    int clear = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        const std::uint32_t alpha = picture->GetPixels()[i] >> 24;
        opaque += alpha == 0;
        clear += alpha == 255;
    }
    EXPECT_GT(opaque, 20);
    EXPECT_GT(clear, 500);
    // The two counts together make all 1024 pixels, so none is half transparent.
    EXPECT_EQ(opaque + clear, 32 * 32);
    EXPECT_EQ(ErrorLines(log), 0) << log.Text();
}

// Pointer places come from partners and may be anywhere in the int range: the
// 32 x 32 rectangle is held inside the range instead of overflowing (the
// test build stops on a signed overflow).
TEST(MouseCursorBitmapTest, PointerRectanglesAtTheIntLimitsStayInRange) {
    const MouseCursorBitmap* cursor = MouseCursorBitmap::GetDynamicSingletonPtr();
    const int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
    struct Case {
        hx::Point place;
        hx::Rect expected;
    };
    // Only the right and bottom edges can pass the limit. From most - 31 the edge would be most +
    // 1 and is held at most; from most - 32 it is exactly most; from most - 33 it is most - 1,
    // unchanged. At least, adding 32 cannot overflow.
    for (const Case& c : {Case{{most, most}, {most, most, most, most}},
                          Case{{most - 31, most - 32}, {most - 31, most - 32, most, most}},
                          Case{{most - 33, 0}, {most - 33, 0, most - 1, 32}},
                          Case{{least, least}, {least, least, least + 32, least + 32}},
                          Case{{least, most}, {least, most, least + 32, most}},
                          Case{{most, least}, {most, least, most, least + 32}}}) {
        EXPECT_EQ(cursor->CalcMouseRect(c.place, InputEvents::PV_ARROW), c.expected) << c.place.x << ", " << c.place.y;
    }
}

TEST(MouseCursorBitmapTest, WithoutAPictureOneErrorIsLoggedAndATransparentSubstituteIsUsed) {
    hx_test::TempDir install;
    // A readable copy in the working directory is never used.
    hx_test::TempDir working;
    // This picture would load if it were looked at. Its 16 x 16 size differs from the 32 x 32
    // substitute, so the size check below would show its use.
    WritePicture(working.path(), 16, 16, [](std::string&) {});
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(working.path().c_str()), 0);

    hx_test::LogCapture log(hx::LogError);
    {
        // The embedded picture is switched off and the install folder is empty, which leaves the
        // substitute as the only way out.
        SourcesGuard sources(false, install.path());
        MouseCursorBitmap cursor;
        ASSERT_TRUE(log.WaitFor(kFailure));
        EXPECT_EQ(cursor.GetSize(InputEvents::PV_ARROW), hx::Point(32, 32));
        EXPECT_EQ(cursor.CalcMouseRect(hx::Point(-5, 7), InputEvents::PV_NONE), hx::Rect(-5, 7, 27, 39));
        const hx::smart_ptr::Ptr<hx::Bitmap> picture = cursor.GetCursor(InputEvents::PV_NONE);
        // Alpha 255 with black: each pixel is fully transparent.
        for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(picture->GetPixels()[i], 0xFF000000u) << i;
    }
    // Goes back before the temporary directories end, so the process does not stay in a deleted
    // folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(ErrorLines(log), 1) << log.Text();
}

struct DiskCase {
    const char* what;
    int width;
    int height;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*patch)(std::string&);
    bool loads;
};

TEST(MouseCursorBitmapTest, ADiskCopyIsReadOnlyFromTheInstallFolderAndOnlyWhenItsHeaderIsSound) {
    // Byte 28 of a BMP file holds the bits per pixel, and the pixels start after 14 + 40 = 54
    // header bytes. The 24-bit case keeps 54 + 768 = 822 bytes; its rows of 48 bytes are a
    // multiple of 4 and need no padding. 256 is the largest side that loads, 257 is refused.
    const DiskCase cases[] = {
        {"32 bits", 24, 20, [](std::string&) {}, true},
        {"24 bits", 16, 16, [](std::string& b) { b[28] = 24; b.resize(54 + 16 * 16 * 3); }, true},
        {"256 x 256", 256, 256, [](std::string&) {}, true},
        {"16 bits", 16, 16, [](std::string& b) { b[28] = 16; }, false},
        {"wider than 256", 257, 8, [](std::string&) {}, false},
        {"taller than 256", 8, 300, [](std::string&) {}, false},
        {"shorter than its header", 32, 32, [](std::string& b) { b.resize(b.size() - 100); }, false},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.what);
        hx_test::TempDir install;
        WritePicture(install.path(), c.width, c.height, c.patch);
        hx_test::LogCapture log(hx::LogError);
        SourcesGuard sources(false, install.path());
        MouseCursorBitmap cursor;
        if (c.loads) {
            EXPECT_EQ(cursor.GetSize(InputEvents::PV_ARROW), hx::Point(c.width, c.height));
            // In the 24-bit case the old 4-byte pixels are read 3 bytes at a time. Each 48-byte
            // row still begins where an old pixel began, so its first pixel keeps the colour while
            // later ones mix neighbouring bytes.
            EXPECT_EQ(cursor.GetCursor(InputEvents::PV_ARROW)->GetPixels()[0] & 0xFFFFFFu, 0x336699u);
            EXPECT_EQ(log.Find(kFailure), -1) << log.Text();
        } else {
            // The cut file is itself 32 x 32, so for that case only the log entry tells the
            // substitute from the picture.
            EXPECT_EQ(cursor.GetSize(InputEvents::PV_ARROW), hx::Point(32, 32));
            EXPECT_TRUE(log.WaitFor(kFailure)) << log.Text();
        }
    }
}

}  // namespace
