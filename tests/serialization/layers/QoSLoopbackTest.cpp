// QoS stacks with the process's real timer: two multiplexed stacks (the
// multiplexer, QoS, negotiation and TCP) over 127.0.0.1 carry mixed-level
// traffic intact and in per-level order, one package per tick within the
// budget; and a destroyed stack whose transport never reports the close
// gets no tick afterwards.
#include <gtest/gtest.h>

#include <map>
#include <fstream>
#include <memory>
#include <thread>

#include "MuxFixtures.h"
#include "NegotiationFixtures.h"
#include "QoSFixtures.h"
#include "TempDir.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// What crossed the socket: the payload length of each QoS package written
// (packages whose head check holds; the negotiation packet is not one).
struct WireLog {
    // Guards payloads: the layers write from threads of their own, while the test reads the list
    // from its thread.
    std::mutex mutex;
    std::vector<std::uint32_t> payloads;
};

// Passes everything through; notes each package written.
template <class Lower>
class WireProbe : public sl::TransportStackPolicy<Lower> {
public:
    hx::ErrorID Write(sl::SerialScatterGatherPtr& packet) {
        std::uint8_t head[sl::qos::kHeaderBytes];
        // A packet shorter than a head is passed on unlogged, so Read and HeadCheck see a
        // completely filled buffer.
        if (packet && packet->copy_front(head, sl::qos::kHeaderBytes) == sl::qos::kHeaderBytes) {
            const auto h = sl::qos::QoSPacketHeader::Read(head);
            if (h.mHeadCheck == sl::qos::QoSPacketHeader::HeadCheck(head) &&
                packet->size() == sl::qos::kHeaderBytes + h.BodyLength()) {
                // This guard ends with the if block, so the log's lock is not held during the call
                // into the lower layer.
                std::lock_guard<std::mutex> g(log->mutex);
                log->payloads.push_back(h.mPayloadLength);
            }
        }
        return Lower::Write(packet);
    }
    // Each probe makes its own log, so the client's packages do not mix with the server's.
    std::shared_ptr<WireLog> log = std::make_shared<WireLog>();
};

// The probe sits directly above TCP, below negotiation, and so also sees packets that are not QoS
// packages; that is why Write checks the head.
typedef sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<WireProbe<sl::TcpIpDirectLayer_w_Select>>>> QoSChain;
typedef sl::BottomStack<QoSChain> QoSStack;

class QoSLoopbackTest : public StackTest {};

