// Pointer recording: the recorder's registration on the shared-pointer
// channel, its command texts, what each frame writes (read back from a real
// movie's frame index), calls sent by a real ShowOwnMouseClient, the states,
// and received calls racing frame ends.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RecordingIndex.h"
#include "TempDir.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "remote_control/ShowOwnMouseSwf.h"

namespace {

using hx::smart_ptr::Ptr;
using service::remote_control::InputControlServer;
using service::remote_control::InputControlServer_unix;
using service_layer::InputEvents;
using service_layer::ShowOwnMouseClient;
using service_layer::ShowOwnMouseSwf;
using swf_test::FrameCommands;
using swf_test::ManualMovie;
typedef std::vector<std::string> PointerRecCommands;

std::string PointerRecPos(int x, int y) {
    return "<call ref=\"sw0\" foo=\"SetMousePos\"><arg int=\"" + std::to_string(x) + "\"/><arg int=\"" +
           std::to_string(y) + "\"/></call>";
}
std::string PointerRecShape(const std::string& name) {
    return "<call ref=\"sw0\" foo=\"SetMouseShape\"><arg string=\"" + name + "\"/></call>";
}

// Hands the recorder one call as the channel does: under its domain lock.
void PointerRecCall(ShowOwnMouseSwf& recorder, int x, int y, unsigned char shape) {
    hx::threading::Lock guard(recorder.GetDomainLock());
    unsigned long long time = 0;
    zelto::Handle first(0xFFFFFFFFu, 0xFFFFFFFFu);
    zelto::Handle second(0xFFFFFFFFu, 0xFFFFFFFFu);
    hx::Point position(x, y);
    InputEvents::MODIFIERS modifiers = InputEvents::rfbNone;
    recorder.HandleRcpShowOwnMouse(time, first, second, shape, position, modifiers);
}

TEST(PointerRecordingTest, SharesThePointerClassAndNamesItsCommands) {
    Ptr<InputControlServer> server(new InputControlServer_unix);
    ShowOwnMouseClient client(server);
    ShowOwnMouseSwf recorder("sw0");
    EXPECT_EQ(recorder.GetClassId(), client.GetClassId());
    EXPECT_EQ(recorder.GetChannelId(), 0x3ED4);
    EXPECT_EQ(recorder.GetName(), "sw0");
    EXPECT_EQ(ShowOwnMouseSwf().GetName(), "");
    // Version, property and factory: ServiceLayerStartup's registration table.
}

TEST(PointerRecordingTest, CommandTexts) {
    hx_test::TempDir dir;
    ManualMovie m(dir);
    ASSERT_EQ(m.Start(), hx::NoError);
    ShowOwnMouseSwf recorder("sw0");
    recorder.SetMovie(m.movie);
    {
        hx::threading::Lock guard(m.movie->GetLock());
        recorder.EncodeSetMousePos("sw0", hx::Point(-5, 12));
        recorder.EncodeSetMouseShape("sw0", InputEvents::PV_HAND);
        recorder.EncodeMouseClick("sw0", static_cast<InputEvents::MODIFIERS>(0x410));
    }
    m.Frame();
    recorder.SetMovie(Ptr<service_layer::SWF_Movie>());
    const FrameCommands frames = m.Stop();
    EXPECT_EQ(frames.at(1), (PointerRecCommands{PointerRecPos(-5, 12), PointerRecShape("PV_HAND"),
                                                "<call ref=\"sw0\" foo=\"SetModifiers\"><arg int=\"0x410\"/></call>"}));
}

// Each step: the calls received before a frame, whether it is a key frame,
// and what that frame must hold.
struct PointerRecStep {
    std::vector<std::vector<int>> calls;  // x, y, shape
    bool key;
    PointerRecCommands expected;
};

TEST(PointerRecordingTest, FramesWriteTheFullStateOrTheDifferences) {
    const std::vector<PointerRecStep> steps = {
        // The first key frame before any call.
        {{}, true, {PointerRecPos(0, 0), PointerRecShape("PV_NONE")}},
        // Two calls: only the second position.
        {{{3, 4, 15}, {7, -8, 15}}, false, {PointerRecPos(7, -8)}},
        // Only the shape changed.
        {{{7, -8, 1}}, false, {PointerRecShape("PV_IBEAM")}},
        // Both: shape first.
        {{{9, 9, 13}}, false, {PointerRecShape("PV_HAND"), PointerRecPos(9, 9)}},
        // A repeat writes nothing.
        {{{9, 9, 13}}, false, {}},
        // Shapes without a name are written PV_NONE, never read past the table.
        {{{9, 9, 16}}, false, {PointerRecShape("PV_NONE")}},
        {{{9, 9, 1}}, false, {PointerRecShape("PV_IBEAM")}},
        {{{9, 9, 200}}, false, {PointerRecShape("PV_NONE")}},
        // A key frame: everything again, position first.
        {{}, true, {PointerRecPos(9, 9), PointerRecShape("PV_NONE")}},
    };
    hx_test::TempDir dir;
    ManualMovie m(dir);
    ASSERT_EQ(m.Start(), hx::NoError);
    Ptr<ShowOwnMouseSwf> recorder(new ShowOwnMouseSwf("sw0"));
    ASSERT_EQ(recorder->StartRecording(m.movie), hx::NoError);
    for (const PointerRecStep& step : steps) {
        for (const std::vector<int>& call : step.calls)
            PointerRecCall(*recorder, call[0], call[1], static_cast<unsigned char>(call[2]));
        if (step.key && m.movie->mFrameCount > 1)
            m.KeyFrame();
        else
            m.Frame();
    }
    ASSERT_EQ(recorder->StopRecording(), hx::NoError);
    FrameCommands frames = m.Stop();
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(frames[static_cast<int>(i) + 1], steps[i].expected) << "step " << i;
}

TEST(PointerRecordingTest, CallsOfARealClientArriveSignExtended) {
    Ptr<InputControlServer> server(new InputControlServer_unix);
    ShowOwnMouseClient client(server);
    hx_test::TempDir dir;
    ManualMovie m(dir);
    ASSERT_EQ(m.Start(), hx::NoError);
    Ptr<ShowOwnMouseSwf> recorder(new ShowOwnMouseSwf("sw0"));
    ASSERT_EQ(recorder->StartRecording(m.movie), hx::NoError);
    client.ConnectSink(0x3ED4, *recorder);
    m.Frame();  // key frame: nothing received yet
    client.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbLAlt, hx::Point(0xFFFF, 0x7FFF), InputEvents::PV_WAIT,
                          false);
    EXPECT_FALSE(recorder->mEqualHandles);
    client.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbLAlt, hx::Point(0xFFFF, 20), InputEvents::PV_WAIT,
                          true);
    EXPECT_TRUE(recorder->mEqualHandles);
    m.Frame();
    client.DisconnectSink(0x3ED4, *recorder);
    ASSERT_EQ(recorder->StopRecording(), hx::NoError);
    FrameCommands frames = m.Stop();
    EXPECT_EQ(frames[1], (PointerRecCommands{PointerRecPos(0, 0), PointerRecShape("PV_NONE")}));
    EXPECT_EQ(frames[2], (PointerRecCommands{PointerRecShape("PV_WAIT"), PointerRecPos(-1, 20)}));
}

