// A whole recording: the recorder over a sharing manager with two desktops,
// windows of bitmap and metafile contents, a pointer client moving the
// pointer, two users and a comment through the session-log proxy; recorded
// on the real clock at rate 10 with the player page, paused, resumed and
// stopped. The file is read by the SWF walker and yaswfp, its index by
// xmllint, the movie is played in the outside player, and the page is
// opened in a browser.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../service_layer/applicationsharing/WindowTestDomain.h"
#include "Command.h"
#include "RecordingIndex.h"
#include "SessionLoggingBase.h"
#include "SwfRecorder.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/WindowManager.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "swf/SwfFileOutStream.h"
#include "swf/SwfMovieClip.h"
#include "swf/SwfPlayerMovies.h"
#include "swf/SwfTags.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording EndToEndRoles;
typedef EndToEndRoles::Manager EndToEndManager;

bool EndToEndDraw(const hx::Emf&, hx::Bitmap& target, hx::Point size, const hx::RelativeRectRegion&, bool,
                  hx::configuration::PropertyStoreInterface*) {
    target.FillRect(hx::Rect(0, 0, size.x, size.y), hx::RGBQUAD(0x3366CC));
    return false;
}

void EndToEndWait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class SessionRecordingEndToEnd : public ::testing::Test {
protected:
    SessionRecordingEndToEnd()
        : mManagerPtr(WindowManager::CreateClient_w_Painting_Capturing_Recording(mSettings, 0xFFFFFFFF)),
          mManager(dynamic_cast<EndToEndManager&>(*mManagerPtr)),
          mServer(new service::remote_control::InputControlServer_unix),
          mClient(mServer) {
        mManager.PausePaint(true);
    }
    EndToEndManager::NodePtr Node(const hx::Rect& area, std::int32_t z) {
        EndToEndManager::NodePtr n(new EndToEndRoles::Node(&mManager));
        n->mProperties.mZValue = z;
        n->SetRegion(hx::Region(hx::Rect(0, 0, area.right - area.left, area.bottom - area.top)));
        n->Move(hx::Point(area.left, area.top));
        n->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return n;
    }
    typedef hx::smart_ptr::Ptr<EndToEndRoles::BmpContent> BmpContentPtr;
    // A window of bitmap content painted in one flat colour.
    BmpContentPtr BitmapWindow(EndToEndManager::NodePtr& root, const hx::Rect& area, std::uint32_t colour) {
        EndToEndManager::NodePtr n = Node(area, 1);
        root->AddChild(n);
        BmpContentPtr c(new EndToEndRoles::BmpContent(&mManager));
        n->SetContent(c);
        Paint(*c, area.right - area.left, area.bottom - area.top, [colour](int, int) { return colour; });
        return c;
    }
    // Sends the whole picture (colour(x, y) as 0xRRGGBB) as a delta of c.
    template <class Colour>
    void Paint(EndToEndRoles::BmpContent& c, int w, int h, Colour colour) {
        hx::Bitmap picture(w, h, false, 0u);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) picture.GetPixels()[y * w + x] = colour(x, y);
        bmp_processing::LayeredBitmapEx reference(hx::Point(0, 0));
        bmp_processing::ClassifyTile classifier;
        classifier.AnalyzeRects(c.mDeltaBitmap, c.mLayerBounds, nullptr, hx::Point(), hx::Point(),
                                hx::Region(hx::Rect(0, 0, w, h)), picture, reference, 0, nullptr);
        c.SendDeltaBitmap(c.mLayerBounds, false);
    }
    // A window of metafile content with one tile over it.
    void MetafileWindow(EndToEndManager::NodePtr& root, const hx::Rect& area) {
        EndToEndManager::NodePtr n = Node(area, 2);
        root->AddChild(n);
        hx::smart_ptr::Ptr<EndToEndRoles::EmfContent> c(new EndToEndRoles::EmfContent(&mManager));
        c->mDraw = &EndToEndDraw;
        n->SetContent(c);
        EmfTile tile;
        tile.mPlacement.leftTop.Set(hx::RelativeCorner::Left, 0, 0, hx::RelativeCorner::Top, 0, 0);
        tile.mPlacement.rightBottom.Set(hx::RelativeCorner::Right, 0, 0, hx::RelativeCorner::Bottom, 0, 0);
        tile.mPicture = window_test::Picture("metafile");
        std::uint16_t id = 1;
        c->HandleRpcAddEmf(id, tile);
    }
    void MovePointer(int x, int y) {
        mClient.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbNone, hx::Point(x, y), InputEvents::PV_ARROW, true);
    }

    hx_test::TempDir mDir;
    hx::configuration::MapPropertyStore mSettings;
    WindowManager::ManagerPtr mManagerPtr;
    EndToEndManager& mManager;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mServer;
    ShowOwnMouseClient mClient;
};

