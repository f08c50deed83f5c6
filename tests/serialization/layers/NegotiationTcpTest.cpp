// Negotiation and checksum framing over loopback TCP: against an
// independent Python peer written from the wire tables, and between two
// stacks of this build.
#include <gtest/gtest.h>

#include "NegotiationFixtures.h"
#include "NegotiationPeer.h"
#include "LogCapture.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// Tests run against stacks built from these two chains. TcpNegoStack ends at the negotiation layer
// and serves where only the connect result counts; TcpFramedStack adds checksum framing and a
// recorder of read payloads on top, so frames can follow the version exchange. Each test attaches
// a SignalRecorder, connects, waits for the connect report and compares it, the peer's version
// list and the bytes on the wire with expected values.
typedef sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select> TcpNego;
typedef sl::BottomStack<TcpNego> TcpNegoStack;
typedef ReadRecorder<sl::CheckSumLayer<TcpNego>> FramedChain;
typedef sl::BottomStack<FramedChain> TcpFramedStack;

sl::CONNECTION_SETTINGS To(unsigned int port) {
    sl::CONNECTION_SETTINGS s;
    s.network_settings.target_address = "127.0.0.1";
    s.network_settings.target_port = port;
    return s;
}

// The five upper layer records that, with the negotiation layer's and the
// transport's, make a layer list of seven like the system's own chain.
sl::ClassVersionList SevenLayerUppers() {
    // Order and numbers must agree with the first five entries of SevenLayersLiteral, since the
    // test compares the two encodings byte for byte. A short version is padded with zeros by the
    // peer, so the "1" of AuthenticationLayer goes out as 1.0.0.0.
    return List({Layer("SignatureEncoderLayer", "$Revision: 1.13 $", "Revision: 1.9 "),
                 Layer("SignatureDecoderLayer", "$Revision: 1.10 $", "Revision: 1.1.2.2 "),
                 Layer("QoSLayer", "$Revision: 1.114 $", "Revision: 1.106 "),
                 Layer("EncryptionLayer", "$Revision: 1.34 $", "Revision: 1.0 "),
                 Layer("AuthenticationLayer", "$Revision: 1.43 $", "Revision: 1 $")});
}

// The same seven as the Python literal of the peer, with one entry replaced.
std::string SevenLayersLiteral(int replace = -1, const std::string& with = "") {
    // Strings are in double quotes because PythonPeer wraps the whole argument in single quotes
    // for the shell. Index 5 is the negotiation layer's own record and index 6 the transport's,
    // which SevenLayerUppers leaves out.
    const char* entries[7] = {
        "(\"SignatureEncoderLayer\",\"1.13\",\"1.9\")", "(\"SignatureDecoderLayer\",\"1.10\",\"1.1.2.2\")",
        "(\"QoSLayer\",\"1.114\",\"1.106\")",           "(\"EncryptionLayer\",\"1.34\",\"1.0\")",
        "(\"AuthenticationLayer\",\"1.43\",\"1\")",     "(\"NegotiationLayer\",\"1.23\",\"1.1.2.12\")",
        "(\"TcpIpDirectLayer_w_Select\",\"1.83\",\"1.62\")"};
    std::string out = "[[";
    bool first = true;
    for (int i = 0; i < 7; ++i) {
        std::string e = i == replace ? with : entries[i];
        // An empty replacement drops the entry instead of blanking it, so replace = 2 with ""
        // yields a list of six and a count byte of 6. The default of -1 matches no index and keeps
        // all seven.
        if (e.empty()) continue;
        if (!first) out += ",";
        out += e;
        first = false;
    }
    // The packet consists of three lists; the two empty ones still cost a zero count byte each.
    return out + "],[],[]]";
}

class NegotiationTcpTest : public StackTest {};

