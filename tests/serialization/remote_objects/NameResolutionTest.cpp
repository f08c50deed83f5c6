// Name resolution (node descriptions, unique names, routes and the root,
// path resolution, peer input) and two servers joined in process.
#include <gtest/gtest.h>

#include <algorithm>

#include "remote_objects/ExternizableMapPropertyStore.h"
#include "remote_objects/IntrospectorServer.h"
#include "LogCapture.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServerBios.h"
#include "RpcServerFixtures.h"
#include "remote_objects/NameResolution.h"
#include "ServerJoin.h"

namespace {

using hx::smart_ptr::Ptr;
using rpc_test::Packet;
using rpc_test::RpcServerTest;
using rpc_test::TextSink;
using rpc_test::WriteCall;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl::NameResolution;
using sl::RPC_Server;
using sl::XmlMessage;
using sl_test::FromChannel;

typedef NameResolution::NodeDescription Description;
typedef NameResolution::NodeDescriptionPtr DescriptionPtr;

// Leaves mChannel unset. The tests read a channel only from routes and the root node, where the
// resolver has filled in the channel the call came over.
DescriptionPtr Node(const std::string& address, std::int32_t distance, const std::string& host = "h") {
    DescriptionPtr d(new Description);
    d->mNetworkAddress = address;
    d->mHostName = host;
    d->mDistanceToRootNode = distance;
    return d;
}

// Registers a peer with address from channel; returns the address it got.
std::string Register(NameResolution& resolution, const std::string& address, std::int32_t channel,
                     std::int32_t distance = 1) {
    // RegistrationRequest writes the name it grants back into the description it is handed, so the
    // address is read from d after the call. A refused peer keeps the address it asked for, which
    // means the return value alone can't tell refusal from success; look at GetRoutes for that.
    DescriptionPtr d = Node(address, distance);
    // The request has no channel parameter. While this object lives, the resolver takes the call
    // as coming over this channel, and the route is filed with it.
    FromChannel from(channel);
    resolution.RegistrationRequest(d);
    return d->mNetworkAddress;
}

// A response from a peer with distance, over channel.
void Respond(NameResolution& resolution, const std::string& address, std::int32_t channel, std::int32_t distance) {
    FromChannel from(channel);
    resolution.OnRegistrationResponse(address, Node(address, distance));
}

// Gives -100 when there is no root. No test here uses that as a channel, so a missing root fails
// the comparison instead of dereferencing a null pointer.
std::int32_t RootChannel(const NameResolution& resolution) {
    DescriptionPtr root = resolution.GetRootNode();
    return root ? root->mChannel : -100;
}

// 0 on the root itself, -1 while no root is known, otherwise the root node's own distance plus
// one.
std::int32_t OwnDistance(const NameResolution& resolution) { return resolution.GetLocalNode()->mDistanceToRootNode; }

class NameResolutionTest : public RpcServerTest {};

TEST_F(NameResolutionTest, NetworkNamesAreMadeUniqueAmongTheRoutes) {
    NameResolution resolution(true, "pc");
    EXPECT_EQ(resolution.GetNetworkAddress(), "pc/");
    EXPECT_EQ(OwnDistance(resolution), 0);
    // The own address is no key: a peer may take it.
    EXPECT_EQ(Register(resolution, "pc/", 1), "pc/");
    // A taken name gets a number before its slash, counting from 0. Each peer here needs a channel
    // of its own, because a second registration over the same channel would replace the first and
    // free its name.
    EXPECT_EQ(Register(resolution, "pc/", 2), "pc_0/");
    EXPECT_EQ(Register(resolution, "pc/", 3), "pc_1/");
    // The asked name is matched whole: "pc_0/" belongs to channel 2 by now, so it gets a suffix of
    // its own and becomes "pc_0_0/" rather than counting on to "pc_2/".
    EXPECT_EQ(Register(resolution, "pc_0/", 4), "pc_0_0/");
    Description empty;
    empty.mHostName = "";
    // CreateNetworkName only writes a name into the description and files no route. That is why
    // "zelto/" is still free for channel 5 below, and why the next empty host name gets "zelto_0/"
    // only after that registration.
    resolution.CreateNetworkName(empty);
    EXPECT_EQ(empty.mNetworkAddress, "zelto/");
    EXPECT_EQ(Register(resolution, "zelto/", 5), "zelto/");
    Description again;
    again.mHostName = "";
    resolution.CreateNetworkName(again);
    EXPECT_EQ(again.mNetworkAddress, "zelto_0/");
    Description named;
    named.mHostName = "laptop";
    resolution.CreateNetworkName(named);
    EXPECT_EQ(named.mNetworkAddress, "laptop/");
    const NameResolution::Routes routes = resolution.GetRoutes();
    // Four names built on "pc" and "zelto/". The names made by CreateNetworkName alone don't
    // count.
    ASSERT_EQ(routes.size(), 5u);
    EXPECT_EQ(routes.at("pc_1/")->mChannel, 3);
}

TEST_F(NameResolutionTest, TheChannelStaysLocal) {
    Description d;
    d.mNetworkAddress = "pc/";
    // The two numbers are chosen to be easy to find in the text. Finding the distance 37 shows
    // that the description really was written, so the absence of 4242 means something.
    d.mChannel = 4242;
    d.mDistanceToRootNode = 37;
    XmlMessage message;
    d.Serialize(message);
    const std::string text = rpc_test::TextOf(message);
    EXPECT_EQ(text.find("4242"), std::string::npos) << text;
    EXPECT_NE(text.find("\"37\""), std::string::npos) << text;
}

TEST_F(NameResolutionTest, TheNearestPeerBecomesRoot) {
    NameResolution client(false, "me");
    EXPECT_EQ(OwnDistance(client), -1);
    Respond(client, "far/", 1, 1);
    EXPECT_EQ(RootChannel(client), 1);
    // The peer is one hop from the root, so this node is 1 + 1 = 2 hops away. When "near/" at
    // distance 0 takes over below, the result is 0 + 1 = 1.
    EXPECT_EQ(OwnDistance(client), 2);
    Respond(client, "near/", 2, 0);
    EXPECT_EQ(RootChannel(client), 2);
    EXPECT_EQ(OwnDistance(client), 1);
    Respond(client, "equal/", 3, 0);  // the first of equals stays
    EXPECT_EQ(RootChannel(client), 2);
    // -1 means the peer knows no root. It is numerically below 0 but must not win the comparison
    // for the nearest peer; the peer still gets its route, hence four routes at the end.
    Respond(client, "rootless/", 4, -1);
    EXPECT_EQ(RootChannel(client), 2);
    EXPECT_EQ(client.GetRoutes().size(), 4u);
}

TEST_F(NameResolutionTest, LosingTheRootPromotesAnotherRoute) {
    NameResolution client(false, "me");
    Respond(client, "a/", 1, 1);
    Respond(client, "b/", 5, 1);
    Respond(client, "c/", 6, -1);
    // "a/" and "b/" are equally near, so the first one to answer is the root node.
    ASSERT_EQ(RootChannel(client), 1);
    client.RemoveRoute(6, "", hx::sl_ConnectionClosed);  // not the root's
    EXPECT_EQ(RootChannel(client), 1);
    EXPECT_EQ(OwnDistance(client), 2);
    // Removing the root's route makes the resolver choose again among those left. Only "b/" at
    // distance 1 remains, so the own distance is again 1 + 1 = 2.
    client.RemoveRoute(1, "", hx::sl_ConnectionClosed);
    EXPECT_EQ(RootChannel(client), 5);
    EXPECT_EQ(OwnDistance(client), 2);
    client.RemoveRoute(5, "", hx::sl_ConnectionClosed);
    EXPECT_FALSE(client.GetRootNode());
    EXPECT_EQ(OwnDistance(client), -1);
    EXPECT_TRUE(client.GetRoutes().empty());
}

TEST_F(NameResolutionTest, PathsResolveToTheirChannels) {
    NameResolution client(false, "host");
    // The first path segment is compared with the node's own address, so this needs neither a
    // route nor a root.
    EXPECT_EQ(client.ResolveChannel("host/x", true), NameResolution::kOwnNode);
    // With distance -1 the peer gets a route but doesn't become root. So "other/obj" stays unknown
    // below even though the flag allows the root as a way out.
    Respond(client, "peer/", 4, -1);
    EXPECT_EQ(client.ResolveChannel("peer/obj", false), 4);
    EXPECT_EQ(client.ResolveChannel("other/obj", true), NameResolution::kUnknown);  // no root yet
    Respond(client, "root/", 9, 0);
    // The flag decides what happens to a path whose first segment has no route: with false it is
    // unknown, with true it goes to the root node's channel, here 9.
    EXPECT_EQ(client.ResolveChannel("other/obj", false), NameResolution::kUnknown);
    EXPECT_EQ(client.ResolveChannel("other/obj", true), 9);
    // A call that came over the root's own channel must not be sent back there, so the fallback is
    // off and the path is unknown.
    FromChannel overTheRoot(9);
    EXPECT_EQ(client.ResolveChannel("other/obj", true), NameResolution::kUnknown);
}

TEST_F(NameResolutionTest, PeerDescriptionsAreChecked) {
    NameResolution resolution(true, "srv");
    hx_test::LogCapture log(hx::LogWarning);
    // In turn: two segments, a forbidden character, no closing slash, and a slash with no name
    // before it. Each address comes back unchanged; the empty route table below is what shows the
    // refusal.
    for (const char* bad : {"a/b/", "bad|x/", "noslash", "/"}) EXPECT_EQ(Register(resolution, bad, 1), bad);
    // The address is well formed here; the distance of 65 is what gets the peer refused.
    EXPECT_EQ(Register(resolution, "far/", 1, 65), "far/");
    EXPECT_TRUE(resolution.GetRoutes().empty());
    {
        FromChannel one(1);
        resolution.RegistrationRequest(resolution.GetLocalNode());  // our own, named by a reference
    }
    EXPECT_TRUE(resolution.GetRoutes().empty());
    // One route per channel: a new registration replaces the channel's earlier one.
    Register(resolution, "first/", 2);
    Register(resolution, "second/", 2);
    const NameResolution::Routes routes = resolution.GetRoutes();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes.begin()->first, "second/");

