/*
 * Checks the context that holds what a thread is serializing right now: its current objects,
 * servers and requesting channels, and a pool of outgoing messages. Contexts exist between Init
 * and Exit. A thread object gets and loses its context through state notices, while a plain thread
 * gets one at its first lookup and keeps it until Exit. The first tests drive lookups and notices
 * from several threads and count the contexts; the later ones work on the stacks of the test
 * thread's own context. Fixture tests run inside Init and Exit, whereas the registry tests call
 * both themselves because they also look at the stopped state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "Threads.h"
#include "reflection/XmlMessage.h"
#include "threading/ThreadObj.h"

using hx::smart_ptr::Ptr;
using hx::threading::ThreadObj;
using sl::IExternizable;
using sl::SerializationContext;
using sl::ThreadSpecificSerializationContext;

namespace {

// Stand-ins for objects: only their addresses are used.
char gObjects[4];
// Valid for i from 0 to 3. The four results are distinct addresses with no object behind them, so
// they may be pushed and compared but must not be dereferenced.
const IExternizable* Obj(int i) { return reinterpret_cast<const IExternizable*>(&gObjects[i]); }

unsigned long Self() { return hx::threading::GetCurrentThreadId(); }

// Runs fn on t and fails the test if it did not run. A failed ASSERT leaves only this helper, not
// the calling test, so callers check the results they need themselves.
void RunOn(ThreadObj& t, std::function<void()> fn) {
    ASSERT_TRUE(hx_test::RunOnThread(t, std::move(fn))) << "thread did not run the call";
}

// A thread object whose body runs a function once and returns.
class BodyThread : public ThreadObj {
public:
    // The bodies in these tests capture locals by reference, so the thread has to be joined before
    // those locals go out of scope.
    explicit BodyThread(std::function<void()> body) : mBody(std::move(body)) {}
    int OnBeginThread() override {
        mBody();
        return 0;
    }

private:
    std::function<void()> mBody;
};

class SerializationContextTest : public ::testing::Test {
protected:
    // Init also gives the calling thread a context, so the test thread is already counted before
    // it looks anything up.
    void SetUp() override { SerializationContext::Init(); }
    void TearDown() override { SerializationContext::Exit(); }
};

}  // namespace

// ---- one context per thread ---------------------------------------------------

TEST_F(SerializationContextTest, ThreadObjectGetsItsContextAtStartAndLosesItAtEnd) {
    // Counts are compared with this starting value, so the test does not depend on how many
    // contexts exist already.
    const std::size_t before = ThreadSpecificSerializationContext::GetContextCount();
    std::size_t atStart = 0;
    SerializationContext* seen = nullptr;
    BodyThread thread([&] {
        // The start notice made the context before any lookup.
        atStart = ThreadSpecificSerializationContext::GetContextCount();
        seen = SerializationContext::GetSerializationContext();
        // The object is left on the stack on purpose: a context may end with entries still in it.
        seen->PushCurrentObject(Obj(0));
        EXPECT_EQ(SerializationContext::GetSerializationContext(), seen);
    });
    thread.Start();
    // Joining comes before the checks because the body writes atStart and seen without a lock.
    thread.Join(0);
    EXPECT_EQ(atStart, before + 1);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), before);
    // The context behind seen is gone by now, so only its address is compared.
    EXPECT_NE(SerializationContext::GetSerializationContext(), seen);
}

TEST_F(SerializationContextTest, PlainThreadGetsItsContextAtFirstLookupAndKeepsIt) {
    const std::size_t before = ThreadSpecificSerializationContext::GetContextCount();
    SerializationContext* first = nullptr;
    SerializationContext* second = nullptr;
    std::thread([&] {
        first = SerializationContext::GetSerializationContext();
        second = SerializationContext::GetSerializationContext();
    }).join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, SerializationContext::GetSerializationContext());
    // A plain thread sends no end notice: its context stays until Exit.
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), before + 1);
}

TEST_F(SerializationContextTest, NoticesReuseKnownContextsAndIgnoreStrangers) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    ASSERT_NE(context, nullptr);
    context->PushCurrentObject(Obj(1));
    const std::size_t count = ThreadSpecificSerializationContext::GetContextCount();

    // The calling thread already has a context. If this notice replaced it, the object pushed
    // above would be lost, so the stack size of 1 shows that it was kept.
    ThreadSpecificSerializationContext::ManageThreadStates(Self(), ThreadObj::STATE_RUNNING);
    EXPECT_EQ(SerializationContext::GetSerializationContext(), context);
    EXPECT_EQ(context->mObjectStack.size(), 1u);

    // An end notice for an id without a context, or in another state, changes nothing.
    unsigned long stranger = 0;
    // Asking for the thread id makes no context; only a lookup or a running notice does. The count
    // checked below confirms it.
    std::thread([&] { stranger = Self(); }).join();
    ThreadSpecificSerializationContext::ManageThreadStates(stranger + 1, ThreadObj::STATE_ENDED);
    ThreadSpecificSerializationContext::ManageThreadStates(Self(), ThreadObj::STATE_STARTED);
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), count);
    EXPECT_EQ(SerializationContext::GetSerializationContext(), context);

    // Contexts are keyed by the whole thread id: ids that agree in their low
    // 32 bits are still two threads.
    const unsigned long low = 0x12345678ul, high = low | (0x9ul << 32);
    ThreadSpecificSerializationContext::ManageThreadStates(low, ThreadObj::STATE_RUNNING);
    ThreadSpecificSerializationContext::ManageThreadStates(high, ThreadObj::STATE_RUNNING);
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), count + 2);
    EXPECT_EQ(SerializationContext::GetSerializationContext(), context);

    // An end notice naming a thread that is not the caller never frees that
    // thread's context under it.
    hx_test::Gate looked, ended;
    SerializationContext* other = nullptr;
    unsigned long otherId = 0;
    std::thread user([&] {
        otherId = Self();
        other = SerializationContext::GetSerializationContext();
        other->PushCurrentObject(Obj(2));
        looked.Open();
        ended.Pass();
        EXPECT_EQ(SerializationContext::GetSerializationContext(), other);
        EXPECT_EQ(other->mObjectStack.size(), 1u);
    });
    looked.Pass();
    // Sent from the test thread while the owner is still running. Freeing the context here would
    // leave the owner with a dangling pointer, so the owner must afterwards find the same context
    // with its one object.
    ThreadSpecificSerializationContext::ManageThreadStates(otherId, ThreadObj::STATE_ENDED);
    ended.Open();
    user.join();
}

// Here the thread sends the end notice for itself, which does free its context. The pointer the
// thread keeps for quick lookups has to be cleared with it.
TEST_F(SerializationContextTest, EndNoticeClearsTheEndingThreadsSlot) {
    std::thread([] {
        SerializationContext* context = SerializationContext::GetSerializationContext();
        context->PushCurrentObject(Obj(0));
        // Read after the first lookup, so it includes this thread's context and must drop by one.
        const std::size_t count = ThreadSpecificSerializationContext::GetContextCount();
        ThreadSpecificSerializationContext::ManageThreadStates(Self(), ThreadObj::STATE_ENDED);
        EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), count - 1);
        // A later lookup makes a new context instead of following the old slot.
        SerializationContext* fresh = SerializationContext::GetSerializationContext();
        ASSERT_NE(fresh, nullptr);
        // The new context may be allocated where the old one was, so the addresses say nothing.
        // The empty stack is what shows that it is new.
        EXPECT_TRUE(fresh->mObjectStack.empty());
    }).join();
}

TEST(SerializationContextRegistry, LookupsOutsideInitAndExitFindNone) {
    SerializationContext::Exit();  // stopped, whatever ran before
    EXPECT_EQ(SerializationContext::GetSerializationContext(), nullptr);
    // The static readers look the context up themselves and must cope with finding none. They then
    // answer as for empty stacks: no parent, no server, and channel -2.
    EXPECT_EQ(SerializationContext::GetCurrentParent(Obj(0)), nullptr);
    EXPECT_FALSE(SerializationContext::GetCurrentRPC_Server());
    EXPECT_EQ(SerializationContext::GetCurrentRequestingChannel(), -2);
    // Notices while stopped register nothing.
    ThreadSpecificSerializationContext::ManageThreadStates(Self(), ThreadObj::STATE_RUNNING);
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), 0u);

    SerializationContext::Init();
    SerializationContext* context = SerializationContext::GetSerializationContext();
    ASSERT_NE(context, nullptr);
    context->PushCurrentObject(Obj(0));
    SerializationContext::Init();  // a second start keeps the contexts
    EXPECT_EQ(SerializationContext::GetSerializationContext(), context);

    SerializationContext::Exit();
    EXPECT_EQ(SerializationContext::GetSerializationContext(), nullptr);
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), 0u);
    SerializationContext::Exit();  // a second stop finds nothing to do
}

// The worker keeps running across Exit and Init, so whatever it remembers about its context goes
// stale while it lives. The next lookup has to notice that and not return the destroyed one.
TEST(SerializationContextRegistry, ThreadRunningPastExitGetsAFreshContext) {
    SerializationContext::Init();
    ThreadObj worker;
    worker.Start();
    SerializationContext* before = nullptr;
    RunOn(worker, [&] {
        before = SerializationContext::GetSerializationContext();
        before->PushCurrentObject(Obj(3));
        // This entry and the object above mark the old context. If it came back after the restart,
        // the channel would read 7 instead of -2 and the object stack would not be empty.
        before->mRequestingChannelStack.push_back(7);
    });
    ASSERT_NE(before, nullptr);

    SerializationContext::Exit();
    // The worker already has a remembered context, yet while stopped it must get null, just like a
    // thread that never looked.
    RunOn(worker, [] { EXPECT_EQ(SerializationContext::GetSerializationContext(), nullptr); });

    SerializationContext::Init();
    RunOn(worker, [] {
        // Under AddressSanitizer any use of the destroyed context would fail here.
        SerializationContext* after = SerializationContext::GetSerializationContext();
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(after->mObjectStack.empty());
        EXPECT_EQ(after->GetRequestingChannel(), -2);
    });
    worker.FinishThread(0);
    SerializationContext::Exit();
}

// Thread objects add and remove contexts while four plain threads keep looking theirs up. A lookup
// must return the caller's own context throughout, whatever happens to the others.
TEST_F(SerializationContextTest, ThreadsStartAndEndWhileOthersLookUp) {
    const int kThreadObjects = 32, kLookers = 4;
    std::atomic<bool> stop{false};
    // The threads report through this counter, and the test checks it once after they have all
    // been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> lookers;
    for (int i = 0; i < kLookers; ++i) {
        lookers.emplace_back([&] {
            // This lookup stands before the loop so that each looker creates its context even if
            // stop is set before its first round. The final count relies on that.
            SerializationContext* mine = SerializationContext::GetSerializationContext();
            while (!stop.load()) {
                SerializationContext* context = SerializationContext::GetSerializationContext();
                if (context != mine) failures.fetch_add(1);
                context->PushCurrentObject(Obj(0));
                // The object was pushed just before, so it must be on top, at distance 0. Any
                // other answer means that another thread touched this stack.
                if (context->HasObjectInParentContextStack(Obj(0)) != 0) failures.fetch_add(1);
                // Popping keeps the stack at the same height in each round, however long the loop
                // runs.
                context->mObjectStack.pop_back();
            }
        });
    }
    std::vector<std::unique_ptr<BodyThread>> threads;
    for (int i = 0; i < kThreadObjects; ++i) {
        threads.emplace_back(new BodyThread([&] {
            SerializationContext* context = SerializationContext::GetSerializationContext();
            if (!context) {
                failures.fetch_add(1);
                return;
            }
            // Nothing is popped again, so each of these contexts is freed while it still holds 100
            // messages and 100 channels.
            for (int n = 0; n < 100; ++n) {
                context->PushOutgoingMessage();
                context->mRequestingChannelStack.push_back(n);
            }
            if (SerializationContext::GetSerializationContext() != context) failures.fetch_add(1);
        }));
        threads.back()->Start();
    }
    // The thread objects are joined before stop is set, so the lookers are told to stop only after
    // all starts and ends are over.
    for (auto& t : threads) t->Join(0);
    stop.store(true);
    for (auto& t : lookers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The ended thread objects took their contexts with them.
    EXPECT_EQ(ThreadSpecificSerializationContext::GetContextCount(), static_cast<std::size_t>(kLookers + 1));
}

// ---- stacks ---------------------------------------------------------------------

TEST_F(SerializationContextTest, CurrentParentFollowsTheObjectStack) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    EXPECT_EQ(SerializationContext::GetCurrentParent(Obj(0)), nullptr);  // empty
    context->PushCurrentObject(Obj(1));
    EXPECT_EQ(SerializationContext::GetCurrentParent(Obj(0)), Obj(1));  // top is not X
    EXPECT_EQ(SerializationContext::GetCurrentParent(Obj(1)), nullptr);  // X alone
    context->PushCurrentObject(Obj(0));
    EXPECT_EQ(SerializationContext::GetCurrentParent(Obj(0)), Obj(1));  // X on top
    EXPECT_EQ(SerializationContext::GetCurrentParent(Obj(2)), Obj(0));
}

// The distance counts down from the top. The stack is 0, 1, 0, 2 from bottom to top, so Obj(2) is
// at 0, Obj(0) at 1 and Obj(1) at 2.
TEST_F(SerializationContextTest, DistanceInTheObjectStack) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    EXPECT_EQ(context->HasObjectInParentContextStack(Obj(0)), -1);  // empty
    context->PushCurrentObject(Obj(0));
    context->PushCurrentObject(Obj(1));
    context->PushCurrentObject(Obj(0));
    context->PushCurrentObject(Obj(2));
    EXPECT_EQ(context->HasObjectInParentContextStack(Obj(2)), 0);
    EXPECT_EQ(context->HasObjectInParentContextStack(Obj(0)), 1);  // the nearer of two
    EXPECT_EQ(context->HasObjectInParentContextStack(Obj(1)), 2);
    EXPECT_EQ(context->HasObjectInParentContextStack(Obj(3)), -1);
}

TEST_F(SerializationContextTest, CurrentServerIsTheTopEntry) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    EXPECT_FALSE(SerializationContext::GetCurrentRPC_Server());
    Ptr<sl::RPC_Server> server = sl::RPC_Server::Create("test", false, false);
    // The count is taken as a base because the server and its objects hold references to it too.
    // Only the changes made by stack entries are checked.
    const long base = server->GetRefCount();  // the caller's, the server's own and its objects'
    context->PushCurrentRPC_Server(server, false);
    EXPECT_EQ(SerializationContext::GetCurrentRPC_Server(), server);
    EXPECT_EQ(server->GetRefCount(), base + 1);  // the entry holds its own reference
    // A null server hides the enclosing one.
    context->PushCurrentRPC_Server(Ptr<sl::RPC_Server>(), true);
    EXPECT_FALSE(SerializationContext::GetCurrentRPC_Server());
    EXPECT_TRUE(context->mRpcServerStack.back().second);
    // The null entry has to be removed by the code that pushed it. Once it is gone, the enclosing
    // server is visible again.
    context->mRpcServerStack.pop_back();
    EXPECT_EQ(SerializationContext::GetCurrentRPC_Server(), server);
    context->mRpcServerStack.pop_back();
    EXPECT_EQ(server->GetRefCount(), base);
    // The server holds a reference to itself, so letting go of the Ptr would not end it. Destroy
    // is needed.
    sl::RPC_Server::Destroy(server);
}

TEST_F(SerializationContextTest, RequestingChannelReadsMinusTwoWhenEmpty) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    EXPECT_EQ(context->GetRequestingChannel(), -2);
    context->mRequestingChannelStack.push_back(5);
    // Channel 0 is a real entry and must not be mistaken for an empty stack, which reads -2.
    context->mRequestingChannelStack.push_back(0);
    EXPECT_EQ(SerializationContext::GetCurrentRequestingChannel(), 0);
    context->mRequestingChannelStack.pop_back();
    EXPECT_EQ(context->GetRequestingChannel(), 5);
}

// The nesting depth is the index into the pool. A pop only lowers the depth, and the messages stay
// allocated for the next push at that level.
TEST_F(SerializationContextTest, OutgoingMessagesArePooledPerNestingLevel) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    sl::XmlMessage* first = context->PushOutgoingMessage();
    sl::XmlMessage* second = context->PushOutgoingMessage();
    sl::XmlMessage* third = context->PushOutgoingMessage();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
    EXPECT_EQ(context->mOutgoingMessages.size(), 3u);
    EXPECT_EQ(context->mOutgoingMessageDepth, 3);

    // Only the address of this label is stored and compared; nothing reads through it.
    const sl::AdressLabel* label = reinterpret_cast<const sl::AdressLabel*>(&gObjects[0]);
    first->SetAdressLabel(label);
    for (int i = 0; i < 3; ++i) context->PopOutgoingMessage();
    EXPECT_EQ(context->mOutgoingMessageDepth, 0);
    EXPECT_EQ(first->GetAdressLabel(), label);  // kept until handed out again

    sl::XmlMessage* again = context->PushOutgoingMessage();
    // The depth is 0 again, so the push hands out the first message instead of allocating a
    // fourth.
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->GetAdressLabel(), nullptr);  // cleared
    EXPECT_EQ(context->mOutgoingMessages.size(), 3u);

    // The labelled form hands out the same message as the plain one would.
    sl::XmlMessage* labelled = context->PushOutgoingMessage(label);
    // With one message out, the next push takes index 1, which is second.
    EXPECT_EQ(labelled, second);
    EXPECT_EQ(labelled->GetAdressLabel(), label);

    context->PopOutgoingMessage();
    context->PopOutgoingMessage();
    context->PopOutgoingMessage();  // below depth 0: nothing
    EXPECT_EQ(context->mOutgoingMessageDepth, 0);
    // The depth stopped at 0 after two of the three pops. Had it gone to -1, this push would not
    // have found the first message.
    EXPECT_EQ(context->PushOutgoingMessage(), first);
}

// A copy duplicates the stacks, but their entries still refer to the same servers and messages.
TEST_F(SerializationContextTest, CopySharesServersAndMessages) {
    SerializationContext* context = SerializationContext::GetSerializationContext();
    Ptr<sl::RPC_Server> server = sl::RPC_Server::Create("test", false, false);
    const long base = server->GetRefCount();  // the caller's, the server's own and its objects'
    context->PushCurrentRPC_Server(server, true);
    context->PushCurrentObject(Obj(2));
    context->mRequestingChannelStack.push_back(4);
    sl::XmlMessage* message = context->PushOutgoingMessage();
    {
        SerializationContext copy(*context);
        EXPECT_EQ(copy.mRpcServerStack.back().first, server);
        // Two references above the base: one from the entry in the original and one from the entry
        // in the copy.
        EXPECT_EQ(server->GetRefCount(), base + 2);
        EXPECT_EQ(copy.mObjectStack, context->mObjectStack);
        EXPECT_EQ(copy.mRequestingChannelStack, context->mRequestingChannelStack);
        // The pooled message is shared, not cloned, so both contexts would write into the same one
        // at this level.
        EXPECT_EQ(copy.mOutgoingMessages.front().get(), message);
        EXPECT_EQ(copy.mOutgoingMessageDepth, 1);
    }
    // The inner scope has destroyed the copy, which gives back its own reference and leaves that
    // of the original entry.
    EXPECT_EQ(server->GetRefCount(), base + 1);
    sl::RPC_Server::Destroy(server);
}
