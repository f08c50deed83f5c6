// The re-post rule of the state objects' requests, on a probe class built
// on the pattern: at once on the worker thread, queued from other threads
// in the order made, the object kept alive while its request waits, and at
// once for an object without a worker thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "reflection/Reflection.h"
#include "StateObject.h"
#include "Threads.h"
#include "threading/ThreadObj.h"

namespace {

// What a probe's requests did, shared so that it outlives the probe.
struct RepostJournal {
    std::mutex mutex;
    std::vector<std::pair<int, unsigned long>> runs;  // request value and running thread
    bool destroyed = false;
};

class RepostProbe : public sl::IExternizable {
public:
    RepostProbe(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& worker, std::shared_ptr<RepostJournal> journal)
        : sl::IExternizable(worker), mJournal(std::move(journal)) {}
    RepostProbe() : mJournal(std::make_shared<RepostJournal>()) {}
    ~RepostProbe() override {
        disconnect_all();
        std::lock_guard<std::mutex> g(mJournal->mutex);
        mJournal->destroyed = true;
    }
    // A request on the pattern: re-post, then record.
    virtual void Request(int value) {
        if (state_object::Repost(this, &RepostProbe::Request, value)) return;
        std::lock_guard<std::mutex> g(mJournal->mutex);
        mJournal->runs.emplace_back(value, hx::threading::GetCurrentThreadId());
    }
    std::shared_ptr<RepostJournal> mJournal;
};

std::vector<int> RepostValues(RepostJournal& journal) {
    std::lock_guard<std::mutex> g(journal.mutex);
    std::vector<int> values;
    for (const auto& run : journal.runs) values.push_back(run.first);
    return values;
}

class StateObjectRepost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mWorker.Start(), 0); }
    void TearDown() override { mWorker.FinishThread(30000); }
    // Keeps the worker busy until release opens, so every call queued
    // meanwhile waits.
    void HoldWorker(hx_test::Gate& release) {
        auto blocked = std::make_shared<hx_test::Gate>();  // the worker may still leave it after we go on
        ASSERT_TRUE(mWorker.ScheduleOperation(hx_test::MakeCallBack([blocked, &release] {
            blocked->Open();
            release.Pass();
        })));
        blocked->Pass();
    }
    hx::threading::ThreadObj mWorker;
};

TEST_F(StateObjectRepost, OnTheWorkerARequestRunsBeforeItReturns) {
    auto journal = std::make_shared<RepostJournal>();
    RepostProbe probe(mWorker.GetDescription(), journal);
    ASSERT_TRUE(hx_test::RunOnThread(mWorker, [&] {
        probe.Request(1);
        EXPECT_EQ(RepostValues(*journal), std::vector<int>{1}) << "the request did not run at once";
    }));
}

TEST_F(StateObjectRepost, FromAnotherThreadItReturnsFirstAndRunsInOrderOnTheWorker) {
    hx_test::Gate release;
    HoldWorker(release);
    auto journal = std::make_shared<RepostJournal>();
    RepostProbe probe(mWorker.GetDescription(), journal);
    probe.Request(1);
    probe.Request(2);
    EXPECT_TRUE(RepostValues(*journal).empty()) << "the caller waited for the request";
    release.Open();
    ASSERT_TRUE(hx_test::RunOnThread(mWorker, [] {}));
    EXPECT_EQ(RepostValues(*journal), (std::vector<int>{1, 2}));
    std::lock_guard<std::mutex> g(journal->mutex);
    for (const auto& run : journal->runs) EXPECT_EQ(run.second, mWorker.GetThreadId());
}

TEST_F(StateObjectRepost, AnObjectLivesUntilItsWaitingRequestHasRun) {
    hx_test::Gate release;
    HoldWorker(release);
    auto journal = std::make_shared<RepostJournal>();
    hx::smart_ptr::Ptr<RepostProbe> probe(new RepostProbe(mWorker.GetDescription(), journal));
    probe->Request(7);
    probe = nullptr;  // the last outside reference
    {
        std::lock_guard<std::mutex> g(journal->mutex);
        EXPECT_FALSE(journal->destroyed);
    }
    release.Open();
    ASSERT_TRUE(hx_test::RunOnThread(mWorker, [] {}));
    std::lock_guard<std::mutex> g(journal->mutex);
    EXPECT_EQ(journal->runs.size(), 1u) << "the queued request was lost";
    EXPECT_TRUE(journal->destroyed) << "the object was never released";
}

TEST_F(StateObjectRepost, WithoutAWorkerOrWithAnEndedOneRequestsRunAtOnce) {
    RepostProbe bare;
    bare.Request(3);
    EXPECT_EQ(RepostValues(*bare.mJournal), std::vector<int>{3});

    hx::threading::ThreadObj ended;
    ASSERT_EQ(ended.Start(), 0);
    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> description = ended.GetDescription();
    ended.FinishThread(30000);
    auto journal = std::make_shared<RepostJournal>();
    RepostProbe late(description, journal);
    late.Request(4);
    ASSERT_EQ(RepostValues(*journal), std::vector<int>{4});
    EXPECT_EQ(journal->runs[0].second, hx::threading::GetCurrentThreadId());
}

TEST(StateObjectLocation, NamesPathAndLine) {
    EXPECT_EQ(state_object::Location("src/shared_app_elements/src/X", 42), "src/shared_app_elements/src/X: 42");
}

}  // namespace
