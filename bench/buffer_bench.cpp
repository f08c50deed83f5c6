// Byte buffers against flat memory: appending and prepending 16-64 byte
// items and 64 KiB blocks until 1 MiB is built, beside std::vector<char>
// (insert at the end or the front) and memcpy into a preallocated buffer;
// then sharing and splitting a 1 MiB buffer beside copying it.
//
// Pairs and goals (read by scripts/bench --report):
// | case                | anchor                | measure | goal |
// | BM_ListAppend/*     | BM_VectorAppend/*     | time    | -    |
// | BM_ListAppend/*     | BM_MemcpyAppend/*     | time    | -    |
// | BM_ListPrepend/*    | BM_VectorPrepend/*    | time    | -    |
// | BM_ListPrepend/*    | BM_MemcpyPrepend/*    | time    | -    |
// | BM_ListPeekAndSplit | BM_VectorCopyAndSplit | time    | -    |
// | BM_ListDataSegments | -                     | time    | -    |

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mem/MemoryAtomList.h"

namespace {

using hx::mem::MemoryAtomList;

constexpr std::size_t kTotal = 1u << 20;

const std::vector<char>& Source() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(64 * 1024);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7);
        return b;
    }();
    return bytes;
}

// Items of state.range(0) bytes until kTotal bytes are in the buffer.
void Processed(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kTotal / state.range(0)));
}

void BM_ListAppend(benchmark::State& state) {
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        MemoryAtomList list;
        for (std::size_t done = 0; done < kTotal; done += n) list.push_back(Source().data(), n);
        benchmark::DoNotOptimize(list.size());
    }
    Processed(state);
}

void BM_ListPrepend(benchmark::State& state) {
    const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        MemoryAtomList list;
        for (std::size_t done = 0; done < kTotal; done += n) list.push_front(Source().data(), n);
        benchmark::DoNotOptimize(list.size());
    }
    Processed(state);
}

void BM_VectorAppend(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<char> v;
        for (std::size_t done = 0; done < kTotal; done += n) v.insert(v.end(), Source().data(), Source().data() + n);
        benchmark::DoNotOptimize(v.data());
    }
    Processed(state);
}

// Quadratic by nature: every insert at the front moves what is there.
void BM_VectorPrepend(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<char> v;
        for (std::size_t done = 0; done < kTotal; done += n) v.insert(v.begin(), Source().data(), Source().data() + n);
        benchmark::DoNotOptimize(v.data());
    }
    Processed(state);
}

// The floor: copies into a buffer allocated once, from the front or the back.
void BM_MemcpyAppend(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<char> flat(kTotal);
    for (auto _ : state) {
        for (std::size_t done = 0; done < kTotal; done += n) std::memcpy(flat.data() + done, Source().data(), n);
        benchmark::DoNotOptimize(flat.data());
    }
    Processed(state);
}

void BM_MemcpyPrepend(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<char> flat(kTotal);
    for (auto _ : state) {
        for (std::size_t done = n; done <= kTotal; done += n) std::memcpy(flat.data() + kTotal - done, Source().data(), n);
        benchmark::DoNotOptimize(flat.data());
    }
    Processed(state);
}

#define SIZES Arg(16)->Arg(32)->Arg(64)->Arg(64 * 1024)
BENCHMARK(BM_ListAppend)->SIZES;
BENCHMARK(BM_VectorAppend)->SIZES;
BENCHMARK(BM_MemcpyAppend)->SIZES;
BENCHMARK(BM_ListPrepend)->SIZES;
BENCHMARK(BM_VectorPrepend)->Arg(16)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_MemcpyPrepend)->SIZES;

MemoryAtomList Filled() {
    MemoryAtomList list;
    for (std::size_t done = 0; done < kTotal; done += Source().size())
        list.push_back(Source().data(), static_cast<std::uint32_t>(Source().size()));
    return list;
}

// A view of the first half and a split at the middle: new atoms, no bytes copied.
void BM_ListPeekAndSplit(benchmark::State& state) {
    const MemoryAtomList source = Filled();
    for (auto _ : state) {
        MemoryAtomList work(source);
        MemoryAtomList head;
        work.pop_front(head, static_cast<std::uint32_t>(kTotal / 2) + 100);
        MemoryAtomList view;
        head.peek_front(view, static_cast<std::uint32_t>(kTotal / 4));
        benchmark::DoNotOptimize(view.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_ListPeekAndSplit);

void BM_VectorCopyAndSplit(benchmark::State& state) {
    const std::vector<char> source(kTotal, 'x');
    for (auto _ : state) {
        std::vector<char> work(source);
        std::vector<char> head(work.begin(), work.begin() + kTotal / 2 + 100);
        work.erase(work.begin(), work.begin() + kTotal / 2 + 100);
        std::vector<char> view(head.begin(), head.begin() + kTotal / 4);
        benchmark::DoNotOptimize(view.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_VectorCopyAndSplit);

// The I/O vector of a 1 MiB buffer, as the transport hands it to writev.
void BM_ListDataSegments(benchmark::State& state) {
    const MemoryAtomList source = Filled();
    std::vector<iovec> segments;
    for (auto _ : state) benchmark::DoNotOptimize(source.get_data_segments(segments, -1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_ListDataSegments);

}  // namespace
