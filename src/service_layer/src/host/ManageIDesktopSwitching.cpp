#include "host/ManageIDesktopSwitching.h"

#include "remote_objects/IExternizable.h"
#include "remote_objects/RPCServer.h"
#include "host/IDesktopSwitching.h"
#include "unix/BasicService.h"

namespace service {
namespace applicationsharing {

namespace {

constexpr std::int32_t kNoSession = -1;
constexpr std::int32_t kNoChannelId = -2;

int PlatformStartSession() { return static_cast<int>(hx::basic_service::GetStartSession()); }

}  // namespace

ManageIDesktopSwitching::SessionQueries ManageIDesktopSwitching::PlatformSessions() {
    return SessionQueries{&PlatformStartSession, &hx::basic_service::IsSessionActive};
}

ManageIDesktopSwitching::ManageIDesktopSwitching(sl::IExternizable* object, void* context,
                                                 IDesktopSwitching* switching, ChannelCallback onTransport,
                                                 ChannelCallback onPresentation, SessionQueries sessions)
    : mConnectedSession(kNoSession),
      mChannelId(kNoChannelId),
      mObject(object),
      mServer(nullptr),
      mContext(context),
      mDesktopSwitching(switching),
      mOnTransportChannelConnected(onTransport),
      mOnPresentationChannelConnected(onPresentation),
      mSessions(sessions) {}

ManageIDesktopSwitching::~ManageIDesktopSwitching() { disconnect_all(); }

hx::ErrorID ManageIDesktopSwitching::ConnectToStartSession() {
    const int session = mSessions.mStartSession();
    if (!mSessions.mIsSessionActive(session)) return hx::hx_CouldNotStartInSession;
    hx::threading::Lock lock(this);
    if (!mDesktopSwitching) return hx::sl_WrongState;
    if (session == kNoSession) return hx::sl_NoDirectConnectionPossible;
    if (session != mConnectedSession && mConnectedSession != kNoSession) dropConnection();

    sl::RPC_Server* server = nullptr;
    std::int32_t channel = kNoChannelId;
    const int connected = mDesktopSwitching->ConnectToSession(session, server, channel);
    if (!mServer && server) {
        // The first attempt names the server for good, failed or not.
        mServer = server;
        mServer->GetRemovedSinkConnectorEvent().connect(this, &ManageIDesktopSwitching::OnRemovedSessionConnection);
    }
    if (connected != IDesktopSwitching::kConnected || !mServer || !mObject) return hx::sl_WrongState;

    mServer->AssignObject(mObject);
    if (channel != mChannelId) {
        mChannelId = channel;
        if (mOnTransportChannelConnected) mOnTransportChannelConnected(mChannelId, mServer, mObject, mContext);
        mObject->Subscribe(mChannelId);
    }
    if (session == mConnectedSession) return hx::NoError;
    if (!(mObject->GetSubscribtionState() & sl::IExternizable::SUBSCRIPTION_CONFIRMED)) return hx::sl_WrongState;
    mConnectedSession = session;
    if (mOnPresentationChannelConnected) mOnPresentationChannelConnected(mChannelId, mServer, mObject, mContext);
    return hx::NoError;
}

void ManageIDesktopSwitching::OnRemovedSessionConnection(std::int32_t channel) {
    std::int32_t session;
    {
        hx::threading::Lock lock(this);
        session = channel == mChannelId ? mConnectedSession : kNoSession;
    }
    // Acts only when the session read is still the recorded one.
    hx::threading::Lock lock(this);
    if (session == kNoSession || session != mConnectedSession) return;
    dropConnection();
}

void ManageIDesktopSwitching::dropConnection() {
    if (mObject && mServer) mObject->Unsubscribe(hx::sl_UserCancelsConnection);
    mConnectedSession = kNoSession;
    mChannelId = kNoChannelId;
}

}  // namespace applicationsharing
}  // namespace service
