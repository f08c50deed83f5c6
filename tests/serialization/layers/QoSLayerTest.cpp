// The QoS layer over a transport fed by the test, with a manual clock and
// ticks driven by the test: receiver hardening against packages written by
// the Python peer, pacing, speed reports, keep-alives, the receive
// time-out, closing, the send timer's lifetime, properties and the profile
// log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "Crc16.h"
#include "LogCapture.h"
#include "QoSFixtures.h"

using namespace qos_test;
using stack_test::ToHex;

namespace {

class QoSLayerTest : public stack_test::StackTest {};

std::string Hex16(unsigned v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// Packages of the Python peer, each with one complete message before the
// fault, refused whole: the layer below is closed with 0x20002, nothing is
// delivered and no further read is issued.
TEST_F(QoSLayerTest, DamagedPackagesFromThePeerCloseWithoutDelivering) {
    const struct {
        const char* name;
        std::string json;
        int reads;     // reads issued in all: the first header, then the body
        const char* log;
        std::uint32_t held = 0;  // bytes of a level-0 message already received
    } cases[] = {
        {"head check", R"({"entries": [[9, 3]], "payload": "616263", "head": true})", 1, "wrong head content"},
        {"block check", R"({"entries": [[9, 3]], "payload": "616263", "block": true})", 2, "wrong block content"},
        {"level above 8", R"({"entries": [[9, 3], [37, 1]], "payload": "61626364"})", 2, "level 9"},
        {"chunk beyond payload", R"({"entries": [[9, 3], [9, 5]], "payload": "6162636465"})", 2, "beyond a payload"},
        {"entry cut off", R"({"entries": [[9, 3], [9]], "payload": "616263"})", 2, "cut off"},
        {"payload length above 0x200000", R"({"payload_len": 2097153})", 1, "2097153 payload bytes"},
        {"message beyond 16 MiB", R"({"entries": [[9, 3], [0, 20]], "payload": "616263)" + std::string(40, '0') + "\"}",
         2, "grows beyond", sl::qos::kMaxPartialMessage - 10},
    };
    std::string json = "[";
    for (const auto& c : cases) json += (json.size() > 1 ? ", " : "") + c.json;
    const std::vector<std::string> packages = PeerBuilt(json + "]");
    ASSERT_EQ(packages.size(), sizeof(cases) / sizeof(cases[0]));
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const auto& c = cases[i];
        hx_test::LogCapture log(hx::LogError);
        Rig rig;
        rig.Connect();
        ASSERT_EQ(rig.bottom().mReads, 1) << c.name;
        if (c.held) {
            rig.qos().mPartial[0] = sl::SerialScatterGatherPtr(new sl::SerialScatterGather);
            rig.qos().mPartial[0]->push_back(c.held);
        }
        rig.bottom().Feed(packages[i]);
        EXPECT_EQ(rig.bottom().mCloses, 1) << c.name;
        EXPECT_EQ(rig.bottom().mCloseReason, hx::sl_DataContentError) << c.name;
        EXPECT_TRUE(rig.chain.read.empty()) << c.name;
        EXPECT_EQ(rig.bottom().mReads, c.reads) << c.name;
        EXPECT_LE(rig.bottom().mLargestRead, std::max<std::size_t>(11, packages[i].size() - 11)) << c.name;
        EXPECT_EQ(rig.qos().mState.load(), sl::CLOSED) << c.name;
        EXPECT_EQ(rig.chain.closes, std::vector<ErrorID>{hx::sl_DataContentError}) << c.name;
        EXPECT_TRUE(log.WaitFor(c.log)) << c.name;
    }
    // The head line names both checks and the layers below.
    const std::string& bad = packages[0];
    const unsigned received = static_cast<unsigned char>(bad[0]) | (static_cast<unsigned char>(bad[1]) << 8);
    hx_test::LogCapture log(hx::LogError);
    Rig rig;
    rig.Connect();
    rig.bottom().Feed(bad);
    EXPECT_TRUE(log.WaitFor("wrong head content, expected crc: 0x" + Hex16(received ^ 0x1111) + ", received crc: 0x" +
                            Hex16(received) + " (layer: 1)"));
}

