#include "host/ManageIDesktopSwitching.h"

#include <vector>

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
    // The state lock (this) is held only to read and change the state, never
    // across a call into the object, the server or the connector: the
    // server's removed event holds itself while OnRemovedSessionConnection
    // takes this lock, and connecting to that event (here, and in the
    // object's Subscribe, under the server's lock) waits for the emissions
    // under way. The control lock keeps one attempt whole against another;
    // a removal reported meanwhile is applied once the attempt has ended.
    hx::threading::Lock control(&mControl);
    {
        hx::threading::Lock lock(this);
        mAttempting = true;
    }
    const hx::ErrorID result = attempt(session);
    std::vector<std::int32_t> removed;
    {
        hx::threading::Lock lock(this);
        mAttempting = false;
        removed.swap(mRemovedMeanwhile);
    }
    for (std::int32_t channel : removed) OnRemovedSessionConnection(channel);
    return result;
}

hx::ErrorID ManageIDesktopSwitching::attempt(int session) {
    bool drop;
    {
        hx::threading::Lock lock(this);
        if (!mDesktopSwitching) return hx::sl_WrongState;
        if (session == kNoSession) return hx::sl_NoDirectConnectionPossible;
        drop = session != mConnectedSession && mConnectedSession != kNoSession;
        if (drop) resetConnection();
    }
    if (drop) unsubscribe();

    sl::RPC_Server* server = nullptr;
    std::int32_t channel = kNoChannelId;
    const int connected = mDesktopSwitching->ConnectToSession(session, server, channel);
    bool follow;
    {
        hx::threading::Lock lock(this);
        // The first attempt names the server for good, failed or not.
        follow = !mServer && server;
        if (follow) mServer = server;
    }
    if (follow) server->GetRemovedSinkConnectorEvent().connect(this, &ManageIDesktopSwitching::OnRemovedSessionConnection);
    if (connected != IDesktopSwitching::kConnected || !mServer || !mObject) return hx::sl_WrongState;

    mServer->AssignObject(mObject);
    bool newChannel;
    {
        hx::threading::Lock lock(this);
        newChannel = channel != mChannelId;
        if (newChannel) mChannelId = channel;
    }
    if (newChannel) {
        if (mOnTransportChannelConnected) mOnTransportChannelConnected(channel, mServer, mObject, mContext);
        mObject->Subscribe(channel);
    }
    {
        hx::threading::Lock lock(this);
        if (session == mConnectedSession) return hx::NoError;
    }
    if (!(mObject->GetSubscribtionState() & sl::IExternizable::SUBSCRIPTION_CONFIRMED)) return hx::sl_WrongState;
    {
        hx::threading::Lock lock(this);
        mConnectedSession = session;
    }
    if (mOnPresentationChannelConnected) mOnPresentationChannelConnected(channel, mServer, mObject, mContext);
    return hx::NoError;
}

void ManageIDesktopSwitching::OnRemovedSessionConnection(std::int32_t channel) {
    bool drop;
    {
        hx::threading::Lock lock(this);
        if (mAttempting) {
            mRemovedMeanwhile.push_back(channel);
            return;
        }
        drop = channel == mChannelId && mConnectedSession != kNoSession;
        if (drop) resetConnection();
    }
    if (drop) unsubscribe();
}

void ManageIDesktopSwitching::resetConnection() {
    mConnectedSession = kNoSession;
    mChannelId = kNoChannelId;
}

void ManageIDesktopSwitching::unsubscribe() {
    if (mObject && mServer) mObject->Unsubscribe(hx::sl_UserCancelsConnection);
}

}  // namespace applicationsharing
}  // namespace service
