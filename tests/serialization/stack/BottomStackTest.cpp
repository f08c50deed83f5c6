// The stack object over a scripted transport: construction, connect, close,
// wait, destruction and DeleteThis, with signal slots on other threads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "StackFixtures.h"
#include "CallBacks.h"
#include "Threads.h"
#include "threading/ThreadObj.h"
#include "time/Clock.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;
using hx::threading::ThreadObj;

namespace {

// The relay between the stack object and the transport makes each state change cross a middle
// layer, where a level that is skipped would be noticed.
typedef sl::BottomStack<RelayLayer<FakeBottom>> Stack;

// Selects the transport's level of the chain. A test that wants the relay's own state casts to
// RelayLayer instead.
FakeBottom& Bottom(Stack& s) { return static_cast<FakeBottom&>(s.GetLayerChain()); }

// A receiver of the stack's signals whose slots run on a worker.
class QueuedReceiver : public hx::delegate::comfort::CallBack {
public:
    // Disconnects while mBody and mCalls still exist. The tests declare receivers after the stack
    // and the worker, so the receivers are destroyed first.
    ~QueuedReceiver() { disconnect_all(); }
    void OnSignal(hx::ErrorID, sl::ControlConnector*) {
        if (mBody) mBody();
        // Counted after the body, so a count of 1 means that the body has finished as well.
        ++mCalls;
    }
    std::function<void()> mBody;
    std::atomic<int> mCalls{0};
};

class BottomStackTest : public StackTest {};

TEST_F(BottomStackTest, AFreshStackIsClosedEverywhereWithDefaults) {
    Ptr<Stack> stack(new Stack);
    EXPECT_TRUE(stack->IsClosed());
    EXPECT_FALSE(stack->IsListening() || stack->IsAccepting() || stack->IsConnecting() || stack->IsConnected() ||
                 stack->IsClosing());
    EXPECT_EQ(stack->GetMinTimeOut(), 50);
    EXPECT_EQ(stack->GetMaxTimeOut(), 180000);
    EXPECT_EQ(stack->mLastError, hx::NoError);
    EXPECT_EQ(stack->GetReadTimer(), hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(stack->GetChildCount(), 0u);
    // There is no event before the first connection; WaitTestsStatesAndOutstandingDeliveries finds
    // one after its connect.
    EXPECT_FALSE(stack->GetNotifyEvent());
    // Starts with some text, so that the call is seen to clear it and not merely to leave it
    // alone.
    std::string address = "x";
    stack->GetListenAddress(address);
    EXPECT_EQ(address, "");
    EXPECT_EQ(stack->GetReceivedPackets(), sl::PacketCount(0, 0));
    EXPECT_EQ(stack->GetSentPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(stack->GetBottomSourceConnector(), nullptr);
    EXPECT_EQ(stack->GetBottomSinkConnector(), nullptr);
    EXPECT_EQ(stack->mConnectSignal.GetNumberConnectedSlots(), 0);

    int levels = 0;
    // The levels are of different types, hence the generic lambda. Each has a state of its own,
    // but all must point to the one set of locks in the stack.
    stack->ForEachLevel([&](auto& level) {
        ++levels;
        EXPECT_EQ(level.mState, sl::CLOSED);
        EXPECT_EQ(level.mPreviousState, sl::CLOSED);
        EXPECT_EQ(level.mWriteLockPtr, &stack->GetWriteLock());
        EXPECT_EQ(level.mControlLockPtr, &stack->GetControlLock());
        EXPECT_EQ(level.mStateLockPtr, &stack->GetStateLock());
    });
    EXPECT_EQ(levels, 3) << "stack, relay and bottom levels";
    // Counts the layers below the stack object, so it is one less than the levels visited.
    EXPECT_EQ(Stack::kLayerCount, 2);

    stack->SetMaxTimeOut(60000);
    stack->SetMinTimeOut(70);
    EXPECT_EQ(stack->GetMaxTimeOut(), 60000);
    EXPECT_EQ(stack->GetMinTimeOut(), 70);
    // The setters are called on the stack alone, yet the new limits must have reached the levels
    // below it too.
    stack->ForEachLevel([&](auto& level) {
        EXPECT_EQ(level.mMaxTimeOut, 60000);
        EXPECT_EQ(level.mMinTimeOut, 70);
    });
}

TEST_F(BottomStackTest, DestroyingAFreshConnectorCallsNoSlot) {
    SignalRecorder rec;
    // The counter is global and other tests raise it, so it is compared with its value at the
    // start and not with 0.
    const long waits = sl::gDestructorWaits.load();
    {
        Ptr<Stack> stack(new Stack);
        // The recorder is declared outside the block and outlives the stack, so it could still
        // note a signal sent from the destructor.
        rec.Attach(*stack);
    }
    EXPECT_EQ(sl::gDestructorWaits.load(), waits) << "no waiting when closed";
    EXPECT_TRUE(rec.Connects().empty());
    EXPECT_TRUE(rec.Closes().empty());
}

TEST_F(BottomStackTest, ConnectInAWrongStateChangesNothing) {
    Ptr<Stack> stack(new Stack);
    // Keeps the transport from reporting the close by itself; otherwise the third step would not
    // leave the stack in closing.
    Bottom(*stack).HoldCloses();
    sl::CONNECTION_SETTINGS first;
    first.session_id = "11111111";
    ASSERT_EQ(stack->Connect(first), hx::NoError);
    ASSERT_TRUE(stack->IsConnecting());
    sl::CONNECTION_SETTINGS second;
    second.session_id = "22222222";
    // Connecting, connected and closing all refuse.
    const std::vector<std::function<void()>> steps = {
        [] {}, [&] { Bottom(*stack).ReportConnected(hx::NoError); }, [&] { stack->Close(hx::NoError); }};
    // The steps build on each other: the first keeps the stack connecting, the second makes it
    // connected and the third closing.
    for (auto& step : steps) {
        step();
        const sl::State before = stack->GetState();
        EXPECT_EQ(stack->Connect(second), hx::sl_WrongState);
        EXPECT_EQ(stack->mLastError, hx::sl_WrongState);
        EXPECT_EQ(stack->GetState(), before);
        // The refused call must not have stored its settings, so the id is still that of the first
        // connect.
        EXPECT_EQ(stack->GetConnectionSettings().session_id, "11111111");
    }
    EXPECT_EQ(Bottom(*stack).mLog->connects.load(), 1);
    // Completes the close that was held back, so the destructor does not have to wait for it.
    Bottom(*stack).ReportClosed(hx::NoError);
}

TEST_F(BottomStackTest, ABottomRefusalIsReturnedWithEverythingClosedAndNoSignal) {
    Ptr<Stack> stack(new Stack);
    SignalRecorder rec;
    rec.Attach(*stack);
    Bottom(*stack).mConnectResult = hx::sl_UnknownNetworkProperties;
    sl::CONNECTION_SETTINGS settings;
    settings.session_id = "00000000";
    EXPECT_EQ(stack->Connect(settings), hx::sl_UnknownNetworkProperties);
    EXPECT_EQ(stack->mLastError, hx::sl_UnknownNetworkProperties);
    stack->ForEachLevel([](auto& level) { EXPECT_EQ(level.mState, sl::CLOSED); });
    // The relay level went back with CONNECTING as its previous state.
    EXPECT_EQ(static_cast<RelayLayer<FakeBottom>&>(stack->GetLayerChain()).mPreviousState, sl::CONNECTING);
    // Unlike a call refused for a wrong state, an attempt that the transport turns down leaves its
    // settings stored.
    EXPECT_EQ(stack->GetConnectionSettings().session_id, "00000000");
    EXPECT_EQ(stack->GetReceivedPackets(), sl::PacketCount(0, 0));
    EXPECT_TRUE(rec.Connects().empty());
    EXPECT_TRUE(rec.Closes().empty());
    // The stack can connect afterwards.
    Bottom(*stack).mConnectResult = hx::NoError;
    EXPECT_EQ(stack->Connect(settings), hx::NoError);
}

TEST_F(BottomStackTest, OfTwoRacingConnectsExactlyOneStarts) {
    Ptr<Stack> stack(new Stack);
    // A slow transport connect widens the window between test and lock.
    Bottom(*stack).mOnConnect = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    for (int round = 0; round < 30; ++round) {
        std::atomic<int> ok{0}, refused{0};
        hx_test::RunConcurrently(2, [&](int) {
            const hx::ErrorID e = stack->Connect(sl::CONNECTION_SETTINGS());
            (e == hx::NoError ? ok : refused)++;
        });
        // Both threads may find the stack closed before either holds the lock, so the state has to
        // be tested again under it. Without that second test both could start, giving ok 2 and
        // refused 0.
        ASSERT_EQ(ok.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), 1);
        // Brings the stack from connecting back to closed, where the next round has to begin.
        Bottom(*stack).ReportClosed(hx::sl_ConnectionClosed);
    }
}

TEST_F(BottomStackTest, CloseStartsClosingAndTheReportFinishesIt) {
    Ptr<Stack> stack(new Stack);
    SignalRecorder rec;
    rec.Attach(*stack);
    // With nothing to close, the call is refused and no signal is sent, which the single entry in
    // rec.Closes() at the end confirms.
    EXPECT_EQ(stack->Close(hx::NoError), hx::sl_WrongState) << "closed";
    Bottom(*stack).HoldCloses();
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*stack).ReportConnected(hx::NoError);
    ASSERT_TRUE(stack->IsConnected());
    EXPECT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_TRUE(stack->IsClosing());
    // The caller's reason has to come through the relay to the transport unchanged.
    EXPECT_EQ(Bottom(*stack).mLastReason, hx::sl_UserCancelsConnection);
    EXPECT_EQ(stack->Close(hx::NoError), hx::sl_WrongState) << "second close while closing";
    // The second close was refused in the stack and never reached the transport.
    EXPECT_EQ(Bottom(*stack).mLog->closes.load(), 1);
    Bottom(*stack).ReportClosed(hx::sl_UserCancelsConnection);
    EXPECT_TRUE(stack->IsClosed());
    // One signal in all for the two accepted steps of the close: Close itself sends none, the
    // transport's report does.
    EXPECT_EQ(rec.Closes(), std::vector<hx::ErrorID>{hx::sl_UserCancelsConnection});
    EXPECT_EQ(rec.Connects(), std::vector<hx::ErrorID>{hx::NoError});
}

TEST_F(BottomStackTest, CloseOnAConnectingStackIsFollowedByTheClosedSignal) {
    // The transport right below the stack reports the close from a thread of
    // its own.
    typedef sl::BottomStack<FakeBottom> Direct;
    Ptr<Direct> stack(new Direct);
    FakeBottom& bottom = stack->GetLayerChain();
    SignalRecorder rec;
    rec.Attach(*stack);
    std::thread reporter;
    bottom.mOnClose = [&](hx::ErrorID reason) {
        // The report comes from another thread and may arrive while Close is still running, so
        // Close must cope with a stack that is closed under it.
        reporter = std::thread([&bottom, reason] { bottom.ReportClosed(reason); });
    };
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    EXPECT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    // The result is kept and tested only after the join: a failing ASSERT leaves the function, and
    // destroying a thread that is still joinable ends the program.
    const bool closed = rec.WaitCloses(1);
    reporter.join();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(stack->IsClosed());
    EXPECT_EQ(rec.Closes()[0], hx::sl_UserCancelsConnection);
    // The connection was never established, so closing it sends the close signal alone.
    EXPECT_TRUE(rec.Connects().empty());
}

TEST_F(BottomStackTest, AConnectFailureReportClosesTheStackWithItsError) {
    Ptr<Stack> stack(new Stack);
    SignalRecorder rec;
    rec.Attach(*stack);
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*stack).ReportConnected(hx::sl_ConnectionRefused);
    EXPECT_TRUE(stack->IsClosed());
    EXPECT_EQ(stack->mLastError, hx::sl_ConnectionRefused);
    // A failed attempt is told through the connect signal, with the error as its argument, and not
    // through the close signal.
    EXPECT_EQ(rec.Connects(), std::vector<hx::ErrorID>{hx::sl_ConnectionRefused});
    EXPECT_TRUE(rec.Closes().empty());
}

