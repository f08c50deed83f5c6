// The per-thread serialization context lookup on its common path, beside a
// plain thread_local read and pthread_getspecific; object names from the
// shared generator, beside snprintf of the same text under a mutex. On 1
// and 8 threads.
//
// Pairs and goals (read by scripts/bench --report):
// | case                         | anchor                  | measure | goal |
// | BM_GetSerializationContext/* | BM_ThreadLocalRead/*    | time    | -    |
// | BM_GetSerializationContext/* | BM_PthreadGetSpecific/* | time    | -    |
// | BM_GetNewObjName/*           | BM_SnprintfUnderMutex/* | time    | -    |

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "threading/ThreadInfo.h"

namespace {

// The registry runs for the whole program, so every thread's first lookup
// registers it and the rest take the common path.
const bool gStarted = (sl::SerializationContext::Init(), true);

thread_local int tValue = 0;
pthread_key_t gKey;
std::once_flag gKeyOnce;

void BM_GetSerializationContext(benchmark::State& state) {
    benchmark::DoNotOptimize(gStarted);
    for (auto _ : state) benchmark::DoNotOptimize(sl::SerializationContext::GetSerializationContext());
}
BENCHMARK(BM_GetSerializationContext)->Threads(1)->Threads(8);

void BM_ThreadLocalRead(benchmark::State& state) {
    for (auto _ : state) {
        int* value = &tValue;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ThreadLocalRead)->Threads(1)->Threads(8);

void BM_PthreadGetSpecific(benchmark::State& state) {
    std::call_once(gKeyOnce, [] { pthread_key_create(&gKey, nullptr); });
    pthread_setspecific(gKey, &tValue);
    for (auto _ : state) benchmark::DoNotOptimize(pthread_getspecific(gKey));
}
BENCHMARK(BM_PthreadGetSpecific)->Threads(1)->Threads(8);

void BM_GetNewObjName(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sl::RPC_Server::GetNewObjName("s"));
}
BENCHMARK(BM_GetNewObjName)->Threads(1)->Threads(8);

// The anchor: one counter under a mutex, formatted by snprintf.
void BM_SnprintfUnderMutex(benchmark::State& state) {
    static std::mutex lock;
    static unsigned long counter = 0;
    const unsigned long processId = static_cast<unsigned long>(hx::threading::GetCurrentProcessID());
    for (auto _ : state) {
        char buffer[64];
        {
            std::lock_guard<std::mutex> guard(lock);
            std::snprintf(buffer, sizeof buffer, "%s%lx_%lx", "s", processId, counter++);
        }
        benchmark::DoNotOptimize(std::string(buffer));
    }
}
BENCHMARK(BM_SnprintfUnderMutex)->Threads(1)->Threads(8);

}  // namespace
