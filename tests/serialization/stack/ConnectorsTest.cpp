// Source and sink connectors: sink ids, which sinks a packet reaches, on
// which thread, and that every sink gets a packet of its own.
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ByteLists.h"
#include "CallBacks.h"
#include "LogCapture.h"
#include "stack/Connectors.h"
#include "Threads.h"
#include "threading/ThreadObj.h"

using hx::smart_ptr::Ptr;
using hx::threading::CountableEvent;
using hx::threading::ThreadObj;
using sl::ConnectorIdManager;
using sl::SerialScatterGather;
using sl::SinkConnector;
using sl::SourceConnector;
typedef SourceConnector::PacketPtr PacketPtr;

namespace {

// Runs everything queued on t so far.
void Drain(ThreadObj& t) {
    // Queues an empty operation behind the existing ones and waits for it. The tick is added
    // first, so the event cannot count as finished before the operation has run. An ASSERT that
    // fails here leaves this function, while the calling test goes on.
    Ptr<CountableEvent> done(new CountableEvent);
    done->IncrementTicks(1);
    ASSERT_TRUE(t.ScheduleOperation(hx_test::MakeCallBack([] {}), done));
    ASSERT_EQ(hx::threading::WaitForObject(done, 30000), hx::threading::EVENT_SIGNALED) << "worker did not drain";
}

// Records what it receives, on which thread and how often it is stopped. A test can hang a
// function on mOnWrite to act in the middle of a delivery.
class TestSink : public SinkConnector {
public:
    // Has to happen in this destructor: once it is over, the packet list and the mutex are gone,
    // and a delivery arriving then would write into them.
    ~TestSink() override { disconnect_all(); }

    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }

    // May run on several threads at once. The packet and its thread are stored together under the
    // lock, so entry i of one list belongs to entry i of the other.
    void WriteEvent(PacketPtr& packet) override {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mPackets.push_back(packet);
            mThreads.push_back(hx::threading::GetCurrentThreadId());
        }
        // Raised after the packet is stored, so a reader who sees a count of n also finds at least
        // n packets.
        mCount.fetch_add(1);
        // Called without the lock, which lets the hook disconnect this sink or read its packets
        // without blocking on itself.
        if (mOnWrite) mOnWrite(packet);
    }
    // Counts the call before passing it on, so a stop that the base class refuses is counted too.
    int StopReceive(unsigned short serviceId) override {
        mStops.fetch_add(1);
        return SinkConnector::StopReceive(serviceId);
    }

    int Count() const { return mCount.load(); }
    // Copies the list under the lock, but the pointers still lead to the same packets. Extracting
    // text from one of them also uses it up for later readers.
    std::vector<PacketPtr> Packets() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPackets;
    }

    std::function<void(PacketPtr&)> mOnWrite;
    // Public and read without the lock; the tests read it after the deliveries in question are
    // over.
    std::vector<unsigned long> mThreads;
    std::atomic<int> mStops{0};

private:
    std::mutex mMutex;
    std::vector<PacketPtr> mPackets;
    std::atomic<int> mCount{0};
};

// Opens the base class's connecting functions to the tests without adding behaviour, so what the
// tests see is the base class's own work.
class TestSource : public SourceConnector {
public:
    void ConnectSink(unsigned short serviceId, SinkConnector& sink) override {
        // An empty thread info means no binding: the sink is called directly on the thread that
        // emits.
        ConnectSinkToWriteEvent(serviceId, sink, ThreadInfoPtr());
    }
    void ConnectSink(unsigned short serviceId, SinkConnector& sink, const ThreadInfoPtr& thread) override {
        ConnectSinkToWriteEvent(serviceId, sink, thread);
    }
    void DisconnectSink(unsigned short serviceId, SinkConnector& sink) override {
        DisconnectSinkFromWriteEvent(serviceId, sink);
    }
    void DisconnectAll(unsigned short serviceId) override { DisconnectAllFromWriteEvent(serviceId); }
};

PacketPtr Packet(const std::string& text) {
    PacketPtr p(new SerialScatterGather);
    *p << text;
    return p;
}

// Extraction removes the text from the packet it reads. Working on a copy leaves the packet as it
// was, so the same one can be looked at again.
std::string TextOf(const PacketPtr& p) {
    SerialScatterGather copy(*p);
    std::string text;
    copy >> text;
    return text;
}

