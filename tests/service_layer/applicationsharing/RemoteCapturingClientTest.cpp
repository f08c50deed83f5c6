// The remote capturing client without an RPC server behind it: its blocking
// requests end by their quiet 5000 ms wait, late answers are never taken
// for a later request, and the answers it does take are checked against the
// request. Answers are delivered by direct calls, on the waiting thread
// itself (as queued work of a thread object) or between the two halves of a
// request.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "LogCapture.h"
#include "remote_objects/SerializationContext.h"
#include "applicationsharing/RemoteCapturingPeer.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"
#include "RemoteCapturingFixtures.h"

namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::SharedBitmapReference;
using service_layer::RemoteSystemCapturingClient;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class ProbeClient : public RemoteSystemCapturingClient {
public:
    using RemoteSystemCapturingClient::ContentRequest;
    using RemoteSystemCapturingClient::ChangedRegionsRequest;
    using RemoteSystemCapturingClient::StartRemoteRequest;
    using RemoteSystemCapturingClient::Wait4RemoteResult;
    ~ProbeClient() override { disconnect_all(); }
    ChangedRegions Changed() {
        hx::threading::ReaderLock hold(this);
        return mChangedWindowRegions;
    }
    ContentPtr Content() {
        hx::threading::ReaderLock hold(this);
        return mRegionContent;
    }
    long Ticks() const { return mAnswerEvent->GetTicks(); }
};

// A request made on a thread object, with answers queued to the same thread
// so that they arrive while the request waits.
struct Caller {
    Ptr<ProbeClient> client;
    hx::Region region = hx::Region(hx::Rect(1, 1, 2, 2));
    bool result = false;
    Clock::time_point end;
    Clock::time_point queuedRan;

    void Ask(unsigned window) {
        result = client->GetChangedWindowRegion(region, window);
        end = Clock::now();
    }
    void Answer(RemoteSystemCapturingClient::ChangedRegions regions) { client->OnChangedWindowRegions(regions); }
    void Queued() { queuedRan = Clock::now(); }
};

class RemoteCapturingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl::SerializationContext::Init();
        mWorker.Start();
    }
    void TearDown() override { mWorker.FinishThread(10000); }

    hx::threading::ThreadObj mWorker;
};

TEST_F(RemoteCapturingClientTest, QuietWaitEndsTheRequestAndItsLateAnswerIsDiscarded) {
    Ptr<ProbeClient> client(new ProbeClient);
    EXPECT_FALSE(client->GetObjectName().empty());
    hx::Region out(hx::Rect(1, 2, 3, 4));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(client->GetChangedWindowRegion(out, 7));
    EXPECT_GE(MsSince(start), 4900);
    EXPECT_EQ(out, hx::Region(hx::Rect(1, 2, 3, 4)));
    EXPECT_EQ(client->GetAnswerResult(), hx::sl_TimeOut);
    EXPECT_EQ(static_cast<int>(client->GetAnswerResult()), 0x20001);
    EXPECT_EQ(client->Ticks(), 0);

    // The next request of the same kind: the timed-out request's answer
    // arrives first and is discarded, then its own is taken.
    const hx::Region late(hx::Rect(0, 0, 1, 1)), own(hx::Rect(0, 0, 96, 48));
    client->StartRemoteRequest(ProbeClient::ChangedRegionsRequest);
    client->OnChangedWindowRegions({{7, late}});
    EXPECT_TRUE(client->Changed().empty());
    client->OnChangedWindowRegions({{7, own}});
    EXPECT_EQ(client->Wait4RemoteResult(), hx::NoError);
    EXPECT_EQ(client->Changed().at(7), own);

    // An answer with no request open changes nothing.
    client->OnChangedWindowRegions({{7, late}});
    EXPECT_EQ(client->Changed().at(7), own);
    EXPECT_EQ(client->Ticks(), 0);
}

