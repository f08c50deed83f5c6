// Movies written by our classes, played in a real SWF player (a WebAssembly
// player in headless Chromium): bitmaps placed as the recording places them,
// and the recording's container with its setup script.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SwfBitmapFixtures.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "swf/SWF_Movie.h"
#include "swf/SwfBitmap.h"
#include "swf/SwfFileOutStream.h"
#include "swf/SwfMovieClip.h"
#include "swf/SwfPlayerMovies.h"
#include "swf/SwfRecords.h"
#include "swf/SwfTags.h"

using namespace service_layer::bmp_processing;
using swf::SwfBinaryData;
using swf::SwfMovieClip;

namespace {

constexpr int kWidth = 64, kHeight = 48;  // 4 x 3 tiles
const hx::Point kPlayerFrame(kWidth, kHeight);

std::uint32_t RgbAt(const std::string& rgb, int x, int y) { return swf_test::RgbAt(rgb, kWidth, x, y); }

// A bitmap of the whole frame placed as the recording places it: the bitmap
// tag, a DefineShape3 filled with it at scale 20, a named PlaceObject3.
std::string BitmapMovie(const LayeredBitmapEx& bitmap, LAYER layer, const hx::BitArray& filter) {
    swf_test::MemoryStream file;
    SwfMovieClip clip;
    clip.Create(file, 9, 10, -1, false, true, false, true, true, kPlayerFrame, 0x91A7B2, true);
    const std::uint16_t bitmapId = swf::Bitmap::SerializeBitmap(clip, hx::Rect(0, 0, 4, 3), bitmap, layer, filter);
    const std::uint16_t shapeId = clip.NextCharacterId();
    swf::MakeBitmapShape(shapeId, bitmapId, 4 * 320, 3 * 320).Serialize(clip.StagingList());
    clip.AppendContent(clip.StagingList());
    swf::SwfPlaceObject3::SwfPlaceObject3Data place;
    place.hasName = place.hasCharacter = true;
    place.depth = clip.NextDepth();
    place.characterId = shapeId;
    place.name = "s" + std::to_string(shapeId);
    clip.AppendContent(place.Serialize(clip.StagingList()));
    clip.AppendContent("\x40\x00", 2);  // ShowFrame
    clip.Close();
    return file.Bytes();
}

// The recording's container: a level-4 main movie holding a streaming
// section of two sub-movies, the player movie and a text as sections, the
// setup script and the symbol links.
void WriteContainer(const std::string& path, const std::string& player) {
    swf::SwfFileOutStream file;
    ASSERT_EQ(file.Create(path, -1), hx::NoError);
    SwfMovieClip main;
    main.Create(file, 9, 10, 4, true, true, false, true, true, kPlayerFrame, 0x91A7B2, true);
    swf::SwfActionEncoder links;
    SwfBinaryData content;
    content.Create(main, -1, true);
    for (int i = 0; i < 2; ++i) {
        SwfMovieClip sub;
        sub.Create(content, 9, 10, -1, false, true, false, true, true, kPlayerFrame, 0x91A7B2, false);
        sub.AppendContent("\x40\x00", 2);
        sub.Close();
    }
    content.Close();
    links.LinkByteArray("rec_player_RawBytes1", content.GetCharacterId());
    if (!player.empty()) {
        SwfBinaryData section;
        section.Create(main, -1, false);
        section.AppendContent(player.data(), static_cast<std::int32_t>(player.size()));
        section.Close();
        links.LinkByteArray("rec_player_RawBytes2", section.GetCharacterId());
    }
    SwfBinaryData text;
    text.Create(main, -1, false);
    text.AppendContent("<metadata></metadata>", 21);
    text.Close();
    links.LinkByteArray("rec_player_RawBytes3", text.GetCharacterId());
    swf::SwfActionEncoder::EncodeSetupCommand(main);
    links.EncodeSymbolLinks(main);
    main.AppendContent("\x40\x00", 2);
    EXPECT_EQ(main.Close(), hx::NoError);
    EXPECT_EQ(file.Close(), hx::NoError);
}

// A stopped recording whose player folder holds a movie of one colour, with
// the palette bitmap of picture as its content; returns the first content
// sub-movie with its FileLength set to its size, so that it plays alone.
std::string WriteRecording(const hx_test::TempDir& dir, const std::string& player, const LayeredBitmapEx& picture) {
    hx_test::WriteFile(dir.file(service_layer::SWF_Movie::kPlayerFileName), player);
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> movie(
        new service_layer::SWF_Movie(10, 4, 10, 1024000, hx::io::Path(dir.path() + "/", false)));
    movie->SetClockRegistration(false);
    EXPECT_EQ(movie->Start(hx::io::Path(dir.file("recording.swf"), true), kPlayerFrame), hx::NoError);
    hx::BitArray all(hx::Point(4, 3));
    all.Set(hx::Rect(0, 0, 4, 3));
    {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
        service_layer::SWF_Movie::ShapeList shapes;
        movie->AddBitmapToFrame(picture, hx::Rect(0, 0, 4, 3), PALETTE_LAYER, all, shapes);
        movie->NextFrame(false, false);
    }
    EXPECT_EQ(movie->Stop(), hx::NoError);
    swf_test::Walk(dir.file("recording.swf"),
                   "--extract rec_player_RawBytes1 " + hx_test::ShellQuote(dir.file("content")));
    const std::string content = hx_test::ReadFile(dir.file("content"));
    const std::string first = swf_test::Walk(dir.file("content"), "--at 0");
    EXPECT_NE(first.find("DefineBitsLossless2 id=1 format=3 size=64x48"), std::string::npos) << first;
    // The content sub-movies follow each other; the first ends where the
    // second's "FWS" begins.
    std::string sub = content.substr(0, content.find("FWS", 3));
    const std::uint32_t length = static_cast<std::uint32_t>(sub.size());
    for (int i = 0; i < 4; ++i) sub[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return sub;
}

// One browser run for every movie of this suite keeps the player tests quick.
TEST(SwfPlayerTest, MoviesPlayInARealPlayer) {
    hx_test::TempDir dir;
    // Palette tiles of a text-like picture; tile (2, 1) absent, tile (3, 0)
    // outside the filter.
    swf_test::PictureBitmap text(4, 3, false);
    text.bitmap.SetTile(hx::Point(2, 1), PALETTE_LAYER, nullptr);
    hx::BitArray filter(hx::Point(4, 3));
    filter.Set(hx::Rect(0, 0, 4, 3));
    filter.Reset(3, 0);
    hx_test::WriteFile(dir.file("palette.swf"), BitmapMovie(text.bitmap, PALETTE_LAYER, filter));
    swf_test::PictureBitmap photo(4, 3, true);
    hx::BitArray all(hx::Point(4, 3));
    all.Set(hx::Rect(0, 0, 4, 3));
    hx_test::WriteFile(dir.file("dct.swf"), BitmapMovie(photo.bitmap, DCT_LAYER, all));
    const std::uint32_t kPlayerColour = 0xC03060;
    WriteContainer(dir.file("container.swf"), swf_test::ColourMovie(kPlayerColour, kWidth, kHeight));
    WriteContainer(dir.file("bare.swf"), std::string());
    swf_test::Walk(dir.file("container.swf"));  // sound before it is played
    swf_test::PictureBitmap content(4, 3, false);
    hx_test::TempDir recording;
    hx_test::WriteFile(dir.file("sub.swf"), WriteRecording(recording, swf_test::ColourMovie(0x30A050, kWidth, kHeight), content.bitmap));

    const swf_test::Played played = swf_test::Play(
        {dir.file("palette.swf"), dir.file("dct.swf"), dir.file("container.swf"), dir.file("bare.swf"),
         recording.file("recording.swf"), dir.file("sub.swf")},
        kWidth, kHeight);
    ASSERT_TRUE(played.ok) << played.output;
    ASSERT_EQ(played.rgb.size(), 6u);

    // Palette pixels exact; the reserved colours where no tile or no filter bit.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int tx = x / 16, ty = y / 16;
            const std::uint32_t want = tx == 3 && ty == 0   ? swf::Bitmap::kFilteredColor
                                       : tx == 2 && ty == 1 ? swf::Bitmap::kAbsentColor
                                                            : text.Pixel(x, y);
            if (RgbAt(played.rgb[0], x, y) != want && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << RgbAt(played.rgb[0], x, y)
                              << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(photo.MaxDifference(played.rgb[1], kWidth, hx::Rect(0, 0, 4, 3)), 12) << "the JPEG tolerance";

    // The setup script loads the player movie: its colour fills the frame.
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(RgbAt(played.rgb[2], x, y), kPlayerColour) << x << "," << y;
    // Without the player's section the movie shows its background.
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(RgbAt(played.rgb[3], x, y), 0x91A7B2u) << x << "," << y;
    // A whole recording: its setup script shows the player movie it embeds,
    // and its content sub-movie shows the palette pixels of the picture.
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(RgbAt(played.rgb[4], x, y), 0x30A050u) << x << "," << y;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(RgbAt(played.rgb[5], x, y), content.Pixel(x, y)) << x << "," << y;
}

// The program's player movie and loading animation land whole in the
// player folder, a stale copy is replaced, an equal one left as it is, and a
// folder that cannot be made is reported.
TEST(SwfPlayerMoviesTest, InstallPlacesBothMovies) {
    hx_test::TempDir dir;
    const std::string folder = dir.file("videos/Utilities/");
    const std::string player = folder + service_layer::SWF_Movie::kPlayerFileName;
    const std::string spinner = folder + service_layer::SWF_Movie::kSpinnerFileName;
    const std::string playerBytes(reinterpret_cast<const char*>(swf::g_playerMovie), swf::g_playerMovieSize);
    const std::string spinnerBytes(reinterpret_cast<const char*>(swf::g_loaderSpinner), swf::g_loaderSpinnerSize);
    ASSERT_EQ(swf::InstallPlayerMovies(folder), 0);
    EXPECT_EQ(hx_test::ReadFile(player), playerBytes);
    EXPECT_EQ(hx_test::ReadFile(spinner), spinnerBytes);
    for (const std::string& movie : {player, spinner}) {
        EXPECT_EQ(hx_test::ReadFile(movie).substr(0, 3), "CWS") << movie;
        struct stat st {};
        ASSERT_EQ(::stat(movie.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << movie;
    }

    hx_test::WriteFile(player, "an older player");
    struct stat before {}, after {};
    ASSERT_EQ(::stat(spinner.c_str(), &before), 0);
    ASSERT_EQ(swf::InstallPlayerMovies(folder), 0);
    EXPECT_EQ(hx_test::ReadFile(player), playerBytes);
    ASSERT_EQ(::stat(spinner.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an equal file is left alone";

    hx_test::WriteFile(dir.file("blocked"), "a file where the folder would be");
    EXPECT_NE(swf::InstallPlayerMovies(dir.file("blocked/Utilities/")), 0);
}

}  // namespace