// The sink ids in these tests come from a fresh id manager with a clock the
// test sets, swapped in for the test and the process's own swapped back
// afterwards. No other sinks live while these tests run.
class ConnectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lock covers both steps, so no sink can take an id between saving the old manager and
        // putting in the new one.
        hx::threading::Lock guard(SinkConnector::IdManagerLock());
        mSaved = SinkConnector::IdManager();
        // The clock refers to this fixture, so the manager must not outlive it; TearDown() puts
        // the saved one back in time.
        SinkConnector::IdManager() = ConnectorIdManager([this] { return mNow.load(); });
    }
    void TearDown() override {
        hx::threading::Lock guard(SinkConnector::IdManagerLock());
        SinkConnector::IdManager() = mSaved;
    }

    // n sinks with the ids 0 to n - 1.
    std::vector<std::unique_ptr<TestSink>> Sinks(int n) {
        // The ids match the indices only if no sink was created earlier in the same test, because
        // the fresh manager hands them out in ascending order from 0.
        std::vector<std::unique_ptr<TestSink>> sinks;
        for (int i = 0; i < n; ++i) {
            sinks.emplace_back(new TestSink);
            EXPECT_EQ(sinks.back()->GetSinkId(), i);
        }
        return sinks;
    }

    // The time the id manager sees. It moves only when a test adds to it, so the waiting time of
    // released ids can be passed without sleeping.
    std::atomic<std::uint64_t> mNow{100000};
    ConnectorIdManager mSaved;
};

// ---- sink ids ----

TEST(ConnectorIdManagerTest, FreshIdsAscendInBlocksOfFifty) {
    std::uint64_t now = 5000;
    // The clock holds a reference to now, so a plain assignment to the variable moves the
    // manager's time.
    ConnectorIdManager ids([&now] { return now; });
    // The manager starts with the ids 0 to 9 available, and the tenth call uses them up.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ids.Acquire(), i);
    EXPECT_TRUE(ids.mFreeIds.empty());
    EXPECT_EQ(ids.Acquire(), 10);  // the eleventh makes 10 to 59 available
    EXPECT_EQ(ids.mNextId, 60);
    // A block of 50 was added and one id taken from it at once, which leaves 49. The list runs
    // downwards and is served from its back, so 11 is next and 59 comes last.
    ASSERT_EQ(ids.mFreeIds.size(), 49u);
    EXPECT_EQ(ids.mFreeIds.front(), 59);
    EXPECT_EQ(ids.mFreeIds.back(), 11);
}

TEST(ConnectorIdManagerTest, ReleasedIdsWaitTwoSeconds) {
    std::uint64_t now = 5000;
    ConnectorIdManager ids([&now] { return now; });
    for (int i = 0; i < 4; ++i) ids.Acquire();
    // Released at 5000, so the id stays barred up to and including 7000.
    ids.Release(2);
    now = 5100;
    EXPECT_EQ(ids.Acquire(), 4);
    now = 7000;  // release time + 2000 is not yet earlier than now
    EXPECT_EQ(ids.Acquire(), 5);
    // Released at 7000, so this one stays barred up to and including 9000.
    ids.Release(0);
    now = 7001;
    // An id whose wait is over goes out again before a fresh one: 2 comes back although 6 has not
    // been used yet.
    EXPECT_EQ(ids.Acquire(), 2);
    EXPECT_EQ(ids.Acquire(), 6);  // 0 is still quarantined
    now = 9500;
    // 7000 + 2000 = 9000 now lies before 9500, so 0 is available again.
    EXPECT_EQ(ids.Acquire(), 0);
}

TEST_F(ConnectorsTest, SinksTakeIdsFromTheManager) {
    {
        std::vector<std::unique_ptr<TestSink>> sinks = Sinks(11);
        // Declared after the sinks and therefore destroyed before them: the lock is free again
        // when the sinks go and give back their ids.
        hx::threading::Lock guard(SinkConnector::IdManagerLock());
        EXPECT_EQ(SinkConnector::IdManager().mNextId, 60);
    }
    mNow += 100;
    TestSink soon;
    // The eleven ids were given back at 100000 and it is now 100100, so all of them are still
    // waiting. The next fresh one, 11, is used.
    EXPECT_EQ(soon.GetSinkId(), 11);
    // Moves the clock to 102500, past the 102000 at which the wait of the released ids ends.
    mNow += 2400;
    TestSink later;
    EXPECT_EQ(later.GetSinkId(), 0);  // the first one released
}

// ---- delivery ----

// The packets each sink has received so far.
std::vector<int> Counts(const std::vector<std::unique_ptr<TestSink>>& sinks) {
    std::vector<int> counts;
    for (const auto& s : sinks) counts.push_back(s->Count());
    return counts;
}

