// The recording movie: clock arithmetic, start and stop, frame events, the
// frame index and the assembled file read by the walker.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "delegate/SignalObserver.h"
#include "swf/SWF_Movie.h"

using service_layer::SWF_Movie;

namespace {

// Records the frame events and may add a command to each frame.
class Listener : public hx::delegate::comfort::CallBack {
public:
    explicit Listener(SWF_Movie& movie) {
        movie.mEndFrameSignal.connect(this, &Listener::OnFrame);
        movie.mFirstFrameSignal.connect(this, &Listener::OnFrame);
        movie.mLastFrameSignal.connect(this, &Listener::OnFrame);
    }
    ~Listener() { disconnect_all(); }
    void OnFrame(SWF_Movie* movie, SWF_Movie::MovieEventType type) {
        events.push_back(type);
        if (!command.empty()) movie->AddXMLCommandToFrame(command);
    }
    std::vector<int> events;
    std::string command;
};

hx::io::Path FolderOf(const hx_test::TempDir& dir) { return hx::io::Path(dir.path() + "/", false); }

TEST(SWF_MovieTest, VersionAndClock) {
    EXPECT_EQ(SWF_Movie::GetVersion(), "1.89");
    EXPECT_EQ(SWF_Movie::GetCompatibleVersion(), "1.44");
    hx_test::TempDir dir;
    struct Case {
        int rate, ticks, fps;
    };
    for (const Case& c : {Case{1, 62, 1}, Case{4, 15, 4}, Case{5, 12, 5}, Case{10, 6, 10}, Case{12, 5, 12},
                          Case{25, 2, 31}, Case{30, 2, 31}}) {
        hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(c.rate, 4, 10, 1024000, FolderOf(dir)));
        EXPECT_EQ(movie->GetTimerInterval(), c.ticks) << c.rate;
        EXPECT_EQ(movie->GetFrameRate(), c.fps) << c.rate;
    }
    for (int rate : {0, -1, 63}) {
        hx_test::LogCapture log(hx::LogError);
        hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(rate, 4, 10, 1024000, FolderOf(dir)));
        EXPECT_EQ(movie->Start(hx::io::Path(dir.file("r.swf"), true), hx::Point(64, 48)), hx::hx_WrongParameter);
        EXPECT_FALSE(hx_test::Exists(dir.file("r.swf")));
        EXPECT_TRUE(log.WaitFor("is not within 1 to 62"));
    }
}

TEST(SWF_MovieTest, StartStopAndTheFile) {
    hx_test::TempDir dir;
    {
        hx_test::LogCapture log(hx::LogError);
        hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(10, 4, 10, 1024000, FolderOf(dir)));
        EXPECT_EQ(movie->Start(hx::io::Path(dir.file("missing/r.swf"), true), hx::Point(64, 48)),
                  hx::hx_CouldNotCreateFile);
        EXPECT_TRUE(log.WaitFor("could not swf recording create file due to: "));
        EXPECT_EQ(movie->Stop(), hx::sl_WrongState);
    }
    hx_test::LogCapture log(hx::LogError);
    hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(10, 4, 10, 1024000, FolderOf(dir)));
    movie->SetClockRegistration(false);
    Listener listener(*movie);
    movie->AddXMLCommandToFrame("<dropped/>");
    ASSERT_EQ(movie->Start(hx::io::Path(dir.file("r.swf"), true), hx::Point(64, 48)), hx::NoError);
    EXPECT_EQ(movie->Start(hx::io::Path(dir.file("r.swf"), true), hx::Point(64, 48)), hx::sl_WrongState);
    {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);  // frame 0
        movie->NextFrame(false, false);  // frame 1: the first key frame
        movie->NextFrame(false, false);  // frame 2: nothing written
        listener.command = "<call ref=\"x\" foo=\"Y\"></call>";
        movie->NextFrame(false, false);  // frame 3
    }
    EXPECT_EQ(listener.events, (std::vector<int>{0, 2, 1, 1}));
    EXPECT_EQ(movie->Stop(), hx::NoError);
    EXPECT_TRUE(log.WaitFor("for embedding into session recording."));
    EXPECT_TRUE(log.WaitFor("could not \"open loader_spinner.swf\" for embedding into recordings"));

    const std::string path = dir.file("r.swf");
    const std::string walk = swf_test::Walk(path, "--extract rec_player_RawBytes0 " + hx_test::ShellQuote(dir.file("i")));
    EXPECT_NE(walk.find("header CWS version=9"), std::string::npos) << walk;
    const std::regex layout(
        "FileAttributes flags=0x1b\nSetBackgroundColor 91a7b2\nMetadata length=\\d+\n"
        "DefineBinaryData id=1 reserved=0 data=\\d+\nDefineBinaryData id=3 reserved=0 data=\\d+\n"
        "DefineBinaryData id=2 reserved=0 data=\\d+\nDoABC flags=1 name=frame1 abc=46.16 bytes=7093");
    EXPECT_TRUE(std::regex_search(walk, layout)) << walk;
    EXPECT_NE(walk.find("SymbolClass count=4\n  symbol 0 rec_player\n  symbol 1 rec_player_RawBytes1\n"
                        "  symbol 3 rec_player_RawBytes3\n  symbol 2 rec_player_RawBytes0\nShowFrame\nEnd"),
              std::string::npos)
        << walk;
    EXPECT_EQ(swf_test::Crosscheck(path).substr(0, 6), "agree ");

    const std::string index = hx_test::ReadFile(dir.file("i"));
    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d";
    const std::regex expected(
        "<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\n<!--[^\n]*-->\n<Recording>\n"
        "<Frame  Offset=\"0\" IsKeyFrame=\"true\" CurrentTime=\"" + time + "\" Frame=\"1\"></Frame>\n"
        "<Frame  Frame=\"3\"><call ref=\"x\" foo=\"Y\"></call></Frame>\n"
        "<Frame  Offset=\"0\" IsEndPause=\"true\" IsLastFrame=\"true\" CurrentTime=\"" + time +
        "\" Frame=\"4\"><call ref=\"x\" foo=\"Y\"></call></Frame>\n"
        "<Header NumberFrames=\"6\" FramesPerSecond=\"10\" RecordingStartTime=\"" + time +
        "\" RecordingStopTime=\"" + time + "\">\n<KeyFrames Frame=\"1\"/>\n</Header>\n</Recording>\n");
    EXPECT_TRUE(std::regex_match(index, expected)) << index;
    hx_test::WriteFile(dir.file("i.xml"), index);
    hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(dir.file("i.xml")));
}

}  // namespace
