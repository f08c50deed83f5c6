// The two socket multiplexers: registrations applied at the tick (additions
// before removals), the calls they make and leave out, the polls' timers and
// their names, and lock order and races between transports that share one
// stack's locks.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IdleNetworkLayer.h"
#include "LogCapture.h"
#include "network/SocketEventMultiplexer.h"
#include "TcpTransportFixtures.h"
#include "Threads.h"
#include "time/LayerTimer.h"

using namespace tcp_test;
using hx::smart_ptr::Ptr;
using stack_test::Eventually;
using stack_test::LoopbackPeer;

namespace {

// A transport that only records what a multiplexer asks and calls.
class FakeLayer : public hx_test::IdleNetworkLayer {
public:
    hx::ErrorID Write(sl::SerialScatterGatherPtr&) override { return hx::sl_ConnectionClosed; }
    hx::ErrorID Read(unsigned long, sl::SerialScatterGather&, bool*) override { return hx::sl_ConnectionClosed; }
    int GetPeerSocket() const override { return socket; }
    bool HasPendingRead() const override {
        ++asked;
        return pendingRead;
    }
    bool HasPendingWrite() const override {
        ++asked;
        return pendingWrite;
    }
    int OnReceive() override {
        Note("receive");
        return 0;
    }
    void OnSend() override { Note("send"); }
    void OnStackAdded(hx::ErrorID e) override { Note(e == hx::NoError ? "added" : "added with an error"); }
    void OnStackRemoved(hx::ErrorID e) override { Note(e == hx::NoError ? "removed" : "removed with an error"); }

    std::string Calls() const {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }

    std::atomic<bool> pendingRead{false};
    std::atomic<bool> pendingWrite{false};
    std::atomic<int> socket{-1};
    mutable std::atomic<int> asked{0};

private:
    void Note(const std::string& call) {
        std::lock_guard<std::mutex> g(mutex);
        calls += (calls.empty() ? "" : ",") + call;
    }
    mutable std::mutex mutex;
    std::string calls;
};

struct Variant {
    const char* name;
    const sl::detail::MultiplexerProfile* profile;
    bool announces;
};

const Variant kVariants[] = {{"ot", &sl::detail::kMultiplexerProfile_ot, true},
                             {"select", &sl::detail::kMultiplexerProfile_select, false}};

class SocketEventMultiplexerTest : public TcpTransportTestBase {};

// One tick of a multiplexer driven by the test.
void Tick(sl::detail::SocketMultiplexerCore& m) {
    sl::detail::SocketMultiplexerCore::TimedReceive(&m, 0);
    sl::detail::SocketMultiplexerCore::TimedSend(&m, 0);
}

TEST_F(SocketEventMultiplexerTest, RegistrationsTakeEffectAtTheTickAdditionsFirst) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const std::string added = v.announces ? "added" : "";
        const std::string addedThen = v.announces ? "added," : "";
        sl::detail::SocketMultiplexerCore m(*v.profile, false);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);

        // Added twice before a tick: one registration, one announcement.
        Ptr<FakeLayer> twice(new FakeLayer);
        twice->socket = pair[0];
        m.AddStack(twice.get());
        m.AddStack(twice.get());
        EXPECT_EQ(twice->Calls(), "") << "nothing before the tick";
        Tick(m);
        EXPECT_EQ(twice->Calls(), added);
        EXPECT_EQ(m.GetRegisteredCount(), 1u);

        // Polled only while waiting, and served only when ready.
        twice->asked = 0;
        Tick(m);
        EXPECT_EQ(twice->asked.load(), 2) << "one question per poll";
        twice->pendingRead = true;
        twice->pendingWrite = true;
        Tick(m);
        EXPECT_EQ(twice->Calls(), addedThen + "send") << "nothing to read yet";
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        Tick(m);
        EXPECT_EQ(twice->Calls(), addedThen + "send,receive,send");

        // Two layers on one socket are both served.
        Ptr<FakeLayer> sharing(new FakeLayer);
        sharing->socket = pair[0];
        sharing->pendingRead = true;
        m.AddStack(sharing.get());
        Tick(m);
        EXPECT_EQ(sharing->Calls(), addedThen + "receive");
        sharing->pendingRead = false;

        // Added and removed before a tick: in and out, never polled.
        Ptr<FakeLayer> brief(new FakeLayer);
        brief->socket = pair[0];
        brief->pendingRead = true;
        m.AddStack(brief.get());
        m.RemoveStack(brief.get());
        Tick(m);
        EXPECT_EQ(brief->Calls(), addedThen + "removed");
        EXPECT_EQ(brief->asked.load(), 0);

        // Removed then added again while registered: it ends unregistered.
        m.RemoveStack(sharing.get());
        m.AddStack(sharing.get());
        Tick(m);
        EXPECT_EQ(sharing->Calls(), addedThen + "receive," + addedThen + "removed");
        EXPECT_EQ(m.GetRegisteredCount(), 1u);

        // A removal of a layer never added leaves the registered ones alone.
        Ptr<FakeLayer> stranger(new FakeLayer);
        m.RemoveStack(stranger.get());
        Tick(m);
        EXPECT_EQ(m.GetRegisteredCount(), 1u);

        m.RemoveStack(twice.get());
        Tick(m);
        EXPECT_EQ(m.GetRegisteredCount(), 0u);
        EXPECT_EQ(twice->GetRefCount(), 1) << "the multiplexer let go of it";
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