// Lets one set of sinks serve many emissions: the counts are not reset, just compared before and
// after. Both lists must be equally long.
std::vector<int> Delta(const std::vector<int>& before, const std::vector<int>& after) {
    std::vector<int> d;
    for (std::size_t i = 0; i < before.size(); ++i) d.push_back(after[i] - before[i]);
    return d;
}

// Bit b in row 0 stands for the sink with id b, so the bits given must be smaller than the width.
hx::BitArray Mask(int width, int height, const std::vector<int>& bits) {
    hx::BitArray mask(hx::Point(width, height));
    for (int b : bits) mask.Set(b, 0);
    return mask;
}

// Six sinks with the ids 0 to 5 listen on one service. A packet is sent in each of the ways a
// write event offers, and the change in the six counts shows whom it reached.
TEST_F(ConnectorsTest, WhichSinksAPacketReaches) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(6);
    TestSource source;
    for (auto& s : sinks) source.ConnectSink(7, *s);
    const SourceConnector::WriteEventType event = source.GetWriteEvent(7);
    const hx::BitArray wide = Mask(64, 1, {1, 2, 5});
    // Sink 5 lies outside a mask that is 5 wide and counts as not selected; it is not an access
    // beyond the edge.
    const hx::BitArray allOfFive = Mask(5, 1, {0, 1, 2, 3, 4});
    const hx::BitArray noRows(hx::Point(64, 0));
    const hx::BitArray empty;

    typedef std::function<void(const PacketPtr&)> Emit;
    // Emits by the write event's own target and mask members.
    auto byMembers = [&event](std::int32_t target, const hx::BitArray* mask) -> Emit {
        // The event is constant and shared, so the target and mask are set on a copy made for the
        // emission. The mask is kept as a pointer and has to outlive the call.
        return [&event, target, mask](const PacketPtr& p) {
            SourceConnector::WriteEventType e = event;
            e.mTargetSinkId = target;
            e.mMask = mask;
            e(p);
        };
    };
    struct Case {
        const char* name;
        Emit emit;
        // Expected number of packets per sink, indexed by sink id.
        std::vector<int> reached;
    };
    // The wide mask selects 1, 2 and 5. Excluding 2 leaves 1 and 5, while excluding 3, which was
    // not selected, changes nothing. Target -1 means all sinks and -2 none, but a mask set on the
    // members decides regardless of either.
    const std::vector<Case> cases = {
        {"-1", [&](const PacketPtr& p) { event(-1, p); }, {1, 1, 1, 1, 1, 1}},
        {"-2", [&](const PacketPtr& p) { event(-2, p); }, {0, 0, 0, 0, 0, 0}},
        {"id 4", [&](const PacketPtr& p) { event(4, p); }, {0, 0, 0, 0, 1, 0}},
        {"unconnected id", [&](const PacketPtr& p) { event(99, p); }, {0, 0, 0, 0, 0, 0}},
        {"mask", [&](const PacketPtr& p) { event(wide, p); }, {0, 1, 1, 0, 0, 1}},
        {"mask excluding 2", [&](const PacketPtr& p) { event(wide, 2, p); }, {0, 1, 0, 0, 0, 1}},
        {"excluded without its bit", [&](const PacketPtr& p) { event(wide, 3, p); }, {0, 1, 1, 0, 0, 1}},
        {"mask 5 wide", [&](const PacketPtr& p) { event(allOfFive, p); }, {1, 1, 1, 1, 1, 0}},
        {"mask without rows", [&](const PacketPtr& p) { event(noRows, p); }, {0, 0, 0, 0, 0, 0}},
        {"empty mask", [&](const PacketPtr& p) { event(empty, p); }, {0, 0, 0, 0, 0, 0}},
        {"members: all", byMembers(-1, nullptr), {1, 1, 1, 1, 1, 1}},
        {"members: one sink", byMembers(3, nullptr), {0, 0, 0, 1, 0, 0}},
        {"members: -2 and mask", byMembers(-2, &wide), {0, 1, 1, 0, 0, 1}},
        {"members: -1 and mask", byMembers(-1, &allOfFive), {1, 1, 1, 1, 1, 0}},
        {"members: -2 without mask", byMembers(-2, nullptr), {0, 0, 0, 0, 0, 0}},
        {"completion-event forms",
         [&](const PacketPtr& p) {
             // The forms that take a completion event reach none of the sinks here, not even with
             // target -1 or the wide mask. They must not leave a tick behind either, or a waiter
             // on the event would hang.
             Ptr<CountableEvent> done(new CountableEvent);
             event(p, done);
             event(-1, p, done);
             event(wide, -2, p, done);
             EXPECT_EQ(done->GetTicks(), 0);
         },
         {0, 0, 0, 0, 0, 0}},
        {"another service", [&](const PacketPtr& p) { source.GetWriteEvent(8)(-1, p); }, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The sinks are not bound to a thread, so delivery happens inside the emit call and the
        // counts are final when it returns.
        const std::vector<int> before = Counts(sinks);
        c.emit(Packet(c.name));
        EXPECT_EQ(Delta(before, Counts(sinks)), c.reached) << c.name;
    }
}

