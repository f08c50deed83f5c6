// Listening and accepting over 127.0.0.1: the listener's reports, its child
// stacks (roles, announcement, release), the password policy the children
// may set on it, and what closing and destroying the listener do to them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <thread>

#include "LoopbackSockets.h"
#include "Command.h"
#include "LogCapture.h"
#include "stack/StackFactories.h"
#include "StackFixtures.h"

namespace {

using namespace stack_test;
using hx::smart_ptr::Ptr;

// Children come back from the signals as ControlConnector pointers, and the tests cast them to
// this type without a check. That holds because these listeners are TcpStacks themselves and their
// children are built alike.
typedef sl::BottomStack<sl::TcpIpDirectLayer_w_Select> TcpStack;

// A plain socket that connects to the listener.
class RawClient {
public:
    // The settings carry the port as 32 bits while a TCP port has 16, hence the cast. A failed
    // connect does not throw; it leaves a negative descriptor, which the body turns into
    // mConnected.
    explicit RawClient(std::uint32_t port)
        : mFd(hx_test::ConnectToLoopback(static_cast<std::uint16_t>(port))) {
        mConnected = mFd >= 0;
    }
    ~RawClient() { Close(); }
    // Reads exactly n bytes (blocking); empty when the peer closed first.
    std::string Read(std::size_t n) {
        // The buffer gets its full size first so that recv can write straight into it. With n
        // equal to 0 the loop is skipped and the result is empty as well.
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            // TCP may hand over fewer bytes than asked for. If 13 are wanted and 5 arrive, the
            // next call writes from out[5] on and asks for the remaining 8.
            const ssize_t r = ::recv(mFd, &out[got], n - got, 0);
            // 0 is an orderly close by the peer and -1 an error. Both throw away what was read so
            // far, so a caller gets either the full n bytes or an empty string.
            if (r <= 0) return std::string();
            got += static_cast<std::size_t>(r);
        }
        return out;
    }
    // Resetting mFd makes a second call do nothing. The destructor can therefore follow an
    // explicit Close() without closing a descriptor number that the process has meanwhile given to
    // another socket.
    void Close() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }
    // Result of the connect attempt, set once in the constructor. Close() does not reset it, so it
    // says that the connection came about, not that it is still open.
    bool mConnected = false;

private:
    int mFd;
};

// Helpers for tests with one listener and several plain clients. The listener's reports arrive on
// signals, so the tests wait on an AcceptRecorder before they look at any result.
class ChildStackTest : public StackTest {
protected:
    // A listener on a free port of 127.0.0.1 (backlog 5), its port.
    std::uint32_t StartListener(TcpStack& listener, AcceptRecorder& rec) {
        // Both slots are connected before Listen() so that even an immediate report reaches the
        // recorder.
        listener.mListenSignal.connect(&rec, &AcceptRecorder::OnListen);
        listener.mAcceptSignal.connect(&rec, &AcceptRecorder::OnAccept);
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        settings.role = 3;
        // A function that returns a value cannot use the ASSERT macros. A failure here is
        // recorded, yet the port is still returned and the calling test goes on.
        EXPECT_EQ(listener.Listen(settings, 5), hx::NoError);
        // The port is handed out after the listen report, so a client that connects with it meets
        // a socket that is already listening.
        EXPECT_TRUE(rec.WaitListens(1));
        return settings.network_settings.target_port;
    }
    // The child must not be null: reports of failed accepts carry an empty pointer, and the cast
    // would be followed straight into it.
    static std::uint32_t RoleOf(const Ptr<sl::ControlConnector>& child) {
        return static_cast<TcpStack*>(child.get())->GetConnectionSettings().role;
    }
};

