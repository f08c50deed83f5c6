// The remote capturing server driven by direct calls (no RPC server exists):
// requests move to its thread and run there in order; the first accepted
// subscription builds the list and the engine; the content buffer grows
// and never shrinks; only the bound local peer may create, subscribe,
// request and destroy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "LogCapture.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "Threads.h"
#include "XServer.h"
#include "applicationsharing/RemoteCapturingPeer.h"
#include "applicationsharing/RemoteSystemCapturingServer.h"
#include "RemoteCapturingFixtures.h"

namespace {

using hx::smart_ptr::Ptr;
using remote_test::EngineLog;
using remote_test::FakeEngine;
using remote_test::ProbeServer;
using service_layer::RemoteCapturingPeer;
using service_layer::RemoteSystemCapturingServer;

// The channel that SetUp binds as the peer, so its subscriptions and requests are accepted.
// kStranger is not bound by any test here, and its calls are expected to be refused with a log
// line that names channel 5.
constexpr std::int32_t kPeer = 3;
constexpr std::int32_t kStranger = 5;

// The calls of one block come over channel (as a dispatched call would).
class FromChannel {
public:
    explicit FromChannel(std::int32_t channel) : mContext(sl::SerializationContext::GetSerializationContext()) {
        // The server takes the caller's channel from this stack, as the "from channel 5" log texts
        // show. With nothing pushed, a call counts as made by this process itself, which is how
        // several tests below issue requests without a bound channel.
        mContext->mRequestingChannelStack.push_back(channel);
    }
    // Takes off the entry the constructor pushed. An entry left behind would make later direct
    // calls look as if they came from that channel.
    ~FromChannel() { mContext->mRequestingChannelStack.pop_back(); }

private:
    sl::SerializationContext* mContext;
};

// The calls of one block run for rpc (as inside an incoming call).
class ForServer {
public:
    explicit ForServer(const Ptr<sl::RPC_Server>& rpc) : mContext(sl::SerializationContext::GetSerializationContext()) {
        // Create looks for the current RPC server and returns null when there is none, so tests
        // that call Create keep one of these alive around the call.
        mContext->PushCurrentRPC_Server(rpc, false);
    }
    ~ForServer() { mContext->mRpcServerStack.pop_back(); }

private:
    sl::SerializationContext* mContext;
};

// Each test gets a fresh RPC server and a peer bound to channel 3. The servers under test are
// locals of the test body, so they are released before TearDown destroys the RPC server.
class RemoteCapturingServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    void SetUp() override {
        sl::SerializationContext::Init();
        // The test process plays the peer as well, hence its own process id beside the channel.
        RemoteCapturingPeer::Bind(kPeer, ::getpid());
        mRpc = sl::RPC_Server::Create("capture_test", false, false);
    }
    void TearDown() override {
        sl::RPC_Server::Destroy(mRpc);
        // The binding is static and would otherwise carry over into the next test.
        RemoteCapturingPeer::Unbind();
    }

    Ptr<sl::RPC_Server> mRpc;
};

TEST_F(RemoteCapturingServerTest, RequestsRunOnTheServerThreadInArrivalOrder) {
    // Declared before the server because the engine keeps a reference to it: locals go in reverse
    // order, so the log is still there when the server releases the engine.
    EngineLog log;
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    FakeEngine* engine = new FakeEngine(log);
    // Has to come before the subscription, which builds an engine of its own when it finds none.
    // With one set it still builds the window list, which is checked next.
    server->SetEngine(engine);
    server->OnEventSubscribedByPeer(kPeer, true);
    const void* list = server->WindowList();
    ASSERT_NE(list, nullptr);
    {
        FromChannel peer(kPeer);
        server->RequestTriggerCapturing();
        server->RequestRegisterCapturingRegion(4, hx::Region(hx::Rect(0, 0, 8, 8)));
        // Window 5 is named twice on purpose. The engine is asked for each entry, giving three
        // calls, while the answer is a map by window and so holds two regions.
        server->RequestChangedWindowRegions({5, 3, 5});
        server->RequestResetChangedWindowRegion(hx::Region(hx::Rect(0, 0, 1, 1)), 4);
        server->RequestResetCapturingRegion(4);
        server->RequestResetCapturingRegions();
    }
    // The requests above only queue work. Without this wait the log and the answers could be read
    // before the server's thread has run them.
    ASSERT_TRUE(server->Drain());
    const std::vector<remote_test::EngineCall> calls = log.Calls();
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call.name + ":" + std::to_string(call.window));
        // No engine call may run on the calling thread, and the next check ties the calls to one
        // single thread, since the engine is not meant to be entered from several.
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.front().thread);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"TriggerCapturing:0", "RegisterCapturingRegion:4",
                                               "GetChangedWindowRegion:5", "GetChangedWindowRegion:3",
                                               "GetChangedWindowRegion:5", "ResetChangedWindowRegion:4",
                                               "ResetCapturingRegion:4", "ResetCapturingRegions:0"}));
    const auto answers = server->ChangedAnswers();
    ASSERT_EQ(answers.size(), 1u);
    // FakeEngine reports a strip as wide as the window id, so window 3 must give 0,0,3,1 and
    // window 5 must give 0,0,5,1. A region filed under the wrong window would show by its width.
    ASSERT_EQ(answers[0].size(), 2u);
    EXPECT_EQ(answers[0].at(3), hx::Region(hx::Rect(0, 0, 3, 1)));
    EXPECT_EQ(answers[0].at(5), hx::Region(hx::Rect(0, 0, 5, 1)));

    // A second subscription builds nothing more.
    server->OnEventSubscribedByPeer(kPeer, true);
    EXPECT_EQ(server->WindowList(), list);
    EXPECT_EQ(server->Engine(), engine);
    EXPECT_EQ(log.engines, 1);
}

