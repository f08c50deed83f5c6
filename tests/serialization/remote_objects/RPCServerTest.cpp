// The RPC server: creation and end, connections, the dispatch of incoming
// call packets, sending and the basic methods.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ErrorID.h"
#include "remote_objects/IntrospectorServer.h"
#include "LogCapture.h"
#include "ManagerState.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServerBios.h"
#include "RpcServerFixtures.h"
#include "remote_objects/NameResolution.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using rpc_test::Packet;
using rpc_test::RpcServerTest;
using rpc_test::TextSink;
using rpc_test::WriteCall;
using sl::IExternizable;
using sl::IExternizableAndRpcServerContext;
using sl::RPC_Server;
using sl::XmlMessage;
using sl_test::FromChannel;

// These types give WriteCall only the signature. The method name travels as a string beside it, so
// a test can pair a valid signature with a name that no class has.
typedef void (sl::ExternizableProbe::*NameSetter)(const std::string&);
typedef void (sl::ExternizableProbe::*NoArgs)();

// The counters that sending moves.
std::vector<std::uint64_t> SentCounters(const RPC_Server& server) {
    const RPC_Server::Statistic s = server.GetStatistic();
    // The order is messages, bytes, events, requests, responses, other. Tests compare the result
    // with a vector of six zeros, so a counter added here means changing those comparisons too.
    return {s.mSentMessages, s.mSentBytes, s.mSentEvents, s.mSentRequests, s.mSentResponses, s.mSentOther};
}

// ---- creation and end ---------------------------------------------------------------

TEST_F(RpcServerTest, ConstructionFilesTheBuiltInObjectsAndRegistersTheTimer) {
    Ptr<RPC_Server> server = Make("node");
    const sl::ObjectRepository* repository = server->GetObjectRepository();
    ASSERT_TRUE(repository);
    for (const char* path : {"RpcServer", "NameResolution", "IntrospectorRMI"}) {
        // The repository is read under its reader lock. The lock is taken anew for each path and
        // released at the end of the pass, so none is held when the server is queried below.
        hx::threading::ReaderLock read(repository);
        EXPECT_TRUE(repository->GetIExternizableInstance(path)) << path;
    }
    EXPECT_EQ(server->GetBios()->GetRpcServer().get(), server.get());
    EXPECT_EQ(server->GetNetworkAddress(), "node/");
    ASSERT_NE(server->GetTimerId(), hx::LayerTimer::INVALID_HANDLE);
    // The division is integral, as in the expected tick count: with a tick of 16000 the quotient
    // 156.25 becomes 156. The literal check below applies to that tick alone; with another one
    // only the formula is compared.
    EXPECT_EQ(server->GetTimerTicks(), 2500000u / hx::LayerTimer::GetSingletonPtr()->GetTickQs());
    if (hx::LayerTimer::GetSingletonPtr()->GetTickQs() == 16000) {
        EXPECT_EQ(server->GetTimerTicks(), 156u);
    }
    // The name carries a line number that depends on how the server was created: 134 here, 105 for
    // the overload below that takes a type repository. Both strings are compared in full.
    EXPECT_EQ(server->GetTimerName(), "sl::RPC_Server::RPC_Server (Line 134)");

    Ptr<sl::TypeRepository> shared(new sl::TypeRepository);
    mServers.push_back(RPC_Server::Create("other", shared, true, false));
    EXPECT_EQ(mServers.back()->GetTimerName(), "sl::RPC_Server::RPC_Server (Line 105)");
    EXPECT_EQ(mServers.back()->GetTypeRepository().get(), shared.get());
}

