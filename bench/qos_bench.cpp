// The QoS layer's package path and its pacing, in one binary with anchors:
//  - one 1957-byte package of mixed levels assembled, framed with both
//    checks, checked and taken apart again by the receiving side (goal:
//    under 50 us), beside hx::Crc16 over the same package bytes plus a
//    memcpy of them (reported only: the anchor assembles, schedules and
//    takes apart nothing);
//  - two QoS stacks (multiplexer, QoS, negotiation, TCP) over 127.0.0.1
//    with the process's timer: payload throughput against the cap of one
//    1957-byte package per 16 ms tick, 122312 B/s (counter "share_of_cap":
//    goal 0.9 to 1.0), beside the raw blocking socket pair of stack_bench.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                    | anchor                       | measure       | goal     |
// | BM_QoS_PackageRoundTrip                                 | -                            | s_per_package | < 50 us  |
// | BM_QoS_PackageRoundTrip                                 | BM_Anchor_Crc16AndMemcpy     | s_per_package | -        |
// | BM_QoS_LoopbackThroughput/*                             | -                            | share_of_cap  | 0.9..1.0 |
// | BM_QoS_LoopbackThroughput/1024/min_time:4.000/real_time | BM_Anchor_RawSocketPair/1024 | rate          | -        |

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Crc16.h"
#include "LoopbackStacks.h"
#include "layers/NegotiationLayer.h"
#include "layers/QoSLayer.h"
#include "layers/UrpMuxerLayer.h"

namespace {

using namespace bench_stacks;

// Message sizes of one package's worth of traffic on all nine levels.
const std::uint32_t kSizes[sl::qos::kLevels] = {40, 120, 310, 900, 75, 260, 33, 500, 150};

// The receiving side's steps, open to the benchmark.
class Receiver : public sl::QoSLayerBase {
public:
    Receiver() {
        mUpperReadFinished = {&Receiver::OnRead, this};
        mReceivePhase = 1;
    }
    bool Take(hx::mem::MemoryAtomList& package) { return TakeHeader(package) && TakeBody(package); }
    std::uint64_t delivered = 0;

private:
    static void OnRead(hx::ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        static_cast<Receiver*>(self)->delivered += p->size();
    }
};

struct Sender : sl::QoSLayerBase {
    Sender() {
        mUpperWriteFinished = {&Sender::OnWritten, this};
        mCurrentKey = mInitialKey;
    }
    static void OnWritten(hx::ErrorID, sl::SerialScatterGatherPtr&, void*) {}
};

std::vector<hx::mem::MemoryAtomList> Messages() {
    std::vector<hx::mem::MemoryAtomList> out;
    for (int l = 0; l < sl::qos::kLevels; ++l) {
        const std::string bytes(kSizes[l], static_cast<char>('a' + l));
        out.emplace_back();
        out.back().push_back(bytes.data(), kSizes[l]);
    }
    return out;
}

// The messages of a batch of packages are made with the timing paused:
// they are the multiplexer's work, not this layer's.
constexpr int kBatch = 64;

void BM_QoS_PackageRoundTrip(benchmark::State& state) {
    Sender sender;
    Receiver receiver;
    const std::vector<hx::mem::MemoryAtomList> messages = Messages();
    std::vector<hx::smart_ptr::Ptr<sl::TransportProperties>> levels;
    for (int l = 0; l < sl::qos::kLevels; ++l) levels.emplace_back(new sl::TransportProperties(l));
    std::uint64_t now = 0, payload = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < kBatch; ++k) {
            for (int l = 0; l < sl::qos::kLevels; ++l) {
                sl::SerialScatterGatherPtr m(new sl::SerialScatterGather);
                m->mPrioritySource = levels[static_cast<std::size_t>(l)];
                messages[static_cast<std::size_t>(l)].peek(*m);
                sender.Enqueue(m);
            }
        }
        state.ResumeTiming();
        for (int k = 0; k < kBatch; ++k) {
            hx::mem::MemoryAtomList subHeaders, body;
            now += 16000;
            sender.AssembleSendPackage(subHeaders, body, 1957, now);
            payload += body.size();
            sl::qos::FramePackage(subHeaders, body, false, nullptr, true);
            if (!receiver.Take(subHeaders)) std::abort();
        }
        state.PauseTiming();
        // What the batch left queued goes before the next one is made.
        while (sender.QueuedBytes() > 0) {
            hx::mem::MemoryAtomList subHeaders, body;
            sender.AssembleSendPackage(subHeaders, body, 1957, now);
            sl::qos::FramePackage(subHeaders, body, false, nullptr, true);
            if (!receiver.Take(subHeaders)) std::abort();
        }
        state.ResumeTiming();
    }
    if (receiver.delivered == 0) std::abort();
    state.SetBytesProcessed(static_cast<std::int64_t>(payload));
    state.counters["s_per_package"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QoS_PackageRoundTrip);

