// The relay tunnel: its reply scanner, then the whole relay against the
// Python gateway stand-in (plain and TLS) on 127.0.0.1, directly and
// through tinyproxy.

#include <gtest/gtest.h>

#include <fstream>

#include "ByteLists.h"
#include "Command.h"
#include "LogCapture.h"
#include "PeerProcess.h"
#include "network/RelayTunnelLayer.h"
#include "TcpTransportFixtures.h"
#include "TestPki.h"
#include "command_line/CommandLineInterface.h"

using namespace tcp_test;
using stack_test::Eventually;
using stack_test::PeerProcess;
using stack_test::Tinyproxy;

namespace {

using hx_test::HexText;

// A reply opens the tunnel when its first two letters are OK in either case, whatever follows
// them, so OKAY passes and a lone O does not. The run may mix CR and LF freely, but another byte
// restarts it: in "OK\r\nX\r\n\r\n" the X breaks a run of two, and the end comes at byte 9. A
// reply with no such run is refused once kMaxReply bytes are taken, even if it began with OK.
TEST(RelayReplyScannerTest, RepliesEndAtTheFirstRunOfFourLineBytesWholeOrByteByByte) {
    typedef sl::RelayReplyScanner S;
    const struct {
        std::string reply;
        S::Verdict verdict;
        std::size_t length;  // bytes that belong to the reply
    } cases[] = {
        {"OK\r\n\r\n", S::OPEN, 6},
        {"ok\r\n\r\n", S::OPEN, 6},
        {"Ok\n\n\n\n", S::OPEN, 6},
        {"OKAY\r\n\r\n", S::OPEN, 8},
        {"OK\r\nX\r\n\r\n", S::OPEN, 9},
        {"OK\r\n\r\nHELLO", S::OPEN, 6},
        {"ERROR\r\n\r\n", S::REFUSED, 9},
        {"\r\n\r\n", S::REFUSED, 4},
        {"O\r\n\r\n", S::REFUSED, 5},
        {std::string(5000, 'x'), S::REFUSED, S::kMaxReply},
        {"OK\r\n" + std::string(4500, 'y'), S::REFUSED, S::kMaxReply},
    };
    for (const auto& c : cases) {
        // Hex makes CR and LF visible in a failure message, and the cut at 16 bytes keeps the
        // 5000-byte case readable.
        SCOPED_TRACE(HexText(c.reply.substr(0, 16)));
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(c.reply.data());
        S whole;
        std::size_t used = 0;
        EXPECT_EQ(whole.Feed(bytes, c.reply.size(), &used), c.verdict);
        // The count leaves out what follows the reply: for "OK\r\n\r\nHELLO" it is 6 of 11 bytes,
        // so the caller knows where tunnel data starts.
        EXPECT_EQ(used, c.length);

        // As the relay reads: never more than Wanted(), which never passes
        // the reply's end.
        S paced;
        std::size_t at = 0;
        S::Verdict v = S::MORE;
        // The size check ends the loop if the scanner still wants more after the last byte; the
        // verdict check below then fails instead of the loop reading past the string.
        while (v == S::MORE && at < c.reply.size()) {
            const std::size_t want = paced.Wanted();
            // A want of zero would feed nothing and leave the loop turning forever, hence an
            // assertion that stops the test.
            ASSERT_GT(want, 0u);
            // This bounds how greedy the scanner may be. A bare "\r\n\r\n" is a whole reply, so
            // the first ask can be 4 at most; after "OK\r\n" two line bytes are already in the
            // run, so the next can be 2 at most.
            ASSERT_LE(at + want, c.length) << "asks past the reply's end";
            v = paced.Feed(bytes + at, std::min(want, c.reply.size() - at));
            // The same minimum as in the call above, since at has not moved yet; the two must stay
            // equal or the count drifts from what was fed.
            at += std::min(want, c.reply.size() - at);
        }
        EXPECT_EQ(v, c.verdict);
        EXPECT_EQ(at, c.length);

        S single;
        for (std::size_t i = 0; i < c.length; ++i) {
            const S::Verdict step = single.Feed(bytes + i, 1);
            // The verdict may not come early: ERROR cannot open the tunnel from its first letter
            // on, yet the scanner has to answer MORE until the ninth byte, so that the whole reply
            // is consumed.
            EXPECT_EQ(step, i + 1 == c.length ? c.verdict : S::MORE) << "at byte " << i;
        }
    }
}

TEST(RelayRequestTest, TheRequestAndTheAddressesItAccepts) {
    // The port is written in decimal after the host, and an empty line ends the request. The 23
    // bytes are 10 for "CONNECT 1 ", 3 for the host, 1 for the colon, 5 for the port and 4 for the
    // two line ends.
    EXPECT_EQ(sl::RelayTunnelLayer::TunnelRequest("srv", 16501), "CONNECT 1 srv:16501\r\n\r\n");
    EXPECT_EQ(sl::RelayTunnelLayer::TunnelRequest("srv", 16501).size(), 23u);
    for (const char* good : {"srv", "a.example.org", "10.0.0.1", "host-1"})
        EXPECT_TRUE(sl::RelayTunnelLayer::IsHostAddress(good)) << good;
    // The host goes into the request text as it is, so a line end, a space or a colon in it would
    // change what the gateway parses. The explicit length 5 keeps the bytes after the embedded
    // NUL, which a plain literal would lose.
    for (const std::string& bad : {std::string("srv\r\nX"), std::string("srv\n"), std::string("a b"),
                                  std::string("srv\0x", 5), std::string(""), std::string("srv:1"),
                                  std::string("x/y"), std::string("-x"), std::string(300, 'a')})
        EXPECT_FALSE(sl::RelayTunnelLayer::IsHostAddress(bad)) << HexText(bad);
}

// ---- the relay against the stand-in ---------------------------------------------

typedef hx::smart_ptr::Ptr<sl::RelayTunnelLayer> RelayPtr;

// One relay wired to a recording upper layer. The relay keeps pointers to the upper's locks and
// callbacks, so upper is declared first: members are destroyed in reverse order and it outlives
// the relay.
struct RelaySubject {
    Upper upper;
    RelayPtr relay{new sl::RelayTunnelLayer};

