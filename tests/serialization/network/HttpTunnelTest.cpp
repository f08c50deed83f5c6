// The HTTP polling tunnel: its wire forms and pacing, then the whole tunnel
// against the Python gateway stand-in on 127.0.0.1, which records every
// request and is scripted with faults, directly and through tinyproxy. A
// manual clock stands in for the poller's pauses where a test counts cycles.

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "ByteLists.h"
#include "network/HTTPTunnelLayer.h"
#include "LogCapture.h"
#include "network/NetworkLayer.h"
#include "PeerProcess.h"
#include "TcpTransportFixtures.h"
#include "network/TunnelCurl.h"

using namespace tcp_test;
using hx_test::HexText;
using stack_test::Eventually;
using stack_test::PeerProcess;
using stack_test::Tinyproxy;

namespace {

typedef sl::HTTPTunnelLayer Tunnel;

std::string TunnelCode(ErrorID e) { return std::to_string(e); }

TEST(HttpTunnelWireTest, ConnectAnswersGiveTheIdStrtoulReads) {
    // A head is the byte 01, the id as four little-endian bytes and a zero byte: 4711 is 0x1267,
    // hence 01 67120000 00. The number is read with base 0 (0x10 is 16, 010 is 8) from at most 11
    // characters after one separator of whatever kind. So 00000000000017 gives 0, because its
    // first 11 characters are all zeros, and 123456789012345 is cut to 12345678901, which still
    // exceeds 32 bits and becomes ffffffff. Text without digits gives id 0 and still opens the
    // tunnel.
    const struct {
        std::string answer;
        bool open;
        std::string head;  // the transfer head of the id, in hex
    } cases[] = {
        {"OK 4711", true, "016712000000"},
        {"OK 0x10", true, "011000000000"},
        {"OK 010", true, "010800000000"},
        {"OK x", true, "010000000000"},
        {"OK", true, "010000000000"},
        {"OK ", true, "010000000000"},
        {"OK\n4294967295", true, "01ffffffff00"},
        {"OK 4294967296", true, "01ffffffff00"},
        {"OK 123456789012345", true, "01ffffffff00"},
        {"OK 0xFFFFFFFFF", true, "01ffffffff00"},
        {"OK 00000000000017", true, "010000000000"},
        {"OK 12abc", true, "010c00000000"},
        {std::string("OK 7\0" "9", 6), true, "010700000000"},
        {"ok 5", false, ""},
        {"O", false, ""},
        {"", false, ""},
        {"<html><body>404 Not Found</body></html>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(HexText(c.answer));
        // A start value that no row yields, so that a refused answer which wrote to the id would
        // show.
        std::uint32_t id = 12345;
        ASSERT_EQ(Tunnel::ParseConnectAnswer(c.answer.data(), c.answer.size(), &id), c.open);
        if (!c.open) {
            EXPECT_EQ(id, 12345u) << "a refused answer leaves the id";
            continue;
        }
        EXPECT_EQ(HexText(Tunnel::TransferHead(id)), c.head);
        // The reference: C's strtoul on at most 11 characters after "OK" and one byte.
        const std::string text = c.answer.size() > 3 ? c.answer.substr(3, 11) : "";
        // The text is empty for answers of up to three characters, since substr would throw on the
        // two characters of "OK". c_str() ends at an embedded zero byte, so the reference also
        // stops at the 7 in the row that has one.
        const unsigned long reference = std::strtoul(text.c_str(), nullptr, 0);
        // Where unsigned long has 64 bits, strtoul returns 4294967296 as it is, so the reference
        // is clamped to the 32 bits of the id. Where it has 32 bits, strtoul itself stops at the
        // same maximum.
        EXPECT_EQ(id, reference > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<std::uint32_t>(reference));
    }
    // The hex escape ends at the s only because s is no hex digit. With a host name beginning with
    // a digit or a to f, the escape would swallow that character and the literal would have to be
    // split.
    EXPECT_EQ(Tunnel::ConnectBody("srv:16501"), std::string("\x01srv:16501"));
}

TEST(HttpTunnelWireTest, PausesShortenWithTrafficAndDoubleToTheLongestWhileIdle) {
    std::vector<std::uint32_t> pauses;
    std::uint32_t pause = Tunnel::kFirstPause;
    // Each result is fed back as the next input. An idle step from the first pause already gives
    // 500, traffic drops the pause to 2 whatever it was, and idle steps then double it up to 256.
    // The next doubling would give 512 and is held at 500.
    for (const bool traffic : {false, true, false, false, false, false, false, false, false, false, false, true})
        pauses.push_back(pause = Tunnel::NextPause(pause, traffic));
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{500, 2, 4, 8, 16, 32, 64, 128, 256, 500, 500, 2}));
}

// ---- the tunnel against the stand-in ------------------------------------------

// A clock the test turns: the poller's pause is recorded and the next
// cycle starts when the test ticks (or at once, once opened). The tunnel
// holds it by a shared pointer: its poller may outlive the test's frame.
struct TunnelClock {
    // Guards all the fields below; the test's thread and the poller's thread both use them.
    std::mutex mutex;
    std::condition_variable changed;
    // Every pause asked for, in order. As each cycle ends in a pause, the size also serves as the
    // count of ended cycles.
    std::vector<std::uint32_t> pauses;
    // Cycles granted by the test and not yet taken by the poller.
    int ticks = 0;
    // Once set, Pause no longer blocks and uses up no ticks.
    bool open = false;
    std::uint32_t wait = 0;  // the wait after each pause, ms

