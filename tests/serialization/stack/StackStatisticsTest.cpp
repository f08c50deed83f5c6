// The send path's accounting and the traffic statistics of a stack: levels,
// scheduled and sent counts, refusals and completions, and the cached
// bandwidth figures.
#include <gtest/gtest.h>

#include "../layers/MuxFixtures.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

class StackStatisticsTest : public StackTest {};

TEST_F(StackStatisticsTest, AClosedStackFramesCountsAndSendsNothing) {
    ConnectedMux mux;
    mux.Bottom().ReportClosed(hx::sl_ConnectionClosed);
    mux.stack->mLastError = hx::sl_TimeOut;
    sl::SerialScatterGatherPtr p = Packet(5, "data");
    mux.stack->WriteEvent(p);
    EXPECT_EQ(BytesOf(*p), "data") << "not framed";
    EXPECT_TRUE(mux.Frames().empty());
    EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(mux.stack->GetLastError(), hx::sl_TimeOut);
}

TEST_F(StackStatisticsTest, WritesAreScheduledAtTheirLevelUntilTheChainFinishesThem) {
    ConnectedMux mux;
    for (int l = 0; l <= 9; ++l) {
        EXPECT_EQ(mux.stack->GetScheduledPackets(l), sl::PacketCount(0, 0)) << l;
        EXPECT_EQ(mux.stack->GetSentPackets(l), sl::PacketCount(0, 0)) << l;
    }
    mux.stack->StartReceive(5);
    sl::SerialScatterGatherPtr plain = Packet(5, "12345");
    sl::SerialScatterGatherPtr high = Packet(5, "1234567");
    high->mPrioritySource = new sl::TransportProperties(3);
    sl::SerialScatterGatherPtr unknown = Packet(11, "123");
    unknown->mPrioritySource = new sl::TransportProperties(2);
    mux.stack->WriteEvent(plain);
    mux.stack->WriteEvent(high);
    mux.stack->WriteEvent(unknown);
    ASSERT_EQ(mux.Frames().size(), 3u);
    EXPECT_EQ(mux.Frames()[0], Word(5, "12345"));
    // The service's record is the second source; a service nobody started has none.
    ASSERT_TRUE(plain->mSecondPrioritySource);
    EXPECT_EQ(plain->mSecondPrioritySource.get(), high->mSecondPrioritySource.get());
    EXPECT_FALSE(unknown->mSecondPrioritySource);
    EXPECT_EQ(mux.stack->GetScheduledPackets(0), sl::PacketCount(1, 5)) << "counted without the service word";
    EXPECT_EQ(mux.stack->GetScheduledPackets(3), sl::PacketCount(1, 7));
    EXPECT_EQ(mux.stack->GetScheduledPackets(2), sl::PacketCount(1, 3));
    EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(3, 15));
    EXPECT_EQ(mux.stack->GetPendingBytes(9), 15u);

    // The service's level rises above the object's: the higher one counts.
    plain->mSecondPrioritySource->mPriority = 6;
    sl::SerialScatterGatherPtr raised = Packet(5, "ab");
    raised->mPrioritySource = new sl::TransportProperties(4);
    mux.stack->WriteEvent(raised);
    EXPECT_EQ(mux.stack->GetScheduledPackets(6), sl::PacketCount(1, 2));

    // A completion with an error still counts as sent and keeps its error;
    // one for a packet the stack does not know changes nothing.
    mux.Bottom().mUpper.mWriteFinished(hx::NoError, high);
    mux.Bottom().mUpper.mWriteFinished(hx::sl_ConnectionClosed, unknown);
    sl::SerialScatterGatherPtr stranger = Packet(5, "zz");
    mux.Bottom().mUpper.mWriteFinished(hx::NoError, stranger);
    mux.Bottom().mUpper.mWriteFinished(hx::NoError, high);
    EXPECT_EQ(mux.stack->GetSentPackets(3), sl::PacketCount(1, 7));
    EXPECT_EQ(mux.stack->GetSentPackets(2), sl::PacketCount(1, 3));
    EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(2, 10));
    EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(2, 7));
    EXPECT_EQ(mux.stack->GetLastError(), hx::sl_ConnectionClosed);

    // A reconnect starts every counter again.
    mux.Bottom().ReportClosed(hx::sl_ConnectionClosed);
    ASSERT_TRUE(mux.stack->Wait(sl::CLOSED, 20000, false));
    ASSERT_EQ(mux.stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(mux.stack->GetScheduledPackets(9).second, 0u);
    EXPECT_EQ(mux.stack->GetReceivedPackets(), sl::PacketCount(0, 0));
}

