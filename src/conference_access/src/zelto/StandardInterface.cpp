/*
 * Builds the facade, takes it down again and answers its simpler calls: properties, handler
 * registrations and the operations it refuses. The constructor settles the internal thread first
 * and then wires the providers, the transport stack and the clipboard, so that an event travels
 * from its source through the handler registry to a handler on that thread. Registrations go
 * straight to the registry, while properties go through mProperties under the facade lock, apart
 * from a few names that a provider or the stack handles. The destructor cuts the facade's own
 * signal connections before it ends waits, transfers and the stack, so the closing stack no longer
 * calls back into it.
 */
#include "zelto/StandardInterface.h"

#include "FullLog.h"
#include "GlobalProperties.h"
#include "MessageLoop.h"
#include "ServiceProviderForClipboard.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "ServiceProviderForRemoteControl.h"
#include "stack/StackFactories.h"
#include "stack/TransportStackPolicy.h"

namespace zelto {

namespace {

namespace GP = al::GlobalProperties;

// Handed to the desktop-transfer provider.
const char kInternalViewerSimpleUrlPush[] = "InternalViewerSimpleUrlPush";

}  // namespace

// A short name for the explicit specialization. Its members are ordinary functions, so they are
// defined without a template prefix, and the constructor and destructor keep the class template's
// name, StandardInterface, after the qualifier.
typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

// The order of the body matters. The internal thread must be known before the connections that
// name it as their delivery thread, the stack must exist before its signals are connected and
// before the peer connection is built on it, and the clipboard's handlers must be connected before
// its first events are raised. The initializers only store server and desktopSwitching and pass
// them to the service factory.
ZeltoFacade::StandardInterface(sl::RPC_Server* server, void* desktopSwitching, bool ownThread)
    : ConferenceEventDispatch(this),
      mSessionRecording(mRecorderLock),
      mShareableWindows([this](Handle window, EventId event) {
          // The window handle takes the place of the event's single handle, and the error is
          // NoError for added, removed and changed windows alike, so a handler tells the three
          // apart by the event number alone.
          Registry().FindAndExecuteSingleHandleCallback(window, event, hx::NoError);
      }),
      mWindowManager(nullptr),
      mRemoteControlClient(nullptr),
      mChannel(this),
      mServer(server),
      mDesktopSwitching(desktopSwitching),
      mProperties(mFacadePropertyStore, mServicePropertyStore),
      mServiceFactory(this, server, desktopSwitching, mHandleManager, mServicePropertyStore, mVirtualMouseManager,
                      Registry()),
      mInSession(false),
      mCloseEvent(3),
      mCloseRequested(false),
      mEndAwaited(false),
      mSessionRequestFlags(0),
      mConnectionSettings(new sl::CONNECTION_SETTINGS),
      mDetectionSource(nullptr) {
    // mInternalThread is set in both branches because the connections below take it as the thread
    // to deliver on. Only the first branch fills mOwnThread, and that pointer later decides
    // whether the destructor has a thread to stop.
    if (ownThread) {
        mOwnThread = hx::smart_ptr::Ptr<hx::threading::ThreadObj>(new hx::threading::ThreadObj);
        mOwnThread->Start();
        mInternalThread = mOwnThread->GetDescription();
    } else {
        // This thread belongs to the whole process, so the facade keeps just its description.
        // mOwnThread stays null, TakeOwnThread then returns null, and teardown leaves the loop
        // running.
        mInternalThread = hx::MessageLoop::GetDynamicSingletonPtr()->GetDescription();
    }
    // The internal viewer's focus events reach the single-handle handlers.
    mServiceFactory.DesktopTransferProvider()->mViewerFocusEvent.connect(
        &Registry(), &EventHandlerRegistry::FindAndExecuteSingleHandleCallback);
    // The shareable windows are those of the desktop transfer's capturing
    // manager: the windows it finds once showing starts become events 34
    // and can then be shown.
    AttachWindowManager(mServiceFactory.DesktopTransferProvider()->WindowManager());
    SetConferenceChannel(&mChannel);
    mStack = hx::smart_ptr::Ptr<sl::ControlConnector>(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
    // This connection and the next name no thread, so both receivers run on the thread that raises
    // the signal. OnStackStringProperty therefore takes the facade lock itself.
    mStack->mPropertiesSignal.connect(this, &ZeltoFacade::OnStackStringProperty);
    mStack->mConnectSignal.connect(this, &ZeltoFacade::OnConnect);
    // Listen and close reports move to the internal thread and so do not run inside the stack's
    // own call. Code that closes the stack cannot count on OnClose having run by the time the call
    // returns.
    mStack->mListenSignal.connect(this, &ZeltoFacade::OnListen, mInternalThread);
    mStack->mCloseSignal.connect(this, &ZeltoFacade::OnClose, mInternalThread);
    // A failed connect ends in the same OnClose as a real close, also on the internal thread, so
    // the end of a session has one path whichever way it came about.
    mConnectEnded.connect(this, &ZeltoFacade::OnClose, mInternalThread);
    // EndFailedTransfer merely raises this signal. The transfer is ended later on the internal
    // thread, away from the connection's thread that noticed the failure and may hold the stack's
    // and the channel's locks.
    mTransferFailed.connect(this, &ZeltoFacade::EndTransferLocally, mInternalThread);
    mPeerConnection = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mStack));
    // From here on the registry has a thread to run handlers on. Providers may raise events on
    // threads of their own, and this is the step that brings the handlers together on one.
    Registry().ConnectDeliveries(mInternalThread);
    // The block providers' events reach the registry on the raising thread.
    EventHandlerRegistry* registry = &Registry();
    al::ServiceProviderForFileTransfer& files = mServiceFactory.FileTransferProvider();
    files.mSingleHandleEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteSingleHandleCallback);
    files.mDoubleHandleEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteDoubleHandleCallback);
    files.mMemoryBlockEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteMemoryBlockCallback);
    files.mHandleListEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteHandleListCallback);
    mProperties.InitToDefaults();
    // The receiver is a member declared ahead of mServiceFactory. Members are destroyed in reverse
    // order, so the factory goes first and the mouse manager is still there while the factory is
    // being destroyed. Keep that order when moving the fields.
    mServiceFactory.OverlayPeerProvider().mClient.mOverlayPeerMouseSignal.connect(
        &mVirtualMouseManager, &VirtualMouseManager::HandleMouseActionCallback);
    // The windows shown decide where the remote-control provider's client
    // lets a partner steer.
    AttachRemoteControlClient(mServiceFactory.RemoteControlProvider().mClient.get());
    // The provider may be null. The facade then works without clipboard events and the rest of the
    // construction is unaffected.
    if (al::ServiceProviderForClipboard* clipboard = mServiceFactory.ClipboardProvider()) {
        // The registry listens first: InitEvents raises 83 at once for a
        // text the clipboard control found before it.
        clipboard->mSingleHandleEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteSingleHandleCallback);
        clipboard->mDoubleHandleEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteDoubleHandleCallback);
        clipboard->mMemoryBlockEvent.connect(registry, &EventHandlerRegistry::FindAndExecuteMemoryBlockCallback);
        clipboard->InitEvents();
    }
}