    RelaySubject() {
        relay->SetLevelLocks(&upper.write, &upper.control, &upper.state);
        relay->ConnectCallBacks(&Upper::OnWrite, &upper, &Upper::OnRead, &upper, &Upper::OnConnected, &upper,
                                &Upper::OnListening, &upper, &Upper::OnClosed, &upper, &Upper::OnAccepted, &upper);
    }
    // Detach runs in the destructor's body, while both members still exist.
    ~RelaySubject() { relay->Detach(); }
    ErrorID Connect(const sl::CONNECTION_SETTINGS& s) {
        // Connecting needs all three level locks, named here in the order control, write, state.
        // The returned code only tells whether the attempt started; how it ended comes later
        // through the callbacks, which Outcome waits for.
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return relay->Connect(s);
    }
    ErrorID Write(const std::string& text) {
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        packet->push_back(text.data(), static_cast<std::uint32_t>(text.size()));
        // Writing takes the write lock alone, so it does not hold up a reader, which uses the
        // control lock.
        sl::StackGuard write(upper.write);
        return relay->Write(packet);
    }
    ErrorID Read(unsigned long n) {
        // The control lock is the one that guards reading. The tests take the data from the upper
        // layer's "read" event, not from the buffer passed here.
        sl::StackGuard read(upper.control);
        sl::SerialScatterGather unused;
        return relay->Read(n, unused, nullptr);
    }
    // The first final report: "connected <code>" or "closed <code>".
    std::string Outcome() {
        EXPECT_TRUE(Eventually([&] { return upper.Count("connected") + upper.Count("closed") > 0; }))
            << "no report";
        // It looks at the very first event, not at the first final one, so call it before Write or
        // Read can add events of their own. With no event at all it gives an empty string, which
        // matches no expected outcome.
        const std::vector<Event> events = upper.Events();
        return events.empty() ? "" : events[0].kind + " " + std::to_string(events[0].error);
    }
};

// The access value picks the way to the gateway: direct plain, direct TLS or through a proxy. The
// gateway's port is not part of the route; it comes from the static ports that the fixture sets.
sl::CONNECTION_SETTINGS RelayRoute(std::int32_t access, const std::string& gateway, const std::string& target = "srv",
                              std::int32_t port = 16501) {
    sl::CONNECTION_SETTINGS s;
    s.network_settings.access = access;
    s.network_settings.tunnel_gw_address = gateway;
    s.network_settings.target_address = target;
    s.network_settings.target_port = port;
    return s;
}

// Decimal text, the same form in which Outcome appends the code, so the two can be compared as
// strings.
std::string RelayCode(ErrorID e) { return std::to_string(e); }

// Starts gateway processes and points the relay's static gateway ports at them. Those ports belong
// to the whole process, so a test can use one plain and one TLS gateway at a time, and the last
// one started wins.
class RelayTunnelTest : public TrustingTestPki {
protected:
    void TearDown() override {
        // Put the default ports back, or a later test would connect to the port of a gateway that
        // has gone.
        sl::RelayTunnelLayer::g_plainGatewayPort = 80;
        sl::RelayTunnelLayer::g_tlsGatewayPort = 443;
    }
    // The plain stand-in with more arguments; the plain gateway port points at it.
    std::unique_ptr<PeerProcess> Plain(const std::vector<std::string>& more) {
        std::vector<std::string> argv = {"/usr/bin/python3", HX_RELAY_GATEWAY};
        argv.insert(argv.end(), more.begin(), more.end());
        std::unique_ptr<PeerProcess> p(new PeerProcess(argv));
        // WaitPort holds the test until the child has printed its port, so a Connect that follows
        // finds the new number. The caller must keep the returned pointer for as long as it needs
        // the gateway.
        sl::RelayTunnelLayer::g_plainGatewayPort = p->WaitPort("PORT ");
        return p;
    }
    // The leaf name selects the certificate and key files in the test PKI's directory, and with
    // them whether the relay will accept this gateway.
    std::unique_ptr<PeerProcess> Tls(const std::string& leaf, const std::vector<std::string>& more) {
        std::vector<std::string> argv = {"/usr/bin/python3", HX_RELAY_GATEWAY, "--cert", dir->file(leaf + ".pem"),
                                         "--key", dir->file(leaf + ".key")};
        argv.insert(argv.end(), more.begin(), more.end());
        std::unique_ptr<PeerProcess> p(new PeerProcess(argv));
        sl::RelayTunnelLayer::g_tlsGatewayPort = p->WaitPort("PORT ");
        return p;
    }
};

TEST_F(RelayTunnelTest, TheGatewayGetsExactlyTheRequestAndItsOkOpensATunnelBothWays) {
    auto gateway = Plain({"--echo"});
    RelaySubject subject;
    ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1")), hx::NoError);
    EXPECT_EQ(gateway->WaitLine("REQUEST "), "REQUEST " + HexText("CONNECT 1 srv:16501\r\n\r\n"));
    EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::NoError));
    EXPECT_EQ(subject.relay->mState, sl::CONNECTED);
    ASSERT_EQ(subject.Write("ping"), hx::NoError);
    // Four bytes is the length of "ping": the echo comes back through the tunnel and completes
    // this read.
    ASSERT_EQ(subject.Read(4), hx::NoError);
    ASSERT_TRUE(subject.upper.WaitFor("read"));
    EXPECT_EQ(subject.upper.First("read").text, "ping");
    // With the echo back, the written bytes must have left the relay's count of scheduled output.
    EXPECT_EQ(subject.relay->GetScheduledBytes(), 0u);
}

