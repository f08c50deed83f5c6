#pragma once
// service::applicationsharing::ManageIDesktopSwitching: keeps an object (a
// capturing window manager's remote capturing client) served in the start
// session when the sharing side runs outside it. It asks the
// desktop-switching object for a channel into the start session, publishes
// the object in that channel's RPC server, subscribes it, tells its owner
// through two callbacks when a new channel and a newly served session are
// ready, and drops the arrangement when the channel's sink connector goes.
//
// States: unconnected (session -1, channel -2); channel obtained (object
// subscribed, session not yet recorded); served (the start session). The
// first server a connection attempt names is kept for good.
//
// Locks: the control lock, then the server's removed event (held while it is
// emitted), then the state lock (this), which no call out of this class is
// made under.

#include <cstdint>
#include <vector>

#include "ErrorID.h"
#include "delegate/SignalObserver.h"
#include "threading/Lockable.h"

namespace sl {
class IExternizable;
class RPC_Server;
}  // namespace sl

namespace service {
namespace applicationsharing {

class IDesktopSwitching;

class ManageIDesktopSwitching : public hx::threading::Lockable, public hx::delegate::comfort::CallBack {
public:
    // Run with (channel, server, object, context).
    typedef void (*ChannelCallback)(std::int32_t channel, sl::RPC_Server* server, sl::IExternizable* object,
                                    void* context);
    // The session queries: the platform's start session and whether a
    // session is active (tests give their own).
    struct SessionQueries {
        int (*mStartSession)();
        bool (*mIsSessionActive)(int session);
    };
    // The platform's queries.
    static SessionQueries PlatformSessions();

    // Serves object for context's owner through switching; onTransport runs
    // for every new channel, onPresentation for every newly served session.
    ManageIDesktopSwitching(sl::IExternizable* object, void* context, IDesktopSwitching* switching,
                            ChannelCallback onTransport, ChannelCallback onPresentation,
                            SessionQueries sessions = PlatformSessions());
    ~ManageIDesktopSwitching();

    // NoError once the object is served in the start session;
    // hx_CouldNotStartInSession while the start session is not active;
    // sl_NoDirectConnectionPossible without a start session (-1);
    // sl_WrongState without a connector, when the connection fails or while
    // the object's subscription is not yet established.
    hx::ErrorID ConnectToStartSession();
    // The server's removed-sink-connector event: the current channel's
    // removal, while served, drops the arrangement.
    void OnRemovedSessionConnection(std::int32_t channel);

    std::int32_t mConnectedSession;
    std::int32_t mChannelId;
    sl::IExternizable* mObject;
    sl::RPC_Server* mServer;
    void* mContext;
    IDesktopSwitching* mDesktopSwitching;
    ChannelCallback mOnTransportChannelConnected;
    ChannelCallback mOnPresentationChannelConnected;

private:
    // ConnectToStartSession's work, under the control lock.
    hx::ErrorID attempt(int session);
    // Resets the state to unconnected; the lock is held.
    void resetConnection();
    // Unsubscribes the object (when it has a server); the lock is not held.
    void unsubscribe();

    // Held for the whole of ConnectToStartSession, before the state lock
    // (this) and the server's removed event.
    hx::threading::Lockable mControl;
    // While an attempt runs, the removals reported meanwhile wait here (in
    // order) for its end; both under the state lock.
    bool mAttempting = false;
    std::vector<std::int32_t> mRemovedMeanwhile;

    SessionQueries mSessions;
};

}  // namespace applicationsharing
}  // namespace service
