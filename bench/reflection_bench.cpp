// Reflection records on the value path: fetching a built record (one acquire
// load, no lock) on 1 and 8 threads beside a function-local static (goal:
// within 10 x on both), and a call dispatched through its method record, with
// its two
// arguments read from a message, beside a direct virtual call with the same
// values.
//
// Pairs and goals (read by scripts/bench --report):
// | case                   | anchor                   | measure | goal  |
// | BM_GetStaticTypeInfo/* | BM_FunctionLocalStatic/* | time    | <= 10 |
// | BM_InvokeThroughRecord | BM_DirectVirtualCall     | time    | -     |

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/serialization/reflection/RecordingMessage.h"
#include "reflection/Reflection.h"

namespace sl {

class BenchTarget : public IExternizable {
    SL_REFLECTED_CLASS()
    virtual void Set(const std::string& key, int value) {
        mLength += key.size();
        mSum += value;
    }
    std::size_t mLength = 0;
    long mSum = 0;
};

}  // namespace sl

SL_REFLECTION_BEGIN(sl::BenchTarget, sl::IExternizable, nullptr)
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, Set);
SL_REFLECTION_END()

namespace {

// Serves the same two arguments to every call.
class ReplayMessage : public sl_test::RecordingMessage {
public:
    void ReadString(std::string& v) override { v = "public:misc:Name"; }
    void ReadSignedInt(std::int32_t& v) override { v = 42; }
};

const std::vector<int>& LocalStatic() {
    static const std::vector<int> value{1, 2, 3};
    return value;
}

void BM_GetStaticTypeInfo(benchmark::State& state) {
    sl::RpcProperty<std::vector<int>>::GetStaticTypeInfo();
    for (auto _ : state) benchmark::DoNotOptimize(sl::RpcProperty<std::vector<int>>::GetStaticTypeInfo());
}
BENCHMARK(BM_GetStaticTypeInfo)->Threads(1)->Threads(8);

void BM_FunctionLocalStatic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(&LocalStatic());
}
BENCHMARK(BM_FunctionLocalStatic)->Threads(1)->Threads(8);

void BM_InvokeThroughRecord(benchmark::State& state) {
    hx::smart_ptr::Ptr<sl::BenchTarget> target(new sl::BenchTarget());
    const sl::MethodInfo* method = sl::BenchTarget::GetStaticTypeInfo()->GetMethod("Set");
    ReplayMessage message;
    for (auto _ : state) method->Invoke(target.get(), message);
    benchmark::DoNotOptimize(target->mSum);
}
BENCHMARK(BM_InvokeThroughRecord);

void BM_DirectVirtualCall(benchmark::State& state) {
    hx::smart_ptr::Ptr<sl::BenchTarget> target(new sl::BenchTarget());
    sl::BenchTarget* volatile object = target.get();
    for (auto _ : state) {
        std::string key = "public:misc:Name";
        int value = 42;
        benchmark::DoNotOptimize(key);
        object->Set(key, value);
    }
    benchmark::DoNotOptimize(target->mSum);
}
BENCHMARK(BM_DirectVirtualCall);

}  // namespace