    resolution.RegistrationRequest(DescriptionPtr());
    EXPECT_TRUE(log.WaitFor("Requesting Node Description is NULL."));
    resolution.OnRegistrationResponse("x/", DescriptionPtr());
    // An assertion rather than an expectation, because the next line uses the result of Find as an
    // index into the captured pieces.
    ASSERT_TRUE(log.WaitFor("Incoming Node Description is NULL."));
    const std::string piece = log.Pieces()[log.Find("Incoming Node Description")].text;
    EXPECT_NE(piece.find("src/serialization/src/remote_objects/NameResolution.cpp"), std::string::npos) << piece;
}

TEST_F(NameResolutionTest, SubscribeRequestCreatesNothingForAnUnknownClass) {
    Ptr<RPC_Server> server = Make("srv", true);
    NameResolution& resolution = *server->GetNameResolution();
    Register(resolution, "peer/", 5);
    // The server has objects of its own, so the size is compared with an earlier reading and not
    // with a fixed number.
    const std::size_t before = server->GetObjectRepository()->size();
    {
        FromChannel five(5);
        // The class is not in the type repository. The two requests cover a path on the caller's
        // own route and a path on this server; neither may file an object.
        resolution.SubscribeRequest("sl:Anything", "peer/new", 0, 0);
        resolution.SubscribeRequest("sl:Anything", "srv/missing", 0, 0);
    }
    EXPECT_EQ(server->GetObjectRepository()->size(), before);
}