// Three clients make three children, whose roles, versions and count are checked. Closing children
// one by one and finally the listener then shows what passes between them: the child count, the
// last error and the connected state.
TEST_F(ChildStackTest, ChildrenTakeRoleFourThenFiveAndAreAnnouncedWithTheUpperVersions) {
    Ptr<TcpStack> listener(new TcpStack);
    AcceptRecorder rec;
    sl::ClassVersionList upper;
    // One entry with a recognizable name is enough to see whether the listener's list reaches the
    // children.
    upper.push_back(sl::ClassVersion(sl::ClassVersion::TYPE_SERIAL_CLASS, "UpperOne", "$Revision: 1.2 $", "$Revision: 1.1 $"));
    listener->SetUpperVersions(upper);
    const std::uint32_t port = StartListener(*listener, rec);
    EXPECT_TRUE(listener->IsAccepting());

    // The three sockets stay open until the test ends. A client that went out of scope earlier
    // would hang up and could close its child during the checks.
    RawClient a(port), b(port), c(port);
    ASSERT_TRUE(a.mConnected && b.mConnected && c.mConnected);
    ASSERT_TRUE(rec.WaitAccepts(3));
    // The announcement and the child count are not assumed to change at the same instant, so the
    // count is polled.
    ASSERT_TRUE(Eventually([&] { return listener->GetChildCount() == 3; }));
    std::vector<std::uint32_t> roles;
    for (std::size_t i = 0; i < 3; ++i) {
        // Entry i of Errors(), Listeners() and Children() belongs to the same report, which lets
        // one index check all three.
        EXPECT_EQ(rec.Errors()[i], hx::NoError);
        EXPECT_EQ(rec.Listeners()[i], listener.get());
        ASSERT_TRUE(rec.Children()[i]);
        EXPECT_TRUE(rec.Children()[i]->IsConnected());
        // With a backlog of 5 a connection gets a stack of its own. With a backlog of 1 the
        // listening stack itself becomes the connection, as the Listen test below shows.
        EXPECT_NE(rec.Children()[i].get(), static_cast<sl::ControlConnector*>(listener.get()));
        const auto& versions = static_cast<TcpStack*>(rec.Children()[i].get())->GetUpperVersions();
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_TRUE(versions.Find("UpperOne") != versions.end());
        roles.push_back(RoleOf(rec.Children()[i]));
    }
    // The order of the announcements is not fixed. Roles seen as 5, 4, 5 become 4, 5, 5, so the
    // comparison checks how many children hold a role and not who came first.
    std::sort(roles.begin(), roles.end());
    EXPECT_EQ(roles, (std::vector<std::uint32_t>{4, 5, 5}));

    // The first child closes: the map lets it go, later children stay role 5.
    Ptr<sl::ControlConnector> first;
    for (auto& child : rec.Children())
        if (RoleOf(child) == 4) first = child;
    SignalRecorder closes;
    // Attached before Close() so that the close report cannot slip past the recorder.
    closes.Attach(*static_cast<TcpStack*>(first.get()));
    ASSERT_EQ(first->Close(hx::NoError), hx::NoError);
    ASSERT_TRUE(closes.WaitCloses(1));
    ASSERT_TRUE(Eventually([&] { return listener->GetChildCount() == 2; }));
    EXPECT_EQ(listener->mLastError, hx::NoError) << "a close without error leaves the listener's error";
    RawClient d(port);
    // The recorder counts from its start: three earlier accepts plus this one make four, and the
    // new child sits at index 3. Role 4 is not handed out again although its holder has closed.
    ASSERT_TRUE(rec.WaitAccepts(4));
    EXPECT_EQ(RoleOf(rec.Children()[3]), 5u);

    // A child that closes with an error leaves it on the listener.
    ASSERT_EQ(rec.Children()[3]->Close(hx::sl_TimeOut), hx::NoError);
    // The fourth client had raised the count from 2 to 3; its child's close brings it back to 2.
    // The close itself succeeded, and the time-out was just the reason passed in.
    ASSERT_TRUE(Eventually([&] { return listener->GetChildCount() == 2; }));
    EXPECT_EQ(listener->mLastError, hx::sl_TimeOut);

    // Closing the listener leaves its children connected.
    ASSERT_EQ(listener->Close(hx::sl_UserCancelsConnection), hx::NoError);
    // The closed state is awaited first; the report that follows comes from the transport and may
    // arrive later.
    ASSERT_TRUE(listener->Wait(sl::CLOSED, 20000, false));
    // The transport's last report is a failed accept with the reason.
    ASSERT_TRUE(rec.WaitAccepts(5));
    EXPECT_EQ(rec.Errors()[4], hx::sl_UserCancelsConnection);
    // A failed report still takes a place in Children(), as an empty pointer. The loop below
    // therefore stops at index 3.
    EXPECT_FALSE(rec.Children()[4]);
    int connected = 0;
    // A bool adds 0 or 1. Of the four children the role 4 one and the timed-out one are closed,
    // which leaves 2.
    for (std::size_t i = 0; i < 4; ++i) connected += rec.Children()[i]->IsConnected();
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(listener->GetChildCount(), 2u);
}