TEST_F(RelayTunnelTest, RepliesOfTheGatewayWholeAndByteByByte) {
    const struct {
        const char* reply;  // as the stand-in takes it (escapes)
        std::string outcome;
    } cases[] = {
        {"OK\\r\\n\\r\\n", "connected " + RelayCode(hx::NoError)},
        {"ok\\r\\n\\r\\n", "connected " + RelayCode(hx::NoError)},
        {"Ok\\n\\n\\n\\n", "connected " + RelayCode(hx::NoError)},
        {"OKAY\\r\\n\\r\\n", "connected " + RelayCode(hx::NoError)},
        {"OK\\r\\nX\\r\\n\\r\\n", "connected " + RelayCode(hx::NoError)},
        {"ERROR\\r\\n\\r\\n", "closed " + RelayCode(hx::sl_ConnectionRefused)},
    };
    // How the reply is cut into pieces must not change the outcome, so all six replies run both
    // ways, each with a new gateway and a new relay.
    for (const bool paced : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.reply) + (paced ? " byte by byte" : " whole"));
            std::vector<std::string> args = {"--reply", c.reply};
            if (paced) args.push_back("--byte-by-byte");
            auto gateway = Plain(args);
            RelaySubject subject;
            ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1")), hx::NoError);
            EXPECT_EQ(subject.Outcome(), c.outcome);
            // Outcome returns at the first report; this checks that connected and closed were not
            // both reported by then.
            EXPECT_EQ(subject.upper.Count("connected") + subject.upper.Count("closed"), 1u);
        }
    }
}

