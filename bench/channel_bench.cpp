// The single-call channels over two checksum-chain stacks on 127.0.0.1
// (timer-polled, as in the program):
//  - WriteXmlString of 1 KiB, 64 KiB and 1 MiB from the call until the
//    receiver's signal, beside a plain remote call carrying the same byte
//    list over the same stacks until its handler, and beside the raw socket
//    pair of stack_bench moving the same bytes;
//  - one sample of the shared own pointer that finds nothing to send (the
//    server's state read and compared).
//
// Goals: WriteXmlString at least 80 % of the plain call's rate; a sample
// without change under 200 ns. WriteXmlString and the plain call take
// turns, five runs a side, and the report reads each at its median: both
// rates at 1 KiB moved between 65 k and 151 k calls a second from one run to
// the next (a wake-up of the receiving thread per call), and one run of each
// read 0.46 to 1.30.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                                       | anchor                                | measure | goal     |
// | BM_WriteXmlString/turns:5/*                                | BM_Anchor_PlainByteListCall/turns:5/* | rate    | <= 1.25  |
// | BM_WriteXmlString/turns:5/1024/min_time:1.000/real_time    | BM_Anchor_RawSocketPair/1024          | rate    | -        |
// | BM_WriteXmlString/turns:5/65536/min_time:1.000/real_time   | BM_Anchor_RawSocketPair/65536         | rate    | -        |
// | BM_WriteXmlString/turns:5/1048576/min_time:1.000/real_time | BM_Anchor_RawSocketPair/1048576       | rate    | -        |
// | BM_SharedPointerSampleWithoutChange                        | -                                     | time    | < 200 ns |

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "layers/ChecksumLayer.h"
#include "LoopbackStacks.h"
#include "layers/NegotiationLayer.h"
#include "serial/SerialRemoteCall.h"
#include "transfer/XmlServiceClient.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "layers/UrpMuxerLayer.h"

namespace {

using namespace bench_stacks;
using service_layer::XmlServiceClient;
using service_layer::XmlServiceRMI;

typedef sl::BottomStack<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>>>
    ChecksumStack;

// Counts what arrives and lets the benchmark wait for it.
struct Arrivals {
    void Add() {
        std::lock_guard<std::mutex> g(mutex);
        ++count;
        cv.notify_all();
    }
    void WaitFor(std::uint64_t n) {
        std::unique_lock<std::mutex> g(mutex);
        bench::WaitOn(cv, g, [&] { return count >= n; }, "the receiver's signals");
    }
    std::uint64_t Count() {
        std::lock_guard<std::mutex> g(mutex);
        return count;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t count = 0;
};

// A domain with one call carrying a byte list: the plain remote call.
class BytesDomain : public sl::SerialDomain {
public:
    BytesDomain() : sl::SerialDomain(0, kNoBandwidthLimit), mBytes(this, this, &BytesDomain::HandleBytes) {}
    ~BytesDomain() override { disconnect_all(); }
    std::uint16_t GetClassId() const override { return 0x1235; }
    const std::string& GetName() const override {
        static const std::string name = "class BytesDomain";
        return name;
    }
    int Serialize(sl::SerialScatterGather& p) const override {
        return const_cast<BytesDomain*>(this)->SerializeStaticObject(mBytes, p);
    }
    int Deserialize(sl::SerialScatterGather& p) override { return DeserializeStaticObject(mBytes, p); }
    void HandleBytes(hx::mem::MemoryAtomList&) { arrivals.Add(); }