TEST_F(QoSLoopbackTest, MixedLevelTrafficCrossesIntactAndPaced) {
    Listener listener;
    ASSERT_TRUE(listener.Start());
    Ptr<QoSStack> client(new QoSStack), server(new QoSStack);
    SignalRecorder clientRec, serverRec;
    clientRec.Attach(*client);
    serverRec.Attach(*server);
    RecordingSink sink;
    server->ConnectSink(0x2A5, sink);
    sl::CONNECTION_SETTINGS to;
    to.network_settings.target_address = "127.0.0.1";
    to.network_settings.target_port = listener.port;
    ASSERT_EQ(client->Connect(to), hx::NoError);
    // The listener fills handles under its own mutex, so the wait takes that mutex too; handles[0]
    // may be read only once the list is not empty.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(listener.mutex);
        return !listener.handles.empty();
    }));
    ASSERT_EQ(server->GetLayerChain().Accept(listener.settings, listener.handles[0]), hx::NoError);
    ASSERT_TRUE(clientRec.WaitConnects(1) && serverRec.WaitConnects(1));
    ASSERT_EQ(clientRec.Connects()[0], hx::NoError);
    ASSERT_EQ(serverRec.Connects()[0], hx::NoError);
    ASSERT_TRUE(Eventually([&] { return server->IsConnected() && client->IsConnected(); }));

    PlainSource source;
    source.ConnectSink(0x2A5, *client);
    std::map<int, std::vector<std::string>> sent;
    std::size_t total = 0, count = 0;
    while (total < 100 * 1024) {
        // Nine messages in a row use each level from 0 to 8 once, because 5 and 9 share no factor:
        // counts 0, 1, 2 and 3 give levels 3, 8, 4 and 0.
        const int level = static_cast<int>((count * 5 + 3) % 9);
        // Sizes are at least 1 and jump on each eleventh message: count 0 gives 9000, count 1
        // gives 978, count 11 gives 2747 + 9000 = 11747. The large ones exceed the 1957-byte
        // budget and have to be spread over several packages.
        const std::size_t size = (count * 977) % 4000 + (count % 11 == 0 ? 9000 : 1);
        // The prefix holds the level and the message's index within it, "3:0:" for the first
        // message. The receiving side sorts by the level, and the index keeps messages of one
        // level distinct.
        std::string data = std::to_string(level) + ":" + std::to_string(sent[level].size()) + ":";
        data += qos_test::Pattern(size, static_cast<unsigned>(count));
        sl::SerialScatterGatherPtr p = Packet(0x2A5, data);
        p->mPrioritySource = Ptr<sl::TransportProperties>(new sl::TransportProperties(level));
        source.GetWriteEvent(0x2A5)(p);
        sent[level].push_back(data);
        total += data.size();
        ++count;
    }
    ASSERT_TRUE(sink.WaitFor(count)) << sink.Got().size() << " of " << count;
    std::map<int, std::vector<std::string>> got;
    // Grouping by the number before the first colon drops the order between levels, which
    // priorities may change, and keeps the arrival order within each level for the comparison with
    // sent.
    for (const std::string& d : sink.Data()) got[std::stoi(d.substr(0, d.find(':')))].push_back(d);
    EXPECT_TRUE(got == sent) << "messages lost, changed or out of order within a level";

    // Every package written within the budget of 1957 payload bytes.
    auto& probe = static_cast<WireProbe<sl::TcpIpDirectLayer_w_Select>&>(client->GetLayerChain());
    std::vector<std::uint32_t> payloads;
    {
        // The stack is still connected and may write more packages, so the list is copied under
        // the lock and examined afterwards.
        std::lock_guard<std::mutex> g(probe.log->mutex);
        payloads = probe.log->payloads;
    }
    std::uint64_t carried = 0;
    for (std::uint32_t p : payloads) {
        EXPECT_LE(p, 1957u);
        carried += p;
    }
    // Follows from the budget: total is at least 102400, and 102400 / 1957 rounds down to 52, so
    // fewer than 52 packages could not have carried it.
    EXPECT_GE(payloads.size(), total / 1957);
    // A lower bound rather than equality, so bytes that the layers above QoS add to the messages
    // do not fail the check.
    EXPECT_GE(carried, total);
    // The QoS figures reach the stack's property path.
    std::string properties;
    client->GetProperties(properties);
    EXPECT_EQ(properties.find(" --SetOutBandwidth 1 "), 0u) << properties;
    EXPECT_NE(properties.find(" --LatencyInMs "), std::string::npos) << properties;
    source.DisconnectSink(0x2A5, *client);
    ASSERT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(serverRec.WaitCloses(1));
}

// The Python peer over 127.0.0.1 against a QoS layer on TCP: its packages
// are read and their messages delivered, our report echoes what it sent
// until its window package, and its damaged package ends the connection.
TEST_F(QoSLoopbackTest, PythonPeerExchangesPackagesOverTcp) {
    typedef sl::BottomStack<sl::QoSLayer<sl::TcpIpDirectLayer_w_Select>> DirectStack;
    hx_test::TempDir dir;
    // Payloads are hex: "hello", then "ab" and "c", which must arrive joined as the one message
    // "abc", and last "xyz", which must not reach the sink. The second number of each entry equals
    // the payload's byte count.
    hx_test::WriteFile(dir.file("script"), R"({"send": [
        {"entries": [[17, 5]], "payload": "68656c6c6f", "window": true},
        {"entries": [[8, 2]], "payload": "6162"},
        {"entries": [[9, 1]], "payload": "63"}],
      "after": [{"entries": [[9, 3]], "payload": "78797a", "block": true}]})");
    // Joined on every way out of the test.
    struct Peer {
        std::thread thread;
        ~Peer() {
            // Destroying a joinable std::thread terminates the process. Since peer is declared
            // after dir, this join also comes before dir, which the thread uses by reference, is
            // destroyed.
            if (thread.joinable()) thread.join();
        }
    } peer;
    peer.thread = std::thread([&] {
        // An exception that left the thread's function would terminate the whole test process.
        try {
            hx_test::CommandOutput("/usr/bin/python3 " + std::string(HX_QOS_PEER) + " serve " + dir.file("script") +
                                   " " + dir.file("out"));
        } catch (const std::exception&) {
            // The checks below find what the peer did not write.
        }
    });
    std::string port;
    // The peer picks the port and writes it to this file; until the file exists and holds a word,
    // the read fails and is tried again.
    ASSERT_TRUE(Eventually([&] {
        std::ifstream in(dir.file("out.port"));
        return static_cast<bool>(in >> port);
    }));
    Ptr<DirectStack> stack(new DirectStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    RecordingSink sink;
    // This stack has no multiplexer, so the messages carry no service id and the sink is attached
    // under kNoServiceId.
    stack->ConnectSink(sl::SerialScatterGather::kNoServiceId, sink);
    sl::CONNECTION_SETTINGS to;
    to.network_settings.target_address = "127.0.0.1";
    to.network_settings.target_port = static_cast<std::uint32_t>(std::stoul(port));
    ASSERT_EQ(stack->Connect(to), hx::NoError);
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
    ASSERT_TRUE(rec.WaitCloses(1));
    EXPECT_EQ(rec.Closes()[0], hx::sl_DataContentError);
    // The peer has to finish before its output file is read below; afterwards the thread is no
    // longer joinable and ~Peer does nothing.
    peer.thread.join();
    EXPECT_EQ(sink.Data(), (std::vector<std::string>{"hello", "abc"}));
    const std::string seen = hx_test::ReadFile(dir.file("out"));
    EXPECT_NE(seen.find("\"report\": [19, "), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"ended\": true"), std::string::npos) << seen;
    stack->DisconnectSink(sl::SerialScatterGather::kNoServiceId, sink);
}

