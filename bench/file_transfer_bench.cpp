// File transfer against its anchors and bounds, in one binary:
//  - downloads of 1 MiB, 64 MiB and 256 MiB files between two clients over
//    two loopback stacks of the checksum chain (timer-polled TCP), beside a
//    raw blocking socket pair moving the same bytes; counters give the two
//    bounds of a stop-and-wait download on these stacks, "stop_and_wait_Bps"
//    (131072 bytes per measured round trip of an empty ReadBlock/WriteBlock
//    pair) and "ceiling_Bps" (what one receive poll moves per tick), and the
//    share of the lower one reached ("share_of_bound", goal 0.7);
//  - serving one segment (a ReadBlock in, the file opened, read and
//    deflated, a WriteBlock out) beside pread plus zlib's deflate with the
//    same parameters. The two take turns, five runs each, and the report
//    takes the median of each side's runs: they do the same work (11.3 M
//    against 11.2 M instructions a segment) and read 1.00x to 1.03x on a
//    quiet machine, alone or after every earlier case, but the machine
//    has slow spells of a second or so (a 0.2 s run then takes 15 to 25 %
//    longer) that a single pair, or five runs of ours before five of the
//    anchor, can catch on one side only (1.22x, and 1.14x on the medians);
//  - inflating and checking one segment beside zlib's inflate of the same
//    bytes;
//  - offering a tree of 10,000 files: time per item, and the descriptors
//    open before and after ("fds_before", "fds_after").
//
// Pairs and goals (read by scripts/bench --report):
// | case                      | anchor                    | measure        | goal   |
// | BM_Download/*             | -                         | share_of_bound | >= 0.7 |
// | BM_Anchor_RawSocketPair/* | -                         | time           | -      |
// | BM_ServeSegment/turns:5   | BM_Anchor_PreadAndDeflate/turns:5 | time   | <= 1.2 |
// | BM_InflateSegment         | BM_Anchor_ZlibInflate     | time           | <= 1.1 |
// | BM_OfferTree/iterations:3 | -                         | time           | -      |

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "BlockPeers.h"
#include "transfer/BlockSegments.h"
#include "transfer/FileTransferClient.h"
#include "io/Path.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::FileTransferClient;
using service_layer::FileTransferRMI;

constexpr std::uint32_t kSegment = 0x20000;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Half random, half text-like: compressible as real files are.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 4096 < 2048 ? random() : 'a' + i % 23);
    return bytes;
}

