// The two TCP transports (the one behind the exchangeable-transport face and
// the select-polled static layer), run through one suite against peers on
// 127.0.0.1: the read and write rules, the final reports of every ending,
// blocking connects, the listener's two modes, addresses, and the
// descriptors each test leaves behind.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ByteLists.h"
#include "Command.h"
#include "network/HostResolver.h"
#include "LogCapture.h"
#include "TcpTransportFixtures.h"
#include "unix/BasicService.h"

using namespace tcp_test;
using stack_test::Eventually;
using stack_test::LoopbackPeer;

namespace {

// The log lines the transports wrote.
std::string TransportLines(const hx_test::LogCapture& log) {
    std::string lines;
    // Keeps only the pieces that carry the source name TcpTransport.cpp. The tests' own marker
    // lines do not match, even if they carry this file's name, because "TcpTransportTest.cpp" does
    // not contain that text. An empty result means that nothing from that source was captured up
    // to now, so callers first wait for a marker line.
    for (const hx_test::LogCapture::Piece& piece : log.Pieces())
        if (piece.text.find("TcpTransport.cpp") != std::string::npos) lines += piece.text;
    return lines;
}

// Runs each TEST_P once per transport class, with a fresh transport and upper layer each time. The
// subject is built with the fixture object, so before SetUp counts the descriptors, and TearDown
// destroys it before the base class compares them.
class TcpTransportTest : public TcpTransportTestBase, public ::testing::WithParamInterface<Kind> {
protected:
    std::unique_ptr<Subject> subject = Make(GetParam());
    // Must stay declared after subject, since members are initialised in declaration order and
    // this reference is taken from the object subject owns. It dangles once TearDown has reset
    // subject.
    Upper& upper = subject->upper;

    // The transport goes before the descriptors are counted.
    void TearDown() override {
        subject.reset();
        TcpTransportTestBase::TearDown();
    }

    // Connects to peer and waits for both ends.
    void ConnectTo(LoopbackPeer& peer) {
        // A failing ASSERT in here leaves only this helper; the calling test goes on to its next
        // line. The accept on the peer's side comes before the wait, so both ends exist when the
        // helper returns normally and the peer's accepted socket can be used at once.
        ASSERT_EQ(subject->Connect(To("127.0.0.1", peer.Port())), hx::NoError);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(upper.WaitFor("connected"));
        ASSERT_EQ(upper.First("connected").error, hx::NoError);
        ASSERT_EQ(subject->State(), sl::CONNECTED);
    }
    // Fills the path to a peer that does not read until a write stays
    // queued; the identity of that packet.
    const void* Clog() {
        // The packet's address serves only as an identity to compare with the one in a later write
        // report. It must not be dereferenced, because the packet may be gone by then.
        const void* big = nullptr;
        // 4 << 20 is 4,194,304 bytes, to outgrow what the sockets on both sides take while the
        // peer does not read. The check on Scheduled that follows confirms that a rest really
        // stayed queued; without it, tests that expect failed writes would have nothing left to
        // fail.
        EXPECT_EQ(subject->Write(std::string(4 << 20, 'c'), &big), hx::NoError);
        EXPECT_GT(subject->Scheduled(), 0u);
        return big;
    }
};

TEST(TcpTransportStateTest, StatesPrintTheirNames) {
    // The numbers are cast to the enumeration, so the table fixes the numeric value of each state
    // as well as its name. 9 and -1 lie outside the named states and must still print, with the
    // number in signed decimal.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "CLOSED"}, {1, "LISTENING"}, {2, "ACCEPTING"}, {3, "CONNECTING"},
        {4, "CONNECTED"}, {5, "CLOSING"}, {9, "unknown State id (9)"}, {-1, "unknown State id (-1)"}};
    for (const auto& c : cases) {
        std::ostringstream os;
        os << static_cast<sl::State>(c.first);
        EXPECT_EQ(os.str(), c.second);
    }
}

TEST_P(TcpTransportTest, QueuedReadsAreServedInOrderWithExactlyTheirBytes) {
    LoopbackPeer peer;
    ConnectTo(peer);
    sl::SerialScatterGather unused;
    // Both reads are queued before a byte arrives. They ask for 4 + 100 = 104 bytes, exactly the
    // length of the burst, so one arrival must be cut into two packets with nothing left over.
    ASSERT_EQ(subject->Read(4, unused, nullptr), hx::NoError);
    ASSERT_EQ(subject->Read(100, unused, nullptr), hx::NoError);
    std::string burst(104, 'x');
    // The letters repeat with a period of 26, so the second packet must start with 'e' (index 4).
    // A cut at the wrong place or swapped packets would show in the text.
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>('a' + i % 26);
    peer.Send(burst);
    ASSERT_TRUE(upper.WaitFor("read", 2));
    const std::vector<Event> events = upper.Events();
    ASSERT_EQ(upper.Kinds(), "connected,read,read");
    EXPECT_EQ(events[1].text, burst.substr(0, 4));
    EXPECT_EQ(events[2].text, burst.substr(4));
    for (const Event& e : {events[1], events[2]}) {
        EXPECT_EQ(e.error, hx::NoError);
        EXPECT_TRUE(e.readLock) << "read finished comes under the read lock";
    }
    // Unlike a finished read, for which only the read lock is checked, the connected report must
    // come with all three stack locks held.
    EXPECT_TRUE(events[0].readLock && events[0].writeLock && events[0].stateLock);

    // 4 bytes received and buffered, 6 later: one packet of 10.
    ASSERT_EQ(subject->Read(10, unused, nullptr), hx::NoError);
    peer.Send("0123");
    ASSERT_TRUE(Eventually([&] { return subject->Ready() == 4; }));
    EXPECT_EQ(upper.Count("read"), 2u);
    peer.Send("456789");
    ASSERT_TRUE(upper.WaitFor("read", 3));
    // Index 3, because the list already holds connected and the two earlier reads. The four
    // buffered bytes alone must not have produced a report: a read is answered only when its full
    // count is there.
    EXPECT_EQ(upper.Events()[3].text, "0123456789");
    EXPECT_EQ(upper.Count("read"), 3u);
    // A queued read delivers its bytes in the packet of the report. The packet passed to Read
    // stays empty and is filled only when the read is completed inside the call with a done flag.
    EXPECT_EQ(unused.size(), 0u);
}