zelto::UserInformation EndToEndUser(const std::string& name, std::uint32_t handle, std::int32_t number) {
    zelto::UserInformation user;
    user.mUserHandle = zelto::Handle(handle, 0);
    user.mUserName = name;
    user.mUserNumber = number;
    return user;
}

TEST_F(SessionRecordingEndToEnd, ARecordingPlaysAndItsPageOpens) {
    EndToEndManager::NodePtr one = Node(hx::Rect(0, 0, 640, 480), 0);
    EndToEndManager::NodePtr two = Node(hx::Rect(0, 0, 320, 240), 0);
    mManager.AddDesktop("one", one, 0, 0x00FF00);
    mManager.AddDesktop("two", two, 0, 0x0000FF);
    mManager.SelectDesktop("one");
    BitmapWindow(one, hx::Rect(10, 10, 74, 42), 0x3060A0);
    MetafileWindow(one, hx::Rect(100, 100, 164, 164));
    BitmapWindow(two, hx::Rect(0, 0, 32, 32), 0xA06030);

    const std::string player = mDir.file("rec/Utilities/velmora_session_player_8_01.swf");
    ASSERT_EQ(hx::io::CreatePath(mDir.file("rec/Utilities"), false), 0);
    hx_test::WriteFile(player, swf_test::ColourMovie(0x20C040, 64, 48));

    al::SessionLoggingProxy proxy;
    std::unique_ptr<al::SwfRecorder> recorder(new al::SwfRecorder(nullptr, mSettings));
    ASSERT_EQ(recorder->AddSourceConnector(proxy), hx::NoError);
    ASSERT_EQ(recorder->AddSourceConnector(&mClient, recorder->GetPointerServiceId()), hx::NoError);
    proxy.AddUserActivity(EndToEndUser("alice", 1, 1), 0, al::SessionLoggingBase::ENTERS_SESSION);
    proxy.AddSessionDescription("demo", "a <recorded> session", 0);

    const hx::io::Path folder(mDir.file("rec/demo"), false);
    ASSERT_EQ(recorder->StartRecording(folder, "demo", 10, 1, hx::io::Path(player, true), folder, mManager, 4, false),
              hx::NoError);
    EndToEndWait(300);
    MovePointer(50, 60);
    proxy.AddUserActivity(EndToEndUser("bob", 2, 2), 0, al::SessionLoggingBase::ENTERS_SESSION);
    proxy.AddUserActivity(EndToEndUser("bob", 2, 2), 0, al::SessionLoggingBase::START_SHOW);
    EndToEndWait(300);
    recorder->Pause(true);
    EndToEndWait(300);
    MovePointer(70, 80);
    mManager.SelectDesktop("two");
    recorder->Pause(false);
    EndToEndWait(400);
    ASSERT_EQ(recorder->StopRecording(), hx::NoError);
    recorder.reset();

    // The file, read by two independent readers.
    const std::string movie = mDir.file("rec/demo/demo.swf");
    EXPECT_NO_THROW(swf_test::Walk(movie));
    EXPECT_NO_THROW(swf_test::Crosscheck(movie));
    const std::string index = swf_test::ReadIndex(movie, mDir.file("index.xml"));
    EXPECT_EQ(hx_test::RunCommand("xmllint --noout " + hx_test::ShellQuote(mDir.file("index.xml")) + " 2>&1; echo $?"),
              "0\n");
    for (const std::string& piece :
         {std::string("<call ref=\"fr0\" foo=\"SetUserState\"><arg string=\"bob\"/>"),
          std::string("<call ref=\"fr0\" foo=\"SessionComment\"><arg string=\"a &lt;recorded&gt; session\"/>"),
          std::string("<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"50\"/><arg int=\"60\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"70\"/><arg int=\"80\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"AddDesktopFS\"><arg string=\"two\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"SelectDesktop\"><arg string=\"two\"/></call>"),
          std::string("<call ref=\"one\" foo=\"AddChildFS\">"), std::string("foo=\"AddContent\""),
          std::string("IsBeginPause=\"true\""), std::string("IsEndPause=\"true\"")})
        EXPECT_NE(index.find(piece), std::string::npos) << piece;

    // The movie plays with the test player embedded from Utilities.
    const swf_test::Played played = swf_test::Play({movie}, 64, 48);
    EXPECT_TRUE(played.ok) << played.output;

    // The page: the player link with the movie's variables; the links resolve.
    const std::string page = hx_test::ReadFile(mDir.file("rec/demo/demo.html"));
    EXPECT_NE(page.find("../Utilities/velmora_session_player_8_01.swf?g_movie=demo.swf&g_sound=demo.mp3"),
              std::string::npos);
    EXPECT_TRUE(hx_test::Exists(mDir.file("rec/demo/../Utilities/velmora_session_player_8_01.swf")));
    EXPECT_TRUE(hx_test::Exists(mDir.file("rec/demo/demo.swf")));
    const std::string opened = hx_test::RunCommand(
        "/usr/bin/python3 " + hx_test::ShellQuote(std::string(HX_SWF_TOOLS) + "/page_open.py") + " " +
        hx_test::ShellQuote(HX_SWF_PLAYER_DIR) + " " + hx_test::ShellQuote(mDir.path()) +
        " rec/demo/demo.html " + hx_test::ShellQuote(mDir.path()) + " --with-player 2>&1");
    EXPECT_NE(opened.find("request /rec/Utilities/velmora_session_player_8_01.swf?g_movie=demo.swf&g_sound=demo.mp3"),
              std::string::npos)
        << opened;
    EXPECT_EQ(opened.find("pageerror"), std::string::npos) << opened;
    EXPECT_NE(opened.find("centre 32 192 64"), std::string::npos) << opened;
}