std::string Folder() {
    char name[] = "/tmp/hx_bench_ft_XXXXXX";
    const char* made = ::mkdtemp(name);
    if (!made) std::abort();
    return made;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

void RemoveAll(const std::string& path) {
    int removed = 0;
    hx::io::Path(path, false).Remove(&removed, 0);
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// The ends of downloads and the replies to probes, for the benchmark's thread.
class Ends : public hx::delegate::comfort::CallBack {
public:
    explicit Ends(FileTransferClient& client) {
        client.mFileDownloadFinished.connect(this, &Ends::File);
        client.mFileLinked.connect(this, &Ends::Linked);
    }
    ~Ends() { disconnect_all(); }
    void File(hx::ErrorID error, FileTransferRMI::NetFileInfoPtr, FileTransferClient*) {
        std::lock_guard<std::mutex> g(mMutex);
        if (error != hx::NoError) std::abort();
        ++mEnds;
        mCv.notify_all();
    }
    void Linked(FileTransferRMI::NetFileInfoPtr info, FileTransferClient*) {
        std::lock_guard<std::mutex> g(mMutex);
        mLinked = info->mBlockHandle;
        ++mLinks;
        mCv.notify_all();
    }
    zelto::Handle WaitLinked(int n) {
        std::unique_lock<std::mutex> g(mMutex);
        bench::WaitOn(mCv, g, [&] { return mLinks >= n; }, "the transfers to link");
        return mLinked;
    }
    // A large download takes longer than the bound at the transport's
    // ceiling: the bound counts from the last segment that arrived
    // (progress counts them).
    void WaitEnds(int n, const std::atomic<long>& progress) {
        std::unique_lock<std::mutex> g(mMutex);
        long seen = progress.load();
        auto deadline = bench::WaitDeadline();
        while (mEnds < n) {
            mCv.wait_for(g, std::chrono::seconds(1));
            if (progress.load() != seen) {
                seen = progress.load();
                deadline = bench::WaitDeadline();
            } else if (mEnds < n && std::chrono::steady_clock::now() > deadline) {
                throw bench::WaitTimedOut("the transfers to end (no segment came meanwhile)");
            }
        }
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    int mEnds = 0, mLinks = 0;
    zelto::Handle mLinked;
};

// A client that also counts the replies to its own probes (reads of a
// block the owner does not hold).
class ProbingClient : public FileTransferClient {
public:
    using FileTransferClient::FileTransferClient;
    ~ProbingClient() override { disconnect_all(); }
    void HandleWriteBlock(zelto::Handle& handle, zelto::Handle& block, hx::ErrorID& error, std::int32_t& index,
                          hx::mem::MemoryAtomList& data) override {
        if (block == kProbe) {
            std::lock_guard<std::mutex> g(mMutex);
            ++mProbes;
            mCv.notify_all();
            return;
        }
        ++mSegments;
        FileTransferClient::HandleWriteBlock(handle, block, error, index, data);
    }
    // One empty ReadBlock/WriteBlock round trip.
    void Probe() {
        std::unique_lock<std::mutex> g(mMutex);
        const int want = mProbes + 1;
        g.unlock();
        SendReadBlock(zelto::Handle(), kProbe, 0, -1);
        g.lock();
        bench::WaitOn(mCv, g, [&] { return mProbes >= want; }, "the probes to arrive");
    }
    const zelto::Handle kProbe{0x07FFFFFF, 1};
    std::atomic<long> mSegments{0};  // of files, received

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    int mProbes = 0;
};

void BM_Download(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    const std::string folder = Folder();
    WriteFile(folder + "/source", RandomBytes(size, 1));
    ::mkdir((folder + "/in").c_str(), 0755);
    hx::ZeltoHandleManager ownerHandles, clientHandles;
    ownerHandles.SetOwnHandle(zelto::Handle(0x01000001, 1));
    clientHandles.SetOwnHandle(zelto::Handle(0x01000002, 2));
    {
        FileTransferClient owner(ownerHandles);
        ProbingClient client(clientHandles);
        Ends ends(client);
        bench_blocks::BlockPeers peers(owner, client, FileTransferClient::GetWorkerThread()->GetDescription());

        // The round trip of an empty pair, the bound of stop-and-wait.
        for (int i = 0; i < 5; ++i) client.Probe();
        const auto probeStart = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) client.Probe();
        const double rtt =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - probeStart).count() / 40;

        zelto::Handle block;
        if (owner.AddSendFile(hx::io::Path(folder + "/source", true), hx::io::Path(), zelto::Handle(), block,
                              FileTransferClient::UserTokenPtr()) != hx::NoError)
            std::abort();
        ends.WaitLinked(1);
        int done = 0;
        double seconds = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            client.DownloadFile(hx::io::Path(folder + "/in/", false), block, FileTransferClient::UserTokenPtr());
            ends.WaitEnds(++done, client.mSegments);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.PauseTiming();
            RemoveAll(folder + "/in/source");
            state.ResumeTiming();
        }
        const double tickS = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs() / 1e6;
        const double stopAndWait = kSegment / rtt;
        const double ceiling = bench_stacks::BytesPerPoll() / tickS;
        const double rate = static_cast<double>(size) * done / seconds;
        state.SetBytesProcessed(static_cast<std::int64_t>(size) * done);
        state.counters["rtt_ms"] = rtt * 1000;
        state.counters["stop_and_wait_Bps"] = stopAndWait;
        state.counters["ceiling_Bps"] = ceiling;
        state.counters["share_of_bound"] = rate / std::min(stopAndWait, ceiling);
    }
    RemoveAll(folder);
}
BENCHMARK(BM_Download)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)->Arg(64)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Anchor_RawSocketPair(benchmark::State& state) { bench_stacks::RawSocketPairThroughput(state); }
BENCHMARK(BM_Anchor_RawSocketPair)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_ServeSegment(benchmark::State& state) {
    const std::string folder = Folder();
    WriteFile(folder + "/source", RandomBytes(4 * kSegment, 2));
    hx::ZeltoHandleManager handles;
    {
        FileTransferClient owner(handles);
        bench_blocks::NullSink sink;
        owner.ConnectSink(owner.GetChannelId(), sink);
        sl::SerialDomain::PacketPtr snapshot(new sl::SerialScatterGather);
        snapshot->mSnapshot = true;
        owner.WriteEvent(snapshot);
        zelto::Handle block;
        owner.AddSendFile(hx::io::Path(folder + "/source", true), hx::io::Path(), zelto::Handle(), block,
                          FileTransferClient::UserTokenPtr());
        std::int32_t index = 0;
        for (auto _ : state) {
            sl::SerialDomain::PacketPtr read = bench_blocks::ReadBlockRequest(block, index);
            owner.WriteEvent(read);
            index = (index + 1) % 4;
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegment);
        owner.DisconnectAll(owner.GetChannelId());
    }
    RemoveAll(folder);
}