// hx::Crc16 over one full package's bytes plus a memcpy of them.
void BM_Anchor_Crc16AndMemcpy(benchmark::State& state) {
    const std::string package(1957 + 11 + 9 * 3, 'q');
    std::string copy(package.size(), '\0');
    for (auto _ : state) {
        hx::Crc16 crc(0xFFFF);
        crc.crc16_update(package.data(), package.size());
        std::memcpy(&copy[0], package.data(), package.size());
        benchmark::DoNotOptimize(crc.mCrc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
    // One package per iteration; named as the round trip's counter so that
    // the two read alike.
    state.counters["s_per_package"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Anchor_Crc16AndMemcpy);

typedef sl::BottomStack<sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>>> QoSStack;

constexpr double kCapBps = 1957.0 / 0.016;

void BM_QoS_LoopbackThroughput(benchmark::State& state) {
    hx::smart_ptr::Ptr<QoSStack> sender(new QoSStack), receiver(new QoSStack);
    hx::smart_ptr::Ptr<ListenerStack> listener(new ListenerStack);
    ListenReport report;
    TallySink sink;
    receiver->ConnectSink(5, sink);
    ConnectLoopback(*sender, *receiver, *listener, report, true);
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string bytes(size, 'p');
    hx::mem::MemoryAtomList payload;
    payload.push_back(bytes.data(), static_cast<std::uint32_t>(size));
    auto post = [&] {
        sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
        p->mServiceId = 5;
        payload.peek(*p);
        sender->WriteEvent(p);
    };
    // A second's worth queued ahead keeps every tick's budget used.
    const std::size_t ahead = std::max<std::size_t>(4, static_cast<std::size_t>(kCapBps) / size);
    std::uint64_t posted = 0;
    for (std::size_t i = 0; i < ahead; ++i, posted += size) post();
    sink.WaitFor(size);
    const std::uint64_t startBytes = sink.Bytes();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t target = startBytes;
    for (auto _ : state) {
        target += size;
        sink.WaitFor(target);
        post();
        posted += size;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Whole messages completed after the clock started, less the first: it
    // may have begun arriving before.
    const double rate = static_cast<double>(sink.Bytes() - startBytes - size) / seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(target - startBytes));
    state.counters["payload_Bps"] = rate;
    state.counters["share_of_cap"] = rate / kCapBps;
    receiver->DisconnectSink(5, sink);
    sender->Close(hx::sl_UserCancelsConnection);
    sender->Wait(sl::CLOSED, 5000, false);
}
BENCHMARK(BM_QoS_LoopbackThroughput)->Arg(1024)->Arg(8192)->UseRealTime()->MinTime(4.0);

void BM_Anchor_RawSocketPair(benchmark::State& state) { RawSocketPairThroughput(state); }
BENCHMARK(BM_Anchor_RawSocketPair)->Arg(1024)->Arg(8192);

}  // namespace
