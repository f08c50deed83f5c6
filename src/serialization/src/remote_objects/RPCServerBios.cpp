// The basic methods of every RPC server: naming prefix, type and instance
// queries, remote log lines with their forwarding, and the receive handlers
// that do nothing.

#include "remote_objects/RPCServerBios.h"

#include <algorithm>
#include <cstdio>

#include "ErrorID2String.h"
#include "ManagerState.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "unix/BasicService.h"

namespace sl {

using hx::smart_ptr::Ptr;

// The constructor passes this string to IExternizable, so a Bios object built during static
// initialization of another source file could read it before it is constructed.
const std::string RPCServerBios::BiosSingletonInstanceName = "RpcServer";
const std::map<std::int32_t, std::string>* const RPCServerBios::cZeltoErrorIDs = &hx::ErrorID2String();
const unsigned int RPCServerBios::RPC_EXCEPTION = hx::LogException;
const unsigned int RPCServerBios::RPC_ERROR = hx::LogError;
const unsigned int RPCServerBios::RPC_WARNING = hx::LogWarning;
const unsigned int RPCServerBios::RPC_PROFILE = hx::LogProfile;
const unsigned int RPCServerBios::RPC_INFO = hx::LogInfo;
const unsigned int RPCServerBios::RPC_VERBOSE = hx::LogVerbose;

SL_REFLECTION_BEGIN(RPCServerBios, IExternizable,
                    "RPCServerBios implements basic methods, that are always supported by any RPC_Server.")
    SL_REFLECT_METHOD(MethodInfo::REQUEST, RequestNamingPrefix);
    SL_REFLECT_METHOD(MethodInfo::RESPONSE, ResponseNamingPrefix);
    SL_REFLECT_METHOD(MethodInfo::REQUEST, RequestHasType);
    SL_REFLECT_METHOD(MethodInfo::RESPONSE, ResponseHasType);
    SL_REFLECT_METHOD(MethodInfo::REQUEST, RequestHasInstance);
    SL_REFLECT_METHOD(MethodInfo::RESPONSE, ResponseHasInstance);
    SL_REFLECT_METHOD(MethodInfo::REQUEST, Write2Log);
    // Registered as a response although its name says event.
    SL_REFLECT_METHOD(MethodInfo::RESPONSE, MissingDestinationEvent);
    SL_REFLECT_METHOD(8, Ping);
    SL_REFLECT_PROPERTY(mApplicationInfo);
    SL_REFLECT_PROPERTY(mVersionInformation);
    const std::string& section = TypeInfo::cDefaultSharedSectionName;
    // The statics are registered by hand with the address of the variable itself; for this one
    // that is the address of a pointer to the map, not of the map.
    record_.AddProperty<RPCServerBios>(&cZeltoErrorIDs, "cZeltoErrorIDs", section, nullptr);
    record_.AddProperty<RPCServerBios>(&RPC_EXCEPTION, "RPC_EXCEPTION", section, nullptr);
    record_.AddProperty<RPCServerBios>(&RPC_ERROR, "RPC_ERROR", section, nullptr);
    record_.AddProperty<RPCServerBios>(&RPC_WARNING, "RPC_WARNING", section, nullptr);
    record_.AddProperty<RPCServerBios>(&RPC_PROFILE, "RPC_PROFILE", section, nullptr);
    record_.AddProperty<RPCServerBios>(&RPC_INFO, "RPC_INFO", section, nullptr);
    record_.AddProperty<RPCServerBios>(&RPC_VERBOSE, "RPC_VERBOSE", section, nullptr);
    record_.AddProperty<RPCServerBios>(&BiosSingletonInstanceName, "BiosSingletonInstanceName", section, nullptr);
    SL_REFLECT_PROPERTY(mZeltoApplicationInitReady);
    SL_REFLECT_METHOD(MethodInfo::EVENT, OnZeltoApplicationInitReady);
SL_REFLECTION_END()

RPCServerBios::RPCServerBios()
    : IExternizable(BiosSingletonInstanceName), mVersionInformation(4, 0), mZeltoApplicationInitReady(false) {
    unsigned major = 0, minor = 0, release = 0, build = 0;
    hx::basic_service::LoadVersionInformation(mApplicationInfo, major, minor, release, build, 0);
    mVersionInformation[3] = static_cast<int>(major);
    mVersionInformation[2] = static_cast<int>(minor);
    mVersionInformation[1] = static_cast<int>(release);
    mVersionInformation[0] = static_cast<int>(build);
}

RPCServerBios::~RPCServerBios() {
    disconnect_all();
    // The log event is process-wide and outlives this object. The slot has to be gone before
    // mWritten and its mutex are destroyed, because forwardLogLine uses both.
    RedirectLog(false);
}

std::string RPCServerBios::PrefixFromId(std::int32_t id) { return "c" + std::to_string(id); }

bool RPCServerBios::AcceptsCallFrom(const MethodInfo*, std::int32_t) const { return true; }

// The caller passes no id. Its channel is the top of the requesting-channel stack, so in nested
// calls the innermost caller counts; channel 5 is answered with "c5".
void RPCServerBios::RequestNamingPrefix() {
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    // Answered only while a server dispatches a received call.
    if (!context || context->mRpcServerStack.empty() || context->mRpcServerStack.back().second) return;
    const std::int32_t channel =
        context->mRequestingChannelStack.empty() ? kNoChannel : context->mRequestingChannelStack.back();
    RemoteInvoke(&RPCServerBios::ResponseNamingPrefix, PrefixFromId(channel));
}

// An answer goes out in every case, with found false when there is no server or type repository.
// The name is sent back so that the peer can match answer and question.
void RPCServerBios::RequestHasType(const std::string& typeName) {
    bool found = false;
    if (Ptr<RPC_Server> server = GetRpcServer()) {
        // Declared after server, so the lock is released before the reference that keeps its owner
        // alive, and both are gone before the answer is sent.
        hx::threading::Lock hold(server->GetDomainLock());
        const Ptr<TypeRepository>& types = server->GetTypeRepository();
        if (types) {
            auto it = types->find(typeName);
            found = it != types->end();
        }
    }
    RemoteInvoke(&RPCServerBios::ResponseHasType, typeName, found);
}

void RPCServerBios::RequestHasInstance(const std::string& path) {
    bool found = false;
    // This text reaches the peer only when there is no server or repository; otherwise the
    // repository's own result replaces it.
    std::string xmlType = "unknown object";
    if (Ptr<RPC_Server> server = GetRpcServer()) {
        hx::threading::Lock hold(server->GetDomainLock());
        if (const ObjectRepository* repository = server->GetObjectRepository()) {
            found = repository->GetIExternizableInstance(path) != nullptr;
            hx::threading::ReaderLock read(repository);
            xmlType = repository->GetXmlTypeOfObject(path);
        }
    }
    RemoteInvoke(&RPCServerBios::ResponseHasInstance, path, xmlType, found);
}

std::string RPCServerBios::SanitizePeerText(const std::string& text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxLogText));
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are copied; as negative chars
    // they would pass the c < 0x20 test and be escaped.
    for (unsigned char c : text) {
        char escaped[8];
        const char* piece = escaped;
        if (c == '\r') {
            piece = "\\r";
        } else if (c == '\n') {
            piece = "\\n";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c == '\\') {
            // Doubled so that a backslash and n typed by the peer stay distinguishable from an
            // escaped newline.
            piece = "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        } else {
            escaped[0] = static_cast<char>(c);
            escaped[1] = '\0';
        }
        const std::size_t length = std::char_traits<char>::length(piece);
        // The limit counts escaped bytes and is tested before appending, so no escape is split:
        // with 4094 bytes written, a 0x01 needs four more ("\x01") and ends the text there.
        if (out.size() + length > kMaxLogText) break;
        out.append(piece, length);
    }
    return out;
}

