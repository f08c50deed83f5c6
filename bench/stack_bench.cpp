// The transport stack over its TCP transport against a raw loopback socket
// pair moving the same 1 KiB and 64 KiB writes, in one binary:
//  - the stack's own cost: two one-layer stacks whose transports are pumped
//    on this thread instead of by the timer, beside a raw pair with the
//    transport's socket buffers (5192 bytes to send, 8192 to receive),
//    sending and receiving interleaved as the pump does. The raw pair with
//    the system's buffers is shown without a goal: it does less work, since
//    its buffers grow to hold a whole 64 KiB write, which then goes through
//    in one send and one receive, where the transport's fixed buffers need
//    six or seven turns of each;
//  - the timer-polled path: throughput with writes kept in flight, beside
//    the ceiling of what one receive poll moves per tick (counter
//    "ceiling_Bps"), and the one-way latency of a lone write (counter
//    "latency_ticks", in timer ticks). A write larger than one poll's worth
//    moves one poll's worth per tick: the transport's fixed socket buffers
//    let one poll move about 10 KB, so counter "ceiling_ticks", the write's
//    size over that worth, is the ticks the ceiling alone takes (64 KiB:
//    about 6.3). The polling bound of 2 ticks counts one poll's worth, so it
//    is held against the latency less one tick for each poll's worth past
//    the first (counter "ticks_past_ceiling"): for a write one poll moves it
//    is the latency itself; a 64 KiB write does six polls' work where the
//    bound counts one, so its whole latency is report only;
//  - accepting 100 connections into announced child stacks, beside a raw
//    accept() with a thread hand-off of each socket. The two take turns,
//    five runs each, and the report takes the median of each side's runs:
//    single runs of the pair read 1.56x to 1.86x in three reports on a
//    quiet machine, whose slow spells can fall on one side of a pair only.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                 | anchor                                   | measure            | goal   |
// | BM_Stack_Pumped/*                    | BM_Anchor_RawSocketPairSameBuffers/*     | rate               | <= 2   |
// | BM_Stack_Pumped/*                    | BM_Anchor_RawSocketPair/*                | rate               | -      |
// | BM_Stack_TimerPolled/*               | -                                        | share_of_ceiling   | >= 0.8 |
// | BM_Stack_TimerPolledLatency/*        | -                                        | ticks_past_ceiling | <= 2   |
// | BM_Stack_TimerPolledLatency/*        | -                                        | latency_ticks      | -      |
// | BM_Stack_Accept100/turns:5/real_time | BM_Anchor_RawAccept100/turns:5/real_time | time               | <= 2   |

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackStacks.h"
#include "time/LayerTimer.h"

namespace {

using namespace bench_stacks;
typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> Stack;

// A sending stack connected to a receiving stack through a listening
// transport on 127.0.0.1.
struct StackPair : DirectLayerPair {
    using DirectLayerPair::DirectLayerPair;

