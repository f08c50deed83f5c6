// The recording movie: clock arithmetic, start and stop, frame events, the
// frame index and the assembled file read by the walker.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ManagerState.h"
#include "SwfBitmapFixtures.h"

#include "LogCapture.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "delegate/SignalObserver.h"
#include "swf/SWF_Movie.h"
#include "time/LayerTimer.h"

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
    // Runs before the members are destroyed, so the signals are disconnected while the mutex, the
    // condition and the event list still exist.
    ~Listener() { disconnect_all(); }
    void OnFrame(SWF_Movie* movie, SWF_Movie::MovieEventType type) {
        {
            // The mutex is given up before the wake-up and before the call into the movie, so a
            // woken waiter can go on at once and the listener's mutex is never held while the
            // movie works.
            std::lock_guard<std::mutex> guard(mMutex);
            events.push_back(type);
        }
        mArrived.notify_all();
        // The command lands in the frame whose event is being handled. The last-frame event raised
        // by Stop adds it too, which is why an element for the closing frame can carry it.
        if (!command.empty()) movie->AddXMLCommandToFrame(command);
    }
    // Pauses the movie from inside the first frame event it sees.
    void PauseOnce(SWF_Movie* movie, SWF_Movie::MovieEventType) {
        // The slot stays connected after its first call. Without this flag the movie would pause
        // again at the next frame event after every resume.
        if (paused) return;
        paused = true;
        movie->Pause(true);
    }
    // Waits until n events arrived; false after 30 s.
    bool WaitForEvents(std::size_t n) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is checked before sleeping, so events that came before the call count as
        // well, and a spurious wake-up does not end the wait early.
        return mArrived.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= n; });
    }
    // Event types are kept as plain integers so that they compare with literal lists. Tests read
    // the list directly where they close the frames themselves; with a running clock they go
    // through WaitForEvents, which takes the mutex.
    std::vector<int> events;
    std::string command;
    bool paused = false;

private:
    std::mutex mMutex;
    std::condition_variable mArrived;
};

hx::io::Path FolderOf(const hx_test::TempDir& dir) { return hx::io::Path(dir.path() + "/", false); }

