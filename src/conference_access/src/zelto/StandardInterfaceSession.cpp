// The facade's session entry: entering, creating, leaving and closing a
// session on the session server, the stack's connect, listen and close
// reports, the server's enter answer and disconnect command, and the
// session, room and user requests.

#include "layers/AuthenticationFraming.h"
#include "FullLog.h"
#include "PeerConnection.h"
#include "ServiceProviderInterface.h"
#include "threading/ThreadPool.h"
#include "zelto/StandardInterface.h"

namespace zelto {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> ZeltoFacade;

namespace {

// Connection-state events of the session entry.
constexpr EventId kSessionCreated = 0;
constexpr EventId kSessionClosed = 1;
constexpr EventId kSessionEntered = 2;
constexpr EventId kSessionLeft = 3;
constexpr EventId kEnterSessionAnswered = 89;
// The service type of the pointing mouse.
constexpr ServiceTypeId kPointingMouse = 4;

}  // namespace

hx::ErrorID ZeltoFacade::MapTransportError(hx::ErrorID error, bool onClose) {
    switch (error) {
        case hx::sl_ConnectionClosed: return hx::zelto_ConnectionClosed;
        case hx::sl_WrongPassword: return hx::zelto_WrongSessionPassword;
        case hx::sl_NoServerPubKey:
        case hx::sl_ServerNotFound: return hx::zelto_InvalidServerSpecified;
        case hx::sl_FixedSessionIdAlreadyInUse: return hx::zelto_ObsoleteErrorCode;
        case hx::sl_DisconnectByOtherUsersRequest: return hx::zelto_CanceledByOtherUser;
        case hx::sl_UserCancelsConnection: return onClose ? hx::zelto_Success : error;
        default: return error;
    }
}

void ZeltoFacade::EmitState(Handle handle, EventId event, hx::ErrorID error) {
    Registry().FindAndExecuteSingleHandleCallback(handle, event, error);
}

// ---- requests ----

int ZeltoFacade::SessionManagement_EnterSession(const SessionSettings& settings, const UserInformation& user,
                                                const ConnectionSettings& route) {
    hx::threading::Lock guard(mFacadeLock);
    if (mSessionRequestFlags & kEnterRequested) return hx::zelto_OperationAlreadyRunning;
    mLoginSessionSettings = settings;
    mSessionRequestFlags |= kEnterRequested;
    mProperties.InitToDefaults();
    mOwnUser = user;
    mSessionInformation.mSessionId = settings.mSessionId;
    PrepareRoute(route, false);
    FinalizeInternalConnectionSettings(settings, mSessionRequestFlags);
    mConnectionSettings->target_kind = sl::CONNECTION_SETTINGS::TARGET_SESSION_ID;
    StartDetection();
    return hx::zelto_Success;
}

int ZeltoFacade::SessionManagement_CreateSession(const SessionSettings& settings, const UserInformation& user,
                                                 const ConnectionSettings& route) {
    hx::threading::Lock guard(mFacadeLock);
    if (mSessionRequestFlags & kCreateRequested) return hx::zelto_OperationAlreadyRunning;
    mLoginSessionSettings = settings;
    mSessionRequestFlags |= kCreateRequested;
    mProperties.InitToDefaults();
    mOwnUser = user;
    mAnnouncedSessionSettings = settings;
    PrepareRoute(route, true);
    FinalizeInternalConnectionSettings(settings, mSessionRequestFlags);
    // The server chooses the session: detection picks a server of the list.
    mConnectionSettings->target_kind = sl::CONNECTION_SETTINGS::TARGET_NONE;
    StartDetection();
    return hx::zelto_Success;
}

int ZeltoFacade::SessionManagement_CloseSession() {
    {
        hx::threading::Lock guard(mFacadeLock);
        mSessionRequestFlags = 0;
    }
    DoCloseSession();
    mCloseRequested = true;
    return hx::zelto_Success;
}

void ZeltoFacade::DisconnectConferenceChannel() {
    const std::uint16_t id = mChannel.GetChannelId();
    if (mStack) {
        if (sl::SourceConnector* source = mStack->GetTopSourceConnector()) source->DisconnectAll(id);
    }
    mChannel.DisconnectAll(id);
}

int ZeltoFacade::SessionManagement_ExitSession() {
    {
        hx::threading::Lock guard(mFacadeLock);
        mSessionRequestFlags = 0;
    }
    mCloseEvent = kSessionLeft;
    // A key request of the ending attempt gets no answer any more.
    CancelWaits();
    DisconnectConferenceChannel();
    if (!mStack) return hx::zelto_Success;
    mInSession = false;
    mEndAwaited = true;
    if (mStack->Close(hx::sl_UserCancelsConnection) != hx::NoError) {
        mEndAwaited = false;
        EmitState(Handle(), kSessionLeft, hx::zelto_Success);
    }
    return hx::zelto_Success;
}

int ZeltoFacade::SessionManagement_DisconnectUser(Handle user) {
    DoDisconnectUser(user);
    return hx::zelto_Success;
}

int ZeltoFacade::SessionManagement_QuerySessionInformation() {
    DoQuerySessionInformation();
    return hx::zelto_Success;
}

int ZeltoFacade::RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag) {
    room = mHandleManager.NewRoomHandle();
    DoCreateRoom(name, room, flag);
    return hx::zelto_Success;
}