// Sinks must be able to read their packets independently without the payload being copied for
// them. The test compares the packet objects, which must differ, and the addresses of the bytes,
// which must be the same.
TEST_F(ConnectorsTest, EverySinkGetsItsOwnPacketOverTheSameBytes) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(2);
    TestSource source;
    for (auto& s : sinks) source.ConnectSink(1, *s);
    // Two strings, one of them long, so the packet holds more than a single short value.
    PacketPtr sent(new SerialScatterGather);
    *sent << std::string(5000, 'x') << std::string("end");
    // Set by hand to see that the id travels along into the sinks' packets.
    sent->mServiceId = 1;
    source.GetWriteEvent(1)(sent);

    std::vector<iovec> sentSlices;
    sent->get_data_segments(sentSlices, -1);
    for (auto& s : sinks) {
        ASSERT_EQ(s->Count(), 1);
        PacketPtr got = s->Packets()[0];
        EXPECT_NE(got.get(), sent.get());
        EXPECT_EQ(got->mServiceId, 1);
        std::vector<iovec> slices;
        got->get_data_segments(slices, -1);
        ASSERT_EQ(slices.size(), sentSlices.size());
        // Equal start addresses mean that the slices point into the sender's memory; copied bytes
        // would lie elsewhere.
        for (std::size_t i = 0; i < slices.size(); ++i) EXPECT_EQ(slices[i].iov_base, sentSlices[i].iov_base);
        // Each reads its own copy to the end.
        std::string a, b;
        *got >> a >> b;
        EXPECT_EQ(a, std::string(5000, 'x'));
        EXPECT_EQ(b, "end");
        EXPECT_EQ(got->size(), 0u);
    }
    // The packet stores 4 bytes of length before each string: 5000 + 4 + 3 + 4 = 5011. The
    // sender's packet still has its full size although both sinks have read theirs to the end.
    EXPECT_EQ(sent->size(), 5000u + 4 + 3 + 4);
}

