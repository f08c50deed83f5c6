// The session recorder: the paths of a recording's files, its states and
// their order with the writers (frames closed by the test through the
// movie's own NextFrame), the pointer source connector with a real
// ShowOwnMouseClient, the session-log proxy, the provider slots, the
// Version command and the generic names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Command.h"
#include "LogCapture.h"
#include "PeerConnection.h"
#include "RecordingIndex.h"
#include "SessionLoggingBase.h"
#include "SwfRecorder.h"
#include "TempDir.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"

namespace {

using al::SwfRecorder;
using hx::smart_ptr::Ptr;
using service_layer::InputEvents;
using service_layer::ShowOwnMouseClient;
using service_layer::SWF_Movie;
// A recording-only store: no painting timer outlives the layers above it.
typedef service_layer::WindowTypeStore4Client_w_Recording RecorderTestRoles;
// Manager, Node and the store come from one typedef, so a test that needs another store changes
// only the line above.
typedef RecorderTestRoles::Manager RecorderTestManager;
typedef std::vector<std::string> RecorderTestCommands;

// The window manager with a note of what the recorder's other writers were
// doing when its recording was started and stopped.
class RecorderTestProbeManager : public RecorderTestManager {
public:
    explicit RecorderTestProbeManager(hx::configuration::PropertyStoreInterface& settings)
        : RecorderTestManager(settings, 0xFFFFFFFF) {}
    // The note is taken before the base class runs, so it shows which writers were already running
    // when the manager's own start was called. A "start" note with log 1 and pointer 0 therefore
    // means the log came before the manager and the pointer after it.
    hx::ErrorID StartRecording(const MoviePtr& movie, const std::string& name) override {
        Note("start");
        return RecorderTestManager::StartRecording(movie, name);
    }
    // Noted before the base class stops, so writers that are to outlast the manager must still
    // show as running here.
    hx::ErrorID StopRecording() override {
        Note("stop");
        return RecorderTestManager::StopRecording();
    }
    // Writes the states as plain enum numbers, for example "start log 1 pointer 0", so the
    // expected strings depend on the numeric order of the state enums. Without a recorder nothing
    // is noted.
    void Note(const std::string& what) {
        if (!recorder) return;
        notes.push_back(what + " log " + std::to_string(recorder->GetSessionLog()->GetState()) + " pointer " +
                        std::to_string(recorder->GetPointerRecorder()->GetState()));
    }
    // Not owned. Null until the fixture's constructor has built both objects; after that the
    // manager must not be started or stopped once the recorder is gone, because Note checks only
    // for null.
    const SwfRecorder* recorder = nullptr;
    std::vector<std::string> notes;
};

// True for files and folders alike; any failure of access, such as a missing parent folder, counts
// as not existing.
bool RecorderTestExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A recorder over a window manager with one desktop "main", and a pointer
// client; the recording's frames are closed by the test.
class SwfRecorderTest : public ::testing::Test {
protected:
    // The initialisers lean on the member order below: the manager takes mSettings, the reference
    // is cast from mManagerPtr, and the client takes mServer. Reordering the members would use
    // some of them before they are built.
    SwfRecorderTest()
        : mManagerPtr(new RecorderTestProbeManager(mSettings)),
          mManager(dynamic_cast<RecorderTestProbeManager&>(*mManagerPtr)),
          mServer(new service::remote_control::InputControlServer_unix),
          mClient(mServer),
          mRecorder(new SwfRecorder(nullptr, mSettings)) {
        // The desktop needs a root window with a region before it is added and selected. Its name
        // "main" comes back in the key frame as the argument of AddDesktopFS.
        RecorderTestManager::NodePtr root(new RecorderTestRoles::Node(&mManager));
        hx::Region region(hx::Rect(0, 0, 640, 480));
        root->HandleRpcSetRegion(region);
        std::string name = "main";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour;
        mManager.HandleRpcAddDesktop(name, root, flag, colour);
        mManager.HandleRpcSelectDesktop(name);
        mManager.recorder = mRecorder.get();
    }
    // Released in the destructor's body, while the manager, the pointer client and the settings
    // still exist. A test that ended early with a recording running still has it closed against
    // live objects.
    ~SwfRecorderTest() override { mRecorder.reset(); }

    // The flag is false for folders and true where a test names a file such as p.swf. The folder
    // form ends in a slash when read back.
    hx::io::Path Folder(const std::string& sub = "rec/demo") const { return hx::io::Path(mDir.file(sub), false); }