    // Runs on the poller's thread. The pause is recorded and announced before blocking, so the
    // test learns that the cycle has ended while the poller is held here. The wait has no time
    // limit: only a tick or an open clock ends it. One condition variable carries news in both
    // directions, which is why every change notifies all waiters.
    std::uint32_t Pause(std::uint32_t ms) {
        std::unique_lock<std::mutex> g(mutex);
        pauses.push_back(ms);
        changed.notify_all();
        changed.wait(g, [&] { return open || ticks > 0; });
        if (!open) --ticks;
        return wait;
    }
    // The limit turns a poller that never gets to its pause into a failed assertion instead of a
    // hanging test.
    bool WaitPauses(std::size_t n) {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return pauses.size() >= n; });
    }
    // Lets one cycle run and waits until it has ended in its pause.
    bool Cycle() {
        std::size_t seen;
        {
            // The count is read and the tick granted under one lock, so the poller cannot finish
            // the new cycle between the two. The poller must already be held in Pause when this is
            // called. Otherwise the pause it is about to record would be taken for the end of the
            // cycle asked for here. ConnectAndIdle brings about that state.
            std::lock_guard<std::mutex> g(mutex);
            seen = pauses.size();
            ++ticks;
            changed.notify_all();
        }
        return WaitPauses(seen + 1);
    }
    void Open() {
        std::lock_guard<std::mutex> g(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<std::uint32_t> Pauses() {
        std::lock_guard<std::mutex> g(mutex);
        return pauses;
    }
};

// One request the stand-in recorded.
struct GatewayRequest {
    std::string path;
    std::string body;  // hex
    std::string headers;  // JSON
};

// Splits a recorded line into a word, a number, the method, the path, the body in hex and the
// headers, which take the rest of the line because they contain spaces. An empty body is written
// as "-" so that it still fills a field. An empty line leaves all fields empty, and the tests take
// an empty path to mean that no request came.
GatewayRequest ParseRequest(const std::string& line) {
    GatewayRequest r;
    std::istringstream in(line);
    std::string word, number, method;
    in >> word >> number >> method >> r.path >> r.body;
    std::getline(in, r.headers);
    if (r.body == "-") r.body.clear();
    return r;
}

sl::CONNECTION_SETTINGS TunnelRoute(const std::string& gateway = "127.0.0.1", const std::string& target = "srv",
                                    std::uint32_t port = 16501) {
    sl::CONNECTION_SETTINGS s;
    s.network_settings.access = sl::NETWORK_SETTINGS::PROXY_HTTP_POST;
    s.network_settings.tunnel_gw_address = gateway;
    s.network_settings.target_address = target;
    s.network_settings.target_port = port;
    return s;
}

class HttpTunnelTest : public TcpTransportTestBase {
protected:
    // The clock is opened first, since a poller held in Pause would otherwise stay there for good.
    // The port and the time-out are static members shared by all tunnels, so they are put back to
    // keep one test's values out of the next.
    void TearDown() override {
        if (mClock) mClock->Open();
        mSubject.reset();
        mGateway.reset();
        sl::HTTPTunnelLayer::g_gatewayPort = 80;
        sl::HTTPTunnelLayer::g_requestTimeoutMs = 12000;
        TcpTransportTestBase::TearDown();
    }
    // The stand-in with more arguments; the gateway port points at it.
    PeerProcess& Gateway(const std::vector<std::string>& more) {
        std::vector<std::string> argv = {"/usr/bin/python3", HX_HTTP_GATEWAY};
        argv.insert(argv.end(), more.begin(), more.end());
        mGateway.reset(new PeerProcess(argv));
        // Returns only after the new process has announced its port, so a test can connect right
        // after this call.
        sl::HTTPTunnelLayer::g_gatewayPort = mGateway->WaitPort("PORT ");
        return *mGateway;
    }
    // A fresh tunnel, on the manual clock when asked.
    InterfaceSubject<Tunnel>& Subject(bool manualClock) {
        // Replaces the tunnel of an earlier call, so references from that call must not be used
        // any more. The earlier clock is not opened here: a test that asks for several tunnels on
        // manual clocks has to open each one before the next call.
        mSubject.reset(new InterfaceSubject<Tunnel>);
        mClock.reset();
        if (manualClock) {
            mClock = std::make_shared<TunnelClock>();
            // The callback captures its own copy of the pointer. Resetting mClock then drops only
            // the fixture's share, and a poller still inside Pause keeps a living clock.
            std::shared_ptr<TunnelClock> clock = mClock;
            mSubject->mTransport->SetPauseClock([clock](std::uint32_t ms) { return clock->Pause(ms); });
        }
        return *mSubject;
    }
    // The first final report: "connected <code>" or "closed <code>".
    std::string Outcome() {
        Upper& upper = mSubject->upper;
        // An EXPECT, because the fatal assertions of GoogleTest cannot be used in a function that
        // returns a value. After a time-out the result is an empty string, which matches no
        // expected outcome.
        EXPECT_TRUE(Eventually([&] { return upper.Count("connected") + upper.Count("closed") > 0; })) << "no report";
        const std::vector<Event> events = upper.Events();
        // Takes the very first event, so this has to be called on a tunnel for which no read or
        // write has been reported before the connect.
        return events.empty() ? "" : events[0].kind + " " + std::to_string(events[0].error);
    }
    // The next request to path the stand-in recorded (20 s, or timeoutMs).
    GatewayRequest Next(const std::string& path, int timeoutMs = 20000) {
        // The spaces around the path make it match as a whole field of the line.
        return ParseRequest(mGateway->WaitLine(" " + path + " ", timeoutMs));
    }
    // Connects on the manual clock and waits for the first idle cycle.
    void ConnectAndIdle(const sl::CONNECTION_SETTINGS& route = TunnelRoute()) {
        ASSERT_EQ(mSubject->Connect(route), hx::NoError);
        ASSERT_EQ(Outcome(), "connected " + TunnelCode(hx::NoError));
        // From here the poller is held in its pause, with one idle transfer already recorded by
        // the gateway. Tests that count requests or pauses have to include that one.
        ASSERT_TRUE(mClock->WaitPauses(1));
    }
    // Asks for n bytes without a done-now flag, so the read is queued even when enough data is
    // buffered. The bytes arrive in a later "read" report; the packet passed here is only a
    // placeholder and is gone when the function returns.
    ErrorID ReadQueued(unsigned long n) {
        sl::SerialScatterGather unused;
        return mSubject->Read(n, unused, nullptr);
    }

    std::unique_ptr<PeerProcess> mGateway;
    std::shared_ptr<TunnelClock> mClock;
    std::unique_ptr<InterfaceSubject<Tunnel>> mSubject;
};

TEST_F(HttpTunnelTest, TheConnectRequestOpensATunnelWhoseCyclesCarryTheIdAndTheFixedHeaders) {
    Gateway({"--echo"});
    InterfaceSubject<Tunnel>& subject = Subject(false);
    ASSERT_EQ(subject.Connect(TunnelRoute()), hx::NoError);
    EXPECT_EQ(subject.State(), sl::CONNECTING);
    const GatewayRequest connect = Next("/connect.cgi");
    EXPECT_EQ(connect.body, HexText(std::string("\x01srv:16501")));
    EXPECT_NE(connect.headers.find(std::string("\"User-Agent\": \"") + sl::kTunnelUserAgent + "\""), std::string::npos)
        << connect.headers;
    EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::NoError));
    ASSERT_EQ(subject.Write("ping"), hx::NoError);
    ASSERT_EQ(ReadQueued(4), hx::NoError);
    ASSERT_TRUE(subject.upper.WaitFor("read"));
    EXPECT_EQ(subject.upper.First("read").text, "ping");
    EXPECT_EQ(subject.upper.First("write").error, hx::NoError);
    // The poller runs freely here, so any number of idle transfers may come before the one with
    // the packet. Each is checked for the head and the headers, and the loop ends at the first
    // body that carries "ping". If none comes, Next runs into its time-out and the empty path
    // fails the assertion.
    for (GatewayRequest transfer = Next("/transfer.cgi");; transfer = Next("/transfer.cgi")) {
        ASSERT_FALSE(transfer.path.empty()) << "no transfer carried the packet";
        EXPECT_EQ(transfer.body.substr(0, 12), "016712000000");
        EXPECT_NE(transfer.headers.find("\"Content-Type\": \"text/html\""), std::string::npos) << transfer.headers;
        // libcurl can add an Expect header to a post on its own, so its absence is checked
        // explicitly.
        EXPECT_EQ(transfer.headers.find("Expect"), std::string::npos) << transfer.headers;
        EXPECT_NE(transfer.headers.find(sl::kTunnelUserAgent), std::string::npos) << transfer.headers;
        if (transfer.body == "016712000000" + HexText("ping")) break;
    }
    EXPECT_EQ(subject.Dump(), "\n IsClosed() == 0\n IsListening() == 0\n IsConnecting() == 0\n IsConnected() == 1"
                              "\n IsClosing() == 0");
}

