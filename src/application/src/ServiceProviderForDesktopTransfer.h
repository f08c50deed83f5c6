#pragma once
// al::ServiceProviderForDesktopTransfer: the provider of the desktop
// transfer, a composite. Sending shows the local desktop: the window
// manager's capture starts, the local pointer is shared and the recorder
// follows the pointer channel. Receiving shows a partner's desktop: painting
// resumes and either the internal viewer opens (mode 1, on the message-loop
// thread) or the composed desktop is handed out as pixel memory with change
// notices (mode 2, no pixel copied). It owns the show-own-mouse and
// window-manager sub-providers, the input-control server reference, the
// session recorder, the viewer model (800 x 600) and the viewer while open.
//
// Properties ("ViewerMode", "InternalViewerCaption", "InternalViewerSimpleUrlPush",
// "InternalViewerZoom", the viewer-owner key, "DesktopWidth", "DesktopHeight")
// answer 49 for any other name or kind. Zoom and caption changes of an open
// viewer are applied on the message-loop thread under the viewer lock, like
// its creation and closing.
//
// Teardown disconnects every slot first (the painting thread may emit
// picture events until then), then closes the viewer on the message-loop
// thread before the model goes.

#include <cstdint>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "ServiceProviderForShowOwnMouse.h"
#include "ServiceProviderForWindowManager.h"
#include "ServiceProviderInterface.h"
#include "SwfRecorder.h"
#include "applicationsharing/BitmapViewProperties.h"
#include "configuration/PropertyStore.h"
#include "delegate/Signal.h"
#include "delegate/SignalObserver.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "io/Path.h"
#include "remote_control/InputControlServer.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"
#include "conference_types/ConferenceTypes.h"
#include "handles/Handle.h"

namespace gl {
class SimpleViewer;
}

namespace al {

class ServiceProviderForDesktopTransfer : public StreamServiceProviderInterface,
                                          public hx::delegate::comfort::CallBack {
public:
    typedef hx::smart_ptr::Ptr<hx::Bitmap> BitmapPtr;
    typedef ServiceProviderForWindowManager::ManagerPtr ManagerPtr;

    // Viewer modes.
    enum ViewerMode : std::int32_t { ModeUndefined = 0, ModeInternalViewer = 1, ModeSharedMemory = 2 };
    // Focus events of the internal viewer.
    static constexpr zelto::EventId kViewerFocusGained = 85;
    static constexpr zelto::EventId kViewerFocusLost = 86;
    // The window manager's integer setting that draws the partner's pointer
    // into the composed desktop.
    static const char* const kShowRemoteMouseName;  // "ShowRemoteMouse"

    // Builds the parts (the window manager over settings), joins the
    // partner's pointer to the viewer model and the manager, the manager's
    // picture events to the model and the pixel-memory handlers, and pauses
    // painting.
    ServiceProviderForDesktopTransfer(sl::RPC_Server* rpcServer,
                                      service::applicationsharing::IDesktopSwitching* switching, zelto::Handle handle,
                                      hx::configuration::PropertyStoreInterface& settings);
    ~ServiceProviderForDesktopTransfer() override;

    // Both sub-providers (pointer first; a failing manager attachment undoes
    // it); a receiving direction remembers the connection either way.
    hx::ErrorID AddPeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    // Both sub-providers; a receiving direction forgets the connection.
    hx::ErrorID RemovePeerConnection(PeerConnection& connection, ServiceDirection direction) override;
    hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) override;
    hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const override;
    hx::ErrorID SetPropertyAsInt(const std::string& name, int value) override;
    hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const override;
    // Recorder on the pointer channel, capture and shared pointer on (off);
    // a capture that cannot start answers zelto_InternalLibInitFailed (25),
    // any other capture error zelto_ObsoleteErrorCode (50).
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    // Recorder on the received pointer stream (skipped without a receiving
    // connection), the viewer mode's output, painting resumed; mode 0
    // answers zelto_UninitializedProperty (51).
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    // Both sub-providers, whatever the first answers; the first failure.
    hx::ErrorID PauseService(bool pause) override;
    void Activate() override;
    void Deactivate() override;

    // The recorder over the window manager, 4 and not paused.
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int rate, int keyFrameSeconds);
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int rate, int keyFrameSeconds,
                               const hx::io::Path& playerPath, const hx::io::Path& pageFolder);
    void PauseRecording(bool pause);
    hx::ErrorID StopRecording();

    // The window manager replaced its desktop bitmap.
    void BitmapReallocSignalHandler(BitmapPtr bitmap);
    // A region of the desktop bitmap changed.
    void BitmapPartChangeSignalHandler(hx::smart_ptr::Ptr<hx::Region> region);
    // A viewer window gained or lost the focus.
    void OnInternalViewerReceivedFocus(service_layer::BitmapViewProperties* model, bool focused);
    // Open (or refresh) and close the internal viewer; message-loop thread.
    void CreateInternalDesktopView();
    void CloseAndDeleteInternalDesktopView();

    service_layer::WindowManagerInterface& WindowManager() { return *mWindowManagerProvider.mWindowManager; }

    // (transfer, first pixel, byte size).
    hx::delegate::signal3<zelto::Handle, void*, int> mBitmapReallocatedEvent;
    // (transfer).
    hx::delegate::signal1<zelto::Handle> mBitmapResizedEvent;
    // (transfer, changed rectangle, its first pixel, the whole bitmap).
    hx::delegate::signal4<zelto::Handle, hx::Rect, void*, BitmapPtr> mBitmapPartChangedEvent;
    hx::threading::Lockable mViewerLock;
    hx::delegate::signal0<> mCreateViewerRequest;
    hx::delegate::signal0<> mCloseViewerRequest;
    hx::smart_ptr::Ptr<service_layer::BitmapViewProperties> mViewerModel;
    gl::SimpleViewer* mViewer;
    BitmapPtr mDesktopBitmap;
    void* mPixelAddress;
    int mByteSize;
    int mWidth;
    int mHeight;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mInputControlServer;
    ServiceProviderForShowOwnMouse mShowOwnMouseProvider;
    ServiceProviderForWindowManager mWindowManagerProvider;
    std::unique_ptr<SwfRecorder> mRecorder;
    PeerConnection* mReceivingConnection;
    service::applicationsharing::IDesktopSwitching* mDesktopSwitching;
    // Receiving in the internal viewer's mode.
    bool mViewerOpen;
    // A partner shows ("InternalViewerShow" 1): the viewer opens while
    // receiving, and again after the user closed it.
    bool mViewerWanted;
    bool mSharedMemory;
    std::int32_t mViewerMode;
    bool mZoom;
    std::string mCaption;
    std::string mPushAddress;
    // The transfer the provider serves, first argument of the bitmap signals.
    zelto::Handle mTransferHandle;
    // (handle (-1, -1), 85 or 86, NoError).
    hx::delegate::signal3<zelto::Handle, zelto::EventId, hx::ErrorID> mViewerFocusEvent;
    long mViewerOwner;

private:
    // The show-own-mouse channel's service id.
    std::uint16_t PointerServiceId();
    // Applies zoom and caption to the viewer (open, or made and about to
    // open); viewer lock held.
    void ApplyViewerSettings();
    // The refresh request's slot, on the message-loop thread.
    void RefreshInternalDesktopView();

    // Zoom or caption changed while a viewer may be open.
    hx::delegate::signal0<> mRefreshViewerRequest;
};

}  // namespace al