TEST_F(BottomStackTest, WaitTestsStatesAndOutstandingDeliveries) {
    Ptr<Stack> stack(new Stack);
    // 0 ms tests once; an empty list times out; 0xFFFFFFFF finds the state.
    EXPECT_TRUE(stack->Wait(sl::CLOSED, 0, false));
    EXPECT_FALSE(stack->Wait(sl::CONNECTED, 0, false));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stack->Wait(std::list<sl::State>(), 30, false));
    // One millisecond less than the 30 asked for, to allow for rounding between the clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    // The second entry of the list matches at once, so the unlimited wait returns without waiting.
    EXPECT_TRUE(stack->Wait(std::list<sl::State>{sl::CONNECTED, sl::CLOSED}, 0xFFFFFFFF, false));

    Worker worker;
    QueuedReceiver receiver;
    stack->mConnectSignal.connect(&receiver, &QueuedReceiver::OnSignal, worker.Info());
    // Blocked before the report, so that the slot is certain to be still queued during the checks
    // that follow.
    worker.Block();
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*stack).ReportConnected(hx::NoError);
    ASSERT_TRUE(stack->IsConnected());
    // One tick for the one slot that is queued and has not run.
    EXPECT_EQ(stack->GetNotifyEvent()->GetTicks(), 1);
    // The state is already right, but Wait also requires that the receivers have been told.
    EXPECT_FALSE(stack->Wait(sl::CONNECTED, 0, false)) << "a connect slot is still queued";
    worker.Open();
    EXPECT_TRUE(stack->Wait(sl::CONNECTED, 0xFFFFFFFF, false));
    // Needs no further waiting: the unlimited Wait returned only after the queued slot had run.
    EXPECT_EQ(receiver.mCalls.load(), 1);
}