// The recorder's references are dropped and one child is kept by hand. After the listener is
// destroyed, both children must have closed, and the kept one must have no other holder.
TEST_F(ChildStackTest, DestroyingTheListenerClosesItsChildrenAndAReleasedChildIsDestroyed) {
    // The recorders stand outside the inner block so that they outlive the listener and can still
    // take the close reports that its destruction sets off.
    AcceptRecorder rec;
    SignalRecorder childCloses;
    hx::smart_ptr::Ptr<sl::ControlConnector> kept;
    {
        Ptr<TcpStack> listener(new TcpStack);
        const std::uint32_t port = StartListener(*listener, rec);
        RawClient a(port), b(port);
        ASSERT_TRUE(rec.WaitAccepts(2));
        // Attached to both children while the recorder still refers to them; afterwards the test
        // has no way to reach the second one.
        for (auto& child : rec.Children()) childCloses.Attach(*static_cast<TcpStack*>(child.get()));
        kept = rec.Children()[0];
        // Without this the recorder would hold both children too, and the reference count of the
        // kept one could not drop to 1.
        rec.ClearChildren();
        // The counter is shared by the whole process and may already have risen in other tests, so
        // the change is measured instead of the value.
        const long waits = sl::gDestructorWaits.load();
        // This is the test's reference to the listener, and dropping it runs the destructor right
        // here, before the clients' sockets close at the end of the block. The children's close
        // reason is thus the listener's doing and not a hang-up by the peer.
        listener.reset();
        EXPECT_EQ(sl::gDestructorWaits.load(), waits + 1) << "two children to wait for";
        ASSERT_TRUE(childCloses.WaitCloses(2));
        for (ErrorID e : childCloses.Closes()) EXPECT_EQ(e, hx::sl_UserCancelsConnection);
    }
    // The user's reference keeps its child; the other went with the pool.
    EXPECT_TRUE(kept->IsClosed());
    // Whoever else still holds the child may let go a moment after the close report, hence the
    // polling. The last reference is the one in kept.
    EXPECT_TRUE(Eventually([&] { return kept->GetRefCount() == 1; }));
}

