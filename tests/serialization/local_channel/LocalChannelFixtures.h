#pragma once
// Fixtures of the same-machine channel tests: private segments under random
// keys (removed afterwards) with name locks in a temporary folder, the
// second process (programs/local_peer.cpp) with its report lines, layers
// driven as a stack drives them, threadless endpoints whose passes the test
// runs, and a reader of the segment's message.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../network/PeerProcess.h"
#include "../network/TcpTransportFixtures.h"
#include "local_channel/AmfCoding.h"
#include "local_channel/ChannelNameLock.h"
#include "connection_settings/ConnectionSettings.h"
#include "local_channel/LocalConnection.h"
#include "local_channel/LocalConnectionLayer.h"
#include "TempDir.h"

namespace local_test {

using hx::ErrorID;
using hx::smart_ptr::Ptr;

constexpr std::uint32_t kPlayer = sl::CONNECTION_SETTINGS::LOCAL_PLAYER_CONNECTION;
constexpr std::uint32_t kIpc = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
constexpr std::uint32_t kGlobal = sl::CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION;

inline sl::CONNECTION_SETTINGS Settings(std::uint32_t type, const std::string& name) {
    sl::CONNECTION_SETTINGS s;
    s.channel_access_type = type;
    s.network_settings.target_address = name;
    return s;
}

// Removes the System V segment and semaphore of key.
inline void RemoveIpc(unsigned key) {
    const int shm = shmget(static_cast<key_t>(key), 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    const int sem = semget(static_cast<key_t>(key), 1, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

// Private segments for the three same-machine types (3 and 4 share one) and
// a private folder for the name locks; undone, with every endpoint ended,
// when it goes.
class PrivateSegments {
public:
    PrivateSegments() {
        std::random_device device;
        mPlayerKey = 0x10000000u | (device() & 0x0FFFFFFFu);
        mIpcKey = 0x20000000u | (device() & 0x0FFFFFFFu);
        sl::LocalConnection::SetSegment(kPlayer, {mPlayerKey, 64528});
        sl::LocalConnection::SetSegment(kIpc, {mIpcKey, 0x80000});
        sl::LocalConnection::SetSegment(kGlobal, {mIpcKey, 0x80000});
        sl::ChannelNameLock::SetFolder(mLocks.path());
    }
    ~PrivateSegments() {
        sl::LocalConnection::Exit();
        sl::LocalConnection::ResetSegments();
        sl::ChannelNameLock::SetFolder(std::string());
        RemoveIpc(mPlayerKey);
        RemoveIpc(mIpcKey);
    }
    unsigned PlayerKey() const { return mPlayerKey; }
    unsigned IpcKey() const { return mIpcKey; }
    const std::string& LockFolder() const { return mLocks.path(); }
    // The ipc semaphore's value, as the system holds it.
    int IpcSemaphoreValue() const { return semctl(semget(static_cast<key_t>(mIpcKey), 1, 0), 0, GETVAL); }

private:
    hx_test::TempDir mLocks;
    unsigned mPlayerKey;
    unsigned mIpcKey;
};

// The second process: local_peer with the segments' keys, its standard
// input and output piped to the test (its errors stay the test's). It ends
// at the end of its input; a stuck peer is killed.
class Peer : public stack_test::PeerProcess {
public:
    Peer(const PrivateSegments& segments, const std::vector<std::string>& command)
        : PeerProcess(Arguments(segments, command), kEndOfInput, false) {}

    // Sends one command line.
    void Send(const std::string& line) { PeerProcess::Send(line + "\n"); }
    // Waits (stack_test::kPeerWaitMs at most) for a line that starts with
    // prefix; returns it, or "" when none came.
    std::string WaitLine(const std::string& prefix, int timeoutMs = stack_test::kPeerWaitMs) {
        return WaitLineStarting(prefix, timeoutMs);
    }

private:
    static std::vector<std::string> Arguments(const PrivateSegments& segments,
                                              const std::vector<std::string>& command) {
        std::vector<std::string> args = {HX_LOCAL_PEER, std::to_string(segments.PlayerKey()),
                                         std::to_string(segments.IpcKey()), segments.LockFolder()};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
};

// A layer driven as its stack drives it, with a record of its reports.
class Channel {
public:
    Channel() : mLayer(new sl::LocalConnectionLayer) {
        mLayer->SetLevelLocks(&upper.write, &upper.control, &upper.state);
        mLayer->ConnectCallBacks(&tcp_test::Upper::OnWrite, &upper, &tcp_test::Upper::OnRead, &upper,
                                 &tcp_test::Upper::OnConnected, &upper, &tcp_test::Upper::OnListening, &upper,
                                 &tcp_test::Upper::OnClosed, &upper, &tcp_test::Upper::OnAccepted, &upper, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    ~Channel() { delete mLayer; }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ErrorID Connect(std::uint32_t type, const std::string& name) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return mLayer->Connect(Settings(type, name));
    }
    ErrorID Listen(std::uint32_t type, const std::string& name, int backlog) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return mLayer->Listen(Settings(type, name), backlog);
    }
    ErrorID Accept(std::uint32_t type, const std::string& name, sl::AcceptHandle handle) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        return mLayer->Accept(Settings(type, name), handle);
    }
    void Close(ErrorID reason) {
        sl::StackLocks3 locks(&upper.control, &upper.write, &upper.state);
        mLayer->Close(reason);
    }
    // Writes a packet of the two parts.
    ErrorID Write(const std::string& message, const std::string& data) {
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        if (!message.empty()) packet->mMessagePart.push_back(message.data(), static_cast<std::uint32_t>(message.size()));
        if (!data.empty()) packet->push_back(data.data(), static_cast<std::uint32_t>(data.size()));
        sl::StackGuard write(upper.write);
        return mLayer->Write(packet);
    }
    sl::State State() const { return mLayer->mState; }
    std::pair<std::string, std::string> Name() const { return mLayer->GetChannelName(); }
    sl::LocalConnectionLayer& Layer() { return *mLayer; }

    tcp_test::Upper upper;

private:
    sl::LocalConnectionLayer* mLayer;
};

// A threadless endpoint of type, filed in the registry so that layers of
// that type bind to it; the test runs its passes.
inline Ptr<sl::LocalConnection> ManualEndpoint(std::uint32_t type) {
    Ptr<sl::LocalConnection> endpoint(new sl::LocalConnection(type, false));
    hx::threading::Lock guard(sl::LocalConnection::gLocalConnectionLock);
    sl::LocalConnection::gLocalConnectionInstances[type] = endpoint;
    return endpoint;
}

// One fragment of a segment message as the test reads it back.
struct Fragment {
    int transaction = -1, reserved = -1, index = -1, last = -1;
    std::string sender;
    std::string bytes;
};

// The message in endpoint's segment, read with the coding's own readers:
// its target and fragments; false when the slot is free or it does not parse.
inline bool ReadMessage(const sl::LocalConnection& endpoint, std::string& target, std::vector<Fragment>& fragments) {
    const std::uint8_t* base = endpoint.GetSegmentBase();
    std::uint32_t header[2];
    std::memcpy(header, base + 8, sizeof header);
    if (header[0] == 0 || header[1] == 0) return false;
    const std::uint8_t* p = base + 16;
    const std::uint8_t* end = p + header[1];
    std::string host, method;
    double number;
    if (!amfcode::ReadAMF0String(p, end, target) || !amfcode::ReadAMF0String(p, end, host)) return false;
    p += 4;
    for (int i = 0; i < 3; ++i)
        if (!amfcode::ReadAMF0Number(p, end, number)) return false;
    if (!amfcode::ReadAMF0String(p, end, method) || *p++ != 0x0C) return false;
    std::pair<std::uint32_t, bool> length;
    if (!amfcode::ReadAMF3ArrayLen(p, end, length) || p + length.first != end) return false;
    fragments.clear();
    while (p < end) {
        Fragment f;
        if (!amfcode::ReadAMF3Integer(p, end, f.transaction) || !amfcode::ReadAMF3Integer(p, end, f.reserved) ||
            !amfcode::ReadAMF3Integer(p, end, f.index) || !amfcode::ReadAMF3Integer(p, end, f.last) ||
            !amfcode::ReadAMF3String(p, end, f.sender) || *p++ != 0x0C ||
            !amfcode::ReadAMF3ArrayLen(p, end, length) || static_cast<std::uint32_t>(end - p) < length.first)
            return false;
        f.bytes.assign(reinterpret_cast<const char*>(p), length.first);
        p += length.first;
        fragments.push_back(f);
    }
    return true;
}

// Bytes of a message's fields before its first fragment, for target.
inline unsigned MessageHeaderSize(const std::string& target) { return static_cast<unsigned>(target.size()) + 78; }

}  // namespace local_test