TEST_F(HttpTunnelTest, CyclesBatchTheQueueReportWritesAfterTheAnswerAndPaceByTraffic) {
    Gateway({"--echo"});
    InterfaceSubject<Tunnel>& subject = Subject(true);
    ConnectAndIdle();
    EXPECT_EQ(Next("/transfer.cgi").body, "016712000000") << "an idle cycle posts the head alone";

    const void* first = nullptr;
    const void* second = nullptr;
    ASSERT_EQ(subject.Write("abc", &first), hx::NoError);
    ASSERT_EQ(subject.Write("defgh", &second), hx::NoError);
    EXPECT_TRUE(subject.mTransport->HasPendingWrite());
    EXPECT_EQ(subject.upper.Count("write"), 0u) << "reported before its request";
    // Both writes were queued while the poller was held, so this single cycle has to carry them in
    // one body, abc followed by defgh.
    ASSERT_TRUE(mClock->Cycle());
    EXPECT_EQ(Next("/transfer.cgi").body, "016712000000" + HexText("abcdefgh"));
    const std::vector<Event> events = subject.upper.Events();
    ASSERT_EQ(subject.upper.Kinds(), "connected,write,write");
    // The packets are compared by address: the reports have to name the very packets written, in
    // the order of the writes.
    EXPECT_EQ(events[1].packet, first);
    EXPECT_EQ(events[2].packet, second);
    EXPECT_EQ(events[1].error, hx::NoError);
    EXPECT_FALSE(subject.mTransport->HasPendingWrite());
    EXPECT_EQ(subject.Ready(), 8u) << "the echo came back in the same answer";

    for (int i = 0; i < 10; ++i) ASSERT_TRUE(mClock->Cycle());
    // Twelve pauses: 500 from the idle cycle after the connect, 2 from the cycle with traffic,
    // then ten idle cycles that climb from 4 to 256 and stay at 500.
    EXPECT_EQ(mClock->Pauses(), (std::vector<std::uint32_t>{500, 2, 4, 8, 16, 32, 64, 128, 256, 500, 500, 500}));

    // The first 20,000 queued bytes are never reported as scheduled.
    ASSERT_EQ(subject.Write(std::string(20000, 'q')), hx::NoError);
    // The limit is exact: 20,000 queued bytes count as 0 scheduled, and one byte more counts as 1.
    EXPECT_EQ(subject.Scheduled(), 0u);
    ASSERT_EQ(subject.Write("q"), hx::NoError);
    EXPECT_EQ(subject.Scheduled(), 1u);
    ASSERT_TRUE(mClock->Cycle());
    EXPECT_EQ(subject.Scheduled(), 0u);
    GatewayRequest last;
    // Reads on until no transfer has come for half a second. The ten idle transfers from above are
    // still unread and come out first, so the last one kept is the large one.
    for (GatewayRequest r = Next("/transfer.cgi", 500); !r.path.empty(); r = Next("/transfer.cgi", 500)) last = r;
    // The body is in hex, two characters for each byte of the 6-byte head and the 20,001 queued
    // bytes: 40,014 in all.
    EXPECT_EQ(last.body.size(), 2u * (6 + 20001)) << "all of the queue in one request";
}