TEST_F(QoSLayerTest, SoundPackagesFromThePeerDeliverTheirMessages) {
    const std::vector<std::string> packages = PeerBuilt(
        R"([{"entries": [[9, 3], [12, 2]], "payload": "6162637879", "window": true},
            {"entries": [[13, 1], [14]], "payload": "7a", "report": [0, 0]},
            {}])");
    Rig rig;
    rig.Connect();
    for (const std::string& p : packages) rig.bottom().Feed(p);
    EXPECT_EQ(rig.chain.read, (std::vector<std::string>{"abc", "xyz"}));
    EXPECT_EQ(rig.bottom().mCloses, 0);
    // A header and a body read for each of the first two, the header read
    // of the empty one, then the next header.
    EXPECT_EQ(rig.bottom().mReads, 2 + 2 + 1 + 1);
    EXPECT_EQ(rig.qos().mReceivedTotal.load(), packages[0].size() + packages[1].size() + packages[2].size());
    EXPECT_TRUE(rig.qos().mReportOwed.load());
    EXPECT_EQ(rig.qos().mEchoToSend.load(), packages[0].size());
}

TEST_F(QoSLayerTest, PeerThatStopsMidPackageIsEndedByTheReceiveTimeOut) {
    hx_test::LogCapture log(hx::LogError);
    Rig rig;
    rig.Connect();
    EXPECT_EQ(rig.qos().GetTimeOutCountdown(), 11250);
    const std::vector<std::string> packages = PeerBuilt(R"([{"entries": [[9, 3]], "payload": "616263"}])");
    rig.bottom().Feed(packages[0].substr(0, 13));
    for (int tick = 1; tick <= 11250; ++tick) {
        rig.clock.now += 16000;
        rig.Tick();
        ASSERT_EQ(rig.bottom().mCloses, 0) << tick;
    }
    rig.clock.now += 16000;
    rig.Tick();
    EXPECT_EQ(rig.bottom().mCloses, 1);
    EXPECT_EQ(rig.bottom().mCloseReason, hx::sl_TimeOut);
    EXPECT_EQ(rig.chain.closes, std::vector<ErrorID>{hx::sl_TimeOut});
    EXPECT_TRUE(log.WaitFor("closed connection due to an time-out after 180000ms."));

    // A maximum of 0 to 15 ms closes on the first tick.
    for (std::int32_t max : {0, 15}) {
        Rig quick;
        quick.qos().mMaxTimeOut = max;
        quick.Connect();
        quick.Tick();
        EXPECT_EQ(quick.bottom().mCloseReason, hx::sl_TimeOut) << max;
    }
}

TEST_F(QoSLayerTest, KeepAliveOpensAWindowAfterOneAndAHalfSeconds) {
    Rig rig;
    EXPECT_EQ(rig.Write(Message(1, "early")), hx::sl_WrongState);
    EXPECT_EQ(rig.qos().QueuedBytes(), 0u);
    rig.Connect();
    rig.Tick();
    EXPECT_EQ(ToHex(rig.Sent().at(0)), "f4db0000000000004000" "00");
    const std::uint64_t start = rig.qos().GetWindowStart();
    rig.clock.now = start + 1500000;
    rig.Tick();
    EXPECT_TRUE(rig.Sent().empty());
    rig.clock.now = start + 1500001;
    rig.Tick();
    EXPECT_EQ(ToHex(rig.Sent().at(0)), "f4db0000000000004000" "00");
}

