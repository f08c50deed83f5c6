// The RPC server: creation and end, connections, the dispatch of incoming
// XML call packets, sending, the ping timer and the dump.

#include "remote_objects/RPCServer.h"

#include <ostream>

#include "remote_objects/AdressLabel.h"
#include "FullLog.h"
#include "remote_objects/IExternizable.h"
#include "remote_objects/IntrospectorServer.h"
#include "LogIndent.h"
#include "LogTiming.h"
#include "remote_objects/RPCServerBios.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "remote_objects/NameResolution.h"
#include "threading/ThreadObj.h"
#include "time/LayerTimer.h"
#include "time/StopWatch.h"

namespace sl {

using hx::smart_ptr::Ptr;

namespace {

// The constructors' signature, from which the timer is named.
const char* const kConstructorSignature = "sl::RPC_Server::RPC_Server(const std::string&, bool, bool)";

// Pushes the channel a dispatched packet came from for a scope.
class RequestingChannel {
public:
    // The context is looked up once and kept, so the destructor pops the same stack that was
    // pushed here. Without a context both ends do nothing.
    explicit RequestingChannel(std::int32_t channel) : mContext(SerializationContext::GetSerializationContext()) {
        if (mContext) mContext->mRequestingChannelStack.push_back(channel);
    }
    ~RequestingChannel() {
        if (mContext) mContext->mRequestingChannelStack.pop_back();
    }
    // A copy would pop the stack a second time, so copying is ruled out.
    RequestingChannel(const RequestingChannel&) = delete;
    RequestingChannel& operator=(const RequestingChannel&) = delete;

private:
    SerializationContext* mContext;
};

// Counts both parts of a packet, its own bytes and those of mMessagePart. Sending and receiving
// both use it, so their byte statistics measure the same thing.
std::uint64_t PacketSize(const SerialScatterGather& packet) {
    return static_cast<std::uint64_t>(packet.size()) + packet.mMessagePart.size();
}

}  // namespace

// ---- creation and end ---------------------------------------------------------------

Ptr<RPC_Server> RPC_Server::Create(const std::string& name, bool isServer, bool ping) {
    return Ptr<RPC_Server>(new RPC_Server(name, isServer, ping));
}

Ptr<RPC_Server> RPC_Server::Create(const std::string& name, Ptr<TypeRepository>& typeRepository, bool isServer,
                                   bool ping) {
    return Ptr<RPC_Server>(new RPC_Server(name, typeRepository, isServer, ping));
}

// Ends the server in a fixed order. The local reference keeps it alive while the caller's pointer
// is cleared and ShutDown runs, so the caller's pointer is already null when objects are told of
// the removal. Clearing mSelf comes last, because ShutDown and the callbacks it makes still work
// on the server. An empty pointer is accepted and does nothing.
void RPC_Server::Destroy(Ptr<RPC_Server>& server) {
    if (!server) return;
    Ptr<RPC_Server> held = server;
    server = nullptr;
    held->ShutDown();
    held->mSelf = nullptr;
}

RPC_Server::RPC_Server(const std::string& name, bool isServer, bool ping)
    : mTypeRepository(new TypeRepository), mTimerId(hx::LayerTimer::INVALID_HANDLE) {
    construct(name, isServer, ping, 134);
}

// Shares the given type repository, or makes a new one when the pointer is empty, so the server
// starts with a repository either way.
RPC_Server::RPC_Server(const std::string& name, Ptr<TypeRepository>& typeRepository, bool isServer, bool ping)
    : mTypeRepository(typeRepository ? typeRepository : Ptr<TypeRepository>(new TypeRepository)),
      mTimerId(hx::LayerTimer::INVALID_HANDLE) {
    construct(name, isServer, ping, 105);
}

// Shared by both constructors; line only goes into the timer's label. The order matters: the
// built-in objects exist before they are filed, mSelf is set before AssignObject, and the timer
// starts last, when everything OnTimerEvent reads is in place.
void RPC_Server::construct(const std::string& name, bool isServer, bool ping, int line) {
    {
        // The built-in objects join no server that the caller may be
        // working for: this one files them below.
        IExternizableAndRpcServerContext none(Ptr<RPC_Server>(), nullptr, false);
        mIntrospector = new presentation::IntrospectorServer;
        mBios = new RPCServerBios;
        mNameResolution = new NameResolution(isServer, name);
    }
    // One message for each level of nested dispatch. WriteEvent picks the slot by depth, so an
    // inner packet does not overwrite the message an outer call is still reading.
    for (int i = 0; i < kMessageSlots; ++i) mMessages.emplace_back(new XmlMessage);
    mWriteEvent = new WriteEventType(GetWriteEvent(0));
    mPing = ping;
    // Needed before the assignments below, as AssignObject returns without doing anything while
    // mSelf is null.
    mSelf = this;
    {
        // Now the context names this server, so code run by the assignments finds it as the
        // current one.
        IExternizableAndRpcServerContext current(mSelf, nullptr, false);
        AssignObject(mBios);
        AssignObject(mNameResolution);
        AssignObject(mIntrospector);
    }
    ClearStatistic();
    mTimerName = hx::TimingLabel(kConstructorSignature, line);
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    // A tick length of 0 would divide by zero below, so no timer is set then and mTimerId stays
    // INVALID_HANDLE.
    if (timer && timer->GetTickQs()) {
        // Converts the period from milliseconds to ticks by way of microseconds. With a tick of
        // 500 microseconds, each millisecond of the period gives 2 ticks; a remainder is cut off.
        mTimerTicks = static_cast<unsigned int>(PING_PERIOD_MS * 1000u / timer->GetTickQs());
        mTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &RPC_Server::OnTimerEvent, this,
                                   static_cast<int>(mTimerTicks), &mTimerLock,
                                   mTimerName);
    }
}

