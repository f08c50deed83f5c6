// Deflating and inflating a 1 MiB screen-like buffer through CompressState
// (in place, in a byte buffer), beside plain zlib with the same parameters
// (window bits 14, memory level 7, sync flush) on a flat buffer.
//
// Pairs and goals (read by scripts/bench --report):
// | case                      | anchor           | measure | goal |
// | BM_CompressStateDeflate/* | BM_ZlibDeflate/* | time    | -    |
// | BM_CompressStateInflate   | BM_ZlibInflate   | time    | -    |

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "CompressState.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::CompressState;
using hx::mem::MemoryAtomList;

constexpr std::size_t kBytes = 1u << 20;

// Colour runs of a few pixels' worth with some noise, like a desktop.
const std::string& Screen() {
    static const std::string screen = [] {
        std::mt19937 random(1);
        std::string s;
        s.reserve(kBytes);
        while (s.size() < kBytes) {
            const char colour = static_cast<char>(random() % 6 * 40);
            s.append(std::min<std::size_t>(kBytes - s.size(), 4 * (1 + random() % 60)), colour);
            if (random() % 3 == 0 && s.size() < kBytes) s.push_back(static_cast<char>(random()));
        }
        return s;
    }();
    return screen;
}

MemoryAtomList ScreenList() {
    MemoryAtomList list;
    list.push_back(Screen().data(), static_cast<std::uint32_t>(kBytes));
    return list;
}

void Processed(benchmark::State& state, std::size_t compressed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
    state.counters["ratio"] = static_cast<double>(kBytes) / static_cast<double>(compressed);
}

// One long-lived stream, one sync-flushed message per iteration.
void BM_CompressStateDeflate(benchmark::State& state) {
    CompressState compressor;
    compressor.InitializeCompressionStates(static_cast<unsigned>(state.range(0)));
    const MemoryAtomList source = ScreenList();
    std::size_t compressed = 1;
    for (auto _ : state) {
        MemoryAtomList list(source);
        compressor.Compress(list);
        compressed = list.size();
    }
    Processed(state, compressed);
}
BENCHMARK(BM_CompressStateDeflate)->Arg(1)->Arg(4);

void BM_ZlibDeflate(benchmark::State& state) {
    z_stream z{};
    deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    std::vector<Bytef> out(deflateBound(&z, kBytes) + 64);
    std::size_t compressed = 1;
    for (auto _ : state) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Screen().data()));
        z.avail_in = static_cast<uInt>(kBytes);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        compressed = out.size() - z.avail_out;
    }
    deflateEnd(&z);
    Processed(state, compressed);
}
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(4);

// The message as a fresh level-4 stream gives it.
std::string Compressed() {
    CompressState compressor;
    compressor.InitializeCompressionStates(4);
    MemoryAtomList list = ScreenList();
    compressor.Compress(list);
    std::string bytes(list.size(), '\0');
    list.copy(&bytes[0]);
    return bytes;
}

// A fresh inflate stream per message, so each iteration reads the same bytes.
void BM_CompressStateInflate(benchmark::State& state) {
    const std::string bytes = Compressed();
    MemoryAtomList source;
    source.push_back(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    CompressState decompressor;
    for (auto _ : state) {
        decompressor.InitializeDecompressionStates();
        MemoryAtomList list(source);
        if (decompressor.DeCompress(list, static_cast<unsigned>(kBytes)) != hx::NoError) state.SkipWithError("inflate");
        benchmark::DoNotOptimize(list.size());
    }
    Processed(state, bytes.size());
}
BENCHMARK(BM_CompressStateInflate);

void BM_ZlibInflate(benchmark::State& state) {
    const std::string bytes = Compressed();
    std::vector<Bytef> out(kBytes);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 14);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_out != 0) state.SkipWithError("inflate");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    Processed(state, bytes.size());
}
BENCHMARK(BM_ZlibInflate);

}  // namespace