// One stack is put through a refused second Listen() and Accept(), then through failure reports
// given to its callback by hand. A second stack finally meets a port that is really taken.
TEST_F(ChildStackTest, ListenRefusesAWrongStateAndReportsItsOutcome) {
    Ptr<TcpStack> stack(new TcpStack);
    AcceptRecorder rec;
    stack->mListenSignal.connect(&rec, &AcceptRecorder::OnListen);
    sl::CONNECTION_SETTINGS settings;
    settings.network_settings.target_address = "127.0.0.1";
    settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    settings.session_id = "first";
    ASSERT_EQ(stack->Listen(settings, 1), hx::NoError);
    ASSERT_TRUE(rec.WaitListens(1));
    EXPECT_TRUE(stack->IsConnecting()) << "backlog 1: the listening connection is the connection";
    std::string address;
    stack->GetListenAddress(address);
    EXPECT_EQ(address, "--SessionId \"0100007f\"");
    settings.session_id = "second";
    // The refusal is returned and stored as the last error, but the state and the first call's
    // settings stay untouched, as the session id shows.
    EXPECT_EQ(stack->Listen(settings, 5), hx::sl_WrongState);
    EXPECT_EQ(stack->mLastError, hx::sl_WrongState);
    EXPECT_TRUE(stack->IsConnecting());
    EXPECT_EQ(stack->GetConnectionSettings().session_id, "first");
    EXPECT_EQ(stack->Accept(settings, sl::AcceptHandle()), hx::sl_WrongState);

    // Failed reports close the stack; only unexpected errors are logged.
    struct Case {
        ErrorID error;
        // Whether the error must also show up as a line in the log, besides being stored and
        // signalled.
        bool logged;
    };
    for (const Case& c : {Case{hx::sl_UserCancelsConnection, false}, Case{hx::sl_PortNameIsBusy, false},
                          Case{hx::sl_ConnectionRefused, true}}) {
        hx_test::LogCapture log;
        // The callback is static and finds its stack through the last argument, so the test can
        // play the transport. The first case closes a connecting stack; the later ones arrive at a
        // closed stack and must still store and signal their error.
        TcpStack::OnListen(c.error, "ignored", stack.get());
        EXPECT_TRUE(stack->IsClosed());
        EXPECT_EQ(stack->mLastError, c.error);
        EXPECT_EQ(rec.Listens().back(), c.error);
        // A line that is absent can be judged only after something written later has arrived. This
        // marker closes the case: once it is seen, an earlier failure line would be in the capture
        // too.
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case"));
        // Find() gives a position, or -1 when the text is absent, so the comparison yields whether
        // the line was logged.
        EXPECT_EQ(log.Find("listening has failed, error: ") >= 0, c.logged) << c.error;
    }
    stack->GetListenAddress(address);
    EXPECT_EQ(address, "--SessionId \"0100007f\"") << "the address stays after a close";

    // A busy port is reported through the listening signal, unlogged (the
    // port is still taken by the first stack's transport).
    Ptr<TcpStack> busy(new TcpStack);
    AcceptRecorder busyRec;
    busy->mListenSignal.connect(&busyRec, &AcceptRecorder::OnListen);
    hx_test::LogCapture log;
    // The settings still name the first stack's port. Listen() itself returns NoError, because the
    // busy port becomes known afterwards and arrives as a report.
    EXPECT_EQ(busy->Listen(settings, 5), hx::NoError);
    ASSERT_TRUE(busyRec.WaitListens(1));
    EXPECT_EQ(busyRec.Listens()[0], hx::sl_PortNameIsBusy);
    EXPECT_TRUE(busy->Wait(sl::CLOSED, 20000, false));
    // Looks at the state of the single levels, since the stack as a whole could report closed
    // while one of them is not.
    busy->ForEachLevel([](auto& level) { EXPECT_EQ(level.mState, sl::CLOSED); });
    EXPECT_EQ(busy->mLastError, hx::sl_PortNameIsBusy);
    EXPECT_EQ(busy->GetReceivedPackets(), sl::PacketCount(0, 0));
    HX_LOG(hx::LogError) << "end of busy case" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of busy case"));
    EXPECT_EQ(log.Find("listening has failed"), -1);
}

