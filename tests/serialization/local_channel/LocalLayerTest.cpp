// The same-machine layer between two processes: channel names, packets both
// ways, closes from either side, the single-connection listener, the
// refusals, and the local stack of the factory listening here and
// connecting from the second process.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../layers/MuxFixtures.h"
#include "LocalChannelFixtures.h"
#include "stack/StackFactories.h"

using namespace local_test;

namespace {

// A connector's end of a channel is named after the target and its own process, so "viewer"
// reached from process 4711 gives "viewer%4711". The listener's end keeps the plain name.
std::string OwnName(const std::string& name) { return name + "%" + std::to_string(::getpid()); }
std::string PeerName(const std::string& name, const Peer& peer) { return name + "%" + std::to_string(peer.Pid()); }

class LocalLayer : public ::testing::Test {
protected:
    PrivateSegments segments;
};

TEST_F(LocalLayer, AConnectorAndTheSecondProcessesListenerExchangeAndCloseFromEitherSide) {
    Peer listener(segments, {"listen", "3", "viewer", "5"});
    ASSERT_EQ(listener.WaitLine("listening"), "listening 0 --SessionId \"viewer\"");
    // Both rounds use one listener process. A second connector with the same pair of names is
    // refused while the first is open, so the second round also shows that the close of the first
    // one freed the pair.
    for (bool closeHere : {true, false}) {
        SCOPED_TRACE(closeHere ? "closed here" : "closed there");
        Channel connector;
        ASSERT_EQ(connector.Connect(kIpc, "viewer"), hx::NoError);
        ASSERT_TRUE(connector.upper.WaitFor("connected"));
        ASSERT_EQ(connector.upper.First("connected").error, hx::NoError);
        EXPECT_EQ(connector.Name(), std::make_pair(OwnName("viewer"), std::string("viewer")));
        ASSERT_EQ(listener.WaitLine("accepted"), "accepted");
        ASSERT_EQ(connector.Write("hello", "world"), hx::NoError);
        EXPECT_EQ(listener.WaitLine("read"), "read hello world");
        ASSERT_TRUE(connector.upper.WaitFor("read"));
        EXPECT_EQ(connector.upper.First("read").message, "hello");
        EXPECT_EQ(connector.upper.First("read").text, "world");
        if (closeHere) {
            connector.Close(hx::sl_UserCancelsConnection);
            EXPECT_EQ(listener.WaitLine("closed"), "closed 200c8");
            ASSERT_TRUE(connector.upper.WaitFor("closed"));
            EXPECT_EQ(connector.upper.First("closed").error, hx::sl_UserCancelsConnection);
        } else {
            listener.Send("close");
            ASSERT_TRUE(connector.upper.WaitFor("closed"));
            // The end that closes gets its own reason back, as in the other branch; the far end
            // gets sl_ConnectionClosed.
            EXPECT_EQ(connector.upper.First("closed").error, hx::sl_ConnectionClosed);
        }
        // A second close is silent.
        connector.Close(hx::sl_UserCancelsConnection);
        EXPECT_EQ(connector.upper.Count("closed"), 1u);
        EXPECT_EQ(connector.State(), sl::CLOSED);
    }
}

TEST_F(LocalLayer, AnAcceptedChildIsNamedAfterTheListenerAndTheConnector) {
    Channel listener;
    ASSERT_EQ(listener.Listen(kIpc, "viewer", 5), hx::NoError);
    ASSERT_TRUE(listener.upper.WaitFor("listening"));
    Peer connector(segments, {"connect", "4", "viewer"});
    ASSERT_EQ(connector.WaitLine("connected"), "connected 0");
    ASSERT_TRUE(listener.upper.WaitFor("accepted"));
    const tcp_test::Event accepted = listener.upper.First("accepted");
    ASSERT_EQ(accepted.error, hx::NoError);
    Channel child;
    // The wrong handle is refused at once, through the return value, and leaves child usable: the
    // same object accepts with the right handle next.
    EXPECT_EQ(child.Accept(kIpc, "viewer", sl::AcceptHandle(accepted.handle + 1000)), hx::sl_WrongState)
        << "a handle no announcement made";
    ASSERT_EQ(child.Accept(kIpc, "viewer", sl::AcceptHandle(accepted.handle)), hx::NoError);
    ASSERT_TRUE(child.upper.WaitFor("connected"));
    EXPECT_EQ(child.Name(), std::make_pair(std::string("viewer"), PeerName("viewer", connector)));
    // The connector wrote before this child existed (its packet may have
    // gone); what the child writes comes back.
    ASSERT_EQ(child.Write("", "back"), hx::NoError);
    // Two spaces, because the peer prints the message part and then the data part, and the message
    // part is empty.
    EXPECT_EQ(connector.WaitLine("read"), "read  back");
    // The child may have received the connector's own packet as well, so the events are searched
    // for the echo instead of taking the first read.
    ASSERT_TRUE(stack_test::Eventually([&] {
        for (const tcp_test::Event& e : child.upper.Events())
            if (e.kind == "read" && e.text == "back") return true;
        return false;
    }));
    EXPECT_EQ(listener.State(), sl::ACCEPTING);

    // Closing the accepting listener reports through the accepted callback.
    listener.Close(hx::sl_UserCancelsConnection);
    // The first accepted event was the real announcement, so a second one is awaited. A receiver
    // tells the two apart by the error and the invalid handle.
    ASSERT_TRUE(listener.upper.WaitFor("accepted", 2));
    EXPECT_EQ(listener.upper.Events().back().error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(listener.upper.Events().back().handle, sl::AcceptHandle::m_invalidHandle.Value());
}

TEST_F(LocalLayer, WithBacklogOneTheListenerBecomesTheConnection) {
    Channel listener;
    ASSERT_EQ(listener.Listen(kIpc, "single", 1), hx::NoError);
    ASSERT_TRUE(listener.upper.WaitFor("listening"));
    // With a backlog of 5 the listener goes to ACCEPTING; with 1 there is no child to come, and
    // the layer itself waits as a connection that is not yet open. A write is therefore refused by
    // its return value and makes no write event.
    EXPECT_EQ(listener.State(), sl::CONNECTING);
    EXPECT_EQ(listener.Write("", "early"), hx::sl_ConnectionClosed);
    EXPECT_EQ(listener.upper.Count("write"), 0u);
    Peer connector(segments, {"connect", "3", "single"});
    ASSERT_TRUE(listener.upper.WaitFor("connected"));
    EXPECT_EQ(listener.State(), sl::CONNECTED);
    EXPECT_EQ(listener.Name(), std::make_pair(std::string("single"), PeerName("single", connector)));
    // The connector's packet cannot be missed here, because the receiving layer exists before the
    // connector starts.
    ASSERT_TRUE(listener.upper.WaitFor("read"));
    EXPECT_EQ(listener.upper.First("read").text, "world");
    EXPECT_EQ(listener.upper.Count("accepted"), 0u);
}

TEST_F(LocalLayer, AClosedPendingConnectReportsOnceAndLeavesNothingBehind) {
    Ptr<sl::LocalConnection> endpoint = ManualEndpoint(kIpc);
    Channel listener, connector;
    ASSERT_EQ(listener.Listen(kIpc, "viewer", 5), hx::NoError);
    endpoint->ProcessPendingTasks();
    ASSERT_EQ(connector.Connect(kIpc, "viewer"), hx::NoError);
    // The connect is still a pending task at this point, so the cancellation is reported as the
    // outcome of the connect, in the connected event, and no closed event follows. The second pass
    // would bring out a task left over from either call.
    connector.Close(hx::sl_UserCancelsConnection);
    endpoint->ProcessPendingTasks();
    endpoint->ProcessPendingTasks();
    EXPECT_EQ(connector.upper.Kinds(), "connected");
    EXPECT_EQ(connector.upper.First("connected").error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(connector.State(), sl::CLOSED);
    EXPECT_FALSE(endpoint->HasChannel(OwnName("viewer"), "viewer"));
    // Of the names the endpoint reports, the connector's must be gone and the listener's must
    // stay.
    sl::LocalConnection::ListenerMap emitters, all;
    endpoint->GetAMF_Emitters(emitters, all, false);
    EXPECT_EQ(all.count(OwnName("viewer")), 0u);
    EXPECT_EQ(all.count("viewer"), 1u);
}

TEST_F(LocalLayer, RefusalsLeaveTheLayerClosed) {
    Channel internet;
    // An access type without an endpoint fails in the call itself, as do a name of 92 characters
    // and an empty one below. No pass or wait is needed before the state is checked.
    EXPECT_EQ(internet.Connect(sl::CONNECTION_SETTINGS::INTERNET_CONNECTION, "viewer"), hx::hx_CouldNotCreateFile);
    EXPECT_EQ(internet.State(), sl::CLOSED);
    Channel longName;
    EXPECT_EQ(longName.Listen(kIpc, std::string(92, 'n'), 5), hx::sl_WrongNetworkSettings);
    EXPECT_EQ(longName.Connect(kIpc, ""), hx::sl_WrongNetworkSettings);
    EXPECT_EQ(longName.State(), sl::CLOSED);
    EXPECT_EQ(longName.Write("", "x"), hx::sl_ConnectionClosed);
}

TEST_F(LocalLayer, TheFactoryStackListensHereAndTheSecondProcessConnects) {
    // Declared before the stack, so that the recorder outlives the stack whose signals call it.
    // Both signals are connected before Listen, since the outcome can arrive as soon as that call
    // is made.
    stack_test::AcceptRecorder accepts;
    Ptr<sl::ControlConnector> stack(sl::Create_LOCAL_CONNECTION_STACK());
    stack->mListenSignal.connect(&accepts, &stack_test::AcceptRecorder::OnListen);
    stack->mAcceptSignal.connect(&accepts, &stack_test::AcceptRecorder::OnAccept);
    ASSERT_EQ(stack->Listen(Settings(kIpc, "chain"), 5), hx::NoError);
    ASSERT_TRUE(accepts.WaitListens(1));
    ASSERT_EQ(accepts.Listens()[0], hx::NoError);
    std::string address;
    stack->GetListenAddress(address);
    EXPECT_EQ(address, "--SessionId \"chain\"");

    Peer connector(segments, {"connect", "4", "chain"});
    ASSERT_EQ(connector.WaitLine("connected"), "connected 0");
    ASSERT_TRUE(accepts.WaitAccepts(1));
    Ptr<sl::ControlConnector> child = accepts.Children()[0];
    stack_test::RecordingSink sink;
    // The accepted child is handed over as a ControlConnector; receiving and sending are other
    // interfaces of the same object and are reached by a cross cast.
    dynamic_cast<sl::SourceConnector*>(child.get())->ConnectSink(0, sink);
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    packet->mServiceId = 0;
    packet->mMessagePart.push_back("to", 2);
    packet->push_back("there", 5);
    dynamic_cast<sl::SinkConnector*>(child.get())->WriteEvent(packet);
    EXPECT_EQ(connector.WaitLine("read"), "read to there");
    // The connector's own packet may reach the child before the sink is
    // connected and go; its echo of ours comes after, whole.
    ASSERT_TRUE(stack_test::Eventually([&] {
        for (const auto& got : sink.Got())
            if (got.message == "to" && got.data == "there") return true;
        return false;
    }));
    // Looks at every packet the sink got, so one whose parts were mixed up or cut would fail the
    // test even if the echo was whole.
    for (const auto& got : sink.Got())
        EXPECT_TRUE((got.message == "hello" && got.data == "world") || (got.message == "to" && got.data == "there"))
            << got.message << "/" << got.data;
    child->Close(hx::sl_UserCancelsConnection);
    EXPECT_EQ(connector.WaitLine("closed"), "closed 200c8");
    stack->Close(hx::sl_UserCancelsConnection);
    EXPECT_TRUE(stack->Wait(sl::CLOSED, 20000, false));
}

}  // namespace