TEST_F(StackStatisticsTest, AWriteTheChainRefusesIsTakenBack) {
    ConnectedMux mux;
    mux.refusal = hx::sl_WrongState;
    sl::SerialScatterGatherPtr p = Packet(5, "data");
    p->mPrioritySource = new sl::TransportProperties(4);
    mux.stack->WriteEvent(p);
    EXPECT_EQ(mux.stack->GetLastError(), hx::sl_WrongState);
    EXPECT_EQ(mux.stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(mux.stack->GetSentPackets(9), sl::PacketCount(0, 0));
    EXPECT_TRUE(mux.stack->IsConnected());
}

// Two stacks connected as sinks of one source get packets of their own:
// neither sees the other's headers, and the source's packet stays as it was.
TEST_F(StackStatisticsTest, TwoStacksSinksOfOneSourceFrameTheirOwnCopies) {
    ConnectedMux a, b;
    PlainSource source;
    source.ConnectSink(5, *a.stack);
    source.ConnectSink(5, *b.stack);
    EXPECT_EQ(a.stack->GetServiceCount(5), 1);
    sl::SerialScatterGatherPtr p = Packet(5, "shared", "");
    source.GetWriteEvent(5)(p);
    EXPECT_EQ(a.Frames(), std::vector<std::string>{Word(5, "shared")});
    EXPECT_EQ(b.Frames(), std::vector<std::string>{Word(5, "shared")});
    EXPECT_EQ(BytesOf(*p), "shared");
    source.DisconnectSink(5, *a.stack);
    source.DisconnectSink(5, *b.stack);
    EXPECT_EQ(a.stack->GetServiceCount(5), 0);
}

// A stack whose properties the test sets, counting how often they are read.
class PropertyStack : public MuxStack {
public:
    void GetProperties(std::string& properties) override {
        ++reads;
        properties = text;
    }
    std::string text;
    int reads = 0;
};

TEST_F(StackStatisticsTest, BandwidthFiguresAreReadAtMostOnceASecond) {
    Ptr<PropertyStack> stack(new PropertyStack);
    std::uint64_t now = 5000;
    stack->SetBandwidthClock([&] { return now; });
    sl::BandwidthRecord r = stack->GetBandwidth();
    EXPECT_EQ(stack->reads, 1) << "the first query reads";
    EXPECT_EQ(r.mOutBandwidth, 40000);
    EXPECT_EQ(r.mOutBandwidth2, 0);
    EXPECT_EQ(r.mInBandwidth, 40000);
    EXPECT_EQ(r.mInBandwidth2, 0);
    EXPECT_EQ(stack->GetLatency(), 250);

    stack->text = " --SetOutBandwidth 1 12000 700 --SetInBandwidth 9000 800 --LatencyInMs 42";
    now += 1000;
    EXPECT_EQ(stack->GetBandwidth().mOutBandwidth, 40000) << "not within 1000 ms";
    EXPECT_EQ(stack->reads, 1);
    now += 1;
    r = stack->GetBandwidth();
    EXPECT_EQ(stack->reads, 2);
    EXPECT_EQ(r.mOutBandwidth, 12000);
    EXPECT_EQ(r.mOutBandwidth2, 700);
    EXPECT_EQ(r.mInBandwidth, 9000);
    EXPECT_EQ(r.mInBandwidth2, 800);
    EXPECT_EQ(stack->GetLatency(), 42);
    EXPECT_EQ(stack->GetOutgoingBandwidth(), (std::pair<std::uint32_t, std::uint32_t>(12000, 700)));
    EXPECT_EQ(stack->reads, 2);

    // A connect makes the next query read again.
    stack->text = " --LatencyInMs 7";
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    r = stack->GetBandwidth();
    EXPECT_EQ(stack->reads, 3);
    EXPECT_EQ(r.mOutBandwidth, 40000) << "an option that is gone gives its default again";
    EXPECT_EQ(stack->GetLatency(), 7);
    BottomOf(*stack).ReportConnected(hx::NoError);
}

}  // namespace

namespace {

// Queries from several threads refresh the cached figures one at a time.
TEST_F(StackStatisticsTest, ConcurrentBandwidthQueriesRefreshUnderALock) {
    Ptr<PropertyStack> stack(new PropertyStack);
    stack->text = " --SetOutBandwidth 1 500 5 --LatencyInMs 30";
    std::atomic<std::uint64_t> now{10000};
    stack->SetBandwidthClock([&] { return now.fetch_add(700); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(stack->GetBandwidth().mOutBandwidth, 500);
                EXPECT_EQ(stack->GetLatency(), 30);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_GT(stack->reads, 100);
}

}  // namespace

namespace {

// The receiver inflates every XML call message at level 0: sending one at
// another level is a programming error.
TEST(StackStatisticsDeathTest, AnXmlCallMessageAboveLevelZeroIsCaught) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            ConnectedMux mux;
            sl::SerialScatterGatherPtr p = Packet(0, "", "<call/>");
            p->mPrioritySource = new sl::TransportProperties(2);
            mux.stack->WriteEvent(p);
        },
        "mServiceId != 0");
}

}  // namespace
