#pragma once
// sl::RPC_Server: the endpoint of the XML remote-call model of one node. It
// files the node's addressable objects (through its introspector, whose
// object repository maps paths to objects), runs the calls of incoming "Cmd"
// elements on them, sends their outgoing calls on service channel 0, and
// carries two built-in objects: the basic methods (RPCServerBios, "RpcServer")
// and the name resolution of the session's peers ("NameResolution").
//
// Towards a transport (or another server) it is both a source and a sink:
//
//     hx::smart_ptr::Ptr<sl::RPC_Server> a = sl::RPC_Server::Create("a", true, true);
//     hx::smart_ptr::Ptr<sl::RPC_Server> b = sl::RPC_Server::Create("b", false, true);
//     a->Connect(*b, *b);   // b's packets reach a, a's reach b
//     ...
//     a->Disconnect(*b, *b);
//     sl::RPC_Server::Destroy(b);
//     sl::RPC_Server::Destroy(a);
//
// A server keeps itself alive (a counted self reference) from construction
// until Destroy. Its lock is the recursive lock of its sink part
// (GetDomainLock): held for the whole dispatch of an incoming packet and
// while the table of connected sinks changes, never while a sink joins or
// leaves the write event or the added and removed events are emitted (a
// delivery takes the receiving sink's lock). Sending takes no
// server lock. The ping timer has a small lock of its own, so that a ping
// travelling to a peer never holds this server's lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stack/Connectors.h"
#include "remote_objects/ObjectNameGenerator.h"
#include "reflection/TypeRepository.h"
#include "delegate/Signal.h"
#include "mem/StatBitArray.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class AdressLabel;
class IExternizable;
class NameResolution;
class ObjectRepository;
class RPCServerBios;
class XmlMessage;
namespace presentation {
class IntrospectorServer;
}

class RPC_Server : public SourceSinkConnector, public hx::smart_ptr::Obj {
public:
    // The one-channel events of sink connectors being added and removed.
    typedef hx::delegate::signal1<std::int32_t, void, true> SinkConnectorEvent;
    typedef std::set<SinkConnector*> SinkConnectorList;
    typedef SinkConnector::PacketPtr PacketPtr;
    typedef SourceConnector::ThreadInfoPtr ThreadInfoPtr;
    // Gives the duration of the call just dispatched in microseconds, in
    // place of the stopwatch (tests).
    typedef std::function<std::uint64_t()> CallDurationSource;

    // The period of the server's timer, in milliseconds.
    static constexpr int PING_PERIOD_MS = 2500;
    // The time one incoming call may take, in microseconds; calls over eight
    // times this are logged.
    static constexpr int MAX_TIME_WITHIN_RPC_QS = 10000;
    // Dispatches one thread may nest in one server (one message slot each).
    static constexpr int kMessageSlots = 16;

    // The traffic counters (ClearStatistic sets them to 0).
    struct Statistic {
        std::uint32_t mSentMessages;
        std::uint64_t mSentBytes;
        std::uint32_t mReceivedMessages;
        std::uint64_t mReceivedBytes;
        std::uint32_t mFailedCalls;
        std::uint32_t mSentEvents;
        std::uint32_t mSentRequests;
        std::uint32_t mSentResponses;
        std::uint32_t mSentOther;
    };

    // ---- creation and end ----

    // A new server with a type repository of its own. name and isServer go
    // to its name resolution; ping makes its timer ping every peer.
    static hx::smart_ptr::Ptr<RPC_Server> Create(const std::string& name, bool isServer, bool ping);
    // A new server sharing the type repository.
    static hx::smart_ptr::Ptr<RPC_Server> Create(const std::string& name,
                                                 hx::smart_ptr::Ptr<TypeRepository>& typeRepository, bool isServer,
                                                 bool ping);
    // Nothing for none; else ShutDown, the self reference released and
    // server set to none.
    static void Destroy(hx::smart_ptr::Ptr<RPC_Server>& server);

