#pragma once
// service::remote_control::InputControlServer: the process-wide object that
// holds the local decisions of input control: whether a peer may inject
// keyboard and mouse input into this desktop (mRemoteControlAllowed) and
// whether the local pointer is being shown to the peers (mShowingOwnMouse,
// written by the shared own pointer). It is the implementation side of the
// reflected InputControlRMI; its platform class injects the two requests
// through InputEvents while remote control is allowed.
//
// One shared server exists per process: made by LocalCreate, dropped by
// LocalDestroy when the service layer is released. The system creates no
// RPC server, and the reflected paths that would let a peer steer this
// desktop or make servers (the two requests, Create and Destroy) are
// refused with a log line when a call arrives through one: only local
// callers reach them.

#include <atomic>
#include <string>

#include "ErrorID.h"
#include "remote_control/InputControlRMI.h"

namespace service {
namespace applicationsharing {
class IDesktopSwitching;
}

namespace remote_control {

class InputControlServer : public InputControlRMI {
    SL_REFLECTED_CLASS()

    InputControlServer();
    // Named name; registered with server when it is not null.
    InputControlServer(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name);
    ~InputControlServer() override;

    // The shared server, made on the first call; the desktop switching is
    // not used on this platform.
    static hx::smart_ptr::Ptr<InputControlServer> LocalCreate(applicationsharing::IDesktopSwitching* switching = nullptr);
    // Drops the process's reference under the shared lock; the server goes
    // when nobody else holds it.
    static void LocalDestroy();
    // The shared server, or null; never makes one.
    static hx::smart_ptr::Ptr<InputControlServer> LocalGet();
    // A new server of this platform (no name, no RPC server); both
    // arguments are not used on this platform.
    static InputControlServer* CreateServer(applicationsharing::IDesktopSwitching* switching, bool flag);
    // The object registered as name with the calling thread's RPC server,
    // or a new server under name that keeps itself alive until Destroy.
    // Refused (null) when a peer's call asks for it.
    static InputControlRMI* Create(const std::string& name, bool flag);

    void ControlKeyboardRequest(unsigned long long id, unsigned int keyval, bool pressed, unsigned int unicode,
                                unsigned int keysym) override = 0;
    void ControlMouseRequest(unsigned long long id, service_layer::InputEvents::MODIFIERS modifiers,
                             hx::Point position, short wheel) override = 0;
    // Lets go of the self-reference Create made; an object without one
    // that no counted pointer holds is deleted, one that others hold stays
    // (deleting it would pull it from under them).
    virtual void Destroy();
    // Allow and deny injection; always NoError. Denying what was allowed
    // lets go of every key and button the injection still holds.
    virtual hx::ErrorID AllowRemoteControl();
    virtual hx::ErrorID DenyRemoteControl();

    bool IsRemoteControlAllowed() const { return mRemoteControlAllowed.load(std::memory_order_acquire); }

    hx::smart_ptr::Ptr<InputControlServer> mSelfReference;
    std::atomic<bool> mRemoteControlAllowed;
    std::atomic<bool> mShowingOwnMouse;

protected:
    // Calls that arrive through an RPC server: the injection requests,
    // Create and Destroy are refused and logged; the rest as for any object.
    bool AcceptsCallFrom(const sl::MethodInfo* method, std::int32_t channel) const override;
};

// The server of this platform: injects through InputEvents.
class InputControlServer_unix : public InputControlServer {
public:
    InputControlServer_unix() {}
    InputControlServer_unix(const hx::smart_ptr::Ptr<sl::RPC_Server>& server, const std::string& name)
        : InputControlServer(server, name) {}
    ~InputControlServer_unix() override { disconnect_all(); }

    // While remote control is allowed: PressKey(keysym, unicode, pressed);
    // id and keyval are not used.
    void ControlKeyboardRequest(unsigned long long id, unsigned int keyval, bool pressed, unsigned int unicode,
                                unsigned int keysym) override;
    // While remote control is allowed: SetCurrentMousePos(modifiers,
    // position, wheel); id is not used.
    void ControlMouseRequest(unsigned long long id, service_layer::InputEvents::MODIFIERS modifiers,
                             hx::Point position, short wheel) override;
};

}  // namespace remote_control
}  // namespace service