// The stack remembers a look that found no deliveries queued; a look made
// by a slot while the report is still being emitted must not count, since
// a later slot may still be queued to another thread.
TEST_F(BottomStackTest, ALookFromInsideTheEmissionDoesNotHideASlotQueuedAfterIt) {
    Ptr<Stack> stack(new Stack);
    Worker worker;
    // Slots are called in the order of their objects' addresses.
    QueuedReceiver receivers[2];
    std::vector<bool> seenInside;
    // Connected without a thread, this slot runs directly inside ReportConnected, before the
    // signal gets to the second receiver.
    receivers[0].mBody = [&] { seenInside.push_back(stack->Wait(sl::CONNECTED, 0, false)); };
    stack->mConnectSignal.connect(&receivers[0], &QueuedReceiver::OnSignal);
    stack->mConnectSignal.connect(&receivers[1], &QueuedReceiver::OnSignal, worker.Info());
    worker.Block();
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*stack).ReportConnected(hx::NoError);
    ASSERT_EQ(seenInside, std::vector<bool>{true}) << "the slot after it was not queued yet";
    // Had the look from inside the slot been remembered as "nothing queued", this call would
    // wrongly return true.
    EXPECT_FALSE(stack->Wait(sl::CONNECTED, 0, false)) << "the worker's slot is still queued";
    worker.Open();
    EXPECT_TRUE(stack->Wait(sl::CONNECTED, 0xFFFFFFFF, false));
    EXPECT_EQ(receivers[1].mCalls.load(), 1);
}

