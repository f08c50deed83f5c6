#pragma once
// service_layer::RemoteControlPeerClient: one participant's end of the
// remote-control channel. On the steering side it turns the viewer's mouse
// and key events into the two calls to the partner (while remote
// controlling, and whenever the facade sends an event itself); on the
// steered side it injects the calls that arrive, but only those of the one
// participant remote control was granted to, only while the grant lasts,
// and only inside the windows shown with remote control allowed. The two
// sides are independent. The provider builds the peer with
// Create, sets mOwnHandle (under the domain lock) and binds the domain's
// receiving side to the thread that built it.

#include <cstdint>
#include <set>

#include "remote_control/RemoteControlPeers.h"
#include "smart_ptr.h"

namespace service {
namespace remote_control {
class InputControlServer;
}
}  // namespace service

namespace service_layer {

class RemoteControlPeerClient : public RemoteControlPeerRMI<RemoteControlPeerClient> {
public:
    // A new peer of this platform, owned by the caller (delete). Neither
    // argument is used: the peer keeps its own grant.
    static RemoteControlPeerClient* Create(bool flag,
                                           hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server);

    // Connects the process's input-focus signal to SetInputFocus for the
    // peer's whole life.
    RemoteControlPeerClient();
    ~RemoteControlPeerClient() override;

    // Grants remote control to the participant controller: from now on its
    // calls, and only its calls, are injected. A grant to another
    // participant first lets go of every key and button still held.
    virtual void AllowRemoteControl(const zelto::Handle& controller) = 0;
    // Ends the grant and lets go of every key and button still held.
    virtual void DenyRemoteControl() = 0;
    // Connects to the viewer's remote mouse and key signals (once).
    virtual void StartRemoteControling() = 0;
    // Disconnects from them.
    virtual void StopRemoteControling() = 0;
    // Sends a mouse event unless it repeats the last one (the handle
    // argument is neither compared nor sent).
    virtual void SendRemoteControlMouseEvent(zelto::Handle handle, InputEvents::MODIFIERS modifiers,
                                             std::int16_t wheel, hx::Point position) = 0;
    // Sends every key event: press when modifiers hold rfbKeyPressed.
    virtual void SendControlKeyboardEvent(zelto::Handle handle, std::uint16_t keyval, InputEvents::MODIFIERS modifiers,
                                          bool flag) = 0;
    virtual void SetInputFocus(bool focused) = 0;

    // Under the domain lock: the windows shown with remote control allowed,
    // by the X id of their top-level window; the root window's id (the
    // desktop) allows the whole screen.
    void ShowApplication(std::uint32_t application);
    void HideApplication(std::uint32_t application);

    // Read by the steered side before it injects (domain lock).
    std::set<std::uint32_t> mShownApplications;
    // Sent as the first argument of both calls; (-1, -1) until the provider
    // sets it.
    zelto::Handle mOwnHandle;
};

}  // namespace service_layer