namespace {
// What the registered class's factory was asked for: names and flags.
std::vector<std::pair<std::string, bool>> g_made;
sl::IExternizable* MakeProbe(const std::string& name, bool flag) {
    g_made.emplace_back(name, flag);
    return new sl::ExternizableProbe(name);
}
}  // namespace

// A peer asks for a path on its own route and a class the type repository
// holds: the class's factory makes the object under that path, where it is
// filed like any new object; the next request for the path reaches that
// object instead of making another.
TEST_F(NameResolutionTest, SubscribeRequestMakesARegisteredClassUnderTheRequestedPath) {
    Ptr<RPC_Server> server = Make("srv", true);
    NameResolution& resolution = *server->GetNameResolution();
    Register(resolution, "peer/", 5);
    sl::TypeInfo record("static sl::TypeInfo* made::Made::GetTypeInfoLocation()", 2, nullptr, nullptr, nullptr);
    record.SetBaseClass(sl::ExternizableProbe::GetStaticTypeInfo());
    record.mCreateFunc = &MakeProbe;
    // The type repository keeps a pointer to a record on this stack frame. The record is destroyed
    // before the server, which was declared earlier, so the entry has to be erased at the end of
    // the test.
    server->GetTypeRepository()->emplace(record.mXmlName, &record);
    g_made.clear();
    {
        // Makes the server the current one, which the probe built inside the factory needs to be
        // filed in this server's repository.
        IExternizableAndRpcServerContext current(server, nullptr, true);
        // The same channel that "peer/" registered over, so the requested paths lie on the
        // caller's own route.
        FromChannel five(5);
        resolution.SubscribeRequest(record.mXmlName, "peer/made", 0, 0);
        ASSERT_EQ(g_made.size(), 1u);
        EXPECT_EQ(g_made[0], std::make_pair(std::string("peer/made"), true));
        resolution.SubscribeRequest(record.mXmlName, "peer/made", 0, 0);
        resolution.SubscribeRequest(record.mXmlName, "peer/<x>", 0, 0);
    }
    EXPECT_EQ(g_made.size(), 1u) << "made once, and never under an invalid path";
    sl::IExternizable* made = server->GetObjectRepository()->GetIExternizableInstance("peer/made");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<sl::ExternizableProbe*>(made), nullptr);
    server->GetTypeRepository()->erase(record.mXmlName);
}

