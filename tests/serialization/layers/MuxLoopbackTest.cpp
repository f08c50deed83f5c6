// Two multiplexed stacks of the checksum chain (multiplexer, checksum,
// negotiation, TCP) over 127.0.0.1: packets of several services and XML
// call messages cross with ids, flags and parts restored, delivered in
// order to the sinks of their service.
#include <gtest/gtest.h>

#include "MuxFixtures.h"
#include "NegotiationFixtures.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// Sends packets between two complete stacks over a real TCP socket. Pair starts a listener,
// connects the client, hands the accepted socket to the server's layer chain and waits until both
// ends report a connection. The test then sends by two routes, a source whose write event feeds
// the client stack and a direct call of the client's WriteEvent, and compares what two sinks on
// the server recorded. The sinks are connected before any traffic starts, and their records are
// read only after the full count has arrived.
typedef sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>> ChecksumChain;
typedef sl::BottomStack<ChecksumChain> ChecksumStack;

class MuxLoopbackTest : public StackTest {};

// A connected pair: client connects, server takes the accepted socket.
struct Pair {
    Pair() : client(new ChecksumStack), server(new ChecksumStack) {
        clientRec.Attach(*client);
        serverRec.Attach(*server);
    }
    ::testing::AssertionResult Connect() {
        if (!listener.Start()) return ::testing::AssertionFailure() << "no listener";
        sl::CONNECTION_SETTINGS to;
        to.network_settings.target_address = "127.0.0.1";
        // Start chooses the free port, so the port can be read only after it has succeeded.
        to.network_settings.target_port = listener.port;
        if (client->Connect(to) != hx::NoError) return ::testing::AssertionFailure() << "connect refused";
        if (!Eventually([&] {
                std::lock_guard<std::mutex> g(listener.mutex);
                return !listener.handles.empty();
            }))
            return ::testing::AssertionFailure() << "nothing accepted";
        if (server->GetLayerChain().Accept(listener.settings, listener.handles[0]) != hx::NoError)
            return ::testing::AssertionFailure() << "accept refused";
        if (!clientRec.WaitConnects(1) || !serverRec.WaitConnects(1)) return ::testing::AssertionFailure() << "no reports";
        // A report says that an attempt ended, not that it worked, so both codes are checked after
        // the wait.
        if (clientRec.Connects()[0] != hx::NoError || serverRec.Connects()[0] != hx::NoError)
            return ::testing::AssertionFailure() << "a connect failed";
        return Eventually([&] { return server->IsConnected(); }) ? ::testing::AssertionSuccess()
                                                                 : ::testing::AssertionFailure() << "server state";
    }
    Listener listener;
    Ptr<ChecksumStack> client;
    Ptr<ChecksumStack> server;
    SignalRecorder clientRec, serverRec;
};

TEST_F(MuxLoopbackTest, PacketsOfServicesAndXmlCallsCrossTwoStacks) {
    Pair pair;
    // Declared after the pair, the sinks are destroyed first and disconnect while the server still
    // exists.
    RecordingSink domain, xml;
    pair.server->ConnectSink(0x2A5, domain);
    pair.server->ConnectSink(0, xml);
    ASSERT_TRUE(pair.Connect());

    PlainSource source;  // the sending side's domain
    source.ConnectSink(0x2A5, *pair.client);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        sl::SerialScatterGatherPtr p = Packet(0x2A5, "object " + std::to_string(i));
        // Packets 0 to 3 already cover both flags, neither, snapshot alone and attribute alone.
        p->mSnapshot = i % 2 == 0;
        p->mAttributeFlag = i % 3 == 0;
        source.GetWriteEvent(0x2A5)(p);
        // The text grows by 13 characters a round: 19 bytes for call 0, 32 for call 1, 45 for call
        // 2. The series therefore crosses the 35 byte limit above which message parts are
        // compressed.
        texts.push_back("<call n=\"" + std::to_string(i) + "\">" + std::string(static_cast<std::size_t>(i) * 13, 'q') + "</call>");
        sl::SerialScatterGatherPtr call = Packet(0, "appendix" + std::to_string(i), texts.back());
        pair.client->WriteEvent(call);
    }
    ASSERT_TRUE(domain.WaitFor(40));
    ASSERT_TRUE(xml.WaitFor(40));
    const std::vector<Received> got = domain.Got();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(got[i].serviceId, 0x2A5);
        EXPECT_EQ(got[i].data, "object " + std::to_string(i));
        EXPECT_EQ(got[i].snapshot, i % 2 == 0) << i;
        EXPECT_EQ(got[i].attributeFlag, i % 3 == 0) << i;
        // The origin is the id of the receiving stack, not of the sender.
        EXPECT_EQ(got[i].origin, pair.server->GetSinkId());
        EXPECT_TRUE(got[i].message.empty());
        EXPECT_EQ(xml.Got()[i].message, texts[i]) << i;
        EXPECT_EQ(xml.Got()[i].data, "appendix" + std::to_string(i));
    }
    EXPECT_TRUE(pair.server->GetLayerChain().GetCompressionStreams().IsReady(0));
    // 40 packets of each service make 80. The count is polled because arrival at the server does
    // not show when the client updates it.
    ASSERT_TRUE(Eventually([&] { return pair.client->GetSentPackets(9).first == 80u; }));
    EXPECT_EQ(pair.client->GetScheduledPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(pair.server->GetReceivedPackets().first, 80u);
    source.DisconnectSink(0x2A5, *pair.client);
    ASSERT_EQ(pair.client->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(pair.serverRec.WaitCloses(1));
}

}  // namespace