// Once disconnect_all has run, the close report caused further down no longer reaches OnClose, so
// teardown waits on the stack itself instead of on that handler. Waits are refused before the
// transfers and the stack go, since a lower layer still blocked on an answer could hold up the
// close.
ZeltoFacade::~StandardInterface() {
    disconnect_all();
    Registry().DisconnectDeliveries();
    CloseInternalViewers();
    ReleaseDetectionCallbacks();
    // A lower layer waiting for the application's answer gets a refusal,
    // and has stopped waiting before the waits go.
    mProxyLoginWait.CancelAndDrain();
    mSessionPasswordWait.CancelAndDrain();
    mEncryptionKeyWait.CancelAndDrain();
    // Transfers still running end here, detached while the connection
    // exists; their XML-transfer providers go with them.
    TransferTable remaining;
    {
        // The swap empties the table in one step: a later lookup such as WithBoundProvider's finds
        // no entry and answers zelto_InvalidHandle. The unbinding then runs on the local copy
        // without the facade lock, because providers take locks that other threads hold while they
        // raise events needing the facade lock.
        hx::threading::Lock guard(mFacadeLock);
        remaining.swap(mTransfers);
    }
    for (const auto& entry : remaining) UnbindTransfer(entry.second);
    CloseStackForTeardown();
    // Stopped last, after everything that could still post work to it. The pointer is null when
    // the message loop's thread is used or when TakeOwnThread has handed the thread over, and then
    // nothing is stopped here.
    if (mOwnThread) mOwnThread->FinishThread(-1);
}

