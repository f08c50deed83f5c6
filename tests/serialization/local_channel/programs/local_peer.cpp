// The second process of the same-machine channel tests. It works on the
// segments the test names and reports on standard output, one line per
// event, flushed at once:
//
//   local_peer <player key> <ipc key> <lock folder> <command> ...
//
//   hold MS                     takes the ipc segment's lock, "held", waits
//                               MS ms, releases, "released"
//   semvalue                    prints the ipc semaphore's value
//   write TYPE OFFSET HEX LOCK  writes the bytes at OFFSET of the segment of
//                               TYPE, holding its lock when LOCK is 1
//   scribble TYPE SECONDS       writes random bytes all over the segment
//   clear TYPE                  zeroes the segment from byte 8 on, holding
//                               its lock
//   listen TYPE NAME BACKLOG    a local stack listening under NAME: prints
//                               "listening <code> <address>", "accepted",
//                               "read <message part> <data part>" (and
//                               echoes the packet), "closed <code>"; the
//                               line "close" on standard input closes the
//                               accepted stacks; end of input ends it
//   connect TYPE NAME           a local stack connecting to NAME: prints
//                               "connected <code>", writes the packet
//                               "hello"/"world", echoes what it reads

#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "local_channel/ChannelNameLock.h"
#include "connection_settings/ConnectionSettings.h"
#include "stack/Connectors.h"
#include "stack/ControlConnector.h"
#include "local_channel/LocalConnection.h"
#include "stack/SerialScatterGather.h"
#include "stack/StackFactories.h"
#include "delegate/SignalObserver.h"
#include "io/SharedMemory2.h"

namespace {

std::mutex gOut;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> g(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(unsigned v) {
    char t[16];
    std::snprintf(t, sizeof t, "%x", v);
    return t;
}

std::string BytesOf(const hx::mem::MemoryAtomList& list) {
    std::string s(list.size(), '\0');
    if (!s.empty()) list.copy(&s[0]);
    return s;
}

// Echoes every packet of one stack back to it.
class Echo : public sl::SinkConnector {
public:
    explicit Echo(sl::ControlConnector* stack) : mStack(stack) {}
    ~Echo() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        Say("read " + BytesOf(packet->mMessagePart) + " " + BytesOf(*packet));
        sl::SerialScatterGatherPtr copy(new sl::SerialScatterGather(*packet));
        dynamic_cast<sl::SinkConnector*>(mStack)->WriteEvent(copy);
    }

private:
    sl::ControlConnector* mStack;
};

// Reports a stack's events and keeps its children.
class Watcher : public hx::delegate::comfort::CallBack {
public:
    ~Watcher() { disconnect_all(); }
    void Attach(sl::ControlConnector& stack) {
        stack.mListenSignal.connect(this, &Watcher::OnListen);
        stack.mAcceptSignal.connect(this, &Watcher::OnAccept);
        stack.mConnectSignal.connect(this, &Watcher::OnConnect);
        stack.mCloseSignal.connect(this, &Watcher::OnClose);
    }
    void OnListen(hx::ErrorID e, sl::ControlConnector* stack) {
        std::string address;
        stack->GetListenAddress(address);
        Say("listening " + Hex(e) + " " + address);
    }
    void OnAccept(hx::ErrorID e, sl::ControlConnector*, hx::smart_ptr::Ptr<sl::ControlConnector> child) {
        if (e != hx::NoError || !child) {
            Say("accepted " + Hex(e));
            return;
        }
        Serve(child);
        Say("accepted");
    }
    void OnConnect(hx::ErrorID e, sl::ControlConnector*) { Say("connected " + Hex(e)); }
    void OnClose(hx::ErrorID e, sl::ControlConnector*) { Say("closed " + Hex(e)); }

