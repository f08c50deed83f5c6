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

#include "../serialization/stack/FactoryLoopback.h"
#include "../serialization/layers/MuxFixtures.h"
#include "../serialization/stack/StackFixtures.h"
#include "Command.h"
#include "stack/ControlConnector.h"
#include "al/ClientConferenceCommandAdapter.h"
#include "al/ClientConferenceCommandRMI.h"
#include "al/ConferenceCommandRMI.h"
#include "ConferenceServerChannel.h"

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

// Joins the client's and the server's channels over pair both ways and
// waits until each has the other's numbering.
inline ::testing::AssertionResult JoinChannels(stack_test::FactoryPair& pair, al::ConferenceCommandRMI& client,
                                               al::ConferenceCommandRMI& server) {
    pair.Receive(client, *pair.mClient);
    pair.Receive(server, *pair.mServer);
    pair.Send(client, *pair.mClient);
    pair.Send(server, *pair.mServer);
    if (!Eventually([&] { return Numbered(client) && Numbered(server); }))
        return ::testing::AssertionFailure() << "no snapshot arrived";
    return ::testing::AssertionSuccess();
}

}  // namespace conference_test