// Repeats the shutdown for a server that was not ended through Destroy. After Destroy the timer
// handle is invalid and the built-in objects are null, so ShutDown returns early. The messages go
// before the type repository, which WriteEvent handed to them.
RPC_Server::~RPC_Server() {
    disconnect_all();
    ShutDown();
    mSelf = nullptr;
    mWriteEvent = nullptr;
    while (!mMessages.empty()) mMessages.pop_back();
    mTypeRepository = nullptr;
}

bool RPC_Server::isShutDown() const { return mShutDown.load(std::memory_order_acquire); }

// Stops the timer, takes every object out of the directory with its callback, then deletes the
// three built-in objects. It may be called again: the second call finds no timer and no built-in
// objects and returns before the pause.
void RPC_Server::ShutDown() {
    // Done before the domain lock is taken, so this thread does not hold that lock while it deals
    // with the timer. Resetting the handle keeps a later call from killing the timer twice.
    if (mTimerId != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr())
            timer->KillTimer(mTimerId, &mTimerLock);
        mTimerId = hx::LayerTimer::INVALID_HANDLE;
    }
    // Held through the removals and the deletions, except for the pause in between, so no packet
    // is dispatched while the directory is being emptied.
    hx::threading::Lock hold(GetDomainLock());
    // Takes the first entry again on each turn instead of keeping an iterator, because a callback
    // may remove further entries and would invalidate it.
    while (mIntrospector) {
        std::string path;
        {
            hx::threading::ReaderLock read(mIntrospector);
            if (mIntrospector->begin() == mIntrospector->end()) break;
            // Copied, because the key inside the map ends with its entry while the path is still
            // needed below. The read lock ends here too, before RemoveObject takes the write lock.
            path = mIntrospector->begin()->first;
        }
        // The size shows whether an entry went. The returned pointer cannot tell, as it is also
        // null for an entry without an object, such as "NULL".
        const std::size_t before = mIntrospector->size();
        // By the entry's key, whatever path its object has now.
        IExternizable* object = mIntrospector->RemoveObject(path);
        // When the introspector's own removal leaves the entry in place, the repository's plain
        // removal is called directly to erase it.
        if (!object && mIntrospector->size() == before)
            static_cast<ObjectRepository*>(mIntrospector)->RemoveObject(path);
        if (object) object->OnRPC_ServerRemoving();
        // If the number of entries has not dropped, the loop ends; otherwise an entry that cannot
        // be removed would keep it running for ever.
        if (mIntrospector->size() == before) break;
    }
    if (!mIntrospector && !mBios && !mNameResolution) return;
    // Lets threads that wait for the domain lock get through while the built-in objects still
    // exist. The lock must be taken again before the end of the function, because hold releases it
    // there.
    GetDomainLock().release();
    hx::threading::SleepEx(10);
    GetDomainLock().acquire_write();
    // Set before the deletions, so that Subscribe, ResolveChannel, TrySendMessage and the timer
    // callback turn new work away from here on. The flag is not yet set during the removals above,
    // so callbacks can still send.
    mShutDown.store(true, std::memory_order_release);
    delete mBios;
    mBios = nullptr;
    delete mNameResolution;
    mNameResolution = nullptr;
    delete mIntrospector;
    mIntrospector = nullptr;
}