// Hand gives the emitter's own packet to the last sink only when no one
// else can still read it: every sink reads the whole text from the record it
// got, whoever consumed theirs first.
TEST_F(ConnectorsTest, HandGivesThePacketItselfOnlyToTheLastSinkWhenNoOneElseHoldsIt) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(3);
    ThreadObj worker;
    worker.Start();
    // The hook runs on this thread and on the worker, so the shared list needs a lock of its own.
    std::mutex textsMutex;
    std::vector<std::string> texts;
    for (auto& s : sinks)
        s->mOnWrite = [&](PacketPtr& p) {
            std::string text;
            *p >> text;
            std::lock_guard<std::mutex> g(textsMutex);
            texts.push_back(text);
        };
    // How many sinks received the emitted record itself.
    const auto originals = [&sinks](const SerialScatterGather* sent) {
        // Compares addresses only. The sinks keep what they received, and copies are made while
        // the emitted packet is still alive, so a copy cannot turn up at the same address.
        int n = 0;
        for (auto& s : sinks)
            for (const PacketPtr& p : s->Packets()) n += p.get() == sent;
        return n;
    };
    struct Case {
        const char* name;
        int direct;        // sinks connected on the emitting thread
        // The extra sink is the third one. In the case that uses it a single sink is connected
        // directly, so the two do not collide.
        bool threadBound;  // and one more on the worker
        bool heldElsewhere;
        // Number of sinks that get the emitted record itself; the remaining ones get copies.
        int originals;
    };
    const Case cases[] = {
        {"lone sink", 1, false, false, 1},
        {"three sinks", 3, false, false, 1},
        {"packet still held by another", 2, false, true, 0},
        {"a sink queued to another thread", 1, true, false, 0},
    };
    for (const Case& c : cases) {
        TestSource source;
        for (int i = 0; i < c.direct; ++i) source.ConnectSink(4, *sinks[i]);
        if (c.threadBound) source.ConnectSink(4, *sinks[2], worker.GetDescription());
        texts.clear();
        PacketPtr sent = Packet("handed");
        const SerialScatterGather* raw = sent.get();
        // A second reference to the packet, standing in for someone who wants to read it later.
        // Hand() must then give copies to all sinks.
        PacketPtr other = c.heldElsewhere ? sent : PacketPtr();
        {
            // Holds the worker while Hand() serves the direct sink and the emitter drops its
            // reference. The queued delivery thus runs after the direct sink has used up its
            // packet, and sharing one record would show as a missing text.
            hx_test::Gate gate;
            worker.ScheduleOperation(hx_test::MakeCallBack([&] { gate.Pass(); }));
            source.GetWriteEvent(4).Hand(sent);
            // Gives up the emitter's reference before the worker goes on, so the queued delivery
            // has to live on what it holds itself.
            sent.reset();
            gate.Open();
            // After this the worker has nothing left to do, and the list of texts can be read
            // without the lock.
            Drain(worker);
        }
        const int reached = c.direct + (c.threadBound ? 1 : 0);
        // The texts are all alike, so the comparison checks their number and that none was cut
        // short, not who delivered first.
        EXPECT_EQ(texts, std::vector<std::string>(reached, "handed")) << c.name;
        EXPECT_EQ(originals(raw), c.originals) << c.name;
        if (other) {
            // Nobody may have read from the packet that was held back: its text is still complete.
            EXPECT_EQ(TextOf(other), "handed") << c.name;
        }
        // Also goes over sinks that this case did not connect. Such a stop is refused and leaves
        // the receive count at 0.
        for (int i = 0; i < 3; ++i) source.DisconnectSink(4, *sinks[i]);
    }

    // A sink connected by the lone sink while it holds the packet: it gets
    // the next packet, never this one half read.
    TestSource source;
    source.ConnectSink(6, *sinks[0]);
    bool connected = false;
    // Reads the packet to its end and then connects another sink while the emission is still going
    // on. Handing the same record on to the newcomer would give it a packet already used up.
    sinks[0]->mOnWrite = [&](PacketPtr& p) {
        std::string text;
        *p >> text;
        texts.push_back(text);
        // The flag limits this to the first packet; a second connect would alter what the second
        // packet is meant to show.
        if (!connected) source.ConnectSink(6, *sinks[1]);
        connected = true;
    };
    texts.clear();
    const std::vector<int> before = Counts(sinks);
    source.GetWriteEvent(6).Hand(Packet("first"));
    source.GetWriteEvent(6).Hand(Packet("second"));
    // The newcomer still has the hook from the first part, which adds to the same list. A
    // half-read packet would show up here as a different text.
    for (const std::string& t : texts) EXPECT_TRUE(t == "first" || t == "second") << t;
    const std::vector<int> got = Delta(before, Counts(sinks));
    EXPECT_EQ(got[0], 2);
    // Whether the newcomer already takes part in the first emission is left open; the second
    // packet has to reach it.
    EXPECT_GE(got[1], 1);
    worker.FinishThread(1000);
}

TEST_F(ConnectorsTest, MasksCountsAndDump) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(8);
    TestSource source;
    // The higher id is connected first, so a result that depended on the order of connecting would
    // show.
    source.ConnectSink(0x20, *sinks[7]);
    source.ConnectSink(0x20, *sinks[3]);
    hx::BitArray mask;
    source.GetSinkIdMask(0x20, mask);
    // An empty mask is widened to fit the highest id: 7 + 1 = 8 columns and one row.
    EXPECT_EQ(mask.Width(), 8);
    EXPECT_EQ(mask.Height(), 1);
    EXPECT_TRUE(mask.Get(7, 0));
    EXPECT_TRUE(mask.Get(3, 0));
    // Bits 7 and 3 give 128 + 8 = 136, which is 0x88.
    EXPECT_EQ(mask.Row(0)[0], 0x88u);

    // A mask that is already large enough keeps its size and its bits; the sink ids are added to
    // those present.
    hx::BitArray wider = Mask(40, 2, {33});
    source.GetSinkIdMask(0x20, wider);
    EXPECT_EQ(wider.Width(), 40);
    EXPECT_EQ(wider.Height(), 2);
    EXPECT_TRUE(wider.Get(33, 0));
    EXPECT_TRUE(wider.Get(7, 0));

    hx::BitArray untouched = Mask(4, 1, {1});
    source.GetSinkIdMask(0x21, untouched);  // no signal for 0x21
    EXPECT_TRUE(untouched.Equals(Mask(4, 1, {1})));

    // Nothing is ever connected to 0x77, yet this question makes the service appear in the dump
    // below with 0 slots.
    EXPECT_EQ(source.HasReceivers(0x77), 0);
    source.ConnectSink(0x5A3, *sinks[2]);
    source.ConnectSink(0x5A3, *sinks[0]);
    source.ConnectSink(0x21, *sinks[3]);
    EXPECT_EQ(source.HasReceivers(0x5A3), 2);
    // Counts connections, not sinks: 2 on 0x20, 1 on 0x21 and 2 on 0x5a3.
    EXPECT_EQ(source.GetNumberConnectedSinks(), 5);  // sink 3 counts twice
    std::ostringstream dump;
    // The dump writes hexadecimal numbers. The 10 that follows must come out as 10 and not as a,
    // which shows that the stream's number base has been put back.
    dump << source << 10;
    // The services are listed in ascending order. The value in brackets is the mask of sink ids:
    // id 3 gives 0x8, and ids 2 and 0 give 4 + 1 = 0x5.
    EXPECT_EQ(dump.str(),
              "DomainId: 0x20, connected slots: 2(0x88)\n"
              "DomainId: 0x21, connected slots: 1(0x8)\n"
              "DomainId: 0x77, connected slots: 0(0x0)\n"
              "DomainId: 0x5a3, connected slots: 2(0x5)\n"
              "10");
}