// The gateway sends 11 bytes, of which 6 are the reply. If the relay read beyond the reply's end
// while scanning, HELLO would be lost to the layer above and the read of 5 would not complete.
TEST_F(RelayTunnelTest, BytesRightAfterTheReplyReachTheFirstUpperRead) {
    auto gateway = Plain({"--reply", "OK\\r\\n\\r\\nHELLO"});
    RelaySubject subject;
    ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1")), hx::NoError);
    ASSERT_EQ(subject.Outcome(), "connected " + RelayCode(hx::NoError));
    ASSERT_EQ(subject.Read(5), hx::NoError);
    ASSERT_TRUE(subject.upper.WaitFor("read"));
    EXPECT_EQ(subject.upper.First("read").text, "HELLO");
}

TEST_F(RelayTunnelTest, AnEndlessOrMissingReplyEndsTheTunnel) {
    {
        // No line byte ever comes, so only the scanner's length limit can end this reply, and it
        // counts as a refusal.
        auto gateway = Plain({"--reply", std::string(4200, 'z')});
        RelaySubject subject;
        ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1")), hx::NoError);
        EXPECT_EQ(subject.Outcome(), "closed " + RelayCode(hx::sl_ConnectionRefused));
    }
    {
        auto gateway = Plain({"--silent"});
        RelaySubject subject;
        // Set before Connect so that the wait for the silent gateway is short. Silence is reported
        // as a timeout, unlike the refusal above.
        subject.relay->mMaxTimeOut = 400;
        ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1")), hx::NoError);
        EXPECT_EQ(subject.Outcome(), "closed " + RelayCode(hx::sl_TimeOut));
    }
}

TEST_F(RelayTunnelTest, ATargetAddressThatCouldBendTheRequestIsRefusedBeforeAnythingIsSent) {
    auto gateway = Plain({});
    // Connect itself returns the error here, with no callback to wait for, and the relay stays
    // closed. The length 4 keeps the trailing NUL in its case.
    for (const std::string& bad : {std::string("srv\r\nX: y"), std::string("a b"), std::string("srv\0", 4),
                                  std::string("srv:1"), std::string("")}) {
        RelaySubject subject;
        EXPECT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1", bad)),
                  hx::sl_WrongNetworkSettings)
            << HexText(bad);
        EXPECT_EQ(subject.relay->mState, sl::CLOSED);
    }
    // One gateway serves all the bad addresses, so a single bounded wait at the end covers them
    // all; an empty line means the wait ran out.
    EXPECT_EQ(gateway->WaitLine("REQUEST", 300), "") << "the gateway heard from us";
}

