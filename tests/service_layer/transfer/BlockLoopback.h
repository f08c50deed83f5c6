#pragma once
// Fixtures of the block-transfer tests that talk to real components: the
// Python encoder written from the protocol tables, and two participants
// joined over a pair of loopback stacks of the checksum chain (multiplexer,
// checksum, negotiation, TCP on 127.0.0.1).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../serialization/layers/NegotiationFixtures.h"
#include "BlockTestDomains.h"
#include "stack/BottomStack.h"
#include "layers/ChecksumLayer.h"
#include "Command.h"
#include "layers/NegotiationLayer.h"
#include "layers/QoSLayer.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "layers/UrpMuxerLayer.h"

namespace block_test {

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

#ifdef HX_BLOCK_CALLS
// Runs the encoder with one command; its 'name hex' lines by name (a line
// whose name has a blank, "file x", keeps it). Lines "id XXXX text" go to
// ids, when given, as text -> id.
inline std::map<std::string, std::string> Encoder(const std::string& command,
                                                  std::map<std::string, unsigned>* ids = nullptr) {
    std::istringstream out(hx_test::CommandOutput("/usr/bin/python3 " HX_BLOCK_CALLS " " + command));
    std::map<std::string, std::string> lines;
    std::string line;
    while (std::getline(out, line)) {
        if (line.compare(0, 3, "id ") == 0) {
            if (ids && line.size() > 8) (*ids)[line.substr(8)] = static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16));
            continue;
        }
        const std::size_t cut = line.rfind(' ');
        if (cut != std::string::npos) lines[line.substr(0, cut)] = Unhex(line.substr(cut + 1));
    }
    return lines;
}
#endif

typedef sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>> ChecksumChain;
typedef sl::BottomStack<ChecksumChain> ChecksumStack;

typedef sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>> QoSChain;

// One participant's stack of Chain: it connects to a port, or listens on an
// ephemeral port of 127.0.0.1 and takes the first connection. Domains
// joined to it send into it and receive from it; they are taken off again,
// and the stack closed, when the end goes.
template <class Chain>
class StackEndOf {
public:
    typedef sl::BottomStack<Chain> Stack;

    StackEndOf() : mStack(new Stack) { mRecorder.Attach(*mStack); }
    ~StackEndOf() {
        for (const Joined& j : mJoined) {
            j.domain->DisconnectAll(j.channel);
            mStack->DisconnectSink(j.channel, *j.domain);
        }
        for (sl::SerialDomain* domain : mReceiving) mStack->DisconnectSink(domain->GetChannelId(), *domain);
        if (mStack->Close(hx::sl_UserCancelsConnection) == hx::NoError) mRecorder.WaitCloses(1);
    }