// Follows the receive count of three sinks through the ways a connection can end: a single
// disconnect, a disconnect of a whole service, the end of the source and the end of a sink.
TEST_F(ConnectorsTest, ConnectingAndDisconnectingCountReceivers) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(3);
    {
        TestSource source;
        for (auto& s : sinks) source.ConnectSink(3, *s);
        source.ConnectSink(4, *sinks[0]);
        // The count covers all services: one connection on 3 and one on 4.
        EXPECT_EQ(sinks[0]->GetReceiveCount(), 2);

        source.DisconnectSink(3, *sinks[1]);
        EXPECT_EQ(sinks[1]->mStops.load(), 1);
        EXPECT_EQ(sinks[1]->GetReceiveCount(), 0);
        source.GetWriteEvent(3)(Packet("after disconnect"));
        EXPECT_EQ(Counts(sinks), (std::vector<int>{1, 0, 1}));

        source.DisconnectAll(3);
        EXPECT_EQ(sinks[0]->mStops.load(), 1);
        // Sink 1 had already left, so the disconnect of the whole service does not stop it a
        // second time.
        EXPECT_EQ(sinks[1]->mStops.load(), 1);
        EXPECT_EQ(sinks[2]->mStops.load(), 1);
        EXPECT_EQ(source.HasReceivers(3), 0);
        source.GetWriteEvent(3)(Packet("after disconnect_all"));
        EXPECT_EQ(Counts(sinks), (std::vector<int>{1, 0, 1}));
        // The connection on service 4 is untouched by the disconnect on service 3.
        EXPECT_EQ(sinks[0]->GetReceiveCount(), 1);
        // The source goes with sink 0 still connected on service 4.
    }
    // Destroying the source drops its connections without calling StopReceive, so the count of 1
    // stays behind on the sink.
    EXPECT_EQ(sinks[0]->mStops.load(), 1);
    EXPECT_EQ(sinks[0]->GetReceiveCount(), 1);

    // A destroyed sink is gone from the source without StopReceive.
    TestSource source;
    source.ConnectSink(5, *sinks[2]);
    // The sink takes itself off the signal in its destructor. Without that, the next emission
    // would call into freed memory.
    sinks[2].reset();
    source.GetWriteEvent(5)(Packet("to nobody"));
    EXPECT_EQ(source.HasReceivers(5), 0);
}

