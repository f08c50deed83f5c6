// Addressable objects: identity and tree, the reflection record, reading
// and writing the reflected state, local invocation and the subscription
// bookkeeping.

#include "remote_objects/IExternizable.h"

#include <algorithm>
#include <ostream>
#include <thread>
#include <vector>

#include "remote_objects/AdressLabel.h"
#include "FullLog.h"
#include "LogIndent.h"
#include "remote_objects/RPCServer.h"
#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"
#include "SerializationStartup.h"
#include "stack/TransportProperties.h"
#include "reflection/XmlMessage.h"
#include "remote_objects/NameResolution.h"
#include "threading/ThreadObj.h"

namespace sl {

using hx::smart_ptr::Ptr;
using hx::threading::ReaderLock;
using hx::threading::ThreadInfo;
using hx::threading::ThreadObj;
using hx::threading::WriterLock;

namespace detail {

KeepCounted::~KeepCounted() {
    if (mObject && mObject->DecRef() == 0) delete mObject;
}

void LogForeignInvokeTarget(const std::string& method) {
    HX_LOG(hx::LogError) << "method '" << method << "' invoked on an object of another class" << std::endl;
}

}  // namespace detail

namespace {

typedef CurrentObjectScope CurrentObject;

// The invoked method on the calling thread's method stack for a scope; at
// its end the method is popped and the invoked signal emitted.
class CurrentMethod {
public:
    CurrentMethod(IExternizable* object, const MethodInfo* method, IExternizable::InvokedSignal& invoked)
        : mContext(SerializationContext::GetSerializationContext()),
          mObject(object),
          mMethod(method),
          mInvoked(invoked) {
        if (mContext) mContext->mMethodStack.push_back(method);
    }
    ~CurrentMethod() {
        if (mContext) mContext->mMethodStack.pop_back();
        mObject->OnMethodInvoked(mMethod->mFuncName);
        mInvoked(mObject, mMethod->mFuncName);
    }
    CurrentMethod(const CurrentMethod&) = delete;
    CurrentMethod& operator=(const CurrentMethod&) = delete;

private:
    SerializationContext* mContext;
    IExternizable* mObject;
    const MethodInfo* mMethod;
    IExternizable::InvokedSignal& mInvoked;
};

void ResizeMask(hx::StatBitArray& mask, std::int32_t width) {
    if (mask.Width() != width || mask.Height() != 1) mask.Resize(hx::Point(width, 1));
}

// Whether channel is set in row 0 of mask.
bool HasChannel(const hx::StatBitArray& mask, std::int32_t channel) {
    return channel >= 0 && channel < mask.Width() && mask.Height() > 0 && mask.Get(channel, 0);
}

// Whether every channel that label addresses is set in mask: its channel,
// or, for -1 and -2, every channel of its subscriber copy.
bool LabelInMask(const AdressLabel* label, const hx::StatBitArray& mask) {
    if (!label) return false;
    const std::int32_t destination = label->mDestination;
    if (destination == AdressLabel::kEveryChannel || destination == AdressLabel::kNoChannel) {
        if (!label->mSubscribers) return false;
        for (hx::StatBitArray::iterator it(hx::Point(0, 0), label->mSubscribers->Bits()); !it.AtEnd(); ++it) {
            if (it.Y() == 0 && !HasChannel(mask, it.X())) return false;
        }
        return true;
    }
    return HasChannel(mask, destination);
}

// Bits 0 to 31 of row 0 of mask.
std::uint32_t FirstWord(const hx::StatBitArray& mask) {
    std::uint32_t word = 0;
    for (int bit = 0; bit < 32; ++bit) {
        if (HasChannel(mask, bit)) word |= 1u << bit;
    }
    return word;
}

}  // namespace

// ---- the Copy call ----------------------------------------------------------------

// The incoming "Copy": the sender wrote its full state as the second
// argument; it is read straight into the object.
class CopyRpcCall : public MethodInfo {
public:
    typedef void (IExternizable::*Function)(const std::string&, const IExternizable&);

    CopyRpcCall(const std::string& name, int attributes, const SignatureInfo* signature, Function function)
        : MethodInfo(name, TypeInfo::cDefaultSharedSectionName, attributes, signature, &function, sizeof(function)) {}