    // Starts paused, so that the movie's clock can be left out, then
    // resumes: the movie is started with frame 0 not yet closed.
    hx::ErrorID StartManual(const std::string& name = "demo", bool page = false) {
        // Both forms pass true last, which starts paused. The order after that matters: the movie
        // can be fetched once the start has succeeded, its clock must be left out before the
        // resume, and the resume then starts it. With the clock registered, frames would also
        // close on their own and the frame numbers in the tests would no longer hold. The name
        // changes only the file; the folder stays rec/demo.
        const hx::ErrorID error =
            page ? mRecorder->StartRecording(Folder(), name, 10, 1000, hx::io::Path(mDir.file("rec/Utilities/p.swf"), true),
                                             Folder("rec/pages"), mManager, 4, true)
                 : mRecorder->StartRecording(Folder(), name, 10, 1000, mManager, 4, true);
        if (error != hx::NoError) return error;
        mRecorder->GetMovie()->SetClockRegistration(false);
        mRecorder->Pause(false);
        return hx::NoError;
    }
    // Closes the frame being filled, under the movie's lock. The first call closes frame 0 and the
    // second frame 1, the key frame, so what is sent after n calls lands in frame n: after two
    // calls, in frame 2. Needs a started recording, as the movie pointer is used unchecked.
    void Frame() {
        Ptr<SWF_Movie> movie = mRecorder->GetMovie();
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
    }
    // Stops the recording and reads the index of demo.swf.
    std::string StopAndReadIndex(const std::string& name = "demo") {
        // The stop has to come first, since it completes the file that is then read. EXPECT is
        // used because ASSERT returns without a value and cannot stand in a function that returns
        // a string.
        EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
        return swf_test::ReadIndex(mDir.file("rec/demo/" + name + ".swf"), mDir.file("index.xml"));
    }

    // Declared first and so destroyed last: the folder outlives the objects that write into it.
    hx_test::TempDir mDir;
    hx::configuration::MapPropertyStore mSettings;
    hx::smart_ptr::Ptr<service_layer::WindowManagerInterface> mManagerPtr;
    // Refers to the object mManagerPtr owns, giving the tests the probe's notes without a cast.
    RecorderTestProbeManager& mManager;
    Ptr<service::remote_control::InputControlServer> mServer;
    ShowOwnMouseClient mClient;
    std::unique_ptr<SwfRecorder> mRecorder;
};

TEST_F(SwfRecorderTest, PathsOfTheRecordingsFiles) {
    const hx::io::Path folder(mDir.file("a/b/c"), false);
    ASSERT_EQ(mRecorder->StartRecording(folder, "demo", 10, 1000, mManager, 4, true), hx::NoError);
    // The player's folder is a sibling of the recording's folder: for a/b/c it is a/b/Utilities.
    // The movie and the sound lie inside the folder and take the recording's name.
    EXPECT_EQ(mRecorder->GetPlayerFolder().GetPath(), mDir.file("a/b/Utilities/"));
    EXPECT_EQ(mRecorder->GetMoviePath().GetPath(), mDir.file("a/b/c/demo.swf"));
    EXPECT_EQ(mRecorder->GetSoundPath().GetPath(), mDir.file("a/b/c/demo.mp3"));
    // None of a, b and c existed before, so missing parents are made too, and this happens even
    // though the recording was started paused.
    EXPECT_TRUE(RecorderTestExists(mDir.file("a/b/c")));
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);

    // A folder below a regular file.
    hx_test::WriteFile(mDir.file("plain"), "x");
    // Set up before the failing start, so that the message is captured.
    hx_test::LogCapture log(hx::LogError);
    const hx::io::Path bad(mDir.file("plain/rec"), false);
    // The system's errno is handed on as the ErrorID; "plain" is a file, so making a folder below
    // it gives ENOTDIR. The failure must leave neither a movie nor a recording manager behind.
    EXPECT_EQ(mRecorder->StartRecording(bad, "demo", 10, 1000, mManager, 4, false), static_cast<hx::ErrorID>(ENOTDIR));
    EXPECT_TRUE(log.WaitFor("could not create path \"" + mDir.file("plain/rec/") + "\" due to: "));
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Idle);
    EXPECT_FALSE(mRecorder->GetMovie());
    EXPECT_FALSE(mManager.IsRecording());
}