TEST_F(HttpTunnelTest, ReadsAreServedInOrderInTheSizesAsked) {
    Gateway({"--echo"});
    InterfaceSubject<Tunnel>& subject = Subject(true);
    ConnectAndIdle();
    Upper& upper = subject.upper;

    // 10 asked with 4 buffered complete once, when 6 more arrive.
    ASSERT_EQ(subject.Write("abcd"), hx::NoError);
    ASSERT_TRUE(mClock->Cycle());
    EXPECT_EQ(subject.Ready(), 4u);
    sl::SerialScatterGather packet;
    bool done = true;
    // Only 4 of the 10 bytes are there, so the flag comes back false and the read stays queued.
    // The 4 bytes are not handed over early; they come together with the next 6 in one report.
    ASSERT_EQ(subject.Read(10, packet, &done), hx::NoError);
    EXPECT_FALSE(done);
    ASSERT_EQ(subject.Write("efghij"), hx::NoError);
    ASSERT_TRUE(mClock->Cycle());
    ASSERT_EQ(upper.Count("read"), 1u);
    EXPECT_EQ(upper.First("read").text, "abcdefghij");

    // Served at once with the done-now flag; queued without it, until the
    // next delivery.
    ASSERT_EQ(subject.Write("xyzw"), hx::NoError);
    ASSERT_TRUE(mClock->Cycle());
    ASSERT_EQ(subject.Read(1, packet, &done), hx::NoError);
    EXPECT_TRUE(done);
    EXPECT_EQ(hx_test::Bytes(packet), "x");
    ASSERT_EQ(ReadQueued(3), hx::NoError);
    EXPECT_EQ(upper.Count("read"), 1u) << "served without a done-now flag";
    // Nothing was written for this cycle. Its delivery step alone serves the queued read from the
    // three bytes left after "x".
    ASSERT_TRUE(mClock->Cycle());
    ASSERT_EQ(upper.Count("read"), 2u);
    EXPECT_EQ(upper.Events().back().text, "yzw");

    // A large first request holds back a smaller one behind it.
    ASSERT_EQ(subject.Write("12345"), hx::NoError);
    ASSERT_TRUE(mClock->Cycle());
    ASSERT_EQ(ReadQueued(8), hx::NoError);
    // Five bytes are buffered, enough for this read of 2 but not for the 8 asked before it.
    // Serving it first would give it the wrong bytes of the stream. Five more bytes make ten, and
    // one cycle then completes both reads, 8 and 2.
    ASSERT_EQ(ReadQueued(2), hx::NoError);
    ASSERT_TRUE(mClock->Cycle());
    EXPECT_EQ(upper.Count("read"), 2u);
    ASSERT_EQ(subject.Write("67890"), hx::NoError);
    ASSERT_TRUE(mClock->Cycle());
    ASSERT_EQ(upper.Count("read"), 4u);
    const std::vector<Event> events = upper.Events();
    EXPECT_EQ(events[events.size() - 2].text, "12345678");
    EXPECT_EQ(events.back().text, "90");
}

