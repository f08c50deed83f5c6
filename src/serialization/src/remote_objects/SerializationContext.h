#pragma once
// What a thread's reflected calls are about. Every layer that enters a
// reflected call (construction, invocation, serialisation, dispatch, remote
// invocation) pushes the object, server, method, requesting channel or
// outgoing message it works on, and pops it on every way out; code further
// down reads them here instead of from its arguments.
//
//     sl::SerializationContext* ctx = sl::SerializationContext::GetSerializationContext();
//     if (ctx) {
//         ctx->PushCurrentObject(this);
//         ...                                  // callees see this object
//         ctx->mObjectStack.pop_back();
//     }
//
// Each thread owns one context; it is never shared by two threads. A thread
// object's thread gets its context when it starts and loses it when its body
// has returned; any other thread gets one at its first lookup and keeps it
// until Exit. Lookups before Init or after Exit find none. Every stack grows
// at its end; pops follow their own pushes on the same thread and are not
// bounds-checked.

#include <cstdint>
#include <utility>
#include <vector>

#include "smart_ptr.h"

namespace sl {

class AdressLabel;
class IExternizable;
class MethodInfo;
class RPC_Server;
class XmlMessage;

class SerializationContext {
public:
    // A server the thread works for, and the local flag: set when the thread's
    // own action opened the entry (a call it sends, a description it makes),
    // clear when a server pushed itself to build its objects or dispatch.
    typedef std::pair<hx::smart_ptr::Ptr<RPC_Server>, bool> RpcServerEntry;

    // The requesting channel read from an empty stack.
    static constexpr std::int32_t kNoChannel = -2;

    std::vector<RpcServerEntry> mRpcServerStack;        // innermost last; a server may be null
    std::vector<const IExternizable*> mObjectStack;     // not owned
    std::vector<const MethodInfo*> mMethodStack;        // not owned
    std::vector<std::int32_t> mRequestingChannelStack;  // channels the dispatched calls came from
    // The pool of outgoing call messages: entry i serves nesting level i; the
    // first mOutgoingMessageDepth entries are in use.
    std::vector<hx::smart_ptr::Ptr<XmlMessage>> mOutgoingMessages;
    std::int32_t mOutgoingMessageDepth;

    SerializationContext();
    // Copies every stack; servers and messages are shared, not duplicated.
    SerializationContext(const SerializationContext& other);
    SerializationContext& operator=(const SerializationContext& other);
    ~SerializationContext();

    // ---- the per-thread registry ----

    // Starts the registry and gives the calling thread its context; a second
    // Init while started only does the latter.
    static void Init();
    // Destroys every context and stops the registry; lookups find none until
    // the next Init, after which each thread gets a fresh context. No thread
    // may be inside a reflected call while it runs.
    static void Exit();
    // The calling thread's context, made on its first lookup; null before
    // Init and after Exit. The common path reads one thread-local slot.
    static SerializationContext* GetSerializationContext();

    // ---- readers of the calling thread's context ----

    // The parent an object being registered takes: null on an empty object
    // stack, the top when the top is not object, null when object is alone,
    // else the element just below the top.
    static IExternizable* GetCurrentParent(const IExternizable* object);
    // The server of the top server entry (a counted reference of its own);
    // null on an empty stack or when the top entry holds none.
    static hx::smart_ptr::Ptr<RPC_Server> GetCurrentRPC_Server();
    // The channel the innermost dispatched call came from; -2 when none.
    static std::int32_t GetCurrentRequestingChannel();

    // ---- operations on a context ----

    void PushCurrentObject(const IExternizable* object);
    // Distance of the topmost occurrence of object from the top of the object
    // stack (0 for the top), or -1 when the stack does not hold it.
    int HasObjectInParentContextStack(const IExternizable* object) const;
    // Pushes (server, local); a null server hides any enclosing one.
    void PushCurrentRPC_Server(hx::smart_ptr::Ptr<RPC_Server> server, bool local);
    // The top of the requesting-channel stack; -2 when it is empty.
    std::int32_t GetRequestingChannel() const;
    // The message of the next nesting level, cleared; the pool keeps it. A
    // thread makes one message per level it ever reaches.
    XmlMessage* PushOutgoingMessage();
    // The same message, carrying label as its address label.
    XmlMessage* PushOutgoingMessage(const AdressLabel* label);
    // Gives the innermost message back to the pool, content and all; at
    // depth 0 it does nothing.
    void PopOutgoingMessage();
};

// A scope guard: pushes an object and a server on the calling thread's
// context for the length of a block, and pops both at its end (exceptions
// included). Destroy it on the thread that made it, in reverse order of the
// other pushes on the same stacks. Without a context it does nothing.
//
//     {
//         sl::IExternizableAndRpcServerContext current(object, true);
//         ...   // objects made here become object's children
//     }
class IExternizableAndRpcServerContext {
public:
    // The object and its own server.
    IExternizableAndRpcServerContext(const IExternizable* object, bool local);
    // The object and the server given.
    IExternizableAndRpcServerContext(const hx::smart_ptr::Ptr<RPC_Server>& server, const IExternizable* object,
                                     bool local);
    ~IExternizableAndRpcServerContext();
    IExternizableAndRpcServerContext(const IExternizableAndRpcServerContext&) = delete;
    IExternizableAndRpcServerContext& operator=(const IExternizableAndRpcServerContext&) = delete;

private:
    SerializationContext* mContext;
};

// A scope guard for the object stack alone: pushes an object on the calling
// thread's context and pops it at the end of the block. Without a context it
// does nothing.
class CurrentObjectScope {
public:
    explicit CurrentObjectScope(const IExternizable* object);
    ~CurrentObjectScope();
    CurrentObjectScope(const CurrentObjectScope&) = delete;
    CurrentObjectScope& operator=(const CurrentObjectScope&) = delete;

private:
    SerializationContext* mContext;
};

// The registry that gives each thread its own context: a map from the full
// thread id to the context, under one recursive lock; each thread finds its
// entry through a thread-local slot, so the map's nodes never move while
// they are in use.
class ThreadSpecificSerializationContext {
public:
    // The slow path of the lookup: registers a context for the calling
    // thread when the registry runs; null when it does not.
    static SerializationContext* GetSerializationContext();
    // The thread-state handler, run on the thread concerned. State 2 (the
    // thread runs) makes the id's context unless it has one, and points the
    // calling thread's slot at it when the id is its own; state 3 (the body
    // has returned) destroys the calling thread's own context and clears its
    // slot. An end notice naming another thread is ignored, since that thread
    // may still use its context; other states do nothing.
    static void ManageThreadStates(unsigned long threadId, int state);
    // Number of registered contexts.
    static std::size_t GetContextCount();
};

}  // namespace sl