TEST_F(SwfRecorderTest, RefusedStartsMakeNothing) {
    // Zero and a negative rate are refused, and 63 is already too high, while the 10 used
    // elsewhere passes.
    for (int rate : {0, 63, -1}) {
        EXPECT_EQ(mRecorder->StartRecording(Folder(), "demo", rate, 10, mManager, 4, false), hx::hx_WrongParameter);
    }
    // An empty name, a parent reference and a name with a slash are refused, as none of them is a
    // plain file name inside the folder.
    for (const std::string& name : {std::string(""), std::string(".."), std::string("a/b")})
        EXPECT_EQ(mRecorder->StartRecording(Folder(), name, 10, 10, mManager, 4, false), hx::hx_WrongParameter);
    // The arguments are checked before anything is created, so a refused start leaves no folder on
    // disk.
    EXPECT_FALSE(RecorderTestExists(mDir.file("rec")));
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Idle);
    EXPECT_EQ(mRecorder->StopRecording(), hx::sl_WrongState);

    // The movie's file name is taken by a folder: its error, back to Idle,
    // and the writers stopped again.
    ASSERT_EQ(hx::io::CreatePath(mDir.file("rec/demo/demo.swf"), false), 0);
    // Started unpaused, because a paused start does not create the movie file yet and would not
    // meet the folder that has its name. Only failure is expected, not a particular code.
    const hx::ErrorID error = mRecorder->StartRecording(Folder(), "demo", 10, 10, mManager, 4, false);
    EXPECT_NE(error, hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Idle);
    EXPECT_FALSE(mManager.IsRecording());
    EXPECT_EQ(mRecorder->GetSessionLog()->GetState(), al::SessionLoggingSwf::Idle);
    // And it starts once the name is free; a second start is refused.
    ASSERT_EQ(rmdir(mDir.file("rec/demo/demo.swf").c_str()), 0);
    ASSERT_EQ(StartManual(), hx::NoError);
    // The refusal must not disturb the running recording, which the successful stop after it
    // shows.
    EXPECT_EQ(mRecorder->StartRecording(Folder(), "demo", 10, 10, mManager, 4, false), hx::sl_WrongState);
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
    EXPECT_EQ(mRecorder->StopRecording(), hx::sl_WrongState);
}

TEST_F(SwfRecorderTest, PausedStartsResumesAndPauses) {
    // Started paused, stopped: the folder, no movie, no page.
    ASSERT_EQ(mRecorder->StartRecording(Folder(), "demo", 10, 10, hx::io::Path(mDir.file("rec/Utilities/p.swf"), true),
                                        Folder("rec/pages"), mManager, 4, true),
              hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Armed);
    // Pausing a recording that has not begun changes nothing: it stays Armed and does not become
    // Paused.
    mRecorder->Pause(true);
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Armed);
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
    EXPECT_TRUE(RecorderTestExists(mDir.file("rec/demo")));
    EXPECT_FALSE(RecorderTestExists(mDir.file("rec/demo/demo.swf")));
    EXPECT_FALSE(RecorderTestExists(mDir.file("rec/pages/demo.html")));

    // The long form started paused writes the page at the first resume only.
    ASSERT_EQ(StartManual("demo", true), hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Recording);
    ASSERT_TRUE(RecorderTestExists(mDir.file("rec/pages/demo.html")));
    // Removed so that the later check means something: if the second resume wrote the page again,
    // the file would be back.
    ASSERT_EQ(unlink(mDir.file("rec/pages/demo.html").c_str()), 0);
    Frame();  // 0
    Frame();  // 1, key frame
    mRecorder->Pause(false);  // while recording: nothing
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Recording);
    mRecorder->Pause(true);
    // A repeated pause is ignored, so only one pause begin is due for the frame being filled.
    mRecorder->Pause(true);
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Paused);
    // The recorder's state changes at once, but the movie's flag follows only when frame 2 is
    // closed. Code that needs the movie to have stopped must look at the movie and not at the
    // recorder's state.
    EXPECT_FALSE(mRecorder->GetMovie()->mPaused);  // the frame being filled completes first
    Frame();  // 2 carries IsBeginPause
    EXPECT_TRUE(mRecorder->GetMovie()->mPaused);
    // Resuming clears the movie's flag at once, without waiting for a frame. The pause uses up no
    // frame numbers, so the end mark falls on frame 3, right after the begin mark on frame 2.
    mRecorder->Pause(false);
    EXPECT_FALSE(mRecorder->GetMovie()->mPaused);
    EXPECT_FALSE(RecorderTestExists(mDir.file("rec/pages/demo.html")));
    Frame();  // 3 carries IsEndPause
    const std::string index = StopAndReadIndex();
    EXPECT_TRUE(std::regex_search(index, std::regex("<Frame [^>]*IsBeginPause=\"true\"[^>]*Frame=\"2\">")));
    EXPECT_TRUE(std::regex_search(index, std::regex("<Frame [^>]*IsEndPause=\"true\"[^>]*Frame=\"3\">")));
}

