// The shared own pointer: sampling the input-control server's published
// pointer on the real 16 ms timer, the calls against the encoder written
// from the wire tables (input_calls.py), the hiding call, the received
// pointer, and the timer's end with the client.

#include "ChannelLoopback.h"

#include "remote_control/ShowOwnMouseClient.h"

#include "LogCapture.h"
#include "time/LayerTimer.h"

namespace {

using namespace channel_test;
using hx::smart_ptr::Ptr;
using service::remote_control::InputControlServer;
using service::remote_control::InputControlServer_unix;
using service_layer::InputEvents;
using service_layer::ShowOwnMouseClient;

const unsigned long long kAllOnes = ~0ull;

// Waits until the timer has run n more ticks.
void WaitTicks(unsigned n) {
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    const unsigned until = timer->GetTickCount() + n;
    ASSERT_TRUE(Eventually([&] { return timer->GetTickCount() >= until; }));
}

// How many registered timers carry the client's timer name, as the timer's
// own profile dump lists them (written on the timer thread).
int SamplingTimers() {
    hx_test::LogCapture log(hx::LogProfile);
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    unsigned dump = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &hx::LayerTimer::DumpProfile, timer, 1, nullptr,
                                    "dump");
    EXPECT_TRUE(log.WaitFor("percent relative usage by \"dump\""));
    // Once killed the dump has ended, every line of it queued before the marker.
    timer->KillTimer(dump, nullptr);
    HX_LOG(hx::LogError) << "dump marker" << std::endl;
    EXPECT_TRUE(log.WaitFor("dump marker"));
    const std::string text = log.Text();
    // Only the first dump counts.
    const std::string first = text.substr(0, text.find("LayerTimer used", text.find("LayerTimer used") + 1));
    int n = 0;
    for (std::size_t at = first.find(ShowOwnMouseClient::kTimerName); at != std::string::npos;
         at = first.find(ShowOwnMouseClient::kTimerName, at + 1))
        ++n;
    return n;
}

// The call bytes with the time stamp replaced by the encoder's.
std::string WithEncoderTime(std::string call) {
    const std::string time = Encoder().calls.at("pointer_moved").substr(6, 8);
    return call.replace(6, 8, time);
}

class SharedPointerTest : public ::testing::Test {
protected:
    SharedPointerTest() : mServer(new InputControlServer_unix) {}
    Ptr<InputControlServer> mServer;
};

TEST_F(SharedPointerTest, SamplesOnTheTimerAndSendsOnlyShapeOrPositionChanges) {
    ShowOwnMouseClient client(mServer);
    EXPECT_EQ(client.GetChannelId(), 0x3ED4);
    RecordingSink sink;
    client.ConnectSink(0x3ED4, sink);
    ASSERT_EQ(sink.Got().size(), 1u);

    // The server's state equals the last sent values: nothing is sent.
    client.EnableShowOwnMouse();
    EXPECT_TRUE(client.IsShowingOwnMouse());
    EXPECT_TRUE(mServer->mShowingOwnMouse);
    EXPECT_EQ(SamplingTimers(), 1);
    WaitTicks(4);
    EXPECT_EQ(sink.Got().size(), 1u);

    // One unit further: one call at the next run, ids equal (flag false).
    mServer->MouseEvent(kAllOnes, kAllOnes, 0, hx::Point(1, 0), InputEvents::rfbNone);
    ASSERT_TRUE(sink.WaitFor(2));
    const std::string moved = sink.Data()[1];
    ASSERT_EQ(moved.size(), 6u + 33u);
    EXPECT_EQ(HexText(WithEncoderTime(moved)), HexText(Encoder().calls.at("pointer_moved")));
    std::uint64_t stamp = 0;
    for (int i = 7; i >= 0; --i) stamp = stamp << 8 | static_cast<unsigned char>(moved[6 + i]);
    EXPECT_LE(stamp, hx::time::time_ms());
    EXPECT_GT(stamp + 60000, hx::time::time_ms());

    // Only the modifiers (and so the event id) change: nothing is sent.
    mServer->MouseEvent(7, kAllOnes, 0, hx::Point(1, 0), InputEvents::rfbLShift);
    EXPECT_EQ(mServer->mMouseEventId, 7u);
    WaitTicks(4);
    EXPECT_EQ(sink.Got().size(), 2u);
    // The next move carries the flag of the ids at that moment (they differ).
    mServer->MouseEvent(7, kAllOnes, 0, hx::Point(2, 0), InputEvents::rfbLShift);
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(HexText(WithEncoderTime(sink.Data()[2])), HexText(Encoder().calls.at("pointer_flagged")));

    // Hiding: one call with shape 15 at the last position; a second
    // Disable sends nothing, and the timer is gone.
    client.DisableShowOwnMouse();
    EXPECT_FALSE(mServer->mShowingOwnMouse);
    ASSERT_EQ(sink.Got().size(), 4u);
    EXPECT_EQ(HexText(WithEncoderTime(sink.Data()[3])), HexText(Encoder().calls.at("pointer_hidden")));
    client.DisableShowOwnMouse();
    EXPECT_EQ(client.mTimerId, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(SamplingTimers(), 0);
    mServer->MouseEvent(7, kAllOnes, 0, hx::Point(3, 0), InputEvents::rfbLShift);
    WaitTicks(4);
    EXPECT_EQ(sink.Got().size(), 4u);

    // SendMouseEvent sends what it is given, without a change test.
    client.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbLAlt, hx::Point(2, 0), 0, true);
    client.SendMouseEvent(zelto::Handle(1, 2), InputEvents::rfbLAlt, hx::Point(2, 0), 0, true);
    EXPECT_EQ(sink.Got().size(), 6u);
    EXPECT_EQ(client.mLastShape, InputEvents::PV_NONE);
    client.DisconnectSink(0x3ED4, sink);
}