// Returns at once without a stack. A stack that is already closed skips the close and the wait but
// is still released together with the peer connection.
void ZeltoFacade::CloseStackForTeardown() {
    if (!mStack) return;
    if (!mStack->IsClosed()) {
        mStack->Close(hx::sl_UserCancelsConnection);
        // The close report ends the wait; a stack that never reports is
        // given up after its longest time-out.
        const long limit = mStack->GetMaxTimeOut();
        // The limit is a signed long and the wait takes an unsigned count, so zero and negative
        // limits become 0. A limit of 30000 is passed on as 30000, whereas -1 cast directly would
        // turn into 4294967295 with a 32-bit unsigned int and make teardown wait for weeks.
        if (!mStack->Wait(sl::CLOSED, limit > 0 ? static_cast<unsigned int>(limit) : 0u, false))
            HX_LOG(hx::LogWarning) << "transport stack not closed at teardown; released" << std::endl;
    }
    // The peer connection runs over the stack, so it is disconnected and dropped while the facade
    // still holds the stack. From then on ServerPeerConnection returns null.
    mPeerConnection->Disconnect();
    mPeerConnection = hx::smart_ptr::Ptr<al::PeerConnection>();
    // Taken out under the facade lock (see WaitBoundMs) and released after it.
    hx::smart_ptr::Ptr<sl::ControlConnector> released;
    {
        hx::threading::Lock guard(mFacadeLock);
        released = std::move(mStack);
    }
}

// Ownership moves to the caller, who must finish the thread, and a second call returns null.
// mInternalThread is left as it is, so CurrentIsInternalZeltoThread still recognises the thread
// after the handover.
hx::smart_ptr::Ptr<hx::threading::ThreadObj> ZeltoFacade::TakeOwnThread() {
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> own = mOwnThread;
    mOwnThread = hx::smart_ptr::Ptr<hx::threading::ThreadObj>();
    return own;
}

// Only reports whether the facade may go; nothing is released here. The resources are given up in
// the destructor.
int ZeltoFacade::Uninit() { return mInSession ? hx::zelto_ComponentIsConnected : hx::zelto_Success; }

int ZeltoFacade::DownloadComponentApplicationUpdate(int, int, int, int, const std::string&, const std::string&) {
    return hx::zelto_ServiceTypeNotSupported;
}

int ZeltoFacade::InstallComponentApplicationUpdate(const std::string&, const std::string&) {
    return hx::zelto_ServiceTypeNotSupported;
}

int ZeltoFacade::ApplicationServer_Login(const ApplicationServerLoginData&, const ConnectionSettings&) {
    return hx::zelto_ServiceTypeNotSupported;
}

bool ZeltoFacade::ConnectionSettingsCallback(bool&, std::string&, std::string&, void*) { return false; }

// The one name tested first goes to the desktop-transfer provider, outside the facade lock, and is
// not written to mProperties. The answer for it is zelto_Success whatever the value; for other
// names it is the answer of mProperties.
int ZeltoFacade::SetPropertyAsString(const std::string& name, const std::string& value) {
    if (name == kInternalViewerSimpleUrlPush) {
        mServiceFactory.DesktopTransferProvider()->SetPropertyAsString(name, value);
        return hx::zelto_Success;
    }
    hx::threading::Lock guard(mFacadeLock);
    return mProperties.SetPropertyAsString(name, value);
}