TEST(SWF_MovieTest, VersionAndClock) {
    EXPECT_EQ(SWF_Movie::GetVersion(), "1.89");
    EXPECT_EQ(SWF_Movie::GetCompatibleVersion(), "1.44");
    hx_test::TempDir dir;
    struct Case {
        int rate, ticks, fps;
    };
    // The expected values follow from whole-number division of 62, the highest rate accepted. Rate
    // 25 gives 62 / 25 = 2 ticks between frames, and 62 / 2 = 31 frames a second, so the effective
    // rate can be higher than the one asked for. Rate 4 gives 15 ticks and stays at 4.
    for (const Case& c : {Case{1, 62, 1}, Case{4, 15, 4}, Case{5, 12, 5}, Case{10, 6, 10}, Case{12, 5, 12},
                          Case{25, 2, 31}, Case{30, 2, 31}}) {
        hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(c.rate, 4, 10, 1024000, FolderOf(dir)));
        EXPECT_EQ(movie->GetTimerInterval(), c.ticks) << c.rate;
        EXPECT_EQ(movie->GetFrameRate(), c.fps) << c.rate;
    }
    // 0 and 63 lie just outside the accepted range. The constructor takes such a rate without
    // complaint; Start is what refuses it, and it must do so before a file is created.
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
        // The parent folder does not exist, so the file cannot be created. The movie then counts
        // as not started, and the Stop below is answered with a wrong-state error.
        EXPECT_EQ(movie->Start(hx::io::Path(dir.file("missing/r.swf"), true), hx::Point(64, 48)),
                  hx::hx_CouldNotCreateFile);
        EXPECT_TRUE(log.WaitFor("could not swf recording create file due to: "));
        EXPECT_EQ(movie->Stop(), hx::sl_WrongState);
    }
    hx_test::LogCapture log(hx::LogError);
    hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(10, 4, 10, 1024000, FolderOf(dir)));
    movie->SetClockRegistration(false);
    Listener listener(*movie);
    // Added before Start, this command must not reach the recording. The index is matched as a
    // whole further down, so a leftover element would make that match fail.
    movie->AddXMLCommandToFrame("<dropped/>");
    ASSERT_EQ(movie->Start(hx::io::Path(dir.file("r.swf"), true), hx::Point(64, 48)), hx::NoError);
    // A second Start on a running movie is refused and must leave the recording intact: the frames
    // closed below still end up in the file.
    EXPECT_EQ(movie->Start(hx::io::Path(dir.file("r.swf"), true), hx::Point(64, 48)), hx::sl_WrongState);
    {
        // NextFrame is called with the movie's lock held, as the clock does it. One lock spans all
        // four frames here.
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);  // frame 0
        movie->NextFrame(false, false);  // frame 1: the first key frame
        movie->NextFrame(false, false);  // frame 2: nothing written
        // Set after frame 2 has closed, so frame 2 stays without an element while frame 3 gets
        // one. It remains set during Stop and therefore shows up in the last frame too.
        listener.command = "<call ref=\"x\" foo=\"Y\"></call>";
        movie->NextFrame(false, false);  // frame 3
    }
    // Type 2 belongs to the key frame 1 and the two 1s to the ordinary frames 2 and 3; the 0 is
    // the opening event ahead of them. The list is checked before Stop, which would add the
    // last-frame event.
    EXPECT_EQ(listener.events, (std::vector<int>{0, 2, 1, 1}));
    EXPECT_EQ(movie->Stop(), hx::NoError);
    EXPECT_TRUE(log.WaitFor("for embedding into session recording."));
    EXPECT_TRUE(log.WaitFor("could not \"open loader_spinner.swf\" for embedding into recordings"));

    const std::string path = dir.file("r.swf");
    const std::string walk = swf_test::Walk(path, "--extract rec_player_RawBytes0 " + hx_test::ShellQuote(dir.file("i")));
    EXPECT_NE(walk.find("header CWS version=9"), std::string::npos) << walk;
    // Id 2 is the index and stands after id 3, so the ids do not rise in file order. The pattern
    // fixes this order of the tags along with the size of the code block.
    const std::regex layout(
        "FileAttributes flags=0x1b\nSetBackgroundColor 91a7b2\nMetadata length=\\d+\n"
        "DefineBinaryData id=1 reserved=0 data=\\d+\nDefineBinaryData id=3 reserved=0 data=\\d+\n"
        "DefineBinaryData id=2 reserved=0 data=\\d+\nDoABC flags=1 name=frame1 abc=46.16 bytes=7093");
    EXPECT_TRUE(std::regex_search(walk, layout)) << walk;
    // No player file was put into the folder, so the list has no RawBytes2 and RawBytes3 takes id
    // 3. With a player present, as in BitmapsRollOverAndEmbeddedFiles, RawBytes2 takes id 3 and
    // RawBytes3 moves on to 4.
    EXPECT_NE(walk.find("SymbolClass count=4\n  symbol 0 rec_player\n  symbol 1 rec_player_RawBytes1\n"
                        "  symbol 3 rec_player_RawBytes3\n  symbol 2 rec_player_RawBytes0\nShowFrame\nEnd"),
              std::string::npos)
        << walk;
    EXPECT_EQ(swf_test::Crosscheck(path).substr(0, 6), "agree ");

    const std::string index = hx_test::ReadFile(dir.file("i"));
    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d";
    // Frame 2 had no command and so has no element. Stop adds frame 4 after the closed frames 0 to
    // 3, while NumberFrames is expected to be 6, so that value must not be read as the last frame
    // number plus one. The last frame carries IsEndPause although nothing was paused.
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

