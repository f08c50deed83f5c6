// The service multiplexer and the stack's data path, each beside its anchor
// in one binary:
//  - framing and scheduling packets of 64 B and 1 KiB through WriteEvent (1
//    and 4 writer threads) beside a mutex + std::deque hand-off of the same
//    packet pointers, both timed by a clock around the hand-off alone;
//    counter "payload_copies" counts frames whose payload no longer lies in
//    the blocks it came in (goal 0); goal: with 4 writers of 1 KiB, at least
//    0.5 of the hand-off's rate;
//  - deflating XML message parts of 36 B to 16 KiB through the multiplexer
//    beside zlib's own deflate with the same parameters and sync flush;
//  - direct dispatch of received frames to 1 and 4 sinks beside a
//    std::function fan-out that hands each function its own record copy;
//    the sinks and the functions each add up the bytes they are handed (a
//    sink that also took a lock and woke a waiter per packet would do more
//    than the anchor's functions);
//    on both sides the read packets outlive the timed stretch (the stack
//    gives its last sink the read packet itself, the others copies);
//  - two stacks of the checksum chain over loopback: pumped on this thread
//    beside stack_bench's pumped one-layer stacks after the same 75-byte
//    opening exchange as the negotiation's (beside the stacks without it,
//    report only), and timer-polled with its share of the polling ceiling.
//
// Pairs and goals (read by scripts/bench --report):
// | case                         | anchor                        | measure          | goal   |
// | BM_Mux_FrameAndSchedule/*    | BM_Anchor_MutexDequeHandOff/* | time             | <= 2   |
// | BM_Mux_FrameAndSchedule/*    | -                             | payload_copies   | <= 0   |
// | BM_Mux_DeflateMessage/*      | BM_Anchor_ZlibDeflate/*       | time             | <= 1.2 |
// | BM_Mux_DirectDispatch/*      | BM_Anchor_FunctionFanOut/*    | time             | <= 2   |
// | BM_Mux_LoopbackPumped/*      | BM_Anchor_OpenedStackPumped/* | rate             | <= 2   |
// | BM_Mux_LoopbackPumped/*      | BM_Anchor_StackPumped/*       | rate             | -      |
// | BM_Mux_LoopbackTimerPolled/* | -                             | share_of_ceiling | >= 0.8 |

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "layers/ChecksumLayer.h"
#include "LoopbackStacks.h"
#include "layers/NegotiationLayer.h"
#include "time/LayerTimer.h"
#include "layers/UrpMuxerLayer.h"

namespace {

using namespace bench_stacks;

// A transport that finishes every write at once and reports nothing else.
class NullBottom : public sl::TransportStackPolicy<sl::TransportStackPolicyTerminator> {
public:
    void ConnectCallBacks(SL_LAYER_CALLBACK_PARAMS) { mUpper = sl::LayerCallBacks(SL_LAYER_CALLBACK_ARGS); }
    hx::ErrorID Connect(const sl::CONNECTION_SETTINGS&) {
        SetLevelState(sl::CONNECTED);
        mUpper.mConnected(hx::NoError);
        return hx::NoError;
    }
    hx::ErrorID Listen(const sl::CONNECTION_SETTINGS&, int) { return hx::sl_UnknownNetworkProperties; }
    hx::ErrorID Accept(const sl::CONNECTION_SETTINGS&, sl::AcceptHandle) { return hx::sl_UnknownNetworkProperties; }
    hx::ErrorID Close(hx::ErrorID reason) {
        if (mState == sl::CLOSED || mState == sl::CLOSING) return hx::sl_WrongState;
        SetLevelState(sl::CLOSED);
        mUpper.mClosed(reason);
        return hx::NoError;
    }
    hx::ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        mUpper.mWriteFinished(hx::NoError, packet);
        return hx::NoError;
    }
    hx::ErrorID Read(unsigned long, sl::SerialScatterGather&, bool*) { return hx::sl_ConnectionClosed; }
    std::uint32_t GetScheduledBytes() const { return 0; }
    std::uint32_t getReadyReadBytes() const { return 0; }
    void Enumerate(sl::ClassVersionList&, sl::ClassVersionList&) { mName = "NullBottom"; }
    std::ostream& Describe(std::ostream& os) const { return os; }

    sl::LayerCallBacks mUpper;
};

typedef sl::BottomStack<sl::UrpMuxerLayer<NullBottom>> NullStack;

// One connected stack for every writer thread of a run.
NullStack& SharedStack() {
    static NullStack* stack = [] {
        NullStack* s = new NullStack;
        s->Connect(sl::CONNECTION_SETTINGS());
        if (!s->IsConnected()) std::abort();
        return s;
    }();
    return *stack;
}