// Counts ticks of the process's timer.
class TickCounter {
public:
    TickCounter() {
        // Set in the constructor's body, when all members exist: mTimer is declared before the
        // mutex, the condition variable and the count, so starting the timer in its initializer
        // could let Tick use them too early.
        mTimer = hx::LayerTimer::GetDynamicSingletonPtr()->SetTimer(hx::LayerTimer::QUEUE_FIRST, 0, &Tick, this, 1,
                                                                    &mLock, "TickCounter");
    }
    ~TickCounter() { hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(mTimer, &mLock); }
    bool WaitTicks(int n) {
        std::unique_lock<std::mutex> g(mMutex);
        // The target counts from now, not from the start: with 3 ticks seen, waiting for 5 ends at
        // 8. False means that 20 seconds passed first.
        const int target = mTicks + n;
        return mCv.wait_for(g, std::chrono::seconds(20), [&] { return mTicks >= target; });
    }

private:
    // Static because the timer takes a plain function; self is the this pointer passed to
    // SetTimer.
    static void Tick(void* self, const unsigned long long&) {
        TickCounter* t = static_cast<TickCounter*>(self);
        std::lock_guard<std::mutex> g(t->mMutex);
        ++t->mTicks;
        t->mCv.notify_all();
    }
    hx::threading::Lockable mLock;
    unsigned int mTimer = hx::LayerTimer::INVALID_HANDLE;
    std::mutex mMutex;
    std::condition_variable mCv;
    int mTicks = 0;
};

TEST_F(QoSLoopbackTest, DestroyedStackGetsNoTickFromItsSendTimer) {
    typedef sl::BottomStack<sl::QoSLayer<FakeBottom>> Stack;
    // Shared with the write callback, which holds its own copy of the pointer, so the count
    // outlives the stack; atomic because writes may come from the timer's thread while the test
    // reads.
    auto packages = std::make_shared<std::atomic<int>>(0);
    TickCounter ticks;
    {
        Ptr<Stack> stack(new Stack);
        FakeBottom& bottom = static_cast<FakeBottom&>(stack->GetLayerChain());
        bottom.mOnWrite = [packages](sl::SerialScatterGatherPtr&) {
            ++*packages;
            return hx::NoError;
        };
        // Set before the stack goes away, so that its destruction has to manage without a close
        // report from the transport.
        bottom.HoldCloses();
        ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
        bottom.ReportConnected(hx::NoError);
        ASSERT_TRUE(stack->IsConnected());
        // A first write shows that the send timer is running; without it, the unchanged count at
        // the end would prove nothing.
        ASSERT_TRUE(Eventually([&] { return packages->load() > 0; }));
    }
    // Read after the block has released the stack, so a later increase could only come from a tick
    // after its destruction.
    const int after = packages->load();
    // Five more ticks of the same process timer give a send timer that was left behind the chance
    // to show itself by writing.
    ASSERT_TRUE(ticks.WaitTicks(5));
    EXPECT_EQ(packages->load(), after);
}

}  // namespace