    RPC_Server(const std::string& name, bool isServer, bool ping);
    RPC_Server(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository, bool isServer, bool ping);
    ~RPC_Server() override;

    // Stops the timer, removes every filed object (telling it), then deletes
    // the built-in objects. From then on packets are dropped and sending
    // fails. May run more than once.
    void ShutDown();

    // ---- objects ----

    // Files object with the introspector; only then is the object handed
    // this server (OnRPC_ServerAdded).
    void AssignObject(IExternizable* object);
    // Removes the entry (only the one that holds object); true and the
    // object told (OnRPC_ServerRemoving) when one was removed.
    bool RemoveObject(const std::string& path);
    bool RemoveObject(IExternizable* object);
    // Moves object's entry from oldPath to newPath.
    void RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object);
    // Asks the name resolution for a subscription to object's counterpart:
    // the channel asked, or -2 (no route) / -3 (the own node).
    std::int32_t Subscribe(const IExternizable* object);
    // The same over a channel found beforehand (ResolveChannel): a negative
    // channel is returned and nothing sent.
    std::int32_t Subscribe(std::int32_t channel, const IExternizable* object);
    // The channel over which path is reached (the root's when no route
    // names it); -2 none, -3 this node.
    std::int32_t ResolveChannel(const std::string& path) const;
    // The object repository inside the introspector; none after ShutDown.
    ObjectRepository* GetObjectRepository();
    const ObjectRepository* GetObjectRepository() const;
    presentation::IntrospectorServer* GetIntrospector() const { return mIntrospector; }
    RPCServerBios* GetBios() const { return mBios; }
    NameResolution* GetNameResolution() const { return mNameResolution; }
    const hx::smart_ptr::Ptr<TypeRepository>& GetTypeRepository() const { return mTypeRepository; }
    // A process-unique object name for prefix (ObjectNameGenerator); works
    // whether or not any server exists.
    static std::string GetNewObjName(const char* prefix);
    // This node's network address (its name resolution's own description).
    std::string GetNetworkAddress() const;
    // Whether both object repositories hold equal objects in the same places.
    bool Equals(const RPC_Server& other) const;

    // ---- connections (channel: the service id, 0 for XML) ----

    // Joins sink and source to this server in both directions on channel 0.
    void Connect(SinkConnector& sink, SourceConnector& source);
    // The sink served on sinkThread, this server's reception on sourceThread.
    void Connect(SinkConnector& sink, const ThreadInfoPtr& sinkThread, SourceConnector& source,
                 const ThreadInfoPtr& sourceThread);
    // This server's reception from source on thread.
    void Connect(SinkConnector& sink, SourceConnector& source, const ThreadInfoPtr& thread);
    void Disconnect(SinkConnector& sink, SourceConnector& source);

    void ConnectSink(unsigned short channel, SinkConnector& sink) override;
    void ConnectSink_wo_Notifying(unsigned short channel, SinkConnector& sink) override;
    void Notifying(unsigned short channel, SinkConnector& sink) override;
    void ConnectSink(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr& thread) override;
    void ConnectSink_wo_Notifying(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr& thread) override;
    void Notifying(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr& thread) override;
    void DisconnectSink(unsigned short channel, SinkConnector& sink) override;
    void DisconnectAll(unsigned short channel) override;

    // Whether the sink with sinkId is connected now.
    bool IsConnected(std::int32_t sinkId) const;
    // The ids of the sinks connected now, ascending.
    std::vector<std::int32_t> GetSinkConnectorChannels() const;
    const SinkConnectorList& GetSinkConnectorList() const { return mSinkConnectors; }
    const hx::StatBitArray& GetConnectedClientsMask() const { return mConnectedClients; }
    SinkConnectorEvent& GetAddedSinkConnectorEvent() { return mAddedSinkConnectorEvent; }
    SinkConnectorEvent& GetRemovedSinkConnectorEvent() { return mRemovedSinkConnectorEvent; }
    // The server's recursive lock (its sink part's).
    hx::threading::Lockable& GetDomainLock() const {
        return const_cast<hx::threading::Lockable&>(static_cast<const hx::threading::Lockable&>(*this));
    }
    // This server's own id (its sink id).
    std::int32_t GetOwnId() const { return GetSinkId(); }

    // ---- the sink side ----

    // The server queues nothing: 0.
    std::uint32_t GetPendingBytes(PriorityLevel level) const override;
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override;
    // Runs the calls of one incoming XML message packet.
    void WriteEvent(PacketPtr& packet) override;

    // ---- sending ----

    // Sends a finished message to label's destinations on channel 0 and
    // empties it; false when shut down or a command is still open.
    bool TrySendMessage(const AdressLabel& label, XmlMessage& message);
    // Sends a static call of label's class and method (label.mIsStatic)
    // with the arguments of signature, written by write.
    bool RemoteInvokeStatic(const AdressLabel& label, const std::function<void(XmlMessage&)>& write);

    // The timer's callback: pings every peer when the ping flag is set.
    static void OnTimerEvent(void* server, const unsigned long long& now);
    // Sets every traffic counter to 0.
    void ClearStatistic();
    Statistic GetStatistic() const;
    // The timer's id and the interval in ticks it was registered with.
    unsigned int GetTimerId() const { return mTimerId; }
    unsigned int GetTimerTicks() const { return mTimerTicks; }
    const std::string& GetTimerName() const { return mTimerName; }
    // The current dispatch depth.
    int GetDispatchDepth() const { return mDispatchDepth; }
    // Replaces the stopwatch reading of dispatched calls (tests); empty
    // gives the stopwatch back.
    void SetCallDurationSource(CallDurationSource source);

    // "dump RPCServer, own id: ...", then the repository one level deeper.
    friend std::ostream& operator<<(std::ostream& os, const RPC_Server& server);