namespace {

// A started movie without a clock, its frames closed by the test.
struct Manual {
    // With rate 10 and a third argument of 1, key frames fall due 10 frames apart: the first is
    // frame 1, the next can be frame 11. The limit is the sub-movie size past which the movie
    // rolls over to a new one.
    explicit Manual(const hx_test::TempDir& dir, std::uint32_t limit = 1024000, const std::string& name = "m.swf")
        : movie(new SWF_Movie(10, 4, 1, limit, FolderOf(dir))), path(dir.file(name)) {
        movie->SetClockRegistration(false);
        // The movie reads the time through this object's address, so a Manual must stay where it
        // was built while its movie is in use.
        movie->SetTimeSource([this] { return now; });
    }
    hx::ErrorID Start() { return movie->Start(hx::io::Path(path, true), hx::Point(64, 48)); }
    void Frame() {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
    }
    // Runs the clock's callback by hand, under the lock. Unlike Frame, it looks at the time source
    // and may close several frames in one call to catch up.
    void Tick() {
        hx::threading::Lock guard(movie->GetLock());
        SWF_Movie::LayerTimerCallback(movie.get(), 0);
    }
    hx::smart_ptr::Ptr<SWF_Movie> movie;
    std::string path;
    // Counted in microseconds, so one frame at 10 frames a second lasts 100000. It stands still
    // until a test advances it, which makes the number of catch-up frames exact.
    std::uint64_t now = 1000000;
};

std::string Index(const hx_test::TempDir& dir, const std::string& movie) {
    swf_test::Walk(movie, "--extract rec_player_RawBytes0 " + hx_test::ShellQuote(dir.file("index")));
    return hx_test::ReadFile(dir.file("index"));
}

// The attributes of frame n's element, or "" when it has none.
std::string Attributes(const std::string& index, int n) {
    // The index writes two spaces when Frame is the sole attribute, so the group is then empty.
    // With other attributes it begins with a space, as in the text compared for frame 1.
    const std::regex element("<Frame ([^>]*) Frame=\"" + std::to_string(n) + "\">");
    std::smatch match;
    // A missing element gives "none", which keeps it apart from the empty string of an element
    // that has no attribute but its number.
    return std::regex_search(index, match, element) ? match[1].str() : "none";
}

TEST(SWF_MovieTest, CatchUpKeyFramesAndPauses) {
    hx_test::TempDir dir;
    Manual m(dir);
    Listener listener(*m.movie);
    ASSERT_EQ(m.Start(), hx::NoError);
    m.Tick();  // frame 0
    m.now += 3 * 100000 + 1000;  // three frame intervals at 10 frames a second
    m.Tick();  // frame 1 (key) and two catch-up frames
    // Frames 0 to 3 are closed: one by the first tick, then the key frame and two catch-up frames
    // by the second. The count is the number of the next frame, 4.
    EXPECT_EQ(m.movie->mFrameCount, 4);
    EXPECT_EQ(listener.events, (std::vector<int>{0, 2})) << "catch-up frames emit nothing";
    // A desktop selection makes the due key frame at once (interval: 10 frames).
    m.Frame();  // 4: not due yet
    // The interval runs from key frame 1, so the next key frame is due at 1 + 10 = 11. The
    // selection stays pending through frames 5 to 10 and is reset to -1 once frame 11 has used it.
    m.movie->mDesktopSelectionFrame = 4;
    m.Frame();  // 5
    EXPECT_EQ(listener.events.back(), 1) << "not yet due";
    for (int f = 6; f <= 11; ++f) m.Frame();
    EXPECT_EQ(listener.events.back(), 2) << "frame 11: due, and a selection was made";
    EXPECT_EQ(m.movie->mDesktopSelectionFrame, -1);
    m.Frame();  // 12: ordinary again
    EXPECT_EQ(listener.events.back(), 1);
    // A pause asked for inside a frame event marks that frame; the first
    // element after the resume carries IsEndPause.
    listener.command = "<c/>";
    m.movie->mEndFrameSignal.connect(&listener, &Listener::PauseOnce);
    m.Frame();  // 13: pauses
    m.Frame();  // nothing while paused
    EXPECT_EQ(m.movie->mFrameCount, 14);
    // Ten frame intervals pass during the pause. If they counted as missed time, the tick after
    // the resume would close a run of catch-up frames instead of frame 14 alone.
    m.now += 10 * 100000;
    m.movie->Pause(false);
    m.Tick();  // 14: catch-up counts from the resume
    EXPECT_EQ(m.movie->mFrameCount, 15);
    m.movie->Pause(true);
    m.movie->Pause(false);  // no frame between: neither flag
    m.Frame();  // 15
    ASSERT_EQ(m.movie->Stop(), hx::NoError);
    const std::string index = Index(dir, m.path);
    EXPECT_EQ(Attributes(index, 1).substr(0, 30), " Offset=\"0\" IsKeyFrame=\"true\" ");
    EXPECT_EQ(Attributes(index, 2), "none") << index;
    EXPECT_NE(Attributes(index, 11).find("IsKeyFrame"), std::string::npos) << index;
    EXPECT_NE(Attributes(index, 13).find("IsBeginPause=\"true\""), std::string::npos) << index;
    EXPECT_NE(Attributes(index, 14).find("IsEndPause=\"true\""), std::string::npos) << index;
    EXPECT_EQ(Attributes(index, 15), "") << index;
    EXPECT_NE(index.find("<KeyFrames Frame=\"1\"/>\n<KeyFrames Frame=\"11\"/>\n"), std::string::npos) << index;
}

// A pause that begins in a frame with no command, and a resume followed by
// such a frame, still leave their marks in the index.
TEST(SWF_MovieTest, PausesInSilentFramesAreMarked) {
    hx_test::TempDir dir;
    Manual m(dir);
    Listener listener(*m.movie);
    ASSERT_EQ(m.Start(), hx::NoError);
    m.Frame();  // 0
    m.Frame();  // 1, key
    m.Frame();  // 2: silent, no element
    // Connected after frame 2 so that the pause begins in frame 3. The listener's command is empty
    // throughout, so the marks cannot ride on an element that a command would have created.
    m.movie->mEndFrameSignal.connect(&listener, &Listener::PauseOnce);
    m.Frame();  // 3: silent, pauses
    m.Frame();  // nothing while paused
    m.movie->Pause(false);
    m.Frame();  // 4: silent, the first after the resume
    m.Frame();  // 5: silent
    ASSERT_EQ(m.movie->Stop(), hx::NoError);
    const std::string index = Index(dir, m.path);
    // Frames 2 and 5 show that a silent frame normally leaves no element; 3 and 4 have theirs
    // because of the pause marks alone.
    EXPECT_EQ(Attributes(index, 2), "none") << index;
    EXPECT_NE(Attributes(index, 3).find("IsBeginPause=\"true\""), std::string::npos) << index;
    EXPECT_NE(Attributes(index, 4).find("IsEndPause=\"true\""), std::string::npos) << index;
    EXPECT_EQ(Attributes(index, 5), "none") << index;
}

TEST(SWF_MovieTest, BitmapsRollOverAndEmbeddedFiles) {
    hx_test::TempDir dir;
    // The player folder holds a player movie; the working directory of the
    // test has no loading animation.
    const std::string player = "FWS player bytes";
    hx_test::WriteFile(dir.file(SWF_Movie::kPlayerFileName), player);
    // The limit of 1000 is low enough for the pictures of a single frame to exceed it, which
    // forces the roll-over this test looks at.
    Manual m(dir, 1000);
    ASSERT_EQ(m.Start(), hx::NoError);
    // The text-like picture consists of palette tiles throughout, so every tile requested from the
    // palette layer below has content.
    swf_test::PictureBitmap picture(4, 3, false);
    hx::BitArray all(hx::Point(4, 3));
    all.Set(hx::Rect(0, 0, 4, 3));
    m.Frame();
    m.Frame();
    SWF_Movie::ShapeList shapes;
    {
        hx::threading::Lock guard(m.movie->GetLock());
        // The columns repeat, so the same tile is added several times. Each call still makes a new
        // shape, and the returned number goes up by one.
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(m.movie->AddBitmapToFrame(picture.bitmap, hx::Rect(i % 4, 0, i % 4 + 1, 1),
                                                service_layer::bmp_processing::PALETTE_LAYER, all, shapes),
                      i + 1);
        // The second rectangle starts at row 2 and so cuts the first into a band for row 1 and one
        // for row 2. That makes three shapes, and 13 + 3 = 16 entries in total.
        hx::Region region(hx::Rect(0, 1, 2, 3));
        region.AddRect(hx::Rect(3, 2, 4, 3));
        m.movie->AddBitmapToFrame(picture.bitmap, region, service_layer::bmp_processing::PALETTE_LAYER, all, shapes);
    }
    EXPECT_EQ(shapes[0].second, "s2");
    // The names fit two ids per picture, with the shape taking the second: the first shape is 2,
    // the thirteenth 2 * 13 = 26, written in hexadecimal as 1a.
    EXPECT_EQ(shapes[12].second, "s1a") << "the shape takes id 26";
    // The region's rectangles band by band, left to right.
    ASSERT_EQ(shapes.size(), 16u);
    EXPECT_EQ(shapes[13].first, hx::Rect(0, 1, 2, 2));
    EXPECT_EQ(shapes[14].first, hx::Rect(0, 2, 2, 3));
    EXPECT_EQ(shapes[15].first, hx::Rect(3, 2, 4, 3));
    m.Frame();  // rolls the full sub-movie over
    m.Frame();
    ASSERT_EQ(m.movie->Stop(), hx::NoError);

    const std::string index = Index(dir, m.path);
    swf_test::Walk(m.path, "--extract rec_player_RawBytes1 " + hx_test::ShellQuote(dir.file("content")));
    swf_test::Walk(m.path, "--extract rec_player_RawBytes2 " + hx_test::ShellQuote(dir.file("player")));
    EXPECT_EQ(hx_test::ReadFile(dir.file("player")), player);
    const std::string content = hx_test::ReadFile(dir.file("content"));
    std::vector<std::size_t> offsets;
    const std::regex offset("Offset=\"(\\d+)\"");
    // Offsets are kept in index order and may repeat, since several frames can announce the same
    // sub-movie. The last entry therefore belongs to the final sub-movie, which is walked
    // separately below.
    for (std::sregex_iterator it(index.begin(), index.end(), offset), end; it != end; ++it)
        offsets.push_back(std::stoul((*it)[1].str()));
    ASSERT_GE(offsets.size(), 2u) << index;
    for (std::size_t at : offsets) {
        // Stops the test before substr, which would throw for a position beyond the end of the
        // content.
        ASSERT_LT(at + 3, content.size());
        EXPECT_EQ(content.substr(at, 3), "FWS") << at;
        const std::string sub = swf_test::Walk(dir.file("content"), "--at " + std::to_string(at));
        // The same length is expected for a sub-movie with pictures and for the empty last one, so
        // this header field does not tell where a sub-movie ends.
        EXPECT_NE(sub.find("header FWS version=9 length=20000000"), std::string::npos) << sub;
    }
    // The rolled sub-movie ends with ShowFrame and End, the last (empty) one with End only.
    const std::string first = swf_test::Walk(dir.file("content"), "--at 0");
    EXPECT_NE(first.find("PlaceObject3 flags=22,00 depth=0 id=2 instancename=s2\n"), std::string::npos) << first;
    EXPECT_NE(first.find("ShowFrame\nEnd"), std::string::npos) << first;
    const std::string last = swf_test::Walk(dir.file("content"), "--at " + std::to_string(offsets.back()));
    EXPECT_EQ(last.find("ShowFrame"), std::string::npos) << last;
    EXPECT_NE(index.find("IsLastFrame=\"true\""), std::string::npos);
    // Frame 2 filled the sub-movie past its limit: rolled over at that frame's
    // end, its offset is still announced by that frame.
    EXPECT_EQ(Attributes(index, 2), " Offset=\"0\"") << index;
    const std::string walk = swf_test::Walk(m.path);
    EXPECT_NE(walk.find("symbol 1 rec_player_RawBytes1\n  symbol 3 rec_player_RawBytes2\n  symbol 4 "
                        "rec_player_RawBytes3\n  symbol 2 rec_player_RawBytes0\n"),
              std::string::npos)
        << walk;
}

TEST(SWF_MovieTest, MetadataAndPlayerLocations) {
    hx_test::TempDir dir;
    Manual m(dir);
    // A plain http folder is refused and must leave no trace: the metadata tail compared below
    // lists a single location. The https folder further down is accepted and becomes the second
    // location.
    EXPECT_EQ(m.movie->SetPlayerWebFolder("http://example.invalid/p/"), hx::hx_WrongParameter);
    ASSERT_EQ(m.Start(), hx::NoError);
    const std::string tail = std::string("<metadata>\t<playerlocations>\t\t<location>../Utilities/") +
                             SWF_Movie::kPlayerFileName + "</location>\t</playerlocations>\t<audiodatapath>" +
                             "</audiodatapath></metadata>";
    const std::string metadata = m.movie->GetMetadata();
    EXPECT_EQ(metadata.substr(metadata.size() - tail.size()), tail);
    EXPECT_NE(metadata.find(std::string("<!-- ")), std::string::npos);
    EXPECT_NE(metadata.find(hx::SOURCE_REVISION_NUMBER), std::string::npos);
    hx_test::WriteFile(dir.file("meta.xml"), metadata);
    hx_test::CommandOutput("xmllint --noout " + hx_test::ShellQuote(dir.file("meta.xml")));
    m.movie->Stop();

    Manual web(dir, 1024000, "w.swf");
    EXPECT_EQ(web.movie->SetPlayerWebFolder("https://example.invalid/p"), hx::NoError);
    ASSERT_EQ(web.Start(), hx::NoError);
    // The folder was given without a closing slash, so the slash before the file name has to be
    // added by the movie.
    EXPECT_NE(web.movie->GetMetadata().find(std::string("</location>\t\t<location>https://example.invalid/p/") +
                                            SWF_Movie::kPlayerFileName + "</location>\t</playerlocations>"),
              std::string::npos);
    web.movie->Stop();
}

// Write errors reach Stop; a released movie is stopped with its clock running.
TEST(SWF_MovieTest, WriteErrorsAndRelease) {
    hx_test::TempDir dir;
    hx::smart_ptr::Ptr<SWF_Movie> full(new SWF_Movie(10, 4, 10, 1024000, FolderOf(dir)));
    full->SetClockRegistration(false);
    // On Linux this device can be opened, but writing to it fails for lack of space. So Start
    // succeeds and the error has to be kept until Stop can report it.
    ASSERT_EQ(full->Start(hx::io::Path("/dev/full", true), hx::Point(64, 48)), hx::NoError);
    EXPECT_EQ(full->Stop(), hx::hx_CouldNotWriteFile);

    {
        hx::smart_ptr::Ptr<SWF_Movie> running(new SWF_Movie(30, 4, 10, 1024000, FolderOf(dir)));
        // Declared after the movie and so destroyed before it: the listener is already
        // disconnected when the release of the movie stops the recording.
        Listener listener(*running);
        ASSERT_EQ(running->Start(hx::io::Path(dir.file("released.swf"), true), hx::Point(64, 48)), hx::NoError);
        ASSERT_TRUE(listener.WaitForEvents(4)) << "the clock closes frames";
    }  // released without Stop: the file is complete
    const std::string walk = swf_test::Walk(dir.file("released.swf"));
    EXPECT_NE(walk.find("ShowFrame\nEnd"), std::string::npos) << walk;
}

}  // namespace