TEST_F(NegotiationTcpTest, ConnectsWithAnIndependentPeerAndSendsWhatItsEncoderWrites) {
    PythonPeer python;
    const std::string own = python.Run("encode", SevenLayersLiteral());
    // Seven entries of 18 bytes are 126, plus three count bytes makes 129; hex doubles that to 258
    // characters.
    ASSERT_EQ(own.size(), 2u * 129) << own;
    // The peer sends its packet, then a frame; two frames in one send after.
    const std::string frames = python.Run("frame", "") + python.Run("frame", ToHex("hello"));
    // The part after the colon is sent 0.2 s after the packet in a single send, so the stack has
    // to split an empty frame of 5 bytes and a "hello" frame of 10 bytes by their length fields.
    ASSERT_TRUE(python.Start("whole", own + ":" + frames));
    Ptr<TcpFramedStack> stack(new TcpFramedStack);
    stack->SetUpperVersions(SevenLayerUppers());
    SignalRecorder rec;
    rec.Attach(*stack);
    ASSERT_EQ(stack->Connect(To(python.Port())), hx::NoError);
    ASSERT_TRUE(rec.WaitConnects(1));
    ASSERT_EQ(rec.Connects()[0], hx::NoError);
    // Payloads arrive asynchronously after the connect report, hence the polling before the
    // packets are indexed.
    ASSERT_TRUE(Eventually([&] { return stack->GetLayerChain().Packets().size() == 2; }));
    EXPECT_EQ(stack->GetLayerChain().Packets()[0], "");
    EXPECT_EQ(stack->GetLayerChain().Packets()[1], "hello");
    EXPECT_EQ(stack->GetPeerVersions().size(), 7u);
    EXPECT_EQ(stack->GetPeerVersion("QoSLayer").GetVersion(), "1.114");
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    packet->push_back("xyz", 3);
    ASSERT_EQ(stack->GetLayerChain().Write(packet), hx::NoError);
    // Lets the scheduled bytes drain before Close, because the peer's record is later expected to
    // hold the complete "xyz" frame.
    ASSERT_TRUE(Eventually([&] { return stack->GetLayerChain().GetScheduledBytes() == 0; }));
    ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(rec.WaitCloses(1));
    // Finish comes after Close because the peer prints what it received only once its reads end,
    // by the connection closing or by its 30 s timeout.
    EXPECT_EQ(python.Finish(), own + python.Run("frame", ToHex("xyz")));
}

TEST_F(NegotiationTcpTest, RefusalsAgainstThePythonPeer) {
    struct Case {
        const char* name;
        std::string peerHex;
        ErrorID expected;
        // Null skips the log checks for that case.
        const char* logged;
    };
    PythonPeer encoder;
    const Case cases[] = {
        {"count 16", "10" + std::string(18 * 2, '0'), hx::sl_DataContentError, nullptr},
        {"6 against 7", encoder.Run("encode", SevenLayersLiteral(2, "")), hx::sl_ProtocollVersionMismatch,
         "own size: 7, remote size: 6"},
        {"too old a peer", encoder.Run("encode", SevenLayersLiteral(5, "(\"NegotiationLayer\",\"1.1.2.11\",\"1.0\")")),
         hx::sl_ProtocollVersionToNew, "sl_ProtocollVersionToNew"},
        {"1.10 satisfies 1.9", encoder.Run("encode", SevenLayersLiteral(0, "(\"SignatureEncoderLayer\",\"1.10\",\"1.9\")")),
         hx::NoError, nullptr},
        {"another class", encoder.Run("encode", SevenLayersLiteral(2, "(\"QoSLayerX\",\"1.114\",\"1.106\")")),
         hx::sl_ProtocollVersionMismatch, "sl_ProtocollVersionMismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx_test::LogCapture log;
        PythonPeer python;
        ASSERT_TRUE(python.Start("whole", c.peerHex));
        Ptr<TcpNegoStack> stack(new TcpNegoStack);
        stack->SetUpperVersions(SevenLayerUppers());
        SignalRecorder rec;
        rec.Attach(*stack);
        // Connect succeeds even in the refused cases; the outcome of the negotiation arrives
        // through the connect report.
        ASSERT_EQ(stack->Connect(To(python.Port())), hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(1));
        EXPECT_EQ(rec.Connects()[0], c.expected);
        if (c.logged) {
            EXPECT_TRUE(log.WaitFor(c.logged)) << log.Text();
            EXPECT_TRUE(log.WaitFor("an error occured during negotiation: ")) << log.Text();
        }
        if (c.expected == hx::NoError) {
            ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
            ASSERT_TRUE(rec.WaitCloses(1));
        } else if (c.expected == hx::sl_DataContentError) {
            // Of the 19 bytes sent, only the count was consumed.
            EXPECT_EQ(stack->GetLayerChain().getReadyReadBytes(), 18u) << "nothing is read after the bad count";
            // A marker written last: once it shows up in the capture, the absence of a negotiation
            // message can be checked without a guess at how long to wait.
            HX_LOG(hx::LogError) << "end of case" << std::endl;
            ASSERT_TRUE(log.WaitFor("end of case"));
            EXPECT_EQ(log.Find("negotiation"), -1) << log.Text();
        }
        // The peer saw the whole of our packet.
        EXPECT_EQ(python.Finish().size(), 2u * 129);
    }
}

TEST_F(NegotiationTcpTest, SlowHalfAndSilentPeersAreReadExactly) {
    PythonPeer encoder;
    const std::string own = encoder.Run("encode", "[[(\"NegotiationLayer\",\"1.23\",\"1.1.2.12\"),"
                                                  "(\"TcpIpDirectLayer_w_Select\",\"1.83\",\"1.62\")],[],[]]");
    // Pins the fixtures' C++ encoding to the Python one before the stack is measured against it.
    ASSERT_EQ(own, ToHex(PacketOf(OwnTcpLayers())));
    const struct {
        const char* mode;
        ErrorID expected;
    } cases[] = {{"bytewise", hx::NoError}, {"half", hx::sl_ConnectionClosed}, {"silent", hx::sl_TimeOut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PythonPeer python;
        ASSERT_TRUE(python.Start(c.mode, own));
        Ptr<TcpNegoStack> stack(new TcpNegoStack);
        stack->SetMaxTimeOut(1500);
        SignalRecorder rec;
        rec.Attach(*stack);
        ASSERT_EQ(stack->Connect(To(python.Port())), hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(1));
        // For the half packet any error is accepted; sl_ConnectionClosed in the table only selects
        // this branch.
        if (c.expected == hx::sl_ConnectionClosed)
            EXPECT_NE(rec.Connects()[0], hx::NoError);
        else
            EXPECT_EQ(rec.Connects()[0], c.expected);
        if (c.expected == hx::NoError) {
            EXPECT_EQ(stack->GetPeerVersions().size(), 2u);
            ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
            ASSERT_TRUE(rec.WaitCloses(1));
        } else {
            EXPECT_LE(stack->GetPeerVersions().size(), 0u) << "half a list is never taken for a whole one";
        }
        // Holds for the failing modes too: our packet goes out in full whatever the peer sends.
        EXPECT_EQ(python.Finish(), own);
    }
}

TEST_F(NegotiationTcpTest, TwoStacksOfThisBuildNegotiateAndExchangeFrames) {
    Listener l;
    ASSERT_TRUE(l.Start());
    const sl::CONNECTION_SETTINGS& settings = l.settings;
    const unsigned int port = l.port;

    Ptr<TcpFramedStack> client(new TcpFramedStack);
    Ptr<TcpFramedStack> server(new TcpFramedStack);
    SignalRecorder clientRec, serverRec;
    clientRec.Attach(*client);
    serverRec.Attach(*server);
    // Both stacks are reused for a second round, and recorders, handles and packets accumulate, so
    // the waits compare their counts with round.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(client->Connect(To(port)), hx::NoError);
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> g(l.mutex);
            return l.handles.size() == static_cast<std::size_t>(round);
        }));
        ASSERT_EQ(server->GetLayerChain().Accept(settings, l.handles.back()), hx::NoError);
        ASSERT_TRUE(clientRec.WaitConnects(round));
        ASSERT_TRUE(serverRec.WaitConnects(round));
        EXPECT_EQ(clientRec.Connects().back(), hx::NoError);
        EXPECT_EQ(serverRec.Connects().back(), hx::NoError);
        // Stays at two in round 2; a list kept from the first connection would make it four.
        EXPECT_EQ(client->GetPeerVersions().size(), 2u) << "only this connection's peer";
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        packet->push_back("ping", 4);
        ASSERT_EQ(client->GetLayerChain().Write(packet), hx::NoError);
        ASSERT_TRUE(Eventually([&] { return server->GetLayerChain().Packets().size() == static_cast<std::size_t>(round); }));
        EXPECT_EQ(server->GetLayerChain().Packets().back(), "ping");
        ASSERT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
        ASSERT_TRUE(clientRec.WaitCloses(round));
        // The server is never told to close; it must notice the client's leaving and reach CLOSED
        // before the next round calls Accept on it again.
        ASSERT_TRUE(Eventually([&] { return static_cast<TcpNego&>(server->GetLayerChain()).mState == sl::CLOSED; }));
        ASSERT_TRUE(serverRec.WaitCloses(round));
    }
}

