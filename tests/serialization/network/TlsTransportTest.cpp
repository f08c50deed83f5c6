// The TLS transport against outside TLS peers on 127.0.0.1 (the Python
// stand-in, openssl s_server and s_client) with the test PKI: the data path,
// the verdicts on the peer's certificate, failed and stalled handshakes, and
// the server side with its files from the application folder.

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "ClassVersion.h"
#include "Command.h"
#include "LogCapture.h"
#include "PeerProcess.h"
#include "network/SSLTcpIpDirectLayer_w_Select.h"
#include "TcpTransportFixtures.h"
#include "TestPki.h"
#include "command_line/CommandLineInterface.h"
#include "io/Path.h"

using namespace tcp_test;
using stack_test::PeerProcess;

namespace {

// Drives a TLS layer against a real TLS or bare TCP peer and checks what it reports to a recording
// upper layer. Calls go down through TlsSubject under the stack locks and return only whether the
// operation was started; outcomes come back as events on upper, so a test waits for an event
// before it looks at its error, text or packet. A peer that picks its own port prints it, and the
// test reads that line before connecting. The server tests point the process-wide application
// directory at a temporary folder and put it back afterwards.
typedef hx::smart_ptr::Ptr<sl::SSLTcpIpDirectLayer_w_Select> TlsPtr;

// A TLS transport with its upper layer, driven as a stack drives it.
struct TlsSubject {
    // Declared before layer so that it is destroyed after it: the layer is given plain pointers to
    // upper's three locks and to upper itself as the callback argument.
    Upper upper;
    TlsPtr layer{new sl::SSLTcpIpDirectLayer_w_Select};

    TlsSubject() {
        // The order here is write, control, state, while StackLocks3 below is given control,
        // write, state. Locks and callbacks are in place before LayerInit runs.
        layer->SetLevelLocks(&upper.write, &upper.control, &upper.state);
        layer->ConnectCallBacks(&Upper::OnWrite, &upper, &Upper::OnRead, &upper, &Upper::OnConnected, &upper,
                                &Upper::OnListening, &upper, &Upper::OnClosed, &upper, &Upper::OnAccepted, &upper);
        layer->LayerInit();
    }
    // Runs before the members are destroyed, so upper and its locks still exist while the layer
    // lets go of them.
    ~TlsSubject() { layer->Detach(); }
    // NoError means only that the attempt has begun; the result comes through Connected(). The
    // address doubles as the name the peer's certificate must match, which is why the certificate
    // cases pass it explicitly.
    ErrorID Connect(std::uint32_t port, const std::string& address = "localhost") {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return layer->Connect(To(address, port));
    }
    ErrorID Close(ErrorID reason) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return layer->Close(reason);
    }
    ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        // Takes the write lock alone, and Read takes the control lock alone, so a writing and a
        // reading thread do not shut each other out here. Connect and Close hold all three.
        sl::StackGuard write(upper.write);
        return layer->Write(packet);
    }
    ErrorID Write(const std::string& text) {
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        packet->push_back(text.data(), static_cast<std::uint32_t>(text.size()));
        return Write(packet);
    }
    // Asks for n bytes. They arrive later as the text of a read event, so the packet argument that
    // the call needs is not looked at.
    ErrorID Read(unsigned long n) {
        sl::StackGuard read(upper.control);
        sl::SerialScatterGather unused;
        return layer->Read(n, unused, nullptr);
    }
    // Waits for the connected report and gives its code.
    ErrorID Connected() {
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(upper.WaitFor("connected")) << "no connected report";
        return upper.First("connected").error;
    }
};

// The Python stand-in as a TLS peer with a leaf of the test PKI.
std::vector<std::string> TlsStandIn(const std::string& leaf, const std::vector<std::string>& more) {
    // The certificate and its key come from the same leaf name, so they match. TestPki::dir is
    // dereferenced here, so the test PKI must exist before this is called.
    std::vector<std::string> argv = {"/usr/bin/python3", HX_RELAY_GATEWAY, "--cert", TestPki::dir->file(leaf + ".pem"),
                                     "--key", TestPki::dir->file(leaf + ".key")};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

std::vector<std::string> SServer(const std::string& leaf, const std::vector<std::string>& more) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     TestPki::dir->file(leaf + ".pem"), "-key", TestPki::dir->file(leaf + ".key")};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// Adds nothing to its base; it gives the client-side tests their suite name and is the base of
// TlsServerTest.
class TlsTransportTest : public TrustingTestPki {
};