TEST_F(BottomStackTest, AnAlertableWaitRunsTheSlotQueuedToItsOwnThread) {
    Ptr<Stack> stack(new Stack);
    Worker worker;
    QueuedReceiver receiver;
    stack->mConnectSignal.connect(&receiver, &QueuedReceiver::OnSignal, worker.Info());
    hx_test::Gate reported;
    std::promise<bool> result;
    // The worker waits for CONNECTED while the only slot is queued behind it.
    worker.Thread().ScheduleOperation(hx_test::MakeCallBack([&] {
        // Holds the worker here until the stack is connected, which puts the slot in the queue
        // behind this very operation.
        reported.Pass();
        // The last argument lets the wait run operations queued to its own thread. Without it the
        // worker would wait for a slot that only the worker can run, and give up after 20 seconds.
        result.set_value(stack->Wait(sl::CONNECTED, 20000, true));
    }));
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*stack).ReportConnected(hx::NoError);
    reported.Open();
    auto future = result.get_future();
    // Longer than the 20 seconds of the inner wait, so a wait that fails shows up as false below
    // and not as a missing result.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_EQ(receiver.mCalls.load(), 1);
}

TEST_F(BottomStackTest, ConnectWaitsForQueuedReceiversOfTheLastCloseBeforeLocking) {
    Ptr<Stack> stack(new Stack);
    Worker worker;
    QueuedReceiver receiver;
    stack->mCloseSignal.connect(&receiver, &QueuedReceiver::OnSignal, worker.Info());
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*stack).ReportConnected(hx::NoError);
    // Blocked only after the connect, so that just the close slot is held up. The stack is then
    // closed while its receiver has not been told.
    worker.Block();
    Bottom(*stack).ReportClosed(hx::sl_ConnectionClosed);
    ASSERT_TRUE(stack->IsClosed());

    std::atomic<bool> returned{false};
    std::thread connector([&] {
        EXPECT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        returned = true;
    });
    // Gives the other thread time to get into Connect. On a slow machine it may not have got
    // there, and then the check proves less but does not fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(returned.load()) << "Connect must wait for the queued close slot";
    // It waits without the stack's locks.
    EXPECT_TRUE(stack->GetControlLock().tryacquire_write());
    // Given back at once, since Connect needs this lock as soon as the slot has run.
    stack->GetControlLock().release();
    EXPECT_EQ(receiver.mCalls.load(), 0);
    worker.Open();
    connector.join();
    EXPECT_TRUE(returned.load());
    // The slot of the old connection ran before the new one started, so a receiver never sees the
    // close signal of one connection during the next.
    EXPECT_EQ(receiver.mCalls.load(), 1);
    EXPECT_TRUE(stack->IsConnecting());
}