TEST_F(NegotiationTcpTest, AVersionTooOldHereIsTooNewThere) {
    // A peer of this build with an older negotiation layer record.
    typedef sl::BottomStack<TcpNego> Plain;
    Listener l;
    ASSERT_TRUE(l.Start());
    const sl::CONNECTION_SETTINGS& settings = l.settings;
    const unsigned int port = l.port;
    Ptr<Plain> mine(new Plain);
    Ptr<Plain> old(new Plain);
    // Upper records of one class: ours 1.23 needing 1.1.2.12, theirs 1.1.2.11.
    mine->SetUpperVersions(List({Layer("Probe", "$Revision: 1.23 $", "Revision: 1.1.2.12 $")}));
    old->SetUpperVersions(List({Layer("Probe", "$Revision: 1.1.2.11 $", "Revision: 1.0 $")}));
    SignalRecorder mineRec, oldRec;
    mineRec.Attach(*mine);
    oldRec.Attach(*old);
    ASSERT_EQ(mine->Connect(To(port)), hx::NoError);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(l.mutex);
        return l.handles.size() == 1;
    }));
    ASSERT_EQ(old->GetLayerChain().Accept(settings, l.handles[0]), hx::NoError);
    ASSERT_TRUE(mineRec.WaitConnects(1));
    ASSERT_TRUE(oldRec.WaitConnects(1));
    EXPECT_EQ(mineRec.Connects()[0], hx::sl_ProtocollVersionToNew);
    EXPECT_EQ(oldRec.Connects()[0], hx::sl_ProtocollVersionToOld);
}

}  // namespace
