// 64 MiB of recording-like bytes (palette index rows and command text)
// appended in tag-sized pieces through a level-4 SWF stream whose file stream
// writes a temporary file, beside plain zlib with the same parameters (level
// 4, window bits 14, memory level 7), the same flush points (pending bytes
// gathered up to 16000, then deflated without a flush and the new piece with
// a sync flush) and write() of its output in 131072-byte units. Both files
// must be byte-identical. The counter sync_flush_cost is the size of the
// stream's output over one plain level-4 deflate of the same bytes.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "swf/SwfFileOutStream.h"

namespace {

constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kPending = swf::SwfStreamInterface::kPendingLimit;
constexpr std::size_t kUnit = swf::SwfFileOutStream::kWriteUnit;

struct Input {
    std::string bytes;
    std::vector<std::size_t> pieces;  // tag sizes, in order
};

// Tags of 16-pixel index rows over a few colours and of XML commands.
const Input& Recording() {
    static const Input input = [] {
        Input in;
        std::mt19937 random(11);
        in.bytes.reserve(kTotal);
        while (in.bytes.size() < kTotal) {
            const std::size_t start = in.bytes.size();
            if (random() % 3) {
                const int tiles = 1 + static_cast<int>(random() % 24);
                for (int row = 0; row < 16 * tiles; ++row) {
                    const char base = static_cast<char>(random() % 6);
                    for (int x = 0; x < 16; ++x) in.bytes.push_back(random() % 8 ? base : static_cast<char>(random() % 40));
                }
            } else {
                const int n = 1 + static_cast<int>(random() % 30);
                for (int i = 0; i < n; ++i)
                    in.bytes += "<call ref=\"_" + std::to_string(random() % 100000) + "\" foo=\"SetPosFS\"><arg int=\"" +
                                std::to_string(random() % 1920) + "\"/><arg int=\"" + std::to_string(random() % 1080) +
                                "\"/></call>";
            }
            if (in.bytes.size() > kTotal) in.bytes.resize(kTotal);
            in.pieces.push_back(in.bytes.size() - start);
        }
        return in;
    }();
    return input;
}

std::string TempPath(const char* tag) {
    char path[] = "/tmp/swf_stream_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        close(fd);
        unlink(path);
    }
    return std::string(path) + "." + tag;
}

std::string ReadAll(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

void StreamChain(const std::string& path) {
    const Input& in = Recording();
    swf::SwfFileOutStream stream;
    stream.Create(path, 4);
    std::size_t at = 0;
    for (std::size_t n : in.pieces) {
        stream.AppendContent(in.bytes.data() + at, static_cast<std::int32_t>(n));
        stream.Flush(false);
        at += n;
    }
    stream.Close();
}

// The same deflate calls and hand-over as the stream chain, on flat buffers.
void PlainZlib(const std::string& path) {
    const Input& in = Recording();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    z_stream z{};
    deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(2 * kUnit + deflateBound(&z, 4 * kPending));
    std::size_t held = 0;
    auto deflateInto = [&](const char* data, std::size_t n, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(n);
        do {
            if (out.size() - held < 1024) out.resize(out.size() * 2);
            z.next_out = out.data() + held;
            z.avail_out = static_cast<uInt>(out.size() - held);
            deflate(&z, flush);
            held = out.size() - z.avail_out;
        } while (z.avail_out == 0);
    };
    auto handOn = [&](bool all) {
        const std::size_t n = all ? held : held / kUnit * kUnit;
        if (n && write(fd, out.data(), n) != static_cast<ssize_t>(n)) std::abort();
        std::copy(out.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + static_cast<std::ptrdiff_t>(held),
                  out.begin());
        held -= n;
    };
    std::size_t at = 0, pendingAt = 0, pending = 0;
    for (std::size_t n : in.pieces) {
        if (pending + n <= kPending) {
            pending += n;
        } else {
            deflateInto(in.bytes.data() + pendingAt, pending, Z_NO_FLUSH);
            deflateInto(in.bytes.data() + at, n, Z_SYNC_FLUSH);
            pending = 0;
            pendingAt = at + n;
        }
        at += n;
        if (pending >= kPending) {
            deflateInto(in.bytes.data() + pendingAt, pending, Z_SYNC_FLUSH);
            pending = 0;
            pendingAt = at;
        }
        handOn(false);
    }
    deflateInto(in.bytes.data() + pendingAt, pending, Z_FINISH);
    handOn(true);
    deflateEnd(&z);
    close(fd);
}

void BM_SwfStreamChain(benchmark::State& state) {
    const std::string path = TempPath("chain");
    Recording();  // made before the timing
    for (auto _ : state) StreamChain(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    const std::string produced = ReadAll(path);
    const std::string anchorPath = TempPath("check");
    PlainZlib(anchorPath);
    if (produced != ReadAll(anchorPath)) state.SkipWithError("the stream's file differs from plain zlib's");
    const std::string& bytes = Recording().bytes;
    z_stream z{};
    deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    std::vector<Bytef> plain(deflateBound(&z, bytes.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = plain.data();
    z.avail_out = static_cast<uInt>(plain.size());
    deflate(&z, Z_FINISH);
    const double plainSize = static_cast<double>(z.total_out);
    deflateEnd(&z);
    state.counters["sync_flush_cost"] = static_cast<double>(produced.size()) / plainSize;
    std::remove(path.c_str());
    std::remove(anchorPath.c_str());
}
BENCHMARK(BM_SwfStreamChain)->Unit(benchmark::kMillisecond);

void BM_PlainZlibAnchor(benchmark::State& state) {
    const std::string path = TempPath("zlib");
    Recording();
    for (auto _ : state) PlainZlib(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    std::remove(path.c_str());
}
BENCHMARK(BM_PlainZlibAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