TEST_F(NameResolutionTest, OnlyClientsRegisterOverTheirConnectors) {
    Ptr<RPC_Server> server = Make("srv", true);
    Ptr<RPC_Server> client = Make("cli", false);
    TextSink a, b, c;
    server->ConnectSink(0, a);
    client->ConnectSink(0, b);
    client->ConnectSink(0, c);
    // The root server asks nobody. The client sends one request over each of its two connectors,
    // not one in total.
    EXPECT_EQ(a.Count("RegistrationRequest"), 0);
    EXPECT_EQ(b.Count("RegistrationRequest"), 1);
    EXPECT_EQ(c.Count("RegistrationRequest"), 1);
    // The sinks were declared after the servers and are destroyed before them, so they are
    // disconnected first.
    server->DisconnectAll(0);
    client->DisconnectAll(0);
}


TEST_F(NameResolutionTest, APointerToAnotherKindOfObjectReadsAsNone) {
    Ptr<RPC_Server> server = Make("srv", true);
    TextSink peer;
    server->ConnectSink(0, peer);
    hx_test::LogCapture log(hx::LogError);
    XmlMessage message;
    {
        // The label, command and reference are scoped writers: the block ends them, innermost
        // first, and so completes the message before it is packed.
        sl::AdressLabel label(0);
        label.mName = "NameResolution";
        label.mMethod = "RegistrationRequest";
        sl::Message::WriteCommand command(message, label);
        // The reference claims to be a node description but names the object "RpcServer". The
        // argument then reads as null, and the request ends in the same message as a real null
        // pointer.
        sl::Message::WriteReference reference(message, "sl:NodeDescription", "", "RpcServer");
    }
    sl::SerialScatterGatherPtr packet = Packet(message, peer.GetSinkId());
    server->WriteEvent(packet);
    EXPECT_TRUE(log.WaitFor("Requesting Node Description is NULL."));
    EXPECT_TRUE(server->GetNameResolution()->GetRoutes().empty());
    server->DisconnectSink(0, peer);
}

// ---- two servers joined in process ---------------------------------------------------

class JoinedServers : public RpcServerTest {
protected:
    void SetUp() override {
        RpcServerTest::SetUp();
        mHost = Make("host", true);
        mGuest = Make("guest", false);
        mJoin.reset(new rpc_test::ServerJoin(mHost, mGuest));
    }
    void TearDown() override {
        // The join was built on both servers, so it ends before the base class cleans up.
        mJoin.reset();
        RpcServerTest::TearDown();
    }
    // An object filed on server under path.
    template <class T = sl::ExternizableProbe>
    std::unique_ptr<T> Filed(const Ptr<RPC_Server>& server, const std::string& path) {
        // The server is current only during construction, which is when the object is filed. The
        // caller owns the result, and it must go out of scope while the server still exists.
        IExternizableAndRpcServerContext current(server, nullptr, true);
        return std::unique_ptr<T>(new T(path));
    }

    Ptr<RPC_Server> mHost;
    Ptr<RPC_Server> mGuest;
    std::unique_ptr<rpc_test::ServerJoin> mJoin;
};