TEST_P(TcpTransportTest, ABufferedReadCompletesInsideTheCallOnlyWithADoneFlag) {
    LoopbackPeer peer;
    ConnectTo(peer);
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(2, unused, nullptr), hx::NoError);
    peer.Send("abcdefgh");
    ASSERT_TRUE(upper.WaitFor("read"));
    // Eight bytes were sent and two were asked for, so six must end up buffered in the transport.
    // The wait is needed because the report of the first read may come before this thread sees the
    // final count.
    ASSERT_TRUE(Eventually([&] { return subject->Ready() == 6; }));

    sl::SerialScatterGather now;
    bool done = false;
    // Takes "cde" from the six buffered bytes and leaves "fgh", which the next read of three uses
    // up. That is why the buffered count ends at 0 further down.
    ASSERT_EQ(subject->Read(3, now, &done), hx::NoError);
    EXPECT_TRUE(done);
    EXPECT_EQ(hx_test::Bytes(now), "cde");
    EXPECT_EQ(upper.Count("read"), 1u) << "no callback for a read done at once";

    // Without a flag the same read is queued and answered by callback, here
    // before Read returns.
    ASSERT_EQ(subject->Read(3, unused, nullptr), hx::NoError);
    EXPECT_EQ(upper.Count("read"), 2u);
    EXPECT_EQ(upper.Events().back().text, "fgh");
    EXPECT_EQ(unused.size(), 0u);
    EXPECT_EQ(subject->Ready(), 0u);

    // Not connected: refused, nothing queued.
    ASSERT_EQ(subject->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("closed"));
    done = true;
    EXPECT_EQ(subject->Read(1, now, &done), hx::sl_ConnectionClosed);
    EXPECT_EQ(subject->Write("x"), hx::sl_ConnectionClosed);
}

TEST_P(TcpTransportTest, AReadFinishedCallbackThatReadsAgainNestsAtMostFourReceivesDeep) {
    LoopbackPeer peer;
    ConnectTo(peer);
    constexpr int kBytes = 12;
    int depth = 0;
    int deepest = 0;
    int reads = 0;
    // The callback runs inside the read report, where the read lock is already held, so it calls
    // DoRead directly instead of going through Read. With bytes buffered, such a read can be
    // answered before DoRead returns, which re-enters this callback; depth counts those nested
    // entries.
    upper.onRead = [&](const Event&) {
        ++depth;
        deepest = std::max(deepest, depth);
        // The test's own Read is answered first, and the callback starts one more read while fewer
        // than 12 reports have come. That makes 1 + 11 = 12 reads of one byte, as many as the peer
        // sent.
        if (++reads < kBytes) {
            sl::SerialScatterGather unused;
            EXPECT_EQ(subject->DoRead(1, unused, nullptr), hx::NoError);
        }
        --depth;
    };
    // Loopback hands the bytes over at once: the first Read receives all.
    peer.Send(std::string(kBytes, 'n'));
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(1, unused, nullptr), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("read", kBytes));
    // Twelve chained reads are more than the depth bound, so the bound must be reached exactly.
    // The reads beyond it may not be lost either: the wait above requires all twelve reports,
    // those past the bound coming after the nested calls have unwound.
    EXPECT_EQ(deepest, sl::detail::TcpTransport::kMaxReceiveDepth);
    EXPECT_EQ(upper.Count("read"), static_cast<std::size_t>(kBytes));
}

TEST_P(TcpTransportTest, BytesAndThePeersEndFoundByOnePollAreHandedUpWhileStillConnected) {
    LoopbackPeer peer;
    ConnectTo(peer);
    // The layer above ends the connection, with its own reason, on what it reads.
    upper.onRead = [&](const Event&) { EXPECT_EQ(subject->DoClose(hx::sl_UserCancelsConnection), hx::NoError); };
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(5, unused, nullptr), hx::NoError);
    // Both are in the socket long before the next tick: one poll reads the
    // bytes, and would read the end next.
    peer.Send("hello");
    ::shutdown(peer.Accepted(), SHUT_WR);
    ASSERT_TRUE(upper.WaitFor("closed"));
    EXPECT_EQ(upper.Kinds(), "connected,read,closed");
    EXPECT_EQ(upper.First("read").text, "hello");
    // The reason shows which ending won. Had the transport acted on the peer's end first, the
    // report would carry sl_ConnectionClosed, as it does when a peer ends its side and the layer
    // above does nothing.
    EXPECT_EQ(upper.First("closed").error, hx::sl_UserCancelsConnection);
}

