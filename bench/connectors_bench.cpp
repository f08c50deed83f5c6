// Packets and connectors against their anchors, in one binary:
//  - a packet made, given a 6-byte id and a 64-byte argument, and copied,
//    against malloc plus memcpy of the same bytes;
//  - delivery of one packet to 1, 4 and 16 sinks on the emitting thread,
//    against a fan-out over std::function receivers that each get a
//    shared_ptr to one buffer;
//  - post-to-receive latency to a sink bound to a thread object, against a
//    mutex plus condition-variable queue served by a std::thread, with a
//    busy and with an idle receiver.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                              | anchor                                                                     | measure | goal |
// | BM_Packet_CreateAppendCopy                                        | BM_Anchor_MallocMemcpy                                                     | time    | -    |
// | BM_Deliver_ToSinks/*                                              | BM_Anchor_FunctionFanOut/*                                                 | time    | -    |
// | BM_PostToReceive_ThreadBoundSink/manual_time                      | BM_Anchor_PostToReceive_MutexCondvarQueue/manual_time                      | p50_us  | -    |
// | BM_PostToReceive_ThreadBoundSink_Idle/iterations:2000/manual_time | BM_Anchor_PostToReceive_MutexCondvarQueue_Idle/iterations:2000/manual_time | p50_us  | -    |

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "stack/Connectors.h"
#include "LatencyAnchors.h"
#include "threading/ThreadObj.h"

namespace {

typedef sl::SourceConnector::PacketPtr PacketPtr;

const unsigned char kId[6] = {0, 0, 0, 1, 0, 2};
unsigned char kArgument[64];

void BM_Packet_CreateAppendCopy(benchmark::State& state) {
    for (auto _ : state) {
        PacketPtr p(new sl::SerialScatterGather);
        *p << std::make_pair(static_cast<const void*>(kId), 6u)
           << std::make_pair(static_cast<const void*>(kArgument), 64u);
        PacketPtr copy(new sl::SerialScatterGather(*p));
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_Packet_CreateAppendCopy);

void BM_Anchor_MallocMemcpy(benchmark::State& state) {
    for (auto _ : state) {
        unsigned char* p = static_cast<unsigned char*>(std::malloc(70));
        std::memcpy(p, kId, 6);
        std::memcpy(p + 6, kArgument, 64);
        unsigned char* copy = static_cast<unsigned char*>(std::malloc(70));
        std::memcpy(copy, p, 70);
        benchmark::DoNotOptimize(copy);
        std::free(copy);
        std::free(p);
    }
}
BENCHMARK(BM_Anchor_MallocMemcpy);

class CountingSink : public sl::SinkConnector {
public:
    ~CountingSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override {
        bytes += packet->size();
        last.Set(++received);
    }
    long bytes = 0;
    long received = 0;
    bench::Flag last;
};

class Source : public sl::SourceConnector {
public:
    void ConnectSink(unsigned short id, sl::SinkConnector& sink) override {
        ConnectSinkToWriteEvent(id, sink, ThreadInfoPtr());
    }
    void ConnectSink(unsigned short id, sl::SinkConnector& sink, const ThreadInfoPtr& thread) override {
        ConnectSinkToWriteEvent(id, sink, thread);
    }
    void DisconnectSink(unsigned short id, sl::SinkConnector& sink) override { DisconnectSinkFromWriteEvent(id, sink); }
    void DisconnectAll(unsigned short id) override { DisconnectAllFromWriteEvent(id); }
};

PacketPtr SamplePacket() {
    PacketPtr p(new sl::SerialScatterGather);
    *p << std::make_pair(static_cast<const void*>(kId), 6u) << std::make_pair(static_cast<const void*>(kArgument), 64u);
    return p;
}

void BM_Deliver_ToSinks(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<CountingSink>> sinks;
    Source source;
    for (int i = 0; i < n; ++i) {
        sinks.emplace_back(new CountingSink);
        source.ConnectSink(1, *sinks.back());
    }
    const sl::SourceConnector::WriteEventType event = source.GetWriteEvent(1);
    const PacketPtr packet = SamplePacket();
    for (auto _ : state) event(packet);
    benchmark::DoNotOptimize(sinks[0]->bytes);
}
BENCHMARK(BM_Deliver_ToSinks)->Arg(1)->Arg(4)->Arg(16);

void BM_Anchor_FunctionFanOut(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<long> totals(n, 0);
    std::vector<std::function<void(const std::shared_ptr<std::vector<unsigned char>>&)>> receivers;
    for (int i = 0; i < n; ++i)
        receivers.emplace_back([&totals, i](const std::shared_ptr<std::vector<unsigned char>>& buffer) {
            // Each receiver gets its own handle on the shared bytes.
            std::shared_ptr<std::vector<unsigned char>> own = buffer;
            totals[i] += static_cast<long>(own->size());
        });
    auto buffer = std::make_shared<std::vector<unsigned char>>(70);
    for (auto _ : state)
        for (auto& r : receivers) r(buffer);
    benchmark::DoNotOptimize(totals[0]);
}
BENCHMARK(BM_Anchor_FunctionFanOut)->Arg(1)->Arg(4)->Arg(16);

// Post-to-receive latency with a busy receiver (each packet written as soon
// as the last one arrived) and with an idle one (each written once the
// receiving thread sleeps); per-sample p50_us and p99_us. Goal: the thread
// bound sink within 1 x the condition-variable queue in both pairs.
void ThreadBoundSink(benchmark::State& state, bool idle) {
    hx::threading::ThreadObj worker;
    worker.Start();
    {
        CountingSink sink;
        Source source;
        source.ConnectSink(1, sink, worker.GetDescription());
        const sl::SourceConnector::WriteEventType event = source.GetWriteEvent(1);
        const PacketPtr packet = SamplePacket();
        const pid_t receiver = idle ? bench::ThreadIdOf(worker) : 0;
        bench::TimeHandOffs(state, sink.last, [&](long) { event(packet); }, receiver);
    }
    worker.FinishThread(1000);
}
void BM_PostToReceive_ThreadBoundSink(benchmark::State& state) { ThreadBoundSink(state, false); }
void BM_PostToReceive_ThreadBoundSink_Idle(benchmark::State& state) { ThreadBoundSink(state, true); }
BENCHMARK(BM_PostToReceive_ThreadBoundSink)->UseManualTime();
BENCHMARK(BM_PostToReceive_ThreadBoundSink_Idle)->UseManualTime()->Iterations(2000);

void AnchorPostToReceive(benchmark::State& state, bool idle) {
    bench::CondvarQueue queue;
    bench::Flag flag;
    auto buffer = std::make_shared<std::vector<unsigned char>>(70);
    const pid_t receiver = idle ? queue.ThreadId() : 0;
    bench::TimeHandOffs(state, flag, [&](long v) { queue.Post([&flag, buffer, v] { flag.Set(v); }); }, receiver);
}
void BM_Anchor_PostToReceive_MutexCondvarQueue(benchmark::State& state) { AnchorPostToReceive(state, false); }
void BM_Anchor_PostToReceive_MutexCondvarQueue_Idle(benchmark::State& state) { AnchorPostToReceive(state, true); }
BENCHMARK(BM_Anchor_PostToReceive_MutexCondvarQueue)->UseManualTime();
BENCHMARK(BM_Anchor_PostToReceive_MutexCondvarQueue_Idle)->UseManualTime()->Iterations(2000);

}  // namespace