TEST_F(SharedPointerTest, AnotherClientOfAShowingServerOnlySamplesAndASampleBeforeTheSnapshotCounts) {
    ShowOwnMouseClient first(mServer);
    first.EnableShowOwnMouse();
    mServer->MouseEvent(kAllOnes, kAllOnes, 0, hx::Point(2, 0), InputEvents::rfbNone);

    // Not yet connected: its sample is dropped, but it is the last sent one.
    ShowOwnMouseClient second(mServer);
    second.EnableShowOwnMouse();
    EXPECT_EQ(SamplingTimers(), 1);  // the first client's alone
    EXPECT_EQ(second.mLastPosition, hx::Point(2, 0));
    RecordingSink sink;
    second.ConnectSink(0x3ED4, sink);  // the snapshot samples: nothing new
    EXPECT_EQ(sink.Got().size(), 1u);

    // Connected and showing: a changed state goes at the snapshot's sample.
    ShowOwnMouseClient third(mServer);
    third.mLastPosition = hx::Point(9, 9);
    RecordingSink thirdSink;
    third.ConnectSink(0x3ED4, thirdSink);
    ASSERT_EQ(thirdSink.Got().size(), 2u);
    EXPECT_EQ(third.mLastPosition, hx::Point(2, 0));
    second.DisconnectSink(0x3ED4, sink);
    third.DisconnectSink(0x3ED4, thirdSink);
    first.DisableShowOwnMouse();
}

TEST_F(SharedPointerTest, AClientThatEndsWhileShowingEndsItsTimerAndTheFlagItSet) {
    {
        ShowOwnMouseClient client(mServer);
        RecordingSink sink;
        client.ConnectSink(0x3ED4, sink);
        client.EnableShowOwnMouse();
        // The timer keeps sending while the client ends.
        for (int i = 1; i < 6; ++i) {
            mServer->MouseEvent(kAllOnes, kAllOnes, 0, hx::Point(i, i), InputEvents::rfbNone);
            ASSERT_TRUE(sink.WaitFor(static_cast<std::size_t>(i + 1)));
        }
        mServer->MouseEvent(kAllOnes, kAllOnes, 0, hx::Point(40, 40), InputEvents::rfbNone);
        client.DisconnectSink(0x3ED4, sink);
    }
    EXPECT_FALSE(mServer->mShowingOwnMouse);
    WaitTicks(4);  // no call reaches the ended client (ASan would see it)
    EXPECT_EQ(SamplingTimers(), 0);

    // A later client registers its timer again.
    ShowOwnMouseClient later(mServer);
    later.EnableShowOwnMouse();
    EXPECT_EQ(SamplingTimers(), 1);
    later.DisableShowOwnMouse();

    // A client that did not set the flag leaves it.
    ShowOwnMouseClient owner(mServer);
    owner.EnableShowOwnMouse();
    { ShowOwnMouseClient guest(mServer); guest.EnableShowOwnMouse(); }
    EXPECT_TRUE(mServer->mShowingOwnMouse);
    owner.DisableShowOwnMouse();
}

TEST_F(SharedPointerTest, AReceivedPointerIsHandedOnWithTheFlagOfEqualHandles) {
    ShowOwnMouseClient receiver(mServer);
    PointerRecorder recorder;
    receiver.mShowOwnMouseSignal.connect(&recorder, &PointerRecorder::On);
    // Numbered by a snapshot, then the encoder's calls.
    ShowOwnMouseClient sender(mServer);
    sender.ConnectSink(0x3ED4, receiver);
    sender.DisconnectSink(0x3ED4, receiver);
    for (const char* name : {"pointer_equal_handles", "pointer_other_handles", "pointer_hidden"}) {
        sl::SerialScatterGatherPtr packet = stack_test::Packet(0x3ED4, Encoder().calls.at(name));
        receiver.WriteEvent(packet);
    }
    EXPECT_EQ(recorder.got, (std::vector<std::string>{"ffffffff,ffffffff 16 -1,5 3 1", "ffffffff,ffffffff 0 10,5 3 0",
                                                      "ffffffff,ffffffff 0 2,0 15 1"}));
}

}  // namespace
