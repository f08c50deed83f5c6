#pragma once
// Addressable objects for the tests of sl::IExternizable and its labels: a
// reflected probe that records its hooks, a server that objects can join, a
// receiver of the invoked signal and a fixture that starts the per-thread
// contexts.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "remote_objects/IExternizable.h"
#include "remote_objects/RPCServer.h"
#include "reflection/Reflection.h"
#include "remote_objects/SerializationContext.h"
#include "reflection/XmlMessage.h"
#include "delegate/SignalObserver.h"
#include "threading/ThreadInfo.h"

namespace sl {

// What a probe saw; shared so that it outlives the probe.
struct ProbeRecord {
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, hx::ErrorID>> shutdowns;  // the hook's arguments
    std::vector<unsigned long> subscribedOn;                      // threads of OnEventSubscribedByPeer (mask)
    std::vector<std::string> copies;                              // sections of Copy
    std::vector<std::string> invoked;                             // methods of OnMethodInvoked
    bool destroyed = false;
    std::condition_variable changed;

    template <class F>
    void Change(F f) {
        std::lock_guard<std::mutex> g(mutex);
        f();
        changed.notify_all();
    }
};

class ExternizableProbe : public IExternizable {
    SL_REFLECTED_CLASS()
    ExternizableProbe() : mRecord(std::make_shared<ProbeRecord>()) {}
    explicit ExternizableProbe(const std::string& path) : IExternizable(path), mRecord(std::make_shared<ProbeRecord>()) {}
    explicit ExternizableProbe(hx::Empty empty) : IExternizable(empty), mRecord(std::make_shared<ProbeRecord>()) {}
    explicit ExternizableProbe(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& worker)
        : IExternizable(worker), mRecord(std::make_shared<ProbeRecord>()) {}
    ExternizableProbe(const ExternizableProbe& source, const std::string& path)
        : IExternizable(source, path), mName(source.mName), mRecord(source.mRecord) {}
    ~ExternizableProbe() override {
        disconnect_all();
        mRecord->Change([this] { mRecord->destroyed = true; });
    }

    using IExternizable::OnEventSubscribedByPeer;
    using IExternizable::OnShutDownChannels;
    void OnShutDownChannels(std::int32_t channel, hx::ErrorID error) override {
        mRecord->Change([&] { mRecord->shutdowns.emplace_back(channel, error); });
    }
    void OnEventSubscribedByPeer(const hx::StatBitArray& mask) override {
        mRecord->Change([&] { mRecord->subscribedOn.push_back(hx::threading::GetCurrentThreadId()); });
        IExternizable::OnEventSubscribedByPeer(mask);
    }
    void Copy(const std::string& section, const IExternizable&) override {
        mRecord->Change([&] { mRecord->copies.push_back(section); });
    }
    void OnMethodInvoked(const std::string& method) override {
        mRecord->Change([&] { mRecord->invoked.push_back(method); });
    }

    // Reflected members of each attribute kind.
    void OnSetName(const std::string& name) { mName = name; }
    void Event(int value) { mLast = value; }
    void Request() { ++mRequests; }
    void Response() { ++mResponses; }
    void Throwing() { throw std::runtime_error("thrown by the member"); }
    // Not reflected.
    void Unlisted(int value) { mLast = value; }

    std::string mName;
    const std::string mConstant = "constant";
    std::string mSecret;
    int mLast = 0;
    int mRequests = 0;
    int mResponses = 0;
    std::shared_ptr<ProbeRecord> mRecord;
};

// A real server (in server role, so it sends no registration) for the
// length of a test.
class ProbeServer {
public:
    ProbeServer() : mServer(RPC_Server::Create("probe", true, false)) {}
    ~ProbeServer() { RPC_Server::Destroy(mServer); }
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;
    hx::smart_ptr::Ptr<RPC_Server> mServer;
};

}  // namespace sl

namespace sl_test {

// Receives the invoked signal of objects.
class InvokedNames : public hx::delegate::comfort::CallBack {
public:
    explicit InvokedNames(sl::IExternizable& object) { object.GetInvokedSignal().connect(this, &InvokedNames::On); }
    ~InvokedNames() { disconnect_all(); }
    void On(sl::IExternizable* object, std::string method) {
        std::lock_guard<std::mutex> g(mMutex);
        mCalls.emplace_back(object, std::move(method));
    }
    std::vector<std::pair<sl::IExternizable*, std::string>> Calls() {
        std::lock_guard<std::mutex> g(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::vector<std::pair<sl::IExternizable*, std::string>> mCalls;
};

// Starts the per-thread contexts for each test.
class ExternizableTest : public ::testing::Test {
protected:
    void SetUp() override { sl::SerializationContext::Init(); }
    void TearDown() override { sl::SerializationContext::Exit(); }
    static sl::SerializationContext& Context() { return *sl::SerializationContext::GetSerializationContext(); }
};

// Pushes a requesting channel for a scope, as the dispatch of a call does.
class FromChannel {
public:
    explicit FromChannel(std::int32_t channel) {
        sl::SerializationContext::GetSerializationContext()->mRequestingChannelStack.push_back(channel);
    }
    ~FromChannel() { sl::SerializationContext::GetSerializationContext()->mRequestingChannelStack.pop_back(); }
};

// The message part (XML text) of a packet.
inline std::string PacketText(const sl::SerialScatterGather& packet) {
    std::string text(packet.mMessagePart.size(), '\0');
    packet.mMessagePart.copy_front(&text[0], static_cast<std::uint32_t>(text.size()));
    return text;
}

// True for a name of the object-name generator with prefix "s": "s", hex
// digits, "_", hex digits.
inline bool IsGeneratedName(const std::string& name) {
    const std::size_t cut = name.find('_');
    if (name.size() < 4 || name[0] != 's' || cut == std::string::npos || cut < 2 || cut + 1 == name.size())
        return false;
    const auto hex = [](const std::string& part) {
        return part.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    return hex(name.substr(1, cut - 1)) && hex(name.substr(cut + 1));
}

// The channels set in row 0 of mask.
inline std::vector<int> Channels(const hx::StatBitArray& mask) {
    std::vector<int> channels;
    for (int bit = 0; bit < mask.Width(); ++bit)
        if (mask.Height() > 0 && mask.Get(bit, 0)) channels.push_back(bit);
    return channels;
}

}  // namespace sl_test