    void Serve(const hx::smart_ptr::Ptr<sl::ControlConnector>& stack) {
        std::lock_guard<std::mutex> g(mMutex);
        mStacks.push_back(stack);
        stack->mCloseSignal.connect(this, &Watcher::OnClose);
        mEchoes.push_back(std::unique_ptr<Echo>(new Echo(stack.get())));
        // Joined inside the stack's accept report, under the stack's locks,
        // where the echo's deliveries take the write event first and the
        // stack's locks after it. The two never meet: only this echo writes
        // into the stack from a delivery, and it receives nothing before
        // this join has ended. Not checked against the locks held here.
        hx::threading::OrderFreeHold joining;
        dynamic_cast<sl::SourceConnector*>(stack.get())->ConnectSink(0, *mEchoes.back());
    }
    void CloseAll() {
        std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> stacks;
        {
            std::lock_guard<std::mutex> g(mMutex);
            stacks = mStacks;
        }
        for (auto& s : stacks) s->Close(hx::sl_UserCancelsConnection);
    }

private:
    std::mutex mMutex;
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> mStacks;
    std::vector<std::unique_ptr<Echo>> mEchoes;
};

hx::smart_ptr::Ptr<hx::io::SharedMemory2> Segment(unsigned type) {
    const sl::LocalConnection::SegmentSettings segment = sl::LocalConnection::GetSegment(type);
    return hx::io::SharedMemory2::Create(segment.key, segment.size, 6);
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

sl::CONNECTION_SETTINGS Settings(unsigned type, const std::string& name) {
    sl::CONNECTION_SETTINGS s;
    s.channel_access_type = type;
    s.network_settings.target_address = name;
    return s;
}

// Runs until standard input ends; "close" closes the served stacks.
void Serve(Watcher& watcher) {
    std::string line;
    while (std::getline(std::cin, line))
        if (line == "close") watcher.CloseAll();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const unsigned player = static_cast<unsigned>(std::stoul(argv[1], nullptr, 0));
    const unsigned ipc = static_cast<unsigned>(std::stoul(argv[2], nullptr, 0));
    sl::LocalConnection::SetSegment(sl::CONNECTION_SETTINGS::LOCAL_PLAYER_CONNECTION, {player, 64528});
    sl::LocalConnection::SetSegment(sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION, {ipc, 0x80000});
    sl::LocalConnection::SetSegment(sl::CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION, {ipc, 0x80000});
    sl::ChannelNameLock::SetFolder(argv[3]);
    const std::string command = argv[4];
    std::vector<std::string> args(argv + 5, argv + argc);

    if (command == "hold" && args.size() == 1) {
        auto shm = Segment(sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION);
        if (!shm || !shm->TryAcquire(10000)) return 1;
        Say("held");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(args[0])));
        shm->Release();
        Say("released");
        return 0;
    }
    if (command == "semvalue") {
        const sl::LocalConnection::SegmentSettings segment = sl::LocalConnection::GetSegment(3);
        Say(std::to_string(semctl(semget(static_cast<key_t>(segment.key), 1, 0), 0, GETVAL)));
        return 0;
    }
    if (command == "write" && args.size() == 4) {
        auto shm = Segment(std::stoul(args[0]));
        const unsigned offset = std::stoul(args[1]);
        const std::vector<std::uint8_t> bytes = FromHex(args[2]);
        if (!shm || offset + bytes.size() > shm->GetSize()) return 1;
        const bool lock = args[3] == "1";
        if (lock && !shm->TryAcquire(10000)) return 1;
        std::memcpy(static_cast<std::uint8_t*>(shm->GetAddr()) + offset, bytes.data(), bytes.size());
        if (lock) shm->Release();
        return 0;
    }
    if (command == "clear" && args.size() == 1) {
        auto shm = Segment(std::stoul(args[0]));
        if (!shm || shm->GetSize() < 8 || !shm->TryAcquire(10000)) return 1;
        std::memset(static_cast<std::uint8_t*>(shm->GetAddr()) + 8, 0, shm->GetSize() - 8);
        shm->Release();
        return 0;
    }
    if (command == "scribble" && args.size() == 2) {
        auto shm = Segment(std::stoul(args[0]));
        if (!shm) return 1;
        std::mt19937 random(static_cast<unsigned>(::getpid()));
        std::uint8_t* base = static_cast<std::uint8_t*>(shm->GetAddr());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoul(args[1]));
        Say("scribbling");
        while (std::chrono::steady_clock::now() < end) {
            const bool lock = random() & 1;
            if (lock && !shm->TryAcquire(100)) continue;
            // Mostly small plausible numbers in the header, else any bytes anywhere.
            for (int i = 0; i < 64; ++i) {
                const unsigned at = random() % shm->GetSize();
                base[at] = static_cast<std::uint8_t>(random());
            }
            if (random() % 4 == 0) {
                std::uint32_t* header = reinterpret_cast<std::uint32_t*>(base + 8);
                header[0] = random();
                header[1] = random() % 2 ? random() % 2000 : random();
            }
            if (lock) shm->Release();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Say("done");
        return 0;
    }
    if (command == "listen" && args.size() == 3) {
        Watcher watcher;
        hx::smart_ptr::Ptr<sl::ControlConnector> stack(sl::Create_LOCAL_CONNECTION_STACK());
        watcher.Attach(*stack);
        const hx::ErrorID e = stack->Listen(Settings(std::stoul(args[0]), args[1]), std::stoi(args[2]));
        if (e != hx::NoError) Say("listen refused " + Hex(e));
        Serve(watcher);
        watcher.CloseAll();
        stack->Close(hx::sl_UserCancelsConnection);
        stack->Wait(sl::CLOSED, 5000, false);
        stack = hx::smart_ptr::Ptr<sl::ControlConnector>();
        sl::LocalConnection::Exit();
        return 0;
    }
    if (command == "connect" && args.size() == 2) {
        Watcher watcher;
        hx::smart_ptr::Ptr<sl::ControlConnector> stack(sl::Create_LOCAL_CONNECTION_STACK());
        stack->mConnectSignal.connect(&watcher, &Watcher::OnConnect);
        watcher.Serve(stack);
        if (stack->Connect(Settings(std::stoul(args[0]), args[1])) == hx::NoError &&
            stack->Wait(sl::CONNECTED, 20000, false)) {
            sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
            packet->mServiceId = 0;
            packet->mMessagePart.push_back("hello", 5);
            packet->push_back("world", 5);
            dynamic_cast<sl::SinkConnector*>(stack.get())->WriteEvent(packet);
        }
        Serve(watcher);
        stack->Close(hx::sl_UserCancelsConnection);
        stack->Wait(sl::CLOSED, 5000, false);
        stack = hx::smart_ptr::Ptr<sl::ControlConnector>();
        sl::LocalConnection::Exit();
        return 0;
    }
    return 2;
}
