#include "remote_control/InputControlServer.h"

#include <utility>

#include "FullLog.h"
#include "threading/Lockable.h"

namespace service {
namespace remote_control {

namespace {

// The shared server and the lock that serialises its making and dropping.
struct SharedInputControlServer {
    hx::smart_ptr::Ptr<InputControlServer> mServer;
    hx::threading::Lockable mLock;
};

SharedInputControlServer& Shared() {
    static SharedInputControlServer* shared = new SharedInputControlServer;
    return *shared;
}

}  // namespace

hx::smart_ptr::Ptr<InputControlServer> InputControlServer::LocalCreate(applicationsharing::IDesktopSwitching*) {
    SharedInputControlServer& shared = Shared();
    hx::threading::Lock lock(shared.mLock);
    if (!shared.mServer) shared.mServer = hx::smart_ptr::Ptr<InputControlServer>(new InputControlServer);
    return shared.mServer;
}

void InputControlServer::LocalDestroy() {
    hx::smart_ptr::Ptr<InputControlServer> dropped;
    SharedInputControlServer& shared = Shared();
    hx::threading::Lock lock(shared.mLock);
    dropped = std::move(shared.mServer);
    HX_LOG(hx::LogVerbose) << "input-control server released" << std::endl;
}

hx::smart_ptr::Ptr<InputControlServer> InputControlServer::LocalGet() {
    SharedInputControlServer& shared = Shared();
    hx::threading::Lock lock(shared.mLock);
    return shared.mServer;
}

}  // namespace remote_control
}  // namespace service
