#pragma once
// Two stacks over the TCP transport connected through a listening transport
// on 127.0.0.1, for the benchmarks of the transport: with timer polling off
// the owner moves the bytes on its own thread (Pump), with it on the timer
// does.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "stack/BottomStack.h"
#include "BoundedWait.h"
#include "LoopbackSockets.h"
#include "network/TcpIpDirectLayer_w_Select.h"
#include "time/LayerTimer.h"

namespace bench_stacks {

typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> ListenerStack;

// What the listening transport reported.
struct ListenReport {
    static void OnListening(hx::ErrorID error, const std::string&, void* self) {
        if (error != hx::NoError) std::abort();
        static_cast<ListenReport*>(self)->listening.store(true);
    }
    static void OnAccepted(hx::ErrorID, sl::AcceptHandle handle, void* self) {
        static_cast<ListenReport*>(self)->handle.store(handle.Value());
    }
    std::atomic<bool> listening{false};
    std::atomic<std::uint32_t> handle{0};
};

// The bytes a receiver has been handed so far, for the benchmark's thread to
// wait on.
struct ByteTally {
    void Add(std::uint64_t n) {
        std::lock_guard<std::mutex> g(mutex);
        bytes += n;
        cv.notify_all();
    }
    void WaitFor(std::uint64_t total) {
        std::unique_lock<std::mutex> g(mutex);
        bench::WaitOn(cv, g, [&] { return bytes >= total; }, "the receiver's bytes");
    }
    std::uint64_t Bytes() {
        std::lock_guard<std::mutex> g(mutex);
        return bytes;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t bytes = 0;
};

template <class Pred>
void Until(Pred pred, const char* what = "a connection step") {
    bench::WaitUntil(pred, what);
}

// A sink at the top of a stack that tallies the bytes of the packets it is
// handed.
class TallySink : public sl::SinkConnector, public ByteTally {
public:
    ~TallySink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override { Add(packet->size()); }
};

// The TCP transport at the bottom of a stack's chain.
template <class Stack>
sl::TcpIpDirectLayer_w_Select& Tcp(Stack& stack) {
    return static_cast<sl::TcpIpDirectLayer_w_Select&>(stack.GetLayerChain());
}

// Connects sender to receiver through listener; without timer polling the
// handshakes of the layers above are pumped here.
template <class Stack>
void ConnectLoopback(Stack& sender, Stack& receiver, ListenerStack& listener, ListenReport& report,
                     bool timerPolling) {
    Tcp(sender).SetTimerPolling(timerPolling);
    Tcp(receiver).SetTimerPolling(timerPolling);
    sl::TcpIpDirectLayer_w_Select& l = listener.GetLayerChain();
    sl::LayerCallBacks upper = l.GetUpperCallBacks();
    upper.mListening = {&ListenReport::OnListening, &report};
    upper.mAccepted = {&ListenReport::OnAccepted, &report};
    upper.HandTo(l);
    sl::CONNECTION_SETTINGS settings;
    settings.network_settings.target_address = "127.0.0.1";
    settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    // Backlog 2: the listener announces the connection for the receiver.
    if (l.Listen(settings, 2) != hx::NoError) std::abort();
    Until([&] { return report.listening.load(); }, "the listener to listen");
    if (sender.Connect(settings) != hx::NoError) std::abort();
    Until([&] { return report.handle.load() != 0; }, "the listener to accept");
    if (receiver.GetLayerChain().Accept(settings, sl::AcceptHandle(report.handle.load())) != hx::NoError) std::abort();
    const auto deadline = bench::WaitDeadline();
    while (!sender.IsConnected() || !receiver.IsConnected()) {
        if (std::chrono::steady_clock::now() > deadline) throw bench::WaitTimedOut("the loopback stacks to connect");
        if (!timerPolling) {
            Tcp(sender).Pump();
            Tcp(receiver).Pump();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!sender.Wait(sl::CONNECTED, 20000, false) || !receiver.Wait(sl::CONNECTED, 20000, false))
        throw bench::WaitTimedOut("the loopback stacks' layers to connect");
}

// The read reports of a receiving layer, tallied.
struct Delivered : ByteTally {
    static void OnRead(hx::ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        static_cast<Delivered*>(self)->Add(p ? p->size() : 0);
    }
};

// A sending stack connected to a receiving stack through a listening stack,
// all over the bare TCP layer; what the receiver reads is tallied in
// delivered. The benchmarks add how they post a write and a read.
struct DirectLayerPair {
    typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> Stack;
    explicit DirectLayerPair(bool timerPolling) : sender(new Stack), receiver(new Stack), listener(new Stack) {
        ConnectLoopback(*sender, *receiver, *listener, report, timerPolling);
        sl::TcpIpDirectLayer_w_Select& r = receiver->GetLayerChain();
        sl::LayerCallBacks up = r.GetUpperCallBacks();
        up.mReadFinished = {&Delivered::OnRead, &delivered};
        up.HandTo(r);
    }
    ListenReport report;
    Delivered delivered;
    hx::smart_ptr::Ptr<Stack> sender;
    hx::smart_ptr::Ptr<Stack> receiver;
    hx::smart_ptr::Ptr<Stack> listener;
};

// Pumps pair's sender's sends and receiver's receives on this thread until
// its receiver has been handed total bytes.
template <class Pair>
void PumpUntilDelivered(Pair& pair, std::uint64_t total) {
    bench::TurnBound bound("the pumped bytes");
    while (pair.delivered.Bytes() < total) {
        bound.Check();
        pair.sender->GetLayerChain().PumpSend();
        pair.receiver->GetLayerChain().PumpReceive();
    }
}

// What one tick moves at most: the smaller of the transport's effective
// socket buffers (the system doubles what the transport asks for), read
// from a socket with the same options. A send stops when the send buffer is
// full and the next one comes a tick later; the receiver's buffer holds what
// the peer may send before it is read.
inline double BytesPerPoll() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int sendBuffer = sl::detail::TcpTransport::kSendBufferSize;
    const int receiveBuffer = sl::detail::TcpTransport::kReceiveBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int sendEffective = 0, receiveEffective = 0;
    socklen_t length = sizeof sendEffective;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendEffective, &length);
    length = sizeof receiveEffective;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveEffective, &length);
    ::close(fd);
    return static_cast<double>(std::min(sendEffective, receiveEffective));
}

