// Checksum framing of 1 KiB and 64 KiB packets: framing (length and CRC-16
// over the packet) plus the matching unframing by the frame reader, fed in
// the reads it asks for. Anchors in the same binary: memcpy of the same
// bytes, and hx::Crc16 over them alone.
//
// The goal is a rate of at least 300 MB/s; memcpy, which computes no
// check, is reported beside it only (a bound of 4x memcpy asked more of
// the CRC than the framing needs).
//
// Pairs and goals (read by scripts/bench --report):
// | case                 | anchor          | measure | goal        |
// | BM_FrameAndUnframe/* | BM_Memcpy/*     | rate    | -           |
// | BM_FrameAndUnframe/* | -               | rate    | >= 300 MB/s |
// | BM_FrameAndUnframe/* | BM_Crc16Alone/* | rate    | -           |

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "layers/ChecksumLayer.h"
#include "Crc16.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::mt19937 random(11);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

void BM_FrameAndUnframe(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> source = RandomBytes(n);
    hx::mem::MemoryAtomList packet;
    packet.push_back(source.data(), static_cast<std::uint32_t>(n));
    sl::checksum::FrameReader reader;
    reader.Start();
    for (auto _ : state) {
        // A packet shares the bytes of the one written by the layer above.
        hx::mem::MemoryAtomList frame(packet);
        if (sl::checksum::Frame(frame) != hx::NoError) state.SkipWithError("frame refused");
        sl::SerialScatterGather payload;
        for (;;) {
            hx::mem::MemoryAtomList piece;
            frame.pop_front(piece, reader.Wanted());
            const sl::checksum::FrameReader::Result r = reader.Feed(piece, payload);
            if (r == sl::checksum::FrameReader::FRAME) break;
            if (r != sl::checksum::FrameReader::NEED_MORE) {
                state.SkipWithError("frame damaged");
                break;
            }
        }
        benchmark::DoNotOptimize(payload.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FrameAndUnframe)->Arg(1024)->Arg(64 * 1024);

void BM_Memcpy(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> source = RandomBytes(n);
    std::vector<std::uint8_t> target(n);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(64 * 1024);

void BM_Crc16Alone(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> source = RandomBytes(n);
    for (auto _ : state) {
        hx::Crc16 crc(0xFFFF);
        benchmark::DoNotOptimize(crc.crc16_update(source.data(), n));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Crc16Alone)->Arg(1024)->Arg(64 * 1024);

}  // namespace