TEST_F(RpcServerTest, DestroyEndsTheServerAndClearsThePointer) {
    // Destroy accepts an empty pointer and leaves it empty, so callers need no check of their own.
    Ptr<RPC_Server> none;
    RPC_Server::Destroy(none);
    EXPECT_FALSE(none);

    Ptr<RPC_Server> server = RPC_Server::Create("node", true, false);
    // The second reference keeps the object alive after Destroy has cleared the first one. Without
    // it there would be nothing left on which to check that the repository, the Bios, the name
    // resolution and the timer handle are gone.
    Ptr<RPC_Server> kept = server;
    RPC_Server::Destroy(server);
    EXPECT_FALSE(server);
    EXPECT_FALSE(kept->GetObjectRepository());
    EXPECT_FALSE(kept->GetBios());
    EXPECT_FALSE(kept->GetNameResolution());
    EXPECT_EQ(kept->GetTimerId(), hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(kept->GetRefCount(), 1);  // only ours is left
    kept->ShutDown();                   // a second time does nothing
}

TEST_F(RpcServerTest, ShutDownRemovesEveryEntryByItsKey) {
    Ptr<RPC_Server> server = Make("node");
    sl::ExternizableProbe moved{hx::Empty()};
    moved.SetPath("filed/here");
    // The entry is filed under the path the object has at this moment, "filed/here". That key
    // stays as it is when the path changes below.
    server->AssignObject(&moved);
    ASSERT_EQ(moved.GetRpcServer().get(), server.get());
    {
        // The object's own path no longer names its entry.
        hx::threading::WriterLock hold(&moved);
        moved.SetPath("elsewhere");
    }
    // The repository key is now "filed/here" while the object answers "elsewhere". A shutdown that
    // looked entries up by the object's current path would miss this one and leave the object
    // pointing to an ended server.
    server->ShutDown();
    EXPECT_FALSE(moved.GetRpcServer());
    EXPECT_FALSE(server->GetObjectRepository());
    server->ShutDown();
}

// ---- connections --------------------------------------------------------------------

TEST_F(RpcServerTest, ConnectingGrowsTheMaskAndKeepsASinkOnce) {
    Ptr<RPC_Server> server = Make("node");
    // The vector keeps the earlier sinks alive until the test ends. The loop makes at least one
    // sink, and one is enough if earlier tests have already used up the ids below 40.
    std::vector<std::unique_ptr<TextSink>> sinks;
    // A sink whose id is 40 or more (fresh ids ascend).
    do sinks.emplace_back(new TextSink); while (sinks.back()->GetSinkId() < 40);
    TextSink& sink = *sinks.back();
    const int id = sink.GetSinkId();
    server->ConnectSink(0, sink);
    // The mask grows to the id plus 16, so an id of 40 gives a width of 56 with 55 as the last
    // index. The query for id + 16 therefore lies one past the end and must answer false instead
    // of reading outside the mask.
    EXPECT_EQ(server->GetConnectedClientsMask().Width(), id + 16);
    EXPECT_TRUE(server->IsConnected(id));
    EXPECT_FALSE(server->IsConnected(id + 16));
    server->ConnectSink(0, sink);
    EXPECT_EQ(server->GetSinkConnectorList().size(), 1u);
    EXPECT_EQ(server->GetNumberConnectedSinks(), 1);
    EXPECT_EQ(server->GetPendingBytes(0), 0u);
    EXPECT_EQ(server->GetPendingBytes(3), 0u);
    // One disconnect undoes both ConnectSink calls: connections are not counted per sink, so the
    // second call above added nothing that would have to be taken back.
    server->DisconnectSink(0, sink);
    EXPECT_FALSE(server->IsConnected(id));
}

// Counts removed events and whether the server's lock was held.
class RemovedEvents : public hx::delegate::comfort::CallBack {
public:
    explicit RemovedEvents(RPC_Server& server) : mServer(server) {
        server.GetRemovedSinkConnectorEvent().connect(this, &RemovedEvents::On);
    }
    // The slot is detached in the destructor body, while the members that On writes to still
    // exist.
    ~RemovedEvents() { disconnect_all(); }
    void On(std::int32_t id) {
        mIds.push_back(id);
        // The flag only ever goes from false to true, so one event sent under the lock is still
        // seen after later ones that came without it.
        mLockHeld = mLockHeld || mServer.GetDomainLock().heldByCaller();
    }
    RPC_Server& mServer;
    std::vector<std::int32_t> mIds;
    bool mLockHeld = false;
};

TEST_F(RpcServerTest, DisconnectAllEmitsOneRemovedEventPerSinkWithoutLocks) {
    Ptr<RPC_Server> server = Make("node");
    // Declared after the server pointer and so destroyed before it, which keeps the reference held
    // by the listener valid while it disconnects.
    RemovedEvents removed(*server);
    // With no sink connected there is nothing to announce. This also shows that the three events
    // counted below come from the three sinks.
    server->DisconnectAll(0);
    EXPECT_TRUE(removed.mIds.empty());
    TextSink a, b, c;
    for (TextSink* sink : {&a, &b, &c}) server->ConnectSink(0, *sink);
    server->DisconnectAll(0);
    EXPECT_EQ(removed.mIds.size(), 3u);
    EXPECT_FALSE(removed.mLockHeld);
    EXPECT_TRUE(server->GetSinkConnectorList().empty());
    EXPECT_EQ(server->GetNumberConnectedSinks(), 0);
}

// Takes another sink's lock in each delivery, as a sink that forwards what
// it receives into a stack does.
class LockingSink : public TextSink {
public:
    explicit LockingSink(const hx::threading::Lockable& other) : mOther(other) {}
    // Disconnecting here and not only in a base destructor ends the deliveries while the
    // WriteEvent override and mOther are still usable.
    ~LockingSink() override { disconnect_all(); }
    void WriteEvent(PacketPtr& packet) override {
        // The other sink's lock is held for the whole base delivery. This sets the order "delivery
        // first, then that sink's lock", which a join made under the same lock would reverse.
        hx::threading::Lock hold(mOther);
        TextSink::WriteEvent(packet);
    }

private:
    const hx::threading::Lockable& mOther;
};

// Records whether the added event came with the server's or the new sink's
// lock held.
class AddedEvents : public hx::delegate::comfort::CallBack {
public:
    AddedEvents(RPC_Server& server, const hx::threading::Lockable& sink) : mServer(server), mSink(sink) {
        server.GetAddedSinkConnectorEvent().connect(this, &AddedEvents::On);
    }
    ~AddedEvents() { disconnect_all(); }
    void On(std::int32_t id) {
        mIds.push_back(id);
        // Both locks are asked for in the slot itself, on the thread that emits the event, because
        // the question is what the emitting caller holds at that moment.
        mLockHeld = mLockHeld || mServer.GetDomainLock().heldByCaller() || mSink.heldByCaller();
    }
    RPC_Server& mServer;
    const hx::threading::Lockable& mSink;
    std::vector<std::int32_t> mIds;
    bool mLockHeld = false;
};

// A sink joins the server's write event with no lock held: the join waits
// for the deliveries under way, and a delivery may take that sink's lock
// (the sanitizer's lock-order check sees the deadlock otherwise); the added
// event, whose slots send, comes without locks too.
TEST_F(RpcServerTest, ASinkJoinsAndIsAnnouncedWithNoLockADeliveryTakes) {
    Ptr<RPC_Server> server = Make("node");
    TextSink joining;
    LockingSink forwarder(joining);
    server->ConnectSink(0, forwarder);
    XmlMessage message;
    WriteCall<NoArgs>(message, "peer/obj", "Request");
    // This delivery must happen before the second sink joins: it makes the forwarder take the lock
    // of `joining` inside a delivery, so the lock-order check knows that order when the join
    // follows. The count below proves that the delivery took place.
    ASSERT_TRUE(server->TrySendMessage(sl::AdressLabel(sl::AdressLabel::kEveryChannel), message));
    ASSERT_EQ(forwarder.Count("Request"), 1);
    AddedEvents added(*server, joining);
    server->ConnectSink(0, joining);
    // The listener was connected after the forwarder had joined, so exactly one id is expected,
    // that of the new sink.
    EXPECT_EQ(added.mIds, std::vector<std::int32_t>{joining.GetSinkId()});
    EXPECT_FALSE(added.mLockHeld);
    EXPECT_TRUE(server->IsConnected(joining.GetSinkId()));
    server->DisconnectSink(0, joining);
    server->DisconnectSink(0, forwarder);
}

TEST_F(RpcServerTest, DisconnectingAStrangerLogsAndEmitsNothing) {
    Ptr<RPC_Server> server = Make("node");
    RemovedEvents removed(*server);
    TextSink stranger;
    hx_test::LogCapture log(hx::LogError);
    server->DisconnectSink(0, stranger);
    // Waiting comes before indexing. Find gives -1 when no piece matches, so the lookup below is
    // valid only once the line is known to have arrived.
    ASSERT_TRUE(log.WaitFor("try to disconnect an not connected service: 0x0"));
    const std::string piece = log.Pieces()[log.Find("try to disconnect")].text;
    EXPECT_NE(piece.find("src/serialization/src/remote_objects/RPCServer.cpp"), std::string::npos) << piece;
    // Builds the server's address as the log writes it: hexadecimal digits after a "$", without
    // "0x", since std::hex alone adds no prefix.
    std::ostringstream self;
    self << ", this: $" << std::hex << reinterpret_cast<std::uintptr_t>(server.get());
    EXPECT_NE(piece.find(self.str()), std::string::npos) << piece;
    EXPECT_TRUE(removed.mIds.empty());
}

// ---- dispatch -----------------------------------------------------------------------

class DispatchTest : public RpcServerTest {
protected:
    void SetUp() override {
        RpcServerTest::SetUp();
        mServer = Make("node");
        mServer->ConnectSink(0, mPeer);
        // The probe's constructor is given only a path; the server it files itself with comes from
        // this context. The context ends with SetUp, so tests that create further objects open
        // their own.
        IExternizableAndRpcServerContext current(mServer, nullptr, true);
        mObject.reset(new sl::ExternizableProbe("obj"));
    }
    void TearDown() override {
        // The object goes first, while its server is still running, and the sink is disconnected
        // before the base class does its own cleanup.
        mObject.reset();
        mServer->DisconnectSink(0, mPeer);
        RpcServerTest::TearDown();
    }
    // Plays the part of the peer: the packet carries the id of mPeer as its channel, so reports
    // and answers come back to that sink. The dispatch runs within WriteEvent, which is why tests
    // can check the results right after this call without waiting.
    void Receive(XmlMessage& message) {
        sl::SerialScatterGatherPtr packet = Packet(message, mPeer.GetSinkId());
        mServer->WriteEvent(packet);
    }

    Ptr<RPC_Server> mServer;
    TextSink mPeer;
    std::unique_ptr<sl::ExternizableProbe> mObject;
};

TEST_F(DispatchTest, CommandsRunInOrderAndAFailureStopsNone) {
    sl_test::InvokedNames invoked(*mObject);
    XmlMessage message;
    WriteCall<NoArgs>(message, "obj", "Request");
    WriteCall<NoArgs>(message, "missing", "Request");
    WriteCall<NameSetter>(message, "obj", "OnSetName", std::string("third"));
    Receive(message);
    const auto calls = invoked.Calls();
    // Three commands went in and two reached the object. The missing destination in the middle did
    // not keep the third one from running.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, "Request");
    EXPECT_EQ(calls[1].second, "OnSetName");
    EXPECT_EQ(mObject->mName, "third");
    const RPC_Server::Statistic s = mServer->GetStatistic();
    // Failures are counted per command, received messages per packet: three commands with one bad
    // path give 1 and 1.
    EXPECT_EQ(s.mFailedCalls, 1u);
    EXPECT_EQ(s.mReceivedMessages, 1u);
    // The report of the missing object went back to the packet's channel.
    ASSERT_EQ(mPeer.Count("MissingDestinationEvent"), 1);
    const std::string report = mPeer.Texts().back();
    EXPECT_NE(report.find("ref=\"RpcServer\""), std::string::npos) << report;
    EXPECT_NE(report.find("missing"), std::string::npos) << report;
    // The report carries the error id in decimal, so 0x2006B is looked for as 131179.
    EXPECT_NE(report.find(std::to_string(0x2006B)), std::string::npos) << report;
    // The report is sent as a response and moves that counter, although no method of the test
    // object answered anything.
    EXPECT_EQ(s.mSentResponses, 1u);
}

TEST_F(DispatchTest, RefusedAndUnknownMethodsReport2006C) {
    XmlMessage message;
    WriteCall<NoArgs>(message, "obj", "NoSuchMethod");
    // A response from a channel the object is not subscribed to.
    WriteCall<NoArgs>(message, "obj", "Response");
    Receive(message);
    // The object does have a Response method, yet it is not entered. The refusal is counted and
    // reported like the unknown name before it, with 0x2006C (131180 in the text), hence two
    // failures and two reports.
    EXPECT_EQ(mObject->mResponses, 0);
    EXPECT_EQ(mServer->GetStatistic().mFailedCalls, 2u);
    EXPECT_EQ(mPeer.Count(std::to_string(0x2006C)), 2);
}

TEST_F(DispatchTest, StaticCallsRunOnlyForRegisteredClasses) {
    hx_test::LogCapture log(hx::LogError);
    XmlMessage message;
    rpc_test::WriteStaticCall(message, "C", "m");
    Receive(message);
    EXPECT_TRUE(log.WaitFor("could not find entry point for: C::m"));
    ASSERT_EQ(mPeer.Count("MissingDestinationEvent"), 1);
    EXPECT_NE(mPeer.Texts().back().find(std::to_string(0x2006A)), std::string::npos);
    // A static call without an entry point is logged and reported with 0x2006A (131178 in the
    // text), but it does not raise the failure counter as a missing object or method does.
    EXPECT_EQ(mServer->GetStatistic().mFailedCalls, 0u);
}

// A counted probe that, as it ends (its count already zero, still filed),
// has a call to itself dispatched and looks itself up by its path.
class EndingProbe : public sl::ExternizableProbe {
public:
    explicit EndingProbe(std::function<void()> onEnd) : mOnEnd(std::move(onEnd)) {}
    // The callback runs in the body of the derived destructor, before the base destructor starts,
    // so the probe can still be found under its path at that point.
    ~EndingProbe() override { mOnEnd(); }
    std::function<void()> mOnEnd;
};

TEST_F(DispatchTest, AnEndingCountedObjectIsNeitherCalledNorHandedOut) {
    // Starts as true so that the check also fails if the callback never runs.
    bool found = true;
    std::shared_ptr<sl::ProbeRecord> record;
    {
        // Built and counted, then filed, as a record is that a peer sends.
        Ptr<EndingProbe> ending(new EndingProbe([&] {
            // The callback needs a context of its own. The one named `current` below is declared
            // after `ending` and has therefore already ended when the last reference goes and this
            // code runs.
            IExternizableAndRpcServerContext inside(mServer, nullptr, true);
            found = static_cast<bool>(sl::GetObjectPtr("ending"));
            XmlMessage message;
            WriteCall<NoArgs>(message, "ending", "Request");
            Receive(message);
        }));
        IExternizableAndRpcServerContext current(mServer, nullptr, true);
        ending->RegisterAs("ending");
        // The shared record outlives the probe, so the calls it received can still be read once
        // the object is gone.
        record = ending->mRecord;
    }
    EXPECT_FALSE(found);
    {
        std::lock_guard<std::mutex> g(record->mutex);
        EXPECT_TRUE(record->invoked.empty());
    }
    // For the caller an object that is ending looks the same as one that does not exist: one
    // failed call and a report with 0x2006B.
    EXPECT_EQ(mServer->GetStatistic().mFailedCalls, 1u);
    EXPECT_EQ(mPeer.Count(std::to_string(0x2006B)), 1);
    // An object its owner keeps uncounted is still called.
    XmlMessage message;
    // This object belongs to a unique_ptr and no Ptr counts it. The dispatch must tell an object
    // that was never counted from one whose count has dropped to zero, or every object owned this
    // way would become unreachable.
    WriteCall<NoArgs>(message, "obj", "Request");
    Receive(message);
    EXPECT_EQ(mObject->mRequests, 1);
}

TEST_F(DispatchTest, APacketWithoutCommandsChangesOnlyTheReceivedCounters) {
    XmlMessage message;
    sl::SerialScatterGatherPtr packet = Packet(message, mPeer.GetSinkId());
    // The size is taken before the packet is handed over, because WriteEvent receives the pointer
    // by reference. The received bytes cover both the packet itself and its message part.
    const std::uint64_t size = packet->size() + packet->mMessagePart.size();
    mServer->WriteEvent(packet);
    const RPC_Server::Statistic s = mServer->GetStatistic();
    EXPECT_EQ(s.mReceivedMessages, 1u);
    EXPECT_EQ(s.mReceivedBytes, size);
    EXPECT_EQ(s.mFailedCalls, 0u);
    EXPECT_EQ(SentCounters(*mServer), std::vector<std::uint64_t>(6, 0));
    EXPECT_TRUE(mPeer.Texts().empty());
}

// A probe whose Request dispatches a packet calling itself, nesting the
// dispatch one level deeper each time.
class Nesting : public sl::ExternizableProbe {
    SL_REFLECTED_CLASS()
    explicit Nesting(const std::string& path) : ExternizableProbe(path) {}
    ~Nesting() override { disconnect_all(); }
    // Nothing in here ends the recursion; it stops only because the server refuses a dispatch that
    // is nested too deeply. The counter is raised before the next packet is sent, so it counts the
    // levels that were really entered.
    void Nest() {
        ++mCalls;
        XmlMessage message;
        WriteCall<void (Nesting::*)()>(message, "nest", "Nest");
        sl::SerialScatterGatherPtr packet = Packet(message, 77);
        GetRpcServer()->WriteEvent(packet);
    }
    int mCalls = 0;
};

}  // namespace

