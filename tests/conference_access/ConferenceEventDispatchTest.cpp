// The facade's handler registry and its conference event dispatch: the
// registration rules, delivery on the internal thread in queue order, late
// lookups of single-handle handlers, waiting deliveries, owned byte blocks,
// handlers raised on the internal thread run outside the delivery signals,
// and the routing of the server's answers and events as the client channel
// hands them to the adapter's On operations.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CallBacks.h"
#include "PeerConnection.h"
#include "ServiceProviderInterface.h"
#include "Threads.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"
#include "zelto/ConferenceEventDispatch.h"

namespace {

using hx::smart_ptr::Ptr;
using zelto::EventId;
using zelto::Handle;

// std::hex stays set on the stream, so both halves print in hex without a prefix:
// Handle(0x03000001, 5) gives "3000001/5", and a second half of 99 gives "63".
std::string DispatchText(Handle h) {
    std::ostringstream os;
    os << std::hex << h.first << "/" << h.second;
    return os.str();
}

// What the handlers saw, in the order they ran, and on which thread.
struct DispatchLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Stays true once set; Take() does not clear it, so one handler on a wrong thread fails every
    // later check in that test.
    bool offThread = false;
    // Set in SetUp before any delivery can run. While it is null, Add() counts the caller as off
    // the thread.
    hx::threading::ThreadObj* internal = nullptr;

    // Runs inside the handlers on the internal thread while the test thread may be in Take(),
    // hence the mutex around both the lines and the flag.
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> g(mutex);
        if (!internal || !internal->IsCurrentThread()) offThread = true;
        lines.push_back(line);
    }
    // Swaps the lines out under the lock, so each expectation sees only what was logged since the
    // previous Take().
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

// The context given at registration comes back as a bare void pointer. It must be a DispatchLog
// for the handlers that use this cast; those with a context struct of their own cast it
// themselves.
DispatchLog* LogOf(void* context) { return static_cast<DispatchLog*>(context); }

// The leading word names the handler that ran. Event and error follow in decimal, unlike the
// handles, so event 7 without error for Handle(1, 2) reads "single 1/2 7 0".
void DispatchSingle(zelto::FlatInterfaceFacade*, Handle h, EventId e, hx::ErrorID r, void* c) {
    LogOf(c)->Add("single " + DispatchText(h) + " " + std::to_string(e) + " " + std::to_string(r));
}
// Same signature as DispatchSingle but another leading word, so a test can tell which of two
// handlers held the key.
void DispatchSingleOther(zelto::FlatInterfaceFacade*, Handle h, EventId e, hx::ErrorID, void* c) {
    LogOf(c)->Add("other " + DispatchText(h) + " " + std::to_string(e));
}
void DispatchDouble(zelto::FlatInterfaceFacade*, Handle a, Handle b, EventId e, hx::ErrorID r, void* c) {
    LogOf(c)->Add("double " + DispatchText(a) + " " + DispatchText(b) + " " + std::to_string(e) + " " +
                  std::to_string(r));
}
// Has the shape of DispatchDouble, under its own word, so that a line shows whether the plain
// table or the per-handle table was used.
void DispatchPerHandle(zelto::FlatInterfaceFacade*, Handle a, Handle b, EventId e, hx::ErrorID, void* c) {
    LogOf(c)->Add("perhandle " + DispatchText(a) + " " + DispatchText(b) + " " + std::to_string(e));
}
void DispatchTriple(zelto::FlatInterfaceFacade*, Handle a, Handle b, Handle d, EventId e, hx::ErrorID, void* c) {
    LogOf(c)->Add("triple " + DispatchText(a) + " " + DispatchText(b) + " " + DispatchText(d) + " " +
                  std::to_string(e));
}
// Logs the number of entries and not their values; tests tell lists apart by length.
void DispatchList(zelto::FlatInterfaceFacade*, Handle h, const zelto::HandleList& list, EventId e, hx::ErrorID,
                  void* c) {
    LogOf(c)->Add("list " + DispatchText(h) + " n=" + std::to_string(list.size()) + " " + std::to_string(e));
}
// The payload is read by mData and mLength, so it needs no terminating zero. An empty mText leaves
// two spaces in a row, as in "init  40".
void DispatchBlock(zelto::FlatInterfaceFacade*, Handle a, Handle b, const zelto::MemoryBlock& block, EventId e,
                   hx::ErrorID, void* c) {
    LogOf(c)->Add("block " + DispatchText(a) + " " + DispatchText(b) + " " +
                  std::string(reinterpret_cast<const char*>(block.mData), block.mLength) + " " + block.mText + " " +
                  std::to_string(e));
}
// Shows the id and the value together, so that one line proves which fields came from the server's
// answer and which were kept.
void DispatchSession(zelto::FlatInterfaceFacade*, const zelto::SessionInformation& s, EventId e, hx::ErrorID,
                     void* c) {
    LogOf(c)->Add("session " + s.mSessionId + " rooms=" + std::to_string(s.mRooms.size()) + " value=" +
                  std::to_string(s.mSessionValue) + " " + s.mSessionText + " " + std::to_string(e));
}
void DispatchUser(zelto::FlatInterfaceFacade*, Handle h, const zelto::UserInformation&, EventId e, hx::ErrorID,
                  void* c) {
    LogOf(c)->Add("user " + DispatchText(h) + " " + std::to_string(e));
}
// Takes the part as corner and size rather than as a rectangle; the bitmap argument is not looked
// at.
void DispatchPart(zelto::FlatInterfaceFacade*, Handle, int x, int y, int w, int h, void*, EventId, hx::ErrorID,
                  void* c) {
    LogOf(c)->Add("part " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                  std::to_string(h));
}

