// The TCP transports beside raw sockets in one binary:
//  - the data path driven directly: two select-polled layers pumped on this
//    thread, 1 KiB and 64 KiB packets, beside a raw socket pair with the
//    same socket buffer sizes; counters show the pooled blocks a write takes
//    (none: the transport sends from the packet's own blocks) and those a
//    received KiB takes (the blocks the socket is read into, handed up as
//    they are);
//  - through the timer: bulk throughput beside the ceiling the socket
//    buffers set (the smaller effective buffer, read with getsockopt, per
//    tick), and 100-byte ping-pong round trips (p50, p99) beside the raw
//    pair's;
//  - one tick of the multiplexer over 1, 100 and 500 registered transports,
//    idle and waiting for input, beside a raw poll() over the same sockets.
//
// Goals: the pumped path at least half the raw pair's rate, with no block
// taken per write; the timer path at least 80 % of its ceiling; a tick
// within 2 x a raw poll().
//
// Pairs and goals (read by scripts/bench --report):
// | case                                              | anchor                                            | measure          | goal   |
// | BM_Transport_Pumped/*                             | BM_Anchor_RawSocketPairSameBuffers/*              | rate             | <= 2   |
// | BM_Transport_Pumped/*                             | -                                                 | blocks_per_write | <= 0   |
// | BM_Transport_TimerPolled/*                        | -                                                 | share_of_ceiling | >= 0.8 |
// | BM_Transport_PingPong100/iterations:300/real_time | BM_Anchor_RawPingPong100/iterations:300/real_time | p50_us           | -      |
// | BM_Transport_PingPong100/iterations:300/real_time | BM_Anchor_RawPingPong100/iterations:300/real_time | p99_us           | -      |
// | BM_Multiplexer_Tick/turns:5/transports:1/waiting:0 | BM_Anchor_RawPoll/turns:5/transports:1            | time             | <= 2   |
// | BM_Multiplexer_Tick/turns:5/transports:1/waiting:1 | BM_Anchor_RawPoll/turns:5/transports:1            | time             | <= 2   |
// | BM_Multiplexer_Tick/turns:5/transports:100/waiting:0 | BM_Anchor_RawPoll/turns:5/transports:100          | time             | <= 2   |
// | BM_Multiplexer_Tick/turns:5/transports:100/waiting:1 | BM_Anchor_RawPoll/turns:5/transports:100          | time             | <= 2   |
// | BM_Multiplexer_Tick/turns:5/transports:500/waiting:0 | BM_Anchor_RawPoll/turns:5/transports:500          | time             | <= 2   |
// | BM_Multiplexer_Tick/turns:5/transports:500/waiting:1 | BM_Anchor_RawPoll/turns:5/transports:500          | time             | <= 2   |

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "IdleNetworkLayer.h"
#include "LoopbackStacks.h"
#include "network/SocketEventMultiplexer.h"
#include "network/TcpIpDirectLayer_ot.h"
#include "mem/MemoryAtom.h"
#include "time/LayerTimer.h"

