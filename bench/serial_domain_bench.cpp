// Remote calls of the serial domain against their anchors, in one binary:
//  - send, delivery and Deserialize of a call with one byte-list argument
//    (16 B, 1 KiB, 64 KiB, 1 MiB) to 1, 4 and 16 receiving domains on the
//    emitting thread, and to receivers bound to one thread, against a
//    memcpy of the payload and a std::function fan-out of a shared buffer;
//    the byte list travels by its shared chain of atoms (one count per
//    list, whatever its length) and no byte is copied; the payload is built
//    before the timed loop at every size; goal: a 1 MiB call within 2 x a
//    16-byte call (one sink on the emitting thread);
//  - calls per second of a two-int call against a direct virtual call.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                        | anchor                                 | measure | goal     |
// | BM_SerialCall_ByteList/1048576/1            | BM_SerialCall_ByteList/16/1            | time    | <= 2     |
// | BM_SerialCall_ByteList/1048576/16           | BM_SerialCall_ByteList/16/16           | time    | <= 2     |
// | BM_SerialCall_ByteListThreadBound/1048576/1 | BM_SerialCall_ByteListThreadBound/16/1 | time    | <= 2     |
// | BM_SerialCall_ByteList/*                    | BM_Anchor_FunctionFanOut/*             | time    | -        |
// | BM_SerialCall_ByteList/*                    | BM_Anchor_Memcpy/*                     | time    | -        |
// | BM_SerialCall_TwoInts                       | -                                      | rate    | >= 1 M/s |
// | BM_SerialCall_TwoInts                       | BM_Anchor_VirtualCall                  | time    | -        |

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "serial/SerialDomain.h"
#include "serial/SerialRemoteCall.h"
#include "threading/Events.h"
#include "threading/ThreadObj.h"

namespace {

class BenchDomain : public sl::SerialDomain {
public:
    BenchDomain()
        : SerialDomain(2, kNoBandwidthLimit),
          mListCall(this, this, &BenchDomain::HandleRpcList),
          mIntsCall(this, this, &BenchDomain::HandleRpcInts) {}
    ~BenchDomain() override { disconnect_all(); }
    std::uint16_t GetClassId() const override { return 0x0321; }
    const std::string& GetName() const override {
        static const std::string name("class BenchDomain");
        return name;
    }
    int Serialize(sl::SerialScatterGather& p) const override {
        auto* self = const_cast<BenchDomain*>(this);
        self->SerializeStaticObject(mListCall, p);
        return self->SerializeStaticObject(mIntsCall, p);
    }
    int Deserialize(sl::SerialScatterGather& p) override {
        DeserializeStaticObject(mListCall, p);
        return DeserializeStaticObject(mIntsCall, p);
    }
    void HandleRpcList(hx::mem::MemoryAtomList& list) { mBytes.fetch_add(list.size(), std::memory_order_relaxed); }
    void HandleRpcInts(std::int32_t& a, std::int32_t& b) { mBytes.fetch_add(a + b, std::memory_order_relaxed); }

    sl::SerialRemoteCall_1<BenchDomain, hx::mem::MemoryAtomList> mListCall;
    sl::SerialRemoteCall_2<BenchDomain, std::int32_t, std::int32_t> mIntsCall;
    std::atomic<std::uint64_t> mBytes{0};
};

hx::mem::MemoryAtomList Payload(std::size_t size) {
    std::vector<char> bytes(size, 'p');
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(size));
    return list;
}

void Drain(hx::threading::ThreadObj& t) {
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    done->IncrementTicks(1);
    struct Nothing : hx::threading::ThreadCallBackBase {
        void emit() const override {}
    };
    t.ScheduleOperation(hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new Nothing), done);
    hx::threading::WaitForObject(done, 60000);
}

void RunCalls(benchmark::State& state, bool threadBound) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const int sinks = static_cast<int>(state.range(1));
    hx::threading::ThreadObj worker;
    if (threadBound) worker.Start();
    {
        BenchDomain sender;
        std::vector<std::unique_ptr<BenchDomain>> receivers;
        for (int i = 0; i < sinks; ++i) {
            receivers.emplace_back(new BenchDomain);
            if (threadBound)
                sender.ConnectSink(sender.GetChannelId(), *receivers.back(), worker.GetDescription());
            else
                sender.ConnectSink(sender.GetChannelId(), *receivers.back());
        }
        const hx::mem::MemoryAtomList payload = Payload(size);
        for (auto _ : state) sender.mListCall.Call(-1, payload);
        if (threadBound) Drain(worker);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * sinks));
        sender.DisconnectAll(sender.GetChannelId());
        if (threadBound) Drain(worker);
    }
    if (threadBound) worker.FinishThread(1000);
}

void BM_SerialCall_ByteList(benchmark::State& state) { RunCalls(state, false); }
void BM_SerialCall_ByteListThreadBound(benchmark::State& state) { RunCalls(state, true); }

void SizesAndSinks(benchmark::internal::Benchmark* b) {
    for (int size : {16, 1024, 64 * 1024, 1024 * 1024})
        for (int sinks : {1, 4, 16}) b->Args({size, sinks});
}
BENCHMARK(BM_SerialCall_ByteList)->Apply(SizesAndSinks);
BENCHMARK(BM_SerialCall_ByteListThreadBound)->Apply(SizesAndSinks);

void BM_Anchor_Memcpy(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const int sinks = static_cast<int>(state.range(1));
    std::vector<char> source(size, 'p');
    std::vector<std::vector<char>> targets(sinks, std::vector<char>(size));
    for (auto _ : state)
        for (auto& target : targets) {
            std::memcpy(target.data(), source.data(), size);
            benchmark::DoNotOptimize(target.data());
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * sinks));
}
BENCHMARK(BM_Anchor_Memcpy)->Apply(SizesAndSinks);

void BM_Anchor_FunctionFanOut(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const int sinks = static_cast<int>(state.range(1));
    std::uint64_t total = 0;
    std::vector<std::function<void(const std::shared_ptr<std::vector<char>>&)>> receivers(
        sinks, [&total](const std::shared_ptr<std::vector<char>>& b) { total += b->size(); });
    for (auto _ : state) {
        auto buffer = std::make_shared<std::vector<char>>(size, 'p');
        for (auto& r : receivers) r(buffer);
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_Anchor_FunctionFanOut)->Apply(SizesAndSinks);

void BM_SerialCall_TwoInts(benchmark::State& state) {
    BenchDomain sender;
    BenchDomain receiver;
    sender.ConnectSink(sender.GetChannelId(), receiver);
    std::int32_t a = 1;
    for (auto _ : state) sender.mIntsCall.Call(-1, a, 2);
    state.SetItemsProcessed(state.iterations());
    sender.DisconnectAll(sender.GetChannelId());
}
BENCHMARK(BM_SerialCall_TwoInts);

struct Target {
    virtual ~Target() = default;
    virtual void Ints(std::int32_t a, std::int32_t b) = 0;
};
struct Counting : Target {
    std::uint64_t sum = 0;
    void Ints(std::int32_t a, std::int32_t b) override { sum += a + b; }
};

void BM_Anchor_VirtualCall(benchmark::State& state) {
    std::unique_ptr<Target> target(new Counting);
    benchmark::DoNotOptimize(target.get());
    for (auto _ : state) {
        target->Ints(1, 2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Anchor_VirtualCall);

}  // namespace