// A provider that records the calls the dispatch makes on it.
template <class Base>
class DispatchProviderOf : public Base {
public:
    typedef al::ServiceNodeInterface::ServiceDirection Direction;
    // Keeps a reference to the caller's list, which must outlive the provider. Several providers
    // and the probe can share one list, and then their calls form a single sequence.
    explicit DispatchProviderOf(std::vector<std::string>& calls) : Base(nullptr), mCalls(calls) {}
    // The direction is logged as its number. In the expectations below, the sending side shows as
    // "remove 2" and the receiving side as "remove 1".
    hx::ErrorID AddPeerConnection(al::PeerConnection&, Direction d) override { return Note("add", d); }
    hx::ErrorID RemovePeerConnection(al::PeerConnection&, Direction d) override { return Note("remove", d); }
    // The four property operations answer zelto_NotImplemented and leave no entry in the list, so
    // a property call would not disturb an expected sequence.
    hx::ErrorID SetPropertyAsString(const std::string&, const std::string&) override { return hx::zelto_NotImplemented; }
    hx::ErrorID GetPropertyAsString(const std::string&, std::string&) const override { return hx::zelto_NotImplemented; }
    hx::ErrorID SetPropertyAsInt(const std::string&, int) override { return hx::zelto_NotImplemented; }
    hx::ErrorID GetPropertyAsInt(const std::string&, int&) const override { return hx::zelto_NotImplemented; }
    hx::ErrorID StartSending() override { return Note("startSending", 0); }
    hx::ErrorID StopSending() override { return Note("stopSending", 0); }
    hx::ErrorID StartReceiving() override { return Note("startReceiving", 0); }
    hx::ErrorID StopReceiving() override { return Note("stopReceiving", 0); }
    // Logged before the base class does its own work, so the entry keeps its place in the order
    // whatever the base does next.
    void Deactivate() override {
        mCalls.push_back("deactivate");
        Base::Deactivate();
    }

private:
    // Direction 0 stands for a call without one and adds no number: "stopSending" against "remove
    // 2". The result is NoError throughout, so no expected sequence depends on a provider failing.
    hx::ErrorID Note(const char* what, int direction) {
        mCalls.push_back(direction ? std::string(what) + " " + std::to_string(direction) : std::string(what));
        return hx::NoError;
    }
    std::vector<std::string>& mCalls;
};

typedef DispatchProviderOf<al::StreamServiceProviderInterface> DispatchProvider;

// A block provider (files, clipboard): attached both ways at once.
class DispatchBlockProvider : public DispatchProviderOf<al::BlockServiceProviderInterface> {
public:
    using DispatchProviderOf::DispatchProviderOf;
    // The block operations only make the class concrete. They succeed and record nothing, so the
    // lists show just the calls inherited from DispatchProviderOf.
    void InitEvents() override {}
    hx::ErrorID UnmountBlock(Handle) override { return hx::NoError; }
    hx::ErrorID StartBlockDownload(const std::string&, Handle, UserTokenPtr) override { return hx::NoError; }
    hx::ErrorID CancelBlockDownload(Handle) override { return hx::NoError; }
    hx::ErrorID ApplyDownloadedBlock(Handle) override { return hx::NoError; }
    hx::ErrorID GetAvailableBlocks(std::vector<Handle>&) override { return hx::NoError; }
    hx::ErrorID GetBlockInfo(Handle, zelto::BlockInformation&) override { return hx::NoError; }
};

// The dispatch with the facade's additions recorded and the registration
// commands it sends recorded in place of a channel.
class DispatchProbe : public zelto::ConferenceEventDispatch {
public:
    // The connection is built from mNoConnector, an empty pointer. Members are initialised in
    // declaration order, so mNoConnector has to stay declared before mConnection.
    DispatchProbe() : ConferenceEventDispatch(nullptr), mConnection(new al::PeerConnection(mNoConnector)) {}
    void OnEnterSessionAnswer(Handle, hx::ErrorID&) override {}
    void OnDoDisconnect(bool) override {}
    // Overrides the sending of the command and writes it down instead. Registrations for rooms and
    // for connections both arrive here, so both log as "room".
    void DoRegisterRoomEventHandler(Handle h, EventId e) override { Sent("room " + DispatchText(h) + " " + std::to_string(e)); }
    void DoRegisterServicePointEventHandler(Handle h, EventId e) override {
        Sent("servicepoint " + DispatchText(h) + " " + std::to_string(e));
    }
    // Empties the list as it reads it, so a second call returns only commands sent since the
    // first.
    std::vector<std::string> TakeSent() {
        std::lock_guard<std::mutex> g(mMutex);
        std::vector<std::string> out;
        out.swap(mSent);
        return out;
    }
    // Files a record as a started transfer would leave it.
    void PutTransfer(const zelto::TransferConnectionDescriptor& record) {
        // Writes the table under mFacadeLock. A record with the same transfer handle is replaced,
        // which is why the tests give each transfer a number of its own.
        hx::threading::Lock guard(mFacadeLock);
        mTransfers[record.mTransfer] = record;
    }
    using ConferenceEventDispatch::ServiceTypeOf;

    // Has no lock, unlike mSent: the tests read it on their own thread directly after an On
    // operation returns, so the entries must be made within that call.
    std::vector<std::string> mCalls;

protected:
    void UpdateUser(const zelto::UserInformation&) override { mCalls.push_back("updateUser"); }
    // Hands out a bare pointer; mConnection keeps the object alive as long as the probe.
    al::PeerConnection* ServerPeerConnection() override { return mConnection.get(); }
    void HideAllPointerMouses() override { mCalls.push_back("hideMice"); }
    // Logs the service type, so "released 4" shows both that the provider was let go and which
    // type it was let go for.
    void ProviderReleased(al::ServiceProviderInterface*, zelto::ServiceTypeId type) override {
        mCalls.push_back("released " + std::to_string(type));
    }

private:
    void Sent(const std::string& s) {
        std::lock_guard<std::mutex> g(mMutex);
        mSent.push_back(s);
    }
    std::mutex mMutex;
    std::vector<std::string> mSent;
    Ptr<sl::ControlConnector> mNoConnector;
    Ptr<al::PeerConnection> mConnection;
};