TEST_F(RelayTunnelTest, AnInnerConnectThatFailsReachesTheLayerAboveAsClosed) {
    // Nothing listens on a free port, so the TCP connect is refused. Connect still returns NoError
    // because the failure arrives later, and the system's errno value passes through unchanged as
    // the code.
    const std::uint32_t free = sl::detail::TcpTransport::GetFreePort();
    sl::RelayTunnelLayer::g_plainGatewayPort = free;
    RelaySubject subject;
    ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_80, "127.0.0.1")), hx::NoError);
    EXPECT_EQ(subject.Outcome(), "closed " + RelayCode(static_cast<ErrorID>(ECONNREFUSED)));
}

TEST_F(RelayTunnelTest, OverTlsTheGatewayIsVerifiedByItsName) {
    {
        auto gateway = Tls("good", {"--echo"});
        RelaySubject subject;
        ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_443, "localhost")), hx::NoError);
        EXPECT_EQ(gateway->WaitLine("REQUEST "), "REQUEST " + HexText("CONNECT 1 srv:16501\r\n\r\n"));
        EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::NoError));
        ASSERT_EQ(subject.Write("over tls"), hx::NoError);
        ASSERT_EQ(subject.Read(8), hx::NoError);
        ASSERT_TRUE(subject.upper.WaitFor("read"));
        EXPECT_EQ(subject.upper.First("read").text, "over tls");
    }
    {
        auto gateway = Tls("foreign", {"--echo"});
        RelaySubject subject;
        ASSERT_EQ(subject.Connect(RelayRoute(sl::NETWORK_SETTINGS::DIRECT_PORT_443, "localhost")), hx::NoError);
        EXPECT_EQ(subject.Outcome(), "closed " + RelayCode(hx::sl_InvalidServerCertificate));
        // The certificate is checked before the request goes out, so a gateway that fails the
        // check never learns the target.
        EXPECT_EQ(gateway->WaitLine("REQUEST", 300), "");
    }
}

// ---- through a web proxy ------------------------------------------------------------

TEST_F(RelayTunnelTest, ThroughTheProxysConnectTheTlsSessionRunsOverTheHandedOverSocket) {
    auto gateway = Tls("ip", {"--echo"});
    const std::uint32_t gatewayPort = sl::RelayTunnelLayer::g_tlsGatewayPort;
    for (const stack_test::ProxyCase& c : stack_test::ProxyCases("relay")) {
        SCOPED_TRACE("proxy user " + c.user + ", login " + c.login + ", auth " + std::to_string(c.auth));
        Tinyproxy proxy(gatewayPort, c.user, c.password);
        // Capture starts before the connect so that nothing logged during the proxy's login is
        // missed.
        hx_test::LogCapture log;
        RelaySubject subject;
        sl::CONNECTION_SETTINGS route = RelayRoute(sl::NETWORK_SETTINGS::PROXY_SSL, "127.0.0.1");
        stack_test::UseProxy(route, proxy.Port(), c);
        ASSERT_EQ(subject.Connect(route), hx::NoError);
        if (c.opens) {
            EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::NoError));
            ASSERT_EQ(subject.Write("proxied"), hx::NoError);
            ASSERT_EQ(subject.Read(7), hx::NoError);
            ASSERT_TRUE(subject.upper.WaitFor("read"));
            EXPECT_EQ(subject.upper.First("read").text, "proxied");
        } else {
            // A proxy's refusal is reported as connected with an error code, whereas a direct
            // connect that fails is reported as closed. The check of Kinds below makes sure no
            // closed report follows.
            EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::sl_ConnectionRefused));
            EXPECT_TRUE(log.WaitFor("connect failed."));
            EXPECT_EQ(subject.upper.Kinds(), "connected");
        }
        // A search for an empty string succeeds at position 0, so without this condition a case
        // with no password would fail.
        if (!c.passwd.empty()) {
            EXPECT_EQ(log.Text().find(c.passwd), std::string::npos) << "the password was logged";
        }
    }
}

