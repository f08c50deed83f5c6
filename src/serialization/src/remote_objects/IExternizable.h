#pragma once
// sl::IExternizable: the base of every reflected, addressable object. An
// object has a path (location and name) by which its RPC server and peers
// find it, sits in a tree of parents and children (not owned), may belong to
// an RPC server, may be bound to a worker thread on which peers' requests to
// it run, and keeps per-channel masks of the peers that subscribed to it or
// hold a full copy of it.
//
//     class Settings : public sl::IExternizable {
//         SL_REFLECTED_CLASS()
//         explicit Settings(const std::string& path) : IExternizable(path) {}
//         ~Settings() override { disconnect_all(); }   // first, always
//         void OnSetName(const std::string& name) { mName = name; }
//         void SetName(const std::string& name) { AllInvoke(&Settings::OnSetName, name); }
//         std::string mName;
//     };
//
// Every most-derived class calls disconnect_all() first in its destructor
// (the object receives signals). Objects are held through
// hx::smart_ptr::Ptr; one that is not counted is never given a counted
// reference by this class.
//
// Locks: each object has its own reader/writer lock (recursive on the write
// side); lock order is parent before child. Calls that cross to peers run
// only through an RPC server; without one they do nothing and the local
// halves still work. The templates RemoteInvoke and AllInvoke are defined in
// ExternizableInvoke.h, which Reflection.h includes.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <set>
#include <string>

#include "reflection/CppTypeInfo.h"
#include "Empty.h"
#include "ErrorID.h"
#include "reflection/ISerializable.h"
#include "delegate/Signal.h"
#include "delegate/SignalObserver.h"
#include "mem/StatBitArray.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "threading/ThreadInfo.h"

namespace hx {
namespace threading {
class ThreadObj;
}
}  // namespace hx