private:
    void construct(const std::string& name, bool isServer, bool ping, int line);
    void connectSink(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr* thread);
    // Runs one "Cmd" of the message in slot; returns nothing, counts and
    // reports failures.
    void dispatchCommand(XmlMessage& message);
    // Reports a call that found no destination to channel.
    void reportMissingDestination(std::int32_t channel, const std::string& ref, const std::string& foo,
                                  hx::ErrorID error);
    bool isShutDown() const;

    SinkConnectorList mSinkConnectors;
    hx::StatBitArray mConnectedClients;
    SinkConnectorEvent mAddedSinkConnectorEvent;
    SinkConnectorEvent mRemovedSinkConnectorEvent;
    presentation::IntrospectorServer* mIntrospector = nullptr;
    hx::smart_ptr::Ptr<TypeRepository> mTypeRepository;
    RPCServerBios* mBios = nullptr;
    NameResolution* mNameResolution = nullptr;
    // Read by the senders without the server lock.
    std::atomic<bool> mShutDown{false};

    int mDispatchDepth = 0;
    std::atomic<std::uint32_t> mSentMessages{0};
    std::atomic<std::uint64_t> mSentBytes{0};
    std::vector<std::unique_ptr<XmlMessage>> mMessages;
    std::atomic<std::uint32_t> mReceivedMessages{0};
    std::atomic<std::uint32_t> mFailedCalls{0};
    std::atomic<std::uint32_t> mSentEvents{0};
    std::atomic<std::uint32_t> mSentRequests{0};
    std::atomic<std::uint32_t> mSentResponses{0};
    std::atomic<std::uint32_t> mSentOther{0};
    std::atomic<std::uint64_t> mReceivedBytes{0};
    CallDurationSource mCallDurationSource;

    hx::smart_ptr::Ptr<WriteEventType> mWriteEvent;
    unsigned int mTimerId;
    unsigned int mTimerTicks = 0;
    std::string mTimerName;
    hx::threading::Lockable mTimerLock;
    bool mPing = false;
    hx::smart_ptr::Ptr<RPC_Server> mSelf;

    // The name generator shared by all servers.
    static ObjectNameGenerator mNameGenerator;
};

std::ostream& operator<<(std::ostream& os, const RPC_Server& server);

}  // namespace sl
