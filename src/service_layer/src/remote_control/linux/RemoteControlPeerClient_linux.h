#pragma once
// service_layer::RemoteControlPeerClient_linux: the peer of this platform.
// It keeps the grant (whether remote control is allowed and to whom), the
// remote-controlling state and the last mouse event handed to the send
// path. Received calls run on the receiving thread under the domain lock;
// the grant is changed under the same lock, so an injection never runs
// after the grant that let it in has ended, and ending it lets go of every
// key and button the injection still holds.

#include <atomic>
#include <set>

#include "remote_control/RemoteControlPeerClient.h"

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
    bool mRemoteControlling;
    InputEvents::MODIFIERS mLastMouseModifiers;
    std::int16_t mLastMouseWheel;
    hx::Point mLastMousePos;

private:
    // True for a call of the granted participant; a call of anyone else is
    // dropped, logged once per sender and grant.
    bool FromController(const zelto::Handle& sender);

    std::set<zelto::Handle> mRefusedSenders;
};

}  // namespace service_layer