    void Invoke(IExternizable* object, Message& message) const override {
        if (!object) return;
        object->SetSubscribtionState(object->GetSubscribtionState(),
                                     SerializationContext::GetCurrentRequestingChannel(), false);
        std::string section;
        RpcProperty<std::string>::Deserialize(&section, message);
        object->Deserialize(message);
        object->Copy(section, *object);
    }
};

// ---- the reflection record ----------------------------------------------------------

const TypeInfo* IExternizable::InitTypeInfo() const {
    ReaderLock hold(&gCreateTypeLock);
    return GetStaticTypeInfo();
}

const TypeInfo* IExternizable::GetTypeInfo() const {
    const TypeInfo* record = mTypeInfo.load(std::memory_order_acquire);
    if (!record) {
        record = InitTypeInfo();
        mTypeInfo.store(record, std::memory_order_release);
    }
    return record;
}

TypeInfo* IExternizable::GetTypeInfoLocation() {
    static TypeInfo* const thisClass = new TypeInfo(hx::QualifiedFunctionName(__PRETTY_FUNCTION__),
                                                    TypeInfo::IS_CLASS, nullptr, nullptr, nullptr);
    return thisClass;
}

void IExternizable::DeclareReflection_(TypeInfo& record) {
    const std::string& section = TypeInfo::cDefaultSharedSectionName;
    record.AddMethod(new CopyRpcCall("Copy", MethodInfo::RESPONSE, RpcCall<CopyRpcCall::Function>::GetSignature(),
                                     &IExternizable::Copy));
    record.AddMethod(MethodInfo::REQUEST, &IExternizable::SubscribeRequest, "SubscribeRequest", section, nullptr);
    record.AddMethod(MethodInfo::RESPONSE, &IExternizable::OnSubscribeResponse, "OnSubscribeResponse", section,
                     nullptr);
    record.AddMethod(MethodInfo::REQUEST, &IExternizable::UnsubscribeRequest, "UnsubscribeRequest", section, nullptr);
    record.AddMethod(MethodInfo::EVENT, &IExternizable::OnUnsubscribeEvent, "OnUnsubscribeEvent", section, nullptr);
    record.AddProperty<IExternizable>(&IExternizable::mPath, "mPath", section, nullptr);
}

TypeInfo* IExternizable::GetStaticTypeInfo() {
    static std::atomic<TypeInfo*> thisTypePtr{nullptr};
    return DeclareClass<IExternizable>(thisTypePtr, nullptr, nullptr, &IExternizable::DeclareReflection_);
}

IExternizable* IExternizable::CreateClass_(const std::string&, bool) { return nullptr; }

void IExternizable::OnFinishReflectionSetup(TypeInfo*) {}

std::uint32_t IExternizable::SortedSharedSections::GetClientMask() const {
    return GetSumSetPositions() ? FirstWord(*this) : 0;
}

// ---- construction -------------------------------------------------------------------

namespace {

// The objects whose constructors are registering them on this thread.
thread_local std::vector<const IExternizable*> tRegisteringItself;

// Marks object as registering itself from its constructor for a scope.
class RegisteringItself {
public:
    explicit RegisteringItself(const IExternizable* object) { tRegisteringItself.push_back(object); }
    ~RegisteringItself() { tRegisteringItself.pop_back(); }
    RegisteringItself(const RegisteringItself&) = delete;
    RegisteringItself& operator=(const RegisteringItself&) = delete;
};

}  // namespace

bool IExternizable::IsRegisteringItself(const IExternizable* object) {
    return std::find(tRegisteringItself.begin(), tRegisteringItself.end(), object) != tRegisteringItself.end();
}

// The name is generated when it is first read (nameNow): an object that no
// peer ever addresses costs no name.
IExternizable::IExternizable() : mNaming(kUnnamed) {}

IExternizable::IExternizable(const Ptr<ThreadInfo>& workerThread) : mWorkerThread(workerThread), mNaming(kUnnamed) {}

// A generated name has no location part ("/"): it is the object's whole
// path. An unnamed object has no server to rename it in and no place in a
// repository, so the name is set without SetPath's lock; a second reader
// meanwhile waits for it rather than taking a lock that its caller may
// already hold for reading.
void IExternizable::nameNow() const {
    std::uint8_t state = kUnnamed;
    if (mNaming.compare_exchange_strong(state, kNaming, std::memory_order_acq_rel, std::memory_order_acquire)) {
        IExternizable* self = const_cast<IExternizable*>(this);
        self->mObjectName = RPC_Server::GetNewObjName("s");
        self->mPath = mObjectName;
        mNaming.store(kNamed, std::memory_order_release);
        return;
    }
    for (int tries = 0; mNaming.load(std::memory_order_acquire) != kNamed; ++tries) {
        if (tries < 64)
            hx::threading::cpuRelax();
        else
            std::this_thread::yield();
    }
}

IExternizable::IExternizable(const std::string& path) {
    RegisteringItself mark(this);
    RegisterAs(path);
}

IExternizable::IExternizable(const std::string& path, const Ptr<ThreadInfo>& workerThread) {
    RegisteringItself mark(this);
    RegisterAs(path, workerThread);
}

IExternizable::IExternizable(hx::Empty) {}

IExternizable::IExternizable(const IExternizable& source, const std::string& path)
    : hx::smart_ptr::Obj(), hx::threading::ReaderWriterLockable(), ISerializable(), hx::delegate::comfort::CallBack() {
    {
        ReaderLock hold(&source);
        mRpcServer = source.mRpcServer;
        mSubscribtionState = source.mSubscribtionState;
        mSubscribtionChannel = source.mSubscribtionChannel;
        mStateTime = source.mStateTime;
        mSubscriberMask = source.mSubscriberMask;
        mRequesterMask = source.mRequesterMask;
        mSyncedMask = source.mSyncedMask;
        mRequestChannel = source.mRequestChannel;
        mParent = source.mParent;
        mBitMaskSize.store(source.mBitMaskSize.load());
        mSinkEventsWanted = static_cast<std::uint16_t>(source.mSinkEventsWanted | source.mSinkEventsConnected);
        mSinkEventsConnected = 0;
        mTypeInfo.store(source.mTypeInfo.load());
        mWorkerThread = source.mWorkerThread;
    }
    ResizeMask(mSyncScratch, mBitMaskSize);
    RegisteringItself mark(this);
    RegisterAs(path);
    // The copy becomes a child of the source's parent, so its parent pointer
    // is always one its parent knows of (and forgets at its destruction).
    // It keeps the subscription state it copied.
    if (mParent) {
        WriterLock hold(mParent);
        mParent->mChildren.insert(this);
    }
    SubscribeChannelEvents(false);
}

namespace {
std::atomic<IExternizable::DestructionHook> gDestructionHook{nullptr};
}

void IExternizable::SetDestructionHook(DestructionHook hook) { gDestructionHook.store(hook); }

IExternizable::~IExternizable() {
    disconnect_all();
    mEnding.store(true, std::memory_order_release);
    if (DestructionHook hook = gDestructionHook.load()) hook(this);
    Ptr<RPC_Server> server = mRpcServer;
    std::set<IExternizable*> children;
    IExternizable* parent = nullptr;
    // Without a server, a subscription of its own, a peer that asked for it
    // or children, the shutdown cascade would tell no one and only clear this
    // object's own fields: such an object (most objects that live and die
    // locally) leaves its parent in one hold of its lock.
    bool quiet = false;
    if (!server) {
        WriterLock hold(this);
        quiet = (mSubscribtionState & NOT_SUBSCRIBED) && mRequesterMask.GetSumSetPositions() == 0 && mChildren.empty();
        if (quiet) {
            parent = mParent;
            mParent = nullptr;
        }
    }
    if (!quiet) {
        OnShutDownChannels(kAllChannels, hx::sl_DeleteObjectHome, true, true);
        if (server && !mPath.empty()) {
            hx::threading::Lock domain(server->GetDomainLock());
            server->RemoveObject(this);
        }
        WriterLock hold(this);
        children.swap(mChildren);
        parent = mParent;
        mParent = nullptr;
    }
    for (IExternizable* child : children) child->RemoveParent(this);
    if (parent) parent->DeregisterChild(this);
}

// ---- hooks ------------------------------------------------------------------------

void IExternizable::OnShutDownChannels(std::int32_t, hx::ErrorID) {}

bool IExternizable::OnFailedLocalInvoke(const std::string&, Message&) { return false; }

void IExternizable::OnMethodInvoked(const std::string&) {}

void IExternizable::OnAddedSinkConnector(std::int32_t) {}

void IExternizable::Copy(const std::string&, const IExternizable&) {}

// ---- path and tree ------------------------------------------------------------------

void IExternizable::SetPath(const std::string& path) {
    WriterLock hold(this);
    ensureNamed();
    const std::string old = mPath;
    mPath = path;
    AdressLabel::SplitPath(mObjectLocation, mObjectName, mPath);
    if (!old.empty() && mRpcServer) mRpcServer->RenameObject(old, mPath, this);
}

void IExternizable::RegisterAs(const std::string& path) {
    WriterLock hold(this);
    ensureNamed();
    Ptr<RPC_Server> server = mRpcServer;
    const bool registered = !mPath.empty() && server;
    if (!server) server = SerializationContext::GetCurrentRPC_Server();
    if (!mParent && !mStandAlone) {
        mParent = SerializationContext::GetCurrentParent(this);
        if (mParent) mParent->RegisterChild(this);
    }
    if (path != mPath) SetPath(path);
    if (!registered && server && !mPath.empty()) server->AssignObject(this);
}

void IExternizable::RegisterAs(const std::string& path, const Ptr<ThreadInfo>& workerThread) {
    WriterLock hold(this);
    RegisterAs(path);
    mWorkerThread = workerThread;
}

void IExternizable::RegisterChild(IExternizable* child) {
    if (!child || child == this) return;
    // The one place a child's lock comes before its parent's: the child
    // calls here under its own lock while it registers (RegisterAs,
    // Serialize), and only while it has no parent, so it is in no object's
    // child set yet and no thread that holds this lock reaches it through
    // the tree (the walks from parent to child: the subscription and
    // shutdown cascades, serializing, describing, destruction). Not
    // checked against the locks held before it, so that the parent-before-
    // child order is checked everywhere else.
    hx::threading::UnorderedLock<hx::threading::ReaderWriterLockable> hold(this);
    child->OnEventSubscribedByPeer(static_cast<const hx::StatBitArray&>(mSubscriberMask));
    child->SetSubscribtionState(mSubscribtionState & ~SUBSCRIPTION_ROOT, mSubscribtionChannel, true);
    mChildren.insert(child);
}

void IExternizable::DeregisterChild(IExternizable* child) {
    WriterLock hold(this);
    mChildren.erase(child);
}

void IExternizable::RemoveParent(IExternizable* parent) {
    WriterLock hold(this);
    if (mParent == parent) mParent = nullptr;
}

bool IExternizable::IsOwnedByObject(const std::string& name) const {
    for (const IExternizable* object = this; object; object = object->mParent) {
        object->ensureNamed();
        if (object->mObjectName == name) return true;
    }
    return false;
}

bool IExternizable::IsOwnedByType(const std::string& typeName) const {
    for (const IExternizable* object = this; object; object = object->mParent) {
        const TypeInfo* record = object->GetTypeInfo();
        if (record && record->GetCppName() == typeName) return true;
    }
    return false;
}

hx::threading::Lockable* IExternizable::GetDomainLock() const {
    Ptr<RPC_Server> server = GetRpcServer();
    return server ? &server->GetDomainLock() : nullptr;
}

ThreadObj* IExternizable::GetDefaultWorkerThread() { return DefaultWorkerThread::GetSingletonPtr(); }

Ptr<ThreadInfo> IExternizable::GetDefaultWorkerThreadInfo() {
    ThreadObj* worker = GetDefaultWorkerThread();
    return worker ? worker->GetDescription() : Ptr<ThreadInfo>();
}

bool IExternizable::SortIExternizableForPath::operator()(const IExternizable* x, const IExternizable* y) const {
    if (!x || !y) return std::less<const IExternizable*>()(x, y);
    if (x->mSubscribtionChannel != y->mSubscribtionChannel) return x->mSubscribtionChannel < y->mSubscribtionChannel;
    x->ensureNamed();
    y->ensureNamed();
    return x->mPath < y->mPath;
}

// ---- reading the state ----------------------------------------------------------------

std::string IExternizable::GetPath() const {
    ReaderLock hold(this);
    ensureNamed();
    return mPath;
}

std::string IExternizable::GetObjectLocation() const {
    ReaderLock hold(this);
    ensureNamed();
    return mObjectLocation;
}

std::string IExternizable::GetObjectName() const {
    ReaderLock hold(this);
    ensureNamed();
    return mObjectName;
}

IExternizable* IExternizable::GetParent() const {
    ReaderLock hold(this);
    return mParent;
}

std::set<IExternizable*> IExternizable::GetChildren() const {
    ReaderLock hold(this);
    return mChildren;
}

Ptr<RPC_Server> IExternizable::GetRpcServer() const {
    ReaderLock hold(this);
    return mRpcServer;
}

Ptr<ThreadInfo> IExternizable::GetWorkerThread() const {
    ReaderLock hold(this);
    return mWorkerThread;
}

IExternizable::SubscribtionState IExternizable::GetSubscribtionState() const {
    ReaderLock hold(this);
    return mSubscribtionState;
}

std::int32_t IExternizable::GetSubscribtionChannel() const {
    ReaderLock hold(this);
    return mSubscribtionChannel;
}

std::int32_t IExternizable::GetRequestChannel() const {
    ReaderLock hold(this);
    return mRequestChannel;
}

std::int32_t IExternizable::GetBitMaskSize() const { return mBitMaskSize.load(std::memory_order_acquire); }

hx::StatBitArray IExternizable::GetSubscriberMask() const {
    ReaderLock hold(this);
    return mSubscriberMask;
}

hx::StatBitArray IExternizable::GetRequesterMask() const {
    ReaderLock hold(this);
    return mRequesterMask;
}

hx::StatBitArray IExternizable::GetSyncedMask() const {
    ReaderLock hold(this);
    return mSyncedMask;
}

std::uint16_t IExternizable::GetSinkEventsWanted() const {
    ReaderLock hold(this);
    return mSinkEventsWanted;
}

std::uint16_t IExternizable::GetSinkEventsConnected() const {
    ReaderLock hold(this);
    return mSinkEventsConnected;
}

std::time_t IExternizable::GetStateTime() const {
    ReaderLock hold(this);
    return mStateTime;
}

std::ostream& operator<<(std::ostream& os, const IExternizable& object) {
    ReaderLock hold(&object);
    object.ensureNamed();
    const TypeInfo* record = object.GetTypeInfo();
    const int subscribers = object.GetNumberSubscribers();
    const std::uint32_t state = object.mSubscribtionState;
    const bool subscribed = (state & IExternizable::SUBSCRIPTION_CONFIRMED) ||
                            (state & IExternizable::SUBSCRIPTION_REQUESTED);
    os << hx::tab << object.mPath << " <--> " << (record ? record->GetCppName() : std::string("unknown")) << "   ( "
       << std::dec << subscribers << "(0x" << std::hex << subscribers << std::dec << "), " << (subscribed ? 1 : 0)
       << "(channel: " << object.mSubscribtionChannel << "), " << object.mSyncedMask.GetSumSetPositions() << "(0x"
       << std::hex << FirstWord(object.mSyncedMask) << std::dec << "))" << std::endl;
    hx::LogIdent deeper;
    for (const IExternizable* child : object.mChildren) os << *child;
    return os;
}

// ---- reflected state ----------------------------------------------------------------

namespace {

// The objects the calling thread is writing in full, innermost last.
thread_local std::vector<const IExternizable*> tWriting;

// Keeps an object on the calling thread's list of objects being written.
class Writing {
public:
    explicit Writing(const IExternizable* object) { tWriting.push_back(object); }
    ~Writing() { tWriting.pop_back(); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    static bool Holds(const IExternizable* object) {
        return std::find(tWriting.begin(), tWriting.end(), object) != tWriting.end();
    }
};

}  // namespace

void IExternizable::Serialize(Message& message) const {
    IExternizable* self = const_cast<IExternizable*>(this);
    WriterLock hold(this);
    ensureNamed();
    // An object met again while it is being written (objects that refer to
    // each other) is written as a reference, so that writing ends.
    if (Writing::Holds(this)) {
        const TypeInfo* record = GetTypeInfo();
        Message::WriteReference reference(message, record ? record->mXmlName : std::string("unknown"),
                                          mObjectLocation, mObjectName);
        return;
    }
    // Naming: an unnamed object gets a fresh name. A named one keeps its
    // whole path (location included) and joins the current parent and server.
    if (mObjectName.empty()) {
        self->RegisterAs(RPC_Server::GetNewObjName("s"));
    } else if (!mRpcServer) {
        self->RegisterAs(mPath);
    }
    if (!mParent && !mStandAlone) {
        const SerializationContext* context = SerializationContext::GetSerializationContext();
        if (context && !context->mObjectStack.empty() && context->mObjectStack.back() &&
            context->mObjectStack.back() != this) {
            self->mParent = const_cast<IExternizable*>(context->mObjectStack.back());
            self->mParent->RegisterChild(self);
        }
    }
    const TypeInfo* record = GetTypeInfo();
    const std::string typeName = record ? record->mXmlName : std::string("unknown");
    const AdressLabel* label = message.GetAdressLabel();
    // A shared object keeps no record of the peers holding it (it belongs to
    // no subscribed parent): it goes whole once per message.
    if ((label && IsSynchronizedWith(label)) || (mStandAlone && !message.NoteWrittenWhole(this))) {
        Message::WriteReference reference(message, typeName, mObjectLocation, mObjectName);
        return;
    }
    if (label) self->SetAsSynchronized(label, false);
    Message::WriteComplexType complex(message, typeName);
    CurrentObject current(this);
    Writing writing(this);
    RawSerialize(message, record);
}

namespace {

// Whether the property is written and read at all.
bool Transferred(const PropertyInfo* property) {
    if (!property || !property->mType || property->mLocal) return false;
    const std::uint32_t traits = property->mType->mTypeTraits;
    if (traits & TypeInfo::IS_CONST) return false;
    if ((traits & TypeInfo::IS_POINTER) && property->mType->mNestedType &&
        (property->mType->mNestedType->mTypeTraits & TypeInfo::IS_CONST))
        return false;
    return true;
}

template <class Base>
Base* PropertyAddress(Base* object, const PropertyInfo* property) {
    if (property->mType->mTypeTraits & TypeInfo::IS_STATIC) return reinterpret_cast<Base*>(property->mOffset);
    return object + property->mOffset;
}

}  // namespace

void IExternizable::RawSerialize(Message& message, const TypeInfo* record) const {
    if (!record) return;
    ensureNamed();
    if (record->mBaseClass) RawSerialize(message, record->mBaseClass);
    const char* base = reinterpret_cast<const char*>(this);
    for (const PropertyInfo* property : record->mPropertyList) {
        if (!Transferred(property) || !property->mType->mSerializeFunc) continue;
        property->mType->mSerializeFunc(message, PropertyAddress(base, property));
    }
}

void IExternizable::Deserialize(Message& message) {
    Message::ReadComplexType complex(message);
    CurrentObject current(this);
    RawDeserialize(message, GetTypeInfo());
    AdressLabel label(SerializationContext::GetCurrentRequestingChannel());
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    if (context && !context->mMethodStack.empty() && context->mMethodStack.back()) {
        label.mAttributes = static_cast<std::uint32_t>(context->mMethodStack.back()->mAttributes);
        SetAsSynchronized(&label, true);
    }
}

void IExternizable::RawDeserialize(Message& message, const TypeInfo* record) {
    if (!record) return;
    if (record->mBaseClass) RawDeserialize(message, record->mBaseClass);
    const std::string before = GetPath();
    std::string incoming = before;
    const TypeInfo* own = GetStaticTypeInfo();
    char* base = reinterpret_cast<char*>(this);
    for (const PropertyInfo* property : record->mPropertyList) {
        if (!Transferred(property) || !property->mType->mDeserializeFunc) continue;
        // The path is read aside and applied through the registration.
        if (record == own && property->mName == "mPath") {
            property->mType->mDeserializeFunc(&incoming, message);
            continue;
        }
        property->mType->mDeserializeFunc(PropertyAddress(base, property), message);
    }
    if (record == own && incoming != before) applyIncomingPath(before, incoming);
}

namespace {

// Whether a peer on channel may file an object under path: only a valid path
// below the network address of the node that channel leads to (its part of
// the repository), and only one that no object holds.
bool PeerMayFile(std::int32_t channel, const std::string& path) {
    if (!AdressLabel::IsValidPath(path)) return false;
    Ptr<RPC_Server> server = SerializationContext::GetCurrentRPC_Server();
    NameResolution* names = server ? server->GetNameResolution() : nullptr;
    if (!names) return false;
    bool inside = false;
    for (const auto& route : names->GetRoutes()) {
        const std::string& address = route.second ? route.second->mNetworkAddress : std::string();
        if (route.second && route.second->mChannel == channel && !address.empty() && path.size() > address.size() &&
            path.compare(0, address.size(), address) == 0)
            inside = true;
    }
    return inside && !GetObjectPtr(path);
}

}  // namespace

void IExternizable::applyIncomingPath(const std::string& before, const std::string& incoming) {
    // Read from a peer, a path may name only an object that is not filed
    // yet, and only inside the peer's part of the repository: a peer never
    // replaces, shadows or renames one of this node's objects. Read locally,
    // a filed object moves only to a valid path that no other object holds.
    const bool registered = !before.empty() && GetRpcServer();
    const std::int32_t channel = SerializationContext::GetCurrentRequestingChannel();
    bool accept = !registered;
    if (channel >= 0) {
        accept = !registered && PeerMayFile(channel, incoming);
    } else if (registered && AdressLabel::IsValidPath(incoming)) {
        Ptr<IExternizable> holder = GetObjectPtr(incoming);
        accept = !holder || holder.get() == this;
    }
    if (accept) {
        RegisterAs(incoming);
    } else if (channel < 0 || AdressLabel::IsValidPath(incoming)) {
        HX_LOG_THIS(hx::LogWarning, this) << "ignored the incoming path '" << incoming << "' of the object '" << before
                                          << "'" << std::endl;
    } else {
        // A peer's invalid path is not written to the log.
        HX_LOG_THIS(hx::LogWarning, this) << "ignored an invalid incoming path of the object '" << before << "'"
                                          << std::endl;
    }
}

const Ptr<TransportProperties>& IExternizable::GetProperties() const {
    IExternizable* parent = nullptr;
    {
        WriterLock hold(this);
        if (mProperties) return mProperties;
        const TypeInfo* record = GetTypeInfo();
        const unsigned int priority = record ? record->mDefaultTransportPriority : TypeInfo::cDefaultTransportPriority;
        if (priority != TypeInfo::cDefaultTransportPriority || !mParent) {
            mProperties = new TransportProperties(
                static_cast<PriorityLevel>(priority == TypeInfo::cDefaultTransportPriority ? 0 : priority));
            return mProperties;
        }
        parent = mParent;
    }
    // The parent's lock is never taken under this object's (parent before child).
    Ptr<TransportProperties> shared = parent->GetProperties();
    WriterLock hold(this);
    if (!mProperties) mProperties = shared;
    return mProperties;
}

bool IExternizable::TrySendMessage(const AdressLabel& label, XmlMessage& message) {
    Ptr<RPC_Server> server = GetRpcServer();
    if (!server) return false;
    if (!message.GetTransportProperties()) message.SetTransportProperties(GetProperties());
    return server->TrySendMessage(label, message);
}

// ---- local invocation ------------------------------------------------------------------

bool IExternizable::AcceptsCallFrom(const MethodInfo* method, std::int32_t channel) const {
    // Events, responses and Copy are the counterpart's: they come only from
    // the channel of the object's own subscription while it is requested or
    // confirmed. Everything else may come from any channel.
    if (!(method->mAttributes & (MethodInfo::EVENT | MethodInfo::RESPONSE))) return true;
    ReaderLock hold(this);
    return channel == mSubscribtionChannel &&
           (mSubscribtionState & (SUBSCRIPTION_REQUESTED | SUBSCRIPTION_CONFIRMED)) != 0;
}

hx::ErrorID IExternizable::LocalInvoke(const std::string& name, Message& message) {
    const TypeInfo* record = GetTypeInfo();
    const MethodInfo* method = record ? record->GetMethod(name) : nullptr;
    if (!method) return OnFailedLocalInvoke(name, message) ? hx::NoError : hx::sl_UnknownMethod;
    const std::int32_t channel = SerializationContext::GetCurrentRequestingChannel();
    if (channel != kNoChannel && !AcceptsCallFrom(method, channel)) {
        HX_LOG_THIS(hx::LogWarning, this) << "refused the call of '" << name << "' on '" << GetPath()
                                          << "' from channel " << channel << std::endl;
        return hx::sl_UnknownMethod;
    }
    CurrentObject current(this);
    detail::KeepCounted keep(this);
    CurrentMethod invoked(this, method, mInvokedSignal);
    if (method->mAttributes & MethodInfo::REQUEST) {
        WriterLock hold(this);
        mRequestChannel = channel;
    }
    method->Invoke(this, message);
    return hx::NoError;
}

// ---- subscribing side ----------------------------------------------------------------

hx::ErrorID IExternizable::Subscribe(std::int32_t channel) {
    Ptr<RPC_Server> server;
    {
        ReaderLock hold(this);
        if (!(mSubscribtionState & NOT_SUBSCRIBED)) return hx::sl_WrongState;
        server = mRpcServer;
    }
    if (!server) return hx::sl_ServerNotFound;
    SetSubscribtionState(SUBSCRIPTION_ROOT | SUBSCRIPTION_REQUESTED, kNoChannel, true);
    if (channel < 0) {
        // The server's name resolution finds the channel and sends the
        // request; the channel is recorded first, since the answer may
        // arrive before the request returns.
        channel = server->ResolveChannel(GetPath());
        if (channel < 0) {
            SetSubscribtionState(NOT_SUBSCRIBED, kNoChannel, true);
            return hx::sl_ServerNotFound;
        }
        SetSubscribtionState(SUBSCRIPTION_ROOT | SUBSCRIPTION_REQUESTED, channel, true);
        server->Subscribe(channel, this);
    } else {
        // The channel is recorded before the request goes out, so that the
        // answer is accepted from it.
        SetSubscribtionState(SUBSCRIPTION_ROOT | SUBSCRIPTION_REQUESTED, channel, true);
        AdressLabel label(channel);
        remoteHalf(label, &IExternizable::SubscribeRequest);
    }
    {
        WriterLock hold(this);
        if (!(mSubscribtionState & SUBSCRIPTION_CONFIRMED))
            SetSubscribtionState(SUBSCRIPTION_ROOT | SUBSCRIPTION_REQUESTED, channel, true);
    }
    SubscribeChannelEvents(true);
    return hx::NoError;
}

hx::ErrorID IExternizable::Subscribe() { return Subscribe(kNoChannel); }

hx::ErrorID IExternizable::Subscribe(const std::string& path) {
    SetPath(path);
    return Subscribe(kNoChannel);
}

hx::ErrorID IExternizable::Unsubscribe(hx::ErrorID error) {
    std::int32_t channel;
    {
        ReaderLock hold(this);
        if (!mRpcServer) return hx::sl_ServerNotFound;
        if (mSubscribtionState & NOT_SUBSCRIBED) return hx::sl_WrongState;
        channel = mSubscribtionChannel;
    }
    OnShutDownChannels(channel, error, true, true);
    return hx::NoError;
}

void IExternizable::OnSubscribeResponse(hx::ErrorID error) { OnSubscribe(error); }

void IExternizable::OnUnsubscribeEvent(hx::ErrorID error) { OnUnsubscribe(error); }

void IExternizable::OnSubscribe(hx::ErrorID error) {
    WriterLock hold(this);
    if (error != hx::NoError) {
        SetSubscribtionState(NOT_SUBSCRIBED, kNoChannel, true);
    } else if (mSubscribtionState & SUBSCRIPTION_REQUESTED) {
        SetSubscribtionState(SUBSCRIPTION_ROOT | SUBSCRIPTION_CONFIRMED,
                             SerializationContext::GetCurrentRequestingChannel(), true);
    }
}

void IExternizable::OnUnsubscribe(hx::ErrorID error) {
    OnShutDownChannels(GetSubscribtionChannel(), error, false, true);
}

// ---- side subscribed to -----------------------------------------------------------------

template <class... A>
bool IExternizable::repostToWorker(void (IExternizable::*fn)(A...), A... args) {
    Ptr<ThreadInfo> worker = GetWorkerThread();
    if (!worker) return false;
    ThreadObj* thread = worker->threadObj();
    // A worker without a thread object (or one that has ended) cannot take
    // the call: it runs here at once rather than being lost.
    if (!thread || !ThreadObj::IsAlive(*worker) || thread->IsCurrentThread()) return false;
    thread->Execute(this, fn, args...);
    return true;
}

void IExternizable::SubscribeRequest() { SubscribeRequestByPeer(SerializationContext::GetCurrentRequestingChannel()); }

void IExternizable::SubscribeRequestByPeer(std::int32_t channel) {
    if (repostToWorker(&IExternizable::SubscribeRequestByPeer, channel)) return;
    OnEventSubscribedByPeer(channel, true);
    if (GetRpcServer()) {
        AdressLabel copy(channel);
        remoteHalf(copy, &IExternizable::Copy, TypeInfo::cDefaultSharedSectionName, *this);
        RemoteInvoke(AdressLabel(channel), &IExternizable::OnSubscribeResponse, hx::NoError);
    } else {
        OnShutDownChannels(channel, hx::sl_ConnectionClosed, false, false);
    }
}

void IExternizable::UnsubscribeRequest(hx::ErrorID error) {
    UnsubscribeRequestByPeer(error, SerializationContext::GetCurrentRequestingChannel());
}

void IExternizable::UnsubscribeRequestByPeer(hx::ErrorID error, std::int32_t channel) {
    if (repostToWorker(&IExternizable::UnsubscribeRequestByPeer, error, channel)) return;
    OnShutDownChannels(channel, error, false, false);
}

void IExternizable::OnEventSubscribedByPeer(const hx::StatBitArray& mask) {
    WriterLock hold(this);
    AdjustMinimumBitMaskSize(mask.Width());
    if (mask.Height() > 0) mSubscriberMask.AssignUnion(0, mask.Bits(), 0, 1);
    for (IExternizable* child : mChildren) child->OnEventSubscribedByPeer(mask);
}

void IExternizable::OnEventSubscribedByPeer(std::int32_t channel, bool requested) {
    if (channel < 0) return;
    hx::StatBitArray mask;
    {
        WriterLock hold(this);
        AdjustMinimumBitMaskSize(channel + 1);
        mask.Resize(hx::Point(mBitMaskSize.load(), 1));
        mask.Set(channel, 0);
        if (requested) mRequesterMask.Set(channel, 0);
    }
    // The hook runs without this object's lock: an override (the
    // introspector's) may take locks that come before it.
    OnEventSubscribedByPeer(static_cast<const hx::StatBitArray&>(mask));
    if (requested) SubscribeChannelEvents(true);
}

void IExternizable::DisconnectSubscribers() {
    OnShutDownChannels(kAllChannels, hx::sl_DisconnectByOtherUsersRequest, true, true);
}

// ---- both sides -------------------------------------------------------------------------

void IExternizable::OnShutDownChannels(std::int32_t channel, hx::ErrorID error, bool requestUnsubscription,
                                       bool notifySubscribers) {
    detail::KeepCounted keep(this);
    WriterLock hold(this);
    if (channel == kAllChannels || channel == mRequestChannel) mRequestChannel = kNoChannel;
    if (channel == kAllChannels || channel == mSubscribtionChannel) {
        if (notifySubscribers && mRequesterMask.GetSumSetPositions() > 0)
            RemoteInvoke(&IExternizable::OnUnsubscribeEvent, error);
        if (requestUnsubscription && !(mSubscribtionState & NOT_SUBSCRIBED))
            RemoteInvoke(&IExternizable::UnsubscribeRequest, error);
        SetSubscribtionState(NOT_SUBSCRIBED, kNoChannel, false);
        mSubscriberMask.Reset();
        mRequesterMask.Reset();
        mSyncedMask.Reset();
        for (IExternizable* child : mChildren) child->OnShutDownChannels(kAllChannels, error, false, false);
    } else if (HasChannel(mSubscriberMask, channel)) {
        if (notifySubscribers && HasChannel(mRequesterMask, channel))
            RemoteInvoke(AdressLabel(channel), &IExternizable::OnUnsubscribeEvent, error);
        mSubscriberMask.Reset(channel, 0);
        mRequesterMask.Reset(channel, 0);
        mSyncedMask.Reset(channel, 0);
        for (IExternizable* child : mChildren) child->OnShutDownChannels(channel, error, false, false);
    }
    OnShutDownChannels(channel, error);
}

void IExternizable::SetSubscribtionState(SubscribtionState state, std::int32_t channel, bool recursive) {
    WriterLock hold(this);
    mSubscribtionState = state;
    mSubscribtionChannel = channel;
    mStateTime = static_cast<std::int32_t>(std::time(nullptr));
    if (!recursive) return;
    for (IExternizable* child : mChildren) child->SetSubscribtionState(state & ~SUBSCRIPTION_ROOT, channel, true);
}

void IExternizable::AdjustMinimumBitMaskSize(std::int32_t bits) {
    if (mBitMaskSize.load(std::memory_order_acquire) >= bits) return;
    WriterLock hold(this);
    // Tested again under the lock: another thread may have widened the masks
    // meanwhile, and they never shrink.
    if (mBitMaskSize.load(std::memory_order_relaxed) >= bits) return;
    const std::int32_t width = (bits + 63) / 64 * 64;
    ResizeMask(mSubscriberMask, width);
    ResizeMask(mRequesterMask, width);
    ResizeMask(mSyncedMask, width);
    ResizeMask(mSyncScratch, width);
    mBitMaskSize.store(width, std::memory_order_release);
}

int IExternizable::GetNumberSubscribers() const {
    ReaderLock hold(this);
    return mSubscriberMask.GetSumSetPositions();
}

hx::StatBitArray::iterator IExternizable::GetFirstSubscriber() const {
    return hx::StatBitArray::iterator(hx::Point(0, 0), mSubscriberMask.Bits());
}

hx::StatBitArray::iterator IExternizable::GetLastSubscriber() const {
    return hx::StatBitArray::iterator(hx::Point(0, mSubscriberMask.Height()), mSubscriberMask.Bits());
}

bool IExternizable::IsSynchronizedWith(const AdressLabel* label) const { return LabelInMask(label, mSyncedMask); }

bool IExternizable::IsSynchronizedWithAndConnectedBy(const AdressLabel* label) const {
    ReaderLock hold(this);
    return LabelInMask(label, mSyncedMask) && LabelInMask(label, mSubscriberMask);
}

void IExternizable::SetAsSynchronized(const AdressLabel* label, bool incoming) {
    if (!label) return;
    const std::uint32_t attributes = label->mAttributes;
    bool ownChannel;
    if (attributes & (MethodInfo::EVENT | MethodInfo::RESPONSE)) {
        ownChannel = incoming;
    } else if (attributes & MethodInfo::REQUEST) {
        ownChannel = !incoming;
    } else {
        return;
    }
    const std::int32_t destination = label->mDestination;
    std::int32_t width;
    if (destination >= 0) {
        width = destination + 1;
    } else if (label->mSubscribers) {
        width = label->mSubscribers->Width();
    } else {
        return;
    }
    WriterLock hold(this);
    AdjustMinimumBitMaskSize(width);
    mSyncScratch.Reset();
    if (ownChannel) {
        if ((mSubscribtionState & (SUBSCRIPTION_CONFIRMED | SUBSCRIPTION_REQUESTED)) && mSubscribtionChannel >= 0)
            mSyncScratch.Set(mSubscribtionChannel, 0);
    } else {
        mSyncScratch.AssignUnion(0, mSubscriberMask.Bits(), 0, 1);
    }
    if (destination < 0) {
        for (int bit = 0; bit < mSyncScratch.Width(); ++bit) {
            if (mSyncScratch.Get(bit, 0) && !HasChannel(*label->mSubscribers, bit)) mSyncScratch.Reset(bit, 0);
        }
    } else {
        const bool candidate = mSyncScratch.Get(destination, 0);
        mSyncScratch.Reset();
        if (candidate) mSyncScratch.Set(destination, 0);
    }
    mSyncedMask.AssignUnion(0, mSyncScratch.Bits(), 0, 1);
    mSyncScratch.Reset();
}

bool IExternizable::IsWithinRequestContext() {
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    return context && !context->mMethodStack.empty() && context->mMethodStack.back() &&
           (context->mMethodStack.back()->mAttributes & MethodInfo::REQUEST);
}

void IExternizable::SubscribeChannelEvents(bool force) {
    Ptr<RPC_Server> server;
    {
        WriterLock hold(this);
        server = mRpcServer;
        if (!server) {
            if (force && !mSinkEventsConnected) ++mSinkEventsWanted;
            return;
        }
        if (mSinkEventsConnected || !(force || mSinkEventsWanted)) return;
        mSinkEventsConnected = 1;
    }
    // Connecting waits for running emissions, whose slots may wait for this
    // object's lock: it is not held here.
    hx::threading::Lock domain(server->GetDomainLock());
    server->GetAddedSinkConnectorEvent().connect(this, &IExternizable::OnAddedSinkConnector);
    server->GetRemovedSinkConnectorEvent().connect(this, &IExternizable::OnRemovedSinkConnector);
    for (std::int32_t channel : server->GetSinkConnectorChannels()) OnAddedSinkConnector(channel);
}

void IExternizable::OnRPC_ServerAdded(Ptr<RPC_Server> server) {
    {
        WriterLock hold(this);
        mRpcServer = server;
    }
    SubscribeChannelEvents(false);
}

void IExternizable::OnRPC_ServerRemoving() {
    detail::KeepCounted keep(this);
    Ptr<RPC_Server> server;
    bool connected;
    {
        WriterLock hold(this);
        server = mRpcServer;
        connected = server && mSinkEventsConnected;
        if (connected) {
            mSinkEventsConnected = 0;
            mSinkEventsWanted = 1;
        }
    }
    // Disconnecting waits for running emissions: not under this object's lock.
    if (connected) {
        server->GetAddedSinkConnectorEvent().disconnect(this, &IExternizable::OnAddedSinkConnector);
        server->GetRemovedSinkConnectorEvent().disconnect(this, &IExternizable::OnRemovedSinkConnector);
    }
    WriterLock hold(this);
    OnShutDownChannels(kAllChannels, hx::sl_ConnectionClosed, false, false);
    mRpcServer = nullptr;
}

void IExternizable::OnRemovedSinkConnector(std::int32_t channel) {
    OnShutDownChannels(channel, hx::sl_ConnectionClosed, false, true);
}

}  // namespace sl
