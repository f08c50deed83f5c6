#include "remote_control/linux/RemoteControlPeerClient_linux.h"

#include <gdk/gdk.h>

#include <list>
#include <sstream>
#include <string>

#include "FullLog.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "linux/XlibTools.h"

// After our headers: Xlib's macros would rename names in them.
#include <X11/Xlib.h>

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

// The listed top-level window whose region holds point, the topmost one
// first; 0 when none does.
std::uint32_t TopLevelWindowAt(hx::Point point) {
    hx::windows::TopLevelWindowInfoList* list = hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
    hx::threading::Lock guard(list);
    std::list<std::uint32_t> windows;
    list->GetWindowList(windows);
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info = list->GetWindow(*window);
        if (!info) continue;
        const hx::Point origin = info->GetWindowPos();
        if (info->GetWindowRegion().PointInRegion(hx::Point(point.x - origin.x, point.y - origin.y))) return *window;
    }
    return 0;
}

// The top-level window that key input goes to: the one holding the focus;
// 0 when the focus is on the root or follows the pointer, with the
// pointer's position in pointer. root receives the root window's id, 0
// without a connection or when no window has the focus.
std::uint32_t FocusTopLevel(std::uint32_t& root, hx::Point& pointer) {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    root = 0;
    if (!tools->IsConnected()) return 0;
    const Window rootWindow = DefaultRootWindow(tools->mDisplay);
    root = static_cast<std::uint32_t>(rootWindow);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(tools->mDisplay, &focus, &revert);
    if (focus == None) {
        root = 0;
        return 0;
    }
    if (focus != PointerRoot && focus != rootWindow) return static_cast<std::uint32_t>(tools->SubRootHandle(focus));
    Window rootReturn = None, child = None;
    int x = 0, y = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(tools->mDisplay, rootWindow, &rootReturn, &child, &x, &y, &winX, &winY, &mask);
    pointer = hx::Point(x, y);
    return 0;
}

// The root window's id, 0 without a connection.
std::uint32_t RootWindowId() {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    hx::threading::Lock display(tools);
    return tools->IsConnected() ? static_cast<std::uint32_t>(DefaultRootWindow(tools->mDisplay)) : 0;
}

}  // namespace

RemoteControlPeerClient_linux::RemoteControlPeerClient_linux()
    : mRemoteControlAllowed(false),
      mRemoteControlling(false),
      mLastMouseModifiers(InputEvents::rfbNone),
      mLastMouseWheel(0),
      mLastMousePos(0, 0),
      mOutsideLogged(false) {}

RemoteControlPeerClient_linux::~RemoteControlPeerClient_linux() {
    disconnect_all();
    DenyRemoteControl();
}

void RemoteControlPeerClient_linux::AllowRemoteControl(const zelto::Handle& controller) {
    hx::threading::Lock lock(GetDomainLock());
    // What the former controller holds is let go before another takes over;
    // a new grant starts with nothing held and the keymap read afresh.
    if (!IsRemoteControlAllowed() || controller != mController) InputEvents::ReleaseInjected();
    mController = controller;
    mRefusedSenders.clear();
    mOutsideLogged = false;
    mRemoteControlAllowed.store(true, std::memory_order_release);
}

void RemoteControlPeerClient_linux::DenyRemoteControl() {
    hx::threading::Lock lock(GetDomainLock());
    if (mRemoteControlAllowed.exchange(false, std::memory_order_acq_rel)) InputEvents::ReleaseInjected();
    mController = zelto::Handle();
}

// Steering is switched under its own lock, not the domain lock: a viewer
// thread's emission holds the input signals while its send waits for the
// domain lock, so connecting or disconnecting under that lock would wait for
// the signals the other way round.
void RemoteControlPeerClient_linux::StartRemoteControling() {
    hx::threading::Lock lock(&mSteeringLock);
    if (mRemoteControlling) return;
    mRemoteControlling = true;
    InputEvents::GetRemoteMouseEvent().connect(this, &RemoteControlPeerClient_linux::SendRemoteControlMouseEvent);
    InputEvents::GetRemoteKeyEvent().connect(this, &RemoteControlPeerClient_linux::SendControlKeyboardEvent);
}

void RemoteControlPeerClient_linux::StopRemoteControling() {
    hx::threading::Lock lock(&mSteeringLock);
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

bool RemoteControlPeerClient_linux::InsideShownWindow(hx::Point point) {
    if (mShownApplications.empty()) return false;
    if (mShownApplications.count(RootWindowId()) != 0) return true;
    const std::uint32_t window = TopLevelWindowAt(point);
    return window != 0 && mShownApplications.count(window) != 0;
}

bool RemoteControlPeerClient_linux::FocusInShownWindow() {
    if (mShownApplications.empty()) return false;
    std::uint32_t root = 0;
    hx::Point pointer(0, 0);
    const std::uint32_t focus = FocusTopLevel(root, pointer);
    if (root == 0) return false;
    if (mShownApplications.count(root) != 0) return true;
    if (focus != 0) return mShownApplications.count(focus) != 0;
    return InsideShownWindow(pointer);
}

void RemoteControlPeerClient_linux::NoteDroppedOutside(const std::string& what) {
    if (mOutsideLogged) return;
    mOutsideLogged = true;
    HX_LOG(hx::LogError) << "remote control: dropped " << what << std::endl;
}

void RemoteControlPeerClient_linux::HandleRcpControlPeerKeyboard(zelto::Handle& sender, std::uint32_t&, bool& pressed,
                                                                 std::uint32_t& unicode, std::uint32_t& keysym) {
    if (!IsRemoteControlAllowed() || !FromController(sender)) return;
    // A release only lets go of a key; it goes wherever the focus is.
    if (pressed && !FocusInShownWindow()) {
        NoteDroppedOutside("a key press: the input focus is outside the windows shown with remote control");
        return;
    }
    mOutsideLogged = false;
    InputEvents::PressKey(keysym, unicode, pressed);
}

void RemoteControlPeerClient_linux::HandleRcpControlPeerMouse(zelto::Handle& sender, InputEvents::MODIFIERS& modifiers,
                                                              hx::Point& position, std::int16_t& wheel) {
    if (!IsRemoteControlAllowed() || !FromController(sender)) return;
    if (!InsideShownWindow(position)) {
        if (modifiers & InputEvents::rfbMouseUpFlags) InputEvents::ReleaseInjected();
        std::ostringstream what;
        what << "the input at (" << position.x << ", " << position.y
             << "): outside the windows shown with remote control";
        NoteDroppedOutside(what.str());
        return;
    }
    mOutsideLogged = false;
    InputEvents::SetCurrentMousePos(modifiers, position, wheel);
}

}  // namespace service_layer
