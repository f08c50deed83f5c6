#pragma once
// Every wait of a benchmark is bounded: a wait that has not seen what it
// waits for within kWaitBound throws WaitTimedOut naming it, and the
// benchmark's row fails with that reason (State::SkipWithError) while the
// program goes on with its next row. A benchmark that could wait for ever
// would hide the figure it exists for, and the event that never came.
//
// Rows fail rather than the program end because BENCHMARK is registered
// again below: in a file that includes this header (directly or through
// the shared bench headers) every BENCHMARK(fn) runs fn inside
// FailOnTimeout, under the same name.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

// Generous: the programs run on a busy machine; the bound only ends a hang.
constexpr std::chrono::seconds kWaitBound{60};

struct WaitTimedOut : std::runtime_error {
    explicit WaitTimedOut(const std::string& what)
        : std::runtime_error("timed out after " + std::to_string(kWaitBound.count()) + " s waiting for " + what) {}
};

inline std::chrono::steady_clock::time_point WaitDeadline() { return std::chrono::steady_clock::now() + kWaitBound; }

// Polls pred every millisecond until it holds.
template <class Pred>
void WaitUntil(Pred pred, const char* what) {
    const auto deadline = WaitDeadline();
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) throw WaitTimedOut(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits on cv (with g held) until pred holds.
template <class Pred>
void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& g, Pred pred, const char* what) {
    if (!cv.wait_until(g, WaitDeadline(), pred)) throw WaitTimedOut(what);
}

// Spins until value is expected, reading the clock only every few thousand
// turns so that the spin's own cost stays that of the load.
inline void SpinUntil(const std::atomic<long>& value, long expected, const char* what = "a hand-off to arrive") {
    if (value.load(std::memory_order_acquire) == expected) return;
    const auto deadline = WaitDeadline();
    for (unsigned turn = 1;; ++turn) {
        if (value.load(std::memory_order_acquire) == expected) return;
        if ((turn & 0xFFF) == 0 && std::chrono::steady_clock::now() > deadline) throw WaitTimedOut(what);
    }
}

// Bounds a loop that turns until what it waits for has come (a pump, a
// receive that does not block): Check() on every turn reads the clock only
// every few thousand turns, the first such read starting the bound, so that
// a loop that ends sooner costs one counter.
class TurnBound {
public:
    explicit TurnBound(const char* what) : mWhat(what) {}
    void Check() {
        if ((++mTurns & 0xFFF) != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (mTurns == 0x1000)
            mDeadline = now + kWaitBound;
        else if (now > mDeadline)
            throw WaitTimedOut(mWhat);
    }

private:
    const char* mWhat;
    unsigned long mTurns = 0;
    std::chrono::steady_clock::time_point mDeadline;
};

// A blocking receive on fd gives up after the bound (it fails with EAGAIN)
// instead of waiting for ever; no cost per call.
inline void BoundReceives(int fd) {
    timeval bound{};
    bound.tv_sec = static_cast<time_t>(kWaitBound.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

template <void (*Fn)(benchmark::State&)>
void FailOnTimeout(benchmark::State& state) {
    try {
        Fn(state);
    } catch (const WaitTimedOut& e) {
        state.SkipWithError(e.what());
    }
}

// Registers a case and its anchor in turns, `turns` runs each under one
// name per side, each run set up by its side's configure (Unit, Arg,
// MinTime...), so that a slow spell of the machine falls on both sides
// alike; the report reads each side at the median of its runs. For a
// static initializer.
template <void (*Case)(benchmark::State&), void (*Anchor)(benchmark::State&), class ConfigureCase,
          class ConfigureAnchor>
int RegisterTurns(const char* caseName, const char* anchorName, int turns, ConfigureCase configureCase,
                  ConfigureAnchor configureAnchor) {
    for (int turn = 0; turn < turns; ++turn) {
        configureCase(benchmark::RegisterBenchmark(caseName, FailOnTimeout<Case>));
        configureAnchor(benchmark::RegisterBenchmark(anchorName, FailOnTimeout<Anchor>));
    }
    return 0;
}

// Both sides set up alike.
template <void (*Case)(benchmark::State&), void (*Anchor)(benchmark::State&), class Configure>
int RegisterTurns(const char* caseName, const char* anchorName, int turns, Configure configure) {
    return RegisterTurns<Case, Anchor>(caseName, anchorName, turns, configure, configure);
}

}  // namespace bench

#undef BENCHMARK
#define BENCHMARK(...)                                     \
    BENCHMARK_PRIVATE_DECLARE(_benchmark_) =               \
        (::benchmark::internal::RegisterBenchmarkInternal( \
            new ::benchmark::internal::FunctionBenchmark(#__VA_ARGS__, ::bench::FailOnTimeout<__VA_ARGS__>)))
