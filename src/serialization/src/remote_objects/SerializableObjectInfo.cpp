// Object descriptions: describing an object and its children, the tree
// operations and their events.

#include "remote_objects/SerializableObjectInfo.h"

#include "reflection/Reflection.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"

namespace sl {

using hx::smart_ptr::Ptr;
using hx::threading::WriterLock;

// Builds a tree of descriptions that mirrors a live object and its children, and edits it
// afterwards. Create runs the constructor, which calls Create again for the first child of each
// name and hands the result to AddInstance, so a description has its whole subtree before it
// registers. Adding, renaming and removing first touch mChilds and then call RemoteInvoke, even
// when the map did not change. Teardown leaves the server first and drops the tree last.
const std::uint32_t SerializableObjectInfo::cInCalls = 0;
const std::uint32_t SerializableObjectInfo::cInXmlSize = 1;
const std::uint32_t SerializableObjectInfo::cInBinarySize = 2;
const std::uint32_t SerializableObjectInfo::cOutCalls = 3;
const std::uint32_t SerializableObjectInfo::cOutXmlSize = 4;
const std::uint32_t SerializableObjectInfo::cOutBinarySize = 5;

SL_REFLECTION_BEGIN(SerializableObjectInfo, IExternizable, nullptr)
    SL_REFLECT_METHOD(MethodInfo::EVENT, AddInstance);
    SL_REFLECT_METHOD(MethodInfo::EVENT, RenameInstance);
    SL_REFLECT_METHOD(MethodInfo::EVENT, RemoveInstance);
    SL_REFLECT_METHOD(MethodInfo::EVENT, UpdateFooStatistik);
    SL_REFLECT_METHOD(MethodInfo::EVENT, UpdateXmlContent);
    const std::string& section = TypeInfo::cDefaultSharedSectionName;
    // The six counter indices are statics, so they are entered by address; the data members below
    // use the macro.
    record_.AddProperty<SerializableObjectInfo>(&cInCalls, "cInCalls", section, nullptr);
    record_.AddProperty<SerializableObjectInfo>(&cInXmlSize, "cInXmlSize", section, nullptr);
    record_.AddProperty<SerializableObjectInfo>(&cInBinarySize, "cInBinarySize", section, nullptr);
    record_.AddProperty<SerializableObjectInfo>(&cOutCalls, "cOutCalls", section, nullptr);
    record_.AddProperty<SerializableObjectInfo>(&cOutXmlSize, "cOutXmlSize", section, nullptr);
    record_.AddProperty<SerializableObjectInfo>(&cOutBinarySize, "cOutBinarySize", section, nullptr);
    SL_REFLECT_PROPERTY(mTypeDescr);
    SL_REFLECT_PROPERTY(mChilds);
    SL_REFLECT_PROPERTY(mFooStatistic);
SL_REFLECTION_END()

namespace {

// Hides the calling thread's server for a scope.
class NoServerScope {
public:
    NoServerScope() : mContext(SerializationContext::GetSerializationContext()) {
        // The pushed null server covers the caller's entry, so GetCurrentRPC_Server returns none
        // until the pop. Without a context nothing is pushed, and the destructor pops nothing.
        if (mContext) mContext->PushCurrentRPC_Server(Ptr<RPC_Server>(), true);
    }
    ~NoServerScope() {
        if (mContext) mContext->mRpcServerStack.pop_back();
    }
    NoServerScope(const NoServerScope&) = delete;
    NoServerScope& operator=(const NoServerScope&) = delete;

private:
    SerializationContext* mContext;
};

}  // namespace

SerializableObjectInfo::SerializableObjectInfo(const IExternizable* object, bool whole) {
    if (!object) return;
    // Makes this description the current parent while the child descriptions below are created and
    // registered.
    CurrentObjectScope current(this);
    mTypeDescr = SerializablePropertyInfo::Create(object, whole ? object->GetTypeInfo() : object->PeekTypeInfo());
    // Counted references taken here go after the object's lock: the last of
    // them may end its child, which takes the server's lock first.
    std::vector<Ptr<IExternizable>> held;
    WriterLock hold(object);
    for (IExternizable* child : object->GetChildren()) {
        const std::string name = child->GetObjectName();
        // Skips a repeated name before Create, since AddInstance would keep the first entry but
        // still send an event for the second.
        if (mChilds.count(name)) continue;
        // Fails once the count is zero, and the child is then described from its peeked record
        // only. On success held takes its own reference before DecRef gives this one back, so the
        // count cannot reach zero in between.
        const bool counted = child->IncRefUnlessZero();
        if (counted) {
            held.emplace_back(child);
            child->DecRef();
        }
        AddInstance(name, Create(child, counted));
    }
}

SerializableObjectInfo::~SerializableObjectInfo() {
    disconnect_all();
    // Not under the server's lock: a tree is cleared under the
    // introspector's lock, which is never taken before the server's.
    if (Ptr<RPC_Server> server = GetRpcServer()) server->RemoveObject(this);
    Clear();
}

Ptr<SerializableObjectInfo> SerializableObjectInfo::Create(const IExternizable* object, bool whole) {
    Ptr<SerializableObjectInfo> made;
    {
        NoServerScope hidden;
        made = new SerializableObjectInfo(object, whole);
    }
    // Runs after the scope has ended, so the top description sees the caller's server. For a
    // nested call the enclosing Create's scope is still open, so a child description registers
    // with no server.
    made->RegisterAs(made->GetPath());
    return made;
}

Ptr<SerializableObjectInfo> SerializableObjectInfo::Find(const std::string& name) const {
    auto it = mChilds.find(name);
    if (it != mChilds.end()) return it->second;
    // Depth first: with children a and d, where both a/b/c and d/c exist, Find("c") returns a/b/c,
    // because a's whole subtree is searched before d.
    for (const auto& child : mChilds) {
        if (!child.second) continue;
        if (Ptr<SerializableObjectInfo> found = child.second->Find(name)) return found;
    }
    return Ptr<SerializableObjectInfo>();
}

void SerializableObjectInfo::AddInstance(const std::string& name, Ptr<SerializableObjectInfo> description) {
    mChilds.emplace(name, description);
    RemoteInvoke(&SerializableObjectInfo::AddInstance, name, description);
}

void SerializableObjectInfo::RenameInstance(const std::string& oldName, const std::string& newName) {
    auto old = mChilds.find(oldName);
    if (oldName != newName && old != mChilds.end()) {
        // Keeps the description alive across the erase. Renaming a to b in {a: X, b: Y} leaves {b:
        // X}; only the map key changes, not the description's own name.
        Ptr<SerializableObjectInfo> moved = old->second;
        mChilds.erase(old);
        mChilds[newName] = moved;
    }
    RemoteInvoke(&SerializableObjectInfo::RenameInstance, oldName, newName);
}

void SerializableObjectInfo::RemoveInstance(const std::string& name) {
    // Released after the map is whole again: the description's end may
    // come back into the tree.
    Ptr<SerializableObjectInfo> removed;
    auto it = mChilds.find(name);
    if (it != mChilds.end()) {
        removed = it->second;
        mChilds.erase(it);
    }
    RemoteInvoke(&SerializableObjectInfo::RemoveInstance, name);
}

void SerializableObjectInfo::UpdateFooStatistik(const Statistics&) {}

void SerializableObjectInfo::UpdateXmlContent(const std::string&) {}

void SerializableObjectInfo::Clear() {
    ChildMap gone;
    // Empties mChilds before any child description is released; gone lets them go at the end of
    // the function, so a destructor that comes back here finds an empty map.
    gone.swap(mChilds);
    mFooStatistic.clear();
    mTypeDescr = nullptr;
}

void SerializableObjectInfo::SendUpdate() const {
    for (const auto& child : mChilds) {
        if (child.second) child.second->SendUpdate();
    }
}

}  // namespace sl