// With nothing queued and no report owed the send tick defers the next one
// to the keep-alive's tick, or to the tick that ends the time-out when that
// comes first; the ticks slept through count down the time-out as ticks
// would. A queued message and an owed report wake the timer.
TEST_F(QoSLayerTest, AnIdleSendTickSleepsUntilTheKeepAliveOrTimeOutAndWorkWakesIt) {
    Rig a, b;
    a.bottom().mPeer = &b.bottom();
    b.bottom().mPeer = &a.bottom();
    a.clock.canDefer = b.clock.canDefer = true;
    a.Connect();
    b.Connect();
    a.Tick();  // opens a window: its keep-alive
    ASSERT_EQ(a.Sent().size(), 1u);
    const std::uint64_t start = a.qos().GetWindowStart();
    // The first tick after start + 1.5 s: 93.75 ticks on.
    EXPECT_EQ(a.clock.deferred, 94u);
    // b owes a report for a's window: it sends it, then sleeps too; its
    // package restarts a's time-out and a owes b a report.
    b.Tick();
    EXPECT_EQ(b.Sent().size(), 1u);
    EXPECT_EQ(b.clock.deferred, 94u);
    EXPECT_EQ(a.clock.wakes, 1) << "a owes a report";
    EXPECT_EQ(a.qos().GetTimeOutCountdown(), 11250);

    a.clock.now = start + 94 * 16000;
    a.Tick();
    EXPECT_EQ(a.Sent().size(), 1u) << "the keep-alive with the report";
    EXPECT_EQ(a.qos().GetTimeOutCountdown(), 11250 - 94) << "as after 94 ticks";
    EXPECT_EQ(b.clock.wakes, 1) << "a's new window: b owes a report";

    // Woken early by a message: sent at once, the ticks counted as passed.
    a.clock.now += 10 * 16000;
    EXPECT_EQ(a.Write(Message(3, "late")), hx::NoError);
    EXPECT_EQ(a.clock.wakes, 2);
    a.Tick();
    EXPECT_EQ(a.Sent().size(), 1u);
    EXPECT_EQ(a.qos().GetTimeOutCountdown(), 11250 - 104);

    // A report owed after b deferred wakes b.
    b.clock.now = a.clock.now;
    b.Tick();
    b.clock.deferred = 0;
    b.Tick();
    ASSERT_NE(b.clock.deferred, 0u);
    const int wakes = b.clock.wakes;
    a.clock.now += 1600000;
    a.Tick();  // a new window
    EXPECT_EQ(b.clock.wakes, wakes + 1);

    // A time-out before the next window: the deferral ends in its tick.
    Rig quick;
    quick.clock.canDefer = true;
    quick.qos().mMaxTimeOut = 800;  // 50 ticks
    quick.Connect();
    quick.Tick();
    ASSERT_EQ(quick.qos().GetTimeOutCountdown(), 49);
    EXPECT_EQ(quick.clock.deferred, 50u);
    quick.clock.now += 50 * 16000;
    quick.Tick();
    EXPECT_EQ(quick.bottom().mCloseReason, hx::sl_TimeOut);
}

TEST_F(QoSLayerTest, OnePackagePerTickWithinTheBudget) {
    Rig rig;
    rig.Connect();
    ASSERT_EQ(rig.Write(Message(3, Pattern(10000, 1))), hx::NoError);
    EXPECT_EQ(rig.qos().QueuedBytes(), 10000u);
    std::string got;
    for (int tick = 0; tick < 6; ++tick) {
        rig.clock.now += 16000;
        rig.Tick();
        const std::vector<std::string> sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u) << tick;
        const auto header = sl::qos::QoSPacketHeader::Read(reinterpret_cast<const std::uint8_t*>(sent[0].data()));
        EXPECT_LE(header.mPayloadLength, 1957u);
        EXPECT_EQ(header.Pending(), tick < 5) << tick;
        got += sent[0].substr(11 + header.BodyLength() - header.mPayloadLength);
    }
    EXPECT_EQ(got, Pattern(10000, 1));
    EXPECT_EQ(rig.chain.written.size(), 1u);
}

