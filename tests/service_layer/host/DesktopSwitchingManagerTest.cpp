// The desktop-switching manager against a switching object of the test that
// connects real sink connectors to a real RPC server: one table of steps,
// each with the result, the callbacks run, the subscription requests sent
// and the state it leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../../serialization/remote_objects/ExternizableProbes.h"
#include "../../serialization/remote_objects/RpcServerFixtures.h"
#include "host/IDesktopSwitching.h"
#include "host/ManageIDesktopSwitching.h"

namespace {

using service::applicationsharing::IDesktopSwitching;
using service::applicationsharing::ManageIDesktopSwitching;

// The start session and its activity the manager sees.
int gSwitchingStartSession = 0;
bool gSwitchingSessionActive = true;
int SwitchingStartSession() { return gSwitchingStartSession; }
bool SwitchingSessionActive(int) { return gSwitchingSessionActive; }

// Connects a sink to the server when asked (one at a time) and answers
// mAnswer.
class SinkSwitching : public IDesktopSwitching {
public:
    explicit SinkSwitching(sl::RPC_Server& server) : mServer(server) {}
    ~SinkSwitching() override { RemoveSink(); }
    int AskForAccess() override { return 0; }
    int GetSwitchingState() override { return 0; }
    int ConnectToSession(std::int32_t, sl::RPC_Server*& server, std::int32_t& channel) override {
        ++mCalls;
        server = &mServer;
        if (mAnswer != kConnected) return mAnswer;
        if (mRemoveOnAnotherThread && mSink) {
            // Answers the current channel while another thread removes its
            // sink, as a connector that has not yet heard of the removal.
            channel = mSink->GetSinkId();
            mRemoval = std::async(std::launch::async, [this] { RemoveSink(); });
            mRemovalReturned = mRemoval.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            return kConnected;
        }
        if (!mSink) {
            mSink.reset(new rpc_test::TextSink);
            mServer.ConnectSink(0, *mSink);
        }
        channel = mSink->GetSinkId();
        return kConnected;
    }
    // Removes the current sink connector (the server reports its channel).
    void RemoveSink() {
        if (!mSink) return;
        mServer.DisconnectSink(0, *mSink);
        mRemoved.push_back(std::move(mSink));
    }
    // Subscription and unsubscription requests sent to every sink so far.
    int Count(const std::string& text) {
        int n = mSink ? mSink->Count(text) : 0;
        for (auto& sink : mRemoved) n += sink->Count(text);
        return n;
    }

    sl::RPC_Server& mServer;
    std::unique_ptr<rpc_test::TextSink> mSink;
    std::vector<std::unique_ptr<rpc_test::TextSink>> mRemoved;
    int mAnswer = kConnected;
    int mCalls = 0;
    bool mRemoveOnAnotherThread = false;
    bool mRemovalReturned = false;
    // Last, so that a removal still waiting ends before the sinks go.
    std::future<void> mRemoval;
};

// The object served: it records the reasons its subscriptions end with.
class SwitchedObject : public sl::IExternizable {
public:
    using sl::IExternizable::OnShutDownChannels;
    explicit SwitchedObject(const std::string& path) : sl::IExternizable(path) {}
    ~SwitchedObject() override { disconnect_all(); }
    void OnShutDownChannels(std::int32_t, hx::ErrorID error) override { mEnded.push_back(error); }
    // How many ends carried error.
    int Ended(hx::ErrorID error) const { return static_cast<int>(std::count(mEnded.begin(), mEnded.end(), error)); }
    std::vector<hx::ErrorID> mEnded;
};

struct SwitchingCallbacks {
    int transports = 0;
    int presentations = 0;
    static void Transport(std::int32_t, sl::RPC_Server*, sl::IExternizable*, void* context) {
        ++static_cast<SwitchingCallbacks*>(context)->transports;
    }
    static void Presentation(std::int32_t, sl::RPC_Server*, sl::IExternizable*, void* context) {
        ++static_cast<SwitchingCallbacks*>(context)->presentations;
    }
};

class DesktopSwitchingManagerTest : public rpc_test::RpcServerTest {};

TEST_F(DesktopSwitchingManagerTest, StepsAgainstTheSwitchingObject) {
    enum Action { Connect, Confirm, RemoveSink };
    struct Step {
        const char* what;
        Action action;
        int session;
        bool active;
        int answer;
        hx::ErrorID result;
        int connectorCalls;  // so far
        int transports;
        int presentations;
        int subscriptions;    // requests sent so far
        int unsubscriptions;  // with 0x200CA, so far
        std::int32_t connectedSession;
        bool hasChannel;
    };
    const hx::ErrorID ok = hx::NoError, wrong = hx::sl_WrongState;
    const std::vector<Step> steps = {
        {"start session inactive", Connect, 0, false, 16, hx::hx_CouldNotStartInSession, 0, 0, 0, 0, 0, -1, false},
        {"no start session: the connector is not asked", Connect, -1, true, 16, hx::sl_NoDirectConnectionPossible,
         0, 0, 0, 0, 0, -1, false},
        {"a first failed attempt records the server", Connect, 0, true, 0, wrong, 1, 0, 0, 0, 0, -1, false},
        {"connected, subscription not yet established", Connect, 0, true, 16, wrong, 2, 1, 0, 1, 0, -1, true},
        {"the same channel again: no second transport callback or request", Connect, 0, true, 16, wrong, 3, 1, 0, 1,
         0, -1, true},
        {"the counterpart confirms", Confirm, 0, true, 16, ok, 3, 1, 0, 1, 0, -1, true},
        {"served", Connect, 0, true, 16, ok, 4, 1, 1, 1, 0, 0, true},
        {"served again: no second presentation", Connect, 0, true, 16, ok, 5, 1, 1, 1, 0, 0, true},
        {"the channel's sink goes: unsubscribed and reset", RemoveSink, 0, true, 16, ok, 5, 1, 1, 1, 1, -1, false},
        {"the next call starts over on a new channel", Connect, 0, true, 16, wrong, 6, 2, 1, 2, 1, -1, true},
        {"removal before the session is recorded changes nothing", RemoveSink, 0, true, 16, ok, 6, 2, 1, 2, 1, -1,
         true},
    };

    rpc_test::Ptr<sl::RPC_Server> server = Make("node");
    SwitchedObject object("capturing");
    SinkSwitching switching(*server);
    SwitchingCallbacks callbacks;
    ManageIDesktopSwitching manager(&object, &callbacks, &switching, &SwitchingCallbacks::Transport,
                                    &SwitchingCallbacks::Presentation,
                                    ManageIDesktopSwitching::SessionQueries{&SwitchingStartSession,
                                                                            &SwitchingSessionActive});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        gSwitchingStartSession = step.session;
        gSwitchingSessionActive = step.active;
        switching.mAnswer = step.answer;
        switch (step.action) {
            case Connect:
                EXPECT_EQ(manager.ConnectToStartSession(), step.result);
                break;
            case Confirm:
                object.SetSubscribtionState(sl::IExternizable::SUBSCRIPTION_CONFIRMED, manager.mChannelId, false);
                break;
            case RemoveSink:
                switching.RemoveSink();
                break;
        }
        EXPECT_EQ(switching.mCalls, step.connectorCalls);
        EXPECT_EQ(callbacks.transports, step.transports);
        EXPECT_EQ(callbacks.presentations, step.presentations);
        EXPECT_EQ(switching.Count("SubscribeRequest") - switching.Count("UnsubscribeRequest"), step.subscriptions);
        EXPECT_EQ(object.Ended(hx::sl_UserCancelsConnection), step.unsubscriptions);
        EXPECT_EQ(manager.mConnectedSession, step.connectedSession);
        EXPECT_EQ(manager.mChannelId != -2, step.hasChannel);
        EXPECT_EQ(manager.mServer, step.connectorCalls ? server.get() : nullptr) << "kept from the first attempt on";
    }
}