// A stop with no start left to undo (a second disconnect, a disconnect of a
// sink that was never connected, a stray StopReceive) is refused with an
// error line; the count stays at 0 and a later connection counts from there.
TEST_F(ConnectorsTest, UnbalancedStopsAreRefusedAndTheCountNeverGoesBelowZero) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(2);
    TestSource source;
    source.ConnectSink(3, *sinks[0]);
    // Each entry is a stop with nothing to undo, in the state reached after the one proper
    // disconnect below.
    const std::vector<std::function<void()>> unbalanced = {
        [&] { source.DisconnectSink(3, *sinks[0]); },  // the second disconnect
        [&] { source.DisconnectSink(3, *sinks[1]); },  // never connected
        [&] { source.DisconnectSink(4, *sinks[0]); },  // another service
        [&] { EXPECT_EQ(sinks[1]->StopReceive(3), -1); },
    };
    // The matching stop for the single connect above; from here on both counts are 0.
    source.DisconnectSink(3, *sinks[0]);
    for (std::size_t i = 0; i < unbalanced.size(); ++i) {
        SCOPED_TRACE(i);
        // A new capture per entry, so an error line from an earlier one cannot stand in for a
        // missing line.
        hx_test::LogCapture log(hx::LogError);
        unbalanced[i]();
        EXPECT_TRUE(log.WaitFor("without a start refused"));
        EXPECT_EQ(sinks[0]->GetReceiveCount(), 0);
        EXPECT_EQ(sinks[1]->GetReceiveCount(), 0);
    }
    source.ConnectSink(3, *sinks[1]);
    // Had the refused stops lowered the count, it would now be below 1.
    EXPECT_EQ(sinks[1]->GetReceiveCount(), 1);
    source.GetWriteEvent(3)(Packet("counted again"));
    EXPECT_EQ(Counts(sinks), (std::vector<int>{0, 1}));
    source.DisconnectSink(3, *sinks[1]);
    EXPECT_EQ(sinks[1]->GetReceiveCount(), 0);
}

TEST_F(ConnectorsTest, SinkDisconnectsItselfInsideWriteEvent) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(2);
    TestSource source;
    source.ConnectSink(9, *sinks[0]);
    source.ConnectSink(9, *sinks[1]);
    TestSink* first = sinks[0].get();
    // The disconnect runs inside the very delivery it ends. It must neither wait for that delivery
    // nor disturb the signal, which still has the second sink to serve.
    first->mOnWrite = [&](PacketPtr&) { source.DisconnectSink(9, *first); };
    source.GetWriteEvent(9)(Packet("one"));
    source.GetWriteEvent(9)(Packet("two"));
    // The first sink got the packet during which it left and no more; the second got both.
    EXPECT_EQ(Counts(sinks), (std::vector<int>{1, 2}));
    EXPECT_EQ(first->mStops.load(), 1);
    EXPECT_EQ(source.HasReceivers(9), 1);
}

TEST_F(ConnectorsTest, ThreadBoundSinkReceivesOnItsThreadInOrderWithoutBlockingTheEmitter) {
    std::vector<std::unique_ptr<TestSink>> sinks = Sinks(2);
    ThreadObj worker;
    worker.Start();
    hx_test::Gate gate;
    // Occupies the worker until the gate opens, so deliveries to its sink pile up in the queue.
    worker.ScheduleOperation(hx_test::MakeCallBack([&] { gate.Pass(); }));

    TestSource source;
    source.ConnectSink(2, *sinks[0], worker.GetDescription());
    source.ConnectSink(2, *sinks[1]);
    const SourceConnector::WriteEventType event = source.GetWriteEvent(2);
    for (int i = 0; i < 100; ++i) event(Packet(std::to_string(i)));
    // The worker is held at the gate: the emitter went on, the plain sink
    // received at once.
    EXPECT_EQ(sinks[0]->Count(), 0);
    // All 100 emit calls returned while the worker was held, so the emitter does not wait for the
    // bound sink.
    EXPECT_EQ(sinks[1]->Count(), 100);
    gate.Open();
    Drain(worker);
    ASSERT_EQ(sinks[0]->Count(), 100);
    std::vector<PacketPtr> got = sinks[0]->Packets();
    // The text of a packet is its number, so comparing it with the position checks both order and
    // completeness.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(TextOf(got[i]), std::to_string(i));
        EXPECT_EQ(sinks[0]->mThreads[i], static_cast<unsigned long>(worker.GetThreadId()));
    }
    EXPECT_EQ(sinks[1]->mThreads[0], hx::threading::GetCurrentThreadId());

    // Packets still queued when the sink disconnects are delivered before
    // the disconnect returns; later ones are not.
    hx_test::Gate second;
    worker.ScheduleOperation(hx_test::MakeCallBack([&] { second.Pass(); }));
    // Goes into the worker's queue behind the gate and is still there when the disconnect starts.
    event(Packet("queued"));
    std::atomic<bool> returned{false};
    // Starts as true so that the check below also fails if the packet is not delivered at all; the
    // hook has to put the false there.
    std::atomic<bool> returnedAtDelivery{true};
    sinks[0]->mOnWrite = [&](PacketPtr&) { returnedAtDelivery.store(returned.load()); };
    // The disconnect blocks until the queued packet has been delivered, and that needs the gate
    // which this thread opens. Hence it runs on a thread of its own.
    std::thread disconnecter([&] {
        source.DisconnectSink(2, *sinks[0]);
        returned.store(true);
    });
    // The connection is gone (its StopReceive ran) while the worker is held.
    while (sinks[0]->GetReceiveCount() != 0) std::this_thread::yield();
    second.Open();
    disconnecter.join();
    // The 100 packets from before plus the one that was queued during the disconnect.
    EXPECT_EQ(sinks[0]->Count(), 101);
    EXPECT_FALSE(returnedAtDelivery.load()) << "the disconnect returned before the queued packet was delivered";
    // The event was fetched while the sink was still connected. Emitting through it must follow
    // the current connections and not those from that time.
    event(Packet("after"));
    Drain(worker);
    EXPECT_EQ(sinks[0]->Count(), 101);
    sinks[0]->mOnWrite = nullptr;

    // A sink destroyed with packets queued never receives them (a call into
    // the freed sink would stop the test under AddressSanitizer).
    hx_test::Gate third;
    worker.ScheduleOperation(hx_test::MakeCallBack([&] { third.Pass(); }));
    source.ConnectSink(2, *sinks[0], worker.GetDescription());
    event(Packet("dropped"));
    // The worker is still held by the gate, so the destructor has to drop the queued packet. If it
    // waited for its delivery, the test would stop here.
    sinks[0].reset();
    third.Open();
    Drain(worker);
    worker.FinishThread(1000);
}