TEST_P(TcpTransportTest, WritesAreReportedInOrderOnceTheirLastByteIsOut) {
    LoopbackPeer peer(4096);
    ConnectTo(peer);
    // An empty packet: reported without a write, nothing scheduled. The
    // report comes under the read and write locks: from a writer that holds
    // only the write lock at the next send poll, from one that holds the
    // read lock too inside the call.
    const void* empty = nullptr;
    // Empty text gives a packet without any pieces. It still gets one report with its own
    // identity, so a caller that counts reports against writes stays in step.
    ASSERT_EQ(subject->Write("", &empty), hx::NoError);
    EXPECT_EQ(subject->Scheduled(), 0u);
    ASSERT_TRUE(upper.WaitFor("write"));
    EXPECT_EQ(upper.First("write").packet, empty);
    EXPECT_EQ(upper.First("write").error, hx::NoError);
    EXPECT_EQ(upper.First("write").thread, TimerThreadId());
    EXPECT_TRUE(upper.First("write").readLock && upper.First("write").writeLock);
    {
        // The read lock is taken before Write takes the write lock, the same order in which the
        // three-lock guards are given them. Taking them the other way round would break the lock
        // order that the stack tests check.
        sl::StackGuard read(upper.control);
        ASSERT_EQ(subject->Write(""), hx::NoError);
        EXPECT_EQ(upper.Count("write"), 2u) << "reported inside the call";
    }

    // 100,000 bytes to a slow reader: the scheduled bytes fall step by step,
    // one report after the last byte.
    const std::string text(100000, 'w');
    const void* big = nullptr;
    ASSERT_EQ(subject->Write(text, &big), hx::NoError);
    // Collects the distinct values of the scheduled count; equal samples collapse in the set. With
    // reads of at most 4096 bytes the loop takes at least 25 rounds for 100,000 bytes, which gives
    // enough samples to see the count fall in steps rather than in one jump.
    std::set<std::uint32_t> seen{subject->Scheduled()};
    std::string got;
    char buffer[4096];
    while (got.size() < text.size()) {
        pollfd p{peer.Accepted(), POLLIN, 0};
        // The wait is bounded at 20 s per round, so a transport that stops sending fails the test
        // instead of hanging it.
        ASSERT_GT(::poll(&p, 1, 20000), 0);
        const ssize_t r = ::recv(peer.Accepted(), buffer, sizeof buffer, 0);
        ASSERT_GT(r, 0);
        got.append(buffer, static_cast<std::size_t>(r));
        seen.insert(subject->Scheduled());
    }
    EXPECT_EQ(got, text);
    ASSERT_TRUE(upper.WaitFor("write", 3));
    EXPECT_GE(seen.size(), 3u) << "the scheduled bytes fall in steps";
    EXPECT_EQ(subject->Scheduled(), 0u);
    EXPECT_EQ(upper.Count("write"), 3u);
    EXPECT_EQ(upper.Events().back().packet, big);
    EXPECT_TRUE(upper.Events().back().writeLock);

    // Many writes: reported in the order written.
    std::vector<const void*> order;
    std::string all;
    for (int i = 0; i < 50; ++i) {
        // The product and the remainder are taken before the 1 is added, so the sizes run from 1
        // byte (i = 0) to 1 + 49 * 37 = 1814 bytes (i = 49). No packet is empty, and the 50 parts
        // make 45,375 bytes in all. The changing letter makes a misplaced part visible.
        const std::string part(static_cast<std::size_t>(1 + i * 37 % 3000), static_cast<char>('A' + i % 26));
        const void* id = nullptr;
        ASSERT_EQ(subject->Write(part, &id), hx::NoError);
        order.push_back(id);
        all += part;
    }
    EXPECT_EQ(ReceiveAll(peer.Accepted(), all.size()), all);
    // 53 is the 50 packets written here plus the three reports before them: two empty packets and
    // the large one. The same three are skipped with begin() + 3 in the comparison.
    ASSERT_TRUE(upper.WaitFor("write", 53));
    std::vector<const void*> reported;
    for (const Event& e : upper.Events())
        if (e.kind == "write") reported.push_back(e.packet);
    // Compares whole sequences of addresses, not sets. If a finished packet's memory is used again
    // for a later one, the address turns up twice in both lists at the same places, so the
    // comparison still holds.
    EXPECT_EQ(std::vector<const void*>(reported.begin() + 3, reported.end()), order);
}

// A packet sent whole by a writer that holds only the write lock waits for
// a thread that may report it; the receive that hands up the peer's answer
// to it reports it first. The test holds the read lock, so the send poll
// cannot report it meanwhile.
TEST_P(TcpTransportTest, AWritesReportComesBeforeTheReadOfTheAnswerToIt) {
    LoopbackPeer peer;
    ConnectTo(peer);
    sl::StackGuard read(upper.control);
    const void* question = nullptr;
    // The write must come from another thread. This thread holds the read lock, so a write from
    // here would hold both locks and could be reported inside the call, and the waiting report
    // this test needs would not arise. Joining the writer also makes question readable here.
    std::thread writer([&] { EXPECT_EQ(subject->Write("question", &question), hx::NoError); });
    writer.join();
    ASSERT_EQ(ReceiveAll(peer.Accepted(), 8), "question");
    peer.Send("answer");
    // Acknowledged: the answer is in the transport's socket.
    ASSERT_TRUE(Eventually([&] {
        // SIOCOUTQ gives the bytes in the peer's send queue that have not been acknowledged yet.
        // Zero means the other side's kernel has taken the whole answer, so the Read below finds
        // it at once.
        int unacknowledged = -1;
        return ::ioctl(peer.Accepted(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
    sl::SerialScatterGather unused;
    // Read takes the read lock again on the thread that already holds it, which the stack lock
    // allows. The events are examined right after the call without a wait, because both reports
    // must have been made on this thread before it returned.
    ASSERT_EQ(subject->Read(6, unused, nullptr), hx::NoError);
    const std::vector<Event> events = upper.Events();
    ASSERT_EQ(events.size(), 3u) << "the read is handed up inside the call, after the write's report";
    EXPECT_EQ(events[1].kind, "write");
    EXPECT_EQ(events[1].packet, question);
    EXPECT_EQ(events[2].kind, "read");
    EXPECT_EQ(events[2].text, "answer");
}

TEST_P(TcpTransportTest, CloseFailsQueuedWritesAndReadsThenReportsOnTheTimerThread) {
    LoopbackPeer peer;
    ConnectTo(peer);
    const void* big = Clog();
    const void* small = nullptr;
    // This packet queues behind the large one, so Close finds two unfinished writes and their
    // reports can be checked for order.
    ASSERT_EQ(subject->Write("tail", &small), hx::NoError);
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(8, unused, nullptr), hx::NoError);
    ASSERT_EQ(upper.Kinds(), "connected");

    ASSERT_EQ(subject->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("closed"));
    const std::vector<Event> events = upper.Events();
    // The order is a rule of every ending: queued writes first, in the order written, then queued
    // reads, then closed as the last report. A layer above can therefore release its own state on
    // closed, as nothing for this connection follows it.
    ASSERT_EQ(upper.Kinds(), "connected,write,write,read,closed");
    EXPECT_EQ(events[1].packet, big);
    EXPECT_EQ(events[2].packet, small);
    // Queued packets fail with sl_ConnectionClosed whatever the caller passed to Close. The
    // caller's own reason appears only in the closed report, and a failed read carries no packet.
    EXPECT_EQ(events[1].error, hx::sl_ConnectionClosed);
    EXPECT_EQ(events[2].error, hx::sl_ConnectionClosed);
    EXPECT_EQ(events[3].error, hx::sl_ConnectionClosed);
    EXPECT_TRUE(events[3].null);
    EXPECT_EQ(events[4].error, hx::sl_UserCancelsConnection);
    // Starts at 1 to leave out the connected report, which belongs to the start of the connection
    // and is not a final report.
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].thread, TimerThreadId()) << "final reports on the timer thread";
        EXPECT_TRUE(events[i].readLock && events[i].writeLock && events[i].stateLock);
    }
    EXPECT_EQ(subject->State(), sl::CLOSED);
    EXPECT_EQ(subject->Scheduled(), 0u);
    // A second Close is silent.
    EXPECT_EQ(subject->Close(hx::sl_GeneralException), hx::sl_WrongState);
    EXPECT_EQ(upper.Events().size(), events.size());
}

TEST_P(TcpTransportTest, APeerThatEndsItsSideGivesTheSameReportsWithConnectionClosed) {
    LoopbackPeer peer;
    ConnectTo(peer);
    const void* big = Clog();
    ASSERT_EQ(subject->Write("tail"), hx::NoError);
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(8, unused, nullptr), hx::NoError);
    hx_test::LogCapture log(hx::LogVerbose);
    ::shutdown(peer.Accepted(), SHUT_WR);
    ASSERT_TRUE(upper.WaitFor("closed"));
    ASSERT_EQ(upper.Kinds(), "connected,write,write,read,closed");
    EXPECT_EQ(upper.Events()[1].packet, big);
    for (const Event& e : upper.Events()) {
        // The connected report came before the ending and carries NoError. Every report after it
        // must carry sl_ConnectionClosed, the closed one too, since here no caller gave a reason.
        if (e.kind != "connected") {
            EXPECT_EQ(e.error, hx::sl_ConnectionClosed) << e.kind;
        }
    }
    // Find gives -1 when the text is not in the log. A peer's orderly end is not a receive error,
    // so it must not be logged as one; a reset, tested next, is treated differently.
    EXPECT_EQ(log.Find("receive failed"), -1);
}

