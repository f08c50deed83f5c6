// The stack factories: new, closed, independent stacks of their chains.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "AuthenticationLayer.h"
#include "ChecksumLayer.h"
#include "EncryptionLayer.h"
#include "NegotiationLayer.h"
#include "NetworkLayer.h"
#include "StackFactories.h"
#include "transport/UrpMuxerLayer.h"
#include "StackFixtures.h"

namespace {

using namespace stack_test;
using hx::smart_ptr::Ptr;

// Checks that each factory hands out a fresh, closed stack with the expected number of layers, and
// that such stacks start, stop and refuse as their chains demand. The first test walks a table of
// factories and compares two stacks of each; the second drives the tunnel stack through accept,
// close, listen and close again, then tries the local stack. A stack has to reach CLOSED before it
// is started again.
class StackFactoriesTest : public StackTest {};

struct Factory {
    const char* name;
    // A plain function pointer, so the table can hold the factories' addresses and call each one
    // twice.
    sl::ControlConnector* (*make)();
    int layers;
};

const Factory kFactories[] = {
    {"tunnel", &sl::Create_TUNNEL_STACK, 6},
    {"auth direct select", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK, 6},
    {"direct select", &sl::Create_IP_DIRECT_SELECT_STACK, 4},
    {"local", &sl::Create_LOCAL_CONNECTION_STACK, 1},
};

TEST_F(StackFactoriesTest, EachFactoryReturnsANewClosedStackOfItsChain) {
    for (const Factory& f : kFactories) {
        SCOPED_TRACE(f.name);
        sl::ControlConnector* raw = f.make();
        // A factory returns its stack with a count of 0, and the first Ptr makes it 1. The check
        // is an EXPECT so that raw still gets its owner below if it fails.
        EXPECT_EQ(raw->GetRefCount(), 0);
        Ptr<sl::ControlConnector> one(raw), two(f.make());
        EXPECT_NE(one.get(), two.get());
        EXPECT_TRUE(one->IsClosed() && two->IsClosed());
        EXPECT_EQ(one->mConnectSignal.GetNumberConnectedSlots(), 0);
        std::ostringstream text;
        (*one) << text;
        // rfind with position 0 matches only at the start, so this is a prefix test: the tunnel's
        // text must begin with "BottomStack consists of 6 layers." and whatever follows the counts
        // is left open.
        EXPECT_EQ(text.str().rfind("BottomStack consists of " + std::to_string(f.layers) + " layers.\n"
                                   "  currently connected with 0 sources and 0 sinks.", 0),
                  0u)
            << text.str();
        // Independent: a setting of one leaves the other as it was.
        one->SetMaxTimeOut(1234);
        EXPECT_EQ(one->GetMaxTimeOut(), 1234);
        EXPECT_EQ(two->GetMaxTimeOut(), 180000);
        EXPECT_EQ(one->GetRefCount(), 1);
        // The pointers' release destroys both (the leak check would tell).
    }
}

TEST_F(StackFactoriesTest, TheTunnelChainsAcceptWithoutATransportAndTheLocalOneRefuses) {
    Ptr<sl::ControlConnector> tunnel(sl::Create_TUNNEL_STACK());
    sl::CONNECTION_SETTINGS settings;
    settings.role = 4;
    // Accept and ForEachLevel are called on the concrete type. The static_cast is unchecked, so
    // the chain written here has to stay the same as the one Create_TUNNEL_STACK builds.
    auto* stack = static_cast<sl::BottomStack<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<
        sl::EncryptionLayer<sl::AuthenticationLayer<sl::NetworkLayer>>>>>>*>(tunnel.get());
    ASSERT_EQ(stack->Accept(settings, sl::AcceptHandle()), hx::NoError);
    EXPECT_TRUE(stack->IsConnecting());
    int connecting = 0;
    // Each level adds 1 if it is CONNECTING and 0 otherwise; the check below sets a lower bound,
    // not an exact count.
    stack->ForEachLevel([&](auto& level) { connecting += level.mState == sl::CONNECTING; });
    EXPECT_GE(connecting, 4) << "stack, negotiation, authentication and more are connecting";
    SignalRecorder rec;
    rec.Attach(*stack);
    ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    // The same stack listens next, so the test waits until the close is complete.
    ASSERT_TRUE(stack->Wait(sl::CLOSED, 20000, false));

    // Role 3 over the network layer listens for good: nothing is started.
    settings.role = 3;
    ASSERT_EQ(stack->Listen(settings, 5), hx::NoError);
    EXPECT_TRUE(stack->IsListening());
    ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(stack->Wait(sl::CLOSED, 20000, false));

    Ptr<sl::ControlConnector> local(sl::Create_LOCAL_CONNECTION_STACK());
    // Both calls report the refusal in their return value, and the stack is still closed
    // afterwards, so there is nothing to wait for.
    EXPECT_EQ(local->Connect(settings), hx::sl_UnknownNetworkProperties);
    EXPECT_EQ(local->Listen(settings, 5), hx::sl_UnknownNetworkProperties);
    EXPECT_TRUE(local->IsClosed());
}

}  // namespace