// Unlike the other subscription tests no engine is set here, so the server has to build a real
// one. The second subscription must keep that same object.
TEST_F(RemoteCapturingServerTest, FirstSubscriptionBuildsTheEngineOnce) {
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    EXPECT_EQ(server->Engine(), nullptr);
    server->OnEventSubscribedByPeer(kPeer, true);
    service_layer::SystemCapturing* engine = server->Engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(server->GetNumberSubscribers(), 1);
    server->OnEventSubscribedByPeer(kPeer, true);
    EXPECT_EQ(server->Engine(), engine);
}

TEST_F(RemoteCapturingServerTest, RequestsBeforeAnySubscriptionAreAnsweredEmpty) {
    // Even the empty content answer carries a buffer in named shared memory, so the block provider
    // is needed although no picture is taken.
    remote_test::InProcessBlocks blocks;
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    server->RequestChangedWindowRegions({1, 2});
    server->RequestWindowRegionContent(hx::Region(hx::Rect(0, 0, 5, 5)), 1, 0, true);
    server->RequestTriggerCapturing();
    ASSERT_TRUE(server->Drain());
    const auto changed = server->ChangedAnswers();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(changed[0].empty());
    const auto content = server->ContentAnswers();
    ASSERT_EQ(content.size(), 1u);
    ASSERT_TRUE(content[0]);
    // With no engine the picture counts as 0 x 0, and the buffer margin of 64 alone gives 0 + 64 =
    // 64 on both sides. The empty clipping tells the receiver that no part of it holds content.
    EXPECT_EQ(content[0]->GetWidth(), 64);
    EXPECT_EQ(content[0]->GetHeight(), 64);
    EXPECT_TRUE(content[0]->GetClipping().IsEmpty());
}

TEST_F(RemoteCapturingServerTest, ContentBufferGrowsByTheMarginAndNeverShrinks) {
    remote_test::InProcessBlocks blocks;
    EngineLog log;
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    FakeEngine* engine = new FakeEngine(log);
    server->SetEngine(engine);
    const hx::Region clip(hx::Rect(10, 10, 30, 20));
    // Each row is a picture and the buffer expected after it. 100 x 50 needs 100 + 64 = 164 by 50
    // + 64 = 114. 150 x 100 fits into that, so the buffer stays. 200 is wider than 164, so a new
    // one of 200 + 64 = 264 by 114 is made. The two smaller pictures that follow keep it.
    const struct {
        int w, h;
        int bufferW, bufferH;
        bool newBuffer;
    } steps[] = {
        {100, 50, 164, 114, true}, {150, 100, 164, 114, false}, {200, 50, 264, 114, true},
        {120, 40, 264, 114, false}, {0, 0, 264, 114, false},
    };
    // Starts null, so the first buffer counts as new. Later it keeps the previous buffer alive, so
    // a new one cannot land on the same address and pass for the old one.
    RemoteSystemCapturingServer::ContentPtr last;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        engine->SetPicture(s.w, s.h, clip);
        server->RequestWindowRegionContent(hx::Region(), 9, 0, true);
        ASSERT_TRUE(server->Drain());
        // Answers pile up over the steps, so the newest is the last one.
        const RemoteSystemCapturingServer::ContentPtr buffer = server->ContentAnswers().back();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer, server->Buffer());
        EXPECT_EQ(buffer->GetWidth(), s.bufferW);
        EXPECT_EQ(buffer->GetHeight(), s.bufferH);
        EXPECT_EQ(buffer.get() != last.get(), s.newBuffer);
        // The pixel checked is x 12, y 15, inside the clipping, where FakeEngine wrote 0x000F000C.
        // In the first step the picture has it at index 15 * 100 + 12 = 1512 and the buffer at 15
        // * 164 + 12 = 2472, so rows must be copied by the buffer's width.
        if (s.w > 0) {
            EXPECT_EQ(buffer->GetClipping(), clip);
            // The box of the clipping is copied to the same place.
            EXPECT_EQ(buffer->GetPixels()[15 * s.bufferW + 12], 0x00010000u * 15 + 12);
        } else {
            // The engine still hands out the old clip with its 0 x 0 picture. The server has to
            // clear the clipping, or the receiver would take leftover pixels in the reused buffer
            // for new content.
            EXPECT_TRUE(buffer->GetClipping().IsEmpty());
        }
        last = buffer;
    }
}