// The quadrants of a 320 x 240 pattern window, red, green / blue, yellow;
// swapped, the diagonals exchange their colours.
std::uint32_t PatternColour(int x, int y, bool swapped) {
    static const std::uint32_t kColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    const int q = (x >= 160 ? 1 : 0) + (y >= 120 ? 2 : 0);
    return kColours[swapped ? 3 - q : q];
}

// Waits until the recorder's movie has closed n more frames; the bound only
// ends a hang.
bool WaitFrames(al::SwfRecorder& recorder, int n) {
    service_layer::SWF_Movie& movie = *recorder.GetMovie();
    const auto count = [&movie] {
        hx::threading::Lock guard(movie.GetLock());
        return movie.mFrameCount;
    };
    const std::int32_t until = count() + n;
    for (int i = 0; i < 12000 && count() < until; ++i) EndToEndWait(10);
    return count() >= until;
}

// The program's player movie and loading animation, placed beside the
// recordings, play a recording of the session recorder in the real player:
// a pattern window that swaps its colours half-way while the pointer moves.
// The picture after playing to the end and after seeks to an early and a
// late position show the desktop as it was then.
class RecordingPlayback : public SessionRecordingEndToEnd {
protected:
    static constexpr int kWidth = 1024, kHeight = 768;  // the recorder's movie size
    static constexpr std::uint32_t kDesktopGrey = 0x505050;
    // A desktop of the recorder's size showing the pattern window.
    BmpContentPtr PatternDesktop(const std::string& name, bool swapped) {
        EndToEndManager::NodePtr root = Node(hx::Rect(0, 0, kWidth, kHeight), 0);
        root->SetFillColor(kDesktopGrey);
        mManager.AddDesktop(name, root, 0, kDesktopGrey);
        BmpContentPtr pattern = BitmapWindow(root, hx::Rect(0, 0, 320, 240), 0);
        Paint(*pattern, 320, 240, [swapped](int x, int y) { return PatternColour(x, y, swapped); });
        return pattern;
    }
    // Records the pattern, its colours swapped and the pointer moved from
    // (600, 500) to (800, 600) half-way; the movie's path. The pointer
    // recorder of a recording hears the pointer from its start on. By
    // selection, the swap is a switch to a second desktop whose pattern is
    // swapped: the switch makes a key frame.
    std::string RecordPattern(bool bySelection = false) {
        BmpContentPtr pattern = PatternDesktop("desk", false);
        if (bySelection) PatternDesktop("other", true);
        mManager.SelectDesktop("desk");
        EXPECT_EQ(swf::InstallPlayerMovies(mDir.file("rec/Utilities/")), 0);
        std::unique_ptr<al::SwfRecorder> recorder(new al::SwfRecorder(nullptr, mSettings));
        EXPECT_EQ(recorder->AddSourceConnector(&mClient, recorder->GetPointerServiceId()), hx::NoError);
        const hx::io::Path folder(mDir.file("rec/pattern"), false);
        const hx::io::Path player(mDir.file("rec/Utilities/velmora_session_player_8_01.swf"), true);
        EXPECT_EQ(recorder->StartRecording(folder, "pattern", 10, 1, player, folder, mManager, 4, false),
                  hx::NoError);
        EXPECT_TRUE(WaitFrames(*recorder, 2));
        MovePointer(600, 500);
        EXPECT_TRUE(WaitFrames(*recorder, 25));
        if (bySelection)
            mManager.SelectDesktop("other");
        else
            Paint(*pattern, 320, 240, [](int x, int y) { return PatternColour(x, y, true); });
        MovePointer(800, 600);
        EXPECT_TRUE(WaitFrames(*recorder, 25));
        EXPECT_EQ(recorder->StopRecording(), hx::NoError);
        return mDir.file("rec/pattern/pattern.swf");
    }
    // The quadrant centres show the pattern, swapped or not, and, unless
    // without pointer, the pointer's arrow is black just below its tip at one
    // place, where the desktop shows at the other.
    static void ExpectPicture(const std::string& rgb, bool swapped, const std::string& when,
                              bool withPointer = true) {
        for (const hx::Point& centre : {hx::Point(80, 60), hx::Point(240, 60), hx::Point(80, 180), hx::Point(240, 180)})
            EXPECT_EQ(swf_test::RgbAt(rgb, kWidth, centre.x, centre.y), PatternColour(centre.x, centre.y, swapped))
                << when << ": quadrant at " << centre.x << "," << centre.y;
        if (!withPointer) return;
        const hx::Point pointer = swapped ? hx::Point(800, 600) : hx::Point(600, 500);
        const hx::Point elsewhere = swapped ? hx::Point(600, 500) : hx::Point(800, 600);
        EXPECT_EQ(swf_test::RgbAt(rgb, kWidth, pointer.x + 2, pointer.y + 8), 0x000000u) << when << ": the pointer";
        EXPECT_EQ(swf_test::RgbAt(rgb, kWidth, elsewhere.x + 2, elsewhere.y + 8), kDesktopGrey)
            << when << ": the pointer where it was not";
    }
};