void BM_Anchor_PreadAndDeflate(benchmark::State& state) {
    const std::string folder = Folder();
    WriteFile(folder + "/source", RandomBytes(4 * kSegment, 2));
    const int fd = ::open((folder + "/source").c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> in(kSegment), out(kSegment + kSegment / 8 + 64);
    int index = 0;
    for (auto _ : state) {
        if (::pread(fd, in.data(), kSegment, static_cast<off_t>(index) * kSegment) != kSegment) std::abort();
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = kSegment;
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
        index = (index + 1) % 4;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegment);
    ::close(fd);
    RemoveAll(folder);
}

// Serving and its anchor take turns, five runs each under one name per
// side, so that a slow spell of the machine falls on both alike; the
// report reads each side at the median of its runs.
const int kServeTurns = bench::RegisterTurns<BM_ServeSegment, BM_Anchor_PreadAndDeflate>(
    "BM_ServeSegment/turns:5", "BM_Anchor_PreadAndDeflate/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); });

hx::mem::MemoryAtomList DeflatedSegment(std::string& plain) {
    plain = RandomBytes(kSegment, 3);
    hx::CompressState state;
    hx::mem::MemoryAtomList out;
    service_layer::DeflateSegment(state, plain.data(), kSegment, out);
    return out;
}

void BM_InflateSegment(benchmark::State& state) {
    std::string plain;
    const hx::mem::MemoryAtomList segment = DeflatedSegment(plain);
    hx::CompressState inflater;
    std::vector<char> out(kSegment);
    for (auto _ : state) {
        if (service_layer::InflateSegment(inflater, segment, kSegment, out.data()) != hx::NoError) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegment);
}
BENCHMARK(BM_InflateSegment)->Unit(benchmark::kMicrosecond);

void BM_Anchor_ZlibInflate(benchmark::State& state) {
    std::string plain;
    const hx::mem::MemoryAtomList segment = DeflatedSegment(plain);
    std::string bytes(segment.size(), '\0');
    segment.copy(&bytes[0]);
    std::vector<char> out(kSegment);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 14);
        z.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = kSegment;
        inflate(&z, Z_SYNC_FLUSH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSegment);
}
BENCHMARK(BM_Anchor_ZlibInflate)->Unit(benchmark::kMicrosecond);

void BM_OfferTree(benchmark::State& state) {
    const std::string folder = Folder();
    for (int d = 0; d < 10; ++d) {
        const std::string sub = folder + "/d" + std::to_string(d);
        ::mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 1000; ++f) WriteFile(sub + "/f" + std::to_string(f), "x");
    }
    hx::ZeltoHandleManager handles;
    const std::size_t before = OpenDescriptors();
    std::size_t after = before;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<FileTransferClient> owner(new FileTransferClient(handles));
        state.ResumeTiming();
        zelto::Handle block;
        owner->AddSendDirectory(hx::io::Path(folder, false), hx::io::Path(), zelto::Handle(), block,
                                FileTransferClient::UserTokenPtr());
        state.PauseTiming();
        if (owner->mUploads.size() != 1 + 10 + 10000) std::abort();
        after = OpenDescriptors();
        owner.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10011);
    state.counters["fds_before"] = static_cast<double>(before);
    state.counters["fds_after"] = static_cast<double>(after);
    RemoveAll(folder);
}
BENCHMARK(BM_OfferTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