// squid as the proxy: each auth_type picks its scheme, credentials travel
// in libcurl's separate options (so ":" and "@" in a password reach squid
// intact), and a refused CONNECT is a refused connect reported once.
TEST_F(RelayTunnelTest, ThroughSquidEachAuthTypeAndARefusedConnect) {
    auto gateway = Tls("ip", {"--echo"});
    const std::string odd = "p:a@ss/w%rd";
    const struct {
        const char* what;
        std::vector<std::string> schemes;
        // The first pair is the account the proxy knows, the second what the relay presents; they
        // differ in the cases that must fail. The auth number is a set of bits: 1 basic, 2 NTLM, 4
        // digest, so 7 allows all three.
        stack_test::ProxyCase proxy;
        bool denyConnect;
    } cases[] = {
        {"basic", {"basic"}, {"relay", "pa.ss-word_1", "relay", "pa.ss-word_1", 1, true}, false},
        {"basic, password with : and @", {"basic"}, {"relay", odd, "relay", odd, 1, true}, false},
        {"digest", {"digest"}, {"relay", "pa.ss-word_1", "relay", "pa.ss-word_1", 4, true}, false},
        {"ntlm", {"ntlm"}, {"relay", "pa.ss-word_1", "relay", "pa.ss-word_1", 2, true}, false},
        {"any scheme", {"digest", "basic"}, {"relay", "pa.ss-word_1", "relay", "pa.ss-word_1", 7, true}, false},
        {"wrong password", {"basic"}, {"relay", "pa.ss-word_1", "relay", "wrong", 1, false}, false},
        {"no credentials for a proxy that asks", {"basic"}, {"relay", "pa.ss-word_1", "", "", 1, false}, false},
        {"empty password: no scheme set", {"basic"}, {"relay", "pa.ss-word_1", "relay", "", 1, false}, false},
        {"CONNECT denied", {}, {"", "", "", "", 0, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stack_test::Squid squid(c.schemes, c.proxy.user, c.proxy.password,
                                c.denyConnect ? std::vector<std::string>{"CONNECT"} : std::vector<std::string>{});
        hx_test::LogCapture log;
        RelaySubject subject;
        sl::CONNECTION_SETTINGS route = RelayRoute(sl::NETWORK_SETTINGS::PROXY_SSL, "127.0.0.1");
        stack_test::UseProxy(route, squid.Port(), c.proxy);
        ASSERT_EQ(subject.Connect(route), hx::NoError);
        if (c.proxy.opens) {
            EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::NoError));
            ASSERT_EQ(subject.Write("via squid"), hx::NoError);
            ASSERT_EQ(subject.Read(9), hx::NoError);
            ASSERT_TRUE(subject.upper.WaitFor("read"));
            EXPECT_EQ(subject.upper.First("read").text, "via squid");
        } else {
            EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::sl_ConnectionRefused));
            EXPECT_TRUE(log.WaitFor("connect failed."));
            EXPECT_EQ(subject.upper.Kinds(), "connected");
        }
        // Both passwords are looked for in each case, whichever one it used; neither is empty, so
        // no condition is needed here.
        for (const std::string& secret : {std::string("pa.ss-word_1"), odd}) {
            EXPECT_EQ(log.Text().find(secret), std::string::npos) << "a password was logged";
        }
    }
}

// No gateway is started, since the attempt ends at the proxy's unused port. The layer above sees
// the same report as for a proxy that answers and refuses.
TEST_F(RelayTunnelTest, AProxyThatIsDownIsARefusedConnect) {
    RelaySubject subject;
    sl::CONNECTION_SETTINGS route = RelayRoute(sl::NETWORK_SETTINGS::PROXY_SSL, "127.0.0.1");
    route.network_settings.proxy_addr = "127.0.0.1";
    route.network_settings.proxy_port = sl::detail::TcpTransport::GetFreePort();
    hx_test::LogCapture log;
    ASSERT_EQ(subject.Connect(route), hx::NoError);
    EXPECT_EQ(subject.Outcome(), "connected " + RelayCode(hx::sl_ConnectionRefused));
    EXPECT_TRUE(log.WaitFor("connect failed."));
}

}  // namespace
