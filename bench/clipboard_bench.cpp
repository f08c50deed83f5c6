// Clipboard sharing against its anchors, in one binary:
//  - offering a 1 MiB and an 8 MiB text (the snapshot taken and compressed
//    once) beside zlib's deflate with the same parameters on the same bytes;
//  - serving every segment of an offered snapshot: each is a slice of the
//    kept bytes, so no block of data is allocated ("large_allocations",
//    operator new calls of 4 KiB or more while serving, goal 0);
//  - a whole download of a 1 MiB snapshot between two clients over two
//    loopback stacks of the checksum chain, to set beside the download of a
//    file of the same size in file_transfer_bench.
//
// Goals: an offer within 1.1 x zlib's deflate; no large allocation while
// serving.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                   | anchor                  | measure           | goal   |
// | BM_OfferText/turns:5/*                 | BM_Anchor_ZlibDeflate/turns:5/* | time      | <= 1.1 |
// | BM_ServeAllSegments                    | -                       | large_allocations | <= 0   |
// | BM_Download1MiB/iterations:5/real_time | -                       | time              | -      |

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "../tests/service_layer/transfer/ClipboardFixtures.h"
#include "BlockPeers.h"
#include "BoundedWait.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_largeAllocations{0};

}  // namespace

// Counts the large allocations made while g_counting is set.
void* operator new(std::size_t n) {
    if (n >= 4096 && g_counting.load(std::memory_order_relaxed)) g_largeAllocations.fetch_add(1);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using clip_test::FakeControl;
using service_layer::ClipboardClient;

// Printable text of little redundancy, as copied text often is.
std::string Text(std::size_t size) {
    std::string text(size, ' ');
    unsigned x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

void BM_OfferText(benchmark::State& state) {
    const std::string text = Text(static_cast<std::size_t>(state.range(0)) << 20);
    hx::ZeltoHandleManager handles;
    ClipboardClient client(handles, &FakeControl::Make);
    clip_test::ControlOf(client).Set(text);
    for (auto _ : state) {
        const zelto::Handle block = client.CacheAndLinkCurrentClipboard();
        if (block.IsNone()) std::abort();
        state.PauseTiming();
        client.UnlinkClipboard(block);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_Anchor_ZlibDeflate(benchmark::State& state) {
    const std::string text = Text(static_cast<std::size_t>(state.range(0)) << 20);
    std::vector<char> out(text.size() + text.size() / 8 + 64);
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// An offer of 8 MiB takes about 160 ms: the offer and its anchor take
// turns, five runs of at least 0.4 s each, so that each figure is read over
// several offers and a slow spell of the machine falls on both sides.
const int kOfferTurns = bench::RegisterTurns<BM_OfferText, BM_Anchor_ZlibDeflate>(
    "BM_OfferText/turns:5", "BM_Anchor_ZlibDeflate/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(8)->MinTime(0.4)->Unit(benchmark::kMillisecond); });

void BM_ServeAllSegments(benchmark::State& state) {
    hx::ZeltoHandleManager handles;
    ClipboardClient client(handles, &FakeControl::Make);
    bench_blocks::NullSink sink;
    client.ConnectSink(client.GetChannelId(), sink);
    sl::SerialDomain::PacketPtr snapshot(new sl::SerialScatterGather);
    snapshot->mSnapshot = true;
    client.WriteEvent(snapshot);
    clip_test::ControlOf(client).Set(Text(8 << 20));
    const zelto::Handle block = client.CacheAndLinkCurrentClipboard();
    const std::int32_t segments = static_cast<std::int32_t>(client.mLocalBlocks.at(block).mList->GetNumberSegments());
    long large = 0;
    for (auto _ : state) {
        g_largeAllocations = 0;
        g_counting = true;
        for (std::int32_t i = 0; i < segments; ++i) {
            sl::SerialDomain::PacketPtr read = bench_blocks::ReadBlockRequest(block, i);
            client.WriteEvent(read);
        }
        g_counting = false;
        large += g_largeAllocations.load();
    }
    state.counters["segments"] = segments;
    state.counters["large_allocations"] = static_cast<double>(large) / static_cast<double>(state.iterations());
    client.DisconnectAll(client.GetChannelId());
}
BENCHMARK(BM_ServeAllSegments)->Unit(benchmark::kMicrosecond);

class Ended : public hx::delegate::comfort::CallBack {
public:
    explicit Ended(ClipboardClient& client) {
        client.mDownloadEndedEvent.connect(this, &Ended::OnEnded);
        client.mContentMountedEvent.connect(this, &Ended::OnMounted);
    }
    ~Ended() { disconnect_all(); }
    void OnEnded(hx::ErrorID error, zelto::Handle) {
        std::lock_guard<std::mutex> g(mMutex);
        if (error != hx::NoError) std::abort();
        ++mEnds;
        mCv.notify_all();
    }
    void OnMounted(zelto::Handle block) {
        std::lock_guard<std::mutex> g(mMutex);
        mBlock = block;
        ++mMounts;
        mCv.notify_all();
    }
    zelto::Handle WaitMounted() {
        std::unique_lock<std::mutex> g(mMutex);
        bench::WaitOn(mCv, g, [&] { return mMounts > 0; }, "the clipboard to be mounted");
        return mBlock;
    }
    void WaitEnds(int n) {
        std::unique_lock<std::mutex> g(mMutex);
        bench::WaitOn(mCv, g, [&] { return mEnds >= n; }, "the transfers to end");
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    int mEnds = 0, mMounts = 0;
    zelto::Handle mBlock;
};

void BM_Download1MiB(benchmark::State& state) {
    hx::ZeltoHandleManager handlesA, handlesB;
    handlesA.SetOwnHandle(zelto::Handle(0x01000001, 1));
    handlesB.SetOwnHandle(zelto::Handle(0x01000002, 2));
    ClipboardClient a(handlesA, &FakeControl::Make), b(handlesB, &FakeControl::Make);
    Ended ended(b);
    bench_blocks::BlockPeers peers(a, b);
    clip_test::ControlOf(a).Set(Text(1 << 20));
    a.CacheAndLinkCurrentClipboard();
    const zelto::Handle block = ended.WaitMounted();
    int done = 0;
    for (auto _ : state) {
        b.RequestSharedClipboard(block);
        ended.WaitEnds(++done);
        state.PauseTiming();
        b.CancelSharedClipboardDownLoad(block);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
    state.counters["compressed_bytes"] = b.mRemoteBlocks.at(block).mList->mCompressedSize;
}
BENCHMARK(BM_Download1MiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