// Throughput of the timer-polled path with two polls' worth of writes of
// size bytes in flight (a write posted after a tick's receive goes out at
// that tick's send and arrives at the next tick's receive), beside the
// ceiling of one poll's worth per tick. post() queues one write;
// waitFor(total) waits until total bytes have arrived.
template <class Post, class WaitFor>
void TimerPolledThroughput(benchmark::State& state, std::size_t size, Post post, WaitFor waitFor) {
    const double tickS = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs() / 1e6;
    const double kBytesPerPoll = BytesPerPoll();
    const int window = std::max(32, static_cast<int>(2 * kBytesPerPoll / static_cast<double>(size)));
    std::uint64_t posted = 0;
    for (int i = 0; i < window; ++i) {
        post();
        posted += size;
    }
    std::uint64_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        done += size;
        waitFor(done);
        post();
        posted += size;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(done));
    state.counters["ceiling_Bps"] = kBytesPerPoll / tickS;
    state.counters["share_of_ceiling"] = (static_cast<double>(done) / seconds) / state.counters["ceiling_Bps"];
    waitFor(posted);
}

// Moves state.range(0) bytes per iteration from out to in, sending and
// receiving interleaved on this thread so that a write larger than the
// socket buffers cannot block; with waitOnceSent the receive blocks once
// every byte is sent.
inline void MoveInterleaved(benchmark::State& state, int out, int in, bool waitOnceSent) {
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    std::string buffer(bytes.size(), '\0');
    std::uint64_t total = 0;
    bench::BoundReceives(in);
    for (auto _ : state) {
        std::size_t sent = 0, got = 0;
        bench::TurnBound bound("the raw pair's bytes");
        while (got < bytes.size()) {
            bound.Check();
            if (sent < bytes.size()) {
                const ssize_t s = ::send(out, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);
                if (s > 0) sent += static_cast<std::size_t>(s);
            }
            const int flags = waitOnceSent && sent == bytes.size() ? 0 : MSG_DONTWAIT;
            const ssize_t r = ::recv(in, &buffer[got], buffer.size() - got, flags);
            if (r > 0) got += static_cast<std::size_t>(r);
            if (r < 0 && flags == 0 && errno == EAGAIN) throw bench::WaitTimedOut("the raw pair's bytes");
        }
        total += bytes.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// The anchor of the transport benchmarks: a raw blocking socket pair on
// 127.0.0.1 moving state.range(0) bytes per iteration.
inline void RawSocketPairThroughput(benchmark::State& state) {
    sockaddr_in a{};
    const int listener = hx_test::ListenOnLoopback(1, a);
    const int out = hx_test::ConnectToLoopback(ntohs(a.sin_port));
    const int in = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    MoveInterleaved(state, out, in, true);
    ::close(in);
    ::close(out);
    ::close(listener);
}

// A connected raw pair on 127.0.0.1 with a transport's socket buffer sizes
// (the TCP transport's unless named) and TCP_NODELAY.
struct RawPair {
    explicit RawPair(int sendBuffer = sl::detail::TcpTransport::kSendBufferSize,
                     int receiveBuffer = sl::detail::TcpTransport::kReceiveBufferSize) {
        sockaddr_in a{};
        const int listener = hx_test::ListenOnLoopback(1, a, SOCK_STREAM | SOCK_CLOEXEC, sendBuffer, receiveBuffer);
        const int one = 1;
        out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(out, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        ::setsockopt(out, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a);
        in = ::accept(listener, nullptr, nullptr);
        ::setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::close(listener);
    }
    ~RawPair() {
        ::close(in);
        ::close(out);
    }
    int out = -1;
    int in = -1;
};

// The raw pair with the transport's buffers moving state.range(0) bytes per
// iteration, sending and receiving interleaved on this thread: the anchor
// of a pumped stack, which meets the same socket buffers (they hold far
// less than 64 KiB, so a large write goes through in several turns on both
// sides).
inline void RawSocketPairSameBuffersThroughput(benchmark::State& state) {
    RawPair pair;
    MoveInterleaved(state, pair.out, pair.in, false);
}

}  // namespace bench_stacks
