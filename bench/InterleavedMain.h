#pragma once
// The main of a benchmark program whose repeated runs go in random order
// among the program's other runs (Google Benchmark's random interleaving),
// for pairs whose figure swings with the machine's state over time: five
// runs of a case and five of its anchor, interleaved, meet the same spells
// of load and memory placement, and the report takes the medians. Include
// it in exactly one file of the program; it replaces the library's main.

#include <benchmark/benchmark.h>

#include <vector>

int main(int argc, char** argv) {
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
