// The conference-command channel's codec through its members, beside a
// plain copy of the same bytes, in one binary:
//  - one SendAllUsers of 32,767 handles (262 KB) and one service-point
//    answer of 1,000 pairs, each written by a server-side channel's member
//    and read by a client channel (the writing channel's sink) up to its
//    adapter, beside a memcpy of the same bytes into a byte buffer plus one
//    checked pass reading them as 32-bit words;
//  - a request-to-receiver round trip over two checksum-chain stacks on
//    127.0.0.1 (DoQueryAllUsers, the server's empty SendAllUsers back to the
//    adapter), reported beside stack_bench's raw socket pair.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                        | anchor                                    | measure | goal |
// | BM_Conference_AllUsers32767                 | BM_Anchor_CopyAndCheckedRead/262152       | time    | <= 2 |
// | BM_Conference_ServicePoint1000Pairs         | BM_Anchor_CopyAndCheckedRead/16071        | time    | <= 2 |
// | BM_Conference_QueryAllUsersRoundTrip/iterations:300/real_time | -               | time    | -    |

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "layers/ChecksumLayer.h"
#include "LoopbackStacks.h"
#include "layers/NegotiationLayer.h"
#include "al/ClientConferenceCommandAdapter.h"
#include "al/ClientConferenceCommandRMI.h"
#include "mem/CheckedReader.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadObj.h"
#include "layers/UrpMuxerLayer.h"

namespace {

using namespace bench_stacks;
using zelto::Handle;

typedef sl::BottomStack<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::TcpIpDirectLayer_w_Select>>>>
    ChecksumStack;

// The client's adapter: counts what arrives, for a waiting thread.
class CountingAdapter : public al::ClientConferenceCommandAdapter {
public:
    void OnEnterSessionAnswer(Handle, hx::ErrorID&) override {}
    void OnSingleHandleEvent(Handle&, zelto::EventId&, hx::ErrorID&) override {}
    void OnDoubleHandleEvent(Handle&, Handle&, Handle&, zelto::EventId&, hx::ErrorID&) override {}
    void OnServicePointType(Handle, zelto::ServiceTypeId, zelto::EventId, hx::ErrorID) override {}
    void OnSessionInformation(zelto::SessionInformation&, zelto::EventId&, hx::ErrorID&) override {}
    void OnRoomInformation(Handle&, zelto::RoomInformation&, zelto::EventId&, hx::ErrorID&) override {}
    void OnServicePointInformation(Handle&, zelto::ServicePointInformation& v, zelto::EventId&, hx::ErrorID&) override {
        Count(v.mHandleListA.size());
    }
    void OnBlockInfo(Handle&, zelto::BlockInformation&, zelto::EventId&, hx::ErrorID&) override {}
    void OnAvailableBlocks(Handle&, zelto::HandleList&, zelto::EventId&, hx::ErrorID&) override {}
    void OnAllUsers(zelto::HandleList& users, zelto::EventId&, hx::ErrorID&) override { Count(users.size()); }
    void OnUserInformation(Handle&, zelto::UserInformation&, zelto::EventId&, hx::ErrorID&) override {}
    void OnMemoryBlock(Handle&, zelto::MemoryBlock&, zelto::EventId, hx::ErrorID) override {}
    void OnDoDisconnect(bool) override {}