namespace sl {

class AdressLabel;
class Message;
class RPC_Server;
class TransportProperties;
class XmlMessage;

class IExternizable : public ISerializable,
                      public hx::delegate::comfort::CallBack,
                      public virtual hx::smart_ptr::Obj,
                      public virtual hx::threading::ReaderWriterLockable {
public:
    // Bits of the subscription state.
    typedef std::uint32_t SubscribtionState;
    enum : SubscribtionState {
        NOT_SUBSCRIBED = 1,
        SUBSCRIPTION_REQUESTED = 2,
        SUBSCRIPTION_CONFIRMED = 4,
        SUBSCRIPTION_ROOT = 8
    };

    // Channel numbers beside the connections (0 and above).
    static constexpr std::int32_t kEveryChannel = -1;
    static constexpr std::int32_t kNoChannel = -2;
    static constexpr std::int32_t kAllChannels = -3;  // the shutdown cascade only

    // A one-row set of shared sections.
    class SortedSharedSections : public hx::StatBitArray {
    public:
        using hx::StatBitArray::StatBitArray;
        // Number of set bits.
        int GetSetBits() const { return GetSumSetPositions(); }
        // Bits 0 to 31 as one word; 0 when no bit is set.
        std::uint32_t GetClientMask() const;
    };

    typedef hx::delegate::signal2<IExternizable*, std::string> InvokedSignal;

    // ---- construction ----

    // Named from the name generator (prefix "s") when the name is first
    // asked for, by any reader, on any thread; joins no parent and no server.
    // Most such objects (the host's windows) are never addressed by name.
    IExternizable();
    // The same, bound to the worker thread.
    explicit IExternizable(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& workerThread);
    // Registered under path: joins the thread's current parent and server.
    explicit IExternizable(const std::string& path);
    IExternizable(const std::string& path, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& workerThread);
    // A copy of source's subscription state, masks, server, record and worker
    // thread under a new path; it becomes a child of source's parent.
    IExternizable(const IExternizable& source, const std::string& path);
    // Bare: no path, no parent, no server until RegisterAs or Serialize.
    explicit IExternizable(hx::Empty);
    IExternizable(const IExternizable&) = delete;
    IExternizable& operator=(const IExternizable&) = delete;
    // Ends every subscription, leaves the server's repository and the parent;
    // the children stay alive without a parent.
    ~IExternizable() override;

    // ---- reflected state (ISerializable) ----

    // Names the object if need be, then writes it in full, or as a reference
    // to a peer of the message's label that holds a full copy already.
    void Serialize(Message& message) const override;
    // Reads what Serialize wrote in full.
    void Deserialize(Message& message) override;
    // Write or read the properties of record (base records first).
    void RawSerialize(Message& message, const TypeInfo* record) const;
    void RawDeserialize(Message& message, const TypeInfo* record);

    // ---- reflection record ----

    virtual const TypeInfo* InitTypeInfo() const;
    // The object's record, fetched once through InitTypeInfo.
    const TypeInfo* GetTypeInfo() const;
    // The record if it has been fetched already, else none; makes no
    // virtual call, so another thread may ask while the object is still
    // being constructed or destroyed.
    const TypeInfo* PeekTypeInfo() const { return mTypeInfo.load(std::memory_order_acquire); }
    // True from the start of the addressable part's destruction on.
    bool IsEnding() const { return mEnding.load(std::memory_order_acquire); }
    // True while object's own constructor registers it on the calling
    // thread: its most-derived part is not built yet.
    static bool IsRegisteringItself(const IExternizable* object);
    static TypeInfo* GetTypeInfoLocation();
    static TypeInfo* GetStaticTypeInfo();
    static IExternizable* CreateClass_(const std::string& name, bool flag);
    // Called with every addressable object at the start of its destruction,
    // so that a layer keeping state per object (the object descriptions)
    // can forget it. None by default; set once.
    typedef void (*DestructionHook)(const IExternizable* object);
    static void SetDestructionHook(DestructionHook hook);

    // Called with every reflected class's record once it is declared; does
    // nothing.
    static void OnFinishReflectionSetup(TypeInfo* record);
    // Adds this class's methods and property to its record.
    static void DeclareReflection_(TypeInfo& record);

    // ---- hooks ----

    // Called at the end of every step of the shutdown cascade.
    virtual void OnShutDownChannels(std::int32_t channel, hx::ErrorID error);
    // A call of a method the record lacks: true takes the call. False here.
    virtual bool OnFailedLocalInvoke(const std::string& method, Message& message);
    // Called on the invoking thread after every local run of a reflected
    // method (LocalInvoke, and the local half of AllInvoke and
    // LocalAllInvoke), just before the invoked signal is emitted, with the
    // method's name; LocalInvoke calls it also when the method threw. Does
    // nothing here. An owner that follows many objects of its own (the host
    // its windows) overrides it rather than connecting a slot to each one's
    // invoked signal. Must not throw.
    virtual void OnMethodInvoked(const std::string& method);
    virtual void OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server> server);
    virtual void OnRPC_ServerRemoving();
    virtual void OnAddedSinkConnector(std::int32_t channel);
    virtual void OnRemovedSinkConnector(std::int32_t channel);
    // Adds the channels of mask to the subscribers, here and in the subtree.
    virtual void OnEventSubscribedByPeer(const hx::StatBitArray& mask);
    // The answer to this object's subscription request.
    virtual void OnSubscribe(hx::ErrorID error);
    // The counterpart ended the subscription.
    virtual void OnUnsubscribe(hx::ErrorID error);
    // The full state of the counterpart has been read into this object.
    virtual void Copy(const std::string& section, const IExternizable& source);

    // ---- path and tree ----

    void SetPath(const std::string& path);
    // Joins the thread's current parent (when the object has none) and
    // server (when it has none), sets the path and enters it in the server.
    void RegisterAs(const std::string& path);
    void RegisterAs(const std::string& path, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& workerThread);
    // Enters child under this object; the child takes this object's
    // subscribers and subscription.
    void RegisterChild(IExternizable* child);
    void DeregisterChild(IExternizable* child);
    // Forgets parent when it is this object's parent.
    void RemoveParent(IExternizable* parent);

    // True when this object or an ancestor is named name.
    bool IsOwnedByObject(const std::string& name) const;
    // True when the decorated type name of this object's or an ancestor's
    // record is typeName ("static const sl::X").
    bool IsOwnedByType(const std::string& typeName) const;
    // The server's domain lock; null without a server.
    hx::threading::Lockable* GetDomainLock() const;

    // The default worker thread of the serialization library; null when it
    // has not been started. Never creates it.
    static hx::threading::ThreadObj* GetDefaultWorkerThread();
    // Its description; empty when it has not been started.
    static hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetDefaultWorkerThreadInfo();

    // ---- subscribing side ----

    // Subscribes this object and its subtree to its counterpart on channel
    // (negative: the server finds it). sl_WrongState unless the state has
    // bit 1; sl_ServerNotFound without a server or channel.
    hx::ErrorID Subscribe(std::int32_t channel);
    hx::ErrorID Subscribe();
    hx::ErrorID Subscribe(const std::string& path);
    // Ends this object's own subscription.
    hx::ErrorID Unsubscribe(hx::ErrorID error);
    // Reflected: the answer to SubscribeRequest (response).
    void OnSubscribeResponse(hx::ErrorID error);
    // Reflected: the counterpart ended the subscription (event).
    void OnUnsubscribeEvent(hx::ErrorID error);