// ---- objects ------------------------------------------------------------------------

void RPC_Server::AssignObject(IExternizable* object) {
    // Does nothing before mSelf is set during construction, or after ShutDown has deleted the
    // introspector.
    if (!object || !mIntrospector || !mSelf) return;
    // The object is told of its server only when it was really entered. With its path already
    // taken it gets no callback, and the caller gets no result to see that.
    if (mIntrospector->AssignObject(object)) object->OnRPC_ServerAdded(mSelf);
}

bool RPC_Server::RemoveObject(const std::string& path) {
    // Held so that the object cannot end while the introspector reads it.
    hx::threading::Lock hold(GetDomainLock());
    if (!mIntrospector) return false;
    IExternizable* object = mIntrospector->RemoveObject(path);
    if (!object) return false;
    // Called after the entry is gone, so a lookup of the path made from the callback no longer
    // finds the object.
    object->OnRPC_ServerRemoving();
    return true;
}

bool RPC_Server::RemoveObject(IExternizable* object) {
    if (!mIntrospector || !object) return false;
    // Fails when the path is filed for another object, and then no callback is made.
    if (!mIntrospector->RemoveObject(object)) return false;
    object->OnRPC_ServerRemoving();
    return true;
}

void RPC_Server::RenameObject(const std::string& oldPath, const std::string& newPath, IExternizable* object) {
    if (mIntrospector) mIntrospector->RenameObject(oldPath, newPath, object);
}

std::int32_t RPC_Server::Subscribe(const IExternizable* object) {
    // Copied once, so the null test and the call use the same pointer. Without a name resolution,
    // or after shutdown, the answer is kUnknown.
    NameResolution* resolution = mNameResolution;
    return resolution && !isShutDown() ? resolution->Subscribe(object) : NameResolution::kUnknown;
}

std::int32_t RPC_Server::Subscribe(std::int32_t channel, const IExternizable* object) {
    NameResolution* resolution = mNameResolution;
    return resolution && !isShutDown() ? resolution->Subscribe(channel, object) : NameResolution::kUnknown;
}

std::int32_t RPC_Server::ResolveChannel(const std::string& path) const {
    NameResolution* resolution = mNameResolution;
    return resolution && !isShutDown() ? resolution->ResolveChannel(path, true) : NameResolution::kUnknown;
}

ObjectRepository* RPC_Server::GetObjectRepository() { return mIntrospector; }

const ObjectRepository* RPC_Server::GetObjectRepository() const { return mIntrospector; }

std::string RPC_Server::GetNetworkAddress() const {
    return mNameResolution ? mNameResolution->GetNetworkAddress() : std::string();
}