// The removal of the served channel's sink, reported on another thread while
// an attempt runs, neither waits for the attempt (the removed event's
// emission would hold the server's event while the slot waits for the
// manager) nor is lost: it is applied once the attempt has ended.
TEST_F(DesktopSwitchingManagerTest, ARemovalReportedOnAnotherThreadDuringAnAttemptIsAppliedAfterIt) {
    rpc_test::Ptr<sl::RPC_Server> server = Make("node");
    SwitchedObject object("capturing");
    SinkSwitching switching(*server);
    SwitchingCallbacks callbacks;
    gSwitchingStartSession = 0;
    gSwitchingSessionActive = true;
    ManageIDesktopSwitching manager(&object, &callbacks, &switching, &SwitchingCallbacks::Transport,
                                    &SwitchingCallbacks::Presentation,
                                    ManageIDesktopSwitching::SessionQueries{&SwitchingStartSession,
                                                                            &SwitchingSessionActive});
    ASSERT_EQ(manager.ConnectToStartSession(), hx::sl_WrongState);
    object.SetSubscribtionState(sl::IExternizable::SUBSCRIPTION_CONFIRMED, manager.mChannelId, false);
    ASSERT_EQ(manager.ConnectToStartSession(), hx::NoError);
    ASSERT_EQ(manager.mConnectedSession, 0);

    switching.mRemoveOnAnotherThread = true;
    EXPECT_EQ(manager.ConnectToStartSession(), hx::NoError) << "the attempt sees the channel it was answered";
    EXPECT_TRUE(switching.mRemovalReturned) << "the removal waited for the attempt";
    EXPECT_EQ(manager.mConnectedSession, -1);
    EXPECT_EQ(manager.mChannelId, -2);
    // The object's own removal report ends its subscription first (the
    // channel is gone), so the manager's unsubscription finds none.
    EXPECT_EQ(object.mEnded.size(), 1u);
}

TEST_F(DesktopSwitchingManagerTest, WithoutAConnectorEveryCallIsWrongState) {
    sl::IExternizable object("capturing");
    SwitchingCallbacks callbacks;
    gSwitchingStartSession = 0;
    gSwitchingSessionActive = true;
    ManageIDesktopSwitching manager(&object, &callbacks, nullptr, &SwitchingCallbacks::Transport,
                                    &SwitchingCallbacks::Presentation,
                                    ManageIDesktopSwitching::SessionQueries{&SwitchingStartSession,
                                                                            &SwitchingSessionActive});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(manager.ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(manager.mConnectedSession, -1);
    EXPECT_EQ(manager.mChannelId, -2);
    EXPECT_EQ(manager.mServer, nullptr);
    EXPECT_EQ(callbacks.transports + callbacks.presentations, 0);
    // The platform's start session is 0 and active.
    const ManageIDesktopSwitching::SessionQueries platform = ManageIDesktopSwitching::PlatformSessions();
    EXPECT_EQ(platform.mStartSession(), 0);
    EXPECT_TRUE(platform.mIsSessionActive(0));
}

}  // namespace
