#pragma once
// Fixtures of the conference-channel tests: the Python codec written from
// the wire tables (conference_codec.py), a server-side channel and a client
// adapter that journal every call they receive, and two channels joined over
// a loopback pair of stacks made by the stack factories (multiplexer,
// checksum, negotiation, TCP on 127.0.0.1): the client's stack connects,
// the server channel sits on the child stack the listener accepted.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../serialization/transport/MuxFixtures.h"
#include "../serialization/transport/StackFixtures.h"
#include "Command.h"
#include "ControlConnector.h"
#include "StackFactories.h"
#include "TcpIpDirectLayer_w_Select.h"
#include "al/ClientConferenceCommandAdapter.h"
#include "al/ClientConferenceCommandRMI.h"
#include "al/ConferenceCommandRMI.h"

namespace conference_test {

using stack_test::BytesOf;
using stack_test::Eventually;
using stack_test::ToHex;
using stack_test::Unhex;

// ---- the codec ----

inline std::string Codec(const std::string& arguments) {
    return hx_test::CommandOutput("/usr/bin/python3 " HX_CONFERENCE_CODEC " " + arguments);
}

// The codec's 'name hex' lines (samples, "call <name>" vectors, "classid
// <id> <text>") by name, the bytes decoded.
inline const std::map<std::string, std::string>& CodecVectors() {
    static const std::map<std::string, std::string> vectors = [] {
        std::map<std::string, std::string> v;
        std::istringstream out(Codec("vectors"));
        for (std::string line; std::getline(out, line);) {
            if (line.compare(0, 8, "classid ") == 0) {
                v["classid " + line.substr(13)] = line.substr(8, 4);
                continue;
            }
            const std::size_t cut = line.rfind(' ');
            if (cut != std::string::npos) v[line.substr(0, cut)] = Unhex(line.substr(cut + 1));
        }
        return v;
    }();
    return vectors;
}

// ---- journals ----

inline std::string ArgText(const zelto::Handle& h) {
    std::ostringstream s;
    s << std::hex << h.first << "," << h.second;
    return s.str();
}
inline std::string ArgText(std::uint32_t v) { return std::to_string(v); }
inline std::string ArgText(hx::ErrorID v) { return std::to_string(static_cast<int>(v)); }
inline std::string ArgText(bool v) { return v ? "true" : "false"; }
inline std::string ArgText(const std::string& v) { return "'" + v + "'"; }
inline std::string ArgText(const zelto::HandleList& list) {
    std::string out = "[";
    for (const zelto::Handle& h : list) out += (out.size() > 1 ? " " : "") + ArgText(h);
    return out + "]";
}
inline std::string ArgText(const zelto::HandleListWrapper& v) { return ArgText(v.mHandles); }
inline std::string ArgText(const zelto::SessionSettings& v) {
    return "settings(" + v.mSessionId + " " + v.mSessionPassword + " '" + v.mConnectionPassword + "' " +
           std::to_string(v.mApplicationId) + " " + std::to_string(v.mSessionIdType) + ")";
}
inline std::string ArgText(const zelto::UserInformation& v) {
    return "user(" + ArgText(v.mUserHandle) + " " + v.mUserName + " " + std::to_string(v.mUserNumber) + " " +
           v.mCustomXmlData + " " + ArgText(v.mUserExtraHandle) + " " + v.mUserExtraText2 + ")";
}
inline std::string ArgText(const zelto::SessionInformation& v) {
    return "session(" + v.mSessionId + " " + ArgText(v.mRooms) + ")";
}
inline std::string ArgText(const zelto::RoomInformation& v) {
    return "room(" + v.mRoomName + " " + ArgText(v.mServicePoints) + ")";
}
inline std::string ArgText(const zelto::ServicePointInformation& v) {
    return "servicepoint(" + v.mServicePointName + " " + ArgText(v.mHandleListA) + " " + ArgText(v.mHandleListB) + ")";
}
inline std::string ArgText(const zelto::BlockInformation& v) {
    return "block(" + v.mName + " " + std::to_string(v.mSize) + " " + std::to_string(v.mServiceType) + ")";
}
inline std::string ArgText(const zelto::MemoryBlock& v) {
    const std::string payload =
        v.mData ? std::string(reinterpret_cast<const char*>(v.mData), static_cast<std::size_t>(v.mLength)) : "";
    return "bytes(" + ToHex(payload) + " " + v.mText + ")";
}

// Calls received, one line each ("SendAllUsers [] 33 0"), from any thread.
class CallJournal {
public:
    template <class... A>
    void Record(const char* name, const A&... args) {
        std::string line = name;
        (void)std::initializer_list<int>{(line += " " + ArgText(args), 0)...};
        std::lock_guard<std::mutex> g(mMutex);
        mLines.push_back(line);
        mCv.notify_all();
    }
    // Waits (bounded) until n lines have come.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return mLines.size() >= n; });
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(mMutex);
        return mLines;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<std::string> mLines;
};

// The server side of the channel, as the tests play it: every call it
// receives, client request or not, goes to the journal.
class ServerChannel : public al::ConferenceCommandRMI, public CallJournal {
public:
    ~ServerChannel() override { disconnect_all(); }