TEST_F(QoSLayerTest, UnacknowledgedBytesAndBusyTransportHoldDataButNotReportsOrKeepAlives) {
    Rig rig;
    rig.Connect();
    rig.Tick();  // the first window
    rig.Sent();
    ASSERT_EQ(rig.Write(Message(2, "data")), hx::NoError);
    auto tickWith = [&](std::uint32_t unacknowledged, std::uint32_t scheduled) {
        rig.qos().mAcknowledgedTotal = rig.qos().mSentTotal - unacknowledged;
        rig.bottom().mScheduled = scheduled;
        rig.clock.now += 16000;
        rig.Tick();
        return rig.Sent();
    };
    // Held back: nothing to send but data.
    EXPECT_TRUE(tickWith(32768, 0).empty());
    EXPECT_TRUE(tickWith(0, 1).empty());
    // An owed report still goes: 17 bytes, no pending bit.
    rig.qos().mReportOwed = true;
    rig.qos().mEchoToSend = 1234;
    std::vector<std::string> sent = tickWith(32768, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 17u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][9]), 0);
    EXPECT_EQ(ToHex(sent[0].substr(11, 4)), "d2040000");
    // So does the keep-alive of a new window, with a busy transport too.
    rig.clock.now += 1600000;
    sent = tickWith(0, 5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 11u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][8]), 0x40);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][9]), 0);
    // 32767 unacknowledged bytes let the data go.
    sent = tickWith(32767, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 11u + 3u + 4u);
    EXPECT_EQ(rig.chain.written.size(), 1u);
}

TEST_F(QoSLayerTest, SpeedReportsEchoTheReceivedTotalAndMeasureTheRoundTrip) {
    Rig a, b;
    a.bottom().mPeer = &b.bottom();
    b.bottom().mPeer = &a.bottom();
    a.Connect();
    b.Connect();
    b.clock.now = a.clock.now = 20000000;
    a.Tick();  // opens a window: 11 bytes
    EXPECT_TRUE(b.qos().mReportOwed.load());
    EXPECT_EQ(b.qos().mEchoToSend.load(), 11u);
    // A second window while the report is owed keeps its echo.
    a.clock.now += 1600000;
    a.Tick();
    EXPECT_EQ(b.qos().mEchoToSend.load(), 11u);
    EXPECT_EQ(b.qos().mReceivedTotal.load(), 22u);
    // b's next package opens its own window and carries the report.
    b.clock.now = a.clock.now + 40000;
    a.clock.now = b.clock.now;
    b.Tick();
    const std::vector<std::string> sent = b.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 17u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][8]), 0xC0);
    EXPECT_EQ(ToHex(sent[0].substr(11, 4)), "0b000000");
    // a matched its first record: the round trip runs from its first package.
    EXPECT_EQ(a.qos().mAcknowledgedTotal, 11u);
    EXPECT_EQ(a.qos().mRoundTrip.mSamples, 1);
    EXPECT_EQ(a.qos().mRoundTrip.Read(100), 1640);
    // a answers b's window with a report echoing 17.
    a.Tick();
    EXPECT_EQ(ToHex(a.Sent().back().substr(11, 4)), "11000000");

    // A report that echoes a count no record ends at is ignored whole.
    const std::uint32_t acknowledged = a.qos().mAcknowledgedTotal;
    const std::size_t records = a.qos().mOutgoing.size();
    a.qos().UpdateSendSpeed(sl::qos::Rate(0), 999999, a.clock.now);
    EXPECT_EQ(a.qos().mAcknowledgedTotal, acknowledged);
    EXPECT_EQ(a.qos().mOutgoing.size(), records);
    EXPECT_EQ(a.qos().mRoundTrip.mSamples, 1);
}

