#pragma once
// zelto::StandardInterface<ZeltoReducedSizeForGuestNoVoip>: the facade, the
// one implementation of FlatInterfaceFacade. It owns the transport stack to
// the session server with the peer connection over it, the conference-
// command channel, the handler registry and its event dispatch (its
// ConferenceEventDispatch base), the handle manager, the two property
// stores and the facade's internal message thread, on which every handler
// registered with it runs.
//
// The internal thread is a thread object of the facade's own when the
// factory started the base library for it, otherwise the process-wide
// message loop's thread.
//
// Teardown: the deliveries go first (queued ones never run), then an open
// stack is closed with sl_UserCancelsConnection and awaited at most its
// maximum time-out, then the peer connection and the stack are released
// and the own thread is stopped.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_settings/ConnectionSettings.h"
#include "stack/ControlConnector.h"
#include "PeerConnection.h"
#include "al/ClientConferenceCommandRMI.h"
#include "configuration/PropertyStore.h"
#include "delegate/SignalObserver.h"
#include "threading/ThreadObj.h"
#include "zelto/AnswerWait.h"
#include "zelto/ConferenceEventDispatch.h"
#include "zelto/FacadeProperties.h"
#include "zelto/FlatInterfaceFacade.h"
#include "zelto/SessionRecording.h"
#include "zelto/ShareableWindows.h"
#include "zelto/StandardInterfaceServiceFactory.h"
#include "zelto/VirtualMouseManager.h"
#include "handles/ZeltoHandleManager.h"