bool RPC_Server::Equals(const RPC_Server& other) const {
    hx::threading::Lock mine(GetDomainLock());
    hx::threading::Lock theirs(other.GetDomainLock());
    // Two servers that both lack an introspector are equal; one with and one without are not.
    if (!mIntrospector || !other.mIntrospector) return mIntrospector == other.mIntrospector;
    return mIntrospector->Equals(*other.mIntrospector);
}

// Takes a reference only while the count is above zero. With a count of 1, IncRefUnlessZero makes
// it 2, the Ptr 3 and DecRef 2 again, so just the Ptr's reference is added. The temporary one
// keeps the object alive until the Ptr holds its own. Otherwise the result merely points at the
// object, and its owner must keep it alive.
Ptr<IExternizable> HoldObject(IExternizable* object) {
    if (!object) return Ptr<IExternizable>();
    if (!object->IncRefUnlessZero()) return Ptr<IExternizable>::Uncounted(object);
    Ptr<IExternizable> counted(object);
    object->DecRef();
    return counted;
}

Ptr<IExternizable> GetObjectPtr(const std::string& path) {
    Ptr<RPC_Server> server = SerializationContext::GetCurrentRPC_Server();
    if (!server) return Ptr<IExternizable>();
    // Only the repository's read lock: callers may hold an object's lock,
    // which comes after the server's.
    const ObjectRepository* repository = server->GetObjectRepository();
    if (!repository) return Ptr<IExternizable>();
    // Held across HoldInstance, which needs the entry to stay in place until the reference is
    // taken.
    hx::threading::ReaderLock read(repository);
    return repository->HoldInstance(path);
}

// ---- connections --------------------------------------------------------------------

// The connections are made with no lock held: joining a write event waits
// for the deliveries under way on it, and a delivery takes the receiving
// sink's lock (a server's WriteEvent its own), so holding the sink's lock
// (or this server's, which a delivery from a joined server takes) across the
// join turns the wait into a deadlock.
void RPC_Server::Connect(SinkConnector& sink, SourceConnector& source) {
    ConnectSink_wo_Notifying(0, sink);
    source.ConnectSink_wo_Notifying(0, *this);
    Notifying(0, sink);
    source.Notifying(0, *this);
}

// The same order as above, with each side's thread passed on: sinkThread goes with deliveries to
// sink, sourceThread with those to this server.
void RPC_Server::Connect(SinkConnector& sink, const ThreadInfoPtr& sinkThread, SourceConnector& source,
                         const ThreadInfoPtr& sourceThread) {
    ConnectSink_wo_Notifying(0, sink, sinkThread);
    source.ConnectSink_wo_Notifying(0, *this, sourceThread);
    Notifying(0, sink, sinkThread);
    source.Notifying(0, *this, sourceThread);
}

// Only deliveries to this server are given the thread; the sink is connected without one.
void RPC_Server::Connect(SinkConnector& sink, SourceConnector& source, const ThreadInfoPtr& thread) {
    ConnectSink_wo_Notifying(0, sink);
    source.ConnectSink_wo_Notifying(0, *this, thread);
    Notifying(0, sink);
    source.Notifying(0, *this, thread);
}

// Without the two locks: each side's disconnect waits for its deliveries
// under way, and a delivery takes the receiving server's lock.
void RPC_Server::Disconnect(SinkConnector& sink, SourceConnector& source) {
    DisconnectSink(0, sink);
    source.DisconnectSink(0, *this);
}

void RPC_Server::ConnectSink(unsigned short channel, SinkConnector& sink) {
    ConnectSink_wo_Notifying(channel, sink);
    Notifying(channel, sink);
}

void RPC_Server::ConnectSink(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr& thread) {
    ConnectSink_wo_Notifying(channel, sink, thread);
    Notifying(channel, sink, thread);
}

void RPC_Server::ConnectSink_wo_Notifying(unsigned short channel, SinkConnector& sink) {
    connectSink(channel, sink, nullptr);
}

