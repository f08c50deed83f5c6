#pragma once
// Fixtures of the block-transfer tests that talk to real components: the
// Python encoder written from the protocol tables, and two participants
// joined over a pair of loopback stacks of the checksum chain (multiplexer,
// checksum, negotiation, TCP on 127.0.0.1).

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../serialization/transport/NegotiationFixtures.h"
#include "BlockTestDomains.h"
#include "BottomStack.h"
#include "ChecksumLayer.h"
#include "Command.h"
#include "NegotiationLayer.h"
#include "TcpIpDirectLayer_w_Select.h"
#include "transport/UrpMuxerLayer.h"

namespace block_test {

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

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

typedef sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>> ChecksumChain;
typedef sl::BottomStack<ChecksumChain> ChecksumStack;

// Two connected stacks over 127.0.0.1 and the domains joined through them:
// each side's domain sends into its own stack and receives from it.
class LoopbackPair {
public:
    LoopbackPair() : mClient(new ChecksumStack), mServer(new ChecksumStack) {
        mClientRec.Attach(*mClient);
        mServerRec.Attach(*mServer);
    }
    ~LoopbackPair() {
        for (const Joined& j : mJoined) {
            j.domain->DisconnectAll(j.channel);
            j.stack->DisconnectSink(j.channel, *j.domain);
        }
        mClient->Close(hx::sl_UserCancelsConnection);
        mClientRec.WaitCloses(1);
        mServerRec.WaitCloses(1);
    }

    ::testing::AssertionResult Connect() {
        if (!mListener.Start()) return ::testing::AssertionFailure() << "no listener";
        sl::CONNECTION_SETTINGS to;
        to.network.target_address = "127.0.0.1";
        to.network.target_port = mListener.port;
        if (mClient->Connect(to) != hx::NoError) return ::testing::AssertionFailure() << "connect refused";
        if (!stack_test::Eventually([&] {
                std::lock_guard<std::mutex> g(mListener.mutex);
                return !mListener.handles.empty();
            }))
            return ::testing::AssertionFailure() << "nothing accepted";
        if (mServer->GetLayerChain().Accept(mListener.settings, mListener.handles[0]) != hx::NoError)
            return ::testing::AssertionFailure() << "accept refused";
        if (!mClientRec.WaitConnects(1) || !mServerRec.WaitConnects(1))
            return ::testing::AssertionFailure() << "no connect reports";
        if (mClientRec.Connects()[0] != hx::NoError || mServerRec.Connects()[0] != hx::NoError)
            return ::testing::AssertionFailure() << "a connect failed";
        if (!stack_test::Eventually([&] { return mServer->IsConnected() && mClient->IsConnected(); }))
            return ::testing::AssertionFailure() << "stacks not connected";
        return ::testing::AssertionSuccess();
    }

    // Joins a (client side) and b (server side) on their channel; each
    // receives on thread (the stack's own when empty). Returns once both
    // have been numbered by the other's snapshot.
    template <class A, class B>
    ::testing::AssertionResult Join(A& a, B& b, const sl::SourceConnector::ThreadInfoPtr& threadA =
                                                    sl::SourceConnector::ThreadInfoPtr(),
                                    const sl::SourceConnector::ThreadInfoPtr& threadB =
                                        sl::SourceConnector::ThreadInfoPtr()) {
        const unsigned short channel = a.GetChannelId();
        Receive(*mClient, a, channel, threadA);
        Receive(*mServer, b, channel, threadB);
        a.ConnectSink(channel, *mClient);
        b.ConnectSink(channel, *mServer);
        mJoined.push_back(Joined{&a, mClient.get(), channel});
        mJoined.push_back(Joined{&b, mServer.get(), channel});
        if (!stack_test::Eventually([&] { return Numbered(a) && Numbered(b); }))
            return ::testing::AssertionFailure() << "no snapshot arrived";
        return ::testing::AssertionSuccess();
    }

    hx::smart_ptr::Ptr<ChecksumStack> mClient;
    hx::smart_ptr::Ptr<ChecksumStack> mServer;

private:
    struct Joined {
        sl::SerialDomain* domain;
        ChecksumStack* stack;
        unsigned short channel;
    };
    static void Receive(ChecksumStack& stack, sl::SerialDomain& domain, unsigned short channel,
                        const sl::SourceConnector::ThreadInfoPtr& thread) {
        if (thread)
            stack.ConnectSink(channel, domain, thread);
        else
            stack.ConnectSink(channel, domain);
    }
    static bool Numbered(BlockTransferRMI& domain) {
        hx::threading::Lock lock(domain.GetDomainLock());
        return domain.mCancelReadBlock.mReceiveId != sl::Serial::kNoId;
    }

    stack_test::Listener mListener;
    stack_test::SignalRecorder mClientRec, mServerRec;
    std::vector<Joined> mJoined;
};

}  // namespace block_test
