// The second participant of the clipboard-sharing tests, on an X display of
// its own: a clipboard client with the Linux control, joined to the test's
// participant over a checksum-chain stack to 127.0.0.1:<port>, driven by
// lines on its standard input; its answers begin with "peer: " (the
// libraries below may write lines of their own):
//
//     offer <hex>   waits until the local clipboard holds the bytes, offers
//                   them, prints "offered"
//     fetch         downloads the last snapshot the peer linked and uses it,
//                   prints "used <code>"
//     settle        waits for two polls of the local clipboard, prints
//                   "changes <n>" (local changes seen since the start)
//     quit
//
//     clip_peer <port> <display>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "../../service_layer/transfer/BlockLoopback.h"
#include "transfer/ClipboardClient.h"
#include "linux/ClipboardControl_linux.h"
#include "linux/GTKMessageLoop.h"

// GTK 2 keeps a byte of the last piece of every large selection it reads
// in parts (gdk_selection_property_get under its INCR transfer): the
// library's leak, suppressed here; allocations are unwound in full so that
// the suppression sees that caller.
extern "C" const char* __lsan_default_suppressions() { return "leak:gdk_selection_property_get\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using service_layer::ClipboardClient;
using service_layer::ClipboardControl_linux;

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

template <class Cond>
bool Within(Cond cond, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Peer : public hx::delegate::comfort::CallBack {
public:
    explicit Peer(ClipboardClient& client) {
        client.mContentMountedEvent.connect(this, &Peer::Mounted);
        client.mDownloadEndedEvent.connect(this, &Peer::Ended);
        client.mPlatformControl->GetClipboardChangeEvent().connect(this, &Peer::Changed);
    }
    ~Peer() { disconnect_all(); }
    void Mounted(zelto::Handle block) {
        std::lock_guard<std::mutex> g(mMutex);
        mMounted = block;
        ++mMounts;
        mCv.notify_all();
    }
    void Ended(hx::ErrorID error, zelto::Handle) {
        std::lock_guard<std::mutex> g(mMutex);
        mEnded = error;
        ++mEnds;
        mCv.notify_all();
    }
    void Changed() { ++mChanges; }
    // Waits (bounded) until cond holds under the lock.
    template <class Cond>
    bool WaitUntil(Cond cond) {
        std::unique_lock<std::mutex> g(mMutex);
        return mCv.wait_for(g, std::chrono::seconds(60), cond);
    }

    std::mutex mMutex;
    std::condition_variable mCv;
    zelto::Handle mMounted;
    int mMounts = 0, mEnds = 0;
    hx::ErrorID mEnded = hx::NoError;
    std::atomic<int> mChanges{0};
};

}  // namespace

int Run(unsigned int port);

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::setenv("DISPLAY", argv[2], 1);
    const int result = Run(static_cast<unsigned int>(std::stoul(argv[1])));
    if (service_layer::GTKMessageLoop* loop = service_layer::GTKMessageLoop::GetSingletonPtr()) loop->Stop();
    return result;
}

int Run(unsigned int port) {
    hx::ZeltoHandleManager handles;
    handles.SetOwnHandle(zelto::Handle(0x01000002, 0x000B0002));
    ClipboardClient client(handles);
    ClipboardControl_linux& control = dynamic_cast<ClipboardControl_linux&>(*client.mPlatformControl);
    Peer peer(client);
    block_test::StackEnd end;
    end.Receive(client);
    if (!end.ConnectTo(port) || !end.Connected()) return 3;
    end.Join(client);
    if (!Within([&] { return block_test::StackEnd::Numbered(client); })) return 4;
    std::printf("peer: ready\n");
    std::fflush(stdout);

    int used = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.compare(0, 6, "offer ") == 0) {
            const std::string want = Unhex(line.substr(6));
            const bool held = Within([&] {
                hx::mem::MemoryAtomList content;
                control.GetCurrentClipboard(content);
                return block_test::Bytes(content) == want;
            });
            const bool offered = held && !client.CacheAndLinkCurrentClipboard().IsNone();
            std::printf(offered ? "peer: offered\n" : "peer: not offered\n");
        } else if (line == "fetch") {
            zelto::Handle block;
            int ends = 0;
            const bool mounted = peer.WaitUntil([&] {
                block = peer.mMounted;
                ends = peer.mEnds;
                return peer.mMounts > used;
            });
            hx::ErrorID result = hx::sl_TimeOut;
            if (mounted && client.RequestSharedClipboard(block) == hx::NoError &&
                peer.WaitUntil([&] { return peer.mEnds > ends; })) {
                std::lock_guard<std::mutex> g(peer.mMutex);
                result = peer.mEnded;
                used = peer.mMounts;
            }
            if (result == hx::NoError) result = client.UseClipboard(block);
            std::printf("peer: used %d\n", static_cast<int>(result));
        } else if (line == "settle") {
            const unsigned polls = control.GetPolls() + 2, answers = control.GetTextAnswers() + 2;
            Within([&] { return control.GetPolls() >= polls && control.GetTextAnswers() >= answers; });
            std::printf("peer: changes %d\n", peer.mChanges.load());
        } else if (line == "quit") {
            break;
        }
        std::fflush(stdout);
    }
    return 0;
}
