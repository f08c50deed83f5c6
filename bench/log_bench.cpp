// Log entries against fprintf, in one binary:
//  - an entry above the configured level (dropped, not counted);
//  - an entry that passes the level but has no destination (counted only);
//  - an entry written to the console, with standard output on /dev/null;
//  - the anchors: the same line with fprintf to /dev/null, buffered and
//    flushed after each line (the console is flushed after each piece).
//
// Pairs and goals (read by scripts/bench --report):
// | case               | anchor                     | measure | goal |
// | BM_Log_FilteredOut | BM_Fprintf_DevNull         | time    | -    |
// | BM_Log_CountedOnly | BM_Fprintf_DevNull         | time    | -    |
// | BM_Log_ToConsole   | BM_Fprintf_DevNull_Flushed | time    | -    |

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "FullLog.h"
#include "LogContainer.h"
#include "ManagerState.h"

namespace {

// Starts the library once and sets logging up with the given mode and level.
hx::LogContainer& Log(int mode, int level) {
    static bool started = [] {
        hx::detail::CountManagerStart(0, nullptr);
        { hx::FullLog first(hx::LogVerbose); }
        return true;
    }();
    (void)started;
    hx::LogContainer& container = *hx::FullLog::GetLogContainer();
    container.SetMode(mode);
    container.SetLevel(level);
    return container;
}

// Points standard output at /dev/null for its scope.
class StdoutToNull {
public:
    StdoutToNull() {
        std::fflush(stdout);
        mSaved = dup(1);
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToNull() {
        std::fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
    }

private:
    int mSaved;
};

void BM_Log_FilteredOut(benchmark::State& state) {
    Log(hx::Log2Debug, hx::LogError);
    int i = 0;
    for (auto _ : state) HX_LOG(hx::LogVerbose) << "value " << ++i << std::endl;
}
BENCHMARK(BM_Log_FilteredOut);

void BM_Log_CountedOnly(benchmark::State& state) {
    Log(hx::Log2Debug, hx::LogError);
    int i = 0;
    for (auto _ : state) HX_LOG(hx::LogError) << "value " << ++i << std::endl;
}
BENCHMARK(BM_Log_CountedOnly);

void BM_Log_ToConsole(benchmark::State& state) {
    StdoutToNull quiet;
    Log(hx::Log2Console, hx::LogError);
    int i = 0;
    for (auto _ : state) HX_LOG(hx::LogError) << "value " << ++i << std::endl;
    Log(hx::Log2Debug, hx::LogError);
}
BENCHMARK(BM_Log_ToConsole);

void fprintfLine(std::FILE* out, int count, int value) {
    std::fprintf(out, "LogError:%d: %s: %d: P-T: $%lx-$%lx : value %d\n", count, __FILE__, __LINE__,
                 static_cast<unsigned long>(getpid()), static_cast<unsigned long>(pthread_self()), value);
}

void BM_Fprintf_DevNull(benchmark::State& state) {
    std::FILE* out = std::fopen("/dev/null", "w");
    int i = 0;
    for (auto _ : state) {
        fprintfLine(out, i, i + 1);
        ++i;
    }
    std::fclose(out);
}
BENCHMARK(BM_Fprintf_DevNull);

void BM_Fprintf_DevNull_Flushed(benchmark::State& state) {
    std::FILE* out = std::fopen("/dev/null", "w");
    int i = 0;
    for (auto _ : state) {
        fprintfLine(out, i, i + 1);
        ++i;
        std::fflush(out);
    }
    std::fclose(out);
}
BENCHMARK(BM_Fprintf_DevNull_Flushed);

}  // namespace
