#pragma once
// service_layer::RemoteControlPeerClient_linux: the peer of this platform.
// It keeps the grant (whether remote control is allowed and to whom), the
// remote-controlling state and the last mouse event handed to the send
// path. Received calls run on the receiving thread under the domain lock;
// the grant is changed under the same lock, so an injection never runs
// after the grant that let it in has ended, and ending it lets go of every
// key and button the injection still holds.
//
// A granted call is injected only inside a shown window (ShowApplication):
// a mouse call when the top-level window under its point, from the process's
// top-level window list, is shown; a key press when the top-level window
// holding the input focus is (the one under the pointer while the focus
// follows the pointer). A shown desktop allows everything. Other calls are
// dropped and logged; a dropped call that releases a button lets go of
// every key and button the injection holds, so that a drag leaving the
// shown windows ends there instead of holding the button down.

#include <atomic>
#include <set>

#include "remote_control/RemoteControlPeerClient.h"
#include "threading/Lockable.h"

namespace service_layer {

class RemoteControlPeerClient_linux : public RemoteControlPeerClient {
public:
    RemoteControlPeerClient_linux();
    // Ends the grant first (letting go of held keys and buttons).
    ~RemoteControlPeerClient_linux() override;

    void AllowRemoteControl(const zelto::Handle& controller) override;
    void DenyRemoteControl() override;
    void StartRemoteControling() override;
    void StopRemoteControling() override;
    void SendRemoteControlMouseEvent(zelto::Handle handle, InputEvents::MODIFIERS modifiers, std::int16_t wheel,
                                     hx::Point position) override;
    void SendControlKeyboardEvent(zelto::Handle handle, std::uint16_t keyval, InputEvents::MODIFIERS modifiers,
                                  bool flag) override;
    void SetInputFocus(bool focused) override;

    // Inject the received call when its sender holds the grant.
    void HandleRcpControlPeerKeyboard(zelto::Handle& sender, std::uint32_t& keyval, bool& pressed,
                                      std::uint32_t& unicode, std::uint32_t& keysym) override;
    void HandleRcpControlPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers, hx::Point& position,
                                   std::int16_t& wheel) override;

    bool IsRemoteControlAllowed() const { return mRemoteControlAllowed.load(std::memory_order_acquire); }

    std::atomic<bool> mRemoteControlAllowed;
    // The participant the grant names (guarded by the domain lock).
    zelto::Handle mController;
    // Whether the viewer's input is sent (guarded by mSteeringLock).
    bool mRemoteControlling;
    InputEvents::MODIFIERS mLastMouseModifiers;
    std::int16_t mLastMouseWheel;
    hx::Point mLastMousePos;

private:
    // True for a call of the granted participant; a call of anyone else is
    // dropped, logged once per sender and grant.
    bool FromController(const zelto::Handle& sender);
    // Whether a shown window holds the point (in root-window pixels).
    bool InsideShownWindow(hx::Point point);
    // Whether the keyboard's input goes into a shown window.
    bool FocusInShownWindow();
    // Logs "remote control: dropped <what>" for a call dropped outside the
    // shown windows, once until a call is injected again.
    void NoteDroppedOutside(const std::string& what);

    std::set<zelto::Handle> mRefusedSenders;
    // Held while steering is switched on or off.
    hx::threading::Lockable mSteeringLock;
    bool mOutsideLogged;
};

}  // namespace service_layer