namespace {

// Who was called in which layer-timer tick, in call order.
class ClockTrace : public hx::delegate::comfort::CallBack {
public:
    ~ClockTrace() { disconnect_all(); }
    void Add(const std::string& who) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            // Calls made within one layer-timer tick store the same tick number, which is what
            // TickOf groups by.
            calls.emplace_back(hx::LayerTimer::GetSingletonPtr()->GetTickCount(), who);
        }
        mArrived.notify_all();
    }
    void OnFrame(SWF_Movie*, SWF_Movie::MovieEventType) { Add("movie"); }
    std::size_t Count(const std::string& who) {
        std::lock_guard<std::mutex> guard(mMutex);
        return countLocked(who);
    }
    // Waits until who was called n times; false after 30 s.
    bool WaitFor(const std::string& who, std::size_t n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mArrived.wait_for(lock, std::chrono::seconds(30), [&] { return countLocked(who) >= n; });
    }
    // Everything called in the tick of who's n-th call (counted from 0).
    std::vector<std::string> TickOf(const std::string& who, std::size_t n) {
        std::lock_guard<std::mutex> guard(mMutex);
        // The countdown moves on matching names only: for the third "movie" call, n goes 2, 1, 0
        // and the search stops there. With too few calls the tick would stay 0, so callers wait
        // for the call first.
        unsigned int tick = 0;
        for (const auto& call : calls)
            if (call.second == who && n-- == 0) {
                tick = call.first;
                break;
            }
        std::vector<std::string> inTick;
        for (const auto& call : calls)
            if (call.first == tick) inTick.push_back(call.second);
        return inTick;
    }
    std::vector<std::pair<unsigned int, std::string>> calls;