TEST_F(TlsTransportTest, BytesGoBothWaysAndAPacketOfThreeAtomsIsReportedOnceAfterItsLastByte) {
    PeerProcess peer(TlsStandIn("good", {"--echo-only"}));
    TlsSubject tls;
    ASSERT_EQ(tls.Connect(peer.WaitPort("PORT ")), hx::NoError);
    ASSERT_EQ(tls.Connected(), hx::NoError);
    EXPECT_EQ(peer.WaitLine("SNI "), "SNI localhost") << "the expected name goes out as the server name";

    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    for (const char* atom : {"first-", "second-", "third"}) {
        // Each piece gets a list of its own, so that the packet holds three separate segments
        // instead of one joined buffer.
        hx::mem::MemoryAtomList one;
        one.push_back(atom, static_cast<std::uint32_t>(std::strlen(atom)));
        packet->push_back(one);
    }
    std::vector<iovec> atoms;
    // Checks the precondition of the test: with fewer than three segments, a single write report
    // would prove nothing about packets of several atoms.
    ASSERT_EQ(packet->get_data_segments(atoms, -1).first, 3);
    ASSERT_EQ(tls.Write(packet), hx::NoError);
    // 6 + 7 + 5 = 18 bytes, the three atoms without their terminating zeros.
    ASSERT_EQ(tls.Read(18), hx::NoError);
    ASSERT_TRUE(tls.upper.WaitFor("read"));
    EXPECT_EQ(tls.upper.First("read").text, "first-second-third");
    ASSERT_TRUE(tls.upper.WaitFor("write"));
    EXPECT_EQ(tls.upper.Count("write"), 1u);
    // The report must carry the very packet object that was written, not an equal one, so that an
    // upper layer can tell which of its writes is done.
    EXPECT_EQ(tls.upper.First("write").packet, packet.get());
    EXPECT_EQ(tls.upper.First("write").error, hx::NoError);
}

// A whole TLS record (16,384 bytes) is taken from the socket at once; its
// plaintext is handed up although nothing is left on the socket.
TEST_F(TlsTransportTest, AFullRecordIsDeliveredWholeThoughTheSocketIsEmptyAfterwards) {
    PeerProcess peer(TlsStandIn("good", {"--echo-only"}));
    TlsSubject tls;
    ASSERT_EQ(tls.Connect(peer.WaitPort("PORT ")), hx::NoError);
    ASSERT_EQ(tls.Connected(), hx::NoError);
    std::string big(16384, '\0');
    // The letters repeat every 23 bytes, so a lost or shifted stretch shows up in the comparison
    // unless its length is a multiple of 23. Byte 100, the first of the second read, is 'i' (100 %
    // 23 = 8).
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    ASSERT_EQ(tls.Write(big), hx::NoError);
    // The small read comes first on purpose: it takes 100 bytes of the record, and the other
    // 16,284 are then already decrypted. The socket will not become readable again for them, so
    // the second read has to be served from the session.
    ASSERT_EQ(tls.Read(100), hx::NoError);
    ASSERT_EQ(tls.Read(big.size() - 100), hx::NoError);
    ASSERT_TRUE(tls.upper.WaitFor("read", 2)) << "the record's rest stayed inside the session";
    const std::vector<Event> events = tls.upper.Events();
    // Joining the read events in their order also checks that the two parts arrive in sequence,
    // with no gap or overlap.
    std::string got;
    for (const Event& e : events)
        if (e.kind == "read") got += e.text;
    EXPECT_EQ(got, big);
}