TEST_F(SwfRecorderTest, APageThatFailsLeavesTheRecordingRunning) {
    hx_test::WriteFile(mDir.file("plain"), "x");
    // The page's error is returned although the recording has started. A caller must not read an
    // error from this form as "not recording": here the state is Recording and a stop is still
    // needed.
    const hx::ErrorID error =
        mRecorder->StartRecording(Folder(), "demo", 10, 10, hx::io::Path(mDir.file("rec/Utilities/p.swf"), true),
                                  hx::io::Path(mDir.file("plain/pages"), false), mManager, 4, false);
    EXPECT_EQ(error, static_cast<hx::ErrorID>(ENOTDIR));
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Recording);
    EXPECT_TRUE(mManager.IsRecording());
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
    EXPECT_TRUE(RecorderTestExists(mDir.file("rec/demo/demo.swf")));
}

TEST_F(SwfRecorderTest, WritersStartInOrderAndShareTheKeyFrame) {
    // A local object that goes before the fixture's recorder does, so it is taken off the recorder
    // within the test.
    al::SessionLoggingProxy proxy;
    EXPECT_EQ(mRecorder->AddSourceConnector(proxy), hx::NoError);
    zelto::UserInformation user;
    user.mUserHandle = zelto::Handle(5, 1);
    user.mUserName = "alice";
    user.mUserNumber = 7;
    // Added before the recording starts, yet it must appear in key frame 1 as SetUserState with
    // "alice" and 7: what happened earlier reaches the recording as state.
    proxy.AddUserActivity(user, 0, al::SessionLoggingBase::ENTERS_SESSION);
    ASSERT_EQ(StartManual(), hx::NoError);
    EXPECT_TRUE(mManager.IsRecording());
    Frame();
    Frame();  // the first key frame holds every writer's state
    // Called after the key frame was closed, so the command stands alone in frame 2 and can be
    // compared exactly.
    mRecorder->EncodeVersion();
    Frame();
    EXPECT_EQ(mRecorder->RemoveSourceConnector(proxy), hx::NoError);
    // Had this still reached the log, frame 3 would hold a command; the check that frame 3 has no
    // entry depends on it.
    proxy.AddUserActivity(user, 0, al::SessionLoggingBase::LEAVES_SESSION);  // no longer reaches the log
    Frame();
    const swf_test::FrameCommands frames = swf_test::ParseFrames(StopAndReadIndex());
    // Started: session log, window manager, pointer; stopped: window
    // manager first, while the pointer and the log still record.
    EXPECT_EQ(mManager.notes, (RecorderTestCommands{"start log 1 pointer 0", "stop log 1 pointer 1"}));
    EXPECT_EQ(mRecorder->GetSessionLog()->GetState(), al::SessionLoggingSwf::Idle);
    const RecorderTestCommands& key = frames.at(1);
    // Searched for one by one, because the key frame may hold further commands and their order is
    // not part of this test.
    for (const std::string& command :
         {std::string("<call ref=\"fr0\" foo=\"SetUserState\"><arg string=\"alice\"/><arg int=\"7\"/><arg int=\"0x80\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"AddDesktopFS\"><arg string=\"main\"/></call>"),
          std::string("<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"0\"/><arg int=\"0\"/></call>")})
        EXPECT_NE(std::find(key.begin(), key.end(), command), key.end()) << command;
    EXPECT_EQ(frames.at(2), (RecorderTestCommands{"<call ref=\"fr0\" foo=\"Version\"><arg string=\"" +
                                                  SWF_Movie::GetVersion() + "\"/><arg string=\"" +
                                                  SWF_Movie::GetCompatibleVersion() + "\"/></call>"}));
    EXPECT_EQ(frames.count(3), 0u);  // nothing changed
    EXPECT_EQ(SWF_Movie::GetVersion(), "1.89");
    EXPECT_EQ(SWF_Movie::GetCompatibleVersion(), "1.44");
}