int ZeltoFacade::GetPropertyAsString(const std::string& name, std::string& value) const {
    hx::threading::Lock guard(mFacadeLock);
    return mProperties.GetPropertyAsString(name, value);
}

// The viewer's owner setting follows the same route as the string setting above: straight to the
// provider, before the facade lock is taken, with zelto_Success as the fixed answer.
int ZeltoFacade::SetPropertyAsInt(const std::string& name, int value) {
    if (name == GP::internal_zelto_settings::InternalViewerOwnerPn) {
        mServiceFactory.DesktopTransferProvider()->SetPropertyAsInt(name, value);
        return hx::zelto_Success;
    }
    hx::threading::Lock guard(mFacadeLock);
    return mProperties.SetPropertyAsInt(name, value);
}

// The two bandwidth names are read from the stack at the moment of the call and not from the
// property stores. With an outgoing bandwidth of 2000 and an incoming one of 8000, SendBandwidthPn
// gives 2000 and ReceiveBandwidthPn gives 8000.
int ZeltoFacade::GetPropertyAsInt(const std::string& name, int& value) const {
    if (name == GP::internal_zelto_data::SendBandwidthPn || name == GP::internal_zelto_data::ReceiveBandwidthPn) {
        const sl::BandwidthRecord bandwidth = mStack->GetBandwidth();
        value = name == GP::internal_zelto_data::SendBandwidthPn ? bandwidth.mOutBandwidth : bandwidth.mInBandwidth;
        return hx::zelto_Success;
    }
    hx::threading::Lock guard(mFacadeLock);
    return mProperties.GetPropertyAsInt(name, value);
}

std::string ZeltoFacade::GetConnectionString() {
    hx::threading::Lock guard(mFacadeLock);
    return mProperties.GetConnectionString();
}

void ZeltoFacade::InjectConnectionString(const std::string& text) {
    hx::threading::Lock guard(mFacadeLock);
    mProperties.InjectConnectionString(text);
}

// Arrives on the stack's reporting thread, so the lock keeps it from running between the steps of
// a property call made by the application. The connector is ignored, as the facade has one stack.
void ZeltoFacade::OnStackStringProperty(std::string text, sl::ControlConnector*) {
    hx::threading::Lock guard(mFacadeLock);
    mProperties.OnStackStringProperty(text);
}

// Answers false when no internal thread is known. The ids are compared with pthread_equal because
// pthread_t is opaque and need not support the equality operator.
bool ZeltoFacade::CurrentIsInternalZeltoThread() {
    return mInternalThread && pthread_equal(mInternalThread->threadId(), hx::threading::GetCurrentThreadId());
}

// ---- registrations ----

int ZeltoFacade::RegisterEventHandler(EventId event, SingleHandleEventHandler handler, void* context, bool) {
    // The handler's type picks the overload and with it the registry's table; the trailing flag
    // has no effect. The facade lock is not taken here, so the registry's own rules govern
    // registrations made at the same time.
    return Registry().RegisterSingleHandle(event, handler, context);
}

int ZeltoFacade::RegisterEventHandler(EventId event, DoubleHandleEventHandler handler, void* context, bool) {
    return Registry().RegisterDoubleHandle(event, handler, context);
}

int ZeltoFacade::RegisterMemoryBlockEventHandler(EventId event, MemoryBlockEventHandler handler, void* context) {
    return Registry().RegisterMemoryBlock(event, handler, context);
}

int ZeltoFacade::RegisterHandleListEventHandler(EventId event, HandleListEventHandler handler, void* context) {
    return Registry().RegisterHandleList(event, handler, context);
}

int ZeltoFacade::SessionManagement_RegisterSessionInformationEventHandler(EventId event,
                                                                          SessionInformationEventHandler handler,
                                                                          void* context) {
    return Registry().RegisterSessionInformation(event, handler, context);
}