// Makes Nest known by name as a request. Dispatch finds methods through this record, so without
// the entry the packet would be refused as an unknown method and nothing would nest.
SL_REFLECTION_BEGIN(Nesting, sl::ExternizableProbe, nullptr)
    SL_REFLECT_METHOD(sl::MethodInfo::REQUEST, Nest);
SL_REFLECTION_END()

namespace {

// A class with a static reflected method, for static calls.
class StaticProbe : public sl::IExternizable {
    SL_REFLECTED_CLASS()
    ~StaticProbe() override { disconnect_all(); }
    // Adds instead of assigning, so a call that ran twice would show as 6 and not as the expected
    // 3.
    static void Count(int n) { gCount += n; }
    static int gCount;
};
int StaticProbe::gCount = 0;

}  // namespace

// The static function is added with an explicit AddMethod call, whereas Nest above uses the macro.
// The string "Count" is what the method part of a static call's label has to match.
SL_REFLECTION_BEGIN(StaticProbe, sl::IExternizable, nullptr)
    record_.AddMethod(sl::MethodInfo::REQUEST, &StaticProbe::Count, "Count", sl::TypeInfo::cDefaultSharedSectionName,
                      nullptr);
SL_REFLECTION_END()

namespace {

// The class becomes callable through its entry in the server's type repository, whose key must
// equal the class name in the label. The same packet also names a method the class lacks, which is
// reported with the same id as an unknown class.
TEST_F(DispatchTest, AStaticCallRunsForARegisteredClass) {
    (*mServer->GetTypeRepository())["StaticProbe"] = StaticProbe::GetStaticTypeInfo();
    XmlMessage message;
    {
        sl::AdressLabel label("StaticProbe", "Count", 0);
        // The command stays open as long as this object lives. The inner scope closes it before
        // the next call is written and the message is received.
        sl::Message::WriteCommand command(message, label);
        const int n = 3;
        sl::RpcCall<void (*)(int)>::GetSignature()->SerializeArgs(message, &n);
    }
    rpc_test::WriteStaticCall(message, "StaticProbe", "Missing");
    Receive(message);
    EXPECT_EQ(StaticProbe::gCount, 3);
    EXPECT_EQ(mPeer.Count(std::to_string(0x2006A)), 1);
}

TEST_F(DispatchTest, ADispatchNestedPastTheSlotsIsRefused) {
    std::unique_ptr<Nesting> nesting;
    {
        IExternizableAndRpcServerContext current(mServer, nullptr, true);
        nesting.reset(new Nesting("nest"));
    }
    hx_test::LogCapture log(hx::LogError);
    XmlMessage message;
    WriteCall<void (Nesting::*)()>(message, "nest", "Nest");
    Receive(message);
    // Traced with 16 slots: the received packet enters Nest for the first time, each call
    // dispatches the next, and the sixteenth sends a seventeenth packet, which is refused. The
    // count therefore stops at 16.
    EXPECT_EQ(nesting->mCalls, RPC_Server::kMessageSlots);
    EXPECT_TRUE(log.WaitFor("dispatch nested deeper than 16 levels"));
    // Each level gives its slot back on the way out, the refused one included. A depth left above
    // zero would lower the limit for later packets.
    EXPECT_EQ(mServer->GetDispatchDepth(), 0);
}

TEST_F(DispatchTest, OnlyCallsOverEightyMillisecondsAreLogged) {
    hx_test::LogCapture log(hx::LogError);
    // The two values lie on either side of the limit: exactly 80000 is not logged, 80001 is. The
    // 10000 in the expected message is part of its text and not the value that triggers it.
    for (std::uint64_t duration : {80000u, 80001u}) {
        // The duration is captured by value, because the server keeps the function after this pass
        // of the loop, when the variable no longer exists.
        mServer->SetCallDurationSource([duration] { return duration; });
        XmlMessage message;
        // No object "R" exists here. The time is measured and logged for the command all the same,
        // whether or not it found its target.
        WriteCall<NoArgs>(message, "R", "f");
        Receive(message);
    }
    ASSERT_TRUE(log.WaitFor("call to R::f last for 80001qs, max. 10000 are allowed!"));
    const std::string piece = log.Pieces()[log.Find("call to R::f")].text;
    EXPECT_NE(piece.find("RPCServer.cpp"), std::string::npos) << piece;
    EXPECT_EQ(piece.find(", this: $"), std::string::npos) << piece;
    // Checked only after the line for 80001 has arrived. That call came second, so a line for the
    // first one would be expected in the capture by now.
    EXPECT_EQ(log.Find("last for 80000qs"), -1);
}

// Objects registering (object lock, then the introspector's) while a peer
// subscribes to the introspector, which describes every object: neither
// waits for the other for ever.
TEST_F(DispatchTest, RegisteringWhileThePeerSubscribesToTheIntrospector) {
    constexpr int kObjects = 40;
    std::vector<std::unique_ptr<IExternizable>> objects;
    // The vector is filled by this thread alone and is not touched by the test thread until after
    // the join, so it needs no lock.
    std::thread registering([&] {
        IExternizableAndRpcServerContext current(mServer, nullptr, true);
        for (int i = 0; i < kObjects; ++i) objects.emplace_back(new IExternizable("many/o" + std::to_string(i)));
    });
    for (int round = 0; round < 4; ++round) {
        // Each round puts the subscription and its end into one packet, so the introspector starts
        // every round unsubscribed and has to describe the objects again while new ones keep
        // registering.
        XmlMessage message;
        WriteCall<void (IExternizable::*)()>(message, "IntrospectorRMI", "SubscribeRequest");
        WriteCall<void (IExternizable::*)(hx::ErrorID)>(message, "IntrospectorRMI", "UnsubscribeRequest",
                                                        hx::sl_ConnectionClosed);
        Receive(message);
    }
    registering.join();
    hx::threading::ReaderLock read(mServer->GetObjectRepository());
    // Steps of 13 test the objects 0, 13, 26 and 39, which includes the first and the last of the
    // 40. The reader lock, declared after the vector, is released before the objects are
    // destroyed.
    for (int i = 0; i < kObjects; i += 13)
        EXPECT_TRUE(mServer->GetObjectRepository()->GetIExternizableInstance("many/o" + std::to_string(i)));
}

// ---- sending ------------------------------------------------------------------------

// A finished message with one call.
void OneCall(XmlMessage& message) { WriteCall<NoArgs>(message, "peer/obj", "Request"); }

TEST_F(RpcServerTest, SendingFollowsTheLabel) {
    Ptr<RPC_Server> server = Make("node");
    TextSink a, b, c;
    for (TextSink* sink : {&a, &b, &c}) server->ConnectSink(0, *sink);
    XmlMessage message;

    // No destination, no subscribers: true, nothing sent or counted.
    OneCall(message);
    sl::AdressLabel none(sl::AdressLabel::kNoChannel);
    // Having nobody to send to counts as success. A false result is kept for cases such as an open
    // command or a server that was shut down, as the next test shows.
    EXPECT_TRUE(server->TrySendMessage(none, message));
    EXPECT_EQ(SentCounters(*server), std::vector<std::uint64_t>(6, 0));

    sl::AdressLabel every(sl::AdressLabel::kEveryChannel);
    every.mAttributes = 8;
    message.Clear();
    OneCall(message);
    EXPECT_TRUE(server->TrySendMessage(every, message));
    EXPECT_EQ(a.Count("Request") + b.Count("Request") + c.Count("Request"), 3);
    // Counted once per message and not per receiver: three sinks got the call, the counter moves
    // by one. The attribute value 8 selects this counter.
    EXPECT_EQ(server->GetStatistic().mSentOther, 1u);

    // Subscribers, but never the origin.
    auto mask = std::make_shared<hx::StatBitArray>(hx::Point(c.GetSinkId() + 1, 1));
    mask->Set(a.GetSinkId(), 0);
    mask->Set(b.GetSinkId(), 0);
    sl::AdressLabel event(sl::AdressLabel::kNoChannel);
    event.mSubscribers = mask;
    // The origin is set in the mask as well, so only the rule that excludes it can keep the call
    // from b. The third sink is left out of the mask altogether.
    event.mOrigin = b.GetSinkId();
    event.mAttributes = 1;
    message.Clear();
    OneCall(message);
    EXPECT_TRUE(server->TrySendMessage(event, message));
    // The first sink has one call from the send to every channel and one from the event. The other
    // two stay at one, b as the origin and c as a non-subscriber.
    EXPECT_EQ(a.Count("Request"), 2);
    EXPECT_EQ(b.Count("Request"), 1);
    EXPECT_EQ(c.Count("Request"), 1);
    EXPECT_EQ(server->GetStatistic().mSentEvents, 1u);
    // The send to every channel and the event make two. The one without a destination was not
    // counted.
    EXPECT_EQ(server->GetStatistic().mSentMessages, 2u);

    // The sinks are declared after the server pointer and so end before it. They are disconnected
    // here so that the server holds no connection to them by then.
    server->DisconnectAll(0);
}

TEST_F(RpcServerTest, AnOpenCommandOrAShutDownServerSendsNothing) {
    Ptr<RPC_Server> server = Make("node");
    TextSink sink;
    server->ConnectSink(0, sink);
    sl::AdressLabel every(sl::AdressLabel::kEveryChannel);
    XmlMessage message;
    {
        sl::AdressLabel label(0);
        label.mName = "open";
        label.mMethod = "m";
        sl::Message::WriteCommand command(message, label);
        // A command still being written makes the message incomplete, so the send is refused. The
        // message itself is left as it was: the command stays open, and its text is still there
        // once it is closed below.
        EXPECT_FALSE(server->TrySendMessage(every, message));
        EXPECT_EQ(message.GetOpenCommandCount(), 1);
    }
    EXPECT_NE(rpc_test::TextOf(message).find("open"), std::string::npos);
    EXPECT_TRUE(sink.Texts().empty());
    server->DisconnectSink(0, sink);
    server->ShutDown();
    XmlMessage finished;
    OneCall(finished);
    // The message is complete this time, so the refusal can only come from the shutdown.
    EXPECT_FALSE(server->TrySendMessage(every, finished));
}

TEST_F(RpcServerTest, CountersStayExactUnderConcurrentSenders) {
    Ptr<RPC_Server> server = Make("node");
    TextSink sink;
    server->ConnectSink(0, sink);
    constexpr int kThreads = 8, kSends = 100;
    std::atomic<std::uint64_t> bytes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            sl::SerializationContext::GetSerializationContext();
            for (int i = 0; i < kSends; ++i) {
                XmlMessage message;
                OneCall(message);
                // A second message with the same content is used for measuring, so the one that is
                // sent does not have its package fetched beforehand. Both yield the same number of
                // bytes.
                XmlMessage copy;
                OneCall(copy);
                sl::SerialScatterGatherPtr probe = copy.GetBinaryPackage();
                bytes += probe->size() + probe->mMessagePart.size();
                sl::AdressLabel label(sink.GetSinkId());
                // The thread number picks one of the attribute values 1, 2, 4 and 8. With eight
                // threads each value is used by two of them, which gives 2 * 100 = 200 messages
                // for each of the four counters checked below.
                label.mAttributes = 1u << (t % 4);
                ASSERT_TRUE(server->TrySendMessage(label, message));
            }
        });
    }
    // All senders must have ended before the statistic is read, since exact totals are expected.
    for (std::thread& t : threads) t.join();
    const RPC_Server::Statistic s = server->GetStatistic();
    EXPECT_EQ(s.mSentMessages, static_cast<std::uint32_t>(kThreads * kSends));
    EXPECT_EQ(s.mSentBytes, bytes.load());
    for (std::uint32_t n : {s.mSentEvents, s.mSentRequests, s.mSentResponses, s.mSentOther})
        EXPECT_EQ(n, static_cast<std::uint32_t>(2 * kSends));
    EXPECT_EQ(sink.Count("Request"), kThreads * kSends);
    server->DisconnectSink(0, sink);
}

