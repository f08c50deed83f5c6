#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "Threads.h"
#include "graphic/Bitmap.h"
#include "io/Icon.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"

using hx::Bitmap;
using hx::Point;
using hx::io::Icon;
using hx::smart_ptr::Ptr;

namespace {

// Every test starts and must end with empty caches: no icon outlives its test.
class IconCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, Icon::CachedTypeCount()); }
    void TearDown() override {
        EXPECT_EQ(0u, Icon::CachedTypeCount());
        EXPECT_EQ(0u, Icon::CachedHashCount());
    }
};

TEST_F(IconCache, OneSharedIconUntilTheLastReferenceGoes) {
    Ptr<Icon> a = Icon::Create("/home/user/report.txt");
    Ptr<Icon> b = Icon::Create(hx::io::Path("/usr/bin/program", true));
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ("standard", a->GetTypeName());
    EXPECT_EQ(0, a->GetTypeIndex());
    EXPECT_EQ(1u, Icon::CachedTypeCount());
    EXPECT_EQ(1u, Icon::CachedHashCount());
    EXPECT_FALSE(Icon::Insert(a));  // already there
    const std::uint16_t hash = a->GetHash();

    a.reset();
    EXPECT_EQ(1u, Icon::CachedTypeCount());
    b.reset();
    EXPECT_EQ(0u, Icon::CachedTypeCount());
    EXPECT_EQ(0u, Icon::CachedHashCount());

    // A new icon after the old one went, with the same pictures and hash.
    Ptr<Icon> c = Icon::Create("x");
    EXPECT_EQ(hash, c->GetHash());
}

TEST_F(IconCache, PicturesInSizeOrder) {
    Ptr<Icon> icon = Icon::Create("a");
    EXPECT_EQ(Point(16, 16), icon->GetIconSize(0));
    EXPECT_EQ(Point(32, 32), icon->GetIconSize(1));
    ASSERT_EQ(1024u, icon->GetIconBmp(0).size());
    ASSERT_EQ(4096u, icon->GetIconBmp(1).size());
    // The bytes are the embedded pictures' pixels.
    for (int side : {16, 32}) {
        Bitmap picture("assets/StandardFileIcon" + std::to_string(side) + "x" + std::to_string(side) + ".bmp", 1, 1,
                       false);
        std::string bytes(side * side * 4, '\0');
        icon->GetIconBmp(side == 16 ? 0 : 1).copy(&bytes[0]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture.GetPixels()), bytes.size()), bytes);
    }
    // No third picture, and no walking off either end.
    for (int i : {-1, 2, 1000}) {
        EXPECT_EQ(Point(0, 0), icon->GetIconSize(i));
        EXPECT_TRUE(icon->GetIconBmp(i).empty());
    }
}

TEST_F(IconCache, HashIsTheCrcOfTheLargePicture) {
    // The 32 x 32 picture's bytes (blue, green, red, alpha; rows from the
    // top), checked by an outside CRC-16/USB.
    Bitmap large("assets/StandardFileIcon32x32.bmp", 1, 1, false);
    ASSERT_EQ(Point(32, 32), large.m_dimension);
    hx_test::TempDir dir;
    hx_test::WriteFile(dir.file("pixels"), std::string(reinterpret_cast<const char*>(large.GetPixels()), 32 * 32 * 4));
    const std::string expected = hx_test::CommandOutput(
        "/usr/bin/python3 -c \"import crcmod.predefined,sys; "
        "print(crcmod.predefined.mkCrcFun('crc-16-usb')(open(sys.argv[1],'rb').read()))\" " +
        hx_test::ShellQuote(dir.file("pixels")));
    EXPECT_EQ(std::stoi(expected), Icon::Create("a")->GetHash());
}

TEST_F(IconCache, ByProcess) {
    Ptr<Icon> own = Icon::Create(static_cast<long long>(getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own.get(), Icon::Create("other").get());
    EXPECT_FALSE(Icon::Create(0x7FFFFFF0LL));
}

TEST_F(IconCache, PathKeepsItsIconWithItsStatus) {
    hx::io::Path path("/tmp/file.txt", true);
    EXPECT_FALSE(path.IsCacheValid());
    EXPECT_FALSE(path.HasIcon());
    Ptr<Icon> icon = path.GetIcon();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(path.HasIcon());
    EXPECT_EQ(icon.get(), path.GetIcon().get());
    path.GetFileAttributeFlags();
    EXPECT_TRUE(path.IsCacheValid());
    icon.reset();
    path.InvalidCache();  // drops the path's reference, the last one
    EXPECT_FALSE(path.IsCacheValid());
    EXPECT_FALSE(path.HasIcon());
}

TEST_F(IconCache, CreateAndReleaseRaceWithoutADyingIcon) {
    // Threads keep dropping the last reference while others look the icon
    // up; a lookup must never hand out an icon that is being destroyed.
    std::atomic<int> bad{0};
    hx_test::RunConcurrently(6, [&](int) {
        for (int i = 0; i < 3000; ++i) {
            Ptr<Icon> icon = Icon::Create("f");
            if (!icon || icon->GetRefCount() < 1 || icon->GetTypeName() != "standard") bad.fetch_add(1);
        }
    });
    EXPECT_EQ(0, bad.load());
}

TEST(CreateBitmap, LoadsOrFallsBackToTheGivenSize) {
    Ptr<Bitmap> icon = hx::io::CreateBitmap("assets/StandardFileIcon16x16.bmp", Point(3, 3));
    EXPECT_EQ(Point(16, 16), icon->m_dimension);
    Ptr<Bitmap> blank = hx::io::CreateBitmap("/no/such/picture.bmp", Point(7, 5));
    EXPECT_EQ(Point(7, 5), blank->m_dimension);
    ASSERT_NE(nullptr, blank->GetPixels());
    EXPECT_EQ(0u, blank->GetPixels()[34]);
}

}  // namespace
