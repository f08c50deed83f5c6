// The SWF session log: its commands in a real recording's frame index (read
// back by the SWF walker), key frames, pauses, and reports from many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SessionLoggingSwf.h"
#include "SwfTestSupport.h"
#include "TempDir.h"

using al::SessionLoggingBase;
using al::SessionLoggingSwf;
using hx::smart_ptr::Ptr;
using service_layer::SWF_Movie;

namespace {

zelto::UserInformation User(const std::string& name, std::uint32_t first, std::uint32_t second, std::int32_t number) {
    zelto::UserInformation user;
    user.mUserHandle = zelto::Handle(first, second);
    user.mUserName = name;
    user.mUserNumber = number;
    return user;
}

// The expected text of one user's command. The name goes in as it is, so it must need no XML
// escaping, and bits must be spelled just as the log writes them, such as 0x80.
std::string State(const std::string& name, int number, const char* bits) {
    return "<call ref=\"fr0\" foo=\"SetUserState\"><arg string=\"" + name + "\"/><arg int=\"" +
           std::to_string(number) + "\"/><arg int=\"" + bits + "\"/></call>";
}

const std::string kReset = "<call ref=\"fr0\" foo=\"ResetUsers\"></call>";
// The text must be given already escaped, as it should appear in the index.
std::string Comment(const std::string& text) {
    return "<call ref=\"fr0\" foo=\"SessionComment\"><arg string=\"" + text + "\"/></call>";
}

// A recording whose frames the test closes; Finish gives the frame index.
class Recording {
public:
    explicit Recording(SessionLoggingSwf& log) : mMovie(new SWF_Movie(10, 4, 1000, 1024000, hx::io::Path(mDir.path() + "/", false))) {
        // Without the clock, frames close only when the test calls Frame, which keeps the frame
        // numbers predictable. The movie is started before the log is attached to it.
        mMovie->SetClockRegistration(false);
        EXPECT_EQ(mMovie->Start(hx::io::Path(mDir.file("r.swf"), true), hx::Point(32, 32)), hx::NoError);
        EXPECT_EQ(log.StartRecording(mMovie), hx::NoError);
    }
    void Frame() {
        // NextFrame is called with the movie's lock held, since other threads may be reporting to
        // the log at the same time.
        hx::threading::Lock guard(mMovie->GetLock());
        mMovie->NextFrame(false, false);
    }
    // The text of frame element n ("" when the frame left none).
    std::string Finish() {
        // The movie is stopped first so that the walker reads a finished file; the index it
        // extracts is kept for FrameText.
        mMovie->Stop();
        swf_test::Walk(mDir.file("r.swf"), "--extract rec_player_RawBytes0 " + hx_test::ShellQuote(mDir.file("i")));
        mIndex = hx_test::ReadFile(mDir.file("i"));
        return mIndex;
    }
    std::string FrameText(int n) const {
        // This searches the text stored by Finish, so Finish must come first. The closing quote is
        // part of the tag, so frame 1 does not match frame 10.
        const std::string tag = "Frame=\"" + std::to_string(n) + "\">";
        const std::size_t at = mIndex.find(tag);
        if (at == std::string::npos) return "";
        const std::size_t from = at + tag.size();
        return mIndex.substr(from, mIndex.find("</Frame>", from) - from);
    }
    const Ptr<SWF_Movie>& Movie() const { return mMovie; }

private:
    // The folder is declared before the movie because the movie's initialiser uses its path; it is
    // also destroyed after it.
    hx_test::TempDir mDir;
    Ptr<SWF_Movie> mMovie;
    std::string mIndex;
};

TEST(SessionLoggingSwfTest, CommandsOfOrdinaryAndKeyFrames) {
    Ptr<SessionLoggingSwf> log(new SessionLoggingSwf("fr0"));
    // Reported while Idle: written at the first frame end of the recording.
    log->AddUserActivity(User("alice", 5, 1, 7), 0, SessionLoggingBase::ENTERS_SESSION);
    Recording rec(*log);
    // A log already attached to a recording refuses another start, even with the same movie.
    EXPECT_EQ(log->StartRecording(rec.Movie()), hx::sl_WrongState);
    rec.Frame();  // 0
    rec.Frame();  // 1: key frame
    log->AddUserActivity(User("alice", 5, 1, 7), 0, SessionLoggingBase::LEAVES_SESSION);
    // Handles ordered by their first word, unsigned: 0xFFFFFFF0 after 5.
    log->AddUserActivity(User("zed", 0xFFFFFFF0u, 0, 9), 0, SessionLoggingBase::ENTERS_SESSION);
    // Bob shares the first handle word 5 with alice, so the second word decides: 0 puts him before
    // her 1. Starting and stopping the show leaves 0x0, but as a new user he is still written.
    log->AddUserActivity(User("bob", 5, 0, 8), 0, SessionLoggingBase::START_SHOW);
    log->AddUserActivity(User("bob", 5, 0, 8), 0, SessionLoggingBase::STOP_SHOW);
    log->AddSessionDescription("title", "a < b & c\nd", 0);
    rec.Frame();  // 2
    rec.Frame();  // 3: nothing changed
    // A written user with two reports in one frame keeps both.
    log->AddUserActivity(User("zed", 0xFFFFFFF0u, 0, 9), 0, SessionLoggingBase::START_REMOTE_CONTROLLING);
    log->AddUserActivity(User("zed", 0xFFFFFFF0u, 0, 9), 0, SessionLoggingBase::START_SHOW);
    log->AddUserActivity(User("zed", 0xFFFFFFF0u, 0, 9), 0, SessionLoggingBase::ENTER_SERVICE);
    rec.Frame();  // 4
    rec.Finish();
    EXPECT_EQ(rec.FrameText(1), kReset + State("alice", 7, "0x80") + Comment(""));
    // An ordinary frame has no reset and carries only changes. Alice is here because leaving
    // turned her 0x80 into 0x180; the earlier bit stays set.
    EXPECT_EQ(rec.FrameText(2), State("bob", 8, "0x0") + State("alice", 7, "0x180") + State("zed", 9, "0x80") +
                                    Comment("a &lt; b &amp; c&#x0a;d"));
    EXPECT_EQ(rec.FrameText(3), "");
    // The 0x80 from frame 2 is kept and the reports of this frame together add 0x05; bob and alice
    // did not change and are absent.
    EXPECT_EQ(rec.FrameText(4), State("zed", 9, "0x85"));

    // The log can still be stopped normally after Finish has stopped the movie; from then on,
    // stopping and pausing are refused.
    EXPECT_EQ(log->StopRecording(), hx::NoError);
    EXPECT_EQ(log->StopRecording(), hx::sl_WrongState);
    EXPECT_EQ(log->PauseRecording(true), hx::sl_WrongState);

    // A second recording starts with the users already known.
    Recording again(*log);
    again.Frame();
    again.Frame();
    log->StopRecording();
    again.Finish();
    // The key frame of the new file repeats each known user with the latest bits, and the latest
    // comment, though nothing was reported since the first recording.
    EXPECT_EQ(again.FrameText(1), kReset + State("bob", 8, "0x0") + State("alice", 7, "0x180") +
                                      State("zed", 9, "0x85") + Comment("a &lt; b &amp; c&#x0a;d"));
}

TEST(SessionLoggingSwfTest, ReportsWhilePausedAppearAfterTheResume) {
    Ptr<SessionLoggingSwf> log(new SessionLoggingSwf("fr0"));
    Recording rec(*log);
    rec.Frame();
    rec.Frame();
    EXPECT_EQ(log->PauseRecording(true), hx::NoError);
    // Pausing twice is accepted, unlike a second start or stop.
    EXPECT_EQ(log->PauseRecording(true), hx::NoError);
    log->AddUserActivity(User("ann", 1, 1, 1), 0, SessionLoggingBase::ENTERS_SESSION);
    rec.Frame();  // 2: the log does not listen
    EXPECT_EQ(log->PauseRecording(false), hx::NoError);
    rec.Frame();  // 3
    log->StopRecording();
    rec.Finish();
    EXPECT_EQ(rec.FrameText(2), "");
    // The report made during the pause is written at the first frame end after it. There is no
    // reset before it, so the resume does not force a key frame.
    EXPECT_EQ(rec.FrameText(3), State("ann", 1, "0x80"));
}

// Reports from four threads while frames close and the log is started,
// paused and stopped: every user reaches the movie (ThreadSanitizer clean).
TEST(SessionLoggingSwfTest, ReportsFromManyThreadsAreNotLost) {
    Ptr<SessionLoggingSwf> log(new SessionLoggingSwf("fr0"));
    Recording rec(*log);
    std::atomic<bool> stop(false);
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by copy, since the loop changes t while the threads run.
        reporters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Names are unique across threads: thread 3 with i = 7 reports u307, with handle
                // (3, 7) and number 7.
                log->AddUserActivity(User("u" + std::to_string(t * 100 + i), static_cast<std::uint32_t>(t), i, i), 0,
                                     SessionLoggingBase::ENTERS_SESSION);
                log->AddSessionDescription("t", "c" + std::to_string(i), 0);
            }
        });
    }
    std::thread switcher([&] {
        while (!stop.load()) {
            log->PauseRecording(true);
            log->PauseRecording(false);
        }
    });
    for (int f = 0; f < 40; ++f) rec.Frame();
    // The reporters are joined before the switcher is told to stop, so pausing and resuming goes
    // on through all of their reports.
    for (std::thread& t : reporters) t.join();
    stop = true;
    switcher.join();
    log->PauseRecording(false);
    // These frames close after the last report with the log resumed, so anything still waiting has
    // a frame end at which it can be written.
    rec.Frame();
    rec.Frame();
    log->StopRecording();
    const std::string index = rec.Finish();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i) {
            // Which frame a user lands in depends on timing, so the whole index is searched. Each
            // user is reported once, so the bits are exactly 0x80.
            const std::string user = State("u" + std::to_string(t * 100 + i), i, "0x80");
            ASSERT_NE(index.find(user), std::string::npos) << user;
        }
}

}  // namespace