TEST_F(HttpTunnelTest, AnAnswerWithoutOkOrAnUnreachableGatewayRefusesTheConnect) {
    const struct {
        std::vector<std::string> args;  // empty: no gateway listens
    } cases[] = {
        {{"--connect-status", "404"}},
        {{"--connect-answer", "ERROR 17"}},
        {{"--connect-answer", "ok 17"}},
        {{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no gateway") : c.args[0] + " " + c.args[1]);
        if (c.args.empty()) {
            mGateway.reset();
            // A port on which nothing listens, so the attempt to reach the gateway itself fails.
            sl::HTTPTunnelLayer::g_gatewayPort = sl::detail::TcpTransport::GetFreePort();
        } else {
            Gateway(c.args);
        }
        hx_test::LogCapture log;
        InterfaceSubject<Tunnel>& subject = Subject(false);
        // Connect succeeds in every case, because the request is made after it returns. The
        // refusal arrives later as the error of the connect report, and no "closed" follows it.
        ASSERT_EQ(subject.Connect(TunnelRoute()), hx::NoError);
        EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::sl_ConnectionRefused));
        EXPECT_TRUE(log.WaitFor("connect failed."));
        EXPECT_EQ(subject.upper.Kinds(), "connected");
        EXPECT_EQ(subject.State(), sl::CLOSED);
        if (mGateway) {
            EXPECT_TRUE(Next("/transfer.cgi", 300).path.empty()) << "a poller started";
        }
    }
}

TEST_F(HttpTunnelTest, ARouteThatCouldBendTheRequestsIsRefusedBeforeAnythingIsSent) {
    Gateway({"--echo"});
    // In a URL, the first gateway would bring its own path and turn what follows into a query, and
    // the third would make "gw" a user name. The others are a line break within the target and an
    // empty target. Connect itself returns the error here, unlike for a refusal by the gateway.
    const sl::CONNECTION_SETTINGS routes[] = {TunnelRoute("127.0.0.1/x?"), TunnelRoute("127.0.0.1", "srv\r\nX: y"),
                                              TunnelRoute("gw@127.0.0.1"), TunnelRoute("127.0.0.1", "")};
    for (const sl::CONNECTION_SETTINGS& route : routes) {
        InterfaceSubject<Tunnel>& subject = Subject(false);
        EXPECT_EQ(subject.Connect(route), hx::sl_WrongNetworkSettings);
        EXPECT_EQ(subject.State(), sl::CLOSED);
    }
    // One check after the loop covers all four routes, since they share this gateway.
    EXPECT_EQ(mGateway->WaitLine("REQUEST", 300), "") << "the gateway heard from us";
}

// Every failure after a request reached the gateway ends the tunnel at once:
// the cycle's packets, those queued since, the waiting reads, then closed.
// A request read whole on a kept-alive connection that then closes without
// an answer is not sent again, by libcurl's own retry or by ours.
TEST_F(HttpTunnelTest, AFailedTransferEndsTheTunnelOnceAndDeliversNothingOfIt) {
    // Shortened from 12 seconds so that the stalled request runs into its time-out quickly.
    sl::HTTPTunnelLayer::g_requestTimeoutMs = 1500;
    for (const std::string fault : {"404", "redirect", "cut", "oversize", "malformed", "stall", "hangup", "reset"}) {
        SCOPED_TRACE(fault);
        // The fault hits the second transfer. The first is the idle cycle that ConnectAndIdle
        // waits for, so the tunnel is connected and at rest before anything goes wrong.
        Gateway({"--echo", "--fault", fault, "--fault-at", "2"});
        InterfaceSubject<Tunnel>& subject = Subject(true);
        ConnectAndIdle();
        ASSERT_EQ(ReadQueued(4), hx::NoError);
        ASSERT_EQ(subject.Write("abcd"), hx::NoError);
        mClock->Open();
        ASSERT_FALSE(Next("/transfer.cgi").path.empty());
        // The first line is the idle transfer, the second the faulty one. Waiting for both ensures
        // that the request with "abcd" has reached the gateway before "late" is queued, so "late"
        // cannot travel in it. Only the stall keeps the tunnel open long enough for that write.
        ASSERT_FALSE(Next("/transfer.cgi").path.empty());
        // While the stalled request waits, another packet is queued.
        const bool late = fault == "stall" && subject.Write("late") == hx::NoError;
        ASSERT_TRUE(subject.upper.WaitFor("closed"));
        const std::vector<Event> events = subject.upper.Events();
        EXPECT_EQ(subject.upper.Kinds(), late ? "connected,write,write,read,closed" : "connected,write,read,closed");
        // Starts after the "connected" event. The write fails as well, although the gateway did
        // receive its bytes: without a valid answer it is not reported as sent.
        for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].error, hx::sl_ConnectionClosed) << i;
        EXPECT_TRUE(subject.upper.First("read").null) << "a partial answer was delivered";
        EXPECT_EQ(subject.State(), sl::CLOSED);
        EXPECT_EQ(mGateway->WaitLine("REQUEST", 400), "") << "a body was sent again, or a redirect followed";
    }
}