// Eight threads emit while sinks connect and disconnect in between; a sink
// that stays connected receives every packet once, in each thread's order.
TEST_F(ConnectorsTest, ConcurrentEmittersAndChangingConnections) {
    const int kEmitters = 8;
    const int kPackets = 400;
    // Stays connected for the whole run and takes the measurements; the sinks created below just
    // cause the disturbance.
    TestSink steady;
    TestSource source;
    source.ConnectSink(11, steady);
    std::vector<std::unique_ptr<TestSink>> changing;
    for (int i = 0; i < 4; ++i) changing.emplace_back(new TestSink);
    // Tells the connecting thread when to stop. An emitter counts itself out after its last
    // packet, so connections keep changing for as long as packets are being sent.
    std::atomic<int> emittersLeft{kEmitters};
    // Nine threads: the indexes 0 to 7 emit and index 8 connects and disconnects.
    hx_test::RunConcurrently(kEmitters + 1, [&](int index) {
        if (index == kEmitters) {
            for (int round = 0; emittersLeft.load() > 0; ++round) {
                TestSink& s = *changing[round % changing.size()];
                source.ConnectSink(11, s);
                // The mask and the receiver count are not checked; reading them here makes the
                // queries run alongside the emitters and the changes.
                hx::BitArray mask;
                source.GetSinkIdMask(11, mask);
                source.HasReceivers(11);
                // Two ways of leaving take turns: round 0, 3, 6 and so on through the source, the
                // others directly on the write event. Every round ends with the sink disconnected,
                // so none stays behind when the loop stops.
                if (round % 3 == 0)
                    source.DisconnectSink(11, s);
                else
                    source.GetWriteEvent(11).disconnect(11, &s);
            }
            return;
        }
        // Fetched once per thread and used for all its packets, while the connections behind it
        // keep changing.
        const SourceConnector::WriteEventType event = source.GetWriteEvent(11);
        for (int i = 0; i < kPackets; ++i) {
            PacketPtr p(new SerialScatterGather);
            *p << static_cast<unsigned long long>(index) << static_cast<unsigned long long>(i);
            event(p);
        }
        emittersLeft.fetch_sub(1);
    });
    // 8 emitters times 400 packets make 3200; a larger number would mean duplicates and a smaller
    // one losses.
    ASSERT_EQ(steady.Count(), kEmitters * kPackets);
    // The sequence number expected next from each emitter. Packets of different emitters may be
    // mixed, but those of one emitter must come as 0, 1, 2 and so on.
    std::vector<int> next(kEmitters, 0);
    for (const PacketPtr& p : steady.Packets()) {
        unsigned long long emitter = 0, sequence = 0;
        *p >> emitter >> sequence;
        // Ends the test on an impossible emitter number before it is used as an index into the
        // list.
        ASSERT_LT(emitter, static_cast<unsigned long long>(kEmitters));
        EXPECT_EQ(sequence, static_cast<unsigned long long>(next[emitter]));
        ++next[emitter];
    }
    // Both ways of disconnecting must have undone their start; a way that skipped StopReceive
    // would leave a count above 0.
    for (auto& s : changing) EXPECT_EQ(s->GetReceiveCount(), 0);
}

}  // namespace