hx::mem::MemoryAtomList Payload(std::size_t n) {
    const std::string bytes(n, 'p');
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<std::uint32_t>(n));
    return list;
}

// A packet of service 5 whose data part shares payload's blocks.
sl::SerialScatterGatherPtr Share(const hx::mem::MemoryAtomList& payload, std::uint16_t service = 5) {
    sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
    p->mServiceId = service;
    payload.peek(*p);
    return p;
}

const void* FirstByte(const hx::mem::MemoryAtomList& list, std::size_t segment) {
    std::vector<iovec> segments;
    list.get_data_segments(segments, -1);
    return segment < segments.size() ? segments[segment].iov_base : nullptr;
}

constexpr int kBatch = 256;

// The write benchmark and its anchor time the same stretch the same way: a
// batch of fresh packets over one payload is made first (not timed), then
// a steady clock runs around the hand-off alone, and what the hand-off
// leaves behind goes after the clock has stopped (untimed, when given).
// PauseTiming is not used: each pause reads the process's CPU clock, and
// two pauses cost about as much as the anchor's whole batch. The work
// between timed stretches is the same on both sides, so writer threads meet
// on the lock in the same way.
template <class HandOff, class Untimed>
void TimedHandOffs(benchmark::State& state, HandOff&& handOff, Untimed&& untimed, std::int64_t& copies) {
    const hx::mem::MemoryAtomList payload = Payload(static_cast<std::size_t>(state.range(0)));
    const void* payloadStart = FirstByte(payload, 0);
    std::vector<sl::SerialScatterGatherPtr> batch(kBatch);
    for (auto _ : state) {
        for (auto& p : batch) p = Share(payload);
        const auto start = std::chrono::steady_clock::now();
        handOff(batch);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        untimed();
        // A framed packet is the service word, then the very blocks of the
        // payload (the anchor leaves its packets as they were).
        for (auto& p : batch)
            if (FirstByte(*p, p->size() > payload.size() ? 1 : 0) != payloadStart) ++copies;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Mux_FrameAndSchedule(benchmark::State& state) {
    NullStack& stack = SharedStack();
    std::int64_t copies = 0;
    TimedHandOffs(
        state,
        [&stack](std::vector<sl::SerialScatterGatherPtr>& batch) {
            for (auto& p : batch) stack.WriteEvent(p);
        },
        [] {}, copies);
    state.counters["payload_copies"] = static_cast<double>(copies);
}
BENCHMARK(BM_Mux_FrameAndSchedule)->Arg(64)->Arg(1024)->Threads(1)->Threads(4)->UseManualTime();

// A mutex + std::deque hand-off of the same packet pointers, and the
// consumer's one take of everything queued. The consumer drops what it took
// after the clock: with several threads it may hold the last reference to
// another thread's packet, and freeing that is no part of a hand-off (the
// writer above frees nothing either).
void BM_Anchor_MutexDequeHandOff(benchmark::State& state) {
    static std::mutex mutex;
    static std::deque<sl::SerialScatterGatherPtr> queue;
    std::deque<sl::SerialScatterGatherPtr> taken;
    std::int64_t copies = 0;
    TimedHandOffs(
        state,
        [&taken](std::vector<sl::SerialScatterGatherPtr>& batch) {
            for (auto& p : batch) {
                std::lock_guard<std::mutex> g(mutex);
                queue.push_back(p);
            }
            std::lock_guard<std::mutex> g(mutex);
            taken.swap(queue);
        },
        [&taken] { taken.clear(); }, copies);
}
BENCHMARK(BM_Anchor_MutexDequeHandOff)->Arg(64)->Arg(1024)->Threads(1)->Threads(4)->UseManualTime();

// XML-like text of n bytes.
std::string XmlText(std::size_t n) {
    std::string t = "<call object=\"/desktop/window\" method=\"SetRegion\">";
    for (int i = 0; t.size() < n; ++i) t += "<arg type=\"int\">" + std::to_string(i * 37 % 1000) + "</arg>";
    t.resize(n);
    return t;
}

void BM_Mux_DeflateMessage(benchmark::State& state) {
    const std::string text = XmlText(static_cast<std::size_t>(state.range(0)));
    hx::mem::MemoryAtomList message;
    message.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    sl::UrpCompressionStreams streams;
    // Packets are made and dropped outside the timed stretch, as the
    // anchor's buffers are: a steady clock runs around the framing alone
    // (PauseTiming would cost more than a batch of short messages, see
    // TimedHandOffs).
    constexpr int kPackets = 64;
    std::vector<std::unique_ptr<sl::SerialScatterGather>> packets(kPackets);
    for (auto _ : state) {
        for (auto& packet : packets) {
            packet.reset(new sl::SerialScatterGather);
            packet->mServiceId = 0;
            message.peek(packet->mMessagePart);
        }
        const auto start = std::chrono::steady_clock::now();
        for (auto& packet : packets)
            if (sl::WriteUrpFrame(*packet, streams) != hx::NoError) std::abort();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.SetBytesProcessed(state.iterations() * kPackets * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Mux_DeflateMessage)->Arg(36)->Arg(1024)->Arg(16384)->UseManualTime();

void BM_Anchor_ZlibDeflate(benchmark::State& state) {
    const std::string text = XmlText(static_cast<std::size_t>(state.range(0)));
    z_stream stream{};
    deflateInit2(&stream, 7, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&stream, text.size()) + 64);
    constexpr int kPackets = 64;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPackets; ++i) {
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            stream.avail_in = static_cast<uInt>(text.size());
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            if (deflate(&stream, Z_SYNC_FLUSH) != Z_OK) std::abort();
            benchmark::DoNotOptimize(stream.avail_out);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    deflateEnd(&stream);
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.SetBytesProcessed(state.iterations() * kPackets * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Anchor_ZlibDeflate)->Arg(36)->Arg(1024)->Arg(16384)->UseManualTime();

class CountingSink : public sl::SinkConnector, public ByteTally {
public:
    ~CountingSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override { Add(packet->size()); }
};

// A sink that adds up the bytes it is handed, as the anchor's functions do:
// dispatch runs on the benchmark's thread, so nothing waits on it.
class AddingSink : public sl::SinkConnector {
public:
    ~AddingSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override { bytes += packet->size(); }
    std::uint64_t bytes = 0;
};

void BM_Mux_DirectDispatch(benchmark::State& state) {
    hx::smart_ptr::Ptr<NullStack> stack(new NullStack);
    stack->Connect(sl::CONNECTION_SETTINGS());
    std::vector<std::unique_ptr<AddingSink>> sinks;
    for (int i = 0; i < state.range(0); ++i) {
        sinks.emplace_back(new AddingSink);
        stack->ConnectSink(5, *sinks.back());
    }
    NullBottom& bottom = static_cast<NullBottom&>(stack->GetLayerChain());
    std::string frame = std::string("\x05\0", 2) + std::string(64, 'd');
    const hx::mem::MemoryAtomList bytes = [&] {
        hx::mem::MemoryAtomList l;
        l.push_back(frame.data(), static_cast<std::uint32_t>(frame.size()));
        return l;
    }();
    // Fresh read packets are made between timed stretches; a steady clock
    // runs around the dispatch alone (PauseTiming would cost more than the
    // anchor's whole batch, see TimedHandOffs). The batch keeps each read
    // packet to the next stretch, as the anchor's batch does: the last sink,
    // which gets the packet itself, frees nothing inside the stretch.
    std::vector<sl::SerialScatterGatherPtr> batch(kBatch);
    for (auto _ : state) {
        for (auto& p : batch) p = Share(bytes, sl::SerialScatterGather::kNoServiceId);
        const auto start = std::chrono::steady_clock::now();
        for (auto& p : batch) bottom.mUpper.mReadFinished(hx::NoError, p);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    for (auto& s : sinks) {
        benchmark::DoNotOptimize(s->bytes);
        stack->DisconnectSink(5, *s);
    }
}
BENCHMARK(BM_Mux_DirectDispatch)->Arg(1)->Arg(4)->UseManualTime();

void BM_Anchor_FunctionFanOut(benchmark::State& state) {
    std::uint64_t delivered = 0;
    std::vector<std::function<void(const sl::SerialScatterGatherPtr&)>> fanOut;
    for (int i = 0; i < state.range(0); ++i)
        fanOut.emplace_back([&delivered](const sl::SerialScatterGatherPtr& p) {
            sl::SerialScatterGatherPtr own(new sl::SerialScatterGather(*p));
            delivered += own->size();
        });
    const hx::mem::MemoryAtomList payload = Payload(64);
    std::vector<sl::SerialScatterGatherPtr> batch(kBatch);
    for (auto& p : batch) p = Share(payload);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (auto& p : batch)
            for (auto& f : fanOut) f(p);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(delivered);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Anchor_FunctionFanOut)->Arg(1)->Arg(4)->UseManualTime();

typedef sl::BottomStack<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>>>
    ChecksumStack;

// Two checksum-chain stacks connected over loopback, a sink on service 5.
struct MuxPair {
    explicit MuxPair(bool timerPolling) : sender(new ChecksumStack), receiver(new ChecksumStack), listener(new ListenerStack) {
        receiver->ConnectSink(5, sink);
        ConnectLoopback(*sender, *receiver, *listener, report, timerPolling);
    }
    ~MuxPair() { receiver->DisconnectSink(5, sink); }
    void Post(const hx::mem::MemoryAtomList& payload) {
        sl::SerialScatterGatherPtr p = Share(payload);
        sender->WriteEvent(p);
    }
    ListenReport report;
    CountingSink sink;
    hx::smart_ptr::Ptr<ChecksumStack> sender;
    hx::smart_ptr::Ptr<ChecksumStack> receiver;
    hx::smart_ptr::Ptr<ListenerStack> listener;
};

void BM_Mux_LoopbackPumped(benchmark::State& state) {
    MuxPair pair(false);
    const hx::mem::MemoryAtomList payload = Payload(static_cast<std::size_t>(state.range(0)));
    std::uint64_t total = 0;
    for (auto _ : state) {
        pair.Post(payload);
        total += payload.size();
        while (pair.sink.Bytes() < total) {
            Tcp(*pair.sender).PumpSend();
            Tcp(*pair.receiver).PumpReceive();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_Mux_LoopbackPumped)->Arg(1024)->Arg(65536);

// stack_bench's pumped path: one-layer stacks, the transport read directly.
struct RawDelivered {
    static void OnRead(hx::ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        static_cast<RawDelivered*>(self)->bytes += p ? p->size() : 0;
    }
    std::uint64_t bytes = 0;
};

// opening: bytes sent and delivered once before the timed loop, as the
// multiplexed pair's negotiation does (0: none).
void AnchorStackPumped(benchmark::State& state, std::size_t opening) {
    typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> Stack;
    hx::smart_ptr::Ptr<Stack> sender(new Stack), receiver(new Stack);
    hx::smart_ptr::Ptr<ListenerStack> listener(new ListenerStack);
    ListenReport report;
    ConnectLoopback(*sender, *receiver, *listener, report, false);
    RawDelivered delivered;
    sl::LayerCallBacks upper = receiver->GetLayerChain().GetUpperCallBacks();
    upper.mReadFinished = {&RawDelivered::OnRead, &delivered};
    upper.HandTo(receiver->GetLayerChain());
    std::uint64_t total = 0;
    auto deliver = [&](sl::SerialScatterGatherPtr packet) {
        if (sender->GetLayerChain().Write(packet) != hx::NoError) std::abort();
        sl::SerialScatterGather unused;
        if (receiver->GetLayerChain().Read(packet->size(), unused, nullptr) != hx::NoError) std::abort();
        total += packet->size();
        while (delivered.bytes < total) {
            sender->GetLayerChain().PumpSend();
            receiver->GetLayerChain().PumpReceive();
        }
    };
    if (opening > 0) deliver(Share(Payload(opening)));
    sl::SerialScatterGatherPtr packet = Share(Payload(static_cast<std::size_t>(state.range(0))));
    total = delivered.bytes = 0;
    for (auto _ : state) deliver(packet);
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_Anchor_StackPumped(benchmark::State& state) { AnchorStackPumped(state, 0); }
BENCHMARK(BM_Anchor_StackPumped)->Arg(1024)->Arg(65536);
// The same after a 75-byte opening, the size of the multiplexed pair's
// negotiation: with this transport's small socket buffers, that first short
// exchange leaves the peer's window off a whole number of segments, and a
// pacing congestion control (BBR) then holds every later turn behind its
// timer. Both sides of the pair start from the same connection state.
void BM_Anchor_OpenedStackPumped(benchmark::State& state) { AnchorStackPumped(state, 75); }
BENCHMARK(BM_Anchor_OpenedStackPumped)->Arg(1024)->Arg(65536);

void BM_Mux_LoopbackTimerPolled(benchmark::State& state) {
    MuxPair pair(true);
    const hx::mem::MemoryAtomList payload = Payload(static_cast<std::size_t>(state.range(0)));
    TimerPolledThroughput(state, payload.size(), [&] { pair.Post(payload); },
                          [&](std::uint64_t total) { pair.sink.WaitFor(total); });
}
BENCHMARK(BM_Mux_LoopbackTimerPolled)->Arg(1024)->Arg(65536)->UseRealTime()->MinTime(1.0);

}  // namespace
