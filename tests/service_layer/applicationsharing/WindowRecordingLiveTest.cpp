// The recording layers on the live path: a sharing manager's own changes
// and the same changes received by a viewer record the same commands; and
// frames closed by the movie's clock on the timer thread while handlers
// run and the recording is paused and stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecordingIndex.h"
#include "TempDir.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "delegate/SignalObserver.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording LiveAllRoles;
typedef LiveAllRoles::Manager LiveSharer;
typedef LiveSharer::NodePtr LiveNodePtr;
typedef WindowTypeStore4Client_w_Recording::Manager LiveViewer;
// Names the painting base of LiveSharer, so that a plain reference conversion gives the test
// access to that layer's mCollector.
typedef WindowManagerPainting<WindowManagerClient<LiveAllRoles>> LiveSharerPainting;

// The test changes the sharer alone; the viewer gets the same changes through the sink. Both
// movies close their frames in step, so a change must appear under the same frame number on both
// sides.
TEST(WindowRecordingLive, TheSharingSideAndItsViewerRecordTheSameCommands) {
    hx_test::TempDir dir;
    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr sharerPtr = WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    WindowManager::ManagerPtr viewerPtr = WindowManager::CreateClient_w_Recording(settings, 0xFFFFFFFF);
    // A cast to a reference throws std::bad_cast when the factory returns another manager type, so
    // a wrong combination of layers ends the test here.
    LiveSharer& sharer = dynamic_cast<LiveSharer&>(*sharerPtr);
    LiveViewer& viewer = dynamic_cast<LiveViewer&>(*viewerPtr);
    sharer.PausePaint(true);  // the painting collector keeps what it counts
    swf_test::ManualMovie sharerMovie(dir, "sharer.swf");
    swf_test::ManualMovie viewerMovie(dir, "viewer.swf");
    ASSERT_EQ(sharerMovie.Start(), hx::NoError);
    ASSERT_EQ(viewerMovie.Start(), hx::NoError);
    ASSERT_EQ(sharer.StartRecording(sharerMovie.movie, "sw0"), hx::NoError);
    ASSERT_EQ(viewer.StartRecording(viewerMovie.movie, "sw0"), hx::NoError);
    // The sink is connected while neither side holds a desktop, so the viewer starts level with
    // the sharer and follows from the first AddDesktop on.
    sharer.ConnectSink(sharer.GetChannelId(), viewer);
    sharer.ActivateModelSharing(true);
    auto frame = [&] {
        sharerMovie.Frame();
        viewerMovie.Frame();
    };
    // The node gets its z value, region and state before it is attached, so the later AddDesktop
    // or AddChild brings a finished node into the shared tree.
    auto node = [&](const hx::Rect& area, std::int32_t z) {
        LiveNodePtr n(new LiveAllRoles::Node(&sharer));
        n->mProperties.mZValue = z;
        n->SetRegion(hx::Region(area));
        n->SetShowState(WindowNodeInterface::SHOW_CONTENT);
        return n;
    };

    frame();  // the first key frame: no desktop yet
    LiveNodePtr root = node(hx::Rect(0, 0, 800, 600), 0);
    sharer.AddDesktop("main", root, 0, 0x00FF00);
    sharer.SelectDesktop("main");
    frame();
    LiveNodePtr a = node(hx::Rect(0, 0, 200, 100), 2);
    root->AddChild(a);
    frame();
    LiveSharerPainting& painting = sharer;
    // Taken just before the two changes below. They need only raise the count, so the check does
    // not depend on how much one change adds.
    const int paintedChanges = painting.mCollector.mChangeCount.get();
    a->Move(hx::Point(30, 40));
    root->SetFillColor(0x123456);
    EXPECT_GT(painting.mCollector.mChangeCount.get(), paintedChanges) << "the painting layer still counts";
    frame();
    a->SetContent(WindowContentPtr(new LiveAllRoles::BmpContent(&sharer)));
    // The arguments are offset and factor for one channel after another. Only the last offset, the
    // 40 for alpha, differs from the neutral filter.
    a->SetColorFilter(hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 40, 1.0f));
    frame();
    LiveNodePtr b = node(hx::Rect(5, 5, 15, 15), 7);
    root->AddChild(b);
    // Moves b from z 7 to z 1, which puts its value below the 2 of its sibling a.
    root->SetZOrder(b->mProperties.mNodeId, 1);
    frame();
    root->RemoveChild(b->mProperties.mNodeId);
    a->SetContent(WindowContentPtr());
    frame();
    sharer.AddDesktop("other", node(hx::Rect(0, 0, 10, 10), 0), 0, 0);
    frame();
    sharer.SelectDesktop("other");
    frame();
    frame();  // the key frame that a new selection brings
    sharer.RemoveDesktop("other");
    frame();

    // The recordings end while both movies still run and the sides are still connected; the movies
    // are stopped afterwards to get their commands by frame.
    EXPECT_EQ(sharer.StopRecording(), hx::NoError);
    EXPECT_EQ(viewer.StopRecording(), hx::NoError);
    sharer.DisconnectAll(sharer.GetChannelId());
    const swf_test::FrameCommands sharerFrames = sharerMovie.Stop();
    const swf_test::FrameCommands viewerFrames = viewerMovie.Stop();
    // Each side numbers its generated names in a map of its own. The maps outlive the loop, so a
    // name that returns in a later frame can keep its number and differing names can still compare
    // equal.
    std::map<std::string, int> sharerNames, viewerNames;
    for (const auto& entry : sharerFrames) {
        ASSERT_EQ(viewerFrames.count(entry.first), 1u) << "frame " << entry.first;
        EXPECT_EQ(swf_test::NumberNames(entry.second, sharerNames),
                  swf_test::NumberNames(viewerFrames.at(entry.first), viewerNames))
            << "frame " << entry.first;
    }
    // The loop above walks the sharer's frames, so a frame that only the viewer has shows up here
    // and not there.
    EXPECT_EQ(sharerFrames.size(), viewerFrames.size());
    // Eleven frames are closed above, and at least ten of them must appear in the result.
    EXPECT_GE(sharerFrames.size(), 10u) << "every step recorded something";
    const std::string index = sharerMovie.Index();
    // Two empty recordings would also be equal, so the index must hold these commands. The quote
    // after RemoveDesktop keeps the RemoveDesktops of a key frame from matching in its place.
    for (const char* command : {"AddDesktopFS", "SelectDesktop", "RemoveDesktop\"", "AddChildFS", "RemoveChild",
                                "SetPosFS", "SetFillColor", "SetColorFilterFS", "CreateBmpContent", "ClearBmpContent",
                                "SetZOrder"})
        EXPECT_NE(index.find(command), std::string::npos) << command;
}

