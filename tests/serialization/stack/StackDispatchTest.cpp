// The receive queue and sink dispatch of a multiplexed stack: delivery at
// once or from the dispatch timer, the sinks of a service id, the receive
// registry, the notification barrier, nested runs and teardown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "CallBacks.h"
#include "LogCapture.h"
#include "../layers/MuxFixtures.h"
#include "threading/ThreadObj.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// Holds a stack's write lock while alive.
struct WriteLockHeld {
    // The constructor takes the lock on the calling thread and the destructor gives it back there,
    // so a Receive inside the guard's scope is a read by the write lock's holder. The tests use
    // this to push packets into the receive queue instead of straight to the sinks.
    explicit WriteLockHeld(MuxStack& s) : lock(s.GetWriteLock()) { lock.acquire_write(); }
    ~WriteLockHeld() { lock.release(); }
    // A reference to the stack's own lock, so the stack must outlive the guard. That is why the
    // tests put the guard in an inner scope.
    const sl::StackLock& lock;
};

class StackDispatchTest : public StackTest {};

TEST_F(StackDispatchTest, APacketReadWithoutTheWriteLockReachesItsSinksBeforeTheReadReturns) {
    ConnectedMux mux;
    RecordingSink sink;
    mux.stack->ConnectSink(5, sink);
    mux.Receive(Word(5, "now"));
    ASSERT_EQ(sink.Got().size(), 1u);
    EXPECT_EQ(sink.Got()[0].data, "now");
    // Equal thread ids show that the delivery ran inside the Receive call. No timer was involved,
    // which the next check confirms.
    EXPECT_EQ(sink.Got()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(mux.stack->GetReadTimer(), hx::LayerTimer::INVALID_HANDLE);
    // The pair is packets and payload bytes: "now" gives 1 and 3. The service id in front of the
    // data is not counted.
    EXPECT_EQ(mux.stack->GetReceivedPackets(), sl::PacketCount(1, 3));
}

TEST_F(StackDispatchTest, PacketsReadUnderTheWriteLockWaitForOneTimerTick) {
    ConnectedMux mux;
    RecordingSink sink;
    mux.stack->ConnectSink(5, sink);
    unsigned int timer;
    // The three arrive within one tick: the timer thread waits meanwhile.
    TimerGate gate;
    {
        // Holding the write lock makes these three reads defer. The scope ends before the gate is
        // released, so the timer thread does not meet a lock still held by this test.
        WriteLockHeld held(*mux.stack);
        for (const char* d : {"one", "two", "three"}) mux.Receive(Word(5, d));
        EXPECT_TRUE(sink.Got().empty());
        timer = mux.stack->GetReadTimer();
        ASSERT_NE(timer, hx::LayerTimer::INVALID_HANDLE);
        // Queue position 1, order value 0.
        EXPECT_EQ(timer >> 30, 1u);
        // Shifting by 18 and masking with 0xFFF leaves bits 18 to 29, the twelve bits directly
        // below the two read in the check above.
        EXPECT_EQ((timer >> 18) & 0xFFFu, 0u);
        // The text has the form that hx::StackTimerName builds from a function signature and a
        // number; the last test of this file checks that function by itself.
        EXPECT_EQ(mux.stack->GetReadTimerName(), "sl::BottomStack<t_layer>::OnReadFinish (Line 1426)");
        // Three packets wait behind the one timer handle, so the later reads did not need timers
        // of their own.
        EXPECT_EQ(mux.stack->GetReceiveQueueLength(), 3u);
    }
    gate.Release();
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(sink.Data(), (std::vector<std::string>{"one", "two", "three"}));
    // The packets were read on the test's thread but have to be delivered on the timer thread, in
    // the order they were read.
    for (const Received& r : sink.Got()) EXPECT_EQ(r.thread, gate.TimerThread());
    // The sink has its third packet while the pass may still be finishing, so the handle is polled
    // rather than checked once. The queue length is read after that, when the pass has let go of
    // the timer.
    ASSERT_TRUE(Eventually([&] { return mux.stack->GetReadTimer() == hx::LayerTimer::INVALID_HANDLE; }));
    EXPECT_EQ(mux.stack->GetReceiveQueueLength(), 0u);
}

TEST_F(StackDispatchTest, APacketFromAnotherThreadIsDeliveredAfterTheWaitingOnesInTheSameRun) {
    ConnectedMux mux;
    RecordingSink sink;
    mux.stack->ConnectSink(5, sink);
    TimerGate gate;  // the timer thread cannot run the dispatch timer
    {
        // Two packets are left waiting and the lock is free again before the other thread reads.
        // That read then finds a filled queue and nobody holding the write lock.
        WriteLockHeld held(*mux.stack);
        mux.Receive(Word(5, "a"));
        mux.Receive(Word(5, "b"));
    }
    ASSERT_NE(mux.stack->GetReadTimer(), hx::LayerTimer::INVALID_HANDLE);
    std::thread::id reader;
    std::thread other([&] {
        // Written before the read and compared after join(), which orders the two accesses, so a
        // plain variable is enough.
        reader = std::this_thread::get_id();
        mux.Receive(Word(5, "c"));
    });
    other.join();
    EXPECT_EQ(sink.Data(), (std::vector<std::string>{"a", "b", "c"}));
    // "a" and "b" were read on the test's thread, yet they too are delivered on the reader's
    // thread. Its run empties the queue from the front and reaches its own packet last.
    for (const Received& r : sink.Got()) EXPECT_EQ(r.thread, reader);
    EXPECT_EQ(mux.stack->GetReadTimer(), hx::LayerTimer::INVALID_HANDLE) << "that run removed the timer";
    gate.Release();
    // Gives the released timer thread time to run anything still scheduled. Without the pause a
    // second delivery could come after the check and go unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sink.Got().size(), 3u) << "the removed timer delivers nothing twice";
}

TEST_F(StackDispatchTest, SinksOfAServiceIdEachGetARecordOfTheirOwn) {
    ConnectedMux mux;
    RecordingSink first, second, twice, high;
    mux.stack->ConnectSink(5, first);
    mux.stack->ConnectSink(5, second);
    // The same sink is connected twice to one id and holds two slots, so a single packet for id 6
    // reaches it twice.
    mux.stack->ConnectSink(6, twice);
    mux.stack->ConnectSink(6, twice);
    // 0x4005 is bit 14 (0x4000) plus 5. An arriving id is split into flag and low 14 bits, so that
    // packet is looked up as id 5 and this sink's entry is never matched.
    mux.stack->ConnectSink(0x4005, high);
    // What the first sink does to its record never reaches the second.
    first.mBefore = [](sl::SerialScatterGatherPtr& p) {
        p->mServiceId = 77;
        p->pop_front(1);
    };
    mux.Receive(Word(5, "x"));
    mux.Receive(Word(6, "y"));
    mux.Receive(Word(0x4005, "z"));  // the attribute flag and id 5
    mux.Receive(Word(9, "nobody"));
    // Two packets each: "x" for id 5, and "z", whose id 0x4005 also comes down to 5.
    ASSERT_EQ(first.Got().size(), 2u);
    ASSERT_EQ(second.Got().size(), 2u);
    EXPECT_EQ(second.Got()[0].data, "x");
    for (RecordingSink* s : {&first, &second}) {
        // The origin names the stack that delivered the packet, so a sink connected to several
        // stacks can tell them apart.
        EXPECT_EQ(s->Got()[0].origin, mux.stack->GetSinkId());
        EXPECT_TRUE(s->Got()[1].attributeFlag);
        EXPECT_EQ(s->Got()[1].serviceId, 5);
    }
    EXPECT_EQ(twice.Data(), (std::vector<std::string>{"y", "y"}));
    EXPECT_TRUE(high.Got().empty()) << "ids above 14 bits never arrive";
    // Four packets, with the bytes of "x", "y", "z" and "nobody": 1 + 1 + 1 + 6 = 9. A packet
    // counts once however many sinks it has; "y" went to two slots and still adds 1.
    EXPECT_EQ(mux.stack->GetReceivedPackets(), sl::PacketCount(4, 1 + 1 + 1 + 6)) << "a packet without sink counts";

    mux.stack->DisconnectSink(6, twice);
    mux.Receive(Word(6, "gone"));
    EXPECT_EQ(twice.Got().size(), 2u) << "one DisconnectSink removes both slots";
}

// The chain gives a read packet up: a lone sink gets that record itself
// unless the chain still holds another reference, which then stays as the
// multiplexer left it.
TEST_F(StackDispatchTest, ALoneSinkGetsTheReadRecordItselfWhenTheChainKeepsNone) {
    ConnectedMux mux;
    RecordingSink sink;
    mux.stack->ConnectSink(5, sink);
    // Kept for comparing addresses only and not dereferenced after the sink has returned.
    const sl::SerialScatterGather* got = nullptr;
    sink.mBefore = [&got](sl::SerialScatterGatherPtr& p) {
        got = p.get();
        // Empties the record the sink was given. If it were the one the chain still holds, the
        // later check on kept would find no bytes.
        p->pop_front(p->size());
    };
    for (const bool chainKeepsOne : {false, true}) {
        sl::SerialScatterGatherPtr p = Frame(Word(5, "mine"));
        // In the second round this is one more reference to the record besides p. It is what makes
        // the stack hand the sink a different record.
        const sl::SerialScatterGatherPtr kept = chainKeepsOne ? p : sl::SerialScatterGatherPtr();
        // The completion is called directly instead of through mux.Receive, so that the test owns
        // the pointer and decides how many references exist.
        mux.Bottom().mUpper.mReadFinished(hx::NoError, p);
        EXPECT_EQ(got == p.get(), !chainKeepsOne) << chainKeepsOne;
        if (kept) {
            EXPECT_EQ(BytesOf(*kept), "mine");
        }
    }
    // The data is complete although mBefore emptied both records, so the recording sink takes its
    // copy of the bytes before it calls mBefore.
    EXPECT_EQ(sink.Data(), (std::vector<std::string>{"mine", "mine"}));
}

TEST_F(StackDispatchTest, PacketsWaitForAConnectSlotQueuedOnAnotherThread) {
    Ptr<hx::threading::ThreadObj> worker(new hx::threading::ThreadObj);
    worker->Start();
    hx_test::Gate blocked;
    // The worker's first operation blocks until the gate opens. Whatever is queued to the worker
    // later, here the connect slot, has to wait behind it.
    worker->ScheduleOperation(hx_test::MakeCallBack([&] { blocked.Pass(); }));
    std::mutex orderMutex;
    std::vector<std::string> order;
    struct Slot : hx::delegate::comfort::CallBack {
        // Cuts the connections before the members go, so no signal can call into a slot object
        // that is already destroyed.
        ~Slot() { disconnect_all(); }
        void OnConnect(hx::ErrorID, sl::ControlConnector*) { body(); }
        std::function<void()> body;
    } slot;
    slot.body = [&] {
        std::lock_guard<std::mutex> g(orderMutex);
        order.push_back("slot");
    };
    {
        Ptr<MuxStack> stack(new MuxStack);
        // With the worker's descriptor the slot is queued to that thread instead of being run by
        // the thread that reports the connection.
        stack->mConnectSignal.connect(&slot, &Slot::OnConnect, worker->GetDescription());
        RecordingSink sink;
        sink.mBefore = [&](sl::SerialScatterGatherPtr& p) {
            std::lock_guard<std::mutex> g(orderMutex);
            order.push_back(BytesOf(*p));
        };
        stack->ConnectSink(5, sink);
        ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        BottomOf(*stack).ReportConnected(hx::NoError);
        // The read has to run on its own thread because it is expected to block until the connect
        // slot has finished.
        auto read = std::async(std::launch::async, [&] {
            sl::SerialScatterGatherPtr p = Frame(Word(5, "held"));
            BottomOf(*stack).mUpper.mReadFinished(hx::NoError, p);
        });
        // A timeout is the wanted result here: the read has not returned, as the worker is still
        // stopped at the gate.
        EXPECT_EQ(read.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        EXPECT_TRUE(sink.Got().empty());
        blocked.Open();
        ASSERT_TRUE(sink.WaitFor(1));
        read.get();
        std::lock_guard<std::mutex> g(orderMutex);
        // The slot comes first although the packet was read while the slot was still queued. A
        // sink therefore does not see data before the listeners have heard of the connection.
        EXPECT_EQ(order, (std::vector<std::string>{"slot", "held"}));
    }
    worker->FinishThread(0xFFFFFFFF);
}

TEST_F(StackDispatchTest, TheRegistryCountsStartsAndLogsAStopTooMany) {
    hx_test::LogCapture log;
    Ptr<MuxStack> stack(new MuxStack);
    stack->StartReceive(7);
    stack->StartReceive(7);
    stack->StartReceive(8);
    // StopReceive returns the count from before the stop: 2, then 1. A result of 1 means that this
    // was the last start, and 0 that there was none to take back.
    EXPECT_EQ(stack->StopReceive(7), 2);
    EXPECT_EQ(stack->GetServiceCount(7), 1);
    EXPECT_EQ(stack->StopReceive(7), 1);
    EXPECT_EQ(stack->GetServiceCount(7), 0);
    EXPECT_EQ(stack->StopReceive(7), 0);
    // The one element left is the entry for id 8. The entry for 7 went away with its last stop and
    // was not kept at zero.
    EXPECT_TRUE(log.WaitFor("removed unknown service: 7, have still 1 elements within the queue.")) << log.Text();
    EXPECT_NE(log.Find(", this: $"), -1);
    EXPECT_EQ(stack->GetServiceCount(8), 1);

    // A sink that was never connected still hears StopReceive; here another
    // stack's sink face, which never started the id: the stop is refused
    // before it reaches the stack's table.
    RecordingSink never;
    stack->DisconnectSink(3, never);
    EXPECT_EQ(never.mStops.load(), 1);
    Ptr<MuxStack> other(new MuxStack);
    stack->DisconnectSink(4, *other);
    EXPECT_TRUE(log.WaitFor("stop of service 4 without a start refused")) << log.Text();
    // The refused stop leaves the other stack's table empty instead of creating an entry or a
    // negative count.
    EXPECT_EQ(other->GetReceiveCount(), 0);
    // A stack without neighbours is its own top on both faces and has no bottom connector. The
    // casts select the matching base class, since the two faces are different subobjects.
    EXPECT_EQ(stack->GetTopSourceConnector(), static_cast<sl::SourceConnector*>(stack.get()));
    EXPECT_EQ(stack->GetTopSinkConnector(), static_cast<sl::SinkConnector*>(stack.get()));
    EXPECT_EQ(stack->GetBottomSourceConnector(), nullptr);
    EXPECT_EQ(stack->GetBottomSinkConnector(), nullptr);
}

TEST_F(StackDispatchTest, AReadErrorIsKeptAndLoggedAndQueuesNothing) {
    hx_test::LogCapture log;
    ConnectedMux mux;
    RecordingSink sink;
    mux.stack->ConnectSink(5, sink);
    // The record holds a well-formed packet for a connected sink, so what keeps it from being
    // delivered is the error code alone.
    sl::SerialScatterGatherPtr p = Frame(Word(5, "x"));
    mux.Bottom().mUpper.mReadFinished(hx::sl_ConnectionClosed, p);
    EXPECT_EQ(mux.stack->GetLastError(), hx::sl_ConnectionClosed);
    EXPECT_TRUE(log.WaitFor("read has failed with error code: ")) << log.Text();
    EXPECT_TRUE(sink.Got().empty());
    EXPECT_EQ(mux.stack->GetReceivedPackets(), sl::PacketCount(0, 0));
    EXPECT_EQ(mux.stack->GetReceiveQueueLength(), 0u);
    EXPECT_TRUE(mux.stack->IsConnected()) << "a read error does not close";
}

TEST_F(StackDispatchTest, AReadCompletedInsideASinkIsDeliveredOnceAfterTheCurrentPacket) {
    ConnectedMux mux;
    RecordingSink sink;
    int nested = 0;
    sink.mBefore = [&](sl::SerialScatterGatherPtr& p) {
        // This read completes on the thread that is already delivering. It has to be queued for
        // the running pass; waiting for that pass to end would mean waiting for itself.
        if (BytesOf(*p) == "outer" && nested++ == 0) mux.Receive(Word(5, "inner"));
    };
    mux.stack->ConnectSink(5, sink);
    mux.Receive(Word(5, "outer"));
    mux.Receive(Word(5, "last"));
    EXPECT_EQ(sink.Data(), (std::vector<std::string>{"outer", "inner", "last"}));
    // The nested read is counted like the two others.
    EXPECT_EQ(mux.stack->GetReceivedPackets().first, 3u);
}

TEST_F(StackDispatchTest, DestroyingAStackWithDeferredPacketsQueuedIsClean) {
    // Declared outside the block so that it outlives the stack and the timer thread's release. A
    // late delivery would then be recorded and not touch a dead sink.
    RecordingSink sink;
    {
        TimerGate gate;
        ConnectedMux mux;
        mux.stack->ConnectSink(5, sink);
        {
            WriteLockHeld held(*mux.stack);
            mux.Receive(Word(5, "deferred"));
            mux.Receive(Word(5, "too"));
        }
        ASSERT_NE(mux.stack->GetReadTimer(), hx::LayerTimer::INVALID_HANDLE);
        // The stack dies first; the gate lets the timer thread go after.
    }
    // Time for a timer that survived the stack to fire. The sink stays empty, so the queued
    // packets are dropped and not delivered during teardown.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(sink.Got().empty());
}

TEST_F(StackDispatchTest, DestructionWaitsForARunningDispatchPass) {
    RecordingSink sink;
    hx_test::Gate inSink, leaveSink;
    std::atomic<bool> entered{false};
    sink.mBefore = [&](sl::SerialScatterGatherPtr&) {
        entered = true;
        inSink.Open();
        leaveSink.Pass();
    };
    // Held by pointer so that another thread can destroy it at a chosen moment, while the sink and
    // the gates live on.
    std::unique_ptr<ConnectedMux> mux(new ConnectedMux);
    mux->stack->ConnectSink(5, sink);
    {
        // The write lock turns the read into a deferred one, so the sink blocks the timer thread
        // and leaves this thread free to start the destruction.
        WriteLockHeld held(*mux->stack);
        mux->Receive(Word(5, "slow"));
    }
    inSink.Pass();  // the timer's pass is inside the sink
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        mux.reset();
        destroyed = true;
    });
    // Long enough for the destroyer to reach the stack's destructor. The flag must still be false,
    // because the sink is stopped at leaveSink.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load()) << "the stack died under a running pass";
    leaveSink.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(sink.Data(), std::vector<std::string>{"slow"});
}