TEST(PointerRecordingTest, StatesAndTheDomainLock) {
    hx_test::TempDir dir;
    ManualMovie m(dir);
    ASSERT_EQ(m.Start(), hx::NoError);
    ShowOwnMouseSwf recorder("sw0");
    hx::threading::Lockable* own = recorder.GetDomainLock();
    EXPECT_EQ(recorder.StopRecording(), hx::sl_WrongState);
    EXPECT_EQ(recorder.PauseRecording(true), hx::sl_WrongState);
    EXPECT_EQ(recorder.PauseRecording(false), hx::sl_WrongState);
    EXPECT_EQ(recorder.StartRecording(Ptr<service_layer::SWF_Movie>()), hx::hx_WrongParameter);

    ASSERT_EQ(recorder.StartRecording(m.movie), hx::NoError);
    EXPECT_EQ(recorder.GetDomainLock(), &m.movie->GetLock());
    EXPECT_EQ(recorder.GetMovie(), m.movie.get());
    EXPECT_EQ(recorder.StartRecording(m.movie), hx::sl_WrongState);
    EXPECT_EQ(recorder.PauseRecording(false), hx::NoError);
    EXPECT_EQ(recorder.GetState(), ShowOwnMouseSwf::RECORDING);
    m.Frame();  // key frame

    // Pausing: frames write nothing, calls still count, the first frame
    // after the resume writes the difference.
    EXPECT_EQ(recorder.PauseRecording(true), hx::NoError);
    EXPECT_EQ(recorder.PauseRecording(true), hx::NoError);
    EXPECT_EQ(recorder.GetDomainLock(), &m.movie->GetLock());
    PointerRecCall(recorder, 5, 6, 0);
    m.Frame();
    EXPECT_EQ(recorder.PauseRecording(false), hx::NoError);
    m.Frame();
    EXPECT_EQ(recorder.PauseRecording(true), hx::NoError);
    EXPECT_EQ(recorder.StopRecording(), hx::NoError);
    EXPECT_EQ(recorder.GetDomainLock(), own);
    EXPECT_EQ(recorder.GetMovie(), nullptr);
    EXPECT_EQ(recorder.StopRecording(), hx::sl_WrongState);
    // Stopped: the kept values stay, nothing is written.
    PointerRecCall(recorder, 1, 1, 0);
    m.Frame();
    FrameCommands frames = m.Stop();
    EXPECT_EQ(frames[2], PointerRecCommands{});
    EXPECT_EQ(frames[3], (PointerRecCommands{PointerRecShape("PV_ARROW"), PointerRecPos(5, 6)}));
    EXPECT_EQ(frames[4], PointerRecCommands{});
    EXPECT_EQ(recorder.mPosition.x, 1);
}