TEST_F(HttpTunnelTest, CloseWakesThePollerForOneCloseRequestAndEndsWithItsReason) {
    Gateway({"--echo"});
    InterfaceSubject<Tunnel>& subject = Subject(true);
    ConnectAndIdle();
    // From its first pause on the poller waits a minute unless woken.
    {
        // The wait and the opening are set together under the clock's lock. Opening first could
        // let the poller out with a wait of 0, and it would run further transfers. Pause returns
        // the minute instead of sleeping through it, so the waiting is done in the tunnel, where
        // Close can interrupt it.
        std::lock_guard<std::mutex> g(mClock->mutex);
        mClock->wait = 60000;
        mClock->open = true;
        mClock->changed.notify_all();
    }
    ASSERT_EQ(ReadQueued(8), hx::NoError);
    ASSERT_EQ(subject.Write("bye"), hx::NoError);
    ASSERT_EQ(subject.Close(hx::sl_UserCancelsConnection), hx::NoError);
    // The second close is refused and its reason dropped; the final report below still carries the
    // first one.
    EXPECT_EQ(subject.Close(hx::sl_TimeOut), hx::sl_WrongState);
    EXPECT_EQ(subject.Write("after"), hx::sl_ConnectionClosed);
    // What is still queued travels in the body of the close request, behind the usual head. Next
    // gives up after 20 seconds, so a poller that slept out its minute would fail here.
    EXPECT_EQ(Next("/close.cgi").body, "016712000000" + HexText("bye"));
    ASSERT_TRUE(subject.upper.WaitFor("closed"));
    EXPECT_EQ(subject.upper.Kinds(), "connected,write,read,closed");
    const std::vector<Event> events = subject.upper.Events();
    EXPECT_EQ(events[1].error, hx::NoError) << "the close request carried it";
    EXPECT_EQ(events[2].error, hx::sl_ConnectionClosed);
    EXPECT_EQ(events[3].error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(mGateway->WaitLine("REQUEST", 700), "") << "a second request after the close";
}

TEST_F(HttpTunnelTest, ACloseWhileConnectingEndsTheRequestAndIsReportedAsTheConnect) {
    Gateway({"--connect-stall"});
    InterfaceSubject<Tunnel>& subject = Subject(false);
    ASSERT_EQ(subject.Connect(TunnelRoute()), hx::NoError);
    // Makes sure the request is under way, so that the close has to break off a running request
    // and not merely prevent one.
    ASSERT_FALSE(Next("/connect.cgi").path.empty());
    ASSERT_EQ(subject.Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::sl_UserCancelsConnection));
    // The tunnel never opened, so the connect report with the close's reason is the only one, and
    // no close request is sent for it.
    EXPECT_EQ(subject.upper.Kinds(), "connected");
    EXPECT_EQ(mGateway->WaitLine("REQUEST", 300), "");
}

TEST_F(HttpTunnelTest, ADetachByTheHolderOfTheLocksWaitsForNoWorkerThatWaitsForThem) {
    // The connecting worker waits for the locks before its first request.
    DetachByTheHolderOfTheLocks(Subject(false), TunnelRoute());
}

TEST_F(HttpTunnelTest, ReleasedWhileThePollerRunsTheTunnelGoesWhenThePollerEnds) {
    Gateway({"--echo"});
    for (const bool connecting : {true, false}) {
        SCOPED_TRACE(connecting ? "connecting" : "polling");
        InterfaceSubject<Tunnel>& subject = Subject(false);
        ASSERT_EQ(subject.Connect(TunnelRoute()), hx::NoError);
        if (!connecting) {
            ASSERT_EQ(Outcome(), "connected " + TunnelCode(hx::NoError));
            ASSERT_EQ(subject.Write("x"), hx::NoError);
        }
        subject.Release();
        // Counted after the release: reports that came in before it are allowed, and from here on
        // the number must not change.
        const std::size_t reports = subject.upper.Events().size();
        // The stand-in keeps answering; nothing reaches the gone layer above.
        Next("/transfer.cgi", 600);
        EXPECT_EQ(subject.upper.Events().size(), reports);
    }
}

// ---- behind the network layer ------------------------------------------------------