private:
    // The caller must hold the mutex, as Count and WaitFor do; taking it here again would lock up.
    std::size_t countLocked(const std::string& who) const {
        std::size_t n = 0;
        for (const auto& call : calls) n += call.second == who;
        return n;
    }
    std::mutex mMutex;
    std::condition_variable mArrived;
};

// A timer of every tick beside the movie's clock; may write the profile dump
// once, on the timer thread where the dump reads the timers.
struct ClockNeighbour {
    ClockNeighbour(ClockTrace& trace, unsigned int order) : trace(trace), tag("order " + std::to_string(order)) {
        // The timer keeps this object's address, so the object must not move and has to kill the
        // timer before it goes away. An interval of 1 means a call in every tick.
        id = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, order, &Called, this, 1,
                                                                nullptr, tag);
    }
    ~ClockNeighbour() { hx::LayerTimer::GetSingletonPtr()->KillTimer(id, nullptr); }
    static void Called(void* argument, const unsigned long long&) {
        ClockNeighbour& self = *static_cast<ClockNeighbour*>(argument);
        self.trace.Add(self.tag);
        // Reading and clearing the flag in one step gives one dump per request, although this runs
        // in every tick.
        if (self.dump.exchange(false)) hx::LayerTimer::DumpProfile(hx::LayerTimer::GetSingletonPtr(), 0);
    }
    ClockTrace& trace;
    std::string tag;
    std::atomic<bool> dump{false};
    unsigned int id;
};

