// Remote control over two checksum-chain stacks on 127.0.0.1 (timer-polled,
// as in the program), under a private Xvfb with openbox:
//  - a mouse call from SendRemoteControlMouseEvent on A until B's injected
//    motion has reached a window of a second connection (B shows its whole
//    desktop, so that its granted input is injected anywhere), beside an empty
//    remote call over the same stacks from the call to its handler (the
//    injection's share is the difference; stack_bench's
//    BM_Stack_TimerPolledLatency gives the bare stack's);
//  - the sender's dedupe and send of a mouse event into an in-process sink,
//    beside a plain 18-byte remote call into the same kind of sink.
//
// Pairs and goals (read by scripts/bench --report):
// The injection's goal is a difference (at most 1 ms over the empty call),
// read from the first pair's two figures.
// | case                                                                | anchor                                              | measure | goal |
// | BM_RemoteControl_MouseCallToInjectedMotion/iterations:120/real_time | BM_Anchor_EmptyCallLatency/iterations:120/real_time | time    | -    |
// | BM_RemoteControl_SendMouseEvent                                     | BM_Anchor_Plain18ByteCall                           | time    | <= 2 |

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "layers/ChecksumLayer.h"
#include "LoopbackStacks.h"
#include "layers/NegotiationLayer.h"
#include "serial/SerialRemoteCall.h"
#include "applicationsharing/WindowModelArguments.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"
#include "threading/ThreadObj.h"
#include "layers/UrpMuxerLayer.h"

// After the stacks: Xlib's macros (Below, None) would meet their names.
#include "XInputObserver.h"

namespace {

using namespace bench_stacks;
using service_layer::InputEvents;
using service_layer::RemoteControlPeerClient_linux;

typedef sl::BottomStack<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>>>
    ChecksumStack;

const zelto::Handle kA(0x01000000, 0x00000A01);

// A domain with an empty call and an 18-byte call (handle, modifiers,
// point, wheel): the plain remote calls the peer's are set beside.
class PlainDomain : public sl::SerialDomain {
public:
    PlainDomain()
        : sl::SerialDomain(2, kNoBandwidthLimit),
          mEmpty(this, this, &PlainDomain::HandleEmpty),
          mMouse(this, this, &PlainDomain::HandleMouse) {}
    ~PlainDomain() override { disconnect_all(); }
    std::uint16_t GetClassId() const override { return 0x1234; }
    const std::string& GetName() const override {
        static const std::string name = "class PlainDomain";
        return name;
    }
    int Serialize(sl::SerialScatterGather& p) const override {
        PlainDomain* self = const_cast<PlainDomain*>(this);
        self->SerializeStaticObject(mEmpty, p);
        return self->SerializeStaticObject(mMouse, p);
    }
    int Deserialize(sl::SerialScatterGather& p) override {
        DeserializeStaticObject(mEmpty, p);
        return DeserializeStaticObject(mMouse, p);
    }
    void HandleEmpty() {
        std::lock_guard<std::mutex> g(mutex);
        ++calls;
        cv.notify_all();
    }
    void HandleMouse(zelto::Handle&, InputEvents::MODIFIERS&, hx::Point&, std::int16_t&) {}
    void WaitFor(std::uint64_t n) {
        std::unique_lock<std::mutex> g(mutex);
        bench::WaitOn(cv, g, [&] { return calls >= n; }, "the empty call's handler");
    }

    sl::SerialRemoteCall_0<PlainDomain> mEmpty;
    sl::SerialRemoteCall_4<PlainDomain, zelto::Handle, InputEvents::MODIFIERS, hx::Point, std::int16_t> mMouse;
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t calls = 0;
};

// A sink that drops what it is given.
class NullSink : public sl::SinkConnector {
public:
    ~NullSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr& packet) override { benchmark::DoNotOptimize(packet->size()); }
};

