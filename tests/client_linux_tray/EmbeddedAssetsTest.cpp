/*
 * Checks the files built into the program, reached by index through get_embedded and listed by
 * list_embedded. A fixed table gives the expected name, size and format, and its order is the
 * index order that the tests share. One test compares names, sizes and leading bytes, another
 * tries indexes outside the table, and the last writes each file to a temporary directory for
 * ImageMagick and djpeg to decode.
 */
#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "TempDir.h"
#include "io/EmbeddedAssets.h"

using hx_test::RunCommand;
using hx_test::ShellQuote;

namespace {

struct Expected {
    const char* name;
    unsigned size;
    const char* format;  // as ImageMagick identifies it: format, width x height
};

// The bitmap sizes fit 54 bytes of headers plus the pixels: 32 x 32 x 3 + 54 = 3126, and 48 x 48 x
// 4 + 54 = 9270.
const Expected kAssets[] = {
    {"assets/StandardFileIcon32x32.bmp", 3126, "BMP3 32x32"},
    {"assets/StandardFileIcon16x16.bmp", 822, "BMP3 16x16"},
    {"assets/StandardMouseCursor.bmp", 4150, "BMP3 32x32"},
    {"assets/Pause.jpg", 25094, "JPEG 800x640"},
    {"assets/state_normal/appIcon_48.bmp", 9270, "BMP3 48x48"},
    {"assets/state_offline/appIcon_48.bmp", 9270, "BMP3 48x48"},
    {"assets/state_online/appIcon_48.bmp", 9270, "BMP3 48x48"},
};

// A refused index yields an empty string, which then fails the size check.
std::string Bytes(int index) {
    void* data = nullptr;
    unsigned size = 0;
    if (get_embedded(index, &data, &size) != 0) return std::string();
    return std::string(static_cast<const char*>(data), size);
}

}  // namespace

TEST(EmbeddedAssets, TableListsTheSevenFilesInOrder) {
    int count = 0;
    char** names = nullptr;
    ASSERT_EQ(list_embedded(&count, &names), 0);
    ASSERT_EQ(count, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(names[i], kAssets[i].name);
        const std::string bytes = Bytes(i);
        EXPECT_EQ(bytes.size(), kAssets[i].size) << kAssets[i].name;
        if (i == 3) {
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
        } else {
            EXPECT_EQ(bytes.substr(0, 2), "BM");
        }
    }
}

TEST(EmbeddedAssets, IndexOutsideTheTableIsRefused) {
    // Marker values, never dereferenced, that show a refusal writes to neither output; 7 is the
    // first index past the end.
    void* data = reinterpret_cast<void*>(0x1);
    unsigned size = 99;
    for (int index : {7, -1, 1000}) {
        EXPECT_EQ(get_embedded(index, &data, &size), 2);
        EXPECT_EQ(data, reinterpret_cast<void*>(0x1));
        EXPECT_EQ(size, 99u);
    }
}

TEST(EmbeddedAssets, OutsideToolsDecodeEveryPicture) {
    hx_test::TempDir dir;
    for (int i = 0; i < 7; ++i) {
        const std::string path = dir.file("asset" + std::to_string(i) + (i == 3 ? ".jpg" : ".bmp"));
        hx_test::WriteFile(path, Bytes(i));
        const std::string id = RunCommand("identify -format '%m %wx%h' " + ShellQuote(path) + " 2>&1");
        EXPECT_EQ(id, kAssets[i].format) << kAssets[i].name;
    }
    const std::string jpeg = dir.file("asset3.jpg");
    // A baseline JFIF file with three components that djpeg decodes in full.
    EXPECT_NE(RunCommand("identify -verbose " + ShellQuote(jpeg) + " | grep -c 'Interlace: None'"), "0\n");
    EXPECT_EQ(RunCommand("djpeg -pnm " + ShellQuote(jpeg) + " | head -c 2"), "P6");
    // 800 x 640 pixels of three bytes, plus the 15-byte header "P6", "800 640", "255" with their
    // newlines: 1536015.
    EXPECT_EQ(RunCommand("djpeg -pnm " + ShellQuote(jpeg) + " | wc -c | tr -d ' '"), std::to_string(800 * 640 * 3 + 15) + "\n");
}