// Access type 4 makes a tunnel that gets the stack's locks, time-outs and
// pairs; refused types leave it serving, and pairs registered while it is
// connected reach it at once.
TEST_F(HttpTunnelTest, TheNetworkLayerMakesATunnelForAccessFourAndKeepsItThroughRefusedTypes) {
    Gateway({"--echo"});
    Upper first, second;
    sl::NetworkLayer layer;
    layer.SetLevelLocks(&first.write, &first.control, &first.state);
    // Set before a transport exists. Reading the same odd values back from the tunnel further down
    // shows that the layer passes them on to the transport it makes.
    layer.mMaxTimeOut = 4321;
    layer.mMinTimeOut = 12;
    auto hand = [&](Upper& u) {
        layer.ConnectCallBacks(&Upper::OnWrite, &u, &Upper::OnRead, &u, &Upper::OnConnected, &u, &Upper::OnListening,
                               &u, &Upper::OnClosed, &u, &Upper::OnAccepted, &u, nullptr, nullptr, nullptr, nullptr);
    };
    auto exchange = [&](Upper& u, const std::string& text) {
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        packet->push_back(text.data(), static_cast<std::uint32_t>(text.size()));
        {
            // Both exchanges take the locks of "first", even when the reports go to "second": the
            // layer keeps the locks it was given, and handing over new pairs does not change them.
            // Each lock is let go before the wait for the report.
            sl::StackGuard write(first.write);
            ASSERT_EQ(layer.Write(packet), hx::NoError);
        }
        {
            sl::StackGuard read(first.control);
            sl::SerialScatterGather unused;
            ASSERT_EQ(layer.Read(text.size(), unused, nullptr), hx::NoError);
        }
        ASSERT_TRUE(u.WaitFor("read"));
        // First returns the oldest read report, so this helper can be used only once for each
        // Upper.
        EXPECT_EQ(u.First("read").text, text);
    };
    hand(first);
    {
        // The locks are held for the call only. The connecting worker waits for them before its
        // first request, so waiting for "connected" inside this block would hold up the very
        // report awaited.
        sl::StackLocks3 locks(&first.control, &first.write, &first.state);
        ASSERT_EQ(layer.Connect(TunnelRoute()), hx::NoError);
    }
    ASSERT_TRUE(first.WaitFor("connected"));
    EXPECT_EQ(first.First("connected").error, hx::NoError);
    // Holding a reference keeps the tunnel alive, so an equal address after the refused connects
    // means the same object and not a new one at a reused address.
    const hx::smart_ptr::Ptr<sl::NetworkLayerInterface> transport = layer.Transport();
    ASSERT_TRUE(dynamic_cast<sl::HTTPTunnelLayer*>(transport.get()));
    EXPECT_EQ(transport->mMaxTimeOut.load(), 4321);
    EXPECT_EQ(transport->mMinTimeOut.load(), 12);
    EXPECT_EQ(transport->mControlLockPtr, &first.control);
    EXPECT_EQ(layer.mState, sl::CONNECTED);

    for (const std::uint32_t access : {3u, 6u, 7u, 9u}) {
        sl::CONNECTION_SETTINGS refused = TunnelRoute();
        refused.network_settings.access = access;
        sl::StackLocks3 locks(&first.control, &first.write, &first.state);
        EXPECT_EQ(layer.Connect(refused), hx::sl_UnknownNetworkProperties) << access;
    }
    EXPECT_EQ(layer.Transport().get(), transport.get());
    exchange(first, "still here");
    hand(second);
    exchange(second, "second pairs");
    {
        sl::StackLocks3 locks(&first.control, &first.write, &first.state);
        ASSERT_EQ(layer.Close(hx::sl_UserCancelsConnection), hx::NoError);
    }
    ASSERT_TRUE(second.WaitFor("closed"));
    EXPECT_EQ(second.First("closed").error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(layer.mState, sl::CLOSED);
    EXPECT_EQ(first.Count("closed"), 0u);
}

// ---- through a web proxy --------------------------------------------------------------

TEST_F(HttpTunnelTest, ThroughTinyproxyWithTheRoutesCredentialsOnly) {
    Gateway({"--echo"});
    const std::uint32_t gatewayPort = sl::HTTPTunnelLayer::g_gatewayPort;
    for (const stack_test::ProxyCase& c : stack_test::ProxyCases("tunnel")) {
        // The user and password are what the proxy demands, the login and passwd what the route
        // sends; whether the tunnel opens depends on the two matching up as each case says.
        SCOPED_TRACE("proxy user " + c.user + ", login " + c.login + ", auth " + std::to_string(c.auth));
        Tinyproxy proxy(gatewayPort, c.user, c.password);
        hx_test::LogCapture log;
        InterfaceSubject<Tunnel>& subject = Subject(false);
        sl::CONNECTION_SETTINGS route = TunnelRoute();
        stack_test::UseProxy(route, proxy.Port(), c);
        ASSERT_EQ(subject.Connect(route), hx::NoError);
        if (c.opens) {
            EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::NoError));
            // A proxy adds the Via header when it forwards a request, so a tunnel that went
            // straight to the gateway would fail here.
            EXPECT_NE(Next("/connect.cgi").headers.find("\"Via\": "), std::string::npos) << "not through the proxy";
            ASSERT_EQ(subject.Write("proxied"), hx::NoError);
            ASSERT_EQ(ReadQueued(7), hx::NoError);
            ASSERT_TRUE(subject.upper.WaitFor("read"));
            EXPECT_EQ(subject.upper.First("read").text, "proxied");
        } else {
            EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::sl_ConnectionRefused));
            EXPECT_TRUE(log.WaitFor("connect failed."));
        }
        // Searching for an empty string always succeeds at position 0, so a case without a
        // password would fail the check without this condition.
        if (!c.passwd.empty()) {
            EXPECT_EQ(log.Text().find(c.passwd), std::string::npos) << "the password was logged";
        }
        // The result is ignored, since in the refused cases the tunnel is already closed.
        subject.Close(hx::sl_UserCancelsConnection);
    }
}

