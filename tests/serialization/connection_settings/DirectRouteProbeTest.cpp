// The direct route probe against the relay-gateway stand-in on 127.0.0.1,
// plain and over TLS: the exact probe bytes, the answers it accepts, and
// every way it gives up, each bounded by a shortened wait.

#include <gtest/gtest.h>

#include "ByteLists.h"
#include "connection_settings/DetectInternetSettings.h"
#include "LogCapture.h"
#include "../network/PeerProcess.h"
#include "network/TcpTransport.h"
#include "../network/TcpTransportFixtures.h"
#include "TestPki.h"
#include "command_line/CommandLineInterface.h"

using hx_test::HexText;
using stack_test::PeerProcess;

namespace {

// Checks the direct connection probe against a scripted child process on a loopback port. A test
// starts a listener, which leaves its port in mPort, then opens a log capture and calls
// checkForDirectConnection on a fresh detector. Several different failures return the same false,
// so the log lines are what tell them apart. The capture is created before the call, as the lines
// it waits for are written during it.
typedef sl::CONNECTION_SETTINGS CS;

class DirectRouteProbeTest : public TrustingTestPki {
protected:
    void SetUp() override { sl::DetectInternetSettings::kProbeWaitUs = 400000; }
    // The wait is a static member, so without this the shortened value would outlive the test. It
    // is a literal, not what SetUp found.
    void TearDown() override { sl::DetectInternetSettings::kProbeWaitUs = 3200000; }
    // The stand-in: reads read bytes as the request, then answers reply;
    // over TLS with leaf's certificate when leaf is given.
    std::unique_ptr<PeerProcess> Listener(int read, const std::string& reply, const std::string& leaf = "",
                                          bool silent = false) {
        std::vector<std::string> argv = {"/usr/bin/python3", HX_RELAY_GATEWAY, "--read", std::to_string(read),
                                         "--reply", reply};
        // An empty leaf leaves both options out, which gives a plain listener. Certificate and key
        // are built from the same leaf name, so both files must exist under it.
        if (!leaf.empty()) argv.insert(argv.end(), {"--cert", dir->file(leaf + ".pem"), "--key", dir->file(leaf + ".key")});
        if (silent) argv.push_back("--silent");
        std::unique_ptr<PeerProcess> p(new PeerProcess(argv));
        // Blocks until the child reports its port, so a test can connect straight away. A later
        // call overwrites mPort.
        mPort = p->WaitPort("PORT ");
        return p;
    }
    std::int32_t mPort = 0;
};

// The answer is judged by its content. In the third row "OK" follows 49 other characters, so the
// first 50 bytes end in "O" and the probe fails. A web server may answer 404 and still count,
// while a bare "OK" does not.
TEST_F(DirectRouteProbeTest, TheProbeSendsItsExactBytesAndAcceptsOnlyTheExpectedAnswer) {
    const struct {
        CS::DETECTION_TYPE type;
        bool tls;
        std::string reply;
        // Over TLS the probe is filled with zero bytes up to 50: 17 + 33 for the relay text, 23 +
        // 27 for the GET. The plain probe has no filling.
        std::string request;  // as the stand-in received it
        bool found;
    } cases[] = {
        {CS::TARGET_NATIVE_SERVER, false, "OK\\r\\n\\r\\n", "DETECT RELAY \r\n\r\n", true},
        {CS::TARGET_NATIVE_SERVER, false, "ERROR", "DETECT RELAY \r\n\r\n", false},
        {CS::TARGET_NATIVE_SERVER, false, std::string(49, 'x') + "OK", "DETECT RELAY \r\n\r\n", false},
        {CS::TARGET_NATIVE_SERVER, false, "HTTP/1.0 200 OK", "DETECT RELAY \r\n\r\n", true},
        {CS::TARGET_WEB_SERVER, false, "HTTP/1.0 404 Not Found\\r\\n\\r\\n", "GET / HTTP/1.0 \r\n\r\n\r\n\r\n", true},
        {CS::TARGET_WEB_SERVER, false, "OK", "GET / HTTP/1.0 \r\n\r\n\r\n\r\n", false},
        {CS::TARGET_NATIVE_SERVER, true, "OK", std::string("DETECT RELAY \r\n\r\n") + std::string(33, '\0'), true},
        {CS::TARGET_WEB_SERVER, true, "HTTP/1.1 200",
         std::string("GET / HTTP/1.0 \r\n\r\n\r\n\r\n") + std::string(27, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply + (c.tls ? " over TLS" : ""));
        // The read count comes from the expected request, so a changed probe length has to be
        // changed in the table.
        auto listener = Listener(static_cast<int>(c.request.size()), c.reply, c.tls ? "ip" : "");
        hx_test::LogCapture log;
        sl::DetectInternetSettings detector;
        EXPECT_EQ(detector.checkForDirectConnection("127.0.0.1", mPort, c.tls, c.type), c.found);
        EXPECT_EQ(listener->WaitLine("REQUEST "), "REQUEST " + HexText(c.request));
        EXPECT_TRUE(log.WaitFor("[ConnectionInfoLog] check for direct connection to 127.0.0.1 : " +
                                std::to_string(mPort)));
    }
}

TEST_F(DirectRouteProbeTest, ARefusedSilentOrUntrustedPeerFailsWithItsReason) {
    {
        hx_test::LogCapture log;
        sl::DetectInternetSettings detector;
        // Nothing listens on this port, so connect fails at once with ECONNREFUSED, which is 111
        // on Linux.
        const std::uint32_t nobody = sl::detail::TcpTransport::GetFreePort();
        EXPECT_FALSE(detector.checkForDirectConnection("127.0.0.1", nobody, false, CS::TARGET_NATIVE_SERVER));
        EXPECT_TRUE(log.WaitFor("no direct connection - error 111(Connection refused)", 5000)) << log.Text();
    }
    {
        // 17 is the length of the plain relay probe: the peer takes it whole and then stays
        // silent, so the wait for an answer has to run out.
        auto listener = Listener(17, "OK", "", true);
        hx_test::LogCapture log;
        sl::DetectInternetSettings detector;
        EXPECT_FALSE(detector.checkForDirectConnection("127.0.0.1", mPort, false, CS::TARGET_NATIVE_SERVER));
        EXPECT_TRUE(log.WaitFor("readfd not set -> timeout expired"));
    }
    {
        // A gateway whose certificate names another host, or that an
        // unknown authority signed, is refused before the probe is sent.
        for (const std::string leaf : {"othername", "foreign"}) {
            auto listener = Listener(50, "OK", leaf);
            hx_test::LogCapture log;
            sl::DetectInternetSettings detector;
            EXPECT_FALSE(detector.checkForDirectConnection("127.0.0.1", mPort, true, CS::TARGET_NATIVE_SERVER, "localhost"))
                << leaf;
            // The reply "OK" would have been accepted, so the false result has to come from the
            // handshake.
            EXPECT_TRUE(log.WaitFor("ssl connect was not successful")) << leaf;
        }
    }
    {
        // A TLS listener that never answers the handshake.
        auto listener = Listener(17, "OK", "", true);
        hx_test::LogCapture log;
        sl::DetectInternetSettings detector;
        EXPECT_FALSE(detector.checkForDirectConnection("127.0.0.1", mPort, true, CS::TARGET_NATIVE_SERVER));
        EXPECT_TRUE(log.WaitFor("ssl connect was not successful"));
        EXPECT_TRUE(log.WaitForCount("ssl connect returned : ", 4, 5000));
        // The exact count after the wait also fails on a fifth attempt.
        EXPECT_EQ(log.Count("ssl connect returned : "), 4) << "SSL_connect is called at most four times";
    }
    {
        sl::DetectInternetSettings detector;
        // A name that cannot be resolved also ends in false, without a listener.
        EXPECT_FALSE(detector.checkForDirectConnection("no.such.address", 80, false, CS::TARGET_NATIVE_SERVER));
    }
}

}  // namespace