TEST_F(SwfRecorderTest, PointerSourceConnector) {
    const std::uint16_t id = mRecorder->GetPointerServiceId();
    EXPECT_EQ(id, 0x3ED4);
    ShowOwnMouseClient other(mServer);
    // With nothing attached, even the right id is answered as unknown.
    EXPECT_EQ(mRecorder->RemoveSourceConnector(id), hx::zelto_ServiceTypeUnknown);
    EXPECT_EQ(mRecorder->AddSourceConnector(&mClient, 0x3ED5), hx::zelto_ServiceTypeNotSupported);
    // Attached while Idle: connected at the start.
    EXPECT_EQ(mRecorder->AddSourceConnector(&mClient, id), hx::NoError);
    // There is one slot for a source, so a second client is refused and the first stays attached.
    EXPECT_EQ(mRecorder->AddSourceConnector(&other, id), hx::zelto_TooManyTransfersReceiving);
    EXPECT_EQ(mRecorder->GetSourceConnector(), &mClient);
    // Removing with a foreign id reports success but leaves the attached client alone, so the
    // result does not tell whether something was removed.
    EXPECT_EQ(mRecorder->RemoveSourceConnector(0x3ED5), hx::NoError);
    EXPECT_EQ(mRecorder->GetSourceConnector(), &mClient);

    auto send = [](ShowOwnMouseClient& client, int x) {
        client.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbNone, hx::Point(x, 0), InputEvents::PV_ARROW, true);
    };
    send(mClient, 1);  // not connected yet
    ASSERT_EQ(StartManual(), hx::NoError);
    Frame();
    Frame();
    // As a signed 16-bit number 0xFFFF is -1, which is the x expected in frame 2.
    send(mClient, 0xFFFF);  // x arrives sign-extended
    Frame();
    EXPECT_EQ(mRecorder->StopRecording(), hx::NoError);
    std::string index = swf_test::ReadIndex(mDir.file("rec/demo/demo.swf"), mDir.file("index1.xml"));
    swf_test::FrameCommands frames = swf_test::ParseFrames(index);
    // The shape is written along with the position because this is the first pointer event that
    // reaches this recording.
    EXPECT_EQ(frames.at(2), (RecorderTestCommands{"<call ref=\"sw0\" foo=\"SetMouseShape\"><arg string=\"PV_ARROW\"/></call>",
                                                  "<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"-1\"/><arg int=\"0\"/></call>"}));

    // Kept across the stop and connected to the fresh pointer recorder.
    EXPECT_EQ(mRecorder->GetSourceConnector(), &mClient);
    // The second recording uses the same name; with the old movie gone, the index read later can
    // only come from the new one.
    ASSERT_EQ(unlink(mDir.file("rec/demo/demo.swf").c_str()), 0);
    ASSERT_EQ(StartManual(), hx::NoError);
    Frame();
    // Sent while frame 1 is being filled, so shape and position 3 are expected among the key
    // frame's commands.
    send(mClient, 3);
    Frame();  // key frame
    // Replaced while recording: the new one is connected at once.
    EXPECT_EQ(mRecorder->RemoveSourceConnector(id), hx::NoError);
    send(mClient, 4);  // no longer recorded
    EXPECT_EQ(mRecorder->AddSourceConnector(&other, id), hx::NoError);
    send(other, 5);
    Frame();
    frames = swf_test::ParseFrames(StopAndReadIndex());
    EXPECT_NE(std::find(frames.at(1).begin(), frames.at(1).end(),
                        "<call ref=\"sw0\" foo=\"SetMouseShape\"><arg string=\"PV_ARROW\"/></call>"),
              frames.at(1).end());
    EXPECT_NE(std::find(frames.at(1).begin(), frames.at(1).end(),
                        "<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"3\"/><arg int=\"0\"/></call>"),
              frames.at(1).end());
    // Only a position is due: the other client sends the same PV_ARROW shape that key frame 1
    // already holds, so the shape is not repeated.
    EXPECT_EQ(frames.at(2),
              (RecorderTestCommands{"<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"5\"/><arg int=\"0\"/></call>"}));
    // The other client is local to this test and is destroyed before the recorder, so it must be
    // detached here.
    EXPECT_EQ(mRecorder->RemoveSourceConnector(id), hx::NoError);
}

