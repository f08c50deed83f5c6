// The facade's shareable windows, input injection, custom messages and
// the session-logging operations it does not provide (the recording is in
// StandardInterfaceRecording.cpp).

#include "FullLog.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "remote_control/RemoteControlPeerClient.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

// The longest byte block the wire form of a memory block carries: its
// length travels as a signed 16-bit value.
constexpr std::int32_t kLongestSentBlock = 32767;

}  // namespace

void ZeltoFacade::AttachWindowManager(service_layer::WindowManagerInterface& manager) {
    mWindowManager = &manager;
    // Connected first, so that no window made meanwhile is missed; a window
    // reported twice as new keeps one record.
    if (service_layer::WindowManagerInterface::CapturingWindowEvent* event = manager.GetCapturingWindowEvent())
        event->connect(this, &ZeltoFacade::OnWindowEvent, mInternalThread);
    mShareableWindows.InitializeWindowLists(manager);
}

void ZeltoFacade::OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                                hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window) {
    // A change queued before the capture stopped does not bring its window
    // back into the table the stop emptied.
    if (!mWindowManager || !mWindowManager->IsGrabbing()) return;
    mShareableWindows.OnWindowEvent(change, window);
}

int ZeltoFacade::ApplicationManagement_SystemSettingTuningOn(int) { return hx::zelto_Success; }

int ZeltoFacade::ApplicationManagement_SystemSettingTuningOff() { return hx::zelto_Success; }

int ZeltoFacade::ApplicationManagement_GetWindowList(HandleList& windows) {
    return mShareableWindows.GetWindowList(windows);
}

int ZeltoFacade::ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& information) {
    return mShareableWindows.GetWindowInformation(window, information);
}

int ZeltoFacade::ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool remoteControl) {
    return mShareableWindows.SetWindowAccessMode(mWindowManager, mRemoteControlClient, window, mode, remoteControl);
}

int ZeltoFacade::ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redScale,
                                                           int greenOffset, float greenScale, int blueOffset,
                                                           float blueScale, int alphaOffset, float alphaScale) {
    return mShareableWindows.SetWindowColoration(mWindowManager, window, redOffset, redScale, greenOffset, greenScale,
                                                 blueOffset, blueScale, alphaOffset, alphaScale);
}

int ZeltoFacade::ApplicationManagement_SetWindowReplacement(Handle, const std::string&) {
    return hx::zelto_NotImplemented;
}

int ZeltoFacade::ApplicationManagement_HideWindow(Handle window) {
    return mShareableWindows.HideWindow(mWindowManager, mRemoteControlClient, window);
}

int ZeltoFacade::ApplicationManagement_ShowWindow(Handle window) {
    return mShareableWindows.ShowWindow(mWindowManager, mRemoteControlClient, window);
}

// The remote-control client drops an event that repeats the one before and
// sends only while its channel is bound; both calls answer 0 regardless.
int ZeltoFacade::MouseBasedServices_InjectMouseEvent(int x, int y, int wheel, InputModifier modifiers) {
    if (mRemoteControlClient)
        mRemoteControlClient->SendRemoteControlMouseEvent(Handle(), modifiers, static_cast<std::int16_t>(wheel),
                                                          hx::Point(x, y));
    return hx::zelto_Success;
}

// Pressed or released comes from the modifiers' key-pressed bit.
int ZeltoFacade::KeyboardBasedServices_InjectKeyboardEvent(int key, int, InputModifier modifiers) {
    if (mRemoteControlClient)
        mRemoteControlClient->SendControlKeyboardEvent(
            Handle(), static_cast<std::uint16_t>(key),
            static_cast<InputModifier>(modifiers | service_layer::InputEvents::rfbKeyFromZelto), true);
    return hx::zelto_Success;
}

int ZeltoFacade::SendCustomMessage(Handle target, const MemoryBlock& block) {
    // A longer or negative length would be cut to its low 16 bits on the
    // wire, followed by every byte: the partner would read garbage.
    if (block.mLength < 0 || block.mLength > kLongestSentBlock) {
        HX_LOG(hx::LogError) << "custom message of " << block.mLength << " bytes refused" << std::endl;
        return hx::zelto_InvalidParameter;
    }
    DoSendCustomMessage(target, block);
    return hx::zelto_Success;
}

int ZeltoFacade::SessionLogging_LogUserAction(UserInformation, const std::string&) {
    return hx::zelto_ServiceTypeNotSupported;
}
int ZeltoFacade::SessionLogging_LogSessionComment(const std::string&, const std::string&, int) {
    return hx::zelto_ServiceTypeNotSupported;
}
int ZeltoFacade::SessionLogging_LogFileTransfer(const UserInformation&, const UserInformation&,
                                                const BlockInformation&, hx::ErrorID) {
    return hx::zelto_ServiceTypeNotSupported;
}
int ZeltoFacade::SessionLogging_LogXmlString(const std::string&) { return hx::zelto_ServiceTypeNotSupported; }

}  // namespace zelto
