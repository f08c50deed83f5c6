#pragma once
// Shared pieces of the RPC server tests: servers that end with the test,
// call packets written by our own writer, and a sink that records packets
// and can be waited on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "remote_objects/AdressLabel.h"
#include "stack/Connectors.h"
#include "ExternizableProbes.h"
#include "remote_objects/RPCServer.h"
#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"

namespace rpc_test {

using hx::smart_ptr::Ptr;

// Writes one "Cmd" for ref and method with the arguments of PMF's signature.
template <class PMF, class... A>
void WriteCall(sl::XmlMessage& message, const std::string& ref, const std::string& method, const A&... args) {
    sl::AdressLabel label(sl::AdressLabel::kEveryChannel);
    sl::AdressLabel::SplitPath(label.mLocation, label.mName, ref);
    label.mMethod = method;
    sl::Message::WriteCommand command(message, label);
    sl::RpcCall<PMF>::GetSignature()->SerializeArgs(message, &args...);
}

// Writes a static call of ref (a class name) and method.
inline void WriteStaticCall(sl::XmlMessage& message, const std::string& ref, const std::string& method) {
    sl::AdressLabel label(ref, method, sl::AdressLabel::kEveryChannel);
    sl::Message::WriteCommand command(message, label);
}

// The packet of a message, arriving from channel origin.
inline sl::SerialScatterGatherPtr Packet(sl::XmlMessage& message, std::int32_t origin) {
    sl::SerialScatterGatherPtr packet = message.GetBinaryPackage();
    packet->mOriginChannel = origin;
    return packet;
}

// The document a message holds.
inline std::string TextOf(const sl::XmlMessage& message) {
    std::ostringstream os;
    os << message;
    return os.str();
}

// Records the text of every packet it receives; waits for one that holds a text.
class TextSink : public sl::SinkConnector {
public:
    ~TextSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        const std::string text = sl_test::PacketText(*packet);
        std::lock_guard<std::mutex> g(mMutex);
        mTexts.push_back(text);
        mTimes.push_back(std::chrono::steady_clock::now());
        mArrived.notify_all();
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(mMutex);
        return mTexts;
    }
    // Number of packets holding text.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> g(mMutex);
        return countLocked(text);
    }
    // Waits until n packets hold text; false after timeoutMs.
    bool WaitFor(const std::string& text, int n = 1, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> g(mMutex);
        return mArrived.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(text) >= n; });
    }
    // Arrival times of the packets holding text.
    std::vector<std::chrono::steady_clock::time_point> Times(const std::string& text) {
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<std::chrono::steady_clock::time_point> times;
        for (std::size_t i = 0; i < mTexts.size(); ++i) {
            if (mTexts[i].find(text) != std::string::npos) times.push_back(mTimes[i]);
        }
        return times;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mMutex);
        mTexts.clear();
        mTimes.clear();
    }

private:
    int countLocked(const std::string& text) const {
        int n = 0;
        for (const std::string& t : mTexts) n += t.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::vector<std::string> mTexts;
    std::vector<std::chrono::steady_clock::time_point> mTimes;
};

// Starts the thread contexts and ends the servers a test made.
class RpcServerTest : public ::testing::Test {
protected:
    void SetUp() override { sl::SerializationContext::Init(); }
    void TearDown() override {
        for (Ptr<sl::RPC_Server>& server : mServers) sl::RPC_Server::Destroy(server);
        mServers.clear();
        sl::SerializationContext::Exit();
    }
    Ptr<sl::RPC_Server> Make(const std::string& name, bool isServer = true, bool ping = false) {
        mServers.push_back(sl::RPC_Server::Create(name, isServer, ping));
        return mServers.back();
    }
    static sl::SerializationContext& Context() { return *sl::SerializationContext::GetSerializationContext(); }

    std::vector<Ptr<sl::RPC_Server>> mServers;
};

}  // namespace rpc_test
