// The layer contract and the stack over the real TCP transport on
// 127.0.0.1: wiring, the read rule, handshake bypass, connect and close
// reports, refusals, and the network layer's access types.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "local_channel/LocalConnectionLayer.h"
#include "network/NetworkLayer.h"
#include "StackFixtures.h"

using namespace stack_test;
using hx::smart_ptr::Ptr;

namespace {

// The layers derive from one another, bottom first: Relay contains Handshake, which contains the
// TCP transport. A BottomStack's layer chain is therefore one object that can be cast to any of
// its levels.
typedef HandshakeLayer<sl::TcpIpDirectLayer_w_Select> Handshake;
typedef RelayLayer<Handshake> Relay;
typedef sl::BottomStack<Relay> ContractStack;
typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> TcpStack;

// The static type chooses the level. A member of an upper layer hides one of the same name further
// down, so a test goes through one of these three accessors before it reads mUpper or mCounts.
sl::TcpIpDirectLayer_w_Select& Tcp(ContractStack& s) { return static_cast<sl::TcpIpDirectLayer_w_Select&>(s.GetLayerChain()); }
Handshake& Shake(ContractStack& s) { return static_cast<Handshake&>(s.GetLayerChain()); }
Relay& Top(ContractStack& s) { return s.GetLayerChain(); }

// Collects the read completions that reach the stack's level.
struct ReadSink {
    // A static function with a context pointer, as the callback pairs require. It takes the mutex
    // because a completion may arrive on a transport thread while the test thread is polling
    // Count().
    static void OnRead(hx::ErrorID e, sl::SerialScatterGatherPtr& p, void* self) {
        ReadSink* s = static_cast<ReadSink*>(self);
        std::lock_guard<std::mutex> g(s->mutex);
        s->errors.push_back(e);
        // A missing packet is recorded as an empty string, so errors and packets keep matching
        // indexes.
        std::string bytes(p ? p->size() : 0, '\0');
        if (p) p->copy(&bytes[0]);
        s->packets.push_back(bytes);
        s->threads.push_back(std::this_thread::get_id());
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(mutex);
        return packets.size();
    }
    std::mutex mutex;
    std::vector<hx::ErrorID> errors;
    std::vector<std::string> packets;
    std::vector<std::thread::id> threads;
};

// Connects stack to peer and waits for the connect report number n.
template <class S>
::testing::AssertionResult ConnectToPeer(S& stack, LoopbackPeer& peer, SignalRecorder& rec, std::size_t n) {
    // Connect only starts the attempt, so the peer must accept before the report is awaited. The
    // count n covers the recorder's whole life: a second connect on the same recorder waits for 2.
    // The result is returned because a gtest ASSERT cannot be used in a function with a return
    // value.
    if (stack.Connect(peer.Settings()) != hx::NoError) return ::testing::AssertionFailure() << "Connect refused";
    if (!peer.Accept()) return ::testing::AssertionFailure() << "no connection arrived";
    if (!rec.WaitConnects(n)) return ::testing::AssertionFailure() << "no connect report";
    return ::testing::AssertionSuccess();
}

// What the peer's accepted socket receives until n bytes (or its end).
std::string ReceiveFrom(LoopbackPeer& peer, std::size_t n) {
    std::string received;
    char buf[65536];
    // One recv yields at most 65536 bytes, so a 100000-byte packet takes at least two rounds. The
    // last round may bring more than n bytes; they are kept, so a caller's equality check also
    // notices surplus data.
    while (received.size() < n) {
        const ssize_t got = ::recv(peer.Accepted(), buf, sizeof(buf), 0);
        // End of stream (0) and an error (-1) both stop the loop, and the caller then sees a
        // string that is too short.
        if (got <= 0) break;
        received.append(buf, static_cast<std::size_t>(got));
    }
    return received;
}

class TcpStackTest : public StackTest {};

TEST_F(TcpStackTest, EventsReachTheNearestLayerWithAHandlerAndTheHandshakeStepsOut) {
    LoopbackPeer peer;
    Ptr<ContractStack> stack(new ContractStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    // Before the handshake the transport reports data to the handshake layer.
    LayerCallBacks atBottom = Tcp(*stack).GetUpperCallBacks();
    EXPECT_EQ(atBottom.mReadFinished.mContext, static_cast<void*>(&Shake(*stack)));
    EXPECT_EQ(atBottom.mWriteFinished.mContext, static_cast<void*>(&Shake(*stack)));
    EXPECT_EQ(atBottom.mConnected.mContext, static_cast<void*>(&Shake(*stack)));
    // The relay passes data through: above the handshake they are the stack's.
    EXPECT_EQ(Shake(*stack).mUpper.mReadFinished.mContext, static_cast<void*>(stack.get()));
    // The relay handles the connect report but not data, so the nearest handler above the
    // handshake differs from one event to the next.
    EXPECT_EQ(Shake(*stack).mUpper.mConnected.mContext, static_cast<void*>(&Top(*stack)));

    ASSERT_TRUE(ConnectToPeer(*stack, peer, rec, 1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
    EXPECT_TRUE(stack->IsConnected());
    EXPECT_EQ(Shake(*stack).mCounts.connected.load(), 1);
    EXPECT_EQ(Top(*stack).mCounts.connected.load(), 1);
    // Connected: completions skip the handshake layer.
    atBottom = Tcp(*stack).GetUpperCallBacks();
    // Both data pairs now equal what the handshake layer had stored for the level above it, so a
    // completion goes there without a detour.
    EXPECT_EQ(atBottom.mReadFinished, Shake(*stack).mUpper.mReadFinished);
    EXPECT_EQ(atBottom.mWriteFinished, Shake(*stack).mUpper.mWriteFinished);
    // Only the data pairs step aside. The connect pair still points at the handshake layer.
    EXPECT_EQ(atBottom.mConnected.mContext, static_cast<void*>(&Shake(*stack)));

    // A layer above waits for bytes; the peer's end comes instead.
    {
        // The block ends the guard before the wait for the close, so the report cannot be held up
        // by a lock this thread still owns.
        sl::StackGuard read(stack->GetControlLock());
        sl::SerialScatterGather unused;
        ASSERT_EQ(Tcp(*stack).Read(1, unused, nullptr), hx::NoError);
    }
    peer.CloseAccepted();
    ASSERT_TRUE(rec.WaitCloses(1));
    EXPECT_EQ(rec.Closes()[0], hx::sl_ConnectionClosed);
    EXPECT_EQ(rec.Connects().size(), 1u) << "connected is reported once";
    EXPECT_EQ(Shake(*stack).mCounts.closed.load(), 1);
    EXPECT_EQ(Top(*stack).mCounts.closed.load(), 1);
    // A close that starts in the transport has to reach every level; one left in another state
    // would make the next connect or close decide wrongly.
    stack->ForEachLevel([](auto& level) { EXPECT_EQ(level.mState, sl::CLOSED); });
    // Closed: the handshake layer takes the data completions back.
    atBottom = Tcp(*stack).GetUpperCallBacks();
    EXPECT_EQ(atBottom.mReadFinished.mContext, static_cast<void*>(&Shake(*stack)));
}

// Traced through the buffer: of the 12 bytes sent, reads of 2, 4 and 3 take XY, abcd and efg,
// which leaves hij. The read of 5 then lacks two bytes until klm arrives, receives hijkl and
// leaves m behind.
TEST_F(TcpStackTest, ReadServesDoneNowOrExactlyOneCallbackOfNBytes) {
    LoopbackPeer peer;
    Ptr<TcpStack> stack(new TcpStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    sl::TcpIpDirectLayer_w_Select& tcp = stack->GetLayerChain();
    ReadSink sink;
    // The test reads from the transport directly, as the layer above would.
    LayerCallBacks upper = tcp.GetUpperCallBacks();
    // Only the read pair is replaced in the copy of the current callbacks. The others still lead
    // to the stack, so the recorder goes on receiving connect reports.
    upper.mReadFinished = {&ReadSink::OnRead, &sink};
    upper.HandTo(tcp);

    sl::SerialScatterGather early;
    bool done = true;
    EXPECT_EQ(tcp.Read(4, early, &done), hx::sl_ConnectionClosed) << "not connected";

    ASSERT_TRUE(ConnectToPeer(*stack, peer, rec, 1));
    peer.Send("XYabcdefghij");
    // A read the socket can serve receives what waits there.
    sl::SerialScatterGather first;
    ASSERT_EQ(tcp.Read(2, first, nullptr), hx::NoError);
    EXPECT_EQ(sink.Count(), 1u);
    // The transport takes in more than was asked for and buffers the rest: 12 bytes arrived, 2
    // were delivered, 10 remain.
    EXPECT_EQ(tcp.getReadyReadBytes(), 10u);

    // Enough bytes buffered and a done flag: the bytes now, no callback.
    sl::SerialScatterGather now;
    // Cleared first, so that a true afterwards can only come from Read.
    done = false;
    ASSERT_EQ(tcp.Read(4, now, &done), hx::NoError);
    EXPECT_TRUE(done);
    std::string got(now.size(), '\0');
    now.copy(&got[0]);
    EXPECT_EQ(got, "abcd");
    // Without a flag: one callback, here before Read returns.
    sl::SerialScatterGather unused;
    ASSERT_EQ(tcp.Read(3, unused, nullptr), hx::NoError);
    EXPECT_EQ(sink.Count(), 2u);
    // When a read is answered by callback, the bytes travel in the callback's packet and the
    // caller's own packet stays empty.
    EXPECT_EQ(unused.size(), 0u);
    // A request the buffer cannot serve yet: flag cleared, callback later,
    // then a 0-byte request as an empty packet, in request order.
    done = true;
    ASSERT_EQ(tcp.Read(5, unused, &done), hx::NoError);
    EXPECT_FALSE(done);
    ASSERT_EQ(tcp.Read(0, unused, nullptr), hx::NoError);
    // Zero bytes could be delivered at any moment, yet the count stays at 2 because the request
    // may not overtake the 5-byte one before it.
    EXPECT_EQ(sink.Count(), 2u);
    peer.Send("klm");
    // Four completions: the two from before, then the 5-byte read and the empty one queued behind
    // it.
    ASSERT_TRUE(Eventually([&] { return sink.Count() == 4; }));
    // Taken only after the wait, since Count() locks the same non-recursive mutex. From here on
    // the vectors are read directly.
    std::lock_guard<std::mutex> g(sink.mutex);
    EXPECT_EQ(sink.packets, (std::vector<std::string>{"XY", "efg", "hijkl", ""}));
    EXPECT_EQ(sink.errors, (std::vector<hx::ErrorID>{hx::NoError, hx::NoError, hx::NoError, hx::NoError}));
}

TEST_F(TcpStackTest, WritesReachThePeerAndReportTheirEnd) {
    LoopbackPeer peer;
    Ptr<TcpStack> stack(new TcpStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    ASSERT_TRUE(ConnectToPeer(*stack, peer, rec, 1));
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    const std::string text(100000, 'q');
    packet->push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    // Written straight to the transport, without the stack's WriteEvent, so the check below looks
    // at the transport's own byte count.
    ASSERT_EQ(stack->GetLayerChain().Write(packet), hx::NoError);
    EXPECT_EQ(ReceiveFrom(peer, text.size()), text);
    // The peer can hold all the bytes before the sending side has lowered its count, hence the
    // wait rather than a direct comparison.
    ASSERT_TRUE(Eventually([&] { return stack->GetLayerChain().GetScheduledBytes() == 0; }));
}

// A layer that reads on from within its read callback, as the framing layers do.
struct ReadOnInCallback {
    static void OnRead(hx::ErrorID, sl::SerialScatterGatherPtr& p, void* self) {
        ReadOnInCallback* r = static_cast<ReadOnInCallback*>(self);
        r->first.assign(p->size(), '\0');
        p->copy(&r->first[0]);
        sl::SerialScatterGather next;
        // This asks for more while the transport is still delivering the first packet. The flag
        // tells whether the bytes came back in next or would need another callback.
        r->result = r->tcp->Read(6, next, &r->done);
        r->second.assign(next.size(), '\0');
        next.copy(&r->second[0]);
        // This has to stay the last step. The other fields are plain, and the atomic increment
        // publishes them to the test thread, which reads them only after it has loaded a 1.
        r->calls.fetch_add(1);
    }
    sl::TcpIpDirectLayer_w_Select* tcp = nullptr;
    std::string first, second;
    // Starts as an error, so that NoError in the test proves the inner Read ran and succeeded.
    hx::ErrorID result = hx::sl_WrongState;
    bool done = false;
    std::atomic<int> calls{0};
};

TEST_F(TcpStackTest, AReadFromWithinAReadCallbackIsServedAtOnce) {
    LoopbackPeer peer;
    Ptr<TcpStack> stack(new TcpStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    sl::TcpIpDirectLayer_w_Select& tcp = stack->GetLayerChain();
    ReadOnInCallback reader;
    // Set before the callback is installed, because OnRead dereferences it.
    reader.tcp = &tcp;
    LayerCallBacks upper = tcp.GetUpperCallBacks();
    upper.mReadFinished = {&ReadOnInCallback::OnRead, &reader};
    upper.HandTo(tcp);
    ASSERT_TRUE(ConnectToPeer(*stack, peer, rec, 1));
    // Loopback hands the bytes over at once: the read receives all ten.
    peer.Send("0123456789");
    sl::SerialScatterGather unused;
    ASSERT_EQ(tcp.Read(4, unused, nullptr), hx::NoError);
    // Of the ten bytes, the outer read takes 0123 and the read inside the callback takes the other
    // six, so the buffer ends up empty.
    ASSERT_TRUE(Eventually([&] { return reader.calls.load() == 1; }));
    EXPECT_EQ(reader.first, "0123");
    EXPECT_EQ(reader.result, hx::NoError);
    EXPECT_TRUE(reader.done) << "the bytes were there: no second callback";
    EXPECT_EQ(reader.second, "456789");
    EXPECT_EQ(tcp.getReadyReadBytes(), 0u);
}

// Many small packets go out several to a send call: every byte in order,
// every packet reported sent once.
TEST_F(TcpStackTest, ManySmallWritesArriveInOrderAndEachIsReportedSent) {
    LoopbackPeer peer;
    Ptr<TcpStack> stack(new TcpStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    ASSERT_TRUE(ConnectToPeer(*stack, peer, rec, 1));
    std::string text;
    constexpr int kPackets = 600;
    // The sizes add up to 11805 bytes and the 86 tails to 86 more, 11891 in all. Twelve packets,
    // such as i = 41 and i = 82, hold no bytes at all and must still be counted as sent.
    for (int i = 0; i < kPackets; ++i) {
        // Sizes 0 to 40, a few spanning two slices of their own.
        std::string part(static_cast<std::size_t>(i % 41), static_cast<char>('a' + i % 26));
        sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
        if (!part.empty()) packet->push_back(part.data(), static_cast<std::uint32_t>(part.size()));
        if (i % 7 == 0) {
            hx::mem::MemoryAtomList tail;
            // The tail comes from a list of its own, so the packet consists of separate pieces
            // that must leave in order. Packet 0 has nothing but this tail.
            tail.push_back("#", 1);
            packet->push_back(tail);
            part += '#';
        }
        text += part;
        stack->WriteEvent(packet);
    }
    EXPECT_EQ(ReceiveFrom(peer, text.size()), text);
    // Index 9 asks for the total over the priorities. The wait is needed because the peer may have
    // received the last byte before its packet is counted.
    ASSERT_TRUE(Eventually([&] { return stack->GetSentPackets(9).first == kPackets; }));
    EXPECT_EQ(stack->GetSentPackets(9).second, text.size());
    EXPECT_EQ(stack->GetScheduledPackets(9), sl::PacketCount(0, 0));
    EXPECT_EQ(stack->GetLayerChain().GetScheduledBytes(), 0u);
}

TEST_F(TcpStackTest, ARefusedPortReportsAFailedConnectWithTheSystemsError) {
    std::uint32_t port;
    {
        // The peer supplies a port number and then goes out of scope, so nothing listens there
        // when the stack connects.
        LoopbackPeer gone;
        port = gone.Port();
    }
    Ptr<TcpStack> stack(new TcpStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    sl::CONNECTION_SETTINGS settings;
    settings.network_settings.target_address = "localhost";
    settings.network_settings.target_port = port;
    // The attempt itself starts well. The refusal is known only later and arrives as a connect
    // report.
    ASSERT_EQ(stack->Connect(settings), hx::NoError);
    ASSERT_TRUE(rec.WaitConnects(1));
    // The system's errno value passes through the levels unchanged as the ErrorID.
    EXPECT_EQ(rec.Connects()[0], static_cast<hx::ErrorID>(ECONNREFUSED));
    EXPECT_EQ(stack->mLastError, static_cast<hx::ErrorID>(ECONNREFUSED));
    EXPECT_TRUE(stack->Wait(sl::CLOSED, 20000, false));
    // A connection that was never made ends with the failed connect report alone; no close report
    // follows it.
    EXPECT_TRUE(rec.Closes().empty());
}

TEST_F(TcpStackTest, OwnCloseOfAConnectedStackReportsItsReason) {
    LoopbackPeer peer;
    Ptr<TcpStack> stack(new TcpStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    ASSERT_TRUE(ConnectToPeer(*stack, peer, rec, 1));
    EXPECT_EQ(stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(rec.WaitCloses(1));
    EXPECT_EQ(rec.Closes()[0], hx::sl_UserCancelsConnection);
    EXPECT_TRUE(stack->Wait(sl::CLOSED, 20000, false));
    // The peer sees the end of the stream.
    char c;
    // A result of 0 is an orderly end of the stream, whereas a reset would give -1.
    EXPECT_EQ(::recv(peer.Accepted(), &c, 1, 0), 0);
    // And the stack connects again.
    ASSERT_EQ(stack->Connect(peer.Settings()), hx::NoError);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(rec.WaitConnects(2));
    EXPECT_EQ(rec.Connects()[1], hx::NoError);
}

TEST_F(TcpStackTest, ACloseWithReasonZeroWhileConnectingIsNeverAConnect) {
    // The relay above the handshake reports what arrives from below.
    Ptr<sl::BottomStack<RelayLayer<HandshakeLayer<FakeBottom>>>> stack(
        new sl::BottomStack<RelayLayer<HandshakeLayer<FakeBottom>>>);
    SignalRecorder rec;
    rec.Attach(*stack);
    // With the fake bottom the reports run on the test's own thread, so the checks can follow
    // without waiting.
    FakeBottom& bottom = static_cast<FakeBottom&>(stack->GetLayerChain());
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    bottom.ReportClosed(hx::NoError);
    ASSERT_EQ(rec.Connects().size(), 1u);
    // As a connect result, reason 0 would read as success. The close that interrupts the attempt
    // is therefore reported with an error of its own.
    EXPECT_EQ(rec.Connects()[0], hx::sl_ConnectionClosed);
    EXPECT_TRUE(stack->IsClosed());
    EXPECT_TRUE(rec.Closes().empty());
}

TEST_F(TcpStackTest, CloseOnAClosedLevelIsNotPassedDown) {
    Ptr<sl::BottomStack<RelayLayer<FakeBottom>>> stack(new sl::BottomStack<RelayLayer<FakeBottom>>);
    RelayLayer<FakeBottom>& relay = stack->GetLayerChain();
    FakeBottom& bottom = relay;
    // Held closes keep the level in its closing state until ReportClosed, which gives the second
    // Close something to be refused by.
    bottom.HoldCloses();
    EXPECT_EQ(relay.Close(hx::NoError), hx::sl_WrongState);
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    EXPECT_EQ(relay.Close(hx::sl_TimeOut), hx::NoError);
    EXPECT_EQ(relay.Close(hx::sl_TimeOut), hx::sl_WrongState) << "closing";
    // Of three Close calls only the middle one went down: the first found the level closed, the
    // third found it closing.
    EXPECT_EQ(bottom.mLog->closes.load(), 1);
    EXPECT_EQ(bottom.mLastReason, hx::sl_TimeOut);
    // Completes the held close, so the stack is not destroyed halfway through it.
    bottom.ReportClosed(hx::sl_TimeOut);
}

TEST_F(TcpStackTest, TheNetworkLayerConnectsByTcpAndRefusesOtherAccessTypes) {
    LoopbackPeer peer;
    typedef sl::BottomStack<sl::NetworkLayer> NetStack;
    Ptr<NetStack> stack(new NetStack);
    SignalRecorder rec;
    rec.Attach(*stack);
    sl::CONNECTION_SETTINGS settings = peer.Settings();
    for (std::uint32_t access : {3u, 7u, 9u, 6u}) {
        settings.network_settings.access = access;
        EXPECT_EQ(stack->Connect(settings), hx::sl_UnknownNetworkProperties) << access;
        // Every refusal must leave all levels closed, or the next round would fail for its state
        // and not for its access type.
        stack->ForEachLevel([](auto& level) { EXPECT_EQ(level.mState, sl::CLOSED); });
    }
    // 6 is the last value of the loop, so the settings of a refused Connect are stored as well.
    EXPECT_EQ(stack->GetConnectionSettings().network_settings.access, 6u) << "the new settings are kept";
    EXPECT_FALSE(stack->GetLayerChain().Transport()) << "no transport for those types";
    // A relay whose route it refuses fails at once and reports nothing.
    settings.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_PORT_80;
    settings.network_settings.tunnel_gw_address = "127.0.0.1";
    settings.network_settings.target_address = "srv\r\nX";
    EXPECT_EQ(stack->Connect(settings), hx::sl_WrongNetworkSettings);
    stack->ForEachLevel([](auto& level) { EXPECT_EQ(level.mState, sl::CLOSED); });
    // Unlike the access types above, this refusal comes when a transport already exists, and that
    // transport has to be closed too.
    EXPECT_EQ(stack->GetLayerChain().Transport()->mState, sl::CLOSED);
    settings = peer.Settings();
    // All five refusals came back as Connect's return value, and none was reported a second time
    // through the callback.
    EXPECT_TRUE(rec.Connects().empty());
    settings.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
    ASSERT_EQ(stack->Connect(settings), hx::NoError);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(rec.WaitConnects(1));
    EXPECT_EQ(rec.Connects()[0], hx::NoError);
    EXPECT_EQ(stack->GetVersions().back().GetVersion(), "1.72");
    {
        sl::StackGuard read(stack->GetControlLock());
        sl::SerialScatterGather unused;
        ASSERT_EQ(stack->GetLayerChain().Read(1, unused, nullptr), hx::NoError);
    }
    peer.CloseAccepted();
    ASSERT_TRUE(rec.WaitCloses(1));
    EXPECT_EQ(rec.Closes()[0], hx::sl_ConnectionClosed);

    typedef sl::BottomStack<sl::LocalConnectionLayer> LocalStack;
    Ptr<LocalStack> local(new LocalStack);
    // No same-machine channel for an internet connection.
    EXPECT_EQ(local->Connect(settings), hx::hx_CouldNotCreateFile);
    EXPECT_TRUE(local->IsClosed());
    EXPECT_EQ(local->GetVersions().size(), 1u);
}

// Before its first transport the network layer answers as an unconnected
// transport; the pairs registered before a connect reach the transport it
// creates, and each connect creates a new one.
TEST_F(TcpStackTest, TheNetworkLayerMakesATransportPerConnectWithThePairsRegisteredBefore) {
    // The layer is used without a BottomStack, so the test creates the three locks and hands them
    // over itself.
    sl::NetworkLayer layer;
    sl::StackLock read(&layer, sl::StackLock::CONTROL), write(&layer, sl::StackLock::WRITE),
        state(&layer, sl::StackLock::STATE);
    // The order here is write, read, state, while StackLocks3 below takes read, write, state.
    layer.SetLevelLocks(&write, &read, &state);
    // Set while no transport exists; the check in the loop shows that each new transport inherits
    // it.
    layer.mMaxTimeOut = 4321;
    sl::SerialScatterGather unused;
    sl::SerialScatterGatherPtr packet(new sl::SerialScatterGather);
    EXPECT_EQ(layer.Read(1, unused, nullptr), hx::sl_ConnectionClosed);
    EXPECT_EQ(layer.Write(packet), hx::sl_ConnectionClosed);
    EXPECT_EQ(layer.GetScheduledBytes(), 0u);
    EXPECT_EQ(layer.getReadyReadBytes(), 0u);
    EXPECT_FALSE(layer.Transport());

    struct Seen {
        std::atomic<int> connects{0}, properties{0};
        static void Connected(hx::ErrorID, void* self) { ++static_cast<Seen*>(self)->connects; }
        static void Get(std::string&, void* self) { ++static_cast<Seen*>(self)->properties; }
    } seen;
    // The arguments are eight pairs of function and context. Connected sits in the third and Get
    // in the seventh; the rest are null.
    layer.ConnectCallBacks(nullptr, nullptr, nullptr, nullptr, &Seen::Connected, &seen, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, &Seen::Get, &seen, nullptr, nullptr);
    LoopbackPeer peer;
    hx::smart_ptr::Ptr<sl::NetworkLayerInterface> first;
    for (int round = 0; round < 2; ++round) {
        {
            // Connect runs under all three locks. They are released before the accept and the
            // wait, so that the connect report can come through.
            sl::StackLocks3 locks(&read, &write, &state);
            ASSERT_EQ(layer.Connect(peer.Settings()), hx::NoError);
        }
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(Eventually([&] { return seen.connects.load() == round + 1; }));
        const hx::smart_ptr::Ptr<sl::NetworkLayerInterface> transport = layer.Transport();
        ASSERT_TRUE(transport);
        EXPECT_EQ(transport->mMaxTimeOut.load(), 4321);
        EXPECT_EQ(transport->mStateLockPtr, &state);
        // Holding the first transport keeps it alive, so the second cannot be given the same
        // address and the comparison of pointers means something.
        if (round == 0) first = transport;
        else EXPECT_NE(transport.get(), first.get()) << "a reconnect selects a new transport";
        {
            sl::StackLocks3 locks(&read, &write, &state);
            layer.Close(hx::sl_UserCancelsConnection);
        }
        // The close may finish on another thread, and the next round may connect only from the
        // closed state.
        ASSERT_TRUE(Eventually([&] { return layer.mState == sl::CLOSED; }));
        peer.CloseAccepted();
    }
    EXPECT_EQ(seen.properties.load(), 0) << "pairs 7 and 8 are never called";
}

TEST_F(TcpStackTest, AConnectedStackIsDestroyedWithItsTransportDetached) {
    LoopbackPeer peer;
    // Declared outside the block because it must outlive the stack, whose destruction still
    // reports a close to it.
    SignalRecorder rec;
    {
        Ptr<TcpStack> stack(new TcpStack);
        rec.Attach(*stack);
        ASSERT_EQ(stack->Connect(peer.Settings()), hx::NoError);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(rec.WaitConnects(1));
        // Nobody reads these bytes, so the stack is destroyed while data from the peer is still
        // outstanding.
        peer.Send("pending bytes");
    }
    // The close was reported before the fields went; the peer sees the end.
    EXPECT_EQ(rec.Closes(), std::vector<hx::ErrorID>{hx::sl_UserCancelsConnection});
    char c[32];
    ssize_t n;
    while ((n = ::recv(peer.Accepted(), c, sizeof(c), 0)) > 0) {
    }
    // Closing a socket that holds unread bytes may send a reset, which would show here as -1. The
    // transport has to end the stream in an orderly way instead.
    EXPECT_EQ(n, 0);
}

}  // namespace
