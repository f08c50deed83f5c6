// The reflected property store: its record, the announcing setters and the
// write rule for peers.

#include "remote_objects/ExternizableMapPropertyStore.h"

#include "FullLog.h"
#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"

namespace sl {

// Shared by every store in the process and atomic, so events that run on different threads are
// counted without a lock.
std::atomic<unsigned long> ExternizableMapPropertyStore::gOnSetStringPropertyCalls{0};
std::atomic<unsigned long> ExternizableMapPropertyStore::gOnSetIntPropertyCalls{0};

// ISO 8859-1 text, 167 bytes.
SL_REFLECTION_BEGIN(ExternizableMapPropertyStore, IExternizable,
                    "Property Store zum Speichern, \xDC"
                    "bertragen und Auslesen von Key-Value Paaren. \n"
                    "Unterst\xFC"
                    "tzt Ints und Strings. ACHTUNG: bin\xE4"
                    "re / Pointer-Properties werden nicht \xFC"
                    "bertragen")
    SL_REFLECT_METHOD(MethodInfo::ANY_CHANNEL, SetStringProperty);
    SL_REFLECT_METHOD(MethodInfo::ANY_CHANNEL, SetIntProperty);
    // The EVENT attribute makes AcceptsCallFrom refuse these calls from a peer, unless they come
    // over the channel of this object's own requested or confirmed subscription.
    SL_REFLECT_METHOD(MethodInfo::EVENT, OnSetStringProperty);
    SL_REFLECT_METHOD(MethodInfo::EVENT, OnSetIntProperty);
    SL_REFLECT_PROPERTY(mStringProperties);
    SL_REFLECT_PROPERTY(mIntProperties);
SL_REFLECTION_END()

bool ExternizableMapPropertyStore::SetPropertyAsString(const std::string& name, const std::string& value,
                                                       bool force) {
    // The qualified call reaches the base store instead of this override. A refused write returns
    // here, before anything is announced.
    if (!MapPropertyStore::SetPropertyAsString(name, value, force)) return false;
    // Announced after the store has changed, so a handler that reads the property back sees the
    // new value.
    AllInvoke(&ExternizableMapPropertyStore::OnSetStringProperty, name, value);
    return true;
}

bool ExternizableMapPropertyStore::SetPropertyAsInt(const std::string& name, std::int32_t value, bool force) {
    if (!MapPropertyStore::SetPropertyAsInt(name, value, force)) return false;
    AllInvoke(&ExternizableMapPropertyStore::OnSetIntProperty, name, static_cast<int>(value));
    return true;
}

void ExternizableMapPropertyStore::SetStringProperty(const std::string& name, const std::string& value) {
    // Peers are checked here because the forced write below no longer depends on the caller's
    // rights.
    if (dispatchedFromPeer("SetStringProperty") && !peerMayWrite(name)) return;
    SetPropertyAsString(name, value, true);
}

void ExternizableMapPropertyStore::SetIntProperty(const std::string& name, int value) {
    if (dispatchedFromPeer("SetIntProperty") && !peerMayWrite(name)) return;
    SetPropertyAsInt(name, value, true);
}

void ExternizableMapPropertyStore::OnSetStringProperty(const std::string&, const std::string&) {
    ++gOnSetStringPropertyCalls;
}

void ExternizableMapPropertyStore::OnSetIntProperty(const std::string&, int) { ++gOnSetIntPropertyCalls; }

// The requesting channel alone is not enough: in-process code may call a setter while some other
// peer message is being handled. So the innermost object and method on this thread's stacks must
// match too. The text in method must equal the registered mFuncName, or a peer's call would pass
// as a local one.
bool ExternizableMapPropertyStore::dispatchedFromPeer(const char* method) const {
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    if (!context || context->GetRequestingChannel() == SerializationContext::kNoChannel) return false;
    if (context->mObjectStack.empty() || context->mObjectStack.back() != this) return false;
    return !context->mMethodStack.empty() && context->mMethodStack.back() &&
           context->mMethodStack.back()->mFuncName == method;
}

bool ExternizableMapPropertyStore::peerMayWrite(const std::string& name) const {
    // Without a colon, find gives npos and the whole name is compared. "public_wr:a:b" and
    // "public_wr" pass; "public_wrx:a" and an empty name are refused.
    if (name.substr(0, name.find(':')) == "public_wr") return true;
    // The setter then returns normally, so LocalInvoke still reports NoError and the refusal shows
    // in this log line.
    HX_LOG_THIS(hx::LogWarning, this) << "refused a peer's write of the property '" << name << "' on '" << GetPath()
                                      << "'" << std::endl;
    return false;
}

}  // namespace sl