// A layer that waits for input on one end of a new socket pair, added to
// m; null when the pair cannot be made.
Ptr<FakeLayer> AddReadingLayer(sl::detail::SocketMultiplexerCore& m, int pair[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Ptr<FakeLayer>();
    Ptr<FakeLayer> layer(new FakeLayer);
    layer->socket = pair[0];
    layer->pendingRead = true;
    m.AddStack(layer.get());
    return layer;
}

// Runs fn on the timer thread and waits for it.
void OnTimerThread(const std::function<void()>& fn) {
    struct Call {
        std::function<void()> fn;
        std::atomic<bool> done{false};
        static void Tick(void* self, const unsigned long long&) {
            Call* c = static_cast<Call*>(self);
            if (c->done.exchange(true)) return;
            c->fn();
        }
    } call;
    call.fn = fn;
    hx::threading::Lockable lock;
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    unsigned int id = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &Call::Tick, &call, 1, &lock, "OnTimerThread");
    EXPECT_TRUE(Eventually([&] { return call.done.load(); }));
    timer->KillTimer(id, &lock);
}

TEST_F(SocketEventMultiplexerTest, ThePollsAreTimersThatComeAndGoWithTheRegisteredLayers) {
    const std::string names[2][2] = {
        {"sl::SocketEventMultiplexer_ot::AddStack (Line 46)", "sl::SocketEventMultiplexer_ot::AddStack (Line 58)"},
        {"sl::SocketEventMultiplexer::AddStack (Line 49)", "sl::SocketEventMultiplexer::AddStack (Line 61)"}};
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    ASSERT_EQ(timer->GetTickQs(), 16000u);
    for (int i = 0; i < 2; ++i) {
        const Variant& v = kVariants[i];
        SCOPED_TRACE(v.name);
        sl::detail::SocketMultiplexerCore m(*v.profile, true);
        EXPECT_EQ(m.GetReceiveTimerId(), hx::LayerTimer::INVALID_HANDLE);
        int pair[2];
        Ptr<FakeLayer> layer = AddReadingLayer(m, pair);
        ASSERT_TRUE(layer);
        const unsigned int receive = m.GetReceiveTimerId();
        const unsigned int send = m.GetSendTimerId();
        ASSERT_NE(receive, hx::LayerTimer::INVALID_HANDLE);
        ASSERT_NE(send, hx::LayerTimer::INVALID_HANDLE);
        // Queue position and order value, as the id encodes them.
        EXPECT_EQ(receive >> 30, 0u);
        EXPECT_EQ((receive >> 18) & 0xFFF, 100u);
        EXPECT_EQ(send >> 30, 2u);
        EXPECT_EQ((send >> 18) & 0xFFF, 0xFFFu - 1000u);
        if (v.announces) { EXPECT_TRUE(Eventually([&] { return layer->Calls() == "added"; })); }

        // Every tick polls while a socket is ready (the layer does not read
        // it): the layer is asked about once a tick.
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        const unsigned int firstTick = timer->GetTickCount();
        const int firstAsked = layer->asked.load();
        ASSERT_TRUE(Eventually([&] { return timer->GetTickCount() >= firstTick + 20; }));
        EXPECT_GE(layer->asked.load() - firstAsked, 15);

        hx_test::LogCapture log(hx::LogProfile);
        OnTimerThread([timer] { hx::LayerTimer::DumpProfile(timer, 0); });
        ASSERT_TRUE(log.WaitFor("relative usage by \"" + names[i][1] + "\""));
        EXPECT_NE(log.Text().find("relative usage by \"" + names[i][0] + "\""), std::string::npos);

        // The tick that drops the last layer kills both timers; the next
        // addition registers new ones.
        m.RemoveStack(layer.get());
        ASSERT_TRUE(Eventually([&] { return m.GetReceiveTimerId() == hx::LayerTimer::INVALID_HANDLE; }));
        EXPECT_EQ(m.GetSendTimerId(), hx::LayerTimer::INVALID_HANDLE);
        EXPECT_TRUE(Eventually([&] { return layer->Calls().find("removed") != std::string::npos; }));
        m.AddStack(layer.get());
        EXPECT_NE(m.GetReceiveTimerId(), hx::LayerTimer::INVALID_HANDLE);
        EXPECT_NE(m.GetReceiveTimerId(), receive);
        EXPECT_NE(m.GetSendTimerId(), send);
        m.RemoveStack(layer.get());
        ASSERT_TRUE(Eventually([&] { return m.GetSendTimerId() == hx::LayerTimer::INVALID_HANDLE; }));
        // The killed timers leave the timer's list at the start of the next tick.
        const unsigned int now = timer->GetTickCount();
        ASSERT_TRUE(Eventually([&] { return timer->GetTickCount() >= now + 2; }));
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

// A registered layer that waits with nothing ready lets both polls sleep:
// the timer thread is not woken while a second timer ticks 20 times. The
// watcher wakes them when the socket becomes readable, and when a layer
// that starts to wait for output (RequestPoll) has a writable socket; the
// ids stay.
TEST_F(SocketEventMultiplexerTest, AnIdleLayerLetsThePollsSleepUntilItsSocketIsReady) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        sl::detail::SocketMultiplexerCore m(*v.profile, true);
        int pair[2];
        Ptr<FakeLayer> layer = AddReadingLayer(m, pair);
        ASSERT_TRUE(layer);
        const unsigned int receive = m.GetReceiveTimerId();
        ASSERT_TRUE(Eventually([&] { return m.IsSleeping(); }));
        long tid = 0;
        OnTimerThread([&] { tid = hx_test::CurrentThreadId(); });
        ASSERT_TRUE(Eventually([&] { return m.IsSleeping(); }));
        ASSERT_TRUE(hx_test::WaitUntilSleeping(tid, stack_test::kPeerWaitMs));
        const long asleep = hx_test::VoluntarySwitches(tid);
        const int asked = layer->asked.load();

        hx::LayerTimer other{16};
        std::atomic<int> ticks{0};
        struct Count {
            static void Tick(void* n, const unsigned long long&) { ++*static_cast<std::atomic<int>*>(n); }
        };
        unsigned int id = other.SetTimer(hx::LayerTimer::QUEUE_FIRST, 0, &Count::Tick, &ticks, 1, nullptr, "count");
        ASSERT_TRUE(Eventually([&] { return ticks.load() >= 20; }));
        other.KillTimer(id, nullptr);
        // Polling through them would be 20 wake-ups and 40 questions.
        EXPECT_LT(hx_test::VoluntarySwitches(tid) - asleep, 5);
        EXPECT_LT(layer->asked.load() - asked, 4);
        EXPECT_EQ(layer->Calls().find("receive"), std::string::npos);

        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        EXPECT_TRUE(Eventually([&] { return layer->Calls().find("receive") != std::string::npos; }));
        EXPECT_EQ(m.GetReceiveTimerId(), receive);
        // Read, the byte no longer interests it: asleep again.
        layer->pendingRead = false;
        ASSERT_TRUE(Eventually([&] { return m.IsSleeping(); }));
        layer->pendingWrite = true;
        m.RequestPoll();
        EXPECT_TRUE(Eventually([&] { return layer->Calls().find("send") != std::string::npos; }));
        layer->pendingWrite = false;

        m.RemoveStack(layer.get());
        ASSERT_TRUE(Eventually([&] { return m.GetReceiveTimerId() == hx::LayerTimer::INVALID_HANDLE; }));
        EXPECT_TRUE(Eventually([&] { return layer->Calls().find("removed") != std::string::npos; }));
        // The poll that removed the layer has returned before the multiplexer
        // goes (the process's own live as long as their timers).
        OnTimerThread([] {});
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

// Reads, writes and closes from three threads while the timer receives, and
// transports of one stack connecting (AddStack) while the timer removes
// another: every report in order under the locks, no deadlock, no race
// (ThreadSanitizer), every descriptor closed once.
class SharedLocksTest : public TcpTransportTestBase, public ::testing::WithParamInterface<Kind> {};

TEST_P(SharedLocksTest, ThreeThreadsAndTheTimerKeepTheLockOrder) {
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        LoopbackPeer peer;
        // Two transports over one stack's locks: a closing one and a connecting one.
        std::unique_ptr<Subject> a = Make(GetParam());
        std::unique_ptr<Subject> b = Make(GetParam());
        ASSERT_EQ(a->Connect(To("127.0.0.1", peer.Port())), hx::NoError);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(a->upper.WaitFor("connected"));
        const int aPeer = peer.Accepted();
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            char buffer[4096];
            while (!stop) {
                pollfd p{aPeer, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                const ssize_t r = ::recv(aPeer, buffer, sizeof buffer, 0);
                if (r <= 0) break;
                ::send(aPeer, buffer, static_cast<std::size_t>(r), MSG_NOSIGNAL);
            }
        });
        std::thread reader([&] {
            for (int i = 0; i < 200 && !stop; ++i) {
                sl::SerialScatterGather unused;
                if (a->Read(1 + i % 7, unused, nullptr) != hx::NoError) break;
            }
        });
        std::thread writer([&] {
            for (int i = 0; i < 200 && !stop; ++i)
                if (a->Write(std::string(static_cast<std::size_t>(1 + i * 13 % 400), 'w')) != hx::NoError) break;
        });
        std::thread closer([&] {
            while (a->upper.Count("read") < 5 && !stop) std::this_thread::yield();
            a->Close(hx::sl_UserCancelsConnection);
        });
        // The second transport's connect registers it while the first is removed.
        LoopbackPeer second;
        // b shares a's locks, as two transports of one stack do.
        if (GetParam() == Kind::Ot)
            static_cast<OtSubject&>(*b).mTransport->SetLevelLocks(&a->upper.write, &a->upper.control,
                                                                   &a->upper.state);
        else
            static_cast<SelectSubject&>(*b).mLayer->SetLevelLocks(&a->upper.write, &a->upper.control,
                                                                   &a->upper.state);
        {
            sl::StackLocks3 locks(&a->upper.control, &a->upper.write, &a->upper.state);
            ASSERT_EQ(b->DoConnect(To("127.0.0.1", second.Port())), hx::NoError);
        }
        ASSERT_TRUE(second.Accept());
        ASSERT_TRUE(b->upper.WaitFor("connected"));
        ASSERT_TRUE(a->upper.WaitFor("closed"));
        stop = true;
        reader.join();
        writer.join();
        closer.join();
        echo.join();
        // The closed report is the last; reads and writes before it in order.
        const std::vector<Event> events = a->upper.Events();
        EXPECT_EQ(events.back().kind, "closed");
        for (const Event& e : events) {
            if (e.kind == "read") { EXPECT_TRUE(e.readLock); }
            if (e.kind == "write") { EXPECT_TRUE(e.writeLock); }
        }
        {
            sl::StackLocks3 locks(&a->upper.control, &a->upper.write, &a->upper.state);
            ASSERT_EQ(b->DoClose(hx::sl_UserCancelsConnection), hx::NoError);
        }
        ASSERT_TRUE(b->upper.WaitFor("closed"));
    }
}

INSTANTIATE_TEST_SUITE_P(BothClasses, SharedLocksTest, ::testing::Values(Kind::Ot, Kind::Select), KindName);

}  // namespace