namespace {

using namespace bench_stacks;
typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> Stack;

struct LayerPair : DirectLayerPair {
    using DirectLayerPair::DirectLayerPair;
    // One write of packet, and a read of its size, as the layers above call them.
    void Post(sl::SerialScatterGatherPtr& packet) {
        {
            sl::StackGuard read(receiver->GetControlLock());
            sl::SerialScatterGather unused;
            if (receiver->GetLayerChain().Read(packet->size(), unused, nullptr) != hx::NoError) std::abort();
        }
        sl::StackGuard write(sender->GetWriteLock());
        if (sender->GetLayerChain().Write(packet) != hx::NoError) std::abort();
    }
};

long PooledBlocks() { return hx::mem::MemoryBlock::GetPoolStats().allocatedBlocks; }

void BM_Transport_Pumped(benchmark::State& state) {
    LayerPair pair(false);
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::uint64_t total = 0;
    long writeBlocks = 0;
    for (auto _ : state) {
        const long before = PooledBlocks();
        pair.Post(packet);
        writeBlocks += PooledBlocks() - before;
        total += bytes.size();
        PumpUntilDelivered(pair, total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["blocks_per_write"] = static_cast<double>(writeBlocks) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Transport_Pumped)->Arg(1024)->Arg(65536);

// The anchor of the pumped path: the same bytes through a raw pair with the
// same buffer sizes, sending and receiving interleaved on this thread.
void BM_Anchor_RawSocketPairSameBuffers(benchmark::State& state) { RawSocketPairSameBuffersThroughput(state); }
BENCHMARK(BM_Anchor_RawSocketPairSameBuffers)->Arg(1024)->Arg(65536);

void BM_Transport_TimerPolled(benchmark::State& state) {
    LayerPair pair(true);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    TimerPolledThroughput(state, bytes.size(), [&] { pair.Post(packet); },
                          [&](std::uint64_t total) { pair.delivered.WaitFor(total); });
}
BENCHMARK(BM_Transport_TimerPolled)->Arg(1024)->Arg(65536)->UseRealTime()->MinTime(2.0);

// 100-byte round trips: the receiver sends each packet back as it arrives.
struct Echo {
    static void OnRead(hx::ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        Echo* echo = static_cast<Echo*>(self);
        if (e != hx::NoError || !p) return;
        echo->pair->receiver->GetLayerChain().Write(p);
        sl::SerialScatterGather unused;
        echo->pair->receiver->GetLayerChain().Read(100, unused, nullptr);
    }
    LayerPair* pair;
};

template <class Trip>
void RoundTrips(benchmark::State& state, Trip trip) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        trip();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

void BM_Transport_PingPong100(benchmark::State& state) {
    LayerPair pair(true);
    Echo echo{&pair};
    sl::TcpIpDirectLayer_w_Select& r = pair.receiver->GetLayerChain();
    sl::LayerCallBacks up = r.GetUpperCallBacks();
    up.mReadFinished = {&Echo::OnRead, &echo};
    up.HandTo(r);
    {
        sl::StackGuard read(pair.receiver->GetControlLock());
        sl::SerialScatterGather unused;
        r.Read(100, unused, nullptr);
    }
    // The sender's own reads count the answers.
    Delivered answers;
    sl::TcpIpDirectLayer_w_Select& s = pair.sender->GetLayerChain();
    sl::LayerCallBacks sUp = s.GetUpperCallBacks();
    sUp.mReadFinished = {&Delivered::OnRead, &answers};
    sUp.HandTo(s);
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    const std::string bytes(100, 'p');
    packet->push_back(bytes.data(), 100);
    std::uint64_t total = 0;
    RoundTrips(state, [&] {
        {
            sl::StackGuard read(pair.sender->GetControlLock());
            sl::SerialScatterGather unused;
            s.Read(100, unused, nullptr);
        }
        {
            sl::StackGuard write(pair.sender->GetWriteLock());
            s.Write(packet);
        }
        total += 100;
        answers.WaitFor(total);
    });
}
BENCHMARK(BM_Transport_PingPong100)->UseRealTime()->Iterations(300);

void BM_Anchor_RawPingPong100(benchmark::State& state) {
    RawPair pair;
    bench::BoundReceives(pair.out);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        char buffer[100];
        while (!stop) {
            std::size_t got = 0;
            while (got < sizeof buffer) {
                const ssize_t r = ::recv(pair.in, buffer + got, sizeof buffer - got, 0);
                if (r <= 0) return;
                got += static_cast<std::size_t>(r);
            }
            ::send(pair.in, buffer, sizeof buffer, 0);
        }
    });
    char buffer[100] = {0};
    RoundTrips(state, [&] {
        ::send(pair.out, buffer, sizeof buffer, 0);
        std::size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t r = ::recv(pair.out, buffer + got, sizeof buffer - got, 0);
            if (r < 0 && errno == EAGAIN) {
                stop = true;
                ::shutdown(pair.out, SHUT_RDWR);
                echo.join();
                throw bench::WaitTimedOut("the echoed bytes");
            }
            if (r <= 0) std::abort();
            got += static_cast<std::size_t>(r);
        }
    });
    stop = true;
    ::shutdown(pair.out, SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_Anchor_RawPingPong100)->UseRealTime()->Iterations(300);

// ---- one multiplexer tick ----------------------------------------------------

// N connected TCP transports registered with a multiplexer that this thread
// ticks; waiting ones have a read queued (nothing arrives).
struct Registered {
    Registered(int n, bool waiting) : mux(sl::detail::kMultiplexerProfile_ot, false) {
        for (int i = 0; i < n; ++i) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
            ends.push_back(pair[1]);
            hx::smart_ptr::Ptr<Polled> layer(new Polled(pair[0], waiting));
            layers.push_back(layer);
            mux.AddStack(layer.get());
        }
        mux.ProcessPendingRegistrations();
    }
    ~Registered() {
        for (auto& layer : layers) mux.RemoveStack(layer.get());
        mux.ProcessPendingRegistrations();
        for (auto& layer : layers) ::close(layer->GetPeerSocket());
        for (int fd : ends) ::close(fd);
    }
    // The multiplexer's view of a transport: its socket and whether it waits.
    class Polled : public hx_test::IdleNetworkLayer {
    public:
        Polled(int fd, bool waiting) : mFd(fd), mWaiting(waiting) {}
        int GetPeerSocket() const override { return mFd; }
        bool HasPendingRead() const override { return mWaiting.load(std::memory_order_relaxed); }

    private:
        int mFd;
        std::atomic<bool> mWaiting;
    };
    sl::detail::SocketMultiplexerCore mux;
    std::vector<hx::smart_ptr::Ptr<Polled>> layers;
    std::vector<int> ends;
};

void BM_Multiplexer_Tick(benchmark::State& state) {
    Registered set(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        sl::detail::SocketMultiplexerCore::TimedReceive(&set.mux, 0);
        sl::detail::SocketMultiplexerCore::TimedSend(&set.mux, 0);
    }
}

// The anchor: one zero-time poll() over the same sockets.
void BM_Anchor_RawPoll(benchmark::State& state) {
    Registered set(static_cast<int>(state.range(0)), true);
    std::vector<pollfd> fds;
    for (auto& layer : set.layers) fds.push_back(pollfd{layer->GetPeerSocket(), POLLIN, 0});
    for (auto _ : state) benchmark::DoNotOptimize(::poll(fds.data(), fds.size(), 0));
}

// A tick and the raw poll take turns, five runs each, read at their
// medians: a tick over 500 transports read 1.2 or 1.8 times the poll from
// one run of the program to the next.
const int kTickTurns = bench::RegisterTurns<BM_Multiplexer_Tick, BM_Anchor_RawPoll>(
    "BM_Multiplexer_Tick/turns:5", "BM_Anchor_RawPoll/turns:5", 5,
    [](benchmark::internal::Benchmark* b) {
        b->ArgsProduct({{1, 100, 500}, {0, 1}})->ArgNames({"transports", "waiting"});
    },
    [](benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(100)->Arg(500)->ArgNames({"transports"}); });

}  // namespace