    // ---- side subscribed to ----

    // Reflected: a peer subscribes (request).
    void SubscribeRequest();
    // Runs on the worker thread: the caller does not wait.
    void SubscribeRequestByPeer(std::int32_t channel);
    // Reflected: a peer ends its subscription (request).
    void UnsubscribeRequest(hx::ErrorID error);
    // Runs on the worker thread: the caller does not wait.
    void UnsubscribeRequestByPeer(hx::ErrorID error, std::int32_t channel);
    // Adds one subscriber; requested marks a peer that asked itself.
    void OnEventSubscribedByPeer(std::int32_t channel, bool requested);
    // Ends every subscription with sl_DisconnectByOtherUsersRequest.
    void DisconnectSubscribers();

    // ---- both sides ----

    // The shutdown cascade for channel (kAllChannels: all of them).
    void OnShutDownChannels(std::int32_t channel, hx::ErrorID error, bool requestUnsubscription, bool notifySubscribers);
    void SetSubscribtionState(SubscribtionState state, std::int32_t channel, bool recursive);
    // Widens the masks to hold bits channels; they never shrink.
    void AdjustMinimumBitMaskSize(std::int32_t bits);
    int GetNumberSubscribers() const;
    // The set bits of the subscriber mask; read them under the object's lock.
    hx::StatBitArray::iterator GetFirstSubscriber() const;
    hx::StatBitArray::iterator GetLastSubscriber() const;
    // Whether every destination of label holds a full copy (callers hold
    // the object's lock).
    bool IsSynchronizedWith(const AdressLabel* label) const;
    bool IsSynchronizedWithAndConnectedBy(const AdressLabel* label) const;
    // Records the peers of label that hold a full copy after a message with
    // it was written (incoming false) or read (incoming true).
    void SetAsSynchronized(const AdressLabel* label, bool incoming);
    // True when the innermost locally invoked method is a request.
    static bool IsWithinRequestContext();
    // Connects to the server's sink-connector events (force: wanted now).
    void SubscribeChannelEvents(bool force);

    // ---- invocation ----

    // Runs the reflected method name with the arguments in message.
    hx::ErrorID LocalInvoke(const std::string& method, Message& message);
    // Hands a finished message to the server; false without one.
    bool TrySendMessage(const AdressLabel& label, XmlMessage& message);
    // The transport properties of the object's outgoing messages.
    const hx::smart_ptr::Ptr<TransportProperties>& GetProperties() const;

    // Calls method on the counterparts the label (or the method's
    // attributes) addresses; nothing without a server.
    template <class C, class R, class... MA>
    void RemoteInvoke(const AdressLabel& label, R (C::*method)(MA...),
                      typename hx::delegate::comfort::add_const_reference<MA>::type... args);
    template <class C, class R, class... MA>
    void RemoteInvoke(R (C::*method)(MA...), typename hx::delegate::comfort::add_const_reference<MA>::type... args);
    // RemoteInvoke, then the call on this object and the invoked signal.
    template <class C, class R, class... MA>
    void AllInvoke(R (C::*method)(MA...), typename hx::delegate::comfort::add_const_reference<MA>::type... args);
    template <class C, class R, class... MA>
    void AllInvoke(const AdressLabel& label, R (C::*method)(MA...),
                   typename hx::delegate::comfort::add_const_reference<MA>::type... args);
    // AllInvoke's local half alone: the call and the invoked signal, never
    // sent. For setters whose value must not leave the process.
    template <class C, class R, class... MA>
    void LocalAllInvoke(R (C::*method)(MA...), typename hx::delegate::comfort::add_const_reference<MA>::type... args);

    // ---- reading the state (each under the read lock) ----

    std::string GetPath() const;
    std::string GetObjectLocation() const;
    std::string GetObjectName() const;
    IExternizable* GetParent() const;
    std::set<IExternizable*> GetChildren() const;
    hx::smart_ptr::Ptr<RPC_Server> GetRpcServer() const;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetWorkerThread() const;
    SubscribtionState GetSubscribtionState() const;
    std::int32_t GetSubscribtionChannel() const;
    std::int32_t GetRequestChannel() const;
    std::int32_t GetBitMaskSize() const;
    hx::StatBitArray GetSubscriberMask() const;
    hx::StatBitArray GetRequesterMask() const;
    hx::StatBitArray GetSyncedMask() const;
    std::uint16_t GetSinkEventsWanted() const;
    std::uint16_t GetSinkEventsConnected() const;
    std::time_t GetStateTime() const;
    // Emitted after every local invocation with the object and the method.
    InvokedSignal& GetInvokedSignal() { return mInvokedSignal; }

