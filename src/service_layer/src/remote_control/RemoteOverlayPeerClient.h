#pragma once
// service_layer::RemoteOverlayPeerClient: carries the pointer of a viewer
// to the partner whose desktop it shows, as an overlay pointer: while
// sending, every mouse event of the viewer goes to the partner (position
// and button bits, no change test, nothing injected); while receiving, the
// partner's pointer is passed on through mOverlayPeerMouseSignal, shifted by
// the origin of the local virtual desktop. The owner (the pointer-overlay
// provider) switches sending and receiving and sets the own handle; the
// viewer thread sends at the same time, so the flags and the handle are
// atomics (the handle as one 64-bit word).

#include <atomic>
#include <cstdint>

#include "delegate/Signal.h"
#include "remote_control/RemoteControlPeers.h"

namespace service_layer {

class RemoteOverlayPeerClient : public RemoteOverlayPeerRMI<RemoteOverlayPeerClient> {
public:
    // (handle, modifiers, position, shape, flag) of the partner's pointer.
    typedef hx::delegate::signal5<zelto::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool>
        PointerSignal;

    // Neither sending nor receiving; calls carry ownHandle until SetOwnHandle.
    explicit RemoteOverlayPeerClient(const zelto::Handle& ownHandle);
    ~RemoteOverlayPeerClient() override;

    // Slot of the viewer's remote mouse signal: while sending, one call with
    // the own handle, the modifiers and the position (the handle and wheel
    // arguments are not sent).
    void SendMouseEvent(zelto::Handle handle, InputEvents::MODIFIERS modifiers, short wheel, hx::Point position);
    // While receiving: emits the received handle and modifiers, the position
    // plus the virtual desktop's origin, shape 0 and false.
    void HandleRcpOverlayPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                   hx::Point& position) override;

    // The owner's switches: sending under the domain lock.
    void SetSending(bool sending);
    void SetReceiving(bool receiving) { mReceiving.store(receiving, std::memory_order_release); }
    bool IsSending() const { return mSending.load(std::memory_order_acquire); }
    bool IsReceiving() const { return mReceiving.load(std::memory_order_acquire); }
    void SetOwnHandle(const zelto::Handle& handle);
    zelto::Handle GetOwnHandle() const;

    PointerSignal mOverlayPeerMouseSignal;

protected:
    // The smallest left and top over the displays, from the process's
    // display description.
    virtual hx::Point GetVirtualOrigin() const;

private:
    std::atomic<bool> mSending;
    std::atomic<bool> mReceiving;
    // First word in the high half, second in the low half.
    std::atomic<std::uint64_t> mOwnHandle;
};

}  // namespace service_layer