void RPCServerBios::Write2Log(hx::LOGGING_LEVEL level, const std::string& text) {
    const std::string body =
        PrefixFromId(SerializationContext::GetCurrentRequestingChannel()) + ":" + SanitizePeerText(text);
    int written;
    std::string line;
    // The level comes from the peer and may match no enumerator, hence the cast and the default
    // case. A level 2 line "disk full" from channel 3 becomes "(unknown log id 2): c3:disk full",
    // logged as an error.
    switch (static_cast<int>(level)) {
        case hx::LogException:
        case hx::LogError:
        case hx::LogProfile:
            written = level;
            line = body;
            break;
        case hx::LogInfo:
        case hx::LogVerbose:
            return;
        default:
            // Level 2 too: the peer's warning level has no line of its own.
            written = hx::LogError;
            line = "(unknown log id " + std::to_string(static_cast<int>(level)) + "): " + body;
            break;
    }
    {
        // Remembered so that the forwarding never sends it back.
        std::lock_guard<std::mutex> g(mWrittenMutex);
        // Must precede the logging below, since the hook looks the line up here. Entries are added
        // even while forwarding is off, when nothing takes them out, so the oldest are dropped
        // beyond 64.
        mWritten.push_back(line);
        while (mWritten.size() > 64) mWritten.pop_front();
    }
    // Written after the mutex is released: forwardLogLine locks the same non-recursive mutex and
    // may run from within this statement.
    HX_LOG(written) << line << std::endl;
}

void RPCServerBios::SendWrite2Log(hx::LOGGING_LEVEL level, const std::string& text) {
    RemoteInvoke(&RPCServerBios::Write2Log, level, text);
}

void RPCServerBios::forwardLogLine(hx::LOGGING_LEVEL level, const std::string& text) {
    {
        std::lock_guard<std::mutex> g(mWrittenMutex);
        for (auto it = mWritten.begin(); it != mWritten.end(); ++it) {
            // A substring test, so the entry is still found if the log puts other text around it.
            // Erasing it makes one entry hold back one line only.
            if (text.find(*it) != std::string::npos) {
                mWritten.erase(it);
                return;
            }
        }
    }
    // Sent without the mutex, so that a line logged on the way can enter this method again.
    SendWrite2Log(level, text);
}

void RPCServerBios::RedirectLog(bool on) {
    hx::LogEvent& event = hx::FullLog::GetLogEvent();
    // Disconnecting first, even when turning on, keeps repeated RedirectLog(true) calls at one
    // connection and thus one copy of each line.
    event.disconnect(this, &RPCServerBios::forwardLogLine);
    if (on) event.connect(this, &RPCServerBios::forwardLogLine);
}

void RPCServerBios::OnZeltoApplicationInitReady(bool ready) {
    hx::threading::WriterLock hold(this);
    mZeltoApplicationInitReady = ready;
}

// The empty handlers still need definitions: the class record registers them, and the requests
// above pass their addresses to RemoteInvoke to name the answer.
void RPCServerBios::ResponseNamingPrefix(const std::string&) {}

void RPCServerBios::ResponseHasType(const std::string&, bool) {}

void RPCServerBios::ResponseHasInstance(const std::string&, const std::string&, bool) {}

void RPCServerBios::MissingDestinationEvent(const std::string&, const std::string&, hx::ErrorID) {}

// Sends nothing back, so two servers pinging each other start no endless exchange.
void RPCServerBios::Ping() {}

}  // namespace sl