    void HandleRpcEnterSessionRequest(zelto::SessionSettings& a0, zelto::UserInformation& a1) override {
        Record("EnterSessionRequest", a0, a1);
    }
    void HandleRpcEnterSessionAnswer(Handle& a0, ErrorID& a1) override { Record("EnterSessionAnswer", a0, a1); }
    void HandleRpcRegisterEventHandler(EventId& a0, bool& a1) override { Record("RegisterEventHandler", a0, a1); }
    void HandleRpcSendSingleHandleEvent(Handle& a0, EventId& a1, ErrorID& a2) override {
        Record("SendSingleHandleEvent", a0, a1, a2);
    }
    void HandleRpcSendDoubleHandleEvent(Handle& a0, Handle& a1, Handle& a2, EventId& a3, ErrorID& a4) override {
        Record("SendDoubleHandleEvent", a0, a1, a2, a3, a4);
    }
    void HandleRpcQuerySessionInformation() override { Record("QuerySessionInformation"); }
    void HandleRpcSendSessionInformation(zelto::SessionInformation& a0, EventId& a1, ErrorID& a2) override {
        Record("SendSessionInformation", a0, a1, a2);
    }
    void HandleRpcCloseSession() override { Record("CloseSession"); }
    void HandleRpcCreateRoom(std::string& a0, Handle& a1, bool& a2) override { Record("CreateRoom", a0, a1, a2); }
    void HandleRpcCloseRoom(Handle& a0) override { Record("CloseRoom", a0); }
    void HandleRpcQueryRoomInformation(Handle& a0) override { Record("QueryRoomInformation", a0); }
    void HandleRpcSendRoomInformation(Handle& a0, zelto::RoomInformation& a1, EventId& a2, ErrorID& a3) override {
        Record("SendRoomInformation", a0, a1, a2, a3);
    }
    void HandleRpcRegisterRoomEventHandler(Handle& a0, EventId& a1) override {
        Record("RegisterRoomEventHandler", a0, a1);
    }
    void HandleRpcCreateServicePoint(Handle& a0, std::string& a1, ServiceTypeId& a2, Handle& a3) override {
        Record("CreateServicePoint", a0, a1, a2, a3);
    }
    void HandleRpcSendServicePointType(Handle& a0, ServiceTypeId& a1, EventId& a2, ErrorID& a3) override {
        Record("SendServicePointType", a0, a1, a2, a3);
    }
    void HandleRpcCloseServicePoint(Handle& a0) override { Record("CloseServicePoint", a0); }
    void HandleRpcQueryServicePointInformation(Handle& a0) override { Record("QueryServicePointInformation", a0); }
    void HandleRpcSendServicePointInformation(Handle& a0, zelto::ServicePointInformation& a1, EventId& a2,
                                              ErrorID& a3) override {
        Record("SendServicePointInformation", a0, a1, a2, a3);
    }
    void HandleRpcRegisterServicePointEventHandler(Handle& a0, EventId& a1) override {
        Record("RegisterServicePointEventHandler", a0, a1);
    }
    void HandleRpcRequestTransferToServicePoint(Handle& a0, Handle& a1, Handle& a2) override {
        Record("RequestTransferToServicePoint", a0, a1, a2);
    }
    void HandleRpcRequestTransferFromServicePoint(Handle& a0, Handle& a1, Handle& a2) override {
        Record("RequestTransferFromServicePoint", a0, a1, a2);
    }
    void HandleRpcStartTransferConnection(Handle& a0, Handle& a1, bool& a2) override {
        Record("StartTransferConnection", a0, a1, a2);
    }
    void HandleRpcNotStartTransfer(Handle& a0) override { Record("NotStartTransfer", a0); }
    void HandleRpcRequestCancelTransfer(Handle& a0, Handle& a1) override { Record("RequestCancelTransfer", a0, a1); }
    void HandleRpcCancelTransferConnection(Handle& a0) override { Record("CancelTransferConnection", a0); }
    void HandleRpcNotCancelTransfer(Handle& a0) override { Record("NotCancelTransfer", a0); }
    void HandleRpcDownloadBlock(Handle& a0) override { Record("DownloadBlock", a0); }
    void HandleRpcRemoveBlock(Handle& a0) override { Record("RemoveBlock", a0); }
    void HandleRpcQueryBlockInfo(Handle& a0) override { Record("QueryBlockInfo", a0); }
    void HandleRpcSendBlockInfo(Handle& a0, zelto::BlockInformation& a1, EventId& a2, ErrorID& a3) override {
        Record("SendBlockInfo", a0, a1, a2, a3);
    }
    void HandleRpcQueryAvailableBlocks(Handle& a0) override { Record("QueryAvailableBlocks", a0); }
    void HandleRpcSendAvailableBlocks(Handle& a0, zelto::HandleListWrapper& a1, EventId& a2, ErrorID& a3) override {
        Record("SendAvailableBlocks", a0, a1, a2, a3);
    }
    void HandleRpcQueryAllUsers() override { Record("QueryAllUsers"); }
    void HandleRpcSendAllUsers(zelto::HandleListWrapper& a0, EventId& a1, ErrorID& a2) override {
        Record("SendAllUsers", a0, a1, a2);
    }
    void HandleRpcQueryUserInformation(Handle& a0) override { Record("QueryUserInformation", a0); }
    void HandleRpcSendUserInformation(Handle& a0, zelto::UserInformation& a1, EventId& a2, ErrorID& a3) override {
        Record("SendUserInformation", a0, a1, a2, a3);
    }
    void HandleRpcSendCustomMessage(Handle& a0, zelto::MemoryBlock& a1) override {
        Record("SendCustomMessage", a0, a1);
    }
    void HandleRpcSendMemoryBlock(Handle& a0, zelto::MemoryBlock& a1, EventId& a2, ErrorID& a3) override {
        Record("SendMemoryBlock", a0, a1, a2, a3);
    }
    void HandleRpcDisconnectUser(Handle& a0) override { Record("DisconnectUser", a0); }
    void HandleRpcDoDisconnect(bool& a0) override { Record("DoDisconnect", a0); }
};

// The client adapter as the tests play the facade: every On operation goes
// to the journal.
class RecordingAdapter : public al::ClientConferenceCommandAdapter, public CallJournal {
public:
    void OnEnterSessionAnswer(zelto::Handle handle, hx::ErrorID& error) override {
        Record("OnEnterSessionAnswer", handle, error);
    }
    void OnSingleHandleEvent(zelto::Handle& handle, zelto::EventId& event, hx::ErrorID& error) override {
        Record("OnSingleHandleEvent", handle, event, error);
    }
    void OnDoubleHandleEvent(zelto::Handle& a, zelto::Handle& b, zelto::Handle& c, zelto::EventId& event,
                             hx::ErrorID& error) override {
        Record("OnDoubleHandleEvent", a, b, c, event, error);
    }
    void OnServicePointType(zelto::Handle handle, zelto::ServiceTypeId type, zelto::EventId event,
                            hx::ErrorID error) override {
        Record("OnServicePointType", handle, type, event, error);
    }
    void OnSessionInformation(zelto::SessionInformation& information, zelto::EventId& event,
                              hx::ErrorID& error) override {
        Record("OnSessionInformation", information, event, error);
    }
    void OnRoomInformation(zelto::Handle& room, zelto::RoomInformation& information, zelto::EventId& event,
                           hx::ErrorID& error) override {
        Record("OnRoomInformation", room, information, event, error);
    }
    void OnServicePointInformation(zelto::Handle& servicePoint, zelto::ServicePointInformation& information,
                                   zelto::EventId& event, hx::ErrorID& error) override {
        Record("OnServicePointInformation", servicePoint, information, event, error);
    }
    void OnBlockInfo(zelto::Handle& block, zelto::BlockInformation& information, zelto::EventId& event,
                     hx::ErrorID& error) override {
        Record("OnBlockInfo", block, information, event, error);
    }
    void OnAvailableBlocks(zelto::Handle& servicePoint, zelto::HandleList& blocks, zelto::EventId& event,
                           hx::ErrorID& error) override {
        Record("OnAvailableBlocks", servicePoint, blocks, event, error);
    }
    void OnAllUsers(zelto::HandleList& users, zelto::EventId& event, hx::ErrorID& error) override {
        Record("OnAllUsers", users, event, error);
    }
    void OnUserInformation(zelto::Handle& user, zelto::UserInformation& information, zelto::EventId& event,
                           hx::ErrorID& error) override {
        Record("OnUserInformation", user, information, event, error);
    }
    void OnMemoryBlock(zelto::Handle& handle, zelto::MemoryBlock& block, zelto::EventId event,
                       hx::ErrorID error) override {
        Record("OnMemoryBlock", handle, block, event, error);
    }
    void OnDoDisconnect(bool closeSession) override { Record("OnDoDisconnect", closeSession); }
};

typedef al::ClientConferenceCommandRMI<al::ClientConferenceCommandAdapter> ClientChannel;

// A client channel wired to its recording adapter, as the facade wires them.
struct ClientSide {
    ClientSide() : channel(&adapter) { adapter.SetConferenceChannel(&channel); }
    RecordingAdapter adapter;
    ClientChannel channel;
};

// A received packet of the channel with the given data part.
inline sl::SerialScatterGatherPtr ReceivedPacket(const std::string& data, bool snapshot = false) {
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather());
    packet->mSnapshot = snapshot;
    packet->mServiceId = 0x2077;
    if (!data.empty())
        *packet << std::pair<const void*, unsigned int>(data.data(), static_cast<unsigned int>(data.size()));
    return packet;
}