// Counts the movie's end-frame events.
class FrameCounter : public hx::delegate::comfort::CallBack {
public:
    explicit FrameCounter(SWF_Movie& movie) { movie.mEndFrameSignal.connect(this, &FrameCounter::OnFrame); }
    // The body of a destructor runs before the members are destroyed, so the slot is disconnected
    // while mMutex and mArrived still exist.
    ~FrameCounter() { disconnect_all(); }
    void OnFrame(SWF_Movie*, SWF_Movie::MovieEventType) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            ++mFrames;
        }
        // Notifies after the guard is released, so a woken waiter does not run straight into a
        // locked mutex.
        mArrived.notify_all();
    }
    // Waits for n more frames; false after 30 s.
    bool WaitForMore(int n) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The target is fixed under the lock, so frames counted earlier do not help: with mFrames
        // at 5 and n at 2 the wait ends at 7.
        const int target = mFrames + n;
        return mArrived.wait_for(lock, std::chrono::seconds(30), [&] { return mFrames >= target; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mArrived;
    int mFrames = 0;
};

// The timer thread records frames (movie lock, then domain lock, then the
// collector's) while another thread moves a node under the domain lock and
// the test thread pauses, resumes, stops and starts the recording.
TEST(WindowRecordingLive, StopAndPauseWhileTheTimerThreadRecords) {
    hx_test::TempDir dir;
    hx::configuration::MapPropertyStore settings;
    LiveViewer manager(settings, 0xFFFFFFFF);
    LiveViewer::NodePtr root(new WindowTypeStore4Client_w_Recording::Node(&manager));
    LiveViewer::NodePtr moving(new WindowTypeStore4Client_w_Recording::Node(&manager));
    {
        hx::threading::Lock lock(manager.GetDomainLock());
        hx::Region region(hx::Rect(0, 0, 100, 100));
        root->HandleRpcSetRegion(region);
        moving->HandleRpcSetRegion(region);
        std::uint8_t shown = WindowNodeInterface::SHOW_CONTENT;
        root->HandleRpcSetShowState(shown);
        root->HandleRpcAddChild(moving);
        std::string name = "d";
        std::uint8_t flag = 0;
        hx::RGBQUAD colour;
        manager.HandleRpcAddDesktop(name, root, flag, colour);
        manager.HandleRpcSelectDesktop(name);
    }
    hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(62, 4, 10, 1024000, hx::io::Path(dir.path() + "/", false)));
    // Connected before the movie starts, so the first frame is counted too; declared after the
    // movie, so it is destroyed first.
    FrameCounter frames(*movie);
    ASSERT_EQ(movie->Start(hx::io::Path(dir.file("live.swf"), true), hx::Point(100, 100)), hx::NoError);
    ASSERT_EQ(manager.StartRecording(movie, "sw0"), hx::NoError);

    constexpr int kMoves = 3000;
    std::atomic<bool> moved(false);
    std::thread mover([&] {
        for (int i = 1; i <= kMoves; ++i) {
            // The lock is taken anew for each move. Held around the whole loop, it would keep the
            // timer thread from recording until the last move was done.
            hx::threading::Lock lock(manager.GetDomainLock());
            hx::Point at(i, i);
            moving->HandleRpcMove(at);
        }
        moved = true;
    });
    int rounds = 0;
    // The minimum of four rounds holds even if the mover finishes at once: round 3 stops and
    // restarts the recording, and round 4 pauses and resumes the restarted one.
    while (!moved.load() || rounds < 4) {
        ASSERT_TRUE(frames.WaitForMore(1)) << "the clock stopped";
        EXPECT_EQ(manager.PauseRecording(true), hx::NoError);
        EXPECT_EQ(manager.PauseRecording(false), hx::NoError);
        if (++rounds % 3 == 0) {
            EXPECT_EQ(manager.StopRecording(), hx::NoError);
            EXPECT_EQ(manager.StartRecording(movie, "sw0"), hx::NoError);
        }
    }
    mover.join();
    // The mover has ended. A frame already being closed may have missed the last move, so a second
    // one is awaited before the recording stops.
    ASSERT_TRUE(frames.WaitForMore(2));
    EXPECT_EQ(manager.StopRecording(), hx::NoError);
    ASSERT_EQ(movie->Stop(), hx::NoError);
    const std::string index = swf_test::ReadIndex(dir.file("live.swf"), dir.file("index"));
    const std::string last = "<arg string=\"" + std::to_string(kMoves) + "," + std::to_string(kMoves) + "\"/>";
    // The last SetPosFS belongs to the moving node even if a key frame came last, because a key
    // frame writes the parent's position before the child's. The text right after that tag's
    // closing bracket must be the argument 3000,3000.
    const std::size_t at = index.rfind("foo=\"SetPosFS\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(index.compare(index.find('>', at) + 1, last.size(), last), 0)
        << "the last move was recorded: " << index.substr(at);
}

}  // namespace
