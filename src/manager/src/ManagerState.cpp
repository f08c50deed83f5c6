/*
 * Keeps the start count and the command line in atomics, so that the getters read them without a
 * lock. The mutex joins each test of the count and its change into one step.
 */
#include "ManagerState.h"

#include <atomic>
#include <mutex>

namespace hx {

const char* const BUILD_NUMBER = "2438";
const char* const SOURCE_REVISION_NUMBER = "30000";

namespace {
std::atomic<long> g_startCount{0};
std::atomic<int> g_argc{0};
std::atomic<char**> g_argv{nullptr};
std::mutex g_stateMutex;
}  // namespace

bool IsManagerInitialized() { return g_startCount.load(std::memory_order_acquire) != 0; }

int GetArgc() { return g_argc.load(std::memory_order_acquire); }

char** GetArgv() { return g_argv.load(std::memory_order_acquire); }

namespace detail {

long CountManagerStart(int argc, char** argv) {
    std::lock_guard<std::mutex> guard(g_stateMutex);
    // The count is 0 again after the last release, so the next first start replaces the stored
    // command line.
    if (g_startCount.load(std::memory_order_acquire) == 0) {
        g_argc.store(argv ? argc : 0, std::memory_order_release);
        g_argv.store(argv, std::memory_order_release);
    }
    return g_startCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

long CountManagerRelease() {
    std::lock_guard<std::mutex> guard(g_stateMutex);
    long count = g_startCount.load(std::memory_order_acquire);
    // The last release returns 0 too, so callers test IsManagerInitialized first.
    if (count == 0) return 0;
    return g_startCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

}  // namespace detail
}  // namespace hx