TEST_F(BottomStackTest, CloseWaitsForDeliveriesWithoutHoldingTheLocks) {
    Ptr<Stack> stack(new Stack);
    Worker worker;
    QueuedReceiver receiver;
    // The slot reads the stack under its state lock.
    receiver.mBody = [&] {
        std::string address;
        // Needs the state lock. If Close kept that lock while waiting for this slot, each would
        // wait for the other.
        stack->GetListenAddress(address);
        (void)stack->Wait(sl::CONNECTED, 0, false);
    };
    stack->mConnectSignal.connect(&receiver, &QueuedReceiver::OnSignal, worker.Info());
    Bottom(*stack).HoldCloses();
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    // From here on the connect slot stays queued, which gives Close a delivery to wait for.
    worker.Block();
    Bottom(*stack).ReportConnected(hx::NoError);
    // Runs on a thread of its own because it cannot return before the worker is opened, and that
    // is done below by this thread.
    auto closed = std::async(std::launch::async, [&] { return stack->Close(hx::sl_UserCancelsConnection); });
    // Lets Close reach its wait before the slot runs; opening the worker too early would only make
    // the test less strict.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker.Open();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Close deadlocked";
    EXPECT_EQ(closed.get(), hx::NoError);
    EXPECT_EQ(receiver.mCalls.load(), 1);
    EXPECT_TRUE(stack->IsClosing());
    Bottom(*stack).ReportClosed(hx::sl_UserCancelsConnection);
}