    sl::SerialRemoteCall_1<BytesDomain, hx::mem::MemoryAtomList> mBytes;
    Arrivals arrivals;
};

struct XmlArrivals : hx::delegate::comfort::CallBack {
    ~XmlArrivals() { disconnect_all(); }
    void On(zelto::Handle, zelto::Handle, std::string) { arrivals.Add(); }
    Arrivals arrivals;
};

// Two connected stacks: the senders on one, the receivers on the other.
struct Channels {
    Channels()
        : xmlOut(0, zelto::Handle(), zelto::Handle(0x01000000, 0x00000A01), XmlServiceRMI::kHighPriority),
          xmlIn(0, zelto::Handle(), zelto::Handle(), XmlServiceRMI::kHighPriority),
          sender(new ChecksumStack),
          receiver(new ChecksumStack),
          listener(new ListenerStack) {
        ConnectLoopback(*sender, *receiver, *listener, report, true);
        xmlIn.mXmlStringSignal.connect(&xmlArrivals, &XmlArrivals::On);
        receiver->ConnectSink(xmlIn.GetChannelId(), xmlIn);
        receiver->ConnectSink(bytesIn.GetChannelId(), bytesIn);
        xmlOut.ConnectSink(xmlOut.GetChannelId(), *sender);
        bytesOut.ConnectSink(bytesOut.GetChannelId(), *sender);
        Until([&] {
            hx::threading::Lock a(xmlIn.GetDomainLock());
            hx::threading::Lock b(bytesIn.GetDomainLock());
            return xmlIn.mWriteXmlStringCall.mReceiveId != sl::Serial::kNoId &&
                   bytesIn.mBytes.mReceiveId != sl::Serial::kNoId;
        });
    }

    ~Channels() {
        xmlOut.DisconnectAll(xmlOut.GetChannelId());
        bytesOut.DisconnectAll(bytesOut.GetChannelId());
        receiver->DisconnectSink(xmlIn.GetChannelId(), xmlIn);
        receiver->DisconnectSink(bytesIn.GetChannelId(), bytesIn);
        sender->Close(hx::sl_UserCancelsConnection);
        receiver->Close(hx::sl_UserCancelsConnection);
        listener->Close(hx::sl_UserCancelsConnection);
    }

    ListenReport report;
    XmlArrivals xmlArrivals;
    XmlServiceClient xmlOut, xmlIn;
    BytesDomain bytesOut, bytesIn;
    hx::smart_ptr::Ptr<ChecksumStack> sender;
    hx::smart_ptr::Ptr<ChecksumStack> receiver;
    hx::smart_ptr::Ptr<ListenerStack> listener;
};

// Each timed loop gets a connection of its own. How many ticks a large call
// takes depends on how the two stacks' ticks fall against each other and on
// what the connection carried before, so on one shared connection the later
// of two loops would run under other conditions than the earlier one.

void BM_WriteXmlString(benchmark::State& state) {
    Channels c;
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    std::uint64_t done = c.xmlArrivals.arrivals.Count();
    for (auto _ : state) {
        c.xmlOut.WriteXmlString(text);
        c.xmlArrivals.arrivals.WaitFor(++done);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Anchor_PlainByteListCall(benchmark::State& state) {
    Channels c;
    hx::mem::MemoryAtomList bytes;
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    bytes.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    std::uint64_t done = c.bytesIn.arrivals.Count();
    for (auto _ : state) {
        c.bytesOut.mBytes.Call(-1, bytes);
        c.bytesIn.arrivals.WaitFor(++done);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The string writer and its anchor take turns, five runs each (see the top).
const int kWriteTurns = bench::RegisterTurns<BM_WriteXmlString, BM_Anchor_PlainByteListCall>(
    "BM_WriteXmlString/turns:5", "BM_Anchor_PlainByteListCall/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Arg(1024)->Arg(65536)->Arg(1 << 20)->UseRealTime()->MinTime(1.0); });

void BM_Anchor_RawSocketPair(benchmark::State& state) { RawSocketPairThroughput(state); }
BENCHMARK(BM_Anchor_RawSocketPair)->Arg(1024)->Arg(65536)->Arg(1 << 20);

void BM_SharedPointerSampleWithoutChange(benchmark::State& state) {
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server(
        new service::remote_control::InputControlServer_unix);
    service_layer::ShowOwnMouseClient client(server);
    server->mShowingOwnMouse = true;
    for (auto _ : state) service_layer::ShowOwnMouseClient::LayerTimerCallback(&client, 0);
    server->mShowingOwnMouse = false;
}
BENCHMARK(BM_SharedPointerSampleWithoutChange);

}  // namespace