// A sink that replies through the stack takes the write lock inside a run,
// while a read completes on a thread that holds the write lock: that read
// is queued for the timer without waiting for the run, and the run, once
// its reply is out, delivers it next.
TEST_F(StackDispatchTest, ARunWhoseSinkRepliesAndAReadByTheWriteLocksHolderBothEnd) {
    ConnectedMux mux;
    RecordingSink sink;
    hx_test::Gate inSink, writerHolds;
    sink.mBefore = [&](sl::SerialScatterGatherPtr& p) {
        // Only "ask" gets a reply. "meanwhile" passes straight through, without touching the gates
        // or the write lock.
        if (BytesOf(*p) != "ask") return;
        inSink.Open();
        // The reply is sent only once the other thread owns the write lock, so WriteEvent has to
        // wait for that thread to finish its read.
        writerHolds.Pass();
        sl::SerialScatterGatherPtr reply = stack_test::Packet(5, "answer");
        mux.stack->WriteEvent(reply);
    };
    mux.stack->ConnectSink(5, sink);
    // Runs on its own thread since delivery happens inside the read, and the sink holds it there
    // until the reply is out.
    std::thread reader([&] { mux.Receive(Word(5, "ask")); });
    inSink.Pass();
    std::promise<void> read;
    std::thread holder([&] {
        WriteLockHeld held(*mux.stack);
        writerHolds.Open();
        mux.Receive(Word(5, "meanwhile"));
        read.set_value();
    });
    // If both threads wait for each other they can never be joined, and destroying a joinable
    // std::thread ends the program without a useful message. So the failure is reported, the
    // streams are flushed by hand, as _Exit may not do it, and the process ends.
    if (read.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the write lock's holder waits for a run whose sink waits for the write lock";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    holder.join();
    reader.join();
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.Data(), (std::vector<std::string>{"ask", "meanwhile"}));
    EXPECT_EQ(mux.Frames().size(), 1u) << "the reply went out";
}