TEST_F(RemoteCapturingServerTest, WithoutNamedSharedMemoryTheContentIsAnsweredEmpty) {
    EngineLog log;
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    FakeEngine* engine = new FakeEngine(log);
    server->SetEngine(engine);
    engine->SetPicture(10, 10, hx::Region(hx::Rect(0, 0, 10, 10)));
    // Must exist before the request is queued, as the errors are logged from the server's thread.
    // No InProcessBlocks is set up here, so creating the buffer fails.
    hx_test::LogCapture capture(hx::LogError);
    server->RequestWindowRegionContent(hx::Region(), 9, 0, true);
    ASSERT_TRUE(server->Drain());
    EXPECT_TRUE(capture.WaitFor("SVR4 SharedMemory is not named"));
    EXPECT_TRUE(capture.WaitFor("no shared memory for the content of window 9"));
    const auto content = server->ContentAnswers();
    ASSERT_EQ(content.size(), 1u);
    // The request is answered even so, with a null pointer rather than a 64 x 64 buffer, and the
    // server keeps no half-made buffer for the next request.
    EXPECT_FALSE(content[0]);
    EXPECT_FALSE(server->Buffer());
}

// An engine whose first pass waits until the test lets it go.
class HeldEngine : public FakeEngine {
public:
    HeldEngine(EngineLog& log, hx_test::Gate& gate) : FakeEngine(log), mGate(gate) {}
    void TriggerCapturing() override {
        // Logged before the wait, so the call is on record while the server's thread stands at the
        // gate and the later requests pile up behind it.
        FakeEngine::TriggerCapturing();
        mGate.Pass();
    }

private:
    hx_test::Gate& mGate;
};

TEST_F(RemoteCapturingServerTest, QueuedRequestsNeverReachAReleasedEngine) {
    EngineLog log;
    hx_test::Gate gate;
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    server->SetEngine(new HeldEngine(log, gate));
    server->RequestTriggerCapturing();
    for (unsigned i = 0; i < 20; ++i) server->RequestChangedWindowRegions({i});
    // Dropping the last reference runs the destructor, which waits for the server's thread to end.
    // That thread may be held at the gate, so the release goes to a thread of its own and this one
    // stays free to open the gate.
    std::thread release([&server] { server = nullptr; });
    gate.Open();
    release.join();
    EXPECT_FALSE(log.alive);
    const auto calls = log.Calls();
    ASSERT_FALSE(calls.empty());
    // How many of the 20 queued requests still run depends on timing, so their number is not
    // checked. Each one that did reach the engine must have found it alive.
    for (const auto& call : calls) EXPECT_TRUE(call.engineAlive) << call.name << " " << call.window;
}

TEST_F(RemoteCapturingServerTest, CreateFindsTheServerRegisteredUnderTheName) {
    EXPECT_EQ(RemoteSystemCapturingServer::Create("alone"), nullptr);  // no current RPC server
    ForServer current(mRpc);
    service_layer::RemoteSystemCapturingRMI* first = RemoteSystemCapturingServer::Create("client1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetObjectName(), "client1");
    EXPECT_EQ(RemoteSystemCapturingServer::Create("client1"), first);
    service_layer::RemoteSystemCapturingRMI* second = RemoteSystemCapturingServer::Create("client2");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);

    // Create returns a plain pointer and the server lives by its own reference to itself. The test
    // takes another one so that the object can still be looked at after Destroy.
    Ptr<RemoteSystemCapturingServer> held(dynamic_cast<RemoteSystemCapturingServer*>(first));
    EXPECT_EQ(held->GetRefCount(), 2);  // the test and the server itself
    held->Destroy();
    EXPECT_EQ(held->GetRefCount(), 1);
    // The test holds no reference to the second server, so this gives up the server's own one and
    // the pointer must not be used afterwards.
    dynamic_cast<RemoteSystemCapturingServer*>(second)->Destroy();
}