int ZeltoFacade::RoomManagement_CloseRoom(Handle room) {
    DoCloseRoom(room);
    return hx::zelto_Success;
}

int ZeltoFacade::RoomManagement_QueryRoomInformation(Handle room) {
    DoQueryRoomInformation(room);
    return hx::zelto_Success;
}

int ZeltoFacade::UserManagement_QueryAllUsers() {
    DoQueryAllUsers();
    return hx::zelto_Success;
}

int ZeltoFacade::UserManagement_QueryUserInformation(Handle user) {
    DoQueryUserInformation(user);
    return hx::zelto_Success;
}

// ---- the stack's reports ----

void ZeltoFacade::OnConnect(hx::ErrorID error, sl::ControlConnector* connector) {
    HX_LOG(hx::LogInfo) << "connection to the session server: 0x" << std::hex << static_cast<std::uint32_t>(error)
                        << std::dec << std::endl;
    if (error != hx::NoError) {
        const hx::ErrorID mapped = MapTransportError(error, false);
        CancelWaits();
        bool ended = false;
        {
            hx::threading::Lock guard(mFacadeLock);
            // A close while the connection was being made ends it as a
            // failed connect, and no close report follows: this is the end
            // that leaving or the server's disconnect waits for.
            ended = !(mSessionRequestFlags & (kConnectingToEnter | kListeningToCreate)) && mEndAwaited;
            if (mSessionRequestFlags & kConnectingToEnter) {
                EmitState(Handle(), kSessionEntered, mapped);
                mSessionRequestFlags &= ~kConnectingToEnter;
            }
            if (mSessionRequestFlags & kListeningToCreate) {
                EmitState(Handle(), kSessionCreated, mapped);
                mSessionRequestFlags &= ~kListeningToCreate;
            }
        }
        // The end runs where the close report would have (the internal
        // thread): it takes the recorder lock, and this is the stack's report.
        if (ended) mConnectEnded(error, connector);
        return;
    }
    if (!connector) return;
    // The channel is bound at once, before the stack delivers anything
    // (the server's snapshot comes first); this runs inside the stack's
    // report, with the stack's locks held.
    // Here the stack's locks come before the channel's lock and write
    // event, where a send takes them the other way round. The two orders
    // never meet on these locks: until the second call below, under the
    // channel's lock, binds the stack as the channel's sink, no send of the
    // channel reaches this stack, and a packet the stack delivers into the
    // channel meanwhile is answered to the channel's other sinks only. The
    // binding's holds are not checked against the stack's locks.
    const std::uint16_t id = mChannel.GetChannelId();
    {
        hx::threading::OrderFreeHold binding;
        if (sl::SourceConnector* source = connector->GetTopSourceConnector()) source->ConnectSink(id, mChannel);
        if (sl::SinkConnector* sink = connector->GetTopSinkConnector()) mChannel.ConnectSink(id, *sink);
    }
    SessionSettings announced;
    UserInformation own;
    {
        hx::threading::Lock guard(mFacadeLock);
        announced = mAnnouncedSessionSettings;
        own = mOwnUser;
    }
    // The request goes from a pool worker: sending takes the channel's lock
    // and then the stack's, the reverse of the order held here, while other
    // threads may already send on the bound channel.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(this, &ZeltoFacade::SendEnterSessionRequest, announced,
                                                                  own);
}