    // Queues one write of the bytes and a read of them. The packet is built
    // once, as a raw sender sends from one buffer; the transport shares its
    // blocks.
    void Post(const std::string& bytes) {
        if (!packet || packet->size() != bytes.size()) {
            packet = new sl::SerialScatterGather;
            packet->push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        if (sender->GetLayerChain().Write(packet) != hx::NoError) std::abort();
        sl::SerialScatterGather unused;
        if (receiver->GetLayerChain().Read(bytes.size(), unused, nullptr) != hx::NoError) std::abort();
    }

    sl::SerialScatterGatherPtr packet;
};

void BM_Stack_Pumped(benchmark::State& state) {
    StackPair pair(false);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    std::uint64_t total = 0;
    for (auto _ : state) {
        pair.Post(bytes);
        total += bytes.size();
        PumpUntilDelivered(pair, total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_Stack_Pumped)->Arg(1024)->Arg(65536);

void BM_Anchor_RawSocketPairSameBuffers(benchmark::State& state) { RawSocketPairSameBuffersThroughput(state); }
BENCHMARK(BM_Anchor_RawSocketPairSameBuffers)->Arg(1024)->Arg(65536);

void BM_Anchor_RawSocketPair(benchmark::State& state) { RawSocketPairThroughput(state); }
BENCHMARK(BM_Anchor_RawSocketPair)->Arg(1024)->Arg(65536);

// Throughput of the timer-polled path (TimerPolledThroughput).
void BM_Stack_TimerPolled(benchmark::State& state) {
    StackPair pair(true);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    TimerPolledThroughput(state, bytes.size(), [&] { pair.Post(bytes); },
                          [&](std::uint64_t total) { pair.delivered.WaitFor(total); });
}
BENCHMARK(BM_Stack_TimerPolled)->Arg(1024)->Arg(65536)->UseRealTime()->MinTime(1.0);

// One-way latency of a lone write over the timer-polled path.
void BM_Stack_TimerPolledLatency(benchmark::State& state) {
    StackPair pair(true);
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    const double tickMs = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs() / 1e3;
    std::uint64_t total = 0;
    double worstMs = 0;
    double sumMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pair.Post(bytes);
        total += bytes.size();
        pair.delivered.WaitFor(total);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sumMs += ms;
        worstMs = std::max(worstMs, ms);
    }
    state.counters["latency_ticks"] = sumMs / static_cast<double>(state.iterations()) / tickMs;
    state.counters["worst_ticks"] = worstMs / tickMs;
    state.counters["tick_ms"] = tickMs;
    state.counters["ceiling_ticks"] = static_cast<double>(bytes.size()) / BytesPerPoll();
    // Each poll's worth past the first takes one more tick by design.
    const double extraPolls = std::max(0.0, state.counters["ceiling_ticks"].value - 1.0);
    state.counters["ticks_past_ceiling"] = state.counters["latency_ticks"].value - extraPolls;
}
BENCHMARK(BM_Stack_TimerPolledLatency)->Arg(1024)->Arg(65536)->UseRealTime()->Iterations(60);


// Accepting: a listening stack takes 100 loopback connections; each gets a
// child stack, which is timed from the connect to its announcement through
// the accept signal. The anchor takes the same connections with a raw
// accept() and hands each socket to another thread through a
// condition-variable queue. Neither side times its listener's set-up.
constexpr int kAccepts = 100;

class Announcements : public hx::delegate::comfort::CallBack {
public:
    ~Announcements() { disconnect_all(); }
    void OnAccept(hx::ErrorID, sl::ControlConnector*, hx::smart_ptr::Ptr<sl::ControlConnector> child) {
        std::lock_guard<std::mutex> g(mutex);
        children.push_back(child);
        cv.notify_all();
    }
    void OnListen(hx::ErrorID, sl::ControlConnector*) {
        std::lock_guard<std::mutex> g(mutex);
        listening = true;
        cv.notify_all();
    }
    template <class Pred>
    void WaitUntil(Pred pred, const char* what) {
        std::unique_lock<std::mutex> g(mutex);
        bench::WaitOn(cv, g, pred, what);
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> children;
    bool listening = false;
};

int ConnectTo(std::uint16_t port) {
    const int fd = hx_test::ConnectToLoopback(port);
    if (fd < 0) std::abort();
    return fd;
}

void BM_Stack_Accept100(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Announcements announced;
        hx::smart_ptr::Ptr<Stack> listener(new Stack);
        listener->mListenSignal.connect(&announced, &Announcements::OnListen);
        listener->mAcceptSignal.connect(&announced, &Announcements::OnAccept);
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        const std::uint16_t port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        settings.network_settings.target_port = port;
        if (listener->Listen(settings, 128) != hx::NoError) std::abort();
        announced.WaitUntil([&] { return announced.listening; }, "the listener to listen");
        std::vector<int> clients;
        state.ResumeTiming();
        for (int i = 0; i < kAccepts; ++i) clients.push_back(ConnectTo(port));
        try {
            announced.WaitUntil([&] { return announced.children.size() == kAccepts; }, "the child stacks");
        } catch (const bench::WaitTimedOut&) {
            for (int fd : clients) ::close(fd);
            throw;
        }
        state.PauseTiming();
        for (int fd : clients) ::close(fd);
        for (auto& child : announced.children) child->Close(hx::sl_UserCancelsConnection);
        announced.children.clear();
        listener.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAccepts);
}

void BM_Anchor_RawAccept100(benchmark::State& state) {
    for (auto _ : state) {
        // The listener and its taking thread are set up untimed, as the
        // stack's listener is.
        state.PauseTiming();
        sockaddr_in a{};
        const int listener = hx_test::ListenOnLoopback(128, a);
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<int> handed;
        std::thread taker([&] {
            for (int i = 0; i < kAccepts; ++i) {
                const int fd = ::accept(listener, nullptr, nullptr);
                std::lock_guard<std::mutex> g(mutex);
                handed.push_back(fd);
                cv.notify_all();
            }
        });
        std::vector<int> clients;
        state.ResumeTiming();
        for (int i = 0; i < kAccepts; ++i) clients.push_back(ConnectTo(ntohs(a.sin_port)));
        bool timedOut = false;
        try {
            std::unique_lock<std::mutex> g(mutex);
            bench::WaitOn(cv, g, [&] { return handed.size() == kAccepts; }, "the accepted sockets");
        } catch (const bench::WaitTimedOut&) {
            // The taker's accept() returns once the listener is shut.
            ::shutdown(listener, SHUT_RDWR);
            timedOut = true;
        }
        state.PauseTiming();
        taker.join();
        for (int fd : clients) ::close(fd);
        for (int fd : handed) ::close(fd);
        ::close(listener);
        state.ResumeTiming();
        if (timedOut) throw bench::WaitTimedOut("the accepted sockets");
    }
    state.SetItemsProcessed(state.iterations() * kAccepts);
}
// The two take turns, five runs a side (see the top).
const int kAcceptTurns = bench::RegisterTurns<BM_Stack_Accept100, BM_Anchor_RawAccept100>(
    "BM_Stack_Accept100/turns:5", "BM_Anchor_RawAccept100/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond); });

}  // namespace
