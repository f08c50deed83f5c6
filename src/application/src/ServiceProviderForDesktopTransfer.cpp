/*
 * Joins pointer sharing, desktop capture, recording and viewing into one stream provider. Calls
 * for connections, pausing and activity go on to the two sub-providers, while starting and
 * stopping drive the window manager, the pointer client and the recorder directly. Bitmap changes
 * in the window manager flow both to the viewer model and to this object's handlers, which publish
 * them as pixel addresses and rectangles. The viewer window is handled through request signals
 * whose slots run on the message-loop thread, with mViewerLock guarding the viewer, its caption
 * and its zoom. ViewerMode must be set before StartReceiving, which otherwise reports an error.
 */
#include "ServiceProviderForDesktopTransfer.h"

#include <algorithm>

#include "FullLog.h"
#include "GlobalProperties.h"
#include "MessageLoop.h"
#include "PeerConnection.h"
#include "linux/SimpleViewer.h"
#include "threading/Events.h"

namespace al {

const char* const ServiceProviderForDesktopTransfer::kShowRemoteMouseName = "ShowRemoteMouse";

namespace {

// SEND_AND_RECEIVE is a value of its own (3), so it is tested beside RECEIVE (1); SEND (2) alone
// gives false.
bool Receives(ServiceNodeInterface::ServiceDirection direction) {
    return direction == ServiceNodeInterface::RECEIVE || direction == ServiceNodeInterface::SEND_AND_RECEIVE;
}

// The capture's start and stop errors as the facade reports them.
hx::ErrorID CaptureResult(hx::ErrorID result) {
    if (result == hx::NoError) return hx::NoError;
    // Only a library that could not be initialized keeps a code of its own; all other failures
    // collapse into one, so callers cannot tell those apart.
    if (result == hx::hx_CouldNotInitializeLib) return hx::zelto_InternalLibInitFailed;
    return hx::zelto_ObsoleteErrorCode;
}

// How long teardown waits for the message-loop thread to close the viewer.
constexpr unsigned long kViewerCloseWaitMs = 10000;

}  // namespace

// The initializers rely on the declaration order in the class: the input-control server must exist
// before the pointer provider that is handed it. The viewer model starts at 800 x 600 and gets the
// real desktop bitmap further down, if the manager can paint.
ServiceProviderForDesktopTransfer::ServiceProviderForDesktopTransfer(
    sl::RPC_Server* rpcServer, service::applicationsharing::IDesktopSwitching* switching, zelto::Handle handle,
    hx::configuration::PropertyStoreInterface& settings)
    : StreamServiceProviderInterface(rpcServer),
      mViewerModel(new service_layer::BitmapViewProperties(800, 600)),
      mViewer(nullptr),
      mPixelAddress(nullptr),
      mByteSize(0),
      mWidth(0),
      mHeight(0),
      mInputControlServer(service::remote_control::InputControlServer::LocalCreate(switching)),
      mShowOwnMouseProvider(rpcServer, mInputControlServer, handle),
      mWindowManagerProvider(rpcServer, switching, handle, settings),
      mRecorder(new SwfRecorder(rpcServer, settings)),
      mReceivingConnection(nullptr),
      mDesktopSwitching(switching),
      mViewerOpen(false),
      mViewerWanted(false),
      mSharedMemory(false),
      mViewerMode(ModeUndefined),
      mZoom(true),
      mViewerOwner(0) {
    mNodeHandle = handle;
    // No RPC server exists in this system, so no host is looked up here.
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> loop = hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription();
    // The third argument binds each slot to the message loop, so the window is created, closed and
    // refreshed there whichever thread emits the request. A direct call to these methods would
    // bypass that.
    mCreateViewerRequest.connect(this, &ServiceProviderForDesktopTransfer::CreateInternalDesktopView, loop);
    mCloseViewerRequest.connect(this, &ServiceProviderForDesktopTransfer::CloseAndDeleteInternalDesktopView, loop);
    mRefreshViewerRequest.connect(this, &ServiceProviderForDesktopTransfer::RefreshInternalDesktopView, loop);

    service_layer::WindowManagerInterface& manager = WindowManager();
    service_layer::ShowOwnMouseClient::PointerSignal& pointer = mShowOwnMouseProvider.mShowOwnMouseClient.mShowOwnMouseSignal;
    // The pointer goes to two places: the viewer model, for the internal viewer, and the manager,
    // which can draw it into the composed desktop. The ShowRemoteMouse setting, written together
    // with ViewerMode, governs the second.
    pointer.connect(mViewerModel.get(), &service_layer::BitmapViewProperties::PaintMouse);
    pointer.connect(&manager, &service_layer::WindowManagerInterface::OnPaintMouse);
    // A manager that cannot paint gets no picture connections, so the pixel address and the sizes
    // stay at null and zero.
    if (manager.HasPaintingAbilities() == hx::NoError) {
        // Held from reading the bitmap until the slots are connected, so that a replacement made
        // under the same lock cannot fall in between and be missed.
        hx::threading::Lock lock(manager.GetDomainLock());
        const BitmapPtr bitmap = manager.GetBitmap();
        mViewerModel->SetBitmap(bitmap);
        manager.GetReplaceBitmapEvent().connect(mViewerModel.get(), &service_layer::BitmapViewProperties::SetBitmap);
        manager.GetInvalidRegionEvent().connect(mViewerModel.get(),
                                                &service_layer::BitmapViewProperties::InvalidBitmapRegion);
        // The signal tells only of later replacements, so the current bitmap is fed in by hand.
        // Nobody can have connected to this provider's own events during construction, so the call
        // merely fills the fields.
        BitmapReallocSignalHandler(bitmap);
        manager.GetReplaceBitmapEvent().connect(this, &ServiceProviderForDesktopTransfer::BitmapReallocSignalHandler);
        manager.GetInvalidRegionEvent().connect(this,
                                                &ServiceProviderForDesktopTransfer::BitmapPartChangeSignalHandler);
    }
    // Nothing needs composing until a partner's desktop is received: StartReceiving lifts this
    // pause and StopReceiving sets it again.
    manager.PausePaint(true);
}

ServiceProviderForDesktopTransfer::~ServiceProviderForDesktopTransfer() {
    // The painting thread may emit picture events until the slots are gone.
    disconnect_all();
    service_layer::WindowManagerInterface& manager = WindowManager();
    // These slots belong to the model and not to this object, so disconnect_all() above does not
    // cover them.
    manager.GetReplaceBitmapEvent().disconnect(mViewerModel.get(), &service_layer::BitmapViewProperties::SetBitmap);
    manager.GetInvalidRegionEvent().disconnect(mViewerModel.get(),
                                               &service_layer::BitmapViewProperties::InvalidBitmapRegion);
    mShowOwnMouseProvider.mShowOwnMouseClient.mShowOwnMouseSignal.disconnect_all();
    // The viewer must not outlive the model it draws: it is closed on the
    // message-loop thread, which owns the window.
    bool open = false;
    {
        hx::threading::Lock lock(&mViewerLock);
        // Only looked at here, and the lock is released before the wait below: the closing slot
        // takes the same lock on the loop thread and could not proceed while it was held.
        open = mViewer != nullptr;
    }
    if (open) {
        hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
        // On the loop thread the viewer is closed directly; queueing the call and then waiting
        // would block the very thread that has to run it.
        if (loop->IsCurrentThread()) {
            CloseAndDeleteInternalDesktopView();
        } else {
            hx::smart_ptr::Ptr<hx::threading::CountableEvent> closed(new hx::threading::CountableEvent);
            loop->Execute(this, &ServiceProviderForDesktopTransfer::CloseAndDeleteInternalDesktopView, closed);
            hx::threading::WaitForObject(closed, kViewerCloseWaitMs);
            hx::threading::Lock lock(&mViewerLock);
            if (mViewer) {
                // A loop that does not run (or did not in time) leaves it here.
                HX_LOG(hx::LogError) << "desktop transfer: the message loop did not close the viewer; "
                                        "closed on the destroying thread"
                                     << std::endl;
                CloseAndDeleteInternalDesktopView();
            }
        }
    }
    // Released while the pointer client and the window manager, which it was given to record from,
    // still exist.
    mRecorder.reset();
}

// This id is the key under which a source is added to the recorder, both for sending and for
// receiving, so the stop methods can remove it without keeping the source pointer.
std::uint16_t ServiceProviderForDesktopTransfer::PointerServiceId() {
    return mShowOwnMouseProvider.mShowOwnMouseClient.GetChannelId();
}

hx::ErrorID ServiceProviderForDesktopTransfer::AddPeerConnection(PeerConnection& connection,
                                                                 ServiceDirection direction) {
    hx::ErrorID result = mShowOwnMouseProvider.AddPeerConnection(connection, direction);
    if (result == hx::NoError) {
        result = mWindowManagerProvider.AddPeerConnection(connection, direction);
        // Undoing the pointer attachment keeps the two sub-providers in step, so that a failed
        // call does not leave the connection with a pointer channel alone.
        if (result != hx::NoError) mShowOwnMouseProvider.RemovePeerConnection(connection, direction);
    }
    // A borrowed pointer that StartReceiving uses to find the stream to record, so the connection
    // has to be added before receiving starts and must outlive its use here.
    if (Receives(direction)) mReceivingConnection = &connection;
    return result;
}

hx::ErrorID ServiceProviderForDesktopTransfer::RemovePeerConnection(PeerConnection& connection,
                                                                    ServiceDirection direction) {
    mShowOwnMouseProvider.RemovePeerConnection(connection, direction);
    const hx::ErrorID result = mWindowManagerProvider.RemovePeerConnection(connection, direction);
    if (Receives(direction)) mReceivingConnection = nullptr;
    return result;
}

hx::ErrorID ServiceProviderForDesktopTransfer::SetPropertyAsString(const std::string& name,
                                                                   const std::string& value) {
    if (name == "ViewerMode") {
        // Value for ShowRemoteMouse: 0 for the internal viewer, whose model is sent the pointer
        // separately, and 1 for shared memory, where the pointer has to be part of the pixels
        // handed out.
        std::int32_t show = 0;
        if (value == "InternalViewer") {
            mViewerMode = ModeInternalViewer;
        } else if (value == "SharedMemory") {
            mViewerMode = ModeSharedMemory;
            show = 1;
        } else {
            // Leaves before anything is stored, so an unknown value keeps both the previous mode
            // and the pointer setting.
            return hx::zelto_UnknownProperty;
        }
        // Without a settings store the mode still changes and the call succeeds; only the pointer
        // setting is skipped.
        if (hx::configuration::PropertyStoreInterface* store = WindowManager().GetSettingsStore())
            store->SetPropertyAsInt(kShowRemoteMouseName, show, true);
        return hx::NoError;
    }
    if (name == "InternalViewerCaption") {
        {
            hx::threading::Lock lock(&mViewerLock);
            mCaption = value;
        }
        // Emitted after the lock is dropped, since the slot takes it too. With no viewer the slot
        // does nothing, and the stored caption is used when one is created.
        mRefreshViewerRequest();
        return hx::NoError;
    }
    if (name == "InternalViewerSimpleUrlPush") {
        mPushAddress = value;
        return hx::NoError;
    }
    return hx::zelto_UnknownProperty;
}

hx::ErrorID ServiceProviderForDesktopTransfer::GetPropertyAsString(const std::string& name,
                                                                   std::string& value) const {
    if (name != "ViewerMode") return hx::zelto_UnknownProperty;
    // "Undefined" can be read back before a mode is chosen, but SetPropertyAsString does not
    // accept it.
    value = mViewerMode == ModeInternalViewer ? "InternalViewer"
            : mViewerMode == ModeSharedMemory ? "SharedMemory"
                                              : "Undefined";
    return hx::NoError;
}

hx::ErrorID ServiceProviderForDesktopTransfer::SetPropertyAsInt(const std::string& name, int value) {
    if (name == "InternalViewerZoom") {
        {
            hx::threading::Lock lock(&mViewerLock);
            // Only exactly 1 turns zoom on; 0, 2 or a negative value turn it off.
            mZoom = value == 1;
        }
        mRefreshViewerRequest();
        return hx::NoError;
    }
    if (name == "InternalViewerShow") {
        // Only a desktop a partner shows has a viewer: none while nobody
        // shows, and one shown again when the partner shows again after
        // the user closed it.
        mViewerWanted = value == 1;
        // mViewerOpen means receiving in viewer mode, not that a window is visible. A 1 set before
        // StartReceiving is therefore only remembered and acted on there, while a 1 set during
        // reception requests the window at once, even if the user had closed it.
        if (!mViewerOpen) return hx::NoError;
        if (mViewerWanted) mCreateViewerRequest();
        else mCloseViewerRequest();
        return hx::NoError;
    }
    if (name == GlobalProperties::internal_zelto_settings::InternalViewerOwnerPn) {
        // Read only when a viewer is created, so a new owner does not affect a window that already
        // exists.
        mViewerOwner = value;
        return hx::NoError;
    }
    return hx::zelto_UnknownProperty;
}

hx::ErrorID ServiceProviderForDesktopTransfer::GetPropertyAsInt(const std::string& name, int& value) const {
    if (name == "DesktopWidth") {
        // The size of the last bitmap the manager delivered, or 0 when there is none.
        value = mWidth;
        return hx::NoError;
    }
    if (name == "DesktopHeight") {
        value = mHeight;
        return hx::NoError;
    }
    return hx::zelto_UnknownProperty;
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartSending() {
    mRecorder->AddSourceConnector(&mShowOwnMouseProvider.mShowOwnMouseClient, PointerServiceId());
    // The sub-provider's own switching interface takes precedence; this provider's is lent only
    // when it has none.
    if (!mWindowManagerProvider.mDesktopSwitching) mWindowManagerProvider.mDesktopSwitching = mDesktopSwitching;
    const hx::ErrorID result = WindowManager().ActivateVisualGrabbing(true, mWindowManagerProvider.mDesktopSwitching);
    // The pointer is shared whatever the capture answered; the capture's result alone decides the
    // return value.
    mShowOwnMouseProvider.mShowOwnMouseClient.EnableShowOwnMouse();
    return CaptureResult(result);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StopSending() {
    mRecorder->RemoveSourceConnector(PointerServiceId());
    mShowOwnMouseProvider.mShowOwnMouseClient.DisableShowOwnMouse();
    if (!mWindowManagerProvider.mDesktopSwitching) mWindowManagerProvider.mDesktopSwitching = mDesktopSwitching;
    const hx::ErrorID result =
        WindowManager().ActivateVisualGrabbing(false, mWindowManagerProvider.mDesktopSwitching);
    return CaptureResult(result);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartReceiving() {
    // Without a receiving connection there is no stream to record.
    if (mReceivingConnection && mReceivingConnection->mControlConnector) {
        if (sl::SourceConnector* source = mReceivingConnection->mControlConnector->GetTopSourceConnector())
            mRecorder->AddSourceConnector(source, PointerServiceId());
    }
    hx::ErrorID result = hx::NoError;
    switch (mViewerMode) {
        case ModeInternalViewer:
            // A viewer is requested only if a partner already shows. The flag below is set either
            // way, so that a later InternalViewerShow of 1 can still open it.
            if (mViewerWanted) mCreateViewerRequest();
            mViewerOpen = true;
            break;
        case ModeSharedMemory:
            mSharedMemory = true;
            break;
        default:
            result = hx::zelto_UninitializedProperty;
            break;
    }
    // Painting resumes in all modes, including the unset one that answers an error.
    WindowManager().PausePaint(false);
    return result;
}

hx::ErrorID ServiceProviderForDesktopTransfer::StopReceiving() {
    mRecorder->RemoveSourceConnector(PointerServiceId());
    WindowManager().PausePaint(true);
    if (mViewerOpen) {
        // Only a request: the window closes later on the loop thread. The flag is cleared right
        // away, so later InternalViewerShow calls are just remembered.
        mCloseViewerRequest();
        mViewerOpen = false;
    }
    mSharedMemory = false;
    return hx::NoError;
}

hx::ErrorID ServiceProviderForDesktopTransfer::PauseService(bool pause) {
    const hx::ErrorID pointer = mShowOwnMouseProvider.PauseService(pause);
    const hx::ErrorID manager = mWindowManagerProvider.PauseService(pause);
    return pointer != hx::NoError ? pointer : manager;
}

void ServiceProviderForDesktopTransfer::Activate() {
    // Each sub-provider is switched on its own, so the change has to be passed on as well as
    // stored here.
    mActivityState = Active;
    mShowOwnMouseProvider.Activate();
    mWindowManagerProvider.Activate();
}

void ServiceProviderForDesktopTransfer::Deactivate() {
    mActivityState = Inactive;
    mShowOwnMouseProvider.Deactivate();
    mWindowManagerProvider.Deactivate();
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartRecording(const hx::io::Path& folder, const std::string& name,
                                                              int rate, int keyFrameSeconds) {
    return mRecorder->StartRecording(folder, name, rate, keyFrameSeconds, WindowManager(), 4, false);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartRecording(const hx::io::Path& folder, const std::string& name,
                                                              int rate, int keyFrameSeconds,
                                                              const hx::io::Path& playerPath,
                                                              const hx::io::Path& pageFolder) {
    return mRecorder->StartRecording(folder, name, rate, keyFrameSeconds, playerPath, pageFolder, WindowManager(), 4,
                                     false);
}

void ServiceProviderForDesktopTransfer::PauseRecording(bool pause) { mRecorder->Pause(pause); }

hx::ErrorID ServiceProviderForDesktopTransfer::StopRecording() { return mRecorder->StopRecording(); }

void ServiceProviderForDesktopTransfer::BitmapReallocSignalHandler(BitmapPtr bitmap) {
    void* address = nullptr;
    int size = 0, width = 0, height = 0;
    if (bitmap) {
        const hx::Point origin = bitmap->GetOrigin();
        unsigned char* pixels = reinterpret_cast<unsigned char*>(bitmap->GetPixels());
        width = bitmap->GetWidth();
        height = bitmap->GetHeight();
        // An empty bitmap is reported with zero width, height and byte size, so listeners never
        // get a negative extent.
        if (width <= 0 || height <= 0) {
            address = pixels ? pixels + 4 * static_cast<std::ptrdiff_t>(origin.x) : nullptr;
            width = height = 0;
        } else {
            // Four bytes a pixel and rows without padding: with width 100 and origin (10, 2) the
            // address lies 4 * (2 * 100 + 10) = 840 bytes after GetPixels().
            address = pixels + 4 * (static_cast<std::ptrdiff_t>(origin.y) * width + origin.x);
            size = width * height * 4;
        }
    }
    // The whole state changes before either event, so that a handler which
    // reads the provider back finds the new bitmap, memory and size.
    const bool moved = address != mPixelAddress || size != mByteSize;
    // The two conditions are independent. Going from 800 x 600 to 600 x 800 at the same address
    // keeps 1920000 bytes, so only the resize event is raised; a new buffer of equal dimensions
    // raises only the reallocation event.
    const bool resized = width != mWidth || height != mHeight;
    mPixelAddress = address;
    mByteSize = size;
    mWidth = width;
    mHeight = height;
    // The reference kept here holds on to the bitmap that mPixelAddress points into after the
    // signal's argument is gone.
    mDesktopBitmap = bitmap;
    // When the bitmap goes away this delivers a null address and size 0, telling listeners to stop
    // using the old pointer.
    if (moved) mBitmapReallocatedEvent(mTransferHandle, address, size);
    if (resized) mBitmapResizedEvent(mTransferHandle);
}

void ServiceProviderForDesktopTransfer::BitmapPartChangeSignalHandler(hx::smart_ptr::Ptr<hx::Region> region) {
    if (!region) return;
    hx::Rectlist rects;
    region->MinimizeRectCosts(1, 100, rects);
    const int w = mWidth, h = mHeight;
    unsigned char* base = static_cast<unsigned char*>(mPixelAddress);
    for (const hx::Rect& r : rects) {
        // Clamped to the bitmap, so no part pointer lies past the buffer.
        hx::Rect part;
        // In an 800 x 600 bitmap, a rectangle from (-10, 590) to (50, 620) becomes (0, 590) to
        // (50, 600), and its first pixel lies 4 * 800 * 590 = 1888000 bytes into the memory.
        part.left = std::min(std::max(r.left, 0), w);
        part.top = std::min(std::max(r.top, 0), h);
        // Bounded from below by the clamped left edge, so a rectangle wholly outside comes out
        // empty, not inverted; it is still announced.
        part.right = std::max(part.left, std::min(r.right, w));
        part.bottom = std::max(part.top, std::min(r.bottom, h));
        void* first = base ? base + 4 * (static_cast<std::ptrdiff_t>(w) * part.top + part.left) : nullptr;
        mBitmapPartChangedEvent(mTransferHandle, part, first, mDesktopBitmap);
    }
}

void ServiceProviderForDesktopTransfer::OnInternalViewerReceivedFocus(service_layer::BitmapViewProperties* model,
                                                                      bool focused) {
    // The focus event is shared by all viewer models, so those of other viewers are filtered out
    // here.
    if (model != mViewerModel.get()) return;
    mViewerFocusEvent(zelto::Handle(), focused ? kViewerFocusGained : kViewerFocusLost, hx::NoError);
}

void ServiceProviderForDesktopTransfer::CreateInternalDesktopView() {
    hx::threading::Lock lock(&mViewerLock);
    if (!mViewer) {
        mViewer = new gl::SimpleViewer(mViewerModel.get());
        // The settings come first: the window opens under its caption, and
        // its first frame is drawn at the zoom asked for. Once the window is
        // open, taking the GTK lock to apply them waits for its drawing.
        ApplyViewerSettings();
        mViewer->Create(mCaption.empty() ? "Viewer" : mCaption, 10000, 0, 0, true, mViewerOwner, false,
                        hx::Rect(0, 0, 0, 0));
        service_layer::BitmapViewProperties::GetFocusEvent().connect(
            this, &ServiceProviderForDesktopTransfer::OnInternalViewerReceivedFocus);
    } else {
        // A viewer object that already exists is brought up again instead of a second one being
        // made, which also serves a repeated show request.
        mViewer->Present();
        ApplyViewerSettings();
    }
}

void ServiceProviderForDesktopTransfer::CloseAndDeleteInternalDesktopView() {
    hx::threading::Lock lock(&mViewerLock);
    // Closing twice is harmless: a request still queued after another close finds no viewer and
    // returns.
    if (!mViewer) return;
    mViewer->CloseAndDelete();
    delete mViewer;
    // Cleared under the lock, because the other methods and the destructor tell from this pointer
    // whether a viewer exists.
    mViewer = nullptr;
}

void ServiceProviderForDesktopTransfer::RefreshInternalDesktopView() {
    hx::threading::Lock lock(&mViewerLock);
    // The viewer may have been closed between the request and this call, hence the test.
    if (mViewer) ApplyViewerSettings();
}

// Uses mViewer without testing it, so callers must make sure it is set: creation calls this after
// making or finding the viewer, the refresh after its own check.
void ServiceProviderForDesktopTransfer::ApplyViewerSettings() {
    if (mZoom)
        mViewer->ActivateZoom(false);
    else
        mViewer->DisableZoom();
    // Without a caption the window keeps its first title.
    if (!mCaption.empty()) mViewer->SetWindowText(mCaption);
}

}  // namespace al