TEST_F(QoSLayerTest, CloseReturnsQueuedPacketsByLevelThenAge) {
    Rig rig;
    rig.Connect();
    const struct {
        sl::PriorityLevel level;
        std::uint16_t tag;
    } queued[] = {{5, 1}, {0, 2}, {5, 3}, {0, 4}, {8, 5}};
    for (const auto& q : queued) {
        sl::SerialScatterGatherPtr m = Message(q.level, "payload");
        m->mServiceId = q.tag;
        ASSERT_EQ(rig.Write(m), hx::NoError);
    }
    ASSERT_EQ(rig.qos().Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_EQ(rig.chain.writtenIds, (std::vector<std::uint16_t>{2, 4, 1, 3, 5}));
    for (const auto& w : rig.chain.written) {
        EXPECT_EQ(w.first, hx::sl_UserCancelsConnection);
        EXPECT_EQ(w.second, "");
    }
    EXPECT_EQ(rig.qos().QueuedBytes(), 0u);
    EXPECT_EQ(rig.qos().mSequence, 0u);
    EXPECT_EQ(rig.clock.kills, 1);
    EXPECT_EQ(rig.qos().mSendTimer.load(), hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(rig.chain.closes, std::vector<ErrorID>{hx::sl_UserCancelsConnection});
}

TEST_F(QoSLayerTest, ConnectFailuresTimerAndListenStates) {
    {
        // The send timer and its name.
        Rig rig;
        rig.Connect();
        EXPECT_EQ(rig.clock.order, 1001u);
        EXPECT_EQ(rig.clock.interval, 1);
        EXPECT_EQ(rig.clock.name, "sl::QoSLayer<LowerLayer>::OnConnect (Line 1692)");
        EXPECT_TRUE(rig.qos().IsEstablished());
        EXPECT_EQ(rig.qos().mReceivePhase.load(), 1);
        // A failed connect clears the established flag and the receive phase.
        rig.qos().Close(hx::sl_UserCancelsConnection);
        ASSERT_EQ(rig.qos().Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        rig.bottom().ReportConnected(hx::sl_ConnectionRefused);
        EXPECT_FALSE(rig.qos().IsEstablished());
        EXPECT_EQ(rig.qos().mReceivePhase.load(), 0);
        EXPECT_EQ(rig.qos().mState.load(), sl::CLOSED);
        EXPECT_EQ(rig.chain.connects.back(), hx::sl_ConnectionRefused);
    }
    {
        // A send timer that cannot be installed: one failed connect, when
        // the close comes back from below.
        hx_test::LogCapture log(hx::LogError);
        Rig rig;
        rig.clock.failTimer = true;
        rig.bottom().mHoldCloses = true;
        ASSERT_EQ(rig.qos().Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        rig.bottom().ReportConnected(hx::NoError);
        EXPECT_TRUE(rig.chain.connects.empty());
        EXPECT_EQ(rig.bottom().mCloseReason, hx::sl_InsufficientRessources);
        rig.bottom().ReportClosed(hx::sl_InsufficientRessources);
        EXPECT_EQ(rig.chain.connects, std::vector<ErrorID>{hx::sl_InsufficientRessources});
        EXPECT_TRUE(rig.chain.closes.empty());
        EXPECT_TRUE(log.WaitFor("failed to install an timer object."));
    }
    for (int backlog : {1, 5}) {
        Rig rig;
        ASSERT_EQ(rig.qos().Listen(sl::CONNECTION_SETTINGS(), backlog), hx::NoError);
        rig.bottom().mUpper.mListening(hx::NoError, "127.0.0.1:1");
        EXPECT_EQ(rig.qos().mState.load(), backlog == 1 ? sl::CONNECTING : sl::ACCEPTING) << backlog;
    }
    {
        // The destructor removes the timer as well.
        ManualClock clock;
        {
            Rig rig;
            rig.qos().SetClock(&clock);
            rig.Connect();
        }
        EXPECT_EQ(clock.kills, 1);
    }
    sl::ClassVersionList own, peer;
    Rig rig;
    rig.qos().Enumerate(own, peer);
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.Find("QoSLayer"), own.end());
    EXPECT_EQ(own.front().GetVersion(), sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "QoSLayer", "$Revision: 1.114 $", "Revision: 1.106 ").GetVersion());
    EXPECT_EQ(rig.qos().mName, "QoSLayer");
}

TEST_F(QoSLayerTest, PropertiesAreReadSetAndPassedTowardsTheStack) {
    Rig rig;
    std::string text;
    sl::QoSLayerBase::OnGetProperties(text, static_cast<sl::QoSLayerBase*>(&rig.qos()));
    EXPECT_EQ(text, " --SetOutBandwidth 1 0 0 --SetInBandwidth 0 0 --LatencyInMs 0 --Top 1");

    const struct {
        const char* set;
        bool isStatic;
        std::int32_t value;
    } cases[] = {
        {"--SetOutBandwidth 0 64000", true, 64000},
        {"--SetOutBandwidth 1 64000", false, 64000},
        {"--SetStaticBandwidth 1000 --SetDynamicBandwidth", false, 1000},
        {"--SetStaticBandwidth 77", true, 77},
    };
    for (const auto& c : cases) {
        std::string s = c.set;
        EXPECT_EQ(sl::QoSLayerBase::OnSetProperties(s, static_cast<sl::QoSLayerBase*>(&rig.qos())), hx::NoError);
        EXPECT_EQ(rig.qos().mStaticBandwidth, c.isStatic) << c.set;
        EXPECT_EQ(rig.qos().mStaticBandwidthValue, c.value) << c.set;
        EXPECT_EQ(rig.chain.setStrings.back(), c.set);
    }
    rig.qos().mRoundTrip.Update(100, 125);
    text.clear();
    sl::QoSLayerBase::OnGetProperties(text, static_cast<sl::QoSLayerBase*>(&rig.qos()));
    EXPECT_NE(text.find("--SetOutBandwidth 0 0 0 --SetInBandwidth 0 0 --LatencyInMs 62"), std::string::npos) << text;
}

// The schema line comes with the first profile of a process only: the test
// needs a process of its own, as CTest gives every test. Run among other
// tests in one process it is skipped.
TEST_F(QoSLayerTest, ProfileLogOfAFreshProcess) {
    if (sl::QoSLayerBase::ProfileCount() != 0) GTEST_SKIP() << "another test of this process made a profile first";
    hx_test::LogCapture log(hx::LogProfile);
    Rig first;
    first.Connect();
    ASSERT_TRUE(log.WaitFor("<xs:element name=\"QoSLayerBase_session_1\" type=\"QoSLayer\"/>"));
    const int schema = log.Find("<xs:complexType name=\"QoSLayer\"><xs:attribute name=\"BandwidthIn\" type=\"xs:int\" "
                                "use=\"required\"/>");
    ASSERT_GE(schema, 0);
    EXPECT_LT(schema, log.Find("QoSLayerBase_session_1"));
    EXPECT_GE(log.Find("<xs:attribute name=\"BufferSizeTendency\" type=\"xs:string\" use=\"required\"/>"), 0);
    EXPECT_GE(log.Find("<xs:attribute name=\"LatencyOutPrio8\" type=\"xs:int\" use=\"required\"/>"
                       "<xs:attribute name=\"BandwidthInPrio0\""),
              0);
    // A reconnect: only the element line of profile 2.
    first.qos().Close(hx::sl_UserCancelsConnection);
    first.Connect();
    ASSERT_TRUE(log.WaitFor("QoSLayerBase_session_2\" type"));
    std::size_t schemas = 0;
    for (const auto& piece : log.Pieces()) schemas += piece.text.find("<xs:complexType") != std::string::npos;
    EXPECT_EQ(schemas, 1u);

    // An idle connection's profile step.
    first.clock.now += 500000;
    first.Tick();
    ASSERT_TRUE(log.WaitFor("\"QoSLayerBase_session_2\" 0 "));
    const std::string line = log.Pieces()[static_cast<std::size_t>(log.Find("\"QoSLayerBase_session_2\" 0 "))].text;
    EXPECT_NE(line.find(" 1957 steady "), std::string::npos) << line;
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
    const std::string columns = " 0 0 0 0 0 0 0 0 0";
    ASSERT_GE(trimmed.size(), columns.size());
    EXPECT_EQ(trimmed.substr(trimmed.size() - columns.size()), columns) << line;
    EXPECT_EQ(first.qos().mIncomingRate.load(), 0u);
}

}  // namespace