// Two connected stacks; A and a plain domain send on one, B and a plain
// domain receive on the other (on a thread of their own).
struct Participants {
    Participants() : sender(new ChecksumStack), receiver(new ChecksumStack), listener(new ListenerStack) {
        thread.Start();
        ConnectLoopback(*sender, *receiver, *listener, report, true);
        {
            hx::threading::Lock lock(a.GetDomainLock());
            a.mOwnHandle = kA;
        }
        receiver->ConnectSink(b.GetChannelId(), b, thread.GetDescription());
        receiver->ConnectSink(plainIn.GetChannelId(), plainIn, thread.GetDescription());
        a.ConnectSink(a.GetChannelId(), *sender);
        plainOut.ConnectSink(plainOut.GetChannelId(), *sender);
        Until([&] {
            hx::threading::Lock lock(b.GetDomainLock());
            return b.mRcpControlPeerMouse.mReceiveId != sl::Serial::kNoId;
        });
        Until([&] {
            hx::threading::Lock lock(plainIn.GetDomainLock());
            return plainIn.mEmpty.mReceiveId != sl::Serial::kNoId;
        });
        b.AllowRemoteControl(kA);
        // Granted input is injected only inside the windows shown with
        // remote control: B shows its whole desktop, so every point is one.
        b.ShowApplication(static_cast<std::uint32_t>(DefaultRootWindow(observer.display)));
    }

    bench_input::Observer observer;
    hx::threading::ThreadObj thread;
    ListenReport report;
    RemoteControlPeerClient_linux a, b;
    PlainDomain plainOut, plainIn;
    hx::smart_ptr::Ptr<ChecksumStack> sender;
    hx::smart_ptr::Ptr<ChecksumStack> receiver;
    hx::smart_ptr::Ptr<ListenerStack> listener;
};

Participants& TheParticipants() {
    static Participants* participants = new Participants;
    return *participants;
}

void ReportTicks(benchmark::State& state, double sumMs) {
    const double tickMs = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs() / 1e3;
    state.counters["latency_ms"] = sumMs / static_cast<double>(state.iterations());
    state.counters["latency_ticks"] = state.counters["latency_ms"] / tickMs;
}

void BM_RemoteControl_MouseCallToInjectedMotion(benchmark::State& state) {
    Participants& p = TheParticipants();
    int step = 0;
    double sumMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        p.a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, hx::Point(100 + (step++ & 63), 300));
        p.observer.WaitFor(MotionNotify, 1, "the injected motion");
        sumMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ReportTicks(state, sumMs);
}
BENCHMARK(BM_RemoteControl_MouseCallToInjectedMotion)->UseRealTime()->Iterations(120);

void BM_Anchor_EmptyCallLatency(benchmark::State& state) {
    Participants& p = TheParticipants();
    double sumMs = 0;
    std::uint64_t done = 0;
    {
        std::lock_guard<std::mutex> g(p.plainIn.mutex);
        done = p.plainIn.calls;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        p.plainOut.mEmpty.Call(-1);
        p.plainIn.WaitFor(++done);
        sumMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ReportTicks(state, sumMs);
}
BENCHMARK(BM_Anchor_EmptyCallLatency)->UseRealTime()->Iterations(120);

void BM_RemoteControl_SendMouseEvent(benchmark::State& state) {
    RemoteControlPeerClient_linux a;
    NullSink sink;
    a.ConnectSink(a.GetChannelId(), sink);
    int step = 0;
    for (auto _ : state)
        a.SendRemoteControlMouseEvent(kA, InputEvents::rfbNone, 0, hx::Point(100 + (step++ & 63), 300));
    a.DisconnectSink(a.GetChannelId(), sink);
}
BENCHMARK(BM_RemoteControl_SendMouseEvent);

void BM_Anchor_Plain18ByteCall(benchmark::State& state) {
    PlainDomain domain;
    NullSink sink;
    domain.ConnectSink(domain.GetChannelId(), sink);
    int step = 0;
    for (auto _ : state)
        domain.mMouse.Call(-1, kA, InputEvents::rfbNone, hx::Point(100 + (step++ & 63), 300), std::int16_t(0));
    domain.DisconnectSink(domain.GetChannelId(), sink);
}
BENCHMARK(BM_Anchor_Plain18ByteCall);

}  // namespace