// Two kinds of failure are kept apart here. When a child cannot be set up, the listener goes on
// accepting; when the accept report itself carries an error, the listener closes.
TEST_F(ChildStackTest, AcceptReportsWithErrorsCloseTheListenerAndFailedChildrenAreLetGo) {
    Ptr<TcpStack> listener(new TcpStack);
    AcceptRecorder rec;
    const std::uint32_t port = StartListener(*listener, rec);
    (void)port;

    // A handle that names no socket: the child's Accept fails, nothing stays.
    {
        hx_test::LogCapture log;
        // The report says NoError, so the listener goes on to build a child, and the failure comes
        // from that child's own Accept.
        TcpStack::OnAccept(hx::NoError, sl::AcceptHandle(0x7FFFFFF0u), listener.get());
        ASSERT_TRUE(log.WaitFor("accepting has failed, error: sl_ConnectionClosed"));
    }
    EXPECT_EQ(listener->GetChildCount(), 0u);
    EXPECT_TRUE(rec.Children().empty());
    EXPECT_TRUE(listener->IsAccepting());
    EXPECT_EQ(listener->mLastError, hx::NoError);
    // The failed child gave role 4 back.
    RawClient a(port);
    // The failed child was not announced, so this client's report is the recorder's first one.
    ASSERT_TRUE(rec.WaitAccepts(1));
    EXPECT_EQ(RoleOf(rec.Children()[0]), 4u);

    for (ErrorID error : {hx::sl_UserCancelsConnection, hx::sl_ConnectionClosed}) {
        hx_test::LogCapture log;
        // In the first round the listener is accepting. In the second it is already closed, and
        // the previous state must then read closed as well: a repeated close still records the
        // state it started from.
        const sl::State before = listener->GetState();
        TcpStack::OnAccept(error, sl::AcceptHandle(), listener.get());
        EXPECT_TRUE(listener->IsClosed());
        EXPECT_EQ(listener->GetPreviousState(), before);
        EXPECT_EQ(listener->mLastError, error);
        EXPECT_EQ(rec.Errors().back(), error);
        // The error report reaches the users with an empty child pointer, as there is no
        // connection to hand over.
        EXPECT_FALSE(rec.Children().back());
        HX_LOG(hx::LogError) << "end of case" << std::endl;
        ASSERT_TRUE(log.WaitFor("end of case"));
        EXPECT_EQ(log.Find("accepting has failed, error: ") >= 0, error != hx::sl_UserCancelsConnection);
    }
}

// A failed accept closes the listening socket below as well: the port is
// given up and a later connect is refused, and no close report follows the
// accept report.
TEST_F(ChildStackTest, AFailedAcceptClosesTheListeningPortToo) {
    // A closed listener has given up its port, so each error needs a new listener and new
    // recorders.
    for (ErrorID error : {hx::sl_UserCancelsConnection, hx::sl_ConnectionClosed, hx::sl_InsufficientRessources}) {
        Ptr<TcpStack> listener(new TcpStack);
        AcceptRecorder rec;
        SignalRecorder closes;
        closes.Attach(*listener);
        const std::uint32_t port = StartListener(*listener, rec);
        // Lists the listening TCP sockets on this port with numeric addresses. The H option drops
        // the header line; with it, a free port gives empty output, which is what the checks test
        // for.
        const std::string listening = "ss -Hltn 'sport = :" + std::to_string(port) + "'";
        ASSERT_NE(hx_test::CommandOutput(listening), "") << error;
        // The transport below is still listening when this made-up report comes in, so the stack
        // has to close it on its own.
        TcpStack::OnAccept(error, sl::AcceptHandle(), listener.get());
        EXPECT_TRUE(listener->IsClosed()) << error;
        EXPECT_TRUE(Eventually([&] { return hx_test::CommandOutput(listening).empty(); }))
            << error << ": " << hx_test::CommandOutput(listening);
        RawClient late(port);
        EXPECT_FALSE(late.mConnected) << error;
        EXPECT_EQ(rec.Errors().back(), error);
        EXPECT_EQ(listener->mLastError, error);
        // Listening again waits for the transport's last report to end.
        sl::CONNECTION_SETTINGS settings;
        // The port is left at its default here, so the second Listen() does not depend on the port
        // just given up.
        settings.network_settings.target_address = "127.0.0.1";
        settings.role = 3;
        ASSERT_EQ(listener->Listen(settings, 5), hx::NoError) << error;
        // The first listen report came in StartListener(), so the second Listen() brings the count
        // to 2.
        EXPECT_TRUE(rec.WaitListens(2)) << error;
        // Checked after the second listen, which gives a stray close report from the first round
        // time to show up.
        EXPECT_TRUE(closes.Closes().empty()) << error;
    }
}

