#pragma once
// service::remote_control::InputControlServer: the process-wide object that
// decides whether a peer may inject input into this desktop. So far only its
// shared instance exists: made by LocalCreate, dropped by LocalDestroy when
// the service layer is released; the input decisions come with the remote
// control.

#include "smart_ptr.h"

namespace service {
namespace applicationsharing {
class IDesktopSwitching;
}

namespace remote_control {

class InputControlServer : public virtual hx::smart_ptr::Obj {
public:
    InputControlServer() {}
    ~InputControlServer() override {}

    // The shared server, made on the first call; the desktop switching is
    // not used on this platform.
    static hx::smart_ptr::Ptr<InputControlServer> LocalCreate(applicationsharing::IDesktopSwitching* switching = nullptr);
    // Drops the process's reference under the shared lock; the server goes
    // when nobody else holds it.
    static void LocalDestroy();
    // The shared server, or null; never makes one.
    static hx::smart_ptr::Ptr<InputControlServer> LocalGet();
};

}  // namespace remote_control
}  // namespace service