// ---- basic methods ------------------------------------------------------------------

TEST_F(RpcServerTest, BiosStateAndRecord) {
    EXPECT_EQ(sl::RPCServerBios::PrefixFromId(7), "c7");
    EXPECT_EQ(sl::RPCServerBios::PrefixFromId(-2), "c-2");
    Ptr<RPC_Server> server = Make("node");
    sl::RPCServerBios& bios = *server->GetBios();
    EXPECT_EQ(bios.GetPath(), "RpcServer");
    EXPECT_EQ(bios.mApplicationInfo, "linux");
    // The build number is a string and is converted to form the first of four parts; the other
    // three are zero.
    EXPECT_EQ(bios.mVersionInformation, (std::vector<int>{std::stoi(hx::BUILD_NUMBER), 0, 0, 0}));
    EXPECT_FALSE(bios.mZeltoApplicationInitReady);
    EXPECT_EQ(sl::RPCServerBios::cZeltoErrorIDs->at(0x2006A), "sl_DeleteObjectHome");

    const sl::TypeInfo* record = sl::RPCServerBios::GetStaticTypeInfo();
    EXPECT_EQ(record->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation),
              "RPCServerBios implements basic methods, that are always supported by any RPC_Server.");
    // The names are collected in the order of the record, and comparing vectors checks order as
    // well as content. A method or property added to the Bios has to be entered at the same
    // position in the lists below.
    std::vector<std::string> methods, properties;
    for (const sl::MethodInfo* m : record->mMethodList) methods.push_back(m->mFuncName);
    for (const sl::PropertyInfo* p : record->mPropertyList) properties.push_back(p->mName);
    EXPECT_EQ(methods, (std::vector<std::string>{"RequestNamingPrefix", "ResponseNamingPrefix", "RequestHasType",
                                                 "ResponseHasType", "RequestHasInstance", "ResponseHasInstance",
                                                 "Write2Log", "MissingDestinationEvent", "Ping",
                                                 "OnZeltoApplicationInitReady"}));
    EXPECT_EQ(properties, (std::vector<std::string>{"mApplicationInfo", "mVersionInformation", "cZeltoErrorIDs",
                                                    "RPC_EXCEPTION", "RPC_ERROR", "RPC_WARNING", "RPC_PROFILE",
                                                    "RPC_INFO", "RPC_VERBOSE", "BiosSingletonInstanceName",
                                                    "mZeltoApplicationInitReady"}));
    EXPECT_EQ(record->GetMethod("Ping")->mAttributes, 8);
    EXPECT_EQ(record->GetMethod("Write2Log")->mAttributes, sl::MethodInfo::REQUEST);
    EXPECT_EQ(record->GetMethod("MissingDestinationEvent")->mAttributes, sl::MethodInfo::RESPONSE);
}

