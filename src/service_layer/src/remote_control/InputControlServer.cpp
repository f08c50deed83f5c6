/*
 * Carries out input requests on the controlled machine, behind two conditions: calls from a peer
 * are refused, by name in AcceptsCallFrom and again inside the methods that create or inject, and
 * local calls inject only while remote control is allowed. The permission starts out false and
 * changes under the object's write lock, while injection holds the read lock. Objects come about
 * in two ways: LocalCreate keeps one shared instance until LocalDestroy, and Create finds or makes
 * a named one that holds a counted pointer to itself until Destroy.
 */
#include "remote_control/InputControlServer.h"

#include <utility>

#include "FullLog.h"
#include "remote_objects/ObjectRepository.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "threading/Lockable.h"

namespace service {
namespace remote_control {

using service_layer::InputEvents;

namespace {

// The shared server and the lock that serialises its making and dropping.
struct SharedInputControlServer {
    hx::smart_ptr::Ptr<InputControlServer> mServer;
    hx::threading::Lockable mLock;
};

SharedInputControlServer& Shared() {
    // Allocated and never deleted, so the lock and the pointer remain valid for code that runs
    // late at exit. The language makes the initialisation happen once even when threads race for
    // it.
    static SharedInputControlServer* shared = new SharedInputControlServer;
    return *shared;
}

// True (after the log line) when the calling thread is running a call that
// a peer sent through an RPC server.
bool RefusedForPeer(const char* method) {
    const std::int32_t channel = sl::SerializationContext::GetCurrentRequestingChannel();
    if (channel == sl::SerializationContext::kNoChannel) return false;
    HX_LOG(hx::LogError) << "input control: refused '" << method << "' from channel " << channel
                         << ", only local callers may steer this desktop" << std::endl;
    return true;
}

}  // namespace

SL_REFLECTION_BEGIN(service::remote_control::InputControlServer, service::remote_control::InputControlRMI, nullptr)
    record_.AddMethod(sl::MethodInfo::REQUEST, &InputControlServer::Create, "Create",
                      sl::TypeInfo::cDefaultSharedSectionName, nullptr);
    // Destroy is not virtual and Create is static, so the entries of the base class name the base
    // versions, which do nothing; these entries name the ones below.
    record_.AddMethod(sl::MethodInfo::REQUEST, static_cast<void (InputControlServer::*)()>(&InputControlServer::Destroy),
                      "Destroy", sl::TypeInfo::cDefaultSharedSectionName, nullptr);
SL_REFLECTION_END()

InputControlServer::InputControlServer() : mRemoteControlAllowed(false), mShowingOwnMouse(false) {}

InputControlServer::InputControlServer(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name)
    : InputControlRMI(server, name), mRemoteControlAllowed(false), mShowingOwnMouse(false) {}

InputControlServer::~InputControlServer() {
    disconnect_all();
    {
        // The write lock waits for injections that still run under the read lock before the
        // permission falls.
        hx::threading::WriterLock hold(this);
        mRemoteControlAllowed.store(false, std::memory_order_release);
    }
    mShowingOwnMouse.store(false, std::memory_order_release);
    mSelfReference = hx::smart_ptr::Ptr<InputControlServer>();
}

hx::smart_ptr::Ptr<InputControlServer> InputControlServer::LocalCreate(applicationsharing::IDesktopSwitching* switching) {
    SharedInputControlServer& shared = Shared();
    hx::threading::Lock lock(shared.mLock);
    // Only the call that makes the object passes switching on; later calls return the existing
    // object whatever they are given.
    if (!shared.mServer) {
        shared.mServer = hx::smart_ptr::Ptr<InputControlServer>(CreateServer(switching, true));
        // The shared pointer keeps the object alive already; a self reference would keep it alive
        // beyond LocalDestroy.
        shared.mServer->mSelfReference = hx::smart_ptr::Ptr<InputControlServer>();
    }
    return shared.mServer;
}

void InputControlServer::LocalDestroy() {
    // Declared before the lock and therefore destroyed after it: if this was the last pointer, the
    // server's destructor runs with the shared lock already free.
    hx::smart_ptr::Ptr<InputControlServer> dropped;
    SharedInputControlServer& shared = Shared();
    hx::threading::Lock lock(shared.mLock);
    // Leaves the shared pointer empty, so the next LocalCreate makes a new server, while callers
    // that still hold the old one keep it alive.
    dropped = std::move(shared.mServer);
    HX_LOG(hx::LogVerbose) << "input-control server released" << std::endl;
}

hx::smart_ptr::Ptr<InputControlServer> InputControlServer::LocalGet() {
    SharedInputControlServer& shared = Shared();
    hx::threading::Lock lock(shared.mLock);
    return shared.mServer;
}

InputControlServer* InputControlServer::CreateServer(applicationsharing::IDesktopSwitching*, bool) {
    return new InputControlServer_unix();
}

InputControlRMI* InputControlServer::Create(const std::string& name, bool) {
    if (RefusedForPeer("Create")) return nullptr;
    const hx::smart_ptr::Ptr<sl::RPC_Server> server = sl::SerializationContext::GetCurrentRPC_Server();
    if (server) {
        hx::threading::Lock lock(server->GetDomainLock());
        if (const sl::ObjectRepository* repository = server->GetObjectRepository()) {
            hx::threading::ReaderLock read(repository);
            // An object of that name is returned when it is any kind of InputControlRMI. With
            // another type the cast gives null, and a new server is made as if nothing had been
            // found.
            if (InputControlRMI* found = dynamic_cast<InputControlRMI*>(repository->GetIExternizableInstance(name)))
                return found;
        }
    }
    InputControlServer_unix* made = new InputControlServer_unix(server, name);
    // Only a raw pointer goes back to the caller, so this reference is what keeps the new object
    // alive until Destroy gives it up.
    made->mSelfReference = hx::smart_ptr::Ptr<InputControlServer>(made);
    return made;
}

void InputControlServer::Destroy() {
    // The reference is moved into a local first, because dropping it may delete this object, and
    // the member with it. Nothing touches the object after that.
    if (mSelfReference.get() == this) {
        // The last outside reference now ends the object.
        const hx::smart_ptr::Ptr<InputControlServer> self = std::move(mSelfReference);
        return;
    }
    // With no counted pointer at all, the object is deleted directly. The shared server has no
    // self reference but is counted by the shared pointer, so it falls through to the refusal.
    if (GetRefCount() == 0) {
        delete this;
        return;
    }
    HX_LOG(hx::LogError) << "input control: Destroy of '" << GetPath()
                         << "' refused, counted pointers still hold it" << std::endl;
}

hx::ErrorID InputControlServer::AllowRemoteControl() {
    hx::threading::WriterLock hold(this);
    mRemoteControlAllowed.store(true, std::memory_order_release);
    return hx::NoError;
}

hx::ErrorID InputControlServer::DenyRemoteControl() {
    hx::threading::WriterLock hold(this);
    // The old value decides, so a second denial releases nothing. The flag is cleared before the
    // release, and the write lock keeps new injections out until both are done.
    if (mRemoteControlAllowed.exchange(false, std::memory_order_acq_rel)) InputEvents::ReleaseInjected();
    return hx::NoError;
}

bool InputControlServer::AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const {
    const std::string& name = method->mFuncName;
    // Refuses these four by name whatever the channel; other methods are left to the base class to
    // decide.
    if (name == "ControlKeyboardRequest" || name == "ControlMouseRequest" || name == "Create" || name == "Destroy") {
        HX_LOG(hx::LogError) << "input control: refused '" << name << "' from channel " << channel
                             << ", only local callers may steer this desktop" << std::endl;
        return false;
    }
    return InputControlRMI::AcceptsCallFrom(method, channel);
}

// The requests hold the object's lock for reading while they inject, so that
// DenyRemoteControl (a writer) lets go of held input only after every
// injection it allowed has ended.
void InputControlServer_unix::ControlKeyboardRequest(unsigned long long, unsigned int, bool pressed,
                                                     unsigned int unicode, unsigned int keysym) {
    if (RefusedForPeer("ControlKeyboardRequest")) return;
    hx::threading::ReaderLock hold(this);
    // The permission is read under the read lock, so it cannot be withdrawn between this test and
    // the end of the injection. The id and the key value are ignored; keysym and unicode choose
    // the key.
    if (IsRemoteControlAllowed()) InputEvents::PressKey(keysym, unicode, pressed);
}

void InputControlServer_unix::ControlMouseRequest(unsigned long long, InputEvents::MODIFIERS modifiers,
                                                  hx::Point position, short wheel) {
    if (RefusedForPeer("ControlMouseRequest")) return;
    hx::threading::ReaderLock hold(this);
    if (IsRemoteControlAllowed()) InputEvents::SetCurrentMousePos(modifiers, position, static_cast<std::int16_t>(wheel));
}

}  // namespace remote_control
}  // namespace service
