// The per-thread serialization contexts and the registry that hands them out.
// The lookup's common path reads the thread's slot and compares a
// generation: Exit starts a new generation, so a slot filled before it is
// never followed again, and an end notice clears the ending thread's own slot.

#include "remote_objects/SerializationContext.h"

#include <atomic>
#include <map>
#include <mutex>

#include "remote_objects/IExternizable.h"
#include "remote_objects/RPCServer.h"
#include "reflection/XmlMessage.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"

namespace sl {

using hx::smart_ptr::Ptr;
using hx::threading::ThreadObj;

namespace {

typedef std::map<unsigned long, SerializationContext> ContextMap;

struct Registry {
    hx::threading::Lockable lock;
    ContextMap contexts;     // guarded by lock; nodes never move
    bool active = false;     // between Init and Exit; guarded by lock
    bool connected = false;  // the thread-state handler is connected; guarded by lock
};

// Never destroyed: threads may still end during static destruction.
Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

// Init and Exit one after another; taken before the registry lock, and never
// held by the thread-state handler, so (dis)connecting cannot deadlock.
std::mutex gSetupMutex;

std::atomic<unsigned> gGeneration{1};
thread_local SerializationContext* tSlot = nullptr;
thread_local unsigned tSlotGeneration = 0;

unsigned long CurrentThread() { return hx::threading::GetCurrentThreadId(); }

SerializationContext* ValidSlot() {
    SerializationContext* context = tSlot;
    if (context && tSlotGeneration == gGeneration.load(std::memory_order_acquire)) return context;
    return nullptr;
}

// The handler in the exact form of the thread-state signal.
void OnThreadState(unsigned long threadId, ThreadObj::STATE_T state) {
    ThreadSpecificSerializationContext::ManageThreadStates(threadId, state);
}

}  // namespace

// ---- a context ----------------------------------------------------------------

SerializationContext::SerializationContext() : mOutgoingMessageDepth(0) {}

SerializationContext::SerializationContext(const SerializationContext& other) = default;
SerializationContext& SerializationContext::operator=(const SerializationContext& other) = default;
SerializationContext::~SerializationContext() = default;

void SerializationContext::PushCurrentObject(const IExternizable* object) { mObjectStack.push_back(object); }

int SerializationContext::HasObjectInParentContextStack(const IExternizable* object) const {
    const int size = static_cast<int>(mObjectStack.size());
    for (int distance = 0; distance < size; ++distance) {
        if (mObjectStack[size - 1 - distance] == object) return distance;
    }
    return -1;
}

void SerializationContext::PushCurrentRPC_Server(Ptr<RPC_Server> server, bool local) {
    mRpcServerStack.emplace_back(std::move(server), local);
}

std::int32_t SerializationContext::GetRequestingChannel() const {
    return mRequestingChannelStack.empty() ? kNoChannel : mRequestingChannelStack.back();
}

XmlMessage* SerializationContext::PushOutgoingMessage() {
    const std::size_t level = static_cast<std::size_t>(mOutgoingMessageDepth);
    if (mOutgoingMessages.size() <= level) mOutgoingMessages.push_back(Ptr<XmlMessage>(new XmlMessage));
    XmlMessage* message = mOutgoingMessages[level].get();
    message->Clear();
    ++mOutgoingMessageDepth;
    return message;
}

XmlMessage* SerializationContext::PushOutgoingMessage(const AdressLabel* label) {
    XmlMessage* message = PushOutgoingMessage();
    message->SetAdressLabel(label);
    return message;
}

void SerializationContext::PopOutgoingMessage() {
    if (mOutgoingMessageDepth > 0) --mOutgoingMessageDepth;
}

// ---- readers of the calling thread's context ------------------------------------

IExternizable* SerializationContext::GetCurrentParent(const IExternizable* object) {
    const SerializationContext* context = GetSerializationContext();
    if (!context || context->mObjectStack.empty()) return nullptr;
    const std::vector<const IExternizable*>& stack = context->mObjectStack;
    const IExternizable* parent = nullptr;
    if (stack.back() != object) {
        parent = stack.back();
    } else if (stack.size() > 1) {
        parent = stack[stack.size() - 2];
    }
    // The stack holds const pointers only because const members (Serialize)
    // push their object too; the parent itself is a live, mutable object.
    return const_cast<IExternizable*>(parent);
}

Ptr<RPC_Server> SerializationContext::GetCurrentRPC_Server() {
    const SerializationContext* context = GetSerializationContext();
    if (!context || context->mRpcServerStack.empty()) return Ptr<RPC_Server>();
    return context->mRpcServerStack.back().first;
}

std::int32_t SerializationContext::GetCurrentRequestingChannel() {
    const SerializationContext* context = GetSerializationContext();
    return context ? context->GetRequestingChannel() : kNoChannel;
}

// ---- the scope guard ------------------------------------------------------------

IExternizableAndRpcServerContext::IExternizableAndRpcServerContext(const IExternizable* object, bool local)
    : mContext(SerializationContext::GetSerializationContext()) {
    if (!mContext) return;
    mContext->PushCurrentObject(object);
    mContext->PushCurrentRPC_Server(object ? object->mRpcServer : Ptr<RPC_Server>(), local);
}

IExternizableAndRpcServerContext::IExternizableAndRpcServerContext(const Ptr<RPC_Server>& server,
                                                                   const IExternizable* object, bool local)
    : mContext(SerializationContext::GetSerializationContext()) {
    if (!mContext) return;
    mContext->PushCurrentObject(object);
    mContext->PushCurrentRPC_Server(server, local);
}

IExternizableAndRpcServerContext::~IExternizableAndRpcServerContext() {
    if (!mContext) return;
    mContext->mObjectStack.pop_back();
    mContext->mRpcServerStack.pop_back();
}

// ---- the registry -----------------------------------------------------------------

SerializationContext* SerializationContext::GetSerializationContext() {
    if (SerializationContext* context = ValidSlot()) return context;
    return ThreadSpecificSerializationContext::GetSerializationContext();
}

SerializationContext* ThreadSpecificSerializationContext::GetSerializationContext() {
    ManageThreadStates(CurrentThread(), ThreadObj::STATE_RUNNING);
    return ValidSlot();
}

void ThreadSpecificSerializationContext::ManageThreadStates(unsigned long threadId, int state) {
    Registry& registry = TheRegistry();
    const bool self = threadId == CurrentThread();
    if (state == ThreadObj::STATE_RUNNING) {
        hx::threading::Lock guard(registry.lock);
        if (!registry.active) return;
        SerializationContext& context = registry.contexts[threadId];
        if (self) {
            tSlot = &context;
            tSlotGeneration = gGeneration.load(std::memory_order_acquire);
        }
    } else if (state == ThreadObj::STATE_ENDED && self) {
        ContextMap::node_type ended;
        {
            hx::threading::Lock guard(registry.lock);
            tSlot = nullptr;
            const ContextMap::iterator it = registry.contexts.find(threadId);
            if (it != registry.contexts.end()) ended = registry.contexts.extract(it);
        }
        // The context dies here, outside the lock: releasing its servers and
        // messages may run arbitrary destructors.
    }
}

std::size_t ThreadSpecificSerializationContext::GetContextCount() {
    Registry& registry = TheRegistry();
    hx::threading::Lock guard(registry.lock);
    return registry.contexts.size();
}

void SerializationContext::Init() {
    std::lock_guard<std::mutex> setup(gSetupMutex);
    Registry& registry = TheRegistry();
    bool connect;
    {
        hx::threading::Lock guard(registry.lock);
        registry.active = true;
        connect = !registry.connected;
        registry.connected = true;
    }
    // Outside the registry lock: the signal calls the handler under its own lock.
    if (connect) hx::threading::GetThreadEvent().connect(&OnThreadState);
    ThreadSpecificSerializationContext::ManageThreadStates(CurrentThread(), ThreadObj::STATE_RUNNING);
}

void SerializationContext::Exit() {
    std::lock_guard<std::mutex> setup(gSetupMutex);
    Registry& registry = TheRegistry();
    ContextMap dropped;
    bool disconnect;
    {
        hx::threading::Lock guard(registry.lock);
        if (!registry.active) return;
        registry.active = false;
        // Every slot filled so far now points nowhere.
        gGeneration.fetch_add(1, std::memory_order_acq_rel);
        tSlot = nullptr;
        dropped.swap(registry.contexts);
        disconnect = registry.connected;
        registry.connected = false;
    }
    if (disconnect) hx::threading::GetThreadEvent().disconnect(&OnThreadState);
    // The contexts die here, outside the registry lock.
}

CurrentObjectScope::CurrentObjectScope(const IExternizable* object)
    : mContext(SerializationContext::GetSerializationContext()) {
    if (mContext) mContext->PushCurrentObject(object);
}

CurrentObjectScope::~CurrentObjectScope() {
    if (mContext) mContext->mObjectStack.pop_back();
}

}  // namespace sl