void RPC_Server::ConnectSink_wo_Notifying(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr& thread) {
    connectSink(channel, sink, &thread);
}

// Common end of both ConnectSink_wo_Notifying forms; a null thread means none was given. The sink
// is recorded under the lock and joined to the write event outside it.
void RPC_Server::connectSink(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr* thread) {
    {
        hx::threading::Lock server(GetDomainLock());
        const std::int32_t id = sink.GetSinkId();
        // Grows with 16 places to spare, so not every new id causes a resize. With a width of 16,
        // id 20 makes it 36 and the ids up to 35 fit.
        if (id >= mConnectedClients.Width()) mConnectedClients.Resize(hx::Point(id + 16, 1));
        const bool fresh = mSinkConnectors.insert(&sink).second;
        // Set for a sink that was already connected too, which leaves the bit as it was.
        mConnectedClients.Set(id, 0);
        // A sink connected again keeps its one connection.
        if (!fresh) return;
    }
    // Joined after the lock is left (see Connect).
    if (thread)
        ConnectSinkToWriteEvent(channel, sink, *thread);
    else
        ConnectSinkToWriteEvent(channel, sink, ThreadInfoPtr());
}

// Emitted with no lock held, as the removed event is: its slots send (the
// name resolution registers over the new sink), and a send runs into the
// receivers' locks.
void RPC_Server::Notifying(unsigned short, SinkConnector& sink) { mAddedSinkConnectorEvent(sink.GetSinkId()); }

void RPC_Server::Notifying(unsigned short channel, SinkConnector& sink, const ThreadInfoPtr&) {
    Notifying(channel, sink);
}

// The sink leaves the write event before the locks are taken: that waits
// for the deliveries under way (the event's own lock), and a delivery to a
// server takes that server's lock, which the caller may hold in turn while
// it sends here (a mirror's unsubscription from its destructor, an answer).
void RPC_Server::DisconnectSink(unsigned short channel, SinkConnector& sink) {
    QueuedDeliveries queued;
    DisconnectSinkFromWriteEvent(channel, sink, queued);
    // Carries the outcome out of the locked block, since the event below may be emitted only after
    // the lock is left.
    bool removed;
    {
        hx::threading::Lock server(GetDomainLock());
        removed = mSinkConnectors.erase(&sink) > 0;
        if (removed) {
            // The bit is cleared only inside the mask's width; an id beyond it has no bit.
            if (sink.GetSinkId() < mConnectedClients.Width()) mConnectedClients.Reset(sink.GetSinkId(), 0);
        } else {
            HX_LOG_THIS(hx::LogError, this) << "try to disconnect an not connected service: 0x" << std::hex << channel
                                            << std::dec << std::endl;
        }
    }
    // Waited for without the domain lock, because a delivery may need that very lock to finish.
    queued.Wait();
    // Emitted only when this call took the sink out, so a repeated disconnect logs an error but
    // does not announce the removal twice.
    if (removed) mRemovedSinkConnectorEvent(sink.GetSinkId());
}

void RPC_Server::DisconnectAll(unsigned short channel) {
    // The lock is left between the sinks, so that each removed event is
    // emitted with no lock held.
    for (;;) {
        SinkConnector* sink;
        {
            hx::threading::Lock server(GetDomainLock());
            if (mSinkConnectors.empty()) return;
            // The set is read afresh on each turn, as the slots of the removed event may change it
            // while the lock is free. DisconnectSink erases this sink, so the loop comes to an
            // end.
            sink = *mSinkConnectors.begin();
        }
        DisconnectSink(channel, *sink);
    }
}

bool RPC_Server::IsConnected(std::int32_t sinkId) const {
    hx::threading::Lock server(GetDomainLock());
    // The bounds are tested before the bit is read: a negative id, one past the width or an empty
    // mask counts as not connected.
    return sinkId >= 0 && sinkId < mConnectedClients.Width() && mConnectedClients.Height() > 0 &&
           mConnectedClients.Get(sinkId, 0);
}

