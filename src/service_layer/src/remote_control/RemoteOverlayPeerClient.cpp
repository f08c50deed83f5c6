/*
 * Two independent directions share one peer object: SendMouseEvent forwards local viewer events as
 * remote calls, and HandleRcpOverlayPeerMouse turns a received call into a local signal. Each
 * direction tests its own atomic flag on entry, so an event arriving while the flag is clear is
 * dropped, not queued.
 */
#include "remote_control/RemoteOverlayPeerClient.h"

#include "applicationsharing/DisplayDescription.h"

namespace service_layer {

namespace {

// Widened before the shift, since a 32-bit value cannot be shifted by 32. Handle (1, 2) becomes
// 0x0000000100000002, and Unpack reverses it; one word means a reader never sees halves of two
// handles.
std::uint64_t Pack(const zelto::Handle& handle) {
    return (static_cast<std::uint64_t>(handle.first) << 32) | handle.second;
}

zelto::Handle Unpack(std::uint64_t word) {
    return zelto::Handle(static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word));
}

}  // namespace

RemoteOverlayPeerClient::RemoteOverlayPeerClient(const zelto::Handle& ownHandle)
    : mSending(false), mReceiving(false), mOwnHandle(Pack(ownHandle)) {}

RemoteOverlayPeerClient::~RemoteOverlayPeerClient() {
    disconnect_all();
    mOverlayPeerMouseSignal.disconnect_all();
}

// Readers test the flag without this lock, so an event that has already passed the test in
// SendMouseEvent may still go out after sending is switched off.
void RemoteOverlayPeerClient::SetSending(bool sending) {
    hx::threading::Lock lock(GetDomainLock());
    mSending.store(sending, std::memory_order_release);
}

void RemoteOverlayPeerClient::SetOwnHandle(const zelto::Handle& handle) {
    mOwnHandle.store(Pack(handle), std::memory_order_release);
}

zelto::Handle RemoteOverlayPeerClient::GetOwnHandle() const {
    return Unpack(mOwnHandle.load(std::memory_order_acquire));
}

void RemoteOverlayPeerClient::SendMouseEvent(zelto::Handle, InputEvents::MODIFIERS modifiers, short,
                                             hx::Point position) {
    if (!IsSending()) return;
    // Dropped (sl_ConnectionClosed) until a snapshot has numbered the call.
    mRcpOverlayPeerMouse.Call(-1, GetOwnHandle(), modifiers, position);
}

void RemoteOverlayPeerClient::HandleRcpOverlayPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                                        hx::Point& position) {
    if (!IsReceiving()) return;
    // The origin can be negative: with a display starting at x = -1920, a received x of 100 is
    // emitted as -1820.
    const hx::Point origin = GetVirtualOrigin();
    const hx::Point shifted(position.x + origin.x, position.y + origin.y);
    mOverlayPeerMouseSignal(sender, modifiers, shifted, static_cast<unsigned char>(0), false);
}

hx::Point RemoteOverlayPeerClient::GetVirtualOrigin() const {
    return DisplayDescription::GetDynamicSingletonPtr()->GetVirtualOrigin();
}

}  // namespace service_layer