TEST_F(RemoteCapturingClientTest, AnswerCountsOnlyWithExactlyOneEntryForTheAskedWindow) {
    const hx::Region r(hx::Rect(0, 0, 48, 48));
    const struct {
        const char* name;
        RemoteSystemCapturingClient::ChangedRegions answer;
        bool result;
        hx::Region out;
    } cases[] = {
        {"one entry", {{7, r}}, true, r},
        {"one empty entry", {{7, hx::Region()}}, true, hx::Region()},
        {"no entry", {}, false, hx::Region(hx::Rect(1, 1, 2, 2))},
        {"two entries", {{7, r}, {8, r}}, false, hx::Region(hx::Rect(1, 1, 2, 2))},
        {"another window", {{8, r}}, false, hx::Region(hx::Rect(1, 1, 2, 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Caller caller;
        caller.client = new ProbeClient;
        Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        mWorker.Execute(&caller, &Caller::Ask, 7u, done);
        mWorker.Execute(&caller, &Caller::Answer, c.answer);
        ASSERT_TRUE(remote_test::Finished(done, 20000));
        EXPECT_EQ(caller.result, c.result);
        EXPECT_EQ(caller.region, c.out);
        // A wait the answer did not end gives up with the time-out.
        EXPECT_EQ(caller.client->GetAnswerResult(), hx::NoError) << "the answer did not end the wait";
    }
}

TEST_F(RemoteCapturingClientTest, QueuedWorkOfTheCallerRestartsTheWait) {
    Caller caller;
    caller.client = new ProbeClient;
    Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
    const Clock::time_point start = Clock::now();
    mWorker.Execute(&caller, &Caller::Ask, 7u, done);
    // Timing only: the queued call is meant to land in the middle of the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    mWorker.Execute(&caller, &Caller::Queued);
    ASSERT_TRUE(remote_test::Finished(done, 30000));
    EXPECT_FALSE(caller.result);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(caller.end - caller.queuedRan).count(), 4900);
    EXPECT_GE(MsSince(start), 6300);
    EXPECT_EQ(caller.client->GetAnswerResult(), hx::sl_TimeOut);
}

TEST_F(RemoteCapturingClientTest, WaitWithoutOpenRequestEndsAtOnce) {
    Ptr<ProbeClient> client(new ProbeClient);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client->Wait4RemoteResult(), hx::NoError);
    // Nothing could end a wait without a request but its whole bound, the
    // quiet wait's 5 s.
    EXPECT_LT(MsSince(start), 5000);
}

TEST_F(RemoteCapturingClientTest, ContentAnswerNeedsItsSharedMemory) {
    remote_test::InProcessBlocks blocks;
    Ptr<ProbeClient> client(new ProbeClient);
    // A buffer without block (as a refused description leaves it) is dropped.
    hx_test::LogCapture log(hx::LogError);
    client->StartRemoteRequest(ProbeClient::ContentRequest);
    client->OnWindowRegionContent(RemoteSystemCapturingClient::ContentPtr(new SharedBitmapReference));
    EXPECT_TRUE(log.WaitFor("dropped a region content without shared memory"));
    EXPECT_EQ(client->Ticks(), 1);
    // A changed-region answer does not answer a content request.
    client->OnChangedWindowRegions({{7, hx::Region()}});
    EXPECT_EQ(client->Ticks(), 1);
    RemoteSystemCapturingClient::ContentPtr buffer(new SharedBitmapReference(64, 64, false));
    ASSERT_TRUE(buffer->HasBlock());
    client->OnWindowRegionContent(buffer);
    EXPECT_EQ(client->Wait4RemoteResult(), hx::NoError);
    EXPECT_EQ(client->Content(), buffer);
    EXPECT_TRUE(client->Changed().empty());
}

TEST_F(RemoteCapturingClientTest, RegionsAreMirroredLocally) {
    Ptr<RemoteSystemCapturingClient> client(new RemoteSystemCapturingClient);
    EXPECT_FALSE(client->HasCapturingRegion(0xFFFFFFFEu));
    client->RegisterCapturingRegion(0xFFFFFFFEu, hx::Region(hx::Rect(0, 0, 10, 10)));
    client->RegisterCapturingRegion(0xFFFFFFFEu, hx::Region(hx::Rect(0, 0, 20, 10)));
    client->RegisterCapturingRegion(4, hx::Region());
    EXPECT_TRUE(client->HasCapturingRegion(0xFFFFFFFEu));
    EXPECT_TRUE(client->HasCapturingRegion(4));
    client->ResetCapturingRegion(4);
    EXPECT_FALSE(client->HasCapturingRegion(4));
    EXPECT_TRUE(client->HasCapturingRegion(0xFFFFFFFEu));
    client->ResetCapturingRegions();
    EXPECT_FALSE(client->HasCapturingRegion(0xFFFFFFFEu));
    client->TriggerCapturing();
    client->ResetChangedWindowRegion(hx::Region(hx::Rect(0, 0, 1, 1)), 4);

    EXPECT_EQ(client->GetNumberDebugScreens(), 0u);
    EXPECT_TRUE(client->HasAccessibleMonitors());
    std::ostringstream text;
    client->operator<<(text);
    EXPECT_NE(text.str().find("SystemCapturing::operator << not yet implemented!"), std::string::npos);
    EXPECT_EQ(text.str().back(), '!');
}

}  // namespace