std::vector<std::int32_t> RPC_Server::GetSinkConnectorChannels() const {
    hx::threading::Lock server(GetDomainLock());
    std::vector<std::int32_t> channels;
    for (int id = 0; id < mConnectedClients.Width(); ++id) {
        if (mConnectedClients.Height() > 0 && mConnectedClients.Get(id, 0)) channels.push_back(id);
    }
    return channels;
}

std::uint32_t RPC_Server::GetPendingBytes(PriorityLevel) const { return 0; }

std::pair<std::uint32_t, std::uint32_t> RPC_Server::GetOutgoingBandwidth() const { return std::make_pair(0u, 0u); }

// ---- dispatch -----------------------------------------------------------------------

void RPC_Server::WriteEvent(PacketPtr& packet) {
    if (!packet) return;
    hx::threading::Lock hold(GetDomainLock());
    // Tested under the lock, because ShutDown deletes these objects while holding it.
    if (isShutDown() || !mBios || !mIntrospector || !mNameResolution) return;
    // Each depth needs a message slot of its own. At kMessageSlots levels none is left, so the
    // packet is dropped before anything is counted or read.
    if (mDispatchDepth >= kMessageSlots) {
        HX_LOG_THIS(hx::LogError, this) << "dispatch nested deeper than " << kMessageSlots
                                        << " levels, the packet is dropped" << std::endl;
        return;
    }
    const int depth = ++mDispatchDepth;
    // Lowers the depth on every way out, an exception included; otherwise the slot would stay
    // taken.
    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    } guard{mDispatchDepth};
    IExternizableAndRpcServerContext current(mSelf, nullptr, false);
    // Makes the sender's channel the requesting one for the calls below, so that dispatchCommand
    // knows where to report a failure.
    RequestingChannel from(packet->mOriginChannel);
    mReceivedMessages.fetch_add(1, std::memory_order_relaxed);
    mReceivedBytes.fetch_add(PacketSize(*packet), std::memory_order_relaxed);
    // Depth counts from 1 and the slots from 0, so an outermost packet uses slot 0 and one
    // dispatched during its call uses slot 1.
    XmlMessage& message = *mMessages[static_cast<std::size_t>(depth - 1)];
    message.SetTypeRepository(mTypeRepository);
    message.Initialize(*packet, this);
    const std::uint32_t count = message.GetTopLevelCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        message.ReadTopLevel(index);
        dispatchCommand(message);
    }
}