int ZeltoFacade::RoomManagement_RegisterRoomInformationEventHandler(EventId event, RoomInformationEventHandler handler,
                                                                    void* context) {
    return Registry().RegisterRoomInformation(event, handler, context);
}

int ZeltoFacade::RoomManagement_RegisterRoomEventHandler(Handle room, EventId event, DoubleHandleEventHandler handler,
                                                         void* context) {
    // The room handle goes to the registry along with the event, unlike the session-wide
    // registrations above, which pass the event alone.
    return Registry().RegisterRoomEvent(room, event, handler, context);
}

int ZeltoFacade::ServicePointManagement_RegisterServicePointInformationEventHandler(
    EventId event, ServicePointInformationEventHandler handler, void* context) {
    return Registry().RegisterServicePointInformation(event, handler, context);
}

int ZeltoFacade::ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId event,
                                                                         DoubleHandleEventHandler handler,
                                                                         void* context) {
    return Registry().RegisterServicePointEvent(servicePoint, event, handler, context);
}

int ZeltoFacade::ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId event,
                                                                         TripleHandleEventHandler handler,
                                                                         void* context) {
    // The triple-handle overload reaches a different registry method from the double-handle one,
    // so the type of the handler passed decides which deliveries it gets, even for the same
    // service point and event number.
    return Registry().RegisterServicePointTransferEvent(servicePoint, event, handler, context);
}

int ZeltoFacade::BlockServices_RegisterConnectionEventHandler(Handle connection, EventId event,
                                                              DoubleHandleEventHandler handler, void* context) {
    return Registry().RegisterConnectionEvent(connection, event, handler, context);
}

int ZeltoFacade::BlockServices_RegisterConnectionEventHandler(Handle, EventId, TripleHandleEventHandler, void*) {
    return hx::zelto_NotImplemented;
}

int ZeltoFacade::BlockServices_RegisterBlockInfoEventHandler(EventId event, BlockInformationEventHandler handler,
                                                             void* context) {
    return Registry().RegisterBlockInformation(event, handler, context);
}

int ZeltoFacade::UserManagement_RegisterUserInformationEventHandler(EventId event, UserInformationEventHandler handler,
                                                                    void* context) {
    return Registry().RegisterUserInformation(event, handler, context);
}

// ---- block operations not provided: each answers zelto_NotImplemented (2) and does nothing ----

int ZeltoFacade::BlockServices_CreateDataBlock(Handle, Handle, const MemoryBlock&, const BlockInformation&, Handle&) { return hx::zelto_NotImplemented; }
// Here and in the other refusals with a Handle& at the end, that parameter is never written. It
// keeps whatever the caller had in it, so the result must be checked before the handle is used.
int ZeltoFacade::BlockServices_CreateDirectoryBlock(Handle, Handle, const BlockInformation&, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_CreateLinkBlock(Handle, Handle, Handle, const BlockInformation&, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_DeleteBlock(Handle, Handle) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_DeleteBlockBatch(Handle, const HandleList&, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_QueryBlockBatchInfo(Handle, const HandleList&, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_QueryBlockBatchData(Handle, const HandleList&, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_ChangeDataBlockData(Handle, Handle, const MemoryBlock&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_MoveBlock(Handle, Handle, Handle) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_MoveBlockBatch(Handle, const HandleList&, Handle, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_DuplicateBlock(Handle, Handle, Handle, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_DuplicateBlockBatch(Handle, const HandleList&, Handle, Handle&) { return hx::zelto_NotImplemented; }
// Locking and unlocking are refused alike, so a caller that ignores the result would wrongly
// believe it holds the block exclusively.
int ZeltoFacade::BlockServices_LockBlock(Handle, Handle) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_LockBlockBatch(Handle, const HandleList&, Handle&) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_UnlockBlock(Handle, Handle) { return hx::zelto_NotImplemented; }
int ZeltoFacade::BlockServices_UnlockBlockBatch(Handle, const HandleList&, Handle&) { return hx::zelto_NotImplemented; }

}  // namespace zelto
