#pragma once
// Outside peers of the tunnel benchmarks: a child process started by the
// shell, a check that a port accepts, and the layer above a tunnel.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "LoopbackSockets.h"
#include "connection_settings/ConnectionSettings.h"
#include "network/NetworkLayerInterface.h"
#include "stack/TransportStackPolicy.h"

namespace bench_peers {

// A child process run by the shell, its first output line kept. The
// stand-in reads its standard input, a pipe held here, and ends when the
// pipe closes; a process that does not (tinyproxy) is ended by its pid,
// which the shell prints before it runs the program.
class Child {
public:
    Child(const std::string& command, bool printsPid) {
        int in[2];
        if (::pipe(in) != 0) return;
        ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
        const std::string line = printsPid ? "echo $$; exec " + command : "exec " + command;
        mOut = ::popen((line + " <&" + std::to_string(in[0])).c_str(), "r");
        ::close(in[0]);
        mIn = in[1];
        char text[256] = {0};
        if (mOut && std::fgets(text, sizeof text, mOut)) mFirst = text;
        if (printsPid) mPid = std::atoi(mFirst.c_str());
    }
    ~Child() {
        if (mPid > 0) ::kill(mPid, SIGTERM);
        if (mIn >= 0) ::close(mIn);
        if (mOut) ::pclose(mOut);
    }
    const std::string& First() const { return mFirst; }

private:
    FILE* mOut = nullptr;
    int mIn = -1;
    int mPid = 0;
    std::string mFirst;
};

bool Accepts(std::uint32_t port) {
    const int s = hx_test::ConnectToLoopback(static_cast<std::uint16_t>(port));
    if (s < 0) return false;
    ::close(s);
    return true;
}

// The layer above a tunnel: the stack's locks and counts of its reports.
struct Above {
    sl::StackLock control{this, sl::StackLock::CONTROL};
    sl::StackLock write{this, sl::StackLock::WRITE};
    sl::StackLock state{this, sl::StackLock::STATE};
    std::mutex mutex;
    std::condition_variable changed;
    long writes = 0, reads = 0, connects = 0, closes = 0;
    hx::ErrorID error = hx::NoError;

    static void Count(void* self, long Above::*counter, hx::ErrorID e) {
        Above* a = static_cast<Above*>(self);
        std::lock_guard<std::mutex> g(a->mutex);
        ++(a->*counter);
        if (e != hx::NoError) a->error = e;
        a->changed.notify_all();
    }
    static void OnWrite(hx::ErrorID e, sl::SerialScatterGatherPtr&, void* self) { Count(self, &Above::writes, e); }
    static void OnRead(hx::ErrorID e, sl::SerialScatterGatherPtr&, void* self) { Count(self, &Above::reads, e); }
    static void OnConnected(hx::ErrorID e, void* self) { Count(self, &Above::connects, e); }
    static void OnClosed(hx::ErrorID, void* self) { Count(self, &Above::closes, hx::NoError); }
    static void OnListening(hx::ErrorID, const std::string&, void*) {}
    static void OnAccepted(hx::ErrorID, sl::AcceptHandle, void*) {}

    // Waits (20 s at most) until counter reaches n with no error.
    bool Wait(long Above::*counter, long n) {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return this->*counter >= n; }) &&
               error == hx::NoError;
    }
};

}  // namespace bench_peers