// Reads one command and calls its target. A static command finds its method through the type
// repository, and any other finds its object through the introspector. If the type, object or
// method is unknown, the sender gets a report with the matching error.
void RPC_Server::dispatchCommand(XmlMessage& message) {
    Message::ReadCommand command(message);
    if (!command.mIsValid) return;
    hx::time::StopWatchCounter counter;
    hx::time::StopWatch watch(counter);
    const std::int32_t origin = SerializationContext::GetCurrentRequestingChannel();
    if (command.mIsStatic) {
        // The default iterator only fills the other branch. It is never compared, because the next
        // line tests mTypeRepository first.
        auto it = mTypeRepository ? mTypeRepository->find(command.mObjectPath) : TypeRepository::iterator();
        const TypeInfo* record = mTypeRepository && it != mTypeRepository->end() ? it->second : nullptr;
        const MethodInfo* method = record && record->HasMethod(command.mMethodName)
                                       ? record->GetMethod(command.mMethodName)
                                       : nullptr;
        if (method) {
            // A static method has no object, hence the null.
            method->Invoke(nullptr, message);
        } else {
            HX_LOG(hx::LogError) << "could not find entry point for: " << command.mObjectPath
                                 << "::" << command.mMethodName << std::endl;
            reportMissingDestination(origin, command.mObjectPath, command.mMethodName, hx::sl_UnknownType);
        }
    } else {
        Ptr<IExternizable> object;
        {
            // Covers only the lookup. The Ptr keeps a counted object alive during the call, and
            // LocalInvoke runs without the directory's lock, so the called method may add or
            // remove objects.
            hx::threading::ReaderLock read(mIntrospector);
            object = mIntrospector->HoldInstance(command.mObjectPath);
        }
        if (!object) {
            mFailedCalls.fetch_add(1, std::memory_order_relaxed);
            reportMissingDestination(origin, command.mObjectPath, command.mMethodName, hx::sl_UnknownObject);
        } else if (object->LocalInvoke(command.mMethodName, message) != hx::NoError) {
            mFailedCalls.fetch_add(1, std::memory_order_relaxed);
            reportMissingDestination(origin, command.mObjectPath, command.mMethodName, hx::sl_UnknownMethod);
        }
    }
    // A source set through SetCallDurationSource takes the place of the stopwatch. The time
    // includes the sending of a failure report.
    const std::uint64_t elapsed = mCallDurationSource ? mCallDurationSource() : watch.Intermediate();
    if (elapsed > 8u * MAX_TIME_WITHIN_RPC_QS) {
        HX_LOG(hx::LogError) << "call to " << command.mObjectPath << "::" << command.mMethodName << " last for "
                             << elapsed << "qs, max. " << MAX_TIME_WITHIN_RPC_QS << " are allowed!" << std::endl;
    }
}

void RPC_Server::reportMissingDestination(std::int32_t channel, const std::string& ref, const std::string& foo,
                                          hx::ErrorID error) {
    // A failed report is not reported again: two peers would answer each
    // other's reports for ever.
    if (foo == "MissingDestinationEvent" || !mBios || channel < 0) return;
    mBios->RemoteInvoke(AdressLabel(channel), &RPCServerBios::MissingDestinationEvent, ref, foo, error);
}

// ---- sending ------------------------------------------------------------------------

bool RPC_Server::TrySendMessage(const AdressLabel& label, XmlMessage& message) {
    if (isShutDown()) return false;
    if (message.GetOpenCommandCount() != 0) return false;
    SerialScatterGatherPtr packet = message.GetBinaryPackage();
    if (!packet) return false;
    // Measured before the packet is handed on to the sinks, for the statistics below.
    const std::uint64_t size = PacketSize(*packet);
    // The receiving server reads this id as the requesting channel, so its answers and failure
    // reports come back here.
    packet->mOriginChannel = GetSinkId();
    packet->mPrioritySource = message.GetTransportProperties();
    // Cleared only after the packet and the transport properties have been taken from it. The
    // message is empty from here on, even when nobody receives the packet.
    message.Clear();
    const WriteEventType& event = *mWriteEvent;
    const hx::StatBitArray* subscribers = label.mSubscribers.get();
    // Subscribers win over a single destination; an empty subscriber set falls through to it.
    if (subscribers && subscribers->GetSumSetPositions() > 0) {
        event(subscribers->Bits(), label.mOrigin, packet);
    } else if (label.mDestination == AdressLabel::kNoChannel || label.mDestination == label.mOrigin) {
        return true;
    } else {
        event(label.mDestination, packet);
    }
    // The bits are tested in this order and the first one set decides, so attributes of 3 count as
    // an event and not also as a request. Each sent message thus enters exactly one of the four
    // counters.
    if (label.mAttributes & 1)
        mSentEvents.fetch_add(1, std::memory_order_relaxed);
    else if (label.mAttributes & 2)
        mSentRequests.fetch_add(1, std::memory_order_relaxed);
    else if (label.mAttributes & 4)
        mSentResponses.fetch_add(1, std::memory_order_relaxed);
    else
        mSentOther.fetch_add(1, std::memory_order_relaxed);
    mSentBytes.fetch_add(size, std::memory_order_relaxed);
    mSentMessages.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool RPC_Server::RemoteInvokeStatic(const AdressLabel& label, const std::function<void(XmlMessage&)>& write) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    if (!context) return false;
    // Taken from the context's stack, so a call made while another message is being written gets
    // its own. Each push needs the pop below.
    XmlMessage* message = context->PushOutgoingMessage(&label);
    // Pops the message on every way out, but only after TrySendMessage in the return statement has
    // finished with it.
    struct Pop {
        SerializationContext* context;
        ~Pop() { context->PopOutgoingMessage(); }
    } pop{context};
    {
        // Covers the writing only. The block ends the command and gives the lock back before
        // sending, as TrySendMessage refuses a message with an open command and a delivery may
        // take other servers' locks.
        hx::threading::Lock hold(GetDomainLock());
        IExternizableAndRpcServerContext current(mSelf, nullptr, true);
        Message::WriteCommand command(*message, label);
        if (write) write(*message);
    }
    return TrySendMessage(label, *message);
}