TEST_F(RecordingPlayback, ThePlayerShowsEachPositionAsItWasRecorded) {
    const std::string movie = RecordPattern();
    // The symbol table binds the player's and the loading animation's sections.
    const std::string sections = swf_test::Walk(movie);
    for (const char* link : {"rec_player_RawBytes2", "rec_player_RawBytes4"})
        EXPECT_TRUE(std::regex_search(sections, std::regex(std::string("symbol [0-9]+ ") + link)))
            << link << " not embedded:\n" << sections;

    const swf_test::Played played = swf_test::Play({movie}, kWidth, kHeight, {0.25, 0.85, 0.15});
    ASSERT_TRUE(played.ok) << played.output;
    ASSERT_EQ(played.seeked.size(), 1u);
    ASSERT_EQ(played.seeked[0].size(), 3u);
    ExpectPicture(played.rgb[0], true, "played to the end");
    ExpectPicture(played.seeked[0][0], false, "seeked to 25 %");
    ExpectPicture(played.seeked[0][1], true, "seeked to 85 %");
    ExpectPicture(played.seeked[0][2], false, "seeked back to 15 %");

    // Its page, opened with the real player's script loaded, finds the
    // player beside the recordings, which loads and plays the movie.
    const std::string opened = hx_test::RunCommand(
        "/usr/bin/python3 " + hx_test::ShellQuote(std::string(HX_SWF_TOOLS) + "/page_open.py") + " " +
        hx_test::ShellQuote(HX_SWF_PLAYER_DIR) + " " + hx_test::ShellQuote(mDir.path()) + " rec/pattern/pattern.html " +
        hx_test::ShellQuote(mDir.path()) + " --with-player 2>&1");
    EXPECT_NE(opened.find("request /rec/Utilities/velmora_session_player_8_01.swf?g_movie=pattern.swf"),
              std::string::npos)
        << opened;
    EXPECT_NE(opened.find("request /rec/pattern/pattern.swf"), std::string::npos) << opened;
    EXPECT_EQ(opened.find("pageerror"), std::string::npos) << opened;
    EXPECT_EQ(opened.find("ERROR"), std::string::npos) << opened;
}

