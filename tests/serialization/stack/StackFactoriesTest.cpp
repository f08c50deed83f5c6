// The stack factories: new, closed, independent stacks of their chains.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "layers/AuthenticationLayer.h"
#include "layers/ChecksumLayer.h"
#include "layers/EncryptionLayer.h"
#include "local_channel/LocalConnectionLayer.h"
#include "../layers/NegotiationFixtures.h"
#include "layers/NegotiationLayer.h"
#include "network/NetworkLayer.h"
#include "layers/QoSLayer.h"
#include "stack/StackFactories.h"
#include "StackFixtures.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "layers/UrpMuxerLayer.h"

namespace {

using namespace stack_test;
using hx::smart_ptr::Ptr;

class StackFactoriesTest : public StackTest {};

// One row of the table below: how to build a stack, and what the built stack must say about
// itself.
struct Factory {
  const char *name;
  sl::ControlConnector *(*make)();
  // The number of layers the stack prints, which can differ from the number of version names. The
  // multiplexer is one layer but lists an encoder and a decoder, so a chain of 6 layers has 7
  // names.
  int layers;
  // The stack's version list; fails unless the stack is of the expected chain.
  const sl::ClassVersionList *(*versionsOf)(sl::ControlConnector *);
  const char *versions; // the class names of that list, top layer first
};

template <class Chain>
const sl::ClassVersionList *VersionsOf(sl::ControlConnector *stack) {
  // The cast is what tells the network layer chains from the direct ones. Both list
  // TcpIpDirectLayer_w_Select as their transport, so comparing names alone would accept one for
  // the other.
  auto *typed = dynamic_cast<sl::BottomStack<Chain> *>(stack);
  return typed ? &typed->GetVersions() : nullptr;
}

// The outermost template is the top layer and Bottom the transport end. The four aliases differ in
// QoS or checksum, and in whether the encryption and authentication layers are present.
template <class Bottom>
using AuthQoS = sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<
    sl::EncryptionLayer<sl::AuthenticationLayer<Bottom>>>>>;
template <class Bottom>
using QoS = sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<Bottom>>>;
template <class Bottom>
using AuthChecksum = sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<
    sl::EncryptionLayer<sl::AuthenticationLayer<Bottom>>>>>;
template <class Bottom>
using Checksum =
    sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<Bottom>>>;

// These join neighbouring string literals, so each needs its trailing blank; without it two class
// names would run together and give a wrong id.
#define MUX "SignatureEncoderLayer SignatureDecoderLayer "
#define AUTH "EncryptionLayer AuthenticationLayer "
const Factory kFactories[] = {
    {"auth tunnel with QoS", &sl::Create_AUTH_TUNNEL_STACK_W_QOS, 6,
     &VersionsOf<AuthQoS<sl::NetworkLayer>>,
     MUX "QoSLayer NegotiationLayer " AUTH "TcpIpDirectLayer_w_Select"},
    {"direct tunnel with QoS", &sl::Create_DIRECT_TUNNEL_STACK_W_QOS, 4,
     &VersionsOf<QoS<sl::NetworkLayer>>,
     MUX "QoSLayer NegotiationLayer TcpIpDirectLayer_w_Select"},
    {"auth direct select with QoS",
     &sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS, 6,
     &VersionsOf<AuthQoS<sl::TcpIpDirectLayer_w_Select>>,
     MUX "QoSLayer NegotiationLayer " AUTH "TcpIpDirectLayer_w_Select"},
    {"direct select with QoS", &sl::Create_IP_DIRECT_SELECT_STACK_W_QOS, 4,
     &VersionsOf<QoS<sl::TcpIpDirectLayer_w_Select>>,
     MUX "QoSLayer NegotiationLayer TcpIpDirectLayer_w_Select"},
    {"tunnel", &sl::Create_TUNNEL_STACK, 6,
     &VersionsOf<AuthChecksum<sl::NetworkLayer>>,
     MUX "CheckSumLayer NegotiationLayer " AUTH "TcpIpDirectLayer_w_Select"},
    {"auth direct select", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK, 6,
     &VersionsOf<AuthChecksum<sl::TcpIpDirectLayer_w_Select>>,
     MUX "CheckSumLayer NegotiationLayer " AUTH "TcpIpDirectLayer_w_Select"},
    {"direct select", &sl::Create_IP_DIRECT_SELECT_STACK, 4,
     &VersionsOf<Checksum<sl::TcpIpDirectLayer_w_Select>>,
     MUX "CheckSumLayer NegotiationLayer TcpIpDirectLayer_w_Select"},
    {"local", &sl::Create_LOCAL_CONNECTION_STACK, 1,
     &VersionsOf<sl::LocalConnectionLayer>, "LocalConnectionLayer"},
};
#undef MUX
#undef AUTH

// The class ids of the space-separated names.
std::vector<std::uint16_t> IdsOf(const std::string &names) {
  std::vector<std::uint16_t> ids;
  std::istringstream in(names);
  // Extraction by >> skips blanks, so the trailing blank of a macro adds no empty name.
  for (std::string name; in >> name;)
    ids.push_back(sl::ClassVersion::ClassIdOf(name));
  return ids;
}

// Keeps the order of the list. Comparing the two results therefore checks the order of the layers
// as well as which ones are there.
std::vector<std::uint16_t> IdsOf(const sl::ClassVersionList &versions) {
  std::vector<std::uint16_t> ids;
  for (const sl::ClassVersion &v : versions)
    ids.push_back(v.mClassId);
  return ids;
}

TEST_F(StackFactoriesTest, EachFactoryReturnsANewClosedStackOfItsChain) {
  for (const Factory &f : kFactories) {
    SCOPED_TRACE(f.name);
    sl::ControlConnector *raw = f.make();
    // A factory hands over a stack without any reference. The caller must put it into a Ptr, which
    // becomes its first owner; the count of 1 further down is that pointer's.
    EXPECT_EQ(raw->GetRefCount(), 0);
    Ptr<sl::ControlConnector> one(raw), two(f.make());
    EXPECT_NE(one.get(), two.get());
    EXPECT_TRUE(one->IsClosed() && two->IsClosed());
    EXPECT_EQ(one->mConnectSignal.GetNumberConnectedSlots(), 0);
    const sl::ClassVersionList *versions = f.versionsOf(one.get());
    ASSERT_NE(versions, nullptr) << "a stack of another chain";
    EXPECT_EQ(IdsOf(*versions), IdsOf(f.versions));
    std::ostringstream text;
    (*one) << text;
    // rfind with start position 0 can match only at the beginning, so this checks a prefix. What
    // follows it depends on the chain and is left open here.
    EXPECT_EQ(text.str().rfind(
                  "BottomStack consists of " + std::to_string(f.layers) +
                      " layers.\n"
                      "  currently connected with 0 sources and 0 sinks.",
                  0),
              0u)
        << text.str();
    // Independent: a setting of one leaves the other as it was.
    one->SetMaxTimeOut(1234);
    EXPECT_EQ(one->GetMaxTimeOut(), 1234);
    // The second stack still has the default, so the value is kept per stack and not shared by
    // stacks of the same factory.
    EXPECT_EQ(two->GetMaxTimeOut(), 180000);
    EXPECT_EQ(one->GetRefCount(), 1);
    // Releasing the pointer destroys the stack: its signals go with it.
    SignalRecorder rec;
    rec.Attach(*one);
    EXPECT_TRUE(rec.HasLiveSlots());
    // Drops the last reference. The recorder's slots end with the signals they were connected to,
    // which shows that the stack was really destroyed and not just let go.
    one = Ptr<sl::ControlConnector>();
    EXPECT_FALSE(rec.HasLiveSlots());
    EXPECT_EQ(two->GetRefCount(), 1);
  }
}

// The part of the system chain from the negotiation layer down. A layer derives from the one below
// it, so the whole chain can be bound to a reference of this type further on.
typedef sl::NegotiationLayer<
    sl::EncryptionLayer<sl::AuthenticationLayer<sl::NetworkLayer>>>
    SystemNegotiation;
typedef sl::BottomStack<AuthQoS<sl::NetworkLayer>> SystemStack;

TEST_F(StackFactoriesTest,
       TheSystemChainListsItsVersionsNegotiatesThemAndDescribesItself) {
  Ptr<sl::ControlConnector> made(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
  auto *stack = dynamic_cast<SystemStack *>(made.get());
  ASSERT_NE(stack, nullptr) << "the factory builds the system chain";

  const sl::ClassVersionList &versions = stack->GetVersions();
  // Seven entries for six layers, because the multiplexer adds two. The first is its encoder and
  // the last the transport.
  ASSERT_EQ(versions.size(), 7u);
  EXPECT_EQ(versions.front().mClassId,
            sl::ClassVersion::ClassIdOf("SignatureEncoderLayer"));
  const sl::ClassVersion &transport = versions.back();
  EXPECT_EQ(transport.mClassId,
            sl::ClassVersion::ClassIdOf("TcpIpDirectLayer_w_Select"));
  // Copied from the arrays of four numbers into vectors, which compare by value and print their
  // contents on failure.
  const std::vector<std::uint16_t> version(transport.mVersion,
                                           transport.mVersion + 4),
      compatible(transport.mCompatibleVersion,
                 transport.mCompatibleVersion + 4);
  EXPECT_EQ(version, (std::vector<std::uint16_t>{1, 72, 0, 0}));
  EXPECT_EQ(compatible, (std::vector<std::uint16_t>{1, 62, 0, 0}));
  EXPECT_TRUE(stack->GetUpperVersions().empty());

  // The packet the negotiation layer sends, no upper versions given.
  hx::mem::MemoryAtomList packet;
  const SystemNegotiation &negotiation = stack->GetLayerChain();
  // Writes the layer's own send lists, so the packet reflects what this stack would offer to its
  // peer.
  ASSERT_EQ(sl::negotiation::WritePacket(negotiation.GetSendLists(), packet),
            hx::NoError);
  EXPECT_EQ(packet.size(), 129u);
  // PacketOf builds a packet from the version list alone. Equal sizes show that the layer has
  // nothing more to send while no upper versions are set.
  EXPECT_EQ(packet.size(), PacketOf(versions).size());

  std::ostringstream text;
  (*made) << text;
  // The whole text is compared here, not just its start, so any further line in the description
  // makes this fail.
  EXPECT_EQ(text.str(), "BottomStack consists of 6 layers.\n"
                        "  currently connected with 0 sources and 0 sinks.\n"
                        "\n NetworkLayer\n");
}

TEST_F(StackFactoriesTest,
       TheTunnelChainsAcceptWithoutATransportAndTheLocalOneRefuses) {
  Ptr<sl::ControlConnector> tunnel(sl::Create_TUNNEL_STACK());
  sl::CONNECTION_SETTINGS settings;
  settings.role = 4;
  // A static_cast is enough, since the table test checks by dynamic_cast that this factory builds
  // this chain.
  auto *stack = static_cast<sl::BottomStack<AuthChecksum<sl::NetworkLayer>> *>(
      tunnel.get());
  ASSERT_EQ(stack->Accept(settings, sl::AcceptHandle()), hx::NoError);
  EXPECT_TRUE(stack->IsConnecting());
  int connecting = 0;
  stack->ForEachLevel(
      [&](auto &level) { connecting += level.mState == sl::CONNECTING; });
  EXPECT_GE(connecting, 4)
      << "stack, negotiation, authentication and more are connecting";
  SignalRecorder rec;
  rec.Attach(*stack);
  ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
  // Close may return before the levels are done, so the test waits for CLOSED. The same stack is
  // used again below, which needs it to be fully closed first.
  ASSERT_TRUE(stack->Wait(sl::CLOSED, 20000, false));

  // Role 3 over the network layer listens for good: nothing is started.
  settings.role = 3;
  ASSERT_EQ(stack->Listen(settings, 5), hx::NoError);
  EXPECT_TRUE(stack->IsListening());
  ASSERT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
  ASSERT_TRUE(stack->Wait(sl::CLOSED, 20000, false));

  Ptr<sl::ControlConnector> local(sl::Create_LOCAL_CONNECTION_STACK());
  // No same-machine channel for an internet connection.
  EXPECT_EQ(local->Connect(settings), hx::hx_CouldNotCreateFile);
  // Listening fails with the same error as connecting, and the check after it shows that neither
  // attempt leaves the stack half open.
  EXPECT_EQ(local->Listen(settings, 5), hx::hx_CouldNotCreateFile);
  EXPECT_TRUE(local->IsClosed());
}

} // namespace
