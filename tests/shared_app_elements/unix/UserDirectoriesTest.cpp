// The user's special folders: the lines of user-dirs.dirs as a desktop
// reads them, and the fallback below the home folder.

#include <gtest/gtest.h>

#include <string>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "unix/UserDirectories.h"

namespace {

TEST(UserDirectories, LinesAreReadWithoutAShell) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/Herunterladen/\"", "/home/ann/Herunterladen"},
        {"XDG_DOWNLOAD_DIR=\"/srv/in coming\"", "/srv/in coming"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/ann"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"", "/home/ann/a \"b\""},
        // The last usable line counts, as when the file is sourced.
        {"XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"/two\"\n", "/two"},
        {"XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/one"},
        // Nothing a shell would expand or run is taken.
        {"XDG_DOWNLOAD_DIR=\"$(rm -rf ~)\"", ""},
        {"XDG_DOWNLOAD_DIR=\"${HOME}/x\"", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOMEx/y\"", ""},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted", ""},
        {"XDG_DOWNLOAD_DIR=\"/unclosed", ""},
        {"# XDG_DOWNLOAD_DIR=\"/commented\"", ""},
        {"XDG_DOWNLOADS_DIR=\"/other\"\nXDG_VIDEOS_DIR=\"/videos\"", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(user_dirs::ParseSpecialDirectory(c.text, "DOWNLOAD", "/home/ann"), c.expected) << c.text;
    EXPECT_EQ(user_dirs::ParseSpecialDirectory("XDG_VIDEOS_DIR=\"$HOME/Videos\"", "VIDEOS", "/home/ann"),
              "/home/ann/Videos");
    EXPECT_EQ(user_dirs::ParseSpecialDirectory("XDG_VIDEOS_DIR=\"$HOME/Videos\"", "VIDEOS", ""), "")
        << "a home-relative folder without a home";
}

TEST(UserDirectories, TheConfigurationFolderAndTheFallback) {
    hx_test::TempDir dir;
    const hx_test::ScopedEnv home("HOME", dir.path().c_str());
    {
        // Neither the configuration folder nor the file: below home.
        const hx_test::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(user_dirs::HomeDirectory(), dir.path());
        EXPECT_EQ(user_dirs::SpecialDirectory("DOWNLOAD", "Downloads"), dir.path() + "/Downloads");
        hx_test::WriteFile(dir.file(".config"), "");
        EXPECT_EQ(user_dirs::SpecialDirectory("DOWNLOAD", "Downloads"), dir.path() + "/Downloads");
    }
    {
        hx_test::WriteFile(dir.file("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
        const hx_test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
        EXPECT_EQ(user_dirs::SpecialDirectory("DOWNLOAD", "Downloads"), dir.path() + "/Dl");
        EXPECT_EQ(user_dirs::SpecialDirectory("VIDEOS", "Videos"), dir.path() + "/Videos");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
        const hx_test::ScopedEnv config("XDG_CONFIG_HOME", "relative");
        EXPECT_EQ(user_dirs::SpecialDirectory("DOWNLOAD", "Downloads"), dir.path() + "/Downloads");
    }
}

}  // namespace