TEST_F(RemoteCapturingServerTest, OnlyTheBoundPeerIsServed) {
    ForServer current(mRpc);
    hx_test::LogCapture capture(hx::LogError);
    {
        FromChannel stranger(kStranger);
        EXPECT_EQ(RemoteSystemCapturingServer::Create("client"), nullptr);
    }
    EXPECT_TRUE(capture.WaitFor("refused Create from channel 5"));

    RemoteSystemCapturingServer* made = nullptr;
    {
        FromChannel peer(kPeer);
        made = dynamic_cast<RemoteSystemCapturingServer*>(RemoteSystemCapturingServer::Create("client"));
    }
    ASSERT_NE(made, nullptr);
    Ptr<RemoteSystemCapturingServer> server(made);

    // Subscriptions and requests of a stranger do nothing.
    server->OnEventSubscribedByPeer(kStranger, true);
    EXPECT_TRUE(capture.WaitFor("refused a subscription from channel 5"));
    // The refusal has to come before the subscriber is counted. A counted stranger could otherwise
    // keep the server going or end it by leaving.
    EXPECT_EQ(server->GetNumberSubscribers(), 0);
    {
        FromChannel stranger(kStranger);
        server->RequestTriggerCapturing();
        server->Destroy();
    }
    EXPECT_TRUE(capture.WaitFor("refused RequestTriggerCapturing from channel 5"));
    EXPECT_TRUE(capture.WaitFor("refused Destroy from channel 5"));
    // The count is still 2, the test's reference and the server's own, so the refused Destroy has
    // released nothing.
    EXPECT_EQ(server->GetRefCount(), 2);

    // The creating channel may destroy it.
    {
        FromChannel peer(kPeer);
        server->Destroy();
    }
    EXPECT_EQ(server->GetRefCount(), 1);

    // A server this process created is not the peer's to destroy.
    Ptr<RemoteSystemCapturingServer> own(
        dynamic_cast<RemoteSystemCapturingServer*>(RemoteSystemCapturingServer::Create("own")));
    // Made with no requesting channel on the stack, which marks it as this process's own. The
    // peer's Destroy therefore leaves the count at 2, and only the direct call after that block
    // releases it.
    ASSERT_TRUE(own);
    {
        FromChannel peer(kPeer);
        own->Destroy();
    }
    EXPECT_EQ(own->GetRefCount(), 2);
    own->Destroy();

    // With no peer bound nobody outside is served.
    RemoteCapturingPeer::Unbind();
    // The same channel was served above, so the refusal that follows comes from the missing
    // binding and not from the channel number.
    FromChannel peer(kPeer);
    EXPECT_EQ(RemoteSystemCapturingServer::Create("late"), nullptr);
}

TEST_F(RemoteCapturingServerTest, LastSubscriberGoneReleasesTheServer) {
    ForServer current(mRpc);
    Ptr<ProbeServer> server(new ProbeServer(mRpc, "capture"));
    EngineLog log;
    server->SetEngine(new FakeEngine(log));
    server->OnEventSubscribedByPeer(kPeer, true);
    // Created by "Create" the server would hold itself; a probe made here is
    // held only by the test, which the shutdown must not upset.
    server->OnShutDownChannels(kPeer, hx::sl_ConnectionClosed, false, false);
    EXPECT_EQ(server->GetNumberSubscribers(), 0);
    EXPECT_EQ(server->GetRefCount(), 1);

    RemoteSystemCapturingServer* made =
        dynamic_cast<RemoteSystemCapturingServer*>(RemoteSystemCapturingServer::Create("client"));
    ASSERT_NE(made, nullptr);
    Ptr<RemoteSystemCapturingServer> held(made);
    held->OnEventSubscribedByPeer(kPeer, true);
    // Subscribing adds no reference: the two are the test's and the server's own. Losing the only
    // subscriber then drops the server's own one, which takes the count from 2 to 1.
    EXPECT_EQ(held->GetRefCount(), 2);
    held->OnShutDownChannels(kPeer, hx::sl_ConnectionClosed, false, false);
    EXPECT_EQ(held->GetRefCount(), 1);
}

}  // namespace