namespace zelto {

// The feature policy of the one facade this client builds; no members.
struct ZeltoReducedSizeForGuestNoVoip {};

template <class Policy>
class StandardInterface;

template <>
class StandardInterface<ZeltoReducedSizeForGuestNoVoip> : public FlatInterfaceFacade,
                                                         public ConferenceEventDispatch,
                                                         public hx::delegate::comfort::CallBack {
public:
    // ownThread: the handlers get a thread of their own, else the message
    // loop's. server and desktopSwitching are kept for the service factory.
    StandardInterface(sl::RPC_Server* server, void* desktopSwitching, bool ownThread);
    ~StandardInterface() override;

    // ---- the frame ----
    // zelto_ComponentIsConnected (52) while in a session, else 0.
    int Uninit() override;
    // Empty here: zelto_ServiceTypeNotSupported (8).
    int DownloadComponentApplicationUpdate(int, int, int, int, const std::string&, const std::string&) override;
    int InstallComponentApplicationUpdate(const std::string&, const std::string&) override;
    int ApplicationServer_Login(const ApplicationServerLoginData&, const ConnectionSettings&) override;
    // Does nothing, leaves its out-arguments and answers false.
    static bool ConnectionSettingsCallback(bool& detected, std::string& address, std::string& port, void* context);

    int SetPropertyAsString(const std::string& name, const std::string& value) override;
    int GetPropertyAsString(const std::string& name, std::string& value) const override;
    int SetPropertyAsInt(const std::string& name, int value) override;
    int GetPropertyAsInt(const std::string& name, int& value) const override;
    hx::configuration::PropertyStoreInterface* GetPropertyStore() override { return &mFacadePropertyStore; }
    std::string GetConnectionString() override;
    void InjectConnectionString(const std::string& text) override;
    bool CurrentIsInternalZeltoThread() override;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() override { return mInternalThread; }
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> GetInternalAppServerConnector() override { return mAppServerConnector; }
    al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() override {
        return &mServiceFactory.RemoteControlProvider();
    }
    al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() override {
        return mServiceFactory.DesktopTransferProvider();
    }
    VirtualMouseManager* GetVirtualMouseManager() override { return &mVirtualMouseManager; }

    // ---- registrations (the registry's rules) ----
    int RegisterEventHandler(EventId event, SingleHandleEventHandler handler, void* context, bool flag) override;
    int RegisterEventHandler(EventId event, DoubleHandleEventHandler handler, void* context, bool flag) override;
    int RegisterMemoryBlockEventHandler(EventId event, MemoryBlockEventHandler handler, void* context) override;
    int RegisterHandleListEventHandler(EventId event, HandleListEventHandler handler, void* context) override;
    int SessionManagement_RegisterSessionInformationEventHandler(EventId event, SessionInformationEventHandler handler,
                                                                 void* context) override;
    int SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginRequestEventHandler handler,
                                                                void* context) override;
    int RoomManagement_RegisterRoomInformationEventHandler(EventId event, RoomInformationEventHandler handler,
                                                           void* context) override;
    int RoomManagement_RegisterRoomEventHandler(Handle room, EventId event, DoubleHandleEventHandler handler,
                                                void* context) override;
    int ServicePointManagement_RegisterServicePointInformationEventHandler(EventId event,
                                                                           ServicePointInformationEventHandler handler,
                                                                           void* context) override;
    int ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId event,
                                                                DoubleHandleEventHandler handler,
                                                                void* context) override;
    int ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId event,
                                                                TripleHandleEventHandler handler,
                                                                void* context) override;
    // The double-handle form files under the connection's handle; the
    // triple-handle form answers zelto_NotImplemented (2) and stores nothing.
    int BlockServices_RegisterConnectionEventHandler(Handle connection, EventId event,
                                                     DoubleHandleEventHandler handler, void* context) override;
    int BlockServices_RegisterConnectionEventHandler(Handle connection, EventId event,
                                                     TripleHandleEventHandler handler, void* context) override;
    int BlockServices_RegisterBlockInfoEventHandler(EventId event, BlockInformationEventHandler handler,
                                                    void* context) override;
    int UserManagement_RegisterUserInformationEventHandler(EventId event, UserInformationEventHandler handler,
                                                           void* context) override;

    // ---- the session entry's receivers ----
    void OnEnterSessionAnswer(Handle handle, hx::ErrorID& error) override;
    void OnDoDisconnect(bool closeSession) override;
    // The stack's connect signal, on the reporting thread.
    void OnConnect(hx::ErrorID error, sl::ControlConnector* connector);
    // The stack's listen and close signals, on the internal thread.
    void OnListen(hx::ErrorID error, sl::ControlConnector* connector);
    void OnClose(hx::ErrorID error, sl::ControlConnector* connector);
    // Leaves after the server's DoDisconnect, on a pool worker.
    void DisconnectMyself(EventId event, hx::ErrorID error);
    // Event 24's local end, on the internal thread (mTransferFailed).
    void EndFailedTransfer(Handle transfer) override { mTransferFailed(transfer); }
    // Both take the recorder lock: they reach the internal thread from the
    // connection's threads, which hold the stack's and the channel's locks.
    // A failed transfer's local end:
    hx::delegate::signal1<Handle> mTransferFailed;
    // The close a failed connect stands for (OnClose):
    hx::delegate::signal2<hx::ErrorID, sl::ControlConnector*> mConnectEnded;

    // ---- the route and the login data ----
    // The session request flags.
    enum SessionRequest : unsigned {
        kEnterRequested = 0x01,
        kCreateRequested = 0x02,
        kConnectingToEnter = 0x04,
        kListeningToCreate = 0x08,
        kDetectingWithoutId = 0x20,
        kDetectingWithId = 0x40
    };
    // The conference code of a transport error; onClose also maps
    // sl_UserCancelsConnection to 0.
    static hx::ErrorID MapTransportError(hx::ErrorID error, bool onClose);
    // Fills the login data of the connection settings from settings for the
    // request flags and installs the two key callbacks. Facade lock held.
    void FinalizeInternalConnectionSettings(const SessionSettings& settings, long flags);
    // The end of a route detection for target: starts the connect or listen
    // the request flags ask for and reports ConnectionDetected. Results for
    // another target than the last requested are dropped.
    void DetectionFinished(std::string target, hx::ErrorID error,
                           hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings);
    // Asks the application for proxy credentials (event 5) and waits for
    // SessionManagement_SetProxyLoginData; context is the facade.
    static bool ProxyLogonCallbackFunction(const std::string& name, std::string& login, std::string& password,
                                           std::string& domain, bool needDomain, void* context);
    // Ask for the session password (event 6, error 45) and the encryption
    // key (event 7, error 46) and wait for the answer; context is the facade.
    static bool SessionKeyCallbackFunction(const std::string& request, std::string& password, void* context);
    static bool EncryptionKeyCallbackFunction(const std::string& request, std::string& key, void* context);

    // ---- state, for tests and diagnostics ----
    // A copy of the connection settings record.
    sl::CONNECTION_SETTINGS GetConnectionSettingsCopy() const;
    unsigned GetSessionRequestFlags() const;
    bool IsInSession() const;
    // The pending detection target.
    std::string GetDetectionTarget() const;
    StandardInterfaceServiceFactory<ZeltoReducedSizeForGuestNoVoip, StandardInterface>& ServiceFactory() {
        return mServiceFactory;
    }

    // The stack's property strings (certificate file, connect-string options).
    void OnStackStringProperty(std::string text, sl::ControlConnector* connector);

    // ---- shareable windows ----
    // Takes up the windows of manager, the capturing window manager of the
    // desktop transfer, and follows its window changes on the internal
    // thread. The construction attaches the desktop-transfer provider's.
    void AttachWindowManager(service_layer::WindowManagerInterface& manager);
    // The remote-control client that injected input goes to and that is
    // told which windows are shown; the construction attaches the client of
    // the service factory's remote-control provider.
    void AttachRemoteControlClient(service_layer::RemoteControlPeerClient* client) { mRemoteControlClient = client; }
    void OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                       hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window);

    // ---- the session, transfer, block, input, XML, logging and window
    // services (block connections: StandardInterfaceBlocks.cpp) ----
    int SendCustomMessage(Handle target, const MemoryBlock& block) override;
    int SessionManagement_CreateSession(const SessionSettings& settings, const UserInformation& user, const ConnectionSettings& route) override;
    int SessionManagement_CloseSession() override;
    int SessionManagement_EnterSession(const SessionSettings& settings, const UserInformation& user, const ConnectionSettings& route) override;
    int SessionManagement_ExitSession() override;
    int SessionManagement_DisconnectUser(Handle user) override;
    int SessionManagement_DetectConnectionSettings(const ConnectionSettings& route, const SessionSettings& settings) override;
    int SessionManagement_QuerySessionInformation() override;
    int SessionManagement_SetSessionPassword(const std::string& password, bool cancel) override;
    int SessionManagement_SetEncryptionKey(const std::string& key, bool cancel) override;
    int SessionManagement_SetProxyLoginData(const ProxyLoginSettings& settings, bool cancel) override;
    int SessionManagement_GetLastConnectionSettings(ConnectionSettings& route) override;
    int RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag) override;
    int RoomManagement_CloseRoom(Handle room) override;
    int RoomManagement_QueryRoomInformation(Handle room) override;
    int ServicePointManagement_CreateServicePoint(Handle room, const std::string& name, ServiceTypeId type, Handle& servicePoint) override;
    int ServicePointManagement_CloseServicePoint(Handle servicePoint) override;
    int ServicePointManagement_QueryServicePointInformation(Handle servicePoint) override;
    int Services_GetServices(std::vector<ServiceTypeId>& types) override;
    int Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& information) override;
    int Services_SetServicePropertyAsString(Handle service, const std::string& name, const std::string& value) override;
    int Services_SetServicePropertyAsInt(Handle service, const std::string& name, int value) override;
    int Services_GetServicePropertyAsString(Handle service, const std::string& name, std::string& value) override;
    int Services_GetServicePropertyAsInt(Handle service, const std::string& name, int& value) override;
    int StreamServices_RequestTransferToServicePoint(Handle servicePoint, Handle user, Handle& transfer) override;
    int StreamServices_RequestTransferFromServicePoint(Handle servicePoint, Handle user, Handle& transfer) override;
    int StreamServices_RequestCancelTransfer(Handle transfer, Handle user) override;
    int StreamServices_NotCancelTransfer(Handle transfer) override;
    int StreamServices_StartTransfer(Handle transfer) override;
    int StreamServices_NotStartTransfer(Handle transfer) override;
    int StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer) override;
    int StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer) override;
    int StreamServices_CancelTransfer(Handle transfer) override;
    int StreamServices_ApplyDataTransfer(Handle transfer) override;
    int StreamServices_EnableTransfer(Handle transfer, bool enable) override;
    int DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, EventId event, DesktopPartCallback handler, void* context) override;
    int MouseBasedServices_InjectMouseEvent(int x, int y, int wheel, InputModifier modifiers) override;
    int KeyboardBasedServices_InjectKeyboardEvent(int key, int unused, InputModifier modifiers) override;
    int XmlBasedServices_SendXmlString(Handle transfer, const std::string& xml) override;
    int DesksharingServices_CreateInternalViewerInstance(std::uint64_t parent, hx::Rect position, hx::Rect source, std::string title, std::uint64_t& viewer, std::string& error) override;
    int BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection) override;
    int BlockServices_CancelConnectionToServicePoint(Handle connection) override;
    int BlockServices_CreateDataBlock(Handle connection, Handle parent, const MemoryBlock& data, const BlockInformation& information, Handle& block) override;
    int BlockServices_CreateDirectoryBlock(Handle connection, Handle parent, const BlockInformation& information, Handle& block) override;
    int BlockServices_CreateLinkBlock(Handle connection, Handle parent, Handle target, const BlockInformation& information, Handle& block) override;
    int BlockServices_DeleteBlock(Handle connection, Handle block) override;
    int BlockServices_DeleteBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) override;
    int BlockServices_QueryBlockInfo(Handle connection, Handle block) override;
    int BlockServices_QueryBlockBatchInfo(Handle connection, const HandleList& blocks, Handle& batch) override;
    int BlockServices_QueryBlockData(Handle connection, Handle block) override;
    int BlockServices_QueryBlockBatchData(Handle connection, const HandleList& blocks, Handle& batch) override;
    int BlockServices_ChangeDataBlockData(Handle connection, Handle block, const MemoryBlock& data) override;
    int BlockServices_MoveBlock(Handle connection, Handle block, Handle parent) override;
    int BlockServices_MoveBlockBatch(Handle connection, const HandleList& blocks, Handle parent, Handle& batch) override;
    int BlockServices_DuplicateBlock(Handle connection, Handle block, Handle parent, Handle& copy) override;
    int BlockServices_DuplicateBlockBatch(Handle connection, const HandleList& blocks, Handle parent, Handle& batch) override;
    int BlockServices_LockBlock(Handle connection, Handle block) override;
    int BlockServices_LockBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) override;
    int BlockServices_UnlockBlock(Handle connection, Handle block) override;
    int BlockServices_UnlockBlockBatch(Handle connection, const HandleList& blocks, Handle& batch) override;
    int FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent, Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) override;
    int FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent, Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) override;
    int FileServices_DownloadBlockToLocalFile(Handle connection, Handle block, std::string path, hx::smart_ptr::Ptr<hx::UserToken> token) override;
    int ClipboardService_MountLocalClipboard(Handle connection, Handle parent, Handle& block) override;
    int ClipboardService_ApplyClipboardData(Handle connection, Handle block) override;
    int BlockServices_UnmountBlock(Handle connection, Handle block) override;
    int UserManagement_QueryAllUsers() override;
    int UserManagement_QueryUserInformation(Handle user) override;
    int ApplicationManagement_SystemSettingTuningOn(int settings) override;
    int ApplicationManagement_SystemSettingTuningOff() override;
    int ApplicationManagement_GetWindowList(HandleList& windows) override;
    int ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& information) override;
    int ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool remoteControl) override;
    int ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redScale, int greenOffset, float greenScale, int blueOffset, float blueScale, int alphaOffset, float alphaScale) override;
    int ApplicationManagement_SetWindowReplacement(Handle window, const std::string& picture) override;
    int ApplicationManagement_HideWindow(Handle window) override;
    int ApplicationManagement_ShowWindow(Handle window) override;
    // A recording of the session (SessionRecording.h): folder in, the
    // movie's path out; recorded with the desktop-transfer provider while a
    // desktop transfer (seeing or showing) is bound to it.
    int SessionLogging_CreateLogAndRecording(const std::string& folder, std::string& file) override;
    int SessionLogging_CloseLogAndRecording() override;
    int SessionLogging_StartStopRecording(bool start) override;
    int SessionLogging_LogUserAction(UserInformation user, const std::string& action) override;
    int SessionLogging_LogSessionComment(const std::string& author, const std::string& comment, int kind) override;
    int SessionLogging_LogFileTransfer(const UserInformation& from, const UserInformation& to, const BlockInformation& block, hx::ErrorID result) override;
    int SessionLogging_LogXmlString(const std::string& xml) override;
    // ---- desktop parts: the desktop-transfer provider's picture signals,
    // run on the emitting (painting) thread ----
    // A part of the picture changed: the event-37 handler of handle gets
    // it, with the picture kept alive until the handler has run.
    void BitmapPartChangedSignalCallback(Handle handle, hx::Rect part, void* pixels,
                                         const hx::smart_ptr::Ptr<hx::Bitmap>& picture);
    // The picture was replaced: event 39 for handle (see DeliverReallocatedPicture).
    void BitmapReallocatedSignalCallback(Handle handle, void* pixels, int size);
    // The picture was resized: event 38 for handle.
    void BitmapResizedSignalCallback(Handle handle);
    // The picture was replaced: event 39 for handle with a block over its
    // pixels (size bytes, not copied) that keeps picture until the handler ran.
    void DeliverReallocatedPicture(Handle handle, void* pixels, int size, hx::smart_ptr::Ptr<hx::Bitmap> picture);
    // Does nothing; 0 for any id (a viewer window closes itself).
    int DesksharingServices_DestroyInternalViewerInstance(std::uint64_t viewer);
    hx::ZeltoHandleManager& HandleManager() { return mHandleManager; }
    // Hands the facade's own internal thread (null on the message loop's)
    // to the caller, who ends it: a facade deleted while that thread waits
    // for the deletion must not wait for the thread in turn.
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> TakeOwnThread();
    const hx::smart_ptr::Ptr<sl::ControlConnector>& Stack() const { return mStack; }

