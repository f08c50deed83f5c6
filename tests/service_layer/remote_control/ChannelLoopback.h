#pragma once
// Fixtures of the single-channel services (remote control, pointers, XML
// strings) that talk to real components: the Python encoder written from
// the wire tables, and participants joined over pairs of loopback stacks of
// the checksum chain (multiplexer, checksum, negotiation, TCP on
// 127.0.0.1): the connecting stack is one participant's, the stack that
// took the listener's accepted socket the other's. A domain joins a stack
// as a service provider joins it: its sending side on the stack as sink,
// its receiving side on the stack as source, bound to a thread.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../serialization/layers/MuxFixtures.h"
#include "../../serialization/layers/NegotiationFixtures.h"
#include "ByteLists.h"
#include "stack/BottomStack.h"
#include "layers/ChecksumLayer.h"
#include "Command.h"
#include "layers/NegotiationLayer.h"
#include "serial/SerialDomain.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "remote_control/InputEvents.h"
#include "threading/ThreadObj.h"
#include "layers/UrpMuxerLayer.h"

namespace channel_test {

using stack_test::Eventually;
using stack_test::RecordingSink;
using stack_test::Unhex;

// The 'name hex' lines of `input_calls.py vectors` by name, and its class
// ids by registered text.
struct Vectors {
    std::map<std::string, std::string> calls;
    std::map<std::string, unsigned> ids;
};

inline const Vectors& Encoder() {
    static const Vectors vectors = [] {
        Vectors v;
        std::istringstream out(hx_test::CommandOutput("/usr/bin/python3 " HX_INPUT_CALLS " vectors"));
        for (std::string line; std::getline(out, line);) {
            if (line.compare(0, 3, "id ") == 0) {
                v.ids[line.substr(8)] = static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16));
                continue;
            }
            const std::size_t cut = line.rfind(' ');
            if (cut != std::string::npos) v.calls[line.substr(0, cut)] = Unhex(line.substr(cut + 1));
        }
        return v;
    }();
    return vectors;
}

using hx_test::HexText;

typedef sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>> ChecksumChain;
typedef sl::BottomStack<ChecksumChain> ChecksumStack;

// Two connected stacks: mClient connected, mServer on the accepted socket.
// Domains attached through Attach are detached before the stacks close.
class StackPair {
public:
    StackPair() : mClient(new ChecksumStack), mServer(new ChecksumStack) {
        mClientRec.Attach(*mClient);
        mServerRec.Attach(*mServer);
    }
    ~StackPair() {
        for (const Joined& j : mJoined) {
            if (j.send) j.domain->DisconnectSink(j.channel, *j.stack);
            if (j.receive) j.stack->DisconnectSink(j.channel, *j.domain);
        }
        mClient->Close(hx::sl_UserCancelsConnection);
        mClientRec.WaitCloses(1);
        mServerRec.WaitCloses(1);
    }
    StackPair(const StackPair&) = delete;
    StackPair& operator=(const StackPair&) = delete;

    ::testing::AssertionResult Connect() {
        if (!mListener.Start()) return ::testing::AssertionFailure() << "no listener";
        sl::CONNECTION_SETTINGS to;
        to.network_settings.target_address = "127.0.0.1";
        to.network_settings.target_port = mListener.port;
        if (mClient->Connect(to) != hx::NoError) return ::testing::AssertionFailure() << "connect refused";
        if (!Eventually([&] {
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
        if (!Eventually([&] { return mServer->IsConnected() && mClient->IsConnected(); }))
            return ::testing::AssertionFailure() << "stacks not connected";
        return ::testing::AssertionSuccess();
    }

    // Joins domain to stack (one of the two): its receiving side first
    // (on thread; the stack's own when empty), then its sending side, which
    // sends its snapshot. A snapshot that arrives before the partner's
    // receiving side is joined is lost: callers join both receiving sides
    // before either sending side.
    void Attach(sl::SerialDomain& domain, ChecksumStack& stack, bool send, bool receive,
                const sl::SourceConnector::ThreadInfoPtr& thread = sl::SourceConnector::ThreadInfoPtr()) {
        const unsigned short channel = domain.GetChannelId();
        if (receive) {
            if (thread)
                stack.ConnectSink(channel, domain, thread);
            else
                stack.ConnectSink(channel, domain);
        }
        if (send) domain.ConnectSink(channel, stack);
        mJoined.push_back(Joined{&domain, &stack, channel, send, receive});
    }

    hx::smart_ptr::Ptr<ChecksumStack> mClient;
    hx::smart_ptr::Ptr<ChecksumStack> mServer;

private:
    struct Joined {
        sl::SerialDomain* domain;
        ChecksumStack* stack;
        unsigned short channel;
        bool send;
        bool receive;
    };

    stack_test::Listener mListener;
    stack_test::SignalRecorder mClientRec, mServerRec;
    std::vector<Joined> mJoined;
};

// A started thread object, finished at the end.
class Worker {
public:
    Worker() { mThread.Start(); }
    ~Worker() { mThread.FinishThread(5000); }
    hx::threading::ThreadObj& thread() { return mThread; }
    sl::SourceConnector::ThreadInfoPtr info() { return mThread.GetDescription(); }

private:
    hx::threading::ThreadObj mThread;
};

// What a pointer signal (handle, modifiers, position, shape, flag) hands
// on, one line per emission: "ffffffff,ffffffff 16 -1,5 3 1".
class PointerRecorder : public hx::delegate::comfort::CallBack {
public:
    ~PointerRecorder() { disconnect_all(); }
    void On(zelto::Handle handle, service_layer::InputEvents::MODIFIERS modifiers, hx::Point at, unsigned char shape,
            bool flag) {
        std::ostringstream text;
        text << std::hex << handle.first << "," << handle.second << std::dec << " "
             << static_cast<std::uint32_t>(modifiers) << " " << at.x << "," << at.y << " " << int(shape) << " " << flag;
        got.push_back(text.str());
    }
    std::vector<std::string> got;
};

// True once the domain has numbered member from a partner's snapshot.
inline bool ReceiveNumbered(const sl::SerialDomain& domain, const sl::Serial& member) {
    hx::threading::Lock lock(domain.GetDomainLock());
    return member.mReceiveId != sl::Serial::kNoId;
}

}  // namespace channel_test