// True once the domain has numbered its members from a peer's snapshot.
inline bool Numbered(const al::ConferenceCommandRMI& channel) {
    hx::threading::Lock lock(channel.GetDomainLock());
    return channel.mDoDisconnect.mReceiveId != sl::Serial::kNoId;
}

// Two stacks of the factories joined over 127.0.0.1: mClient connected to
// a listener, mServer the child stack the listener accepted. Domains
// attached through Attach are taken off before the stacks close.
class FactoryPair {
public:
    FactoryPair() : mListener(sl::Create_IP_DIRECT_SELECT_STACK()), mClient(sl::Create_IP_DIRECT_SELECT_STACK()) {
        mClientRecorder.Attach(*mClient);
    }
    ~FactoryPair() {
        for (const Joined& j : mJoined) {
            j.domain->DisconnectSink(j.channel, *j.stack->GetTopSinkConnector());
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
        mListener->mListenSignal.connect(&mAccepts, &stack_test::AcceptRecorder::OnListen);
        mListener->mAcceptSignal.connect(&mAccepts, &stack_test::AcceptRecorder::OnAccept);
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        settings.role = 3;
        if (mListener->Listen(settings, 5) != hx::NoError) return ::testing::AssertionFailure() << "listen refused";
        if (!mAccepts.WaitListens(1)) return ::testing::AssertionFailure() << "no listen report";
        settings.role = 2;
        if (mClient->Connect(settings) != hx::NoError) return ::testing::AssertionFailure() << "connect refused";
        if (!mAccepts.WaitAccepts(1)) return ::testing::AssertionFailure() << "nothing accepted";
        {
            std::lock_guard<std::mutex> g(mAccepts.mMutex);
            mServer = mAccepts.mChildren[0];
        }
        if (!mServer) return ::testing::AssertionFailure() << "the accept failed";
        mServerRecorder.Attach(*mServer);
        if (!Eventually([&] { return mServer->IsConnected() && mClient->IsConnected(); }))
            return ::testing::AssertionFailure() << "stacks not connected";
        return ::testing::AssertionSuccess();
    }

    // Lets domain receive its channel from stack (on the stack's thread).
    void Receive(sl::SerialDomain& domain, sl::ControlConnector& stack) {
        stack.GetTopSourceConnector()->ConnectSink(domain.GetChannelId(), domain);
    }
    // Lets domain send into stack: it sends its snapshot at once.
    void Send(sl::SerialDomain& domain, sl::ControlConnector& stack) {
        domain.ConnectSink(domain.GetChannelId(), *stack.GetTopSinkConnector());
        mJoined.push_back(Joined{&domain, &stack, domain.GetChannelId()});
    }
    // Joins the client's and the server's channels both ways and waits
    // until each has the other's numbering.
    ::testing::AssertionResult Join(al::ConferenceCommandRMI& client, al::ConferenceCommandRMI& server) {
        Receive(client, *mClient);
        Receive(server, *mServer);
        Send(client, *mClient);
        Send(server, *mServer);
        if (!Eventually([&] { return Numbered(client) && Numbered(server); }))
            return ::testing::AssertionFailure() << "no snapshot arrived";
        return ::testing::AssertionSuccess();
    }

    hx::smart_ptr::Ptr<sl::ControlConnector> mListener;
    hx::smart_ptr::Ptr<sl::ControlConnector> mClient;
    hx::smart_ptr::Ptr<sl::ControlConnector> mServer;

private:
    struct Joined {
        sl::SerialDomain* domain;
        sl::ControlConnector* stack;
        unsigned short channel;
    };
    stack_test::AcceptRecorder mAccepts;
    stack_test::SignalRecorder mClientRecorder, mServerRecorder;
    std::vector<Joined> mJoined;
};

}  // namespace conference_test