// The accept signal has one direct slot and two slots bound to blocked workers. The child's close
// must hold back its report until both workers have delivered the announcement, which the test
// releases one at a time.
TEST_F(ChildStackTest, AChildWaitsForEveryQueuedAnnouncementBeforeItReportsItsClose) {
    Ptr<TcpStack> listener(new TcpStack);
    AcceptRecorder direct;
    Worker first, second;
    AcceptRecorder queued1, queued2;
    // The third argument binds the slot to a worker's thread: the announcement is queued there
    // instead of running on the emitting thread.
    listener->mAcceptSignal.connect(&queued1, &AcceptRecorder::OnAccept, first.Info());
    listener->mAcceptSignal.connect(&queued2, &AcceptRecorder::OnAccept, second.Info());
    // The workers are blocked before listening starts, so neither delivery can run before the test
    // opens it.
    first.Block();
    second.Block();
    const std::uint32_t port = StartListener(*listener, direct);
    RawClient a(port);
    ASSERT_TRUE(direct.WaitAccepts(1));
    TcpStack* child = static_cast<TcpStack*>(direct.Children()[0].get());
    ASSERT_TRUE(child->GetNotifyEvent());
    // The direct slot may run before the queued ones are counted.
    EXPECT_TRUE(Eventually([&] { return child->GetNotifyEvent()->GetTicks() == 2; }))
        << "one tick per queued delivery, none for the direct slot";
    SignalRecorder closes;
    closes.Attach(*child);
    // Close() blocks until the announcements are delivered, and this thread is the one that opens
    // the workers. Called directly here, it would wait for good.
    auto closing = std::async(std::launch::async, [&] { return child->Close(hx::sl_UserCancelsConnection); });
    // The time-out is the expected result: Close() has not returned while two deliveries are
    // outstanding.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(closes.Closes().empty());
    first.Open();
    ASSERT_TRUE(queued1.WaitAccepts(1));
    // One delivery is done and one tick is left, so the close report must still be held back.
    EXPECT_TRUE(closes.Closes().empty());
    second.Open();
    ASSERT_TRUE(queued2.WaitAccepts(1));
    // Returns once Close() has ended, which the second delivery makes possible.
    EXPECT_EQ(closing.get(), hx::NoError);
    ASSERT_TRUE(closes.WaitCloses(1));
    EXPECT_EQ(queued1.Children()[0].get(), direct.Children()[0].get());
}