TEST_F(JoinedServers, TheClientRegistersAndBothHoldRoutes) {
    const NameResolution& host = *mHost->GetNameResolution();
    const NameResolution& guest = *mGuest->GetNameResolution();
    ASSERT_EQ(host.GetRoutes().count("guest/"), 1u);
    // On each side the channel of a route is the own id of the server at the other end.
    EXPECT_EQ(host.GetRoutes().at("guest/")->mChannel, mGuest->GetOwnId());
    ASSERT_EQ(guest.GetRoutes().count("host/"), 1u);
    EXPECT_EQ(guest.GetRoutes().at("host/")->mChannel, mHost->GetOwnId());
    EXPECT_EQ(RootChannel(guest), mHost->GetOwnId());
    EXPECT_EQ(OwnDistance(guest), 1);
    EXPECT_EQ(OwnDistance(host), 0);
    EXPECT_EQ(guest.ResolveChannel("host/anything", false), mHost->GetOwnId());

    // A client behind the guest is two hops away.
    Ptr<RPC_Server> behind = Make("behind", false);
    // Joined to the guest, not to the host. The guest is already at distance 1 from the setup, so
    // the new client lands at 1 + 1 = 2.
    rpc_test::ServerJoin below(mGuest, behind);
    EXPECT_EQ(OwnDistance(*behind->GetNameResolution()), 2);
}

TEST_F(JoinedServers, SubscribingCopiesTheObjectAndEventsFollow) {
    auto original = Filed(mHost, "shared/obj");
    original->mName = "original";
    // Both objects have the same path, each in its own server's repository. The shared path is
    // what pairs the copy with the original.
    auto copy = Filed(mGuest, "shared/obj");
    ASSERT_EQ(copy->Subscribe(), hx::NoError);
    // The answer to the subscription arrives through the join, so the state and the copied
    // sections may be read only once it has settled.
    mJoin->Settle();
    EXPECT_EQ(copy->GetSubscribtionState(), 12u);
    EXPECT_EQ(copy->GetSubscribtionChannel(), mHost->GetOwnId());
    EXPECT_EQ(copy->mRecord->copies, std::vector<std::string>{sl::TypeInfo::cDefaultSharedSectionName});
    EXPECT_TRUE(original->GetSyncedMask().Get(mGuest->GetOwnId(), 0));
    // The check on the next line relies on the join delivering the event before RemoteInvoke
    // returns.
    original->RemoteInvoke(&sl::ExternizableProbe::Event, 5);
    EXPECT_EQ(copy->mLast, 5);

    // Disconnecting ends the subscription on both sides.
    mHost->Disconnect(*mGuest, *mGuest);
    const auto closed = std::make_pair(mHost->GetOwnId(), hx::sl_ConnectionClosed);
    const auto& copyShutdowns = copy->mRecord->shutdowns;
    // Searches the list instead of comparing it whole, so other recorded shutdowns don't matter.
    // Each side must name the other server's id together with the closed connection.
    EXPECT_NE(std::find(copyShutdowns.begin(), copyShutdowns.end(), closed), copyShutdowns.end());
    const auto& originalShutdowns = original->mRecord->shutdowns;
    EXPECT_NE(std::find(originalShutdowns.begin(), originalShutdowns.end(),
                        std::make_pair(mGuest->GetOwnId(), hx::sl_ConnectionClosed)),
              originalShutdowns.end());
    // Pins the number behind the name, so renumbering the error codes fails here.
    EXPECT_EQ(static_cast<int>(hx::sl_ConnectionClosed), 0x200C8);
    EXPECT_EQ(copy->GetSubscribtionState(), 1u);
    EXPECT_EQ(original->GetNumberSubscribers(), 0);
    EXPECT_TRUE(mGuest->GetNameResolution()->GetRoutes().empty());
    EXPECT_TRUE(mHost->GetNameResolution()->GetRoutes().empty());
}