class ConferenceEventDispatchTest : public ::testing::Test {
protected:
    // The order matters. The thread has to run and be known to the log before the registry is
    // connected to it, or the first handler would be counted as off the thread.
    void SetUp() override {
        mThread = Ptr<hx::threading::ThreadObj>(new hx::threading::ThreadObj);
        ASSERT_EQ(mThread->Start(), 0);
        mLog.internal = mThread.get();
        mProbe.reset(new DispatchProbe);
        // From here on, what the tests raise is delivered on mThread; the description tells the
        // registry which thread that is.
        Registry().ConnectDeliveries(mThread->GetDescription());
    }
    // The probe and its registry go first, while the thread still runs, so nothing new can be
    // raised for a thread that is already finishing.
    void TearDown() override {
        mProbe.reset();
        mThread->FinishThread(-1);
    }
    zelto::EventHandlerRegistry& Registry() { return mProbe->Registry(); }
    // Everything the handlers did with what was raised so far.
    std::vector<std::string> Delivered() {
        // An empty operation goes through the thread's queue behind what was raised before. Once
        // it has run, those handlers have run too, and no sleep is needed. A test that holds the
        // thread must open its gate before coming here, or this waits on it.
        EXPECT_TRUE(hx_test::RunOnThread(*mThread, [] {})) << "the internal thread does not run";
        EXPECT_FALSE(mLog.offThread) << "a handler ran off the internal thread";
        return mLog.Take();
    }
    // Holds the internal thread until the returned gate opens.
    std::shared_ptr<hx_test::Gate> BlockInternalThread() {
        // Shared between the test and the queued callback, so the gate lives until both have let
        // go of it, whichever is last.
        auto gate = std::make_shared<hx_test::Gate>();
        // Whatever is raised after this queues up behind the gate, which gives a test time to
        // change handlers, buffers or the registry before any delivery runs.
        mThread->ScheduleOperation(hx_test::MakeCallBack([gate] { gate->Pass(); }));
        return gate;
    }

    Ptr<hx::threading::ThreadObj> mThread;
    DispatchLog mLog;
    std::unique_ptr<DispatchProbe> mProbe;
};

// In the expectations the braces are wrapped in parentheses, because the preprocessor would
// otherwise split the macro's arguments at the commas inside them.
typedef std::vector<std::string> DispatchLines;

// Both are constants; tests that pass one to an On operation first copy it into a local Handle.
const Handle kDispatchRoom(0x03000001u, 5u);
const Handle kDispatchPoint(0x04000002u, 0x03000000u);

}  // namespace

