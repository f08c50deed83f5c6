#pragma once
// Two stacks made by the stack factories (multiplexer, checksum,
// negotiation, TCP) joined over 127.0.0.1: one connects to a listener of
// the same chain, the other is the child stack the listener accepted.
// Serial domains join them as a service joins its connection: the
// receiving side on the stack's top source, the sending side on its top sink.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "stack/ControlConnector.h"
#include "serial/SerialDomain.h"
#include "stack/StackFactories.h"
#include "StackFixtures.h"
#include "network/TcpIpDirectLayer_w_Select.h"

namespace stack_test {

// Two stacks of the factories joined over 127.0.0.1: mClient connected to
// a listener, mServer the child stack the listener accepted. Domains joined
// through Receive and Send are taken off again before the stacks close; a
// test that takes one off itself says so with Forget.
class FactoryPair {
public:
    FactoryPair() : mListener(sl::Create_IP_DIRECT_SELECT_STACK()), mClient(sl::Create_IP_DIRECT_SELECT_STACK()) {
        mClientRecorder.Attach(*mClient);
    }
    ~FactoryPair() {
        for (const Joined& j : mJoined) {
            if (j.send)
                j.domain->DisconnectSink(j.channel, *j.stack->GetTopSinkConnector());
            else
                j.stack->GetTopSourceConnector()->DisconnectSink(j.channel, *j.domain);
        }
        if (mClient->Close(hx::sl_UserCancelsConnection) == hx::NoError) mClientRecorder.WaitCloses(1);
        if (mServer && mServer->Close(hx::sl_UserCancelsConnection) == hx::NoError) mServerRecorder.WaitCloses(1);
        mListener->Close(hx::sl_UserCancelsConnection);
        mListener->Wait(sl::CLOSED, 20000, false);
    }
    FactoryPair(const FactoryPair&) = delete;
    FactoryPair& operator=(const FactoryPair&) = delete;

    ::testing::AssertionResult Connect() {
        mListener->mListenSignal.connect(&mAccepts, &AcceptRecorder::OnListen);
        mListener->mAcceptSignal.connect(&mAccepts, &AcceptRecorder::OnAccept);
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        settings.role = 3;
        if (mListener->Listen(settings, 5) != hx::NoError) return ::testing::AssertionFailure() << "listen refused";
        if (!mAccepts.WaitListens(1)) return ::testing::AssertionFailure() << "no listen report";
        settings.role = 2;
        if (mClient->Connect(settings) != hx::NoError) return ::testing::AssertionFailure() << "connect refused";
        if (!mAccepts.WaitAccepts(1)) return ::testing::AssertionFailure() << "nothing accepted";
        mServer = mAccepts.Children()[0];
        if (!mServer) return ::testing::AssertionFailure() << "the accept failed";
        mServerRecorder.Attach(*mServer);
        if (!Eventually([&] { return mServer->IsConnected() && mClient->IsConnected(); }))
            return ::testing::AssertionFailure() << "stacks not connected";
        return ::testing::AssertionSuccess();
    }

    // Lets domain receive its channel from stack (on the stack's thread).
    void Receive(sl::SerialDomain& domain, sl::ControlConnector& stack) {
        stack.GetTopSourceConnector()->ConnectSink(domain.GetChannelId(), domain);
        mJoined.push_back(Joined{&domain, &stack, domain.GetChannelId(), false});
    }
    // Lets domain send into stack: it sends its snapshot at once.
    void Send(sl::SerialDomain& domain, sl::ControlConnector& stack) {
        domain.ConnectSink(domain.GetChannelId(), *stack.GetTopSinkConnector());
        mJoined.push_back(Joined{&domain, &stack, domain.GetChannelId(), true});
    }
    // Forgets every joining of domain: the test has taken it off itself.
    void Forget(const sl::SerialDomain& domain) {
        std::vector<Joined> kept;
        for (const Joined& j : mJoined)
            if (j.domain != &domain) kept.push_back(j);
        mJoined.swap(kept);
    }
    hx::smart_ptr::Ptr<sl::ControlConnector> mListener;
    hx::smart_ptr::Ptr<sl::ControlConnector> mClient;
    hx::smart_ptr::Ptr<sl::ControlConnector> mServer;

private:
    struct Joined {
        sl::SerialDomain* domain;
        sl::ControlConnector* stack;
        unsigned short channel;
        bool send;
    };
    AcceptRecorder mAccepts;
    SignalRecorder mClientRecorder, mServerRecorder;
    std::vector<Joined> mJoined;
};

}  // namespace stack_test