TEST_F(DispatchTest, BiosAnswersOnlyDispatchedRequests) {
    // Called directly, not dispatched: no answer.
    mServer->GetBios()->RequestNamingPrefix();
    EXPECT_TRUE(mPeer.Texts().empty());

    XmlMessage message;
    // Three requests in one packet lead to three separate answers in the order of the requests,
    // which is what allows the texts to be checked by index.
    WriteCall<void (sl::RPCServerBios::*)()>(message, "RpcServer", "RequestNamingPrefix");
    WriteCall<void (sl::RPCServerBios::*)(const std::string&)>(message, "RpcServer", "RequestHasInstance",
                                                                std::string("no/such"));
    WriteCall<void (sl::RPCServerBios::*)(const std::string&)>(message, "RpcServer", "RequestHasType",
                                                                std::string("sl::Anything"));
    Receive(message);
    const auto texts = mPeer.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("ResponseNamingPrefix"), std::string::npos) << texts[0];
    // The prefix is made from the channel the packet came from: a sink with id 41 is told "c41". A
    // direct call has no such channel, and so the one above had nobody to answer.
    EXPECT_NE(texts[0].find("\"c" + std::to_string(mPeer.GetSinkId()) + "\""), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("ResponseHasInstance"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("no/such"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("unknown object"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("false"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("ResponseHasType"), std::string::npos) << texts[2];
    EXPECT_NE(texts[2].find("false"), std::string::npos) << texts[2];
}

TEST_F(RpcServerTest, Write2LogWritesPeerLinesSafely) {
    Ptr<RPC_Server> server = Make("node");
    sl::RPCServerBios& bios = *server->GetBios();
    hx_test::LogCapture log(hx::LogVerbose);
    {
        // While this object lives, calls count as coming from channel 5. That is where the "c5:"
        // before the logged text comes from.
        FromChannel five(5);
        bios.Write2Log(hx::LogInfo, "info line");
        bios.Write2Log(hx::LogVerbose, "verbose line");
        bios.Write2Log(hx::LogWarning, "x");
        // The line breaks and the tab must come out as visible escapes. Written raw, the text
        // after them would look like a log entry of its own.
        bios.Write2Log(hx::LogError, "forged\r\n2026-01-01 fake entry\t" + std::string(5000, 'y'));
    }
    ASSERT_TRUE(log.WaitFor("(unknown log id 2): c5:x"));
    // The warning level is not among those the method knows, so the text is still logged, but as
    // an error and with the number it was given.
    EXPECT_EQ(log.Pieces()[log.Find("(unknown log id 2)")].level, hx::LogError);
    ASSERT_TRUE(log.WaitFor("c5:forged\\r\\n2026-01-01 fake entry\\t"));
    const std::string forged = log.Pieces()[log.Find("c5:forged")].text;
    EXPECT_EQ(forged.find('\r'), std::string::npos);
    // The text part is limited to kMaxLogText; the 200 leave room for what the log puts around it.
    EXPECT_LE(forged.size(), sl::RPCServerBios::kMaxLogText + 200);
    // Both lines were sent before the ones already waited for, and the capture starts at the
    // verbose level. Their absence means that Write2Log drops these two levels.
    EXPECT_EQ(log.Find("info line"), -1);
    EXPECT_EQ(log.Find("verbose line"), -1);
    EXPECT_EQ(sl::RPCServerBios::SanitizePeerText(std::string(5000, 'z')).size(), sl::RPCServerBios::kMaxLogText);
    // The literal is split because "b" is a hexadecimal digit: "\x01b" would be read as a single
    // character. The backslash is doubled in the result so that one sent by the peer cannot be
    // mistaken for the start of an escape.
    EXPECT_EQ(sl::RPCServerBios::SanitizePeerText(std::string("a\x01" "b\\")), "a\\x01b\\\\");
}

TEST_F(RpcServerTest, RedirectLogForwardsOnlyLocalLinesWhileOn) {
    Ptr<RPC_Server> server = Make("node");
    TextSink peer;
    server->ConnectSink(0, peer);
    sl::RPCServerBios& bios = *server->GetBios();
    // The peer's Bios is the Bios's counterpart: requests go to it.
    bios.SetSubscribtionState(IExternizable::SUBSCRIPTION_CONFIRMED, peer.GetSinkId(), false);
    hx_test::LogCapture log(hx::LogVerbose);
    HX_LOG(hx::LogError) << "before forwarding" << std::endl;
    // The line must have reached the log before forwarding is switched on, otherwise it could
    // still be on its way and be forwarded after all.
    ASSERT_TRUE(log.WaitFor("before forwarding"));
    bios.RedirectLog(true);
    HX_LOG(hx::LogError) << "forwarded line" << std::endl;
    ASSERT_TRUE(peer.WaitFor("forwarded line"));
    EXPECT_NE(peer.Texts().back().find("foo=\"Write2Log\""), std::string::npos);
    {
        // A line that came from a peer is logged here but not forwarded. Otherwise two processes
        // that redirect to each other would pass the same line back and forth.
        FromChannel seven(7);
        bios.Write2Log(hx::LogError, "from the peer");
    }
    ASSERT_TRUE(log.WaitFor("c7:from the peer"));
    bios.RedirectLog(false);
    HX_LOG(hx::LogError) << "after forwarding" << std::endl;
    // The checks for absence follow only when the last line has been logged, so they do not pass
    // merely because it was still under way.
    ASSERT_TRUE(log.WaitFor("after forwarding"));
    EXPECT_EQ(peer.Count("before forwarding"), 0);
    EXPECT_EQ(peer.Count("from the peer"), 0);
    EXPECT_EQ(peer.Count("after forwarding"), 0);

    // A destroyed Bios forwards nothing.
    bios.RedirectLog(true);
    server->DisconnectSink(0, peer);
    // Forwarding is still switched on when the server ends. The reference `bios` must not be used
    // from here on, because the server gives up its Bios in ShutDown.
    server->ShutDown();
    HX_LOG(hx::LogError) << "after the end" << std::endl;
    ASSERT_TRUE(log.WaitFor("after the end"));
    EXPECT_EQ(peer.Count("after the end"), 0);
}

}  // namespace