// A client sends from one thread while another closes frames and a third
// starts and stops the recording: no call is handled while a frame is
// written (checked by ThreadSanitizer), and every frame's commands are whole.
TEST(PointerRecordingTest, ReceivedCallsAndFramesExcludeEachOther) {
    Ptr<InputControlServer> server(new InputControlServer_unix);
    ShowOwnMouseClient client(server);
    hx_test::TempDir dir;
    ManualMovie m(dir);
    ASSERT_EQ(m.Start(), hx::NoError);
    Ptr<ShowOwnMouseSwf> recorder(new ShowOwnMouseSwf("sw0"));
    client.ConnectSink(0x3ED4, *recorder);
    std::atomic<bool> done(false);
    std::thread sender([&] {
        for (int i = 0; !done.load(); ++i)
            client.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbNone, hx::Point(i % 500, i % 300),
                                  static_cast<unsigned char>(i % 16), true);
    });
    std::atomic<int> closed(0);
    std::thread frames([&] {
        while (!done.load()) {
            m.Frame();
            closed.fetch_add(1);
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(recorder->StartRecording(m.movie), hx::NoError);
        std::this_thread::yield();
        EXPECT_EQ(recorder->PauseRecording(i % 2 == 0), hx::NoError);
        EXPECT_EQ(recorder->StopRecording(), hx::NoError);
    }
    EXPECT_EQ(recorder->StartRecording(m.movie), hx::NoError);
    // A few frames with the recording on (the first of them a key frame or a delta).
    const int until = closed.load() + 5;
    while (closed.load() < until) std::this_thread::yield();
    done.store(true);
    frames.join();
    sender.join();
    client.DisconnectSink(0x3ED4, *recorder);
    ASSERT_EQ(recorder->StopRecording(), hx::NoError);
    const FrameCommands written = m.Stop();
    std::size_t commands = 0;
    for (const auto& frame : written) commands += frame.second.size();
    EXPECT_GT(commands, 0u);
}

}  // namespace
