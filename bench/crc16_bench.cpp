// CRC-16 over a 64 KiB buffer: the register update and the update that
// copies, beside two anchors: the plain byte-at-a-time table walk of the
// same CRC, and memcpy of the same buffer (memory bandwidth).
//
// Pairs and goals (read by scripts/bench --report):
// | case                  | anchor            | measure | goal        |
// | BM_Crc16Update        | BM_ByteWiseAnchor | time    | -           |
// | BM_Crc16Update        | -                 | rate    | >= 300 MB/s |
// | BM_Crc16UpdateAndCopy | BM_MemcpyAnchor   | time    | -           |

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Crc16.h"

namespace {

constexpr std::size_t kBytes = 64 * 1024;

std::vector<std::uint8_t> RandomBytes() {
    std::vector<std::uint8_t> bytes(kBytes);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::uint16_t ByteWise(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>((crc >> 8) ^ hx::Crc16::crc16tab[(crc ^ *p) & 0xFF]);
    return crc;
}

void BM_Crc16Update(benchmark::State& state) {
    const std::vector<std::uint8_t> source = RandomBytes();
    for (auto _ : state) {
        hx::Crc16 crc(0xFFFF);
        benchmark::DoNotOptimize(crc.crc16_update(source.data(), source.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Crc16Update);

void BM_Crc16UpdateAndCopy(benchmark::State& state) {
    const std::vector<std::uint8_t> source = RandomBytes();
    std::vector<std::uint8_t> destination(kBytes);
    for (auto _ : state) {
        hx::Crc16 crc(0xFFFF);
        benchmark::DoNotOptimize(crc.crc16_update_and_copy(destination.data(), source.data(), source.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Crc16UpdateAndCopy);

void BM_ByteWiseAnchor(benchmark::State& state) {
    const std::vector<std::uint8_t> source = RandomBytes();
    hx::Crc16 check(0xFFFF);
    if (ByteWise(0xFFFF, source.data(), source.size()) != check.crc16_update(source.data(), source.size())) {
        state.SkipWithError("the byte-wise anchor disagrees with hx::Crc16");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ByteWise(0xFFFF, source.data(), source.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_ByteWiseAnchor);

void BM_MemcpyAnchor(benchmark::State& state) {
    const std::vector<std::uint8_t> source = RandomBytes();
    std::vector<std::uint8_t> destination(kBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_MemcpyAnchor);

}  // namespace