    // Listens; the port, or 0.
    unsigned int Listen() { return mListener.Start() ? mListener.port : 0; }
    // Takes the first connection to the port listened on (from a peer
    // process that may still be starting).
    ::testing::AssertionResult Accept() {
        if (!stack_test::Eventually(
                [&] {
                    std::lock_guard<std::mutex> g(mListener.mutex);
                    return !mListener.handles.empty();
                },
                stack_test::kPeerWaitMs))
            return ::testing::AssertionFailure() << "nothing accepted";
        if (mStack->GetLayerChain().Accept(mListener.settings, mListener.handles[0]) != hx::NoError)
            return ::testing::AssertionFailure() << "accept refused";
        return Connected();
    }
    // Starts a connection to port on 127.0.0.1.
    ::testing::AssertionResult ConnectTo(unsigned int port) {
        sl::CONNECTION_SETTINGS to;
        to.network_settings.target_address = "127.0.0.1";
        to.network_settings.target_port = port;
        if (mStack->Connect(to) != hx::NoError) return ::testing::AssertionFailure() << "connect refused";
        return ::testing::AssertionSuccess();
    }
    // Waits until the connection is up.
    ::testing::AssertionResult Connected() {
        if (!mRecorder.WaitConnects(1)) return ::testing::AssertionFailure() << "no connect report";
        if (mRecorder.Connects()[0] != hx::NoError) return ::testing::AssertionFailure() << "the connect failed";
        if (!stack_test::Eventually([&] { return mStack->IsConnected(); }))
            return ::testing::AssertionFailure() << "stack not connected";
        return ::testing::AssertionSuccess();
    }
    // Waits (bounded) until the connection has closed.
    bool WaitClosed() { return mRecorder.WaitCloses(1); }
    // Lets domain receive its channel from the stack (on the stack's own
    // thread) before the connection is up, so that the snapshot of a peer
    // that joins first finds it there instead of no sink; Join completes it.
    void Receive(BlockTransferRMI& domain, const sl::SourceConnector::ThreadInfoPtr& thread =
                                               sl::SourceConnector::ThreadInfoPtr()) {
        if (thread)
            mStack->ConnectSink(domain.GetChannelId(), domain, thread);
        else
            mStack->ConnectSink(domain.GetChannelId(), domain);
        mReceiving.push_back(&domain);
    }
    // Joins domain: it receives on thread (the stack's own when empty)
    // unless Receive has let it already, and sends into the stack.
    void Join(BlockTransferRMI& domain, const sl::SourceConnector::ThreadInfoPtr& thread =
                                            sl::SourceConnector::ThreadInfoPtr()) {
        const unsigned short channel = domain.GetChannelId();
        const auto received = std::find(mReceiving.begin(), mReceiving.end(), &domain);
        if (received != mReceiving.end())
            mReceiving.erase(received);
        else if (thread)
            mStack->ConnectSink(channel, domain, thread);
        else
            mStack->ConnectSink(channel, domain);
        domain.ConnectSink(channel, *mStack);
        mJoined.push_back(Joined{&domain, channel});
    }
    // True once the peer's snapshot has numbered domain's call members.
    static bool Numbered(BlockTransferRMI& domain) {
        hx::threading::Lock lock(domain.GetDomainLock());
        return domain.mCancelReadBlock.mReceiveId != sl::Serial::kNoId;
    }

    hx::smart_ptr::Ptr<Stack> mStack;

private:
    struct Joined {
        sl::SerialDomain* domain;
        unsigned short channel;
    };
    stack_test::Listener mListener;
    stack_test::SignalRecorder mRecorder;
    std::vector<Joined> mJoined;
    std::vector<sl::SerialDomain*> mReceiving;
};

typedef StackEndOf<ChecksumChain> StackEnd;
typedef StackEndOf<QoSChain> QoSEnd;

// Two connected ends in one process.
template <class End>
class LoopbackPairOf {
public:
    ::testing::AssertionResult Connect() {
        const unsigned int port = mServer.Listen();
        if (port == 0) return ::testing::AssertionFailure() << "no listener";
        const ::testing::AssertionResult connecting = mClient.ConnectTo(port);
        if (!connecting) return connecting;
        const ::testing::AssertionResult accepted = mServer.Accept();
        if (!accepted) return accepted;
        return mClient.Connected();
    }
    // Joins a (client side) and b (server side) on their channel, each
    // receiving on its thread, and waits until both are numbered.
    ::testing::AssertionResult Join(BlockTransferRMI& a, BlockTransferRMI& b,
                                    const sl::SourceConnector::ThreadInfoPtr& threadA =
                                        sl::SourceConnector::ThreadInfoPtr(),
                                    const sl::SourceConnector::ThreadInfoPtr& threadB =
                                        sl::SourceConnector::ThreadInfoPtr()) {
        // b receives before a's snapshot can arrive.
        mServer.Receive(b, threadB);
        mClient.Join(a, threadA);
        mServer.Join(b);
        if (!stack_test::Eventually([&] { return End::Numbered(a) && End::Numbered(b); }))
            return ::testing::AssertionFailure() << "no snapshot arrived";
        return ::testing::AssertionSuccess();
    }

private:
    // The client end goes first and closes the connection.
    End mServer;
    End mClient;
};
typedef LoopbackPairOf<StackEnd> LoopbackPair;
typedef LoopbackPairOf<QoSEnd> QoSPair;

}  // namespace block_test