TEST_F(SwfRecorderTest, ReleasedWhileRecordingCompletesTheFile) {
    // Not started through StartManual, so the movie keeps its clock and the number of frames is
    // not fixed. The checks below look only for the marks of a completed file.
    ASSERT_EQ(mRecorder->StartRecording(Folder(), "demo", 10, 1000, mManager, 4, false), hx::NoError);
    EXPECT_EQ(mRecorder->GetState(), SwfRecorder::Recording);
    EXPECT_EQ(mRecorder->AddSourceConnector(&mClient, mRecorder->GetPointerServiceId()), hx::NoError);
    // Destroying the recorder has to do the work of a stop: end the manager's recording and write
    // the last frame and the closing tag. The source is still attached at this point.
    mRecorder.reset();
    EXPECT_FALSE(mManager.IsRecording());
    const std::string index = swf_test::ReadIndex(mDir.file("rec/demo/demo.swf"), mDir.file("index.xml"));
    EXPECT_NE(index.find("IsLastFrame=\"true\""), std::string::npos);
    EXPECT_NE(index.find("</Recording>"), std::string::npos);
}

TEST_F(SwfRecorderTest, ProviderSlots) {
    // An empty connector is enough here, as both peer calls are expected to answer "not
    // implemented".
    Ptr<sl::ControlConnector> control;
    al::PeerConnection connection(control);
    EXPECT_EQ(mRecorder->AddPeerConnection(connection, al::ServiceNodeInterface::SEND), hx::zelto_NotImplemented);
    EXPECT_EQ(mRecorder->RemovePeerConnection(connection, al::ServiceNodeInterface::RECEIVE),
              hx::zelto_NotImplemented);
    std::string text;
    int value = 0;
    EXPECT_EQ(mRecorder->SetPropertyAsString("a", "b"), hx::zelto_NotImplemented);
    EXPECT_EQ(mRecorder->GetPropertyAsString("a", text), hx::zelto_NotImplemented);
    EXPECT_EQ(mRecorder->SetPropertyAsInt("a", 1), hx::zelto_NotImplemented);
    EXPECT_EQ(mRecorder->GetPropertyAsInt("a", value), hx::zelto_NotImplemented);
    // Starting and stopping the directions succeeds even while Idle; it is not what begins a
    // recording.
    EXPECT_EQ(mRecorder->StartSending(), hx::NoError);
    EXPECT_EQ(mRecorder->StopSending(), hx::NoError);
    EXPECT_EQ(mRecorder->StartReceiving(), hx::NoError);
    EXPECT_EQ(mRecorder->StopReceiving(), hx::NoError);
    EXPECT_EQ(mRecorder->GetStreamBasedInterface(), mRecorder.get());
    EXPECT_EQ(mRecorder->GetBlockBasedSpInterface(), nullptr);
    mRecorder->EncodeVersion();  // Idle: nothing, no crash
}

TEST(SwfRecorderNameTest, GenericNames) {
    EXPECT_EQ(SwfRecorder::GetGenericName("rec", false, false, false, nullptr), "rec");
    EXPECT_EQ(SwfRecorder::GetGenericName(nullptr, false, false, true, nullptr), "1_89");
    EXPECT_EQ(SwfRecorder::GetGenericName("rec", false, false, false, ""), "rec");
    EXPECT_EQ(SwfRecorder::GetGenericName(nullptr, false, false, false, "x"), "x");
    // The date is matched by its form only, so the test does not depend on when it runs;
    // rec_2031_Mar_05_14_30_09_x would fit.
    const std::string dated = SwfRecorder::GetGenericName("rec", true, false, false, "x");
    EXPECT_TRUE(std::regex_match(dated, std::regex("rec_20[0-9]{2}_[A-Z][a-z]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_x")))
        << dated;
    // The user part: the login name when it has at most 9 characters.
    const std::string login = std::regex_replace(hx_test::CommandOutput("id -un"), std::regex("\\s+$"), "");
    const std::string user = SwfRecorder::GetGenericName("rec", false, true, false, nullptr);
    // For the login "build-1" the name is rec_build_1, since characters other than letters and
    // digits become underscores. A login of ten characters is dropped, but its underscore stays,
    // giving "rec_"; an empty suffix leaves no such trace.
    if (login.size() <= 9)
        EXPECT_EQ(user, "rec_" + std::regex_replace(login, std::regex("[^A-Za-z0-9]"), "_"));
    else
        EXPECT_EQ(user, "rec_");
}

}  // namespace