// Reads under and outside the write lock on several threads while sinks
// connect and disconnect: every packet of a sink that stays connected
// arrives once, in order per reading thread.
TEST_F(StackDispatchTest, ConcurrentReadsAndSinkChangesKeepOrderWithoutRaces) {
    ConnectedMux mux;
    RecordingSink steady;
    mux.stack->ConnectSink(5, steady);
    constexpr int kPerThread = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string data = std::to_string(t) + ":" + std::to_string(i);
                // A third of the reads are made under the write lock, 50 of 150 per thread. The
                // offset t shifts them: thread 0 defers numbers 0, 3, 6 and thread 1 defers 2, 5,
                // 8, so queued and direct reads mix.
                if ((i + t) % 3 == 0) {
                    WriteLockHeld held(*mux.stack);
                    mux.Receive(Word(5, data));
                } else {
                    mux.Receive(Word(5, data));
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            RecordingSink passing;
            mux.stack->ConnectSink(5, passing);
            mux.stack->ConnectSink(6, passing);
            // Both connections are removed before the sink goes out of scope at the end of the
            // round. DisconnectAll can serve for id 6 because no other sink uses it, while id 5
            // also carries the steady sink.
            mux.stack->DisconnectSink(5, passing);
            mux.stack->DisconnectAll(6);
        }
    });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(steady.WaitFor(3 * kPerThread));
    // The number expected next from each reading thread. "1:7" is right only when next[1] is 7, so
    // a lost, repeated or swapped packet shows up at once. Packets of different threads may
    // interleave freely.
    int next[3] = {0, 0, 0};
    for (const std::string& d : steady.Data()) {
        const int t = d[0] - '0';
        EXPECT_EQ(d, std::to_string(t) + ":" + std::to_string(next[t])) << "order of thread " << t;
        ++next[t];
    }
    ASSERT_TRUE(Eventually([&] { return mux.stack->GetReadTimer() == hx::LayerTimer::INVALID_HANDLE; }));
    // 3 * 150 = 450 packets, independent of how many passing sinks were connected at the time.
    EXPECT_EQ(mux.stack->GetReceivedPackets().first, 3u * kPerThread);
}

}  // namespace