TEST_P(TcpTransportTest, APeerResetIsAClosedConnectionLoggedByTheTransportOnly) {
    LoopbackPeer peer;
    ConnectTo(peer);
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(8, unused, nullptr), hx::NoError);
    hx_test::LogCapture log(hx::LogVerbose);
    // Linger switched on with a time of 0 makes close() send a reset instead of an orderly end, so
    // the transport's receive fails with an error rather than returning zero bytes.
    const linger reset{1, 0};
    ::setsockopt(peer.Accepted(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer.CloseAccepted();
    ASSERT_TRUE(upper.WaitFor("closed"));
    EXPECT_EQ(upper.Kinds(), "connected,read,closed");
    EXPECT_EQ(upper.First("closed").error, hx::sl_ConnectionClosed);
    // The marker is logged after the reports and then awaited, so the checks below look at a log
    // that has got at least this far. Without it, an empty log could simply mean that the lines
    // had not arrived yet.
    HX_LOG(hx::LogError) << "reset test end" << std::endl;
    ASSERT_TRUE(log.WaitFor("reset test end"));
    // The two classes differ on purpose in this check: the first must log the failed receive, the
    // second must write no line from the shared transport source.
    if (GetParam() == Kind::Ot) {
        EXPECT_NE(log.Find("receive failed"), -1) << log.Text();
    } else {
        EXPECT_EQ(TransportLines(log), "");
    }
}

TEST_P(TcpTransportTest, ARefusedConnectReportsTheSystemsErrorAndPortZeroIsTheDefaultPort) {
    std::uint32_t port;
    {
        // The peer lives only for this block. It is used to get a port that nobody listens on once
        // it is gone, so the connect is refused by the system.
        LoopbackPeer gone;
        port = gone.Port();
    }
    ASSERT_EQ(subject->Connect(To("127.0.0.1", port)), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("connected"));
    // System errors are passed up as their errno value cast to ErrorID, not mapped to one of the
    // library's own codes. Connect itself returned NoError, so the failure is seen only in this
    // report.
    EXPECT_EQ(upper.First("connected").error, static_cast<hx::ErrorID>(ECONNREFUSED));
    EXPECT_TRUE(Eventually([&] { return subject->State() == sl::CLOSED; }));
    EXPECT_EQ(upper.Kinds(), "connected");

    // Port 0: the class's default port.
    LoopbackPeer peer;
    std::atomic<std::uint32_t>& defaultPort = GetParam() == Kind::Ot ? sl::TcpIpDirectLayer_ot::g_defaultPort
                                                                     : sl::TcpIpDirectLayer_w_Select::g_defaultPort;
    EXPECT_EQ(defaultPort.load(), 1911u);
    // The default port is shared by every transport of the class. The results are therefore kept
    // in variables and asserted only after the value 1911 is back; an ASSERT in between would
    // return early and leave the changed port to later tests.
    defaultPort = peer.Port();
    std::unique_ptr<Subject> second = Make(GetParam());
    const hx::ErrorID started = second->Connect(To("127.0.0.1", 0));
    // The peer's accept is tried only if the connect was started, so a refused start does not wait
    // for a client that will not come.
    const bool accepted = started == hx::NoError && peer.Accept();
    defaultPort = 1911;
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(second->upper.WaitFor("connected"));
    EXPECT_EQ(second->upper.First("connected").error, hx::NoError);
    // The peer's name ends in the port it listens on.
    const std::string dump = second->Dump();
    EXPECT_NE(dump.find(", with 127.0.0.1:" + std::to_string(peer.Port())), std::string::npos) << dump;
}

TEST_P(TcpTransportTest, CloseDuringABlockingConnectReportsItsReasonAtOnce) {
    FullListener full;
    if (!full.Full()) GTEST_SKIP() << "the listen queue did not fill";
    ASSERT_EQ(subject->Connect(To("127.0.0.1", full.Port())), hx::NoError);
    // The connect is under way on its worker.
    ASSERT_TRUE(Eventually([&] { return subject->Dump().find("host socket: 0xffffffff") == std::string::npos; }));
    ASSERT_EQ(subject->Close(hx::sl_UserCancelsConnection), hx::NoError);
    // Close returns while the worker still has to report, so the state is CLOSING here and becomes
    // CLOSED with the report.
    EXPECT_EQ(subject->State(), sl::CLOSING);
    // The connect itself ends only with its own time-out (the level's
    // longest, a minute or more): a worker that waited for it misses the
    // wait's bound.
    ASSERT_TRUE(upper.WaitFor("connected"));
    EXPECT_EQ(upper.First("connected").error, hx::sl_UserCancelsConnection);
    EXPECT_NE(upper.First("connected").thread, std::this_thread::get_id()) << "the worker reports";
    // A connection that was not established ends with a single connected report that carries the
    // error. No closed report follows, so a layer above must treat a failed connected as the end.
    EXPECT_EQ(upper.Kinds(), "connected");
    EXPECT_EQ(subject->State(), sl::CLOSED);

    // A connect that outlasts the maximum time-out.
    std::unique_ptr<Subject> slow = Make(GetParam());
    slow->SetMaxTimeOut(300);
    hx_test::LogCapture log(hx::LogVerbose);
    ASSERT_EQ(slow->Connect(To("127.0.0.1", full.Port())), hx::NoError);
    ASSERT_TRUE(slow->upper.WaitFor("connected"));
    // The 300 ms limit ends the attempt, and it is reported as ETIMEDOUT like a time-out of the
    // system, unlike the close above, which reports the caller's reason.
    EXPECT_EQ(slow->upper.First("connected").error, static_cast<hx::ErrorID>(ETIMEDOUT));
    EXPECT_TRUE(log.WaitFor("connect to 127.0.0.1:" + std::to_string(full.Port()) + " failed due to: "));
}

TEST_P(TcpTransportTest, ListeningOnLocalhostAnnouncesTheSessionIdFormOfItsAddress) {
    const unsigned short port = sl::TcpIpDirectLayer_ot::GetFreePort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(subject->Listen(To("localhost", port), 1), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("listening"));
    EXPECT_EQ(upper.First("listening").error, hx::NoError);
    EXPECT_EQ(upper.First("listening").text, "--SessionId \"0100007f\"");
    const Event listening = upper.First("listening");
    EXPECT_TRUE(listening.readLock && listening.writeLock && listening.stateLock);
    EXPECT_EQ(subject->State(), sl::CONNECTING) << "backlog 1: the listener takes one connection itself";
    EXPECT_NE(hx_test::CommandOutput("ss -ltnH 'sport = :" + std::to_string(port) + "'").find("127.0.0.1:" +
                                                                                           std::to_string(port)),
              std::string::npos);

    // The first client becomes the listener's own connection; the second
    // waits unanswered in the queue.
    const int first = ConnectClient(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(upper.WaitFor("connected"));
    EXPECT_EQ(upper.First("connected").error, hx::NoError);
    EXPECT_EQ(subject->State(), sl::CONNECTED);
    const int second = ConnectClient(port);
    // A successful connect says only that the kernel completed the handshake into the listen
    // queue. Whether anybody serves this client is decided by the poll below.
    ASSERT_GE(second, 0);
    ASSERT_EQ(subject->Write("to the first"), hx::NoError);
    EXPECT_EQ(ReceiveAll(first, 12), "to the first");
    pollfd p{second, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "nobody answers the second client";
    EXPECT_EQ(upper.Count("accepted"), 0u);
    ::close(first);
    ::close(second);
}

TEST_P(TcpTransportTest, AnUnnamedListenerListensOnTheHostsOwnAddress) {
    const unsigned short port = sl::TcpIpDirectLayer_ot::GetFreePort();
    ASSERT_NE(port, 0);
    std::string expected;
    if (GetParam() == Kind::Ot) {
        expected = hx::basic_service::GetLocalIPAddress();
        if (expected.empty()) GTEST_SKIP() << "the host's name does not resolve";
    } else {
        // The select layer asks the host resolver for the host's name.
        expected = "127.0.0.1";
        // The resolver is set for the whole process. It stays in place until the listening report
        // has come and is reset before the first ASSERT, so a failure cannot leave it behind for
        // other tests.
        sl::SetHostResolver([](const std::string&, std::uint32_t& address) {
            address = htonl(INADDR_LOOPBACK);
            return true;
        });
    }
    const hx::ErrorID started = subject->Listen(To("", port), 2);
    const bool listened = started == hx::NoError && upper.WaitFor("listening");
    sl::SetHostResolver(nullptr);
    ASSERT_TRUE(listened);
    EXPECT_EQ(upper.First("listening").text, "--SessionId \"" + sl::detail::TcpTransport::SessionIdForm(expected) + "\"");
    EXPECT_NE(hx_test::CommandOutput("ss -ltnH 'sport = :" + std::to_string(port) + "'").find(expected + ":" +
                                                                                           std::to_string(port)),
              std::string::npos);
    ASSERT_EQ(subject->Close(hx::sl_UserCancelsConnection), hx::NoError);
    // A listener with a backlog of 2 announces its own closing through the accepted report with
    // the invalid handle, not through closed. Code that takes handles must check for that value
    // before it accepts.
    ASSERT_TRUE(upper.WaitFor("accepted"));
    EXPECT_EQ(upper.First("accepted").handle, sl::AcceptHandle::m_invalidHandle.Value());
}

// For tests of one class only, which take no Kind parameter. The transport is a local of the test,
// so it is gone before the base class compares the descriptors.
class TcpTransportSelectListenerTest : public TcpTransportTestBase {};

class TcpTransportDetachTest : public TcpTransportTestBase {};

TEST_F(TcpTransportDetachTest, ADetachByTheHolderOfTheLocksWaitsForNoWorkerThatWaitsForThem) {
    LoopbackPeer peer;
    OtSubject subject;
    // The peer need not accept: the kernel's queue completes the connect, and that brings a worker
    // to report. The helper has already detached the transport when the subject's destructor
    // detaches it again, so Detach must bear a second call.
    DetachByTheHolderOfTheLocks(subject, To("127.0.0.1", peer.Port()));
}

TEST_F(TcpTransportSelectListenerTest, AnUnresolvableHostNameGivesAnEmptySessionIdForm) {
    SelectSubject subject;
    const unsigned short port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    sl::SetHostResolver([](const std::string&, std::uint32_t&) { return false; });
    const hx::ErrorID started = subject.Listen(To("", port), 2);
    const bool listened = started == hx::NoError && subject.upper.WaitFor("listening");
    sl::SetHostResolver(nullptr);
    ASSERT_TRUE(listened);
    // A name that cannot be resolved does not stop the listening report. It leaves the address
    // empty, and the empty address gives an empty id between the quotes.
    EXPECT_EQ(subject.upper.First("listening").text, "--SessionId \"\"");
    ASSERT_EQ(subject.Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(subject.upper.WaitFor("accepted"));
}

TEST_P(TcpTransportTest, AnAcceptingListenerAnnouncesEveryConnectionForAnotherTransport) {
    const unsigned short port = sl::TcpIpDirectLayer_ot::GetFreePort();
    ASSERT_EQ(subject->Listen(To("127.0.0.1", port), 2), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("listening"));
    EXPECT_EQ(subject->State(), sl::ACCEPTING);
    const int clients[2] = {ConnectClient(port), ConnectClient(port)};
    ASSERT_TRUE(upper.WaitFor("accepted", 2));
    std::vector<Event> accepted;
    for (const Event& e : upper.Events())
        if (e.kind == "accepted") accepted.push_back(e);
    // Handles are given out as consecutive numbers, in the order in which the connections were
    // taken.
    EXPECT_EQ(accepted[1].handle, accepted[0].handle + 1);
    for (const Event& e : accepted) {
        EXPECT_EQ(e.error, hx::NoError);
        EXPECT_TRUE(e.readLock && e.writeLock && e.stateLock);
    }

    // A handle of one class is unknown to the other; an unknown handle
    // changes nothing.
    std::unique_ptr<Subject> other = Make(GetParam() == Kind::Ot ? Kind::Select : Kind::Ot);
    // Accept finds its connection by the handle alone, so the settings are left blank. The failure
    // is returned by the call itself, and the state stays CLOSED.
    EXPECT_EQ(other->Accept(To("", 0), sl::AcceptHandle(accepted[0].handle)), hx::sl_ConnectionClosed);
    EXPECT_EQ(other->State(), sl::CLOSED);

    std::unique_ptr<Subject> child = Make(GetParam());
    ASSERT_EQ(child->Accept(To("", 0), sl::AcceptHandle(accepted[0].handle)), hx::NoError);
    ASSERT_TRUE(child->upper.WaitFor("connected"));
    EXPECT_EQ(child->upper.First("connected").error, hx::NoError);
    const std::string dump = child->Dump();
    EXPECT_NE(dump.find("IsConnected() == 1, with 127.0.0.1:"), std::string::npos) << dump;
    if (GetParam() == Kind::Select)
        EXPECT_NE(dump.find("host socket: 0xffffffff"), std::string::npos) << "peer socket only: " << dump;
    else
        EXPECT_EQ(dump.find("host socket: 0xffffffff"), std::string::npos) << dump;
    ASSERT_EQ(child->Write("hello"), hx::NoError);
    // The first handle must belong to the first client, so connections are announced in the order
    // they were made.
    EXPECT_EQ(ReceiveAll(clients[0], 5), "hello");

    // The handle was taken: a second Accept changes nothing.
    std::unique_ptr<Subject> late = Make(GetParam());
    EXPECT_EQ(late->Accept(To("", 0), sl::AcceptHandle(accepted[0].handle)), hx::sl_ConnectionClosed);
    EXPECT_EQ(late->State(), sl::CLOSED);

    // Closed by the user: the invalid handle, no log line; the connection
    // nobody took closes with the listener.
    hx_test::LogCapture log(hx::LogVerbose);
    ASSERT_EQ(subject->Close(hx::sl_UserCancelsConnection), hx::NoError);
    // The third report is the listener's own end, after the two connections. It carries the reason
    // given to Close together with the invalid handle.
    ASSERT_TRUE(upper.WaitFor("accepted", 3));
    EXPECT_EQ(upper.Events().back().error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(upper.Events().back().handle, sl::AcceptHandle::m_invalidHandle.Value());
    EXPECT_EQ(ReceiveAll(clients[1], 1), "");
    HX_LOG(hx::LogError) << "listener test end" << std::endl;
    ASSERT_TRUE(log.WaitFor("listener test end"));
    EXPECT_EQ(TransportLines(log), "");
    for (int c : clients) ::close(c);
}

TEST_P(TcpTransportTest, ABusyPortIsReportedByTheListeningCallbackWithoutALogLine) {
    LoopbackPeer taken;
    hx_test::LogCapture log(hx::LogVerbose);
    // Listen succeeds even though the port is taken by the peer, since the port is tried only
    // after the call. The caller learns of the failure from the listening report, with an empty
    // text, and must not take NoError here as proof of a listener.
    ASSERT_EQ(subject->Listen(To("127.0.0.1", taken.Port()), 2), hx::NoError);
    ASSERT_TRUE(upper.WaitFor("listening"));
    EXPECT_EQ(upper.First("listening").error, hx::sl_PortNameIsBusy);
    EXPECT_EQ(upper.First("listening").text, "");
    EXPECT_EQ(subject->State(), sl::CLOSED);
    HX_LOG(hx::LogError) << "busy test end" << std::endl;
    ASSERT_TRUE(log.WaitFor("busy test end"));
    EXPECT_EQ(TransportLines(log), "");
}

TEST_P(TcpTransportTest, CloseRightAfterAcceptReportsTheReasonAndClosesTheSocketOnce) {
    std::unique_ptr<Subject> listener = Make(GetParam());
    const unsigned short port = sl::TcpIpDirectLayer_ot::GetFreePort();
    ASSERT_EQ(listener->Listen(To("127.0.0.1", port), 2), hx::NoError);
    ASSERT_TRUE(listener->upper.WaitFor("listening"));
    const int client = ConnectClient(port);
    ASSERT_TRUE(listener->upper.WaitFor("accepted"));
    {
        // Accept and Close in one go under the locks: the worker has not run.
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        // The Do functions are used because the three locks are already held by this block. A
        // worker needs them to report, so it cannot announce the connection between the accept and
        // the close.
        ASSERT_EQ(subject->DoAccept(To("", 0), sl::AcceptHandle(listener->upper.First("accepted").handle)),
                  hx::NoError);
        ASSERT_EQ(subject->DoClose(hx::sl_UserCancelsConnection), hx::NoError);
    }
    ASSERT_TRUE(upper.WaitFor("connected"));
    // The close overtook the connection, so the only report is connected with the caller's reason.
    // The client still has to see its socket end, which shows that the accepted descriptor was
    // closed although the connection was never announced as up.
    EXPECT_EQ(upper.First("connected").error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(ReceiveAll(client, 1), "") << "the client sees the end";
    EXPECT_EQ(upper.Kinds(), "connected");
    ::close(client);
    ASSERT_EQ(listener->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(listener->upper.WaitFor("accepted", 2));
}

TEST_P(TcpTransportTest, ASocketAbove1024ExchangesData) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // An fd_set holds only descriptors below 1024, so a transport that waits with select() could
    // not serve the socket used here. The limit must reach 1600 to leave room above 1500 for the
    // sockets and files opened meanwhile.
    if (limit.rlim_max < 1600) GTEST_SKIP() << "the descriptor limit cannot be raised";
    const rlimit old = limit;
    // Takes the larger of the two values, so a limit that is already higher is not lowered.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1600);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    LoopbackPeer peer;
    // Every descriptor below 1500 is taken: the transport's socket is 1500
    // or, when the peer's accept came first, just above.
    std::vector<int> fillers;
    for (;;) {
        // open() returns the lowest free number, so the loop also fills gaps. It normally ends
        // when 1499 is handed out; if 1499 was already in use, the first number from 1500 on shows
        // that everything below is taken, and that one is given back.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= 1500) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
        if (fd == 1499) break;
    }
    ASSERT_EQ(subject->Connect(To("127.0.0.1", peer.Port())), hx::NoError);
    // Kept in a variable so that the fillers are closed before the ASSERT can leave the test. By
    // then both ends of the connection have their high numbers.
    const bool arrived = peer.Accept();
    for (int fd : fillers) ::close(fd);
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(upper.WaitFor("connected"));
    const std::string dump = subject->Dump();
    const std::size_t at = dump.find("peer socket: 0x");
    ASSERT_NE(at, std::string::npos) << dump;
    // 15 is the length of "peer socket: 0x", so the number is read from its first hexadecimal
    // digit. 1500 is printed as 5dc.
    EXPECT_GE(std::stoul(dump.substr(at + 15), nullptr, 16), 1500u) << dump;
    sl::SerialScatterGather unused;
    ASSERT_EQ(subject->Read(5, unused, nullptr), hx::NoError);
    peer.Send("above");
    ASSERT_TRUE(upper.WaitFor("read"));
    EXPECT_EQ(upper.First("read").text, "above");
    ASSERT_EQ(subject->Write("back"), hx::NoError);
    EXPECT_EQ(ReceiveAll(peer.Accepted(), 4), "back");
    // Lets the transport and its high descriptor go before the old limit returns. The release that
    // follows in TearDown finds nothing left to do.
    subject->Release();
    ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST_P(TcpTransportTest, ATransportLetGoRightAfterCloseIsNotTouchedAfterwards) {
    // Repeated because the outcome depends on how the close falls in time against the workers and
    // the timer thread; one round would meet only one such order.
    for (int round = 0; round < 20; ++round) {
        LoopbackPeer peer;
        std::unique_ptr<Subject> s = Make(GetParam());
        ASSERT_EQ(s->Connect(To("127.0.0.1", peer.Port())), hx::NoError);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(s->upper.WaitFor("connected"));
        sl::SerialScatterGather unused;
        ASSERT_EQ(s->Read(1, unused, nullptr), hx::NoError);
        ASSERT_EQ(s->Write(std::string(100000, 'z')), hx::NoError);
        ASSERT_EQ(s->Close(hx::sl_UserCancelsConnection), hx::NoError);
        if (GetParam() == Kind::Ot) {
            // The owner drops its reference without detaching; the final
            // report still reaches the upper layer, from a transport that
            // lives until it is done.
            static_cast<OtSubject&>(*s).mTransport = hx::smart_ptr::Ptr<sl::TcpIpDirectLayer_ot>();
            ASSERT_TRUE(s->upper.WaitFor("closed"));
            // The report's locks are given back before the stack may go.
            sl::StackLocks3 locks(&s->upper.control, &s->upper.write, &s->upper.state);
        } else {
            // This class is owned by a plain unique pointer, so the layer is destroyed right here,
            // possibly before its final reports. No report is awaited; the test is that nothing
            // uses the layer or its upper layer afterwards.
            s->Release();
        }
        // Asks for twice the bytes that were written, so the reading goes on to the end of the
        // connection instead of stopping at a count. Any amount up to 100,000 is right, since the
        // close may cut the write off anywhere.
        EXPECT_EQ(ReceiveAll(peer.Accepted(), 200000).size() <= 100000, true);
    }
}

INSTANTIATE_TEST_SUITE_P(BothClasses, TcpTransportTest, ::testing::Values(Kind::Ot, Kind::Select), KindName);

// ---- addresses and session ids ------------------------------------------------------

std::map<std::string, std::string> g_resolved;
// The names in the order they were asked for. This lets the test show that dotted and hexadecimal
// addresses are converted without the resolver.
std::vector<std::string> g_asked;

bool TestResolver(const std::string& name, std::uint32_t& address) {
    g_asked.push_back(name);
    const auto found = g_resolved.find(name);
    if (found == g_resolved.end()) return false;
    in_addr a{};
    ::inet_pton(AF_INET, found->second.c_str(), &a);
    // s_addr is in network byte order, which is the form a resolver has to hand back. A false
    // return leaves the address untouched and means the name is unknown.
    address = a.s_addr;
    return true;
}

std::string Address(const char* name) {
    sockaddr_in out{};
    // Converts a name to a socket address and then back to text, so that results can be compared
    // as dotted strings. The port and family are checked on each call; the port is stored in
    // network order and so goes through ntohs.
    sl::detail::TcpTransport::SetAddress(name, 1911, &out, nullptr);
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &out.sin_addr, text, sizeof text);
    EXPECT_EQ(ntohs(out.sin_port), 1911);
    EXPECT_EQ(out.sin_family, AF_INET);
    return text;
}

TEST(TcpTransportAddressTest, AddressesFromDottedHexadecimalAndResolvedNames) {
    // Two of the names start with hexadecimal digits, one of them with a full eight. Both must go
    // to the resolver, since the text as a whole is not a hexadecimal address.
    g_resolved = {{"localhost", "127.0.0.1"}, {"cafe.example.invalid", "10.1.2.3"}, {"deadbeef.invalid", "10.4.5.6"}};
    g_asked.clear();
    sl::HostResolver previous = sl::SetHostResolver(&TestResolver);
    hx_test::LogCapture log(hx::LogVerbose);
    const std::pair<const char*, const char*> cases[] = {
        {"c0a80001", "1.0.168.192"},         {"0100a8c0", "192.168.0.1"},
        {"127.0.0.1", "127.0.0.1"},          {nullptr, "0.0.0.0"},
        {"localhost", "127.0.0.1"},          {"cafe.example.invalid", "10.1.2.3"},
        {"deadbeef.invalid", "10.4.5.6"},    {"nowhere.invalid", "255.255.255.255"},
    };
    for (const auto& c : cases) EXPECT_EQ(Address(c.first), c.second) << (c.first ? c.first : "(null)");
    sl::SetHostResolver(previous);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"localhost", "cafe.example.invalid", "deadbeef.invalid",
                                                 "nowhere.invalid"}));
    EXPECT_TRUE(log.WaitFor("unknown host: nowhere.invalid"));

    EXPECT_EQ(sl::detail::TcpTransport::SessionIdForm("192.168.0.1"), "0100a8c0");
    EXPECT_EQ(sl::detail::TcpTransport::SessionIdForm("127.0.0.1"), "0100007f");
    EXPECT_EQ(sl::detail::TcpTransport::SessionIdForm("not an address"), "ffffffff");
    EXPECT_EQ(sl::detail::TcpTransport::SessionIdForm(""), "");
    EXPECT_EQ(sl::detail::TcpTransport::GetPeerName(-1), "<unknown peer>");
}

TEST(TcpTransportAddressTest, SessionIdsAreCheckedAsTheListenerWritesThem) {
    // The strict check wants exactly eight hexadecimal digits in either case. The lenient one also
    // takes fewer, down to none, but still refuses other characters and longer ids. The last id
    // ends in a byte outside ASCII, which is negative where char is signed.
    const struct {
        const char* id;
        hx::ErrorID strict;
        hx::ErrorID lenient;
    } cases[] = {
        {"ab12CD34", hx::NoError, hx::NoError}, {"ab12CD3", hx::sl_WrongID, hx::NoError},
        {"", hx::sl_WrongID, hx::NoError},      {"ab12-D34", hx::sl_WrongID, hx::sl_WrongID},
        {"abcdefghi", hx::sl_WrongID, hx::sl_WrongID}, {"ab12CD3\xC3", hx::sl_WrongID, hx::sl_WrongID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sl::TcpIpDirectLayer_ot::CheckSessionID(c.id, false), c.strict) << c.id;
        EXPECT_EQ(sl::TcpIpDirectLayer_w_Select::CheckSessionID(c.id, true), c.lenient) << c.id;
    }
    const unsigned short port = sl::TcpIpDirectLayer_ot::GetFreePort();
    EXPECT_NE(port, 0);
}

}  // namespace

namespace {

// A service made on first use whose constructor takes a stack's write lock,
// as one that sends on a stack does.
class WriteLockTaker : public hx::ISingleton<WriteLockTaker> {
public:
    // Holds the lock only while the constructor runs. sLock must point to a living lock before the
    // first GetDynamicSingletonPtr, because that call runs this constructor under the lock of
    // singleton construction.
    WriteLockTaker() { sl::StackGuard write(sLock); }
    static const sl::StackLock* sLock;
};
const sl::StackLock* WriteLockTaker::sLock = nullptr;

// Runs in a process of its own, where no socket multiplexer exists yet.
class TcpTransportFirstUse : public stack_test::StackTest {};

// The first connection makes the multiplexer that polls it, under the lock
// of singleton construction; the constructor of another singleton may take
// a stack's locks under that lock, so the transport makes the multiplexer
// before its connected report takes the stack's locks (ThreadSanitizer
// reports the two orders otherwise).
TEST_F(TcpTransportFirstUse, TheFirstConnectionMakesItsMultiplexerBeforeTakingTheStacksLocks) {
    // This test uses the plain stack fixture because the SetUp of the TCP fixtures creates both
    // multiplexers. GetSingletonPtr only looks and creates nothing, so an earlier test in the same
    // process would show up here.
    ASSERT_EQ(sl::SocketEventMultiplexer_ot::GetSingletonPtr(), nullptr) << "needs a process of its own";
    // The services a program's start makes.
    hx::LayerTimer::GetDynamicSingletonPtr();
    hx::threading::ThreadPool::GetDynamicSingletonPtr();
    LoopbackPeer peer;
    OtSubject subject;
    WriteLockTaker::sLock = &subject.upper.write;
    // Establishes one order of the locks, construction first and then the stack's write lock. If
    // the connect below made its multiplexer under the stack's locks, it would take the two the
    // other way round, and a checker of lock order could see the conflict.
    ASSERT_NE(WriteLockTaker::GetDynamicSingletonPtr(), nullptr);
    // Removed again at once, since its lock belongs to the subject of this test.
    WriteLockTaker::DestroySingleton();
    ASSERT_EQ(subject.Connect(To("127.0.0.1", peer.Port())), hx::NoError);
    ASSERT_TRUE(subject.upper.WaitFor("connected"));
    ASSERT_TRUE(peer.Accept());
    // Shows that the connection did create the multiplexer; otherwise the test would have passed
    // without touching the order it is about.
    EXPECT_NE(sl::SocketEventMultiplexer_ot::GetSingletonPtr(), nullptr);
    ASSERT_EQ(subject.Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(subject.upper.WaitFor("closed"));
}

}  // namespace
