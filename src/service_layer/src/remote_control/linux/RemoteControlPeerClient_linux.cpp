#include "remote_control/linux/RemoteControlPeerClient_linux.h"

#include <gdk/gdk.h>

#include <sstream>
#include <string>

#include "FullLog.h"

namespace service_layer {

namespace {

// The unicode value partners expect for BackSpace and Return.
constexpr std::uint32_t kControlKeyUnicode = 0xE001;

// "(first, second)" in hexadecimal.
std::string HandleText(const zelto::Handle& handle) {
    std::ostringstream text;
    text << std::hex << "(" << handle.first << ", " << handle.second << ")";
    return text.str();
}

}  // namespace

RemoteControlPeerClient_linux::RemoteControlPeerClient_linux()
    : mRemoteControlAllowed(false),
      mRemoteControlling(false),
      mLastMouseModifiers(InputEvents::rfbNone),
      mLastMouseWheel(0),
      mLastMousePos(0, 0) {}

RemoteControlPeerClient_linux::~RemoteControlPeerClient_linux() {
    disconnect_all();
    DenyRemoteControl();
}

void RemoteControlPeerClient_linux::AllowRemoteControl(const zelto::Handle& controller) {
    hx::threading::Lock lock(GetDomainLock());
    // What the former controller holds is let go before another takes over.
    if (IsRemoteControlAllowed() && controller != mController) InputEvents::ReleaseInjected();
    mController = controller;
    mRefusedSenders.clear();
    mRemoteControlAllowed.store(true, std::memory_order_release);
}

void RemoteControlPeerClient_linux::DenyRemoteControl() {
    hx::threading::Lock lock(GetDomainLock());
    if (mRemoteControlAllowed.exchange(false, std::memory_order_acq_rel)) InputEvents::ReleaseInjected();
    mController = zelto::Handle();
}

void RemoteControlPeerClient_linux::StartRemoteControling() {
    hx::threading::Lock lock(GetDomainLock());
    if (mRemoteControlling) return;
    mRemoteControlling = true;
    InputEvents::GetRemoteMouseEvent().connect(this, &RemoteControlPeerClient_linux::SendRemoteControlMouseEvent);
    InputEvents::GetRemoteKeyEvent().connect(this, &RemoteControlPeerClient_linux::SendControlKeyboardEvent);
}

void RemoteControlPeerClient_linux::StopRemoteControling() {
    hx::threading::Lock lock(GetDomainLock());
    if (!mRemoteControlling) return;
    mRemoteControlling = false;
    InputEvents::GetRemoteMouseEvent().disconnect(this, &RemoteControlPeerClient_linux::SendRemoteControlMouseEvent);
    InputEvents::GetRemoteKeyEvent().disconnect(this, &RemoteControlPeerClient_linux::SendControlKeyboardEvent);
}

void RemoteControlPeerClient_linux::SendRemoteControlMouseEvent(zelto::Handle, InputEvents::MODIFIERS modifiers,
                                                                std::int16_t wheel, hx::Point position) {
    hx::threading::Lock lock(GetDomainLock());
    if (modifiers == mLastMouseModifiers && wheel == mLastMouseWheel && position == mLastMousePos) return;
    // Before the member has its number (no partner has had a snapshot) the
    // call is dropped, but the event still counts as the last one.
    mRcpControlPeerMouse.Call(-1, mOwnHandle, modifiers, position, wheel);
    mLastMouseModifiers = modifiers;
    mLastMouseWheel = wheel;
    mLastMousePos = position;
}

void RemoteControlPeerClient_linux::SendControlKeyboardEvent(zelto::Handle, std::uint16_t keyval,
                                                             InputEvents::MODIFIERS modifiers, bool) {
    std::uint32_t unicode = gdk_keyval_to_unicode(keyval);
    if (keyval == 0xFF08 || keyval == 0xFF0D) unicode = kControlKeyUnicode;  // BackSpace, Return
    const std::uint32_t value = keyval;
    const std::uint32_t keysym = keyval;
    const bool pressed = (modifiers & InputEvents::rfbKeyPressed) != 0;
    hx::threading::Lock lock(GetDomainLock());
    mRcpControlPeerKeyboard.Call(-1, mOwnHandle, value, pressed, unicode, keysym);
}

void RemoteControlPeerClient_linux::SetInputFocus(bool) {}

bool RemoteControlPeerClient_linux::FromController(const zelto::Handle& sender) {
    if (sender == mController) return true;
    if (mRefusedSenders.insert(sender).second)
        HX_LOG(hx::LogError) << "remote control: dropped the input of " << HandleText(sender)
                             << ", control is granted to " << HandleText(mController) << std::endl;
    return false;
}

void RemoteControlPeerClient_linux::HandleRcpControlPeerKeyboard(zelto::Handle& sender, std::uint32_t&, bool& pressed,
                                                                 std::uint32_t& unicode, std::uint32_t& keysym) {
    if (!IsRemoteControlAllowed() || !FromController(sender)) return;
    InputEvents::PressKey(keysym, unicode, pressed);
}

void RemoteControlPeerClient_linux::HandleRcpControlPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                                              hx::Point& position, std::int16_t& wheel) {
    if (!IsRemoteControlAllowed() || !FromController(sender)) return;
    InputEvents::SetCurrentMousePos(modifiers, position, wheel);
}

}  // namespace service_layer