TEST_F(TlsTransportTest, APeerThatStopsReadingLosesNothing) {
    PeerProcess peer(TlsStandIn("good", {"--echo-only"}));
    TlsSubject tls;
    ASSERT_EQ(tls.Connect(peer.WaitPort("PORT ")), hx::NoError);
    ASSERT_EQ(tls.Connected(), hx::NoError);
    // More than both socket buffers and the echo's: writes stay queued
    // until the peer reads again, which it does once we read its echo.
    std::string all;
    // 64 chunks of 16,000 bytes make 1,024,000 bytes. Each chunk fits in one TLS record, and
    // neighbouring chunks use different letters, so swapped or dropped chunks change the result.
    for (int i = 0; i < 64; ++i) {
        const std::string chunk(16000, static_cast<char>('A' + i % 26));
        all += chunk;
        ASSERT_EQ(tls.Write(chunk), hx::NoError);
    }
    // The echo is asked for only after all writes were accepted. Reading earlier would drain the
    // peer and keep the writes from piling up.
    ASSERT_EQ(tls.Read(all.size()), hx::NoError);
    ASSERT_TRUE(tls.upper.WaitFor("read"));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
    EXPECT_TRUE(tls.upper.First("read").text == all) << "echoed bytes differ";
    EXPECT_EQ(tls.upper.Count("write"), 64u);
}

// One session, two threads: a writer on its own thread while the timer
// thread receives the echo (ThreadSanitizer sees the two meet only under
// the session's lock).
TEST_F(TlsTransportTest, AWriterThreadAndTheReceivingTimerThreadShareTheSession) {
    PeerProcess peer(TlsStandIn("good", {"--echo-only"}));
    TlsSubject tls;
    ASSERT_EQ(tls.Connect(peer.WaitPort("PORT ")), hx::NoError);
    ASSERT_EQ(tls.Connected(), hx::NoError);
    constexpr int kPackets = 200;
    const std::string chunk(1000, 'w');
    // All 200 reads are queued before the writer starts, so receiving can begin with the first
    // echoed bytes and overlap the remaining writes. Each read asks for 1,000 bytes and must get
    // exactly one chunk, however the stream was cut on its way.
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(tls.Read(chunk.size()), hx::NoError);
    std::thread writer([&] {
        for (int i = 0; i < kPackets; ++i) EXPECT_EQ(tls.Write(chunk), hx::NoError);
    });
    // Joined before the next ASSERT: a failing ASSERT leaves the test, and destroying a thread
    // that is still joinable ends the process.
    writer.join();
    ASSERT_TRUE(tls.upper.WaitFor("read", kPackets));
    ASSERT_TRUE(tls.upper.WaitFor("write", kPackets));
    for (const Event& e : tls.upper.Events()) {
        if (e.kind == "read") {
            EXPECT_EQ(e.text, chunk);
        }
    }
}

// Each refused certificate ends the connect with the same verdict that
// openssl verify gives, and nothing of the session reaches the peer.
TEST_F(TlsTransportTest, CertificatesAreJudgedAsOpensslVerifyJudgesThem) {
    // The leaf "good" appears twice: it passes for localhost and fails for 127.0.0.1. Certificate
    // and chain are the same in both rows, so only the name check can make the difference.
    const struct {
        const char* leaf;
        const char* name;
        ErrorID expected;
    } cases[] = {
        {"good", "localhost", hx::NoError},
        {"ip", "127.0.0.1", hx::NoError},
        {"self", "localhost", hx::sl_InvalidServerCertificate},
        {"expired", "localhost", hx::sl_InvalidServerCertificate},
        {"foreign", "localhost", hx::sl_InvalidServerCertificate},
        {"othername", "localhost", hx::sl_InvalidServerCertificate},
        {"good", "127.0.0.1", hx::sl_InvalidServerCertificate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " for " + c.name);
        const std::string leafPem = std::string(c.leaf) == "expired" ? dir->file("expired.pem") : dir->file(std::string(c.leaf) + ".pem");
        // An address needs -verify_ip, because openssl matches it against the certificate's IP
        // entries and not its host names. Error output is merged in, so that the reason for a
        // refusal appears in the failure message.
        const std::string verdict = hx_test::RunCommand(
            "openssl verify -CAfile " + hx_test::ShellQuote(dir->file("testca.pem")) +
            (std::string(c.name) == "127.0.0.1" ? " -verify_ip " : " -verify_hostname ") + c.name + " " +
            hx_test::ShellQuote(leafPem) + " 2>&1");
        // Holds the table itself against openssl before the layer is tested, so a wrong
        // expectation or a badly made leaf is told apart from a wrong verdict of the layer.
        EXPECT_EQ(verdict.find(": OK") != std::string::npos, c.expected == hx::NoError) << verdict;

        PeerProcess peer(SServer(c.leaf, {"-naccept", "1"}));
        TlsSubject tls;
        // Succeeds for refused certificates too, since the certificate is seen only during the
        // handshake; the verdict comes with the connected report.
        ASSERT_EQ(tls.Connect(peer.WaitPort("ACCEPT 127.0.0.1:"), c.name), hx::NoError);
        EXPECT_EQ(tls.Connected(), c.expected);
        if (c.expected != hx::NoError) {
            EXPECT_EQ(tls.layer->mState, sl::CLOSED);
            // The write fails at once with its return code instead of being queued for a
            // connection that will never be up.
            EXPECT_EQ(tls.Write("after"), hx::sl_ConnectionClosed);
        }
    }
}