TEST_F(ConferenceEventDispatchTest, ATakenKeyRefusesASecondHandlerAndNullRemoves) {
    zelto::EventHandlerRegistry& r = Registry();
    void* ctx = &mLog;
    // Each handler shape has its own table, so event 7 can be taken once as a single-handle and
    // once as a double-handle event. Within a table the second registration is refused, even with
    // the same function and context.
    EXPECT_EQ(r.RegisterSingleHandle(7, DispatchSingle, ctx), 0);
    EXPECT_EQ(r.RegisterSingleHandle(7, DispatchSingleOther, ctx), hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(r.RegisterDoubleHandle(7, DispatchDouble, ctx), 0);
    EXPECT_EQ(r.RegisterDoubleHandle(7, DispatchDouble, ctx), hx::zelto_EventHandlerCannotBeSetTwice);
    // The line says "single" and not "other": the refused registration left the first handler in
    // place.
    r.FindAndExecuteSingleHandleCallback(Handle(1, 2), 7, hx::NoError);
    EXPECT_EQ(Delivered(), (DispatchLines{"single 1/2 7 0"}));

    EXPECT_EQ(r.RegisterSingleHandle(7, nullptr, nullptr), 0);
    // Removing what is already gone also returns 0, so callers need not know whether a handler is
    // set.
    EXPECT_EQ(r.RegisterSingleHandle(7, nullptr, nullptr), 0);
    // With the entry removed, a raise of 7 runs nothing. The key is then free, and
    // DispatchSingleOther, refused above, can take it.
    r.FindAndExecuteSingleHandleCallback(Handle(1, 2), 7, hx::NoError);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(r.RegisterSingleHandle(7, DispatchSingleOther, ctx), 0);
    r.FindAndExecuteSingleHandleCallback(Handle(1, 2), 7, hx::NoError);
    EXPECT_EQ(Delivered(), (DispatchLines{"other 1/2 7"}));
    EXPECT_TRUE(mProbe->TakeSent().empty()) << "plain registrations tell the server nothing";
}

// Ten registration calls are made and the recorded commands are compared once at the end. Only the
// four that create an entry appear; the refusals and the removals send nothing.
TEST_F(ConferenceEventDispatchTest, PerHandleAndTransferRegistrationsSendOnlyForANewEntry) {
    zelto::EventHandlerRegistry& r = Registry();
    void* ctx = &mLog;
    EXPECT_EQ(r.RegisterRoomEvent(kDispatchRoom, 13, DispatchPerHandle, ctx), 0);
    EXPECT_EQ(r.RegisterRoomEvent(kDispatchRoom, 13, DispatchPerHandle, ctx), hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(r.RegisterRoomEvent(kDispatchRoom, 13, nullptr, nullptr), 0);
    // Goes out by the same command as a room event, so it is expected as "room 6000001/1 55".
    EXPECT_EQ(r.RegisterConnectionEvent(Handle(0x06000001u, 1), 55, DispatchPerHandle, ctx), 0);
    EXPECT_EQ(r.RegisterServicePointEvent(kDispatchPoint, 12, DispatchPerHandle, ctx), 0);
    // Transfer registration does not take every event id: 25 and 30 are turned down with
    // zelto_EventTypeNotSupported before anything is sent, while 26 below is accepted.
    for (EventId refused : {25u, 30u})
        EXPECT_EQ(r.RegisterServicePointTransferEvent(kDispatchPoint, refused, DispatchTriple, ctx),
                  hx::zelto_EventTypeNotSupported)
            << refused;
    EXPECT_EQ(r.RegisterServicePointTransferEvent(kDispatchPoint, 26, DispatchTriple, ctx), 0);
    EXPECT_EQ(r.RegisterServicePointTransferEvent(kDispatchPoint, 26, DispatchTriple, ctx),
              hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(r.RegisterServicePointTransferEvent(kDispatchPoint, 26, nullptr, nullptr), 0);
    EXPECT_EQ(mProbe->TakeSent(), (DispatchLines{"room 3000001/5 13", "room 6000001/1 55",
                                                 "servicepoint 4000002/3000000 12",
                                                 "servicepoint 4000002/3000000 26"}));
}

TEST_F(ConferenceEventDispatchTest, HandlersRunOnTheInternalThreadInQueueOrder) {
    zelto::EventHandlerRegistry& r = Registry();
    ASSERT_EQ(r.RegisterSingleHandle(1, DispatchSingle, &mLog), 0);
    ASSERT_EQ(r.RegisterDoubleHandle(2, DispatchDouble, &mLog), 0);
    DispatchLines expected;
    // Fifty rounds alternate between two tables. The hundred lines must come back exactly
    // interleaved, so the order holds across tables and not just within one.
    for (std::uint32_t i = 0; i < 50; ++i) {
        r.FindAndExecuteSingleHandleCallback(Handle(i, 0), 1, hx::NoError);
        // The first handle is not passed to a plain double-handle handler; it sees the second and
        // third. The last argument, false, means that the raiser does not wait.
        // zelto_InvalidHandle prints as the 1 at the end of the line.
        r.FindAndExecuteDoubleHandleCallback(Handle(), Handle(i, 1), Handle(i, 2), 2, hx::zelto_InvalidHandle, false);
        expected.push_back("single " + DispatchText(Handle(i, 0)) + " 1 0");
        expected.push_back("double " + DispatchText(Handle(i, 1)) + " " + DispatchText(Handle(i, 2)) + " 2 1");
    }
    EXPECT_EQ(Delivered(), expected);
}

TEST_F(ConferenceEventDispatchTest, ASingleHandleEventFindsTheHandlerRegisteredBeforeItsDelivery) {
    zelto::EventHandlerRegistry& r = Registry();
    // The gate fixes the order: the event is raised while id 40 has no handler, the handler is
    // added, and only then may the thread run. A lookup made at the time of raising would find
    // nothing and lose the event.
    std::shared_ptr<hx_test::Gate> gate = BlockInternalThread();
    r.FindAndExecuteSingleHandleCallback(Handle(9, 9), 40, hx::NoError);
    ASSERT_EQ(r.RegisterSingleHandle(40, DispatchSingle, &mLog), 0);
    gate->Open();
    EXPECT_EQ(Delivered(), (DispatchLines{"single 9/9 40 0"}));
}

namespace {
// Holds plain pointers to the test's objects. The test keeps the struct on its stack and waits in
// Delivered() before leaving, so the handler does not outrun it.
struct DispatchReentry {
    zelto::EventHandlerRegistry* registry;
    DispatchLog* log;
};
void DispatchRegistersAnother(zelto::FlatInterfaceFacade*, Handle, EventId, hx::ErrorID, void* c) {
    DispatchReentry* re = static_cast<DispatchReentry*>(c);
    // The handler removes its own entry while it is running, adds another and raises that one.
    // This works only if the registry does not hold a non-recursive lock on its tables, or an
    // iterator into them, across the handler call.
    re->registry->RegisterSingleHandle(41, nullptr, nullptr);
    re->registry->RegisterSingleHandle(42, DispatchSingle, re->log);
    re->registry->FindAndExecuteSingleHandleCallback(Handle(4, 2), 42, hx::NoError);
}
}  // namespace

TEST_F(ConferenceEventDispatchTest, AHandlerMayRegisterSingleHandleHandlersItself) {
    zelto::EventHandlerRegistry& r = Registry();
    DispatchReentry re{&r, &mLog};
    ASSERT_EQ(r.RegisterSingleHandle(41, DispatchRegistersAnother, &re), 0);
    r.FindAndExecuteSingleHandleCallback(Handle(4, 1), 41, hx::NoError);
    // The handler for 41 logs nothing itself. The one line comes from 42, which was registered and
    // raised from inside it.
    EXPECT_EQ(Delivered(), (DispatchLines{"single 4/2 42 0"}));
}

namespace {
// A handler that takes a lock which its raiser may hold around other raises.
struct DispatchLockTaker {
    // Belongs to the test, which also holds it around a raise of another event.
    hx::threading::Lockable* lock;
    DispatchLog* log;
};
void DispatchTakesLock(zelto::FlatInterfaceFacade*, Handle h, EventId e, hx::ErrorID, void* c) {
    DispatchLockTaker* taker = static_cast<DispatchLockTaker*>(c);
    // Held until the handler returns, so the log entry is made under it as well.
    hx::threading::Lock guard(*taker->lock);
    taker->log->Add("locked " + DispatchText(h) + " " + std::to_string(e));
}
}  // namespace

// The internal thread raises events while holding a lock of its own (the
// window manager's, around a desktop resize), and another raise's handler
// takes that lock (showing a window). Neither may put an order between that
// lock and the delivery signal: with the handler inside the signal's
// emission, a raiser holding the lock on another thread and a
// DisconnectDeliveries between them would wait for ever. ThreadSanitizer's
// lock-order check reports such an order.
TEST_F(ConferenceEventDispatchTest, AHandlerRaisedOnTheInternalThreadRunsOutsideTheDeliverySignal) {
    zelto::EventHandlerRegistry& r = Registry();
    hx::threading::Lockable lock;
    DispatchLockTaker taker{&lock, &mLog};
    ASSERT_EQ(r.RegisterSingleHandle(1, DispatchSingle, &mLog), 0);
    // The context here is the lock taker, not the log; DispatchTakesLock reaches the log through
    // it.
    ASSERT_EQ(r.RegisterSingleHandle(2, DispatchTakesLock, &taker), 0);
    ASSERT_TRUE(hx_test::RunOnThread(*mThread, [&] {
        {
            // The inner scope gives the lock back before the second raise. The thread thus goes
            // through both orders in turn: lock, then raise for event 1, and raise, then lock for
            // event 2. Together they would form a cycle if the handler ran inside the signal.
            hx::threading::Lock guard(lock);
            r.FindAndExecuteSingleHandleCallback(Handle(1, 1), 1, hx::NoError);
        }
        r.FindAndExecuteSingleHandleCallback(Handle(2, 2), 2, hx::NoError);
    }));
    EXPECT_EQ(Delivered(), (DispatchLines{"single 1/1 1 0", "locked 2/2 2"}));
}

TEST_F(ConferenceEventDispatchTest, ARaiseOnTheInternalThreadAfterDisconnectDeliveriesRunsNothing) {
    zelto::EventHandlerRegistry& r = Registry();
    ASSERT_EQ(r.RegisterSingleHandle(1, DispatchSingle, &mLog), 0);
    ASSERT_EQ(r.RegisterDoubleHandle(2, DispatchDouble, &mLog), 0);
    ASSERT_TRUE(hx_test::RunOnThread(*mThread, [&] {
        // Disconnecting on the internal thread itself leaves no delivery in between. The raises
        // after it take three ways in: by single-handle lookup, as a waiting double-handle raise
        // and through DeliverDoubleHandle. All must return without running the handlers, though
        // both are still registered.
        r.DisconnectDeliveries();
        r.FindAndExecuteSingleHandleCallback(Handle(1, 1), 1, hx::NoError);
        r.FindAndExecuteDoubleHandleCallback(Handle(), Handle(2, 1), Handle(2, 2), 2, hx::NoError, true);
        r.DeliverDoubleHandle(Handle(3, 1), Handle(3, 2), 2, hx::NoError);
    }));
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(ConferenceEventDispatchTest, AWaitingDeliveryReturnsAfterItsHandler) {
    zelto::EventHandlerRegistry& r = Registry();
    ASSERT_EQ(r.RegisterDoubleHandle(3, DispatchDouble, &mLog), 0);
    ASSERT_EQ(r.RegisterHandleList(68, DispatchList, &mLog), 0);
    // The last argument, true, makes the test thread wait for the handler.
    r.FindAndExecuteDoubleHandleCallback(Handle(), Handle(1, 1), Handle(2, 2), 3, hx::NoError, true);
    // Reads the log directly. Delivered() would first wait for the queue to drain and so hide a
    // raise that came back too early.
    EXPECT_EQ(mLog.Take(), (DispatchLines{"double 1/1 2/2 3 0"})) << "returned before the handler ran";
    // Raised on the internal thread the handler runs at once.
    bool ranFirst = false;
    ASSERT_TRUE(hx_test::RunOnThread(*mThread, [&] {
        // Waiting on the internal thread for work queued to that same thread would never end, so
        // the handler has to run within the call. The handler receives the second handle, 8/8, and
        // a list of three entries.
        r.FindAndExecuteHandleListCallback(Handle(7, 7), Handle(8, 8), zelto::HandleList(3), 68, hx::NoError, true);
        // Compared inside the operation, straight after the raise; a check after RunOnThread could
        // not tell an immediate run from a later one.
        ranFirst = mLog.Take() == DispatchLines{"list 8/8 n=3 68"};
    }));
    EXPECT_TRUE(ranFirst);
    // Checked by hand because this test does not go through Delivered().
    EXPECT_FALSE(mLog.offThread);
}

TEST_F(ConferenceEventDispatchTest, AQueuedByteBlockOwnsItsPayload) {
    zelto::EventHandlerRegistry& r = Registry();
    ASSERT_EQ(r.RegisterMemoryBlock(67, DispatchBlock, &mLog), 0);
    std::shared_ptr<hx_test::Gate> gate = BlockInternalThread();
    // The raiser's buffer is rewritten after each raise and freed before the
    // handler runs: each queued call has its own copy, a large one whole.
    const std::string large(40000, 'x');
    {
        // One buffer serves all three raises, and it is freed at the end of this scope while the
        // thread is still held at the gate.
        std::unique_ptr<char[]> bytes(new char[large.size()]);
        std::memcpy(bytes.get(), "hello", 5);
        r.FindAndExecuteMemoryBlockCallback(Handle(1, 1), Handle(2, 2), zelto::MemoryBlock(bytes.get(), 5, "t"), 67,
                                            hx::NoError, false);
        // Overwrites the five bytes the first raise was given. If the queued call only pointed at
        // them, the first line would no longer read "hello".
        std::memcpy(bytes.get(), "HELLO", 5);
        r.FindAndExecuteMemoryBlockCallback(Handle(1, 1), Handle(2, 2), zelto::MemoryBlock(bytes.get(), 5, "u"), 67,
                                            hx::NoError, false);
        // Uses the whole buffer, 40000 bytes, so that a copy cut to some fixed small size would
        // show up in the third line.
        std::memcpy(bytes.get(), large.data(), large.size());
        r.FindAndExecuteMemoryBlockCallback(Handle(1, 1), Handle(2, 2),
                                            zelto::MemoryBlock(bytes.get(), static_cast<std::int32_t>(large.size()), "v"),
                                            67, hx::NoError, false);
        // Cleared before it is freed, so a call that still pointed here could not pass by finding
        // the old bytes intact.
        std::memset(bytes.get(), 0, large.size());
    }
    // Opened only after the buffer is gone; any earlier and the handlers might read it while it
    // was still valid.
    gate->Open();
    EXPECT_EQ(Delivered(), (DispatchLines{"block 1/1 2/2 hello t 67", "block 1/1 2/2 HELLO u 67",
                                          "block 1/1 2/2 " + large + " v 67"}));
}

TEST_F(ConferenceEventDispatchTest, ADesktopPartWithoutAreaArrivesAsZeroByZeroAtItsCorner) {
    struct PartCase {
        hx::Rect rect;
        const char* expected;
    };
    // The rectangles are left, top, right, bottom. The first gives 30-10 by 60-20, so 20x40 at
    // 10,20. In the second the right edge lies left of the left edge; in the third top equals
    // bottom. Both then report 0x0, not just the side that has no extent, and keep their left and
    // top. Negative corners are passed through as they are.
    const PartCase cases[] = {
        {hx::Rect(10, 20, 30, 60), "part 10,20 20x40"},
        {hx::Rect(30, 20, 10, 60), "part 30,20 0x0"},
        {hx::Rect(10, 60, 30, 60), "part 10,60 0x0"},
        {hx::Rect(-5, -5, 5, 5), "part -5,-5 10x10"},
    };
    for (const PartCase& c : cases) {
        // The handler is passed in with the call, so no registration is needed, and an empty
        // bitmap pointer is accepted.
        Registry().DeliverDesktopPart(DispatchPart, Handle(5, 1), c.rect, nullptr,
                                      zelto::EventHandlerRegistry::BitmapPtr(), 37, hx::NoError, &mLog);
        EXPECT_EQ(Delivered(), (DispatchLines{c.expected}));
    }
}

TEST_F(ConferenceEventDispatchTest, ServerAnswersReachTheirTablesAsTheChannelHandsThemOn) {
    zelto::EventHandlerRegistry& r = Registry();
    ASSERT_EQ(r.RegisterHandleList(30, DispatchList, &mLog), 0);
    ASSERT_EQ(r.RegisterMemoryBlock(40, DispatchBlock, &mLog), 0);
    ASSERT_EQ(r.RegisterSingleHandle(16, DispatchSingle, &mLog), 0);
    ASSERT_EQ(r.RegisterUserInformation(31, DispatchUser, &mLog), 0);

    zelto::HandleList users(2);
    EventId event = 30;
    hx::ErrorID error = hx::NoError;
    // This answer names no handle, so the handler gets the invalid one, printed as
    // ffffffff/ffffffff. OnAvailableBlocks uses the same table but passes its service point on.
    mProbe->OnAllUsers(users, event, error);
    Handle point = kDispatchPoint;
    mProbe->OnAvailableBlocks(point, users, event, error);
    zelto::MemoryBlock block;
    // Four bytes without a terminator and without a text; the expected line therefore has two
    // spaces before the 40.
    block.Adopt(std::vector<unsigned char>{'i', 'n', 'i', 't'});
    Handle user(0x07000000u, 3);
    mProbe->OnMemoryBlock(user, block, 40, hx::NoError);
    // The service type 9 does not reach the handler, which sees the point, event 16 and the error,
    // printed as 59.
    mProbe->OnServicePointType(point, 9, 16, hx::zelto_WrongServiceType);
    zelto::UserInformation info;
    event = 31;
    mProbe->OnUserInformation(user, info, event, error);
    // The answers come from four tables and still arrive in the order in which they were handed
    // on.
    EXPECT_EQ(Delivered(), (DispatchLines{"list ffffffff/ffffffff n=2 30", "list 4000002/3000000 n=2 30",
                                          "block 7000000/3 ffffffff/ffffffff init  40",
                                          "single 4000002/3000000 16 59", "user 7000000/3 31"}));
    // Of the five answers, only the user information also updates the facade's record of the user.
    EXPECT_EQ(mProbe->mCalls, (DispatchLines{"updateUser"}));
}

TEST_F(ConferenceEventDispatchTest, SessionInformationKeepsTheEnteredSessionId) {
    // The id set here wins over the one in the server's answer; rooms, value and text are taken
    // from the answer.
    mProbe->SetSessionId("own");
    zelto::SessionInformation answer;
    answer.mSessionId = "theirs";
    answer.mRooms = zelto::HandleList(2);
    answer.mSessionValue = 7;
    answer.mSessionText = "text";
    EventId event = 8;
    hx::ErrorID error = hx::NoError;
    // Without a handler the record changes all the same.
    mProbe->OnSessionInformation(answer, event, error);
    // Read without waiting for the internal thread, so the record has to be changed within the On
    // call itself.
    zelto::SessionInformation kept = mProbe->GetSessionInformation();
    EXPECT_EQ(kept.mSessionId, "own");
    EXPECT_EQ(kept.mRooms.size(), 2u);
    EXPECT_EQ(kept.mSessionText, "text");

    ASSERT_EQ(Registry().RegisterSessionInformation(8, DispatchSession, &mLog), 0);
    answer.mSessionValue = 9;
    mProbe->OnSessionInformation(answer, event, error);
    // The handler sees the merged record: the kept id "own" beside the new value 9, not the
    // server's "theirs".
    EXPECT_EQ(Delivered(), (DispatchLines{"session own rooms=2 value=9 text 8"}));
}

TEST_F(ConferenceEventDispatchTest, RoomEventsGoToPerHandleHandlersOnceTheirIdHasATable) {
    zelto::EventHandlerRegistry& r = Registry();
    // Plain handlers for both ids stay registered throughout, so any event that wrongly falls back
    // to the plain table would leave a "double" line.
    ASSERT_EQ(r.RegisterDoubleHandle(13, DispatchDouble, &mLog), 0);
    ASSERT_EQ(r.RegisterDoubleHandle(26, DispatchDouble, &mLog), 0);
    Handle room = kDispatchRoom, second(1, 1), third(2, 2);
    EventId e13 = 13, e26 = 26;
    hx::ErrorID ok = hx::NoError;
    // No per-handle registration exists for 13 yet, so the plain handler hears it.
    mProbe->OnDoubleHandleEvent(room, second, third, e13, ok);
    EXPECT_EQ(Delivered(), (DispatchLines{"double 1/1 2/2 13 0"}));

    // A removal alone makes the inner table: from then on the plain handler
    // no longer hears 13.
    ASSERT_EQ(r.RegisterRoomEvent(kDispatchRoom, 13, nullptr, nullptr), 0);
    mProbe->OnDoubleHandleEvent(room, second, third, e13, ok);
    EXPECT_TRUE(Delivered().empty());
    ASSERT_EQ(r.RegisterRoomEvent(kDispatchRoom, 13, DispatchPerHandle, &mLog), 0);
    mProbe->OnDoubleHandleEvent(room, second, third, e13, ok);
    // Differs from the registered room only in its first half. Event 13 now goes by room, and one
    // without an entry is dropped instead of going back to the plain handler. Hence a single line
    // for two events.
    Handle otherRoom(0x03000009u, 5);
    mProbe->OnDoubleHandleEvent(otherRoom, second, third, e13, ok);
    EXPECT_EQ(Delivered(), (DispatchLines{"perhandle 1/1 2/2 13"}));

    // 26 without a transfer-table entry is dropped despite the plain handler.
    Handle point = kDispatchPoint;
    mProbe->OnDoubleHandleEvent(point, second, third, e26, ok);
    EXPECT_TRUE(Delivered().empty());
    // Once registered, the handler also gets the service point, so the line carries three handles.
    ASSERT_EQ(r.RegisterServicePointTransferEvent(kDispatchPoint, 26, DispatchTriple, &mLog), 0);
    mProbe->OnDoubleHandleEvent(point, second, third, e26, ok);
    EXPECT_EQ(Delivered(), (DispatchLines{"triple 4000002/3000000 1/1 2/2 26"}));
}

TEST_F(ConferenceEventDispatchTest, TransferRequestsRecordTheServiceTypeOfTheirServicePoint) {
    ASSERT_EQ(Registry().RegisterDoubleHandle(19, DispatchDouble, &mLog), 0);
    struct TypeCase {
        Handle servicePoint;
        EventId event;
        zelto::ServiceTypeId type;
        bool sending;
    };
    // Where the first half starts with 04, the type is the top byte of the second half: 0x03000011
    // gives 3 and 0x01FFFFFF gives 1, the lower bits having no effect. For 0x08000000 the type
    // equals the second half, 7. Event 19 files a sending record, 20 a receiving one.
    const TypeCase cases[] = {
        {Handle(0x04000002u, 0x03000011u), 19, 3, true},
        {Handle(0x08000000u, 7u), 20, 7, false},
        {Handle(0x04000003u, 0x01FFFFFFu), 19, 1, true},
    };
    std::uint32_t n = 0;
    for (const TypeCase& c : cases) {
        // Each case needs a fresh transfer handle, because a request for a transfer that is
        // already running leaves its record alone.
        Handle none, sp = c.servicePoint, transfer(0x05000000u, ++n);
        EventId event = c.event;
        hx::ErrorID ok = hx::NoError;
        mProbe->OnDoubleHandleEvent(none, sp, transfer, event, ok);
        zelto::TransferConnectionDescriptor record;
        // Found straight after the call, with no wait for the handlers: the record is filed when
        // the request arrives, whether or not a handler is registered.
        ASSERT_TRUE(mProbe->FindTransfer(transfer, record)) << n;
        EXPECT_EQ(record.mServiceType, c.type) << n;
        EXPECT_EQ(record.mSending, c.sending) << n;
        EXPECT_EQ(record.mServicePoint, c.servicePoint) << n;
        // A request only files the record; the provider stays null at this stage.
        EXPECT_EQ(record.mProvider, nullptr) << n;
    }
    EXPECT_EQ(Delivered().size(), 2u) << "19 reaches its handler twice, 20 has none";
}

TEST_F(ConferenceEventDispatchTest, ARequestForARunningTransferLeavesItsRecord) {
    std::vector<std::string> calls;
    DispatchProvider provider(calls);
    zelto::TransferConnectionDescriptor running;
    // A provider in the record is what marks this transfer as running, in contrast to the records
    // of plain requests, which have none.
    running.mProvider = &provider;
    running.mServicePoint = kDispatchPoint;
    running.mServiceType = 1;
    running.mTransfer = Handle(0x05000000u, 1);
    running.mSending = true;
    mProbe->PutTransfer(running);
    ASSERT_EQ(Registry().RegisterDoubleHandle(20, DispatchDouble, &mLog), 0);
    // Chosen to contradict the running record in each field checked below. If the request were
    // filed anew, the provider would be null, mSending false because of event 20, and the type 4
    // instead of 1.
    Handle none, sp(0x04000009u, 0x04000000u), transfer = running.mTransfer;
    EventId event = 20;
    hx::ErrorID ok = hx::NoError;
    mProbe->OnDoubleHandleEvent(none, sp, transfer, event, ok);
    zelto::TransferConnectionDescriptor record;
    ASSERT_TRUE(mProbe->FindTransfer(transfer, record));
    EXPECT_EQ(record.mProvider, &provider);
    EXPECT_TRUE(record.mSending);
    EXPECT_EQ(record.mServiceType, 1u);
    EXPECT_EQ(Delivered().size(), 1u) << "the event is still passed on";
}

TEST_F(ConferenceEventDispatchTest, AFailedTransferIsEndedLocallyInItsDirectionsOrder) {
    ASSERT_EQ(Registry().RegisterSingleHandle(24, DispatchSingle, &mLog), 0);
    struct EndCase {
        bool sending;
        zelto::ServiceTypeId type;
        // The provider's reference count before the transfer ends. It drops by one, and "released"
        // is expected only when it reaches 0.
        int references;
        DispatchLines calls;
    };
    // A sender stops first and is then detached; a receiver is detached first and then stops.
    // Receiving type 4 also hides the pointer mice, sending it does not. The second case starts
    // with two references, so it is deactivated, its last transfer having ended, but not released.
    const EndCase cases[] = {
        {true, 1, 1, {"stopSending", "remove 2", "deactivate", "released 1"}},
        {false, 4, 2, {"remove 1", "stopReceiving", "hideMice", "deactivate"}},
        {true, 4, 1, {"stopSending", "remove 2", "deactivate", "released 4"}},
        // A block connection leaves no side attached.
        {false, 7, 1, {"stopSending", "remove 2", "remove 1", "stopReceiving", "deactivate", "released 7"}},
    };
    std::uint32_t n = 0;
    for (const EndCase& c : cases) {
        // Both providers write into the probe's own list, so provider calls and probe calls such
        // as "hideMice" can be compared as one order.
        DispatchProvider stream(mProbe->mCalls);
        DispatchBlockProvider blocks(mProbe->mCalls);
        al::ServiceProviderInterface& provider =
            c.type == 7 ? static_cast<al::ServiceProviderInterface&>(blocks) : stream;
        // Set by hand, since PutTransfer() files only the record. One transfer makes this the
        // last, so its end takes the provider down.
        provider.mTransferCount = 1;
        provider.mReferenceCount = c.references;
        zelto::TransferConnectionDescriptor record;
        record.mProvider = &provider;
        record.mServiceType = c.type;
        record.mSending = c.sending;
        record.mTransfer = Handle(0x05000000u, ++n);
        mProbe->PutTransfer(record);
        mProbe->mCalls.clear();

        // Error 0 changes nothing.
        Handle transfer = record.mTransfer;
        EventId e24 = 24;
        hx::ErrorID error = hx::NoError;
        // Event 24 arrives first without an error. It is passed on to the handler but must leave
        // provider and record untouched.
        mProbe->OnSingleHandleEvent(transfer, e24, error);
        EXPECT_TRUE(mProbe->mCalls.empty()) << n;
        zelto::TransferConnectionDescriptor kept;
        EXPECT_TRUE(mProbe->FindTransfer(transfer, kept)) << n;

        error = hx::zelto_ConnectionClosed;
        mProbe->OnSingleHandleEvent(transfer, e24, error);
        EXPECT_EQ(mProbe->mCalls, c.calls) << n;
        // The record has to go along with the transfer. It holds a bare pointer to a provider that
        // leaves scope at the end of this round.
        EXPECT_FALSE(mProbe->FindTransfer(transfer, kept)) << n;
        EXPECT_EQ(provider.mTransferCount, 0) << n;
        EXPECT_EQ(provider.mReferenceCount, c.references - 1) << n;
        // Two lines, one for the event without an error and one for the failure: ending the
        // transfer does not replace telling the handler.
        EXPECT_EQ(Delivered().size(), 2u) << n;
    }
    // An unknown transfer is only passed on.
    Handle unknown(0x05000000u, 99);
    EventId e24 = 24;
    hx::ErrorID error = hx::zelto_ConnectionClosed;
    mProbe->mCalls.clear();
    mProbe->OnSingleHandleEvent(unknown, e24, error);
    EXPECT_TRUE(mProbe->mCalls.empty());
    // Nothing is ended, yet the handler hears the event. Transfer 99 prints as 63 in hex, and
    // zelto_ConnectionClosed as 21.
    EXPECT_EQ(Delivered(), (DispatchLines{"single 5000000/63 24 21"}));
}

// A provider that several transfers share stays started, attached and
// active while any of them lives; the last one to end takes it down.
TEST_F(ConferenceEventDispatchTest, ASharedProviderStaysAttachedWhileAnyOfItsTransfersLives) {
    struct ShareCase {
        zelto::ServiceTypeId type;
        bool firstSending, secondSending;
        // The calls expected when the first and then the second transfer ends; an empty list means
        // that the provider is left as it is.
        DispatchLines firstCalls, lastCalls;
    };
    // A direction is taken down as soon as no transfer uses it. In the last case the only sender
    // ends first, so sending stops at once while receiving goes on. Deactivation and release wait
    // for the second end, when both counts reach 0.
    const ShareCase cases[] = {
        // Two block connections of the file provider.
        {7, false, false, {}, {"stopSending", "remove 2", "remove 1", "stopReceiving", "deactivate", "released 7"}},
        // Two partners' pointers received through one provider.
        {4, false, false, {}, {"remove 1", "stopReceiving", "hideMice", "deactivate", "released 4"}},
        // A sending and a receiving transfer: the sending side alone goes.
        {3, true, false, {"stopSending", "remove 2"}, {"remove 1", "stopReceiving", "deactivate", "released 3"}},
    };
    std::uint32_t n = 100;
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.type);
        DispatchProvider stream(mProbe->mCalls);
        DispatchBlockProvider blocks(mProbe->mCalls);
        al::ServiceProviderInterface& provider =
            c.type == 7 ? static_cast<al::ServiceProviderInterface&>(blocks) : stream;
        // Both counts must match the two records filed below, because PutTransfer() does not raise
        // them.
        provider.mTransferCount = 2;
        provider.mReferenceCount = 2;
        Handle transfers[2];
        for (int i = 0; i < 2; ++i) {
            zelto::TransferConnectionDescriptor record;
            record.mProvider = &provider;
            record.mServiceType = c.type;
            record.mSending = i == 0 ? c.firstSending : c.secondSending;
            record.mTransfer = transfers[i] = Handle(0x05000000u, ++n);
            mProbe->PutTransfer(record);
        }
        EventId e24 = 24;
        hx::ErrorID error = hx::zelto_ConnectionClosed;
        mProbe->mCalls.clear();
        // No handler is registered for 24 in this test; ending the transfer does not depend on
        // one.
        mProbe->OnSingleHandleEvent(transfers[0], e24, error);
        EXPECT_EQ(mProbe->mCalls, c.firstCalls);
        EXPECT_EQ(provider.mTransferCount, 1);
        // Cleared between the two ends, so the second comparison holds only what the last transfer
        // caused.
        mProbe->mCalls.clear();
        mProbe->OnSingleHandleEvent(transfers[1], e24, error);
        EXPECT_EQ(mProbe->mCalls, c.lastCalls);
        EXPECT_EQ(provider.mTransferCount, 0);
        EXPECT_EQ(provider.mReferenceCount, 0);
    }
}

TEST_F(ConferenceEventDispatchTest, DeliveriesQueuedForAGoneRegistryNeverRun) {
    ASSERT_EQ(Registry().RegisterSingleHandle(1, DispatchSingle, &mLog), 0);
    ASSERT_EQ(Registry().RegisterMemoryBlock(2, DispatchBlock, &mLog), 0);
    std::shared_ptr<hx_test::Gate> gate = BlockInternalThread();
    // Forty deliveries wait behind the gate, half of them with a byte block of their own, so both
    // kinds are still pending when the registry goes.
    for (std::uint32_t i = 0; i < 20; ++i) {
        Registry().FindAndExecuteSingleHandleCallback(Handle(i, i), 1, hx::NoError);
        Registry().FindAndExecuteMemoryBlockCallback(Handle(), Handle(), zelto::MemoryBlock("ab", 2), 2, hx::NoError,
                                                     false);
    }
    // Destroys the registry while the thread is held. Were the gate opened first, some handlers
    // might run while the registry still existed, and the test would prove nothing. Registry()
    // must not be called after this, as mProbe is null.
    mProbe.reset();
    gate->Open();
    // Needs only the thread and the log, which both outlive the probe. The queue is drained, so
    // the empty result means that the deliveries were dropped and not merely late.
    EXPECT_TRUE(Delivered().empty());
}