void RPC_Server::OnTimerEvent(void* argument, const unsigned long long&) {
    RPC_Server* server = static_cast<RPC_Server*>(argument);
    // The timer runs even for a server without pinging, so mPing is tested here on each tick.
    if (!server || !server->mPing || server->isShutDown()) return;
    if (RPCServerBios* bios = server->mBios) bios->RemoteInvoke(&RPCServerBios::Ping);
}

// Resets the counters one by one. Sending counts without this lock, so a message sent meanwhile
// may be counted in some of them and not in others.
void RPC_Server::ClearStatistic() {
    hx::threading::Lock hold(GetDomainLock());
    mSentMessages = 0;
    mSentBytes = 0;
    mReceivedMessages = 0;
    mFailedCalls = 0;
    mSentEvents = 0;
    mSentRequests = 0;
    mSentResponses = 0;
    mSentOther = 0;
    mReceivedBytes = 0;
}

// Reads each counter by itself without a lock, so the values need not belong to the same moment
// while traffic runs.
RPC_Server::Statistic RPC_Server::GetStatistic() const {
    Statistic s;
    s.mSentMessages = mSentMessages;
    s.mSentBytes = mSentBytes;
    s.mReceivedMessages = mReceivedMessages;
    s.mReceivedBytes = mReceivedBytes;
    s.mFailedCalls = mFailedCalls;
    s.mSentEvents = mSentEvents;
    s.mSentRequests = mSentRequests;
    s.mSentResponses = mSentResponses;
    s.mSentOther = mSentOther;
    return s;
}

void RPC_Server::SetCallDurationSource(CallDurationSource source) {
    // WriteEvent holds the same lock during a dispatch, so the source is not replaced by another
    // thread while a call is being timed.
    hx::threading::Lock hold(GetDomainLock());
    mCallDurationSource = std::move(source);
}

std::ostream& operator<<(std::ostream& os, const RPC_Server& server) {
    // Keeps the introspector and the connection mask in place while they are printed.
    hx::threading::Lock hold(server.GetDomainLock());
    std::uint32_t word = 0;
    const hx::StatBitArray& mask = server.mConnectedClients;
    // Only ids 0 to 31 fit the printed word; sinks 0 and 3 give 0x9. Connected sinks with higher
    // ids do not show up in it.
    for (int bit = 0; bit < 32 && bit < mask.Width(); ++bit) {
        if (mask.Height() > 0 && mask.Get(bit, 0)) word |= 1u << bit;
    }
    os << "dump RPCServer, own id: " << std::dec << server.GetSinkId() << ", on transport layer connected to: 0x"
       << std::hex << word << std::dec << std::endl;
    hx::LogIdent deeper;
    // The cast picks the repository's own dump. After shutdown there is no introspector, and the
    // header line stands alone.
    if (server.mIntrospector) os << static_cast<const ObjectRepository&>(*server.mIntrospector);
    return os;
}

}  // namespace sl