namespace {

// A template, so that the compiler's signature text has a parameter list in angle brackets and a
// "[with ...]" part, like the signatures of the real layers.
template <class LowerLayer>
struct QoSLayerProbe {
    static std::string OnConnect(hx::ErrorID, void*) { return hx::StackTimerName(__PRETTY_FUNCTION__, 1692); }
};

TEST(StackTimerNameOfTheStack, GivesTheQualifiedNamesOfTheStackTimers) {
    // The expected name is what stands between the last blank before the first "(" and that "(".
    // This drops the return type, the arguments and the "[with ...]" part. Text that starts with
    // "(" gives an empty name, and text without a blank is taken from its beginning.
    const struct {
        std::string text;
        int line;
        std::string name;
    } cases[] = {
        {"static void sl::BottomStack<t_layer>::OnReadFinish(hx::ErrorID, hx::smart_ptr::Ptr<sl::SerialScatterGather>&, "
         "void*) [with t_layer = sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<sl::EncryptionLayer<"
         "sl::AuthenticationLayer<sl::NetworkLayer> > > > >]",
         1426, "sl::BottomStack<t_layer>::OnReadFinish (Line 1426)"},
        {"static void sl::QoSLayer<LowerLayer>::OnConnect(hx::ErrorID, void*) [with LowerLayer = "
         "sl::NegotiationLayer<sl::EncryptionLayer<sl::AuthenticationLayer<sl::NetworkLayer> > >]",
         1692, "sl::QoSLayer<LowerLayer>::OnConnect (Line 1692)"},
        {"(anything) at all", 3, " (Line 3)"},
        {"sl::NoBlank::Here(int x)", 9, "sl::NoBlank::Here (Line 9)"},
    };
    for (const auto& c : cases) EXPECT_EQ(hx::StackTimerName(c.text, c.line), c.name);
    // The compiler's own signature texts.
    EXPECT_EQ(QoSLayerProbe<int>::OnConnect(hx::NoError, nullptr),
              "{anonymous}::QoSLayerProbe<LowerLayer>::OnConnect (Line 1692)");
}

}  // namespace