    // Orders objects by subscription channel, then path.
    struct SortIExternizableForPath {
        bool operator()(const IExternizable* x, const IExternizable* y) const;
    };

protected:
    // Whether a dispatched call of method from channel may run: events,
    // responses and Copy only from the channel of the object's own
    // subscription while it is requested or confirmed; the rest from any.
    virtual bool AcceptsCallFrom(const MethodInfo* method, std::int32_t channel) const;

    hx::smart_ptr::Ptr<RPC_Server> mRpcServer;
    // The path and its two parts; read them after ensureNamed().
    std::string mObjectLocation;
    std::string mObjectName;
    std::string mPath;
    SubscribtionState mSubscribtionState = NOT_SUBSCRIBED;
    std::int32_t mSubscribtionChannel = kNoChannel;
    std::int32_t mStateTime = static_cast<std::int32_t>(std::time(nullptr));
    hx::StatBitArray mSubscriberMask;
    hx::StatBitArray mRequesterMask;
    hx::StatBitArray mSyncedMask;
    std::int32_t mRequestChannel = kNoChannel;
    std::set<IExternizable*> mChildren;
    IExternizable* mParent = nullptr;
    hx::StatBitArray mSyncScratch;
    // Read without the lock by the width test; changed under the write lock.
    std::atomic<std::int32_t> mBitMaskSize{0};
    std::uint16_t mSinkEventsConnected = 0;
    std::uint16_t mSinkEventsWanted = 0;
    mutable std::atomic<const TypeInfo*> mTypeInfo{nullptr};
    std::atomic<bool> mEnding{false};
    // Set by objects shared across the whole process (the descriptions of
    // records): they never join a parent when registered or written, so the
    // tree of one server's objects never holds them (it would keep them
    // across servers and could close a cycle through them).
    bool mStandAlone = false;
    mutable hx::smart_ptr::Ptr<TransportProperties> mProperties;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mWorkerThread;
    InvokedSignal mInvokedSignal;

    // Gives an object built by a default constructor its generated name, once
    // (whichever thread asks first names it; the others wait for that name).
    // Every reader of mPath, mObjectName or mObjectLocation calls it first.
    void ensureNamed() const {
        if (mNaming.load(std::memory_order_acquire) != kNamed) nameNow();
    }

private:
    friend class AdressLabel;

    // States of mNaming.
    enum : std::uint8_t { kNamed, kUnnamed, kNaming };
    // The slow half of ensureNamed.
    void nameNow() const;
    // kUnnamed from a default constructor until the first reader names it.
    mutable std::atomic<std::uint8_t> mNaming{kNamed};

    friend class CopyRpcCall;
    friend class IExternizableAndRpcServerContext;
    friend std::ostream& operator<<(std::ostream& os, const IExternizable& object);

    // The remote half shared by the invocation templates: borrows the
    // thread's message, writes the call under the write lock, sends it.
    template <class C, class R, class... MA>
    void remoteHalf(AdressLabel& label, R (C::*method)(MA...), const std::remove_reference_t<MA>&... args);
    // The local half of AllInvoke.
    template <class C, class R, class... MA>
    void localHalf(const std::string& name, R (C::*method)(MA...), const std::remove_reference_t<MA>&... args);
    // When the object has a worker thread with a thread object and the
    // caller is another thread: queues fn there and returns true.
    template <class... A>
    bool repostToWorker(void (IExternizable::*fn)(A...), A... args);
    // Reads the incoming path; renames only where that is safe.
    void applyIncomingPath(const std::string& before, const std::string& incoming);
};

// One line for the object, then its children one level deeper.
std::ostream& operator<<(std::ostream& os, const IExternizable& object);

// A pointer to object that never deletes it: counted when the object is
// held by counted pointers, otherwise (a stack or member object, or one
// being destroyed) only pointing at it.
hx::smart_ptr::Ptr<IExternizable> HoldObject(IExternizable* object);

// The addressable object filed under path in the object repository of the
// calling thread's current RPC server; none without a current server or
// when nothing is filed under the path.
hx::smart_ptr::Ptr<IExternizable> GetObjectPtr(const std::string& path);

}  // namespace sl