// On the accept signal itself: a slot whose receiver is disconnected while
// the child is being announced is skipped and then removed, and a slot bound
// to a thread that has ended is dropped with its tick taken back, so the
// child waits for neither before it reports its close.
TEST_F(ChildStackTest, TheAnnouncementSkipsADeadReceiverAndDropsASlotWhoseThreadEnded) {
    Ptr<TcpStack> listener(new TcpStack);
    // A receiver whose slot disconnects another receiver in the middle of the emission. That
    // leaves the signal with a slot it has yet to reach but must not call.
    struct Killer : hx::delegate::comfort::CallBack {
        // Disconnects while the object is still whole, so the signal does not keep a slot into a
        // destroyed receiver.
        ~Killer() { disconnect_all(); }
        void OnAccept(ErrorID, sl::ControlConnector*, Ptr<sl::ControlConnector>) { victim->disconnect_all(); }
        AcceptRecorder* victim = nullptr;
    };
    // Slots run in the order of their receivers' addresses: the killer first.
    struct Pair {
        // Members declared later lie at higher addresses, so placing the killer before the victim
        // in one struct fixes their order. Two separate local variables would give no such
        // guarantee.
        Killer killer;
        AcceptRecorder victim;
    } pair;
    pair.killer.victim = &pair.victim;
    Worker live;
    AcceptRecorder orphan;
    {
        // The worker ends with this block while its slot on the accept signal remains, which
        // leaves a slot bound to a thread that no longer runs.
        Worker ended;
        listener->mAcceptSignal.connect(&orphan, &AcceptRecorder::OnAccept, ended.Info());
    }
    listener->mAcceptSignal.connect(&pair.killer, &Killer::OnAccept);
    listener->mAcceptSignal.connect(&pair.victim, &AcceptRecorder::OnAccept, live.Info());
    AcceptRecorder direct;
    const std::uint32_t port = StartListener(*listener, direct);
    // Taken after all connects, including the one in StartListener(), so the check below is about
    // the difference and not about a fixed number of slots.
    const int slots = listener->mAcceptSignal.GetNumberConnectedSlots();

    RawClient a(port);
    ASSERT_TRUE(direct.WaitAccepts(1));
    TcpStack* child = static_cast<TcpStack*>(direct.Children()[0].get());
    ASSERT_TRUE(child->GetNotifyEvent());
    EXPECT_TRUE(Eventually([&] { return child->GetNotifyEvent()->GetTicks() == 0; }))
        << "a tick is left for a delivery that never comes";
    EXPECT_TRUE(Eventually([&] { return listener->mAcceptSignal.GetNumberConnectedSlots() == slots - 1; }))
        << "the dead receiver's slot stays";
    SignalRecorder closes;
    closes.Attach(*child);
    // Called on the test's own thread, unlike in the test before: with no ticks left there is
    // nothing to wait for. A leftover tick would block here.
    ASSERT_EQ(child->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(closes.WaitCloses(1));
    // Whatever the live worker had queued has run by now.
    Ptr<hx::threading::CountableEvent> drained(new hx::threading::CountableEvent);
    // The tick is added before the empty call is queued and taken back once it has run. Operations
    // run in the order they were queued, so anything the worker was given earlier is finished by
    // then.
    drained->IncrementTicks(1);
    ASSERT_TRUE(live.Thread().ScheduleOperation(hx_test::MakeCallBack([] {}), drained));
    ASSERT_EQ(hx::threading::WaitForObject(drained, 30000), hx::threading::EVENT_SIGNALED);
    EXPECT_TRUE(pair.victim.Children().empty());
    EXPECT_TRUE(orphan.Children().empty());
}

// A client hangs up in the middle of the handshake of an authenticating stack. The child must
// disappear without an announcement, the listener must go on accepting, and its destructor must
// find no child to wait for.
TEST_F(ChildStackTest, AChildWhoseHandshakeFailsIsLetGoAndTheListenerDiesWithoutWaiting) {
    const long waits = sl::gDestructorWaits.load();
    {
        Ptr<sl::ControlConnector> listener(sl::Create_AUTH_IP_DIRECT_SELECT_STACK());
        AcceptRecorder rec;
        // Connected by hand because StartListener() takes a TcpStack, and this listener is another
        // kind of stack.
        listener->mListenSignal.connect(&rec, &AcceptRecorder::OnListen);
        listener->mAcceptSignal.connect(&rec, &AcceptRecorder::OnAccept);
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        settings.role = 3;
        ASSERT_EQ(listener->Listen(settings, 5), hx::NoError);
        ASSERT_TRUE(rec.WaitListens(1));
        EXPECT_TRUE(listener->IsAccepting());
        RawClient peer(settings.network_settings.target_port);
        ASSERT_TRUE(peer.mConnected);
        // The child opens the server's side of the handshake; the peer hangs up.
        EXPECT_EQ(peer.Read(13), "server_hello_");
        // The 13 bytes just read show that the child exists and has begun its handshake, so this
        // hang-up strikes it midway and not before it was set up.
        peer.Close();
        // No report announces the failed child; the error it leaves on the listener is the sign
        // that it is gone.
        ASSERT_TRUE(Eventually([&] { return listener->GetLastError() != hx::NoError; }));
        EXPECT_TRUE(rec.Children().empty()) << "a failed child is announced to nobody";
        EXPECT_TRUE(listener->IsAccepting());
        ASSERT_EQ(listener->Close(hx::sl_UserCancelsConnection), hx::NoError);
        // Waiting for the closed state before the block ends leaves the destructor with a listener
        // that has finished closing.
        ASSERT_TRUE(listener->Wait(sl::CLOSED, 20000, false));
    }
    EXPECT_EQ(sl::gDestructorWaits.load(), waits) << "no child was left for the destructor to wait for";
}

// Two children send properties to a listener that asks for no password. What the role 4 child sets
// must reach the listener and a later child; what the role 5 child sets must stay its own.
TEST_F(ChildStackTest, OnlyTheRoleFourChildSetsTheListenersPasswordPolicy) {
    Ptr<TcpStack> listener(new TcpStack);
    AcceptRecorder rec;
    std::atomic<int> listenerProperties{0};
    // Counts the property reports on the listener's own signal, where the children's changes must
    // not appear.
    struct PropertyCount : hx::delegate::comfort::CallBack {
        ~PropertyCount() { disconnect_all(); }
        void On(std::string, sl::ControlConnector*) { ++*count; }
        std::atomic<int>* count;
    } counter;
    // The pointer has no initial value, so it is set before the slot is connected and can be
    // called.
    counter.count = &listenerProperties;
    listener->mPropertiesSignal.connect(&counter, &PropertyCount::On);
    const std::uint32_t port = StartListener(*listener, rec);
    RawClient a(port), b(port);
    ASSERT_TRUE(rec.WaitAccepts(2));
    // Either client may have become the role 4 child, so the two are told apart by role and not by
    // index.
    Ptr<sl::ControlConnector> owner = RoleOf(rec.Children()[0]) == 4 ? rec.Children()[0] : rec.Children()[1];
    Ptr<sl::ControlConnector> other = RoleOf(rec.Children()[0]) == 4 ? rec.Children()[1] : rec.Children()[0];

    // Two hex digits make one byte: the 32 digits of the key become 16 bytes, and the 16 digits of
    // the salt become the 8 bytes 1 to 8.
    std::string text = R"( --pwdDevKey "00112233445566778899AABBCCDDEEFF" --pwdSalt "0102030405060708" --passwordRequired "1" )";
    owner->SetProperties(text);
    const sl::CONNECTION_SETTINGS& mine = listener->GetConnectionSettings();
    EXPECT_TRUE(mine.passwordRequired);
    EXPECT_EQ(mine.pwdDevKey.size(), 16u);
    EXPECT_EQ(mine.pwdSalt, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(static_cast<TcpStack*>(owner.get())->GetConnectionSettings().passwordRequired);

    // A later peer tries to switch checking off for the next child.
    std::string off = R"( --passwordRequired "0" --pwdSalt "FFFFFFFFFFFFFFFF" )";
    other->SetProperties(off);
    // The change does take effect on the child that asked for it; what must not happen is that it
    // travels up to the listener.
    EXPECT_FALSE(static_cast<TcpStack*>(other.get())->GetConnectionSettings().passwordRequired);
    EXPECT_TRUE(mine.passwordRequired);
    EXPECT_EQ(mine.pwdSalt, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    RawClient c(port);
    ASSERT_TRUE(rec.WaitAccepts(3));
    // A new child starts from the listener's settings, so it shows which of the two policies the
    // listener has kept.
    EXPECT_TRUE(static_cast<TcpStack*>(rec.Children()[2].get())->GetConnectionSettings().passwordRequired);
    EXPECT_EQ(listenerProperties.load(), 0) << "the listener's users hear nothing of its children's properties";
}

}  // namespace