TEST_F(TlsTransportTest, APeerOfferingOnlyTls11IsRefused) {
    // Recent OpenSSL releases speak TLS 1.1 only at security level 0. Without that setting the
    // peer itself would be unable to offer it, and the refusal would say nothing about our side.
    PeerProcess peer(SServer("good", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-naccept", "1"}));
    TlsSubject tls;
    ASSERT_EQ(tls.Connect(peer.WaitPort("ACCEPT 127.0.0.1:")), hx::NoError);
    // The leaf is a good one, so the code must be the refusal and not sl_InvalidServerCertificate.
    EXPECT_EQ(tls.Connected(), hx::sl_ConnectionRefused);
}

TEST_F(TlsTransportTest, APeerThatClosesDuringTheHandshakeIsARefusedConnectWithItsLogLine) {
    stack_test::LoopbackPeer peer;
    // Created before the connect starts, so that the log line cannot be written before anyone
    // captures it.
    hx_test::LogCapture log;
    TlsSubject tls;
    ASSERT_EQ(tls.Connect(peer.Port()), hx::NoError);
    // Accepting first makes sure that the TCP connection stands, so the close that follows hits
    // the handshake and not the connect below it.
    ASSERT_TRUE(peer.Accept());
    peer.CloseAccepted();
    EXPECT_EQ(tls.Connected(), hx::sl_ConnectionRefused);
    EXPECT_TRUE(log.WaitFor("ssl connect reported error! - ")) << log.Text();
    // A connect that fails ends with the connected report alone; no closed event may follow for a
    // connection that was never up.
    EXPECT_EQ(tls.upper.Kinds(), "connected");
}

TEST_F(TlsTransportTest, ASilentPeerEndsTheHandshakeAtTheMaximumTimeOut) {
    stack_test::LoopbackPeer peer;
    TlsSubject tls;
    // Set before Connect, so that this handshake already runs under the short limit.
    tls.layer->mMaxTimeOut = 300;
    ASSERT_EQ(tls.Connect(peer.Port()), hx::NoError);
    // The peer accepts and then keeps the socket open without a word, so what runs out is the time
    // for the handshake, not for the TCP connect.
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(tls.Connected(), hx::sl_TimeOut);
}

TEST_F(TlsTransportTest, CloseDuringTheHandshakeReportsItsReasonAndClosesTheSocketOnce) {
    stack_test::LoopbackPeer peer;
    // Taken when the peer is already listening but before the layer exists, so the later
    // comparison covers just the sockets that this connection adds.
    const std::vector<int> before = OpenDescriptors();
    {
        TlsSubject tls;
        ASSERT_EQ(tls.Connect(peer.Port()), hx::NoError);
        ASSERT_TRUE(peer.Accept());
        // Waits until the layer has its socket; a Close before that would not test the
        // interruption of a handshake.
        ASSERT_TRUE(stack_test::Eventually([&] { return tls.layer->GetPeerSocket() >= 0; }));
        ASSERT_EQ(tls.Close(hx::sl_UserCancelsConnection), hx::NoError);
        EXPECT_EQ(tls.Connected(), hx::sl_UserCancelsConnection);
        EXPECT_EQ(tls.upper.Kinds(), "connected");
    }
    // The peer's accepted socket belongs to this process too and was opened after the first list
    // was taken, so it must be closed before the lists can be equal.
    peer.CloseAccepted();
    EXPECT_TRUE(stack_test::Eventually([&] { return OpenDescriptors() == before; }));
}

// ---- the server side ----------------------------------------------------------

class TlsServerTest : public TlsTransportTest {
protected:
    void SetUp() override {
        // The directory is a static shared by all tests in the process, so TearDown has to restore
        // it.
        mSaved = hx::io::Path::mApplicationDirectory;
        hx::io::Path::mApplicationDirectory = mApp.path() + "/";
    }
    void TearDown() override { hx::io::Path::mApplicationDirectory = mSaved; }
    // The leaf goes first in server.crt and the CA after it, since OpenSSL takes the first
    // certificate of a chain file as the server's own. Note that leaf is a bare name while key is
    // a whole file name, as in "good" and "good.enc.key".
    void Install(const std::string& leaf, const std::string& key) {
        hx_test::WriteFile(mApp.file("server.crt"),
                           hx_test::ReadFile(dir->file(leaf + ".pem")) + hx_test::ReadFile(dir->file("testca.pem")));
        hx_test::WriteFile(mApp.file("server.key"), hx_test::ReadFile(dir->file(key)));
    }
    // The file ends in a newline that is not part of the phrase: KeyPassPhrase must return the
    // phrase without it. The options go to the global command line, which TearDown does not reset,
    // so a test that needs other options must set them itself.
    void UsePassFile(const std::string& phrase, mode_t mode) {
        const std::string file = mApp.file("phrase");
        hx_test::WriteFile(file, phrase + "\n");
        ::chmod(file.c_str(), mode);
        const std::string option = " --serverCAFile \"" + dir->file("testca.pem") + "\" --serverKeyPassFile \"" +
                                   file + "\" ";
        hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
    }
    // Listens for one connection on a free port; the port.
    std::uint32_t ListenOnce(TlsSubject& tls) {
        const std::uint32_t port = sl::detail::TcpTransport::GetFreePort();
        sl::StackLocks3 locks(&tls.upper.control, &tls.upper.write, &tls.upper.state);
        // With a count of 1 the tests see the accepted connection become the layer's own and
        // arrive as connected. With 5, as in the handle test below, it arrives as an accepted
        // event with a handle.
        EXPECT_EQ(tls.layer->Listen(To("127.0.0.1", port), 1), hx::NoError);
        return port;
    }
    std::vector<std::string> SClient(std::uint32_t port) {
        // By default s_client carries on after a failed verification; -verify_return_error makes
        // it end the handshake, so a connected report means that the client accepted our
        // certificate.
        return {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-verify_return_error",
                "-CAfile", dir->file("testca.pem"), "-servername", "localhost", "-verify_hostname", "localhost"};
    }

    hx_test::TempDir mApp;
    std::string mSaved;
};

TEST_F(TlsServerTest, AClientThatVerifiesUsTalksWithUsOverTheApplicationFoldersFiles) {
    // Both rounds use the same folder: the second Install overwrites the clear key with the
    // encrypted one, which can be loaded only with the phrase from the file.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted key" : "clear key");
        Install("good", encrypted ? "good.enc.key" : "good.key");
        if (encrypted) UsePassFile(kKeyPhrase, 0600);
        TlsSubject tls;
        const std::uint32_t port = ListenOnce(tls);
        // The client process may start only now; connecting before the socket listens would be
        // refused.
        ASSERT_TRUE(tls.upper.WaitFor("listening"));
        PeerProcess client(SClient(port));
        ASSERT_EQ(tls.Connected(), hx::NoError);
        ASSERT_EQ(tls.Read(6), hx::NoError);
        client.Send("hello\n");
        ASSERT_TRUE(tls.upper.WaitFor("read"));
        EXPECT_EQ(tls.upper.First("read").text, "hello\n");
        ASSERT_EQ(tls.Write("from the server\n"), hx::NoError);
        EXPECT_NE(client.WaitLine("from the server"), "") << client.Seen();
        // Confirms from the client's own output that it checked our certificate and found it
        // valid.
        EXPECT_NE(client.Seen().find("Verify return code: 0 (ok)"), std::string::npos) << client.Seen();
    }
}

// Records that one read of the socket takes together wait in the session
// while the socket is empty: the receive hands them all up, then the peer's
// end, read after them, is a closed connection and no failed receive.
TEST_F(TlsServerTest, RecordsReadTogetherAreAllHandedUpThoughTheSocketIsEmptyAfterwards) {
    Install("good", "good.key");
    TlsSubject server;
    const std::uint32_t port = ListenOnce(server);
    ASSERT_TRUE(server.upper.WaitFor("listening"));
    TlsSubject client;
    ASSERT_EQ(client.Connect(port), hx::NoError);
    ASSERT_EQ(client.Connected(), hx::NoError);
    ASSERT_EQ(server.Connected(), hx::NoError);

    // One record per atom, all in the server's socket before it reads.
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    std::string all;
    // Five atoms, 'a' to 'e', of 1,000 bytes each: 5,000 bytes that the server later asks for in
    // one read.
    for (char c = 'a'; c < 'f'; ++c) {
        const std::string atom(1000, c);
        hx::mem::MemoryAtomList one;
        one.push_back(atom.data(), static_cast<std::uint32_t>(atom.size()));
        packet->push_back(one);
        all += atom;
    }
    ASSERT_EQ(client.Write(packet), hx::NoError);
    ASSERT_TRUE(client.upper.WaitFor("write"));
    const int socket = client.layer->GetPeerSocket();
    const auto delivered = [socket] {
        // Starts at -1 so that only a count really filled in can pass as zero. SIOCOUTQ gives the
        // bytes that the other end's TCP has not acknowledged; at zero they have all reached the
        // server's side.
        int unacknowledged = -1;
        return ::ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    };
    ASSERT_TRUE(stack_test::Eventually(delivered));
    // Asked for only after everything has arrived, so that the server finds several records
    // waiting together.
    ASSERT_EQ(server.Read(all.size()), hx::NoError);
    ASSERT_TRUE(server.upper.WaitFor("read")) << "records stayed inside the session";
    EXPECT_TRUE(server.upper.First("read").text == all);

    hx_test::LogCapture log(hx::LogVerbose);
    ::shutdown(socket, SHUT_WR);
    // The shutdown went straight to the socket, past the TLS layer. On Linux the end of the stream
    // counts in the queue like one byte, so zero here means that the server's side has it.
    ASSERT_TRUE(stack_test::Eventually(delivered));
    // Asks for a byte that will never come, which makes the server run into the end of the stream.
    ASSERT_EQ(server.Read(1), hx::NoError);
    ASSERT_TRUE(server.upper.WaitFor("closed"));
    EXPECT_EQ(server.upper.Kinds(), "listening,connected,read,read,closed");
    // Index 3 is the second read, after listening, connected and the read of the data. It is still
    // reported, with the closed error, before the closed event itself.
    EXPECT_EQ(server.upper.Events()[3].error, hx::sl_ConnectionClosed);
    EXPECT_EQ(server.upper.First("closed").error, hx::sl_ConnectionClosed);
    EXPECT_EQ(log.Find("receive failed"), -1);
}

TEST_F(TlsServerTest, APassPhraseFileOpenToOthersIsRefused) {
    Install("good", "good.enc.key");
    UsePassFile(kKeyPhrase, 0644);
    hx_test::LogCapture log;
    EXPECT_EQ(sl::SSLTcpIpDirectLayer_w_Select::KeyPassPhrase(), "");
    EXPECT_TRUE(log.WaitFor("is refused"));
    // Same phrase and same file, only the mode differs, so the refusal above can come from nothing
    // but the permissions.
    UsePassFile(kKeyPhrase, 0600);
    EXPECT_EQ(sl::SSLTcpIpDirectLayer_w_Select::KeyPassPhrase(), kKeyPhrase);
}

TEST_F(TlsServerTest, ThePassPhraseCallbackFillsAsMuchAsTheBufferHolds) {
    // Leaves out --serverKeyPassFile, so that the callback falls back to the built-in phrase
    // whatever an earlier test had set.
    const std::string option = " --serverCAFile \"" + dir->file("testca.pem") + "\" ";
    hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
    char large[1024];
    std::memset(large, 'x', sizeof large);
    // The result is the length without the terminating zero. As the buffer was filled with 'x',
    // the string comparison that follows also shows that the callback wrote the zero.
    EXPECT_EQ(sl::SSLTcpIpDirectLayer_w_Select::pem_passwd_cb(large, sizeof large, 0, nullptr), 9);
    EXPECT_STREQ(large, sl::SSLTcpIpDirectLayer_w_Select::kDefaultKeyPassPhrase);
    char small[5];
    std::memset(small, 'x', sizeof small);
    // Of five bytes, four hold characters and the last is kept for the terminating zero; the
    // result counts the four.
    EXPECT_EQ(sl::SSLTcpIpDirectLayer_w_Select::pem_passwd_cb(small, sizeof small, 0, nullptr), 4);
    // Both strings are built with an explicit length of 5, because otherwise they would stop at
    // the zero and leave the last byte unchecked.
    EXPECT_EQ(std::string(small, 5), std::string("Tzlo\0", 5));
}

TEST_F(TlsServerTest, AMissingCertificateIsLoggedAndTheAcceptedConnectionEndsWithAnError) {
    // Only the key is installed. The listener still comes up, and the missing certificate shows
    // when a client has connected.
    hx_test::WriteFile(mApp.file("server.key"), hx_test::ReadFile(dir->file("good.key")));
    hx_test::LogCapture log;
    TlsSubject tls;
    const std::uint32_t port = ListenOnce(tls);
    ASSERT_TRUE(tls.upper.WaitFor("listening"));
    PeerProcess client(SClient(port));
    EXPECT_EQ(tls.Connected(), hx::sl_ConnectionRefused);
    EXPECT_TRUE(log.WaitFor("could not set server.crt as cert file."));
    EXPECT_TRUE(log.WaitFor("ssl accept reported error! - "));
}

TEST_F(TlsServerTest, ABusyPortIsLoggedAsAFailedBind) {
    stack_test::LoopbackPeer busy;
    hx_test::LogCapture log;
    TlsSubject tls;
    {
        sl::StackLocks3 locks(&tls.upper.control, &tls.upper.write, &tls.upper.state);
        // The call itself succeeds; the failed bind comes later in the listening event, whose
        // error is the plain errno value.
        ASSERT_EQ(tls.layer->Listen(To("127.0.0.1", busy.Port()), 1), hx::NoError);
    }
    ASSERT_TRUE(tls.upper.WaitFor("listening"));
    EXPECT_EQ(tls.upper.First("listening").error, static_cast<ErrorID>(EADDRINUSE));
    EXPECT_TRUE(log.WaitFor("bind failed"));
}

TEST_F(TlsServerTest, HandlesOfTlsAndTcpListenersAreUnknownToEachOther) {
    Install("good", "good.key");
    TlsSubject tls;
    const std::uint32_t port = sl::detail::TcpTransport::GetFreePort();
    {
        sl::StackLocks3 locks(&tls.upper.control, &tls.upper.write, &tls.upper.state);
        ASSERT_EQ(tls.layer->Listen(To("127.0.0.1", port), 5), hx::NoError);
    }
    ASSERT_TRUE(tls.upper.WaitFor("listening"));
    const int client = ConnectClient(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(tls.upper.WaitFor("accepted"));
    const sl::AcceptHandle handle(tls.upper.First("accepted").handle);
    OtSubject tcp;
    // The plain transport must refuse the handle without using it up, because the TLS layer below
    // takes over the same connection with it.
    EXPECT_EQ(tcp.Accept(To("127.0.0.1", port), handle), hx::sl_ConnectionClosed);
    TlsSubject other;
    {
        sl::StackLocks3 locks(&other.upper.control, &other.upper.write, &other.upper.state);
        // NoError means that the handle was known and taken. The handshake starts after that and
        // cannot succeed, since the client is a bare socket that is closed next.
        EXPECT_EQ(other.layer->Accept(To("127.0.0.1", port), handle), hx::NoError);
    }
    ::close(client);
    EXPECT_NE(other.Connected(), hx::NoError) << "the client went before its handshake";
}

TEST(TlsEnumerateTest, AddsOneEntryWithItsVersions) {
    // Used without locks, callbacks or LayerInit: Enumerate must work on a layer that is in no
    // stack.
    sl::SSLTcpIpDirectLayer_w_Select layer;
    sl::ClassVersionList own, peer;
    layer.Enumerate(own, peer);
    ASSERT_EQ(own.size(), 1u);
    // The layer describes itself in the first list only; the peer's list stays as it was.
    EXPECT_EQ(peer.size(), 0u);
    ASSERT_NE(own.Find("SSLTcpIpDirectLayer_w_Select"), own.end());
    EXPECT_EQ(own.front().GetVersion(), "1.78");
    EXPECT_EQ(own.front().GetCompatibleVersion(), "1.62");
    EXPECT_EQ(layer.mName, "SSLTcpIpDirectLayer_w_Select");
}

}  // namespace
