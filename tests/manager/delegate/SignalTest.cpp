/*
 * Exercises the signal classes: the order in which slots run, selective and nested emission,
 * disconnection, and calls queued to other threads. A slot without a thread runs inside the
 * emission, while one bound to a running ThreadObj is queued there unless that thread is the
 * emitter. The threaded tests usually hold the worker at a Gate, emit, change or destroy the
 * receiver, open the gate, and then Drain the worker before they look at results. That order makes
 * sure the calls are still queued when the receiver changes, and finished when the expectations
 * are checked. Receivers derived from CallBack end their slots in their own destructor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "Threads.h"
#include "delegate/Signal.h"
#include "threading/ThreadObj.h"

using namespace hx::delegate;
using hx::delegate::comfort::CallBack;
using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::EVENT_SIGNALED;
using hx::threading::GetCurrentThreadId;
using hx::threading::ThreadInfo;
using hx::threading::ThreadObj;
using hx::threading::WaitForObject;
using hx_test::Gate;
using hx_test::MakeCallBack;

namespace {


// Runs everything queued on t so far.
void Drain(ThreadObj& t) {
    // Queues an empty operation with an event of count one. Operations queued earlier run first,
    // so once the event is signaled their effects can be read from this thread.
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    ASSERT_TRUE(t.ScheduleOperation(MakeCallBack([] {}), done));
    ASSERT_EQ(WaitForObject(done, 10000), EVENT_SIGNALED);
}

// A receiver that logs its calls into a shared journal.
class Recorder : public CallBack {
public:
    // The journal may be null, in which case calls are only counted. It has no lock, so tests that
    // share one let a single thread at a time write to it.
    Recorder(std::vector<std::string>* journal, std::string name) : mJournal(journal), mName(std::move(name)) {}
    // Ends the slots before the members they use are destroyed; the base class treats live slots
    // at its own destruction as an error.
    ~Recorder() { disconnect_all(); }

    void A(int v) { log("A", v); }
    void B(int v) { log("B", v); }
    void Text(const std::string& text) {
        mLastText = text;
        // Tells the tests which thread the slot really ran on, to compare with the worker's id.
        mLastThread = GetCurrentThreadId();
        ++mCalls;
    }
    void Plain() { ++mCalls; }

    std::atomic<int> mCalls{0};
    std::string mLastText;
    std::atomic<unsigned long> mLastThread{0};

private:
    void log(const char* slot, int v) {
        // An entry reads receiver, dot, slot and value: slot A of "low" called with 5 gives
        // "low.A5".
        if (mJournal) mJournal->push_back(mName + "." + slot + std::to_string(v));
        ++mCalls;
    }
    std::vector<std::string>* mJournal;
    std::string mName;
};

// A static slot has no object to hold a journal pointer, so it finds the journal here. The test
// that sets it puts null back before its local vector goes away.
std::vector<std::string>* gJournal = nullptr;
void RecordingStaticSlot(int v) {
    if (gJournal) gJournal->push_back("static" + std::to_string(v));
}

}  // namespace

TEST(Signal, EmissionWithoutSlotsCallsNothing) {
    signal1<int> s;
    s(1);
    EXPECT_EQ(s.GetNumberConnectedSlots(), 0);
    signal0<> s0;
    s0();
    EXPECT_EQ(s0.GetNumberConnectedSlots(), 0);
    // A signal never connected makes no slot list for emitting or
    // disconnecting; a receiver never connected has nothing to end.
    Recorder r(nullptr, "r");
    s.disconnect(&r, &Recorder::A);
    s.disconnect(&r, 64u);
    s.disconnect_empties();
    s.disconnect_all();
    EXPECT_EQ(s.peekObserver(), nullptr);
    EXPECT_FALSE(r.HasLiveSlots());
    r.disconnect_all();
    s.connect(&r, &Recorder::A);
    EXPECT_NE(s.peekObserver(), nullptr);
    EXPECT_TRUE(r.HasLiveSlots());
    s(3);
    EXPECT_EQ(r.mCalls.load(), 1);
}

TEST(Signal, ConcurrentFirstConnectionsShareOneSlotList) {
    for (int round = 0; round < 20; ++round) {
        signal1<int> s;
        constexpr int kThreads = 8;
        std::vector<std::unique_ptr<Recorder>> receivers;
        for (int i = 0; i < kThreads; ++i) receivers.push_back(std::make_unique<Recorder>(nullptr, "r"));
        // A start barrier: each thread counts itself in and spins until all eight are there, so
        // the first connections fall as close together as possible.
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kThreads) hx::threading::cpuRelax();
                s.connect(receivers[static_cast<std::size_t>(i)].get(), &Recorder::A);
            });
        for (std::thread& t : threads) t.join();
        // If two threads had each made a slot list, the slots in the losing list would be missing
        // from this count.
        ASSERT_EQ(s.GetNumberConnectedSlots(), kThreads);
        s(1);
        for (const auto& r : receivers) EXPECT_EQ(r->mCalls.load(), 1);
    }
}

TEST(Signal, SlotsRunInAddressOrderThenConnectionOrder) {
    std::vector<std::string> journal;
    gJournal = &journal;
    // Two receivers in one array: the first has the lower address.
    std::unique_ptr<Recorder[]> pair(new Recorder[2]{{&journal, "low"}, {&journal, "high"}});
    Recorder& low = pair[0];
    Recorder& high = pair[1];
    signal1<int> s;
    // The higher receiver is connected first on purpose, so address order and connection order
    // disagree. Within one receiver B is connected before A, so B also runs first.
    s.connect(&high, &Recorder::B);
    s.connect(&low, &Recorder::B);
    s.connect(&high, &Recorder::A);
    s.connect(&low, &Recorder::A);
    s.connect(&RecordingStaticSlot);  // object address 0: first
    s(5);
    EXPECT_EQ(journal, (std::vector<std::string>{"static5", "low.B5", "low.A5", "high.B5", "high.A5"}));
    EXPECT_EQ(s.GetNumberConnectedSlots(), 5);

    // Disconnect by memento removes one slot.
    journal.clear();
    s.disconnect(&high, &Recorder::B);
    s.disconnect(&RecordingStaticSlot);
    s(6);
    EXPECT_EQ(journal, (std::vector<std::string>{"low.B6", "low.A6", "high.A6"}));
    EXPECT_EQ(s.GetNumberConnectedSlots(), 3);
    gJournal = nullptr;
}

// Both selecting forms call the picked live slots in slot order and stop
// after CallAndStop.
TEST(Signal, SelectedEmissionsCallThePickedSlotsAndStopWhereTold) {
    std::vector<std::string> journal;
    std::unique_ptr<Recorder[]> three(new Recorder[3]{{&journal, "r0"}, {&journal, "r1"}, {&journal, "r2"}});
    signal1<int> s;
    for (int i = 0; i < 3; ++i) {
        s.connect(&three[i], &Recorder::A);
        s.connect(&three[i], &Recorder::B);
    }
    // The selector is asked once for each live slot and answers with one of these: pass over it,
    // call it, or call it and end the emission.
    typedef signal1<int>::Pick Pick;
    const struct {
        const char* name;
        std::vector<Pick> picks;  // for the slots in order, as long as offered
        std::vector<std::string> called;
    } cases[] = {
        {"all", {Pick::Call, Pick::Call, Pick::Call, Pick::Call, Pick::Call, Pick::Call},
         {"r0.A1", "r0.B1", "r1.A1", "r1.B1", "r2.A1", "r2.B1"}},
        {"some", {Pick::Skip, Pick::Call, Pick::Skip, Pick::Skip, Pick::Call, Pick::Skip}, {"r0.B1", "r2.A1"}},
        {"stop", {Pick::Skip, Pick::Skip, Pick::CallAndStop}, {"r1.A1"}},
        {"none", {Pick::Skip, Pick::Skip, Pick::Skip, Pick::Skip, Pick::Skip, Pick::Skip}, {}},
    };
    // Both emission forms go through the same table and must agree on the calls made and on the
    // slots offered.
    for (bool kept : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept ? " on a kept signal" : ""));
            journal.clear();
            std::size_t offered = 0;
            // Hands out the picks in the order the slots are offered. Past the end of the list it
            // skips, so an emission that fails to stop shows up as a wrong count and not as a read
            // beyond the vector.
            const auto select = [&](const comfort::ComplexMemento&) {
                return offered < c.picks.size() ? c.picks[offered++] : Pick::Skip;
            };
            if (kept)
                s.emitSelectedOnKeptSignal(select, 1);
            else
                s.emitSelected(select, 1);
            EXPECT_EQ(journal, c.called);
            // In the "stop" case r0.A and r0.B are skipped and r1.A is called, which ends the walk
            // after three offers. The other cases go through all six slots.
            EXPECT_EQ(offered, c.name == std::string("stop") ? 3u : 6u);
        }
    }
    // The slots of a receiver that disconnected are not offered.
    three[1].disconnect_all();
    // A fresh selector accepts everything, so only the emission itself can leave out r1. Of six
    // slots, its two are gone and four are offered.
    for (bool kept : {false, true}) {
        journal.clear();
        std::size_t offered = 0;
        const auto select = [&](const comfort::ComplexMemento&) {
            ++offered;
            return Pick::Call;
        };
        if (kept)
            s.emitSelectedOnKeptSignal(select, 2);
        else
            s.emitSelected(select, 2);
        EXPECT_EQ(journal, (std::vector<std::string>{"r0.A2", "r0.B2", "r2.A2", "r2.B2"})) << kept;
        EXPECT_EQ(offered, 4u) << kept;
    }
}

TEST(Signal, DisconnectAllAndReceiverDisconnection) {
    Recorder r(nullptr, "r");
    signal1<int> s1;
    signal2<int, int> s2;
    s1.connect(&r, &Recorder::A);
    // The plus sign turns the lambda into a plain function pointer, the form a static slot is
    // connected with. Such a slot has no receiver that could disconnect it.
    s2.connect(+[](int, int) {});
    s1(1);
    EXPECT_EQ(r.mCalls.load(), 1);
    r.disconnect_all();
    EXPECT_EQ(s1.GetNumberConnectedSlots(), 0);
    s1(2);
    EXPECT_EQ(r.mCalls.load(), 1);
    // Connected again after disconnecting everything, the receiver is called.
    s1.connect(&r, &Recorder::A);
    s1(3);
    EXPECT_EQ(r.mCalls.load(), 2);
    // Ends every slot of this receiver, on whatever signal, but must not touch s2, where it has
    // none.
    r.disconnect_all();
    EXPECT_FALSE(r.HasLiveSlots());
    EXPECT_EQ(s2.GetNumberConnectedSlots(), 1);  // a static slot, not the receiver's
    s2.disconnect_all();
    EXPECT_EQ(s2.GetNumberConnectedSlots(), 0);
}

TEST(Signal, ArgumentsOfAllArities) {
    // Not derived from CallBack, so nothing disconnects it when it dies. It is declared before the
    // signals and therefore outlives them.
    struct Sum {
        long total = 0;
        void s0() { total += 1; }
        void s3(int a, long b, short c) { total += a + b + c; }
        void s8(int a, int b, int c, int d, int e, int f, int g, const std::string& h) {
            total += a + b + c + d + e + f + g + static_cast<long>(h.size());
        }
    } sum;
    signal0<> z;
    signal3<int, long, short> three;
    signal8<int, int, int, int, int, int, int, const std::string&> eight;
    z.connect(&sum, &Sum::s0);
    three.connect(&sum, &Sum::s3);
    eight.connect(&sum, &Sum::s8);
    z();
    three(1, 2, 3);
    eight(1, 1, 1, 1, 1, 1, 1, "abc");
    // s0 adds 1, s3 adds 1 + 2 + 3 = 6, and s8 adds seven ones plus the length of "abc", which
    // makes 10.
    EXPECT_EQ(sum.total, 1 + 6 + 10);
}

TEST(Signal, BoundSlotRunsOnItsThreadWithCopiedArgumentsAndTheEmitterDoesNotWait) {
    ThreadObj worker;
    worker.Start();
    Gate gate;
    // Holds the worker inside an operation, so whatever is emitted next stays queued until the
    // gate opens.
    worker.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));

    Recorder r(nullptr, "r");
    signal1<const std::string&> s;
    s.connect(&r, &Recorder::Text, worker.GetDescription());
    std::string text = "first";
    s(text);  // returns although the worker is blocked
    // The slot's parameter is a reference, yet the queued call must own its text: with a reference
    // to this variable it would deliver "overwritten".
    text = "overwritten";
    EXPECT_EQ(r.mCalls.load(), 0);
    gate.Open();
    Drain(worker);
    EXPECT_EQ(r.mCalls.load(), 1);
    EXPECT_EQ(r.mLastText, "first");
    EXPECT_EQ(r.mLastThread.load(), static_cast<unsigned long>(worker.GetThreadId()));

    // Emitted on the worker itself: called at once there.
    std::atomic<int> callsSeenInside{-1};
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    worker.ScheduleOperation(MakeCallBack([&] {
                                 s(std::string("inside"));
                                 // Read inside the operation, right after the emission. A queued
                                 // call could not have run yet and the count would still be 1.
                                 callsSeenInside = r.mCalls.load();
                             }),
                             done);
    WaitForObject(done, 10000);
    EXPECT_EQ(callsSeenInside.load(), 2);
    worker.FinishThread(1000);
}

// Checks on the receiving thread that each sender's calls come in order.
class BurstReceiver : public CallBack {
public:
    explicit BurstReceiver(int senders) : mNext(senders, 0) {}
    ~BurstReceiver() { disconnect_all(); }
    void Take(int sender, long sequence) {
        // Compares with the number expected next from this sender, then expects the one after what
        // came. With 0, 1, 3, 4 only the 3 is counted as out of order, because the expectation
        // resumes from it.
        if (sequence != mNext[sender]) ++mOutOfOrder;
        mNext[sender] = sequence + 1;
        ++mCalls;
    }
    // A plain vector is enough: the test reads it only after the final event, when the worker has
    // finished the burst.
    std::vector<long> mNext;  // touched on the receiving thread only
    long mOutOfOrder = 0;
    long mCalls = 0;
};

TEST(Signal, ABurstFromFourThreadsArrivesWholeAndInEachSendersOrder) {
    const int kSenders = 4;
    const long kPerSender = 25000;
    ThreadObj worker;
    worker.Start();
    BurstReceiver receiver(kSenders);
    signal2<int, long> s;
    s.connect(&receiver, &BurstReceiver::Take, worker.GetDescription());
    // The senders interleave freely. Only the order within one sender is checked, so each call
    // carries its sender and a running number.
    hx_test::RunConcurrently(kSenders, [&](int sender) {
        for (long i = 0; i < kPerSender; ++i) s(sender, i);
    });
    // Queued behind every call of the burst.
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    ASSERT_TRUE(worker.ScheduleOperation(MakeCallBack([] {}), done));
    ASSERT_EQ(WaitForObject(done, 120000), EVENT_SIGNALED) << "the burst was not delivered within two minutes";
    // 4 senders with 25000 calls each: 100000 calls, none lost or doubled.
    EXPECT_EQ(receiver.mCalls, kSenders * kPerSender);
    EXPECT_EQ(receiver.mOutOfOrder, 0);
    for (long next : receiver.mNext) EXPECT_EQ(next, kPerSender);
    worker.FinishThread(1000);
}

TEST(Signal, EventFormCountsQueuedCalls) {
    ThreadObj worker;
    worker.Start();
    Recorder r(nullptr, "r");
    Recorder direct(nullptr, "direct");
    signal1<int> s;
    s.connect(&r, &Recorder::A, worker.GetDescription());
    s.connect(&direct, &Recorder::A);
    Ptr<CountableEvent> delivered(new CountableEvent);
    // No IncrementTicks here, unlike with ScheduleOperation: the emission itself counts the event
    // up for the call it queues. The direct slot has already run when the emission returns.
    s(delivered, 3);
    EXPECT_EQ(direct.mCalls.load(), 1);
    EXPECT_EQ(WaitForObject(delivered, 10000), EVENT_SIGNALED);
    EXPECT_EQ(r.mCalls.load(), 1);
    worker.FinishThread(1000);

    // A slot bound to a thread that has ended: dropped, the event still counted down.
    Ptr<CountableEvent> dropped(new CountableEvent);
    // The slot is still connected but its thread is finished. A count left standing for the
    // dropped call would leave the caller waiting.
    s(dropped, 4);
    EXPECT_EQ(dropped->GetTicks(), 0);
    EXPECT_EQ(WaitForObject(dropped, 0xFFFFFFFF), EVENT_SIGNALED);
    EXPECT_EQ(r.mCalls.load(), 1);
}

TEST(Signal, QueuedCallToADestroyedReceiverIsDropped) {
    ThreadObj worker;
    worker.Start();
    Gate gate;
    worker.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));
    signal1<int> s;
    // Held by pointer so that the test can destroy it while the worker is stopped at the gate.
    std::unique_ptr<Recorder> r(new Recorder(nullptr, "r"));
    s.connect(r.get(), &Recorder::A, worker.GetDescription());
    s(1);
    s(2);
    EXPECT_EQ(s.GetNumberConnectedSlots(), 1);
    r.reset();  // destroyed while its two calls are queued
    EXPECT_EQ(s.GetNumberConnectedSlots(), 0);
    gate.Open();
    Drain(worker);  // ASan reports any call into the freed receiver
    worker.FinishThread(1000);
}

// Removing one slot (by object and member) leaves the calls already queued
// for it to run; disconnecting the receiver kills them.
TEST(Signal, QueuedCallsOfARemovedSlotRunButThoseOfADisconnectedReceiverDoNot) {
    ThreadObj worker;
    worker.Start();
    Gate gate;
    worker.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));
    signal1<int> s;
    std::vector<std::string> journal;
    Recorder removed(&journal, "removed");
    Recorder killed(&journal, "killed");
    s.connect(&removed, &Recorder::A, worker.GetDescription());
    s.connect(&killed, &Recorder::A, worker.GetDescription());
    s(1);
    // Takes the slot off the signal without marking the call already queued as dead, so
    // "removed.A1" still arrives.
    s.disconnect(&removed, &Recorder::A);
    // This form names the receiver by address and size instead of one member. It kills the slots
    // found there, so the queued call with 1 is dropped too.
    s.disconnect(static_cast<const CallBack*>(&killed), static_cast<unsigned int>(sizeof(Recorder)));
    // Both slots are gone by now, so this emission adds nothing to the queue or to the journal.
    s(2);
    EXPECT_EQ(s.GetNumberConnectedSlots(), 0);
    gate.Open();
    Drain(worker);
    EXPECT_EQ(journal, (std::vector<std::string>{"removed.A1"}));
    worker.FinishThread(1000);
}

TEST(Signal, ExecuteOnADestroyedReceiverIsDropped) {
    ThreadObj worker;
    worker.Start();
    Gate gate;
    worker.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));
    std::unique_ptr<Recorder> r(new Recorder(nullptr, "r"));
    // No signal takes part here: the call is queued for the receiver alone, so dropping it cannot
    // depend on a connected slot.
    worker.Execute(r.get(), &Recorder::A, 1);
    r.reset();
    gate.Open();
    Drain(worker);
    worker.FinishThread(1000);
}

TEST(Signal, QueuedCallOutlivingItsSignalIsDroppedWhenTheReceiverGoes) {
    ThreadObj worker;
    worker.Start();
    Gate gate;
    worker.ScheduleOperation(MakeCallBack([&] { gate.Pass(); }));
    std::unique_ptr<Recorder> r(new Recorder(nullptr, "r"));
    {
        signal1<int> s;
        s.connect(r.get(), &Recorder::A, worker.GetDescription());
        s(1);
    }  // the signal is gone; its call is still queued
    // With the signal gone, the receiver's own disconnect_all is what must still reach the queued
    // call and stop it.
    r.reset();
    gate.Open();
    Drain(worker);  // ASan reports any call into the freed receiver
    // A receiver that disconnects everything and connects again gets only
    // the calls queued after that.
    Recorder again(nullptr, "again");
    signal1<int> s;
    // The first gate is already open, so a new one is needed to stop the worker again.
    Gate second;
    worker.ScheduleOperation(MakeCallBack([&] { second.Pass(); }));
    s.connect(&again, &Recorder::A, worker.GetDescription());
    s(1);
    // Kills the queued call with 1. The new connection must not revive it, so of the two emissions
    // only the one with 2 is counted.
    again.disconnect_all();
    s.connect(&again, &Recorder::A, worker.GetDescription());
    s(2);
    second.Open();
    Drain(worker);
    EXPECT_EQ(again.mCalls.load(), 1);
    worker.FinishThread(1000);
}

TEST(Signal, DisconnectAllWaitsForAQueuedCallRunningOnAnotherThread) {
    // Run reports that it has begun, waits to be let go, and then notes whether the disconnecting
    // thread had already got past disconnect_all.
    struct Slow : CallBack {
        ~Slow() { disconnect_all(); }
        void Run(int) {
            entered.Open();
            leave.Pass();
            disconnectedWhileRunning = disconnected.load();
        }
        Gate entered, leave;
        std::atomic<bool> disconnected{false};
        // Starts as true so that the test also fails if Run never gets as far as storing its
        // result.
        bool disconnectedWhileRunning = true;
    } slow;
    ThreadObj worker;
    worker.Start();
    signal1<int> s;
    s.connect(&slow, &Slow::Run, worker.GetDescription());
    s(1);
    // Makes sure the worker is inside Run before the other thread starts to disconnect.
    slow.entered.Pass();
    Gate disconnecting;
    std::thread other([&] {
        disconnecting.Open();
        slow.disconnect_all();
        // Set only once disconnect_all has returned. If that did not wait for Run, the flag could
        // be up before Run reads it.
        slow.disconnected = true;
    });
    // Run is let go only when the other thread is about to disconnect. Opening the gate earlier
    // could let Run finish before there is anything to wait for.
    disconnecting.Pass();
    slow.leave.Open();
    other.join();
    Drain(worker);
    EXPECT_FALSE(slow.disconnectedWhileRunning);
    worker.FinishThread(1000);
}

namespace {
// A receiver with two slots; the first destroys the receiver itself.
class SelfDestroyer : public CallBack {
public:
    // Must be created with new, because its first slot deletes it. The journal belongs to the test
    // and outlives it.
    explicit SelfDestroyer(std::vector<std::string>* journal) : mJournal(journal) {}
    ~SelfDestroyer() { disconnect_all(); }
    void First(int) {
        mJournal->push_back("first");
        // The destructor calls disconnect_all from inside this very slot, so that call must not
        // wait for the slot to return. No member may be touched after this line.
        delete this;
    }
    void Second(int) { mJournal->push_back("second"); }

private:
    std::vector<std::string>* mJournal;
};
}  // namespace

TEST(Signal, ASlotThatDestroysItsReceiverSkipsTheReceiversOtherSlots) {
    std::vector<std::string> journal;
    signal1<int> s;
    auto* victim = new SelfDestroyer(&journal);
    Recorder* other = new Recorder(&journal, "other");
    // Both slots have the same object address, so connection order decides and First runs before
    // Second. Where the other receiver falls depends on the heap, hence the counts instead of a
    // fixed order.
    s.connect(victim, &SelfDestroyer::First);
    s.connect(victim, &SelfDestroyer::Second);
    s.connect(other, &Recorder::A);
    s(1);
    // The other receiver is still called (whatever its address), the victim's
    // second slot is not; the dead entries are gone after the emission.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "first"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "second"), 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "other.A1"), 1);
    // Three slots were connected and the victim's two were removed when the emission ended.
    EXPECT_EQ(s.GetNumberConnectedSlots(), 1);
    delete other;
}

TEST(Signal, AQueuedSlotThatDestroysItsReceiverDropsTheReceiversOtherQueuedCall) {
    std::vector<std::string> journal;  // written on the worker only
    ThreadObj worker;
    worker.Start();
    signal1<int> s;
    auto* victim = new SelfDestroyer(&journal);
    // Both calls are already queued when the first one runs, so the second has to be found dead at
    // the moment the worker takes it up.
    s.connect(victim, &SelfDestroyer::First, worker.GetDescription());
    s.connect(victim, &SelfDestroyer::Second, worker.GetDescription());
    s(1);  // two calls queued; the first deletes the receiver without waiting for itself
    Drain(worker);
    EXPECT_EQ(journal, std::vector<std::string>{"first"});
    worker.FinishThread(1000);
}

TEST(Signal, NestedEmissionCallsEveryLiveSlotAndTheOuterOneContinues) {
    std::vector<std::string> journal;
    // Emits again only at depth 0. The inner call arrives with depth 1 and ends the recursion,
    // which gives two levels and six calls in all.
    struct Nester {
        signal1<int>* signal;
        std::vector<std::string>* journal;
        void Slot(int depth) {
            journal->push_back("nest" + std::to_string(depth));
            if (depth == 0) (*signal)(1);
        }
    };
    std::unique_ptr<Recorder[]> rs(new Recorder[2]{{&journal, "r0"}, {&journal, "r1"}});
    signal1<int> s;
    Nester nester{&s, &journal};
    s.connect(&nester, &Nester::Slot);
    s.connect(&rs[0], &Recorder::A);
    s.connect(&rs[1], &Recorder::A);
    s(0);
    // Each level calls every slot once; the inner level runs inside the nester's slot.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "nest0"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "nest1"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r0.A0"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r0.A1"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r1.A0"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r1.A1"), 1);
    // The inner emission ran entirely inside the nester's slot: its three
    // calls follow "nest0" directly.
    const auto at = std::find(journal.begin(), journal.end(), "nest0") - journal.begin();
    // Guards the iterators below. If "nest0" is at index 2, the inner calls are at 3 to 5 and the
    // end is 6, the full size of the journal.
    ASSERT_LE(at + 4, static_cast<long>(journal.size()));
    std::vector<std::string> inner(journal.begin() + at + 1, journal.begin() + at + 4);
    // The nester and the recorders are separate objects with no fixed address order, so the three
    // inner calls are compared as a set.
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, (std::vector<std::string>{"nest1", "r0.A1", "r1.A1"}));
}

TEST(Signal, ADeadSlotCountsUntilTheEmissionEnds) {
    signal1<int> s;
    int countInside = -1;
    struct Killer {
        Recorder* victim;
        signal1<int>* signal;
        int* countInside;
        void Slot(int) {
            victim->disconnect_all();
            *countInside = signal->GetNumberConnectedSlots();
        }
    };
    // Members of one object: the killer's slot comes first, then a, then b.
    struct Bundle {
        // Slots run by address, so the member order here fixes the order of calls, although b is
        // connected first.
        Killer killer;
        Recorder a{nullptr, "a"};
        Recorder b{nullptr, "b"};
    };
    std::unique_ptr<Bundle> bundle(new Bundle{Killer{nullptr, &s, &countInside}});
    // Set after construction because b has no address until the bundle exists.
    bundle->killer.victim = &bundle->b;
    s.connect(&bundle->b, &Recorder::A);
    s.connect(&bundle->killer, &Killer::Slot);
    s.connect(&bundle->a, &Recorder::A);
    s(1);
    // The killer, a and the dead b are all counted. Removing b's entry has to wait until no
    // emission is walking the list.
    EXPECT_EQ(countInside, 3);  // dead but not removed during the emission
    EXPECT_EQ(s.GetNumberConnectedSlots(), 2);
    // b was killed before its turn came, so the running emission passes over it, while a is still
    // called.
    EXPECT_EQ(bundle->b.mCalls.load(), 0);
    EXPECT_EQ(bundle->a.mCalls.load(), 1);
}

namespace {
// Nodes of one array, so their addresses are ordered.
class Node : public CallBack {
public:
    ~Node() { disconnect_all(); }
    void Connect(int) {
        // Connects the neighbours during the first emission only. A second round would connect
        // them again and spoil the hit counts.
        if (mDone) return;
        mDone = true;
        mSignal->connect(mBefore, &Node::Hit);
        mSignal->connect(mAfter, &Node::Hit);
    }
    void Hit(int) { ++mHits; }

    signal1<int>* mSignal = nullptr;
    Node* mBefore = nullptr;
    Node* mAfter = nullptr;
    bool mDone = false;
    int mHits = 0;
};
}  // namespace

TEST(Signal, SlotsConnectedDuringTheEmissionRunOnlyWhenPlacedAfterTheCurrentOne) {
    // The middle node does the connecting, so one new slot lands before the current entry and one
    // after it.
    std::unique_ptr<Node[]> nodes(new Node[3]);
    signal1<int> s;
    nodes[1].mSignal = &s;
    nodes[1].mBefore = &nodes[0];
    nodes[1].mAfter = &nodes[2];
    s.connect(&nodes[1], &Node::Connect);
    s(1);
    EXPECT_EQ(nodes[0].mHits, 0);  // placed before the current entry
    EXPECT_EQ(nodes[2].mHits, 1);  // placed after it
    // Now both neighbours are in place from the start: the lower one gets its first call and the
    // upper one its second.
    s(2);
    EXPECT_EQ(nodes[0].mHits, 1);
    EXPECT_EQ(nodes[2].mHits, 2);
}

TEST(Signal, ASlotBoundToTheEmittingThreadIsCalledAtOnce) {
    ThreadObj worker;
    worker.Start();
    Recorder r(nullptr, "r");
    signal1<int> s;
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    std::atomic<int> seen{-1};
    worker.ScheduleOperation(MakeCallBack([&] {
                                 // Connecting and emitting both happen on the worker, so the
                                 // slot's thread is the emitting thread. Queuing the call would
                                 // leave the count read below at 0.
                                 s.connect(&r, &Recorder::A, worker.GetDescription());
                                 s(1);
                                 seen = r.mCalls.load();
                             }),
                             done);
    WaitForObject(done, 10000);
    EXPECT_EQ(seen.load(), 1);
    worker.FinishThread(1000);
}

TEST(Signal, AFalseSignalCallsBoundSlotsOnTheEmittingThread) {
    ThreadObj worker;
    worker.Start();
    // Shows that the worker is running and able to take calls, so a call made here comes from the
    // signal's setting and not from a missing thread.
    Drain(worker);
    Recorder r(nullptr, "r");
    // With false as the second argument the signal ignores the thread a slot is bound to and calls
    // it directly.
    signal0<void, false> s;
    s.connect(&r, &Recorder::Plain, worker.GetDescription());
    s();
    EXPECT_EQ(r.mCalls.load(), 1);  // ran here, synchronously
    worker.FinishThread(1000);
}

TEST(Signal, ASlotBoundToAThreadWithoutThreadObjectRunsOnTheEmitter) {
    Recorder r(nullptr, "r");
    signal1<int> s;
    Ptr<ThreadInfo> plain(new ThreadInfo);  // this thread: no thread object
    s.connect(&r, &Recorder::A, plain);
    s(1);
    EXPECT_EQ(r.mCalls.load(), 1);
}

TEST(Signal, AThrowingSlotLeavesTheEmissionAndReleasesTheLock) {
    struct Thrower {
        void Slot(int) { throw std::runtime_error("slot"); }
    } thrower;
    Recorder r(nullptr, "r");
    signal1<int> s;
    s.connect(&thrower, &Thrower::Slot);
    EXPECT_THROW(s(1), std::runtime_error);
    // The registration was released: a writer from another thread gets through.
    std::thread other([&] { s.connect(&r, &Recorder::A); });
    other.join();
    // Throwing does not disconnect: the thrower's slot is still there beside the new one.
    EXPECT_EQ(s.GetNumberConnectedSlots(), 2);
}

TEST(Signal, AMementoOfAnotherSignalTypeIsRefused) {
    signal1<int> s;
    signal2<int, int> t;
    // A memento does not show its argument types to the compiler, so the mismatch has to be caught
    // at run time, before the slot could be called with the wrong arguments.
    SlotMemento m = signal2<int, int>::MakeMemento(+[](int, int) {});
    EXPECT_THROW(s.connect(m, 0u), std::invalid_argument);
    t.connect(m, 0u);
    EXPECT_EQ(t.GetNumberConnectedSlots(), 1);
}

TEST(Signal, PrepareCrossThreadCallbackPacksOneCall) {
    Recorder r(nullptr, "r");
    typedef signal1<const std::string&> S;
    // The temporary string is gone after this statement, so the text arriving later proves that
    // the packed call keeps its own copy.
    Ptr<hx::threading::ThreadCallBackBase> cb =
        S::PrepareCrossThreadCallback(S::MakeMemento(&r, &Recorder::Text), std::string("packed"), 1500);
    // The delay is split into whole seconds and the rest in microseconds: 1500 milliseconds give 1
    // and 500000.
    EXPECT_EQ(cb->seconds(), 1);
    EXPECT_EQ(cb->microseconds(), 500000);
    cb->emit();
    EXPECT_EQ(r.mLastText, "packed");
    cb->emit();  // runs once only
    EXPECT_EQ(r.mCalls.load(), 1);
    // One that never runs cleans up without calling.
    S::PrepareCrossThreadCallback(S::MakeMemento(&r, &Recorder::Text), std::string("never"), 0).reset();
    EXPECT_EQ(r.mCalls.load(), 1);
}

namespace {
// Leaves out the call that a receiver owes before it is destroyed, to show that the base class
// notices.
class ForgetfulReceiver : public CallBack {
public:
    void Slot(int) {}
    // No disconnect_all() in the destructor.
};
}  // namespace

TEST(SignalDeathTest, AReceiverThatForgetsDisconnectAllIsCaught) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which is more reliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            signal1<int> s;
            ForgetfulReceiver* r = new ForgetfulReceiver;
            s.connect(r, &ForgetfulReceiver::Slot);
            delete r;
        },
        "destroyed with live slots");
    // A receiver whose signals are all gone needs nothing.
    ForgetfulReceiver* r = new ForgetfulReceiver;
    {
        // The inner scope destroys the signal first. That ends its slots, so the later delete
        // finds none alive.
        signal1<int> s;
        s.connect(r, &ForgetfulReceiver::Slot);
    }
    delete r;
}

TEST(Signal, OneSlotCalledByItsMemento) {
    Recorder r(nullptr, "r");
    Recorder other(nullptr, "other");
    signal1<int> s;
    s.connect(&other, &Recorder::A);
    SlotMemento m = signal1<int>::MakeMemento(&r, &Recorder::A);
    // The memento is called directly without having been connected, and the slot that is connected
    // stays untouched.
    s(m, 3);
    EXPECT_EQ(r.mCalls.load(), 1);
    EXPECT_EQ(other.mCalls.load(), 0);
    // A killed memento can still be passed in, but the emission does nothing with it.
    m.Kill();
    s(m, 4);
    EXPECT_EQ(r.mCalls.load(), 1);
}