TEST_F(BottomStackTest, AStackWhoseTransportNeverReportsTheCloseIsStillDestroyed) {
    // Shared with the transport, so the counters can still be read once the stack is gone.
    std::shared_ptr<BottomLog> log;
    const long waits = sl::gDestructorWaits.load();
    const auto start = std::chrono::steady_clock::now();
    {
        Ptr<Stack> stack(new Stack);
        log = Bottom(*stack).mLog;
        Bottom(*stack).HoldCloses();
        ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        Bottom(*stack).ReportConnected(hx::NoError);
        // The transport keeps reporting from the timer until it is detached.
        Bottom(*stack).StartTicking();
        // Makes sure the timer is really running before the stack is destroyed; otherwise the
        // unchanged count at the end would prove nothing.
        ASSERT_TRUE(Eventually([&] { return log->timerCalls.load() > 0; }));
    }
    // The destructor waited for the close report and gave up at its bound
    // (a destructor that waited for the report without one never returns).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    EXPECT_EQ(sl::gDestructorWaits.load(), waits + 1);
    EXPECT_EQ(log->detaches.load(), 2) << "detached by the stack, then by its own destructor";
    // Read after the destructor has returned, so any later rise would be a timer call into freed
    // memory.
    const int calls = log->timerCalls.load();
    // A few ticks later nothing more has reached the freed stack.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log->timerCalls.load(), calls);
    EXPECT_EQ(log->callsAfterDetach.load(), 0);
}

TEST_F(BottomStackTest, DeleteThisClosesAndLeavesOtherHoldersAValidObject) {
    Ptr<Stack> owner(new Stack);
    Bottom(*owner).HoldCloses();
    ASSERT_EQ(owner->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    Bottom(*owner).ReportConnected(hx::NoError);
    // Holds the same object through its base class, as a user who knows only the connector
    // interface would.
    Ptr<sl::ControlConnector> second(owner);
    owner->DeleteThis();
    EXPECT_TRUE(second->IsClosing());
    owner.reset();
    // DeleteThis must not give up a reference that belongs to a holder. If it did, the count would
    // already have reached 0 at the reset and second would point to a deleted object.
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(second->Close(hx::NoError), hx::sl_WrongState);
    // The base class has no way to the transport, so the cast back to Stack is needed to finish
    // the held close.
    Bottom(static_cast<Stack&>(*second)).ReportClosed(hx::sl_UserCancelsConnection);
    EXPECT_TRUE(second->IsClosed());

    // A stack held by no counted pointer is deleted at once.
    Stack* raw = new Stack;
    // Fetched before DeleteThis, because raw must not be used afterwards.
    std::shared_ptr<BottomLog> log = Bottom(*raw).mLog;
    raw->DeleteThis();
    EXPECT_GE(log->detaches.load(), 1);
}

TEST_F(BottomStackTest, DescriptionNamesTheLayerCount) {
    Ptr<Stack> stack(new Stack);
    std::ostringstream os;
    // The operator is a member that takes the stream, so it is called by name on the object.
    stack->operator<<(os);
    // rfind with position 0 can match only at the very start, so this tests the beginning and
    // leaves the rest of the text open. The 2 does not include the stack object itself.
    EXPECT_EQ(os.str().rfind("BottomStack consists of 2 layers.", 0), 0u) << os.str();
}

}  // namespace