// squid asks for each scheme in turn; the tunnel answers with the route's
// credentials and a wrong password is a refused connect.
TEST_F(HttpTunnelTest, ThroughSquidWithBasicDigestOrNtlm) {
    Gateway({"--echo"});
    // The schemes are those squid offers, and the number in each case is the route's auth type: 1
    // goes with basic, 2 with NTLM and 4 with digest, while 0 is tried where two schemes are on
    // offer.
    const struct {
        std::vector<std::string> schemes;
        stack_test::ProxyCase proxy;
    } cases[] = {
        {{"basic"}, {"tunnel", "pa.ss-word_1", "tunnel", "pa.ss-word_1", 1, true}},
        {{"digest"}, {"tunnel", "pa.ss-word_1", "tunnel", "pa.ss-word_1", 4, true}},
        {{"digest", "basic"}, {"tunnel", "pa.ss-word_1", "tunnel", "pa.ss-word_1", 0, true}},
        {{"ntlm"}, {"tunnel", "pa.ss-word_1", "tunnel", "pa.ss-word_1", 2, true}},
        {{"basic"}, {"tunnel", "pa.ss-word_1", "tunnel", "wrong", 1, false}},
        {{"digest"}, {"tunnel", "pa.ss-word_1", "tunnel", "wrong", 4, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schemes[0] + ", auth " + std::to_string(c.proxy.auth) + ", password " + c.proxy.passwd);
        stack_test::Squid squid(c.schemes, c.proxy.user, c.proxy.password);
        hx_test::LogCapture log;
        InterfaceSubject<Tunnel>& subject = Subject(false);
        sl::CONNECTION_SETTINGS route = TunnelRoute();
        stack_test::UseProxy(route, squid.Port(), c.proxy);
        ASSERT_EQ(subject.Connect(route), hx::NoError);
        if (c.proxy.opens) {
            EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::NoError));
            EXPECT_NE(Next("/connect.cgi").headers.find("squid"), std::string::npos) << "not through squid";
            ASSERT_EQ(subject.Write("through squid"), hx::NoError);
            ASSERT_EQ(ReadQueued(13), hx::NoError);
            ASSERT_TRUE(subject.upper.WaitFor("read"));
            EXPECT_EQ(subject.upper.First("read").text, "through squid");
        } else {
            EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::sl_ConnectionRefused));
            EXPECT_TRUE(log.WaitFor("connect failed."));
        }
        EXPECT_EQ(log.Text().find("pa.ss-word_1"), std::string::npos) << "the password was logged";
        subject.Close(hx::sl_UserCancelsConnection);
    }
}

// The stand-in serving a proxy's requests shows the proxy headers the
// tunnel sends: the scheme by auth_type, and none without a proxy even
// when the environment names one.
TEST_F(HttpTunnelTest, TheProxyAndItsSchemeComeFromTheRouteAlone) {
    Gateway({"--echo"});
    // The gateway's own port is also used as the proxy's, so the same process sees the connect
    // request exactly as a proxy would receive it.
    const std::uint32_t port = sl::HTTPTunnelLayer::g_gatewayPort;
    // A login with an empty password sends no header under type 1, whereas type 3 sends NTLM even
    // with both empty. For NTLM only the start of the value is compared. The last row sets
    // credentials without a proxy, and they must not appear.
    const struct {
        bool proxy;
        std::string login, passwd;
        std::int32_t auth;
        std::string header;  // of the connect request; "" none
    } cases[] = {
        {true, "us:er", "pa:ss", 1, "\"Proxy-Authorization\": \"Basic dXM6ZXI6cGE6c3M=\""},
        {true, "user", "", 1, ""},
        {true, "user", "secret", 2, "\"Proxy-Authorization\": \"NTLM "},
        {true, "user", "secret", 3, "\"Proxy-Authorization\": \"NTLM "},
        {true, "", "", 3, "\"Proxy-Authorization\": \"NTLM "},
        {false, "user", "secret", 1, ""},
    };
    // Nothing listens on this port, so a tunnel that took its proxy from the environment could not
    // connect and every row would fail.
    const std::string dead = "http://127.0.0.1:" + std::to_string(sl::detail::TcpTransport::GetFreePort());
    ::setenv("http_proxy", dead.c_str(), 1);
    ::setenv("HTTP_PROXY", dead.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE("auth " + std::to_string(c.auth) + " login " + c.login);
        InterfaceSubject<Tunnel>& subject = Subject(false);
        sl::CONNECTION_SETTINGS route = TunnelRoute();
        if (c.proxy) {
            route.network_settings.proxy_addr = "127.0.0.1";
            route.network_settings.proxy_port = port;
        }
        route.network_settings.proxy_login = c.login;
        route.network_settings.proxy_passwd = c.passwd;
        route.network_settings.auth_type = c.auth;
        ASSERT_EQ(subject.Connect(route), hx::NoError);
        const GatewayRequest connect = Next("/connect.cgi");
        EXPECT_EQ(Outcome(), "connected " + TunnelCode(hx::NoError));
        // A client puts the full URL in the request line when it talks to a proxy and only the
        // path when it talks to the server itself. The gateway reports which of the two it saw,
        // which shows whether the proxy was really used.
        EXPECT_NE(connect.headers.find(c.proxy ? "\"X-Request-Form\": \"absolute\"" : "\"X-Request-Form\": \"origin\""),
                  std::string::npos)
            << connect.headers;
        if (c.header.empty()) {
            EXPECT_EQ(connect.headers.find("Proxy-Authorization"), std::string::npos) << connect.headers;
        } else {
            EXPECT_NE(connect.headers.find(c.header), std::string::npos) << connect.headers;
        }
        subject.Close(hx::sl_UserCancelsConnection);
        ASSERT_TRUE(subject.upper.WaitFor("closed"));
    }
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
}

}  // namespace