void ZeltoFacade::SendEnterSessionRequest(SessionSettings announced, UserInformation own) {
    DoEnterSessionRequest(announced, own);
    sl::auth::Wipe(announced.mSessionPassword);
}

void ZeltoFacade::OnListen(hx::ErrorID error, sl::ControlConnector* connector) {
    if (error != hx::NoError) {
        OnConnect(error, connector);
        return;
    }
    if (!connector) return;
    std::string address;
    connector->GetListenAddress(address);
    hx::threading::Lock guard(mFacadeLock);
    mSessionInformation.mSessionId = mProperties.ConverseListenAddress(address);
}

void ZeltoFacade::OnEnterSessionAnswer(Handle handle, hx::ErrorID& error) {
    HX_LOG(hx::LogInfo) << "enter answer " << std::hex << handle.first << "," << handle.second << std::dec << " error "
                        << static_cast<int>(error) << std::endl;
    if (error == hx::zelto_Success) {
        mInSession = true;
        mHandleManager.SetOwnHandle(handle);
        hx::threading::Lock guard(mFacadeLock);
        mOwnUser.mUserHandle = handle;
    } else if (mPeerConnection) {
        mPeerConnection->Disconnect();
    }
    EventId event = kEnterSessionAnswered;
    {
        hx::threading::Lock guard(mFacadeLock);
        if (mSessionRequestFlags & kConnectingToEnter) {
            event = kSessionEntered;
            mSessionRequestFlags &= ~kConnectingToEnter;
        }
        if (mSessionRequestFlags & kListeningToCreate) {
            event = kSessionCreated;
            mSessionRequestFlags &= ~kListeningToCreate;
        }
    }
    EmitState(handle, event, error);
}

void ZeltoFacade::OnDoDisconnect(bool leave) {
    EventId event = kSessionLeft;
    hx::ErrorID error = hx::zelto_CanceledByOtherUser;
    if (!leave) {
        event = kSessionClosed;
        if (mCloseRequested) error = hx::zelto_Success;
    }
    mCloseRequested = false;
    // The delivering thread holds the channel's domain lock, which the
    // disconnect takes: it runs on a pool worker.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(this, &ZeltoFacade::DisconnectMyself, event, error);
}

void ZeltoFacade::DisconnectMyself(EventId event, hx::ErrorID error) {
    mCloseEvent = event;
    DisconnectConferenceChannel();
    if (!mStack) return;
    mInSession = false;
    const hx::ErrorID reason = error == hx::zelto_Success            ? hx::sl_UserCancelsConnection
                               : error == hx::zelto_CanceledByOtherUser ? hx::sl_DisconnectByOtherUsersRequest
                                                                      : hx::sl_GeneralException;
    mEndAwaited = true;
    if (mStack->Close(reason) != hx::NoError) {
        mEndAwaited = false;
        EmitState(Handle(), event, error);
    }
}

void ZeltoFacade::OnClose(hx::ErrorID error, sl::ControlConnector*) {
    mEndAwaited = false;
    const hx::ErrorID mapped = MapTransportError(error, true);
    CancelWaits();
    TransferTable moved;
    {
        hx::threading::Lock guard(mFacadeLock);
        moved.swap(mTransfers);
    }
    // Each ends as a transfer ended alone does: stopped, detached, its
    // provider's counts lowered and the provider given back with its last use.
    for (const auto& entry : moved) UnbindTransfer(entry.second);
    DisconnectConferenceChannel();
    Registry().DropPerHandleEntries();
    mInSession = false;
    EmitState(Handle(), mCloseEvent, mapped);
}

}  // namespace zelto