    void Count(std::size_t items) {
        std::lock_guard<std::mutex> g(mutex);
        ++calls;
        lastItems = items;
        cv.notify_all();
    }
    void WaitFor(std::uint64_t n) {
        std::unique_lock<std::mutex> g(mutex);
        bench::WaitOn(cv, g, [&] { return calls >= n; }, "the remote calls to arrive");
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t calls = 0;
    std::size_t lastItems = 0;
};

typedef al::ClientConferenceCommandRMI<al::ClientConferenceCommandAdapter> ClientChannel;

// The server side: answers QueryAllUsers with an empty list.
class AnsweringServer : public ClientChannel {
public:
    ~AnsweringServer() override { disconnect_all(); }
    void HandleRpcQueryAllUsers() override { mSendAllUsers.Call(-1, zelto::HandleListWrapper(), 33u, hx::NoError); }
};

// A client wired to its adapter.
struct Client {
    Client() : channel(&adapter) { adapter.SetConferenceChannel(&channel); }
    CountingAdapter adapter;
    ClientChannel channel;
};

// A server channel whose only sink is a client channel: a member call is
// written, handed over and read on this thread.
struct InProcessPair {
    InProcessPair() { server.ConnectSink(server.GetChannelId(), client.channel); }
    ~InProcessPair() { server.DisconnectSink(server.GetChannelId(), client.channel); }
    Client client;
    AnsweringServer server;
};

void BM_Conference_AllUsers32767(benchmark::State& state) {
    InProcessPair pair;
    zelto::HandleListWrapper users;
    for (std::uint32_t i = 0; i < 32767; ++i) users.mHandles.emplace_back(0x01000000 | i, i);
    for (auto _ : state) pair.server.mSendAllUsers.Call(-1, users, 33u, hx::NoError);
    if (pair.client.adapter.lastItems != 32767) state.SkipWithError("the list did not arrive whole");
    state.SetBytesProcessed(state.iterations() * 262152);
}
BENCHMARK(BM_Conference_AllUsers32767);

void BM_Conference_ServicePoint1000Pairs(benchmark::State& state) {
    InProcessPair pair;
    zelto::ServicePointInformation information;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        information.mHandleListA.emplace_back(0x01000000 | i, i);
        information.mHandleListB.emplace_back(0x05000000 | i, i);
    }
    information.mServicePointName = "Desktop";
    const Handle point(0x04000001, 0x01000002);
    for (auto _ : state) pair.server.mSendServicePointInformation.Call(-1, point, information, 16u, hx::NoError);
    if (pair.client.adapter.lastItems != 1000) state.SkipWithError("the pairs did not arrive whole");
}
BENCHMARK(BM_Conference_ServicePoint1000Pairs);

// The same bytes copied into a byte buffer and read back once as 32-bit
// words through the checked reader.
void BM_Anchor_CopyAndCheckedRead(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> bytes(size, 0x5A);
    for (auto _ : state) {
        hx::mem::MemoryAtomList list;
        list.push_back(bytes.data(), static_cast<std::uint32_t>(size));
        hx::mem::CheckedReader reader(list);
        std::uint32_t word = 0, sum = 0;
        while (reader.ReadU32(word)) sum += word;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
// 262152: the SendAllUsers call (id, count, handles, event, error);
// 16071: the service-point answer of 1,000 pairs with its other fields.
BENCHMARK(BM_Anchor_CopyAndCheckedRead)->Arg(262152)->Arg(16071);

// Two stacks on 127.0.0.1: the client channel on one, the answering server
// channel on the other, each receiving on a thread of its own.
struct Participants {
    Participants() : clientStack(new ChecksumStack), serverStack(new ChecksumStack), listener(new ListenerStack) {
        clientThread.Start();
        serverThread.Start();
        ConnectLoopback(*clientStack, *serverStack, *listener, report, true);
        clientStack->ConnectSink(client.channel.GetChannelId(), client.channel, clientThread.GetDescription());
        serverStack->ConnectSink(server.GetChannelId(), server, serverThread.GetDescription());
        client.channel.ConnectSink(client.channel.GetChannelId(), *clientStack);
        server.ConnectSink(server.GetChannelId(), *serverStack);
        Until([&] {
            hx::threading::Lock a(client.channel.GetDomainLock());
            hx::threading::Lock b(server.GetDomainLock());
            return client.channel.mSendAllUsers.mReceiveId != sl::Serial::kNoId &&
                   server.mQueryAllUsers.mReceiveId != sl::Serial::kNoId;
        });
    }
    hx::threading::ThreadObj clientThread, serverThread;
    ListenReport report;
    Client client;
    AnsweringServer server;
    hx::smart_ptr::Ptr<ChecksumStack> clientStack;
    hx::smart_ptr::Ptr<ChecksumStack> serverStack;
    hx::smart_ptr::Ptr<ListenerStack> listener;
};

void BM_Conference_QueryAllUsersRoundTrip(benchmark::State& state) {
    static Participants* participants = new Participants;
    Participants& p = *participants;
    std::uint64_t done = 0;
    {
        std::lock_guard<std::mutex> g(p.client.adapter.mutex);
        done = p.client.adapter.calls;
    }
    double sumMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        p.client.adapter.DoQueryAllUsers();
        p.client.adapter.WaitFor(++done);
        sumMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double tickMs = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs() / 1e3;
    state.counters["latency_ms"] = sumMs / static_cast<double>(state.iterations());
    state.counters["latency_ticks"] = state.counters["latency_ms"] / tickMs;
}
BENCHMARK(BM_Conference_QueryAllUsersRoundTrip)->UseRealTime()->Iterations(300);

}  // namespace