protected:
    // Starts route detection with a copy of settings and returns the
    // request's target string; the result comes to DetectionFinished. Here
    // through the process-wide connection-settings manager.
    virtual std::string RequestConnectionSettings(const hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>& settings);
    void UpdateUser(const UserInformation& user) override { mVirtualMouseManager.UpdateUser(user); }
    al::PeerConnection* ServerPeerConnection() override { return mPeerConnection.get(); }
    void HideAllPointerMouses() override { mVirtualMouseManager.HideAllPointerMouses(); }
    void ProviderReleased(al::ServiceProviderInterface* provider, ServiceTypeId type) override;
    // The desktop's sending side stopped: its capture's windows are withdrawn.
    void SendingStopped(al::ServiceProviderInterface* provider) override;
    void GrantRemoteControl(const Handle& controller) override;

private:
    // Describes a new transfer of servicePoint named transfer in record and
    // selects the provider of the point's type for it; the caller holds the
    // facade lock. A refusal's code leaves the handle naming nothing.
    int DescribeNewTransfer(Handle servicePoint, Handle transfer, bool sending, TransferConnectionDescriptor& record);
    // Attaches (and on the sending side activates and starts) the provider
    // of record; no lock held. 1 without a provider or connection.
    hx::ErrorID BindTransfer(const TransferConnectionDescriptor& record);
    // Runs operation(provider, record) for a transfer that has a provider,
    // holding a use of it but not the facade lock; 1 otherwise.
    template <class Operation>
    int WithBoundProvider(Handle transfer, const Operation& operation);
    // Runs operation(block interface) for a connection whose provider has a
    // block interface and, unless type is 0, serves that service type, the
    // same way; 1 otherwise.
    template <class Operation>
    int WithBlockInterface(Handle connection, ServiceTypeId type, const Operation& operation);
    void CloseStackForTeardown();
    struct InternalViewer;
    // Closes the internal viewers still open, on the message loop's thread.
    void CloseInternalViewers();
    static void CloseViewersOnLoop(std::shared_ptr<std::vector<std::shared_ptr<InternalViewer>>> views,
                                   hx::smart_ptr::Ptr<hx::threading::CountableEvent> closed);
    // Route preparation from route; facade lock held.
    void PrepareRoute(const ConnectionSettings& route, bool creating);
    // Starts the detection of the facade's connection settings; facade lock held.
    void StartDetection();
    // Unbinds the conference channel from the stack.
    void DisconnectConferenceChannel();
    // Sends the enter request on the bound channel (a pool worker).
    void SendEnterSessionRequest(SessionSettings announced, UserInformation own);
    // Hands a connection-state event to the registry.
    void EmitState(Handle handle, EventId event, hx::ErrorID error);
    // Sets session id, role and password of the connection settings for an
    // enter (creating false) or a create from the login session settings.
    void SetLoginData(const SessionSettings& settings, bool creating);
    // Ends the three waits refused.
    void CancelWaits();
    // Takes the facade's callbacks out of the connection-settings manager
    // when they are still installed there.
    void ReleaseDetectionCallbacks();
    // The longest a wait lasts: the stack's maximum time-out.
    long WaitBoundMs() const;
    // A waiting key callback's common part.
    static bool WaitForKey(void* context, AnswerWait StandardInterface::*wait, EventId event, hx::ErrorID error,
                           std::string& out);

    // The desktop-transfer provider while a desktop transfer is bound to
    // it; null without one. Takes the facade lock.
    al::ServiceProviderForDesktopTransfer* RecordedDesktopProvider();

    VirtualMouseManager mVirtualMouseManager;
    SessionRecording mSessionRecording;
    ShareableWindows mShareableWindows;
    service_layer::WindowManagerInterface* mWindowManager;
    service_layer::RemoteControlPeerClient* mRemoteControlClient;
    // The desktop-part handlers: those of event 37, which the picture
    // changes reach, and those registered under any other event, which
    // nothing reads. Under a leaf lock of their own: the painting thread
    // looks them up while it holds the window manager's domain lock.
    struct DesktopPartEntry {
        DesktopPartCallback handler;
        void* context;
    };
    std::mutex mDesktopPartLock;
    std::map<Handle, DesktopPartEntry> mDesktopParts;
    std::map<Handle, DesktopPartEntry> mOtherDesktopParts;
    // The internal viewers made (facade lock), closed at teardown.
    std::vector<std::shared_ptr<InternalViewer>> mInternalViewers;
    hx::ZeltoHandleManager mHandleManager;
    Channel mChannel;
    sl::RPC_Server* mServer;
    void* mDesktopSwitching;
    hx::smart_ptr::Ptr<sl::ControlConnector> mStack;
    hx::smart_ptr::Ptr<al::PeerConnection> mPeerConnection;
    hx::configuration::MapPropertyStore mServicePropertyStore;
    mutable hx::configuration::MapPropertyStore mFacadePropertyStore;
    FacadeProperties mProperties;
    // The service providers (transfers and block connections select theirs here).
    StandardInterfaceServiceFactory<ZeltoReducedSizeForGuestNoVoip, StandardInterface> mServiceFactory;
    std::atomic<bool> mInSession;
    std::atomic<EventId> mCloseEvent;
    std::atomic<bool> mCloseRequested;
    // A close was begun by leaving or a disconnect, and its end not reported yet.
    std::atomic<bool> mEndAwaited;
    // ---- session entry and route (facade lock) ----
    unsigned mSessionRequestFlags;
    SessionSettings mLoginSessionSettings;
    SessionSettings mAnnouncedSessionSettings;
    UserInformation mOwnUser;
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> mConnectionSettings;
    ConnectionSettings mLastRoute;
    std::string mDetectionTarget;
    // The manager whose result signal DetectionFinished is connected to.
    const void* mDetectionSource;
    // ---- the three waits ----
    AnswerWait mProxyLoginWait;
    AnswerWait mSessionPasswordWait;
    AnswerWait mEncryptionKeyWait;
    hx::threading::Lockable mProxyLoginLock;
    ProxyLoginSettings mProxyLoginSettings;
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> mOwnThread;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mInternalThread;
    hx::smart_ptr::Ptr<hx::smart_ptr::Obj> mAppServerConnector;
};

template <class Operation>
int StandardInterface<ZeltoReducedSizeForGuestNoVoip>::WithBoundProvider(Handle transfer,
                                                                         const Operation& operation) {
    TransferConnectionDescriptor record;
    {
        hx::threading::Lock guard(mFacadeLock);
        auto it = mTransfers.find(transfer);
        if (it == mTransfers.end() || !it->second.mProvider) return hx::zelto_InvalidHandle;
        record = it->second;
        // A use of its own: a cancel meanwhile cannot release the provider
        // under the call, which runs without the facade lock (the provider
        // takes its domains' locks, which painting and receiving threads
        // hold while they raise events that take the facade lock).
        ++record.mProvider->mReferenceCount;
    }
    const int result = operation(*record.mProvider, record);
    bool released = false;
    {
        hx::threading::Lock guard(mFacadeLock);
        released = --record.mProvider->mReferenceCount == 0;
    }
    if (released) ProviderReleased(record.mProvider, record.mServiceType);
    return result;
}

}  // namespace zelto