TEST(SWF_MovieTest, TheClockIsAMiddleTimerOfOrder16CalledUnderTheMovieLock) {
    hx_test::TempDir dir;
    ClockTrace trace;
    ClockNeighbour before(trace, 15);
    ClockNeighbour after(trace, 17);
    hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(30, 4, 10, 1024000, FolderOf(dir)));
    // The last-frame signal is left out, so the trace holds frames closed while the clock runs and
    // nothing from Stop.
    movie->mEndFrameSignal.connect(&trace, &ClockTrace::OnFrame);
    movie->mFirstFrameSignal.connect(&trace, &ClockTrace::OnFrame);
    ASSERT_EQ(movie->Start(hx::io::Path(dir.file("clock.swf"), true), hx::Point(64, 48)), hx::NoError);

    ASSERT_TRUE(trace.WaitFor("movie", 3)) << "the clock closes frames";
    // The movie's third call is seen while its tick may still be running. Waiting for one more
    // call of order 17 makes sure that tick is complete; otherwise its last entry could be missing
    // from the comparison.
    ASSERT_TRUE(trace.WaitFor("order 17", trace.Count("order 17") + 1)) << "the third frame's tick has ended";
    EXPECT_EQ(trace.TickOf("movie", 2), (std::vector<std::string>{"order 15", "movie", "order 17"}))
        << "between the middle timers of order 15 and 17";

    std::size_t frames = 0;
    {
        hx::threading::Lock guard(movie->GetLock());
        // Counted after the lock is taken, so no frame can slip in between. Six more calls of
        // order 15 cover three frame intervals of 62 / 30 = 2 ticks, and they also show that the
        // timer thread is not blocked by the held lock.
        frames = trace.Count("movie");
        ASSERT_TRUE(trace.WaitFor("order 15", trace.Count("order 15") + 6));
        EXPECT_EQ(trace.Count("movie"), frames) << "no frame closes while the movie's lock is held";
    }
    EXPECT_TRUE(trace.WaitFor("movie", frames + 1)) << "the clock goes on once the lock is free";

    // The capture has to exist before the dump is requested, because the timer thread may write it
    // at the very next tick.
    hx_test::LogCapture log(hx::LogProfile);
    after.dump = true;
    EXPECT_TRUE(log.WaitFor("relative usage by \"service_layer::SWF_Movie::Start (Line 275)\""));
    EXPECT_EQ(movie->Stop(), hx::NoError);
}

}  // namespace