// A seek goes to the last key frame before the position and applies the
// frames from there: a recording whose second key frame (a desktop switch)
// lies half-way.
TEST_F(RecordingPlayback, ASeekStartsFromTheKeyFrameBeforeThePosition) {
    const std::string movie = RecordPattern(true);
    const std::string index = swf_test::ReadIndex(movie, mDir.file("index.xml"));
    std::size_t keyFrames = 0;
    for (std::size_t at = index.find("IsKeyFrame=\"true\""); at != std::string::npos;
         at = index.find("IsKeyFrame=\"true\"", at + 1))
        ++keyFrames;
    EXPECT_GE(keyFrames, 2u) << index;

    const swf_test::Played played = swf_test::Play({movie}, kWidth, kHeight, {0.9, 0.25});
    ASSERT_TRUE(played.ok) << played.output;
    ASSERT_EQ(played.seeked[0].size(), 2u);
    ExpectPicture(played.rgb[0], true, "played to the end");
    ExpectPicture(played.seeked[0][0], true, "seeked to 90 %");
    ExpectPicture(played.seeked[0][1], false, "seeked back to 25 %");
}

// The recording rebuilt with its frame index cut inside the command that
// adds the swapped pattern's tiles and its content cut inside those tiles,
// each of the other sections whole.
void WriteCutSections(const std::string& movie, const std::string& out, const hx_test::TempDir& dir) {
    swf::SwfFileOutStream file;
    ASSERT_EQ(file.Create(out, -1), hx::NoError);
    swf::SwfMovieClip main;
    main.Create(file, 9, 10, 4, true, true, false, true, true, hx::Point(1024, 768), 0x91A7B2, true);
    swf::SwfActionEncoder links;
    for (int n : {1, 2, 3, 4, 0}) {
        const std::string name = "rec_player_RawBytes" + std::to_string(n);
        swf_test::Walk(movie, "--extract " + name + " " + hx_test::ShellQuote(dir.file(name)));
        std::string bytes = hx_test::ReadFile(dir.file(name));
        if (n == 0) bytes.resize(bytes.find("foo=\"AddContent\"", bytes.find("foo=\"AddContent\"") + 1) + 8);
        if (n == 1) bytes.resize(bytes.size() * 3 / 4);
        swf::SwfBinaryData section;
        section.Create(main, -1, false);
        section.AppendContent(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        section.Close();
        links.LinkByteArray(name, section.GetCharacterId());
    }
    swf::SwfActionEncoder::EncodeSetupCommand(main);
    links.EncodeSymbolLinks(main);
    main.AppendContent("\x40\x00", 2);
    EXPECT_EQ(main.Close(), hx::NoError);
    EXPECT_EQ(file.Close(), hx::NoError);
}

// A recording cut short, as a crash or a full disk leaves it, and one whose
// index and content end half-way: the player opens each without a hang;
// the real player's only error is its own line about the cut file, and the
// recording player shows what the sections hold.
TEST_F(RecordingPlayback, ACutRecordingOpensWithoutAHang) {
    const std::string movie = RecordPattern();
    const std::string whole = hx_test::ReadFile(movie);
    std::vector<std::string> cuts;
    for (std::size_t length : {whole.size() / 3, whole.size() * 2 / 3, whole.size() - 16}) {
        cuts.push_back(mDir.file("cut" + std::to_string(length) + ".swf"));
        hx_test::WriteFile(cuts.back(), whole.substr(0, length));
    }
    cuts.push_back(mDir.file("halves.swf"));
    WriteCutSections(movie, cuts.back(), mDir);

    const swf_test::Played played = swf_test::Play(cuts, kWidth, kHeight);
    std::istringstream lines(played.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR") != std::string::npos || line.find("error:") == 0 || line.find("pageerror") == 0) {
            EXPECT_NE(line.find("Unexpected EOF when reading tag"), std::string::npos) << played.output;
        }
    }
    EXPECT_EQ(played.output.find("never settled"), std::string::npos) << played.output;
    ASSERT_EQ(played.rgb.size(), cuts.size());
    for (const std::string& picture : played.rgb) EXPECT_FALSE(picture.empty()) << played.output;
    // The frames before the swap (the pointer may have moved in them).
    ExpectPicture(played.rgb.back(), false, "index and content cut", false);
}

}  // namespace