TEST_F(JoinedServers, APropertySetArrivesOnceOnTheSubscribedSide) {
    // The source ends first: the unsubscription the mirror sends as it
    // ends reaches the host on the delivery thread, and must not meet the
    // source while it is being destroyed.
    std::unique_ptr<sl::ExternizableMapPropertyStore> mirror(new sl::ExternizableMapPropertyStore);
    std::unique_ptr<sl::ExternizableMapPropertyStore> source(new sl::ExternizableMapPropertyStore);
    {
        IExternizableAndRpcServerContext current(mHost, nullptr, true);
        source->RegisterAs("settings/store");
    }
    {
        IExternizableAndRpcServerContext current(mGuest, nullptr, true);
        mirror->RegisterAs("settings/store");
    }
    ASSERT_EQ(mirror->Subscribe(), hx::NoError);
    mJoin->Settle();
    ASSERT_EQ(mirror->GetSubscribtionState(), 12u);
    // Starts recording only after the subscription has settled, so the calls that set it up are
    // not counted and the single entry is the property change.
    sl_test::InvokedNames invoked(*mirror);
    ASSERT_TRUE(source->SetPropertyAsString("public:misc:Name", "value", true));
    const auto calls = invoked.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, "OnSetStringProperty");
}

TEST_F(JoinedServers, AnIntrospectionSubscriberSeesObjectsComeAndGo) {
    TextSink viewer;
    mHost->ConnectSink(0, viewer);
    XmlMessage message;
    WriteCall<void (IExternizable::*)()>(message, "IntrospectorRMI", "SubscribeRequest");
    sl::SerialScatterGatherPtr packet = Packet(message, viewer.GetSinkId());
    mHost->WriteEvent(packet);
    ASSERT_TRUE(viewer.WaitFor("OnSubscribeResponse"));
    // Registering itself, the object is described once a counted pointer
    // holds it (by the next refresh).
    Ptr<sl::ExternizableProbe> object;
    {
        IExternizableAndRpcServerContext current(mHost, nullptr, true);
        // Built while the host is current, so that the object registers there and not on the
        // guest.
        object = new sl::ExternizableProbe("late/object");
    }
    // The object is described at a refresh, not at once. Waiting here before letting it go
    // matters: released earlier, it could be gone before the viewer was told of it.
    EXPECT_TRUE(viewer.WaitFor("AddInstance"));
    object = Ptr<sl::ExternizableProbe>();
    EXPECT_TRUE(viewer.WaitFor("RemoveInstance"));
    mHost->DisconnectSink(0, viewer);
}

TEST_F(JoinedServers, CallsForTheCounterpartOnlyFromItsChannel) {
    auto copy = Filed(mGuest, "shared/obj");
    auto original = Filed(mHost, "shared/obj");
    ASSERT_EQ(copy->Subscribe(), hx::NoError);
    mJoin->Settle();
    TextSink stranger;
    mGuest->ConnectSink(0, stranger);
    XmlMessage message;
    // If this call were accepted, the error would end the copy's subscription; the second call
    // would add another entry to its copies. The state of 12 and the single copy below show that
    // neither took effect.
    WriteCall<void (IExternizable::*)(hx::ErrorID)>(message, "shared/obj", "OnSubscribeResponse",
                                                    hx::sl_ConnectionClosed);
    WriteCall<void (IExternizable::*)(const std::string&, const IExternizable&)>(
        message, "shared/obj", "Copy", sl::TypeInfo::cDefaultSharedSectionName,
        static_cast<const IExternizable&>(*original));
    sl::SerialScatterGatherPtr packet = Packet(message, stranger.GetSinkId());
    mGuest->WriteEvent(packet);
    // The error code appears in the text in decimal, as 131180, once for each of the two refused
    // calls.
    EXPECT_EQ(stranger.Count(std::to_string(0x2006C)), 2);
    EXPECT_EQ(copy->GetSubscribtionState(), 12u);
    EXPECT_EQ(copy->mRecord->copies.size(), 1u);
    mGuest->DisconnectSink(0, stranger);
}

TEST_F(RpcServerTest, EveryPeerIsPingedEveryPeriod) {
    Ptr<RPC_Server> server = Make("pinger", true, true);
    TextSink a, b;
    server->ConnectSink(0, a);
    server->ConnectSink(0, b);
    ASSERT_TRUE(a.WaitFor("foo=\"Ping\"", 2, 15000));
    ASSERT_TRUE(b.WaitFor("foo=\"Ping\"", 2, 15000));
    // The two waits above guarantee at least two recorded times, so both indexes exist. The gap is
    // taken between the first two pings to the same peer, with wide bounds to allow for
    // scheduling.
    const auto times = a.Times("foo=\"Ping\"");
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]).count();
    EXPECT_GE(gap, 2000);
    EXPECT_LE(gap, 4000);
    server->DisconnectAll(0);
}

}  // namespace
