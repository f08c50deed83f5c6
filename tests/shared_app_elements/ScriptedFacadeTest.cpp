// The scripted facade that the application-layer tests drive: calls
// recorded in order with their arguments, scripted answers, handles of the
// facade's kinds, registrations kept one per event, and raised events
// delivered on the message loop's thread.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "threading/ThreadObj.h"

namespace {

using hx_test::ScriptedFacade;
using zelto::Handle;

// FacadeSingleHandler fills this record on the loop's thread. It has no lock: the test reads the
// fields only after it has waited for done and joined that thread, so nothing is read while it is
// still being written.
struct FacadeDelivery {
    std::promise<void> done;
    unsigned long thread = 0;
    Handle handle;
    hx::ErrorID result = hx::NoError;
    int calls = 0;
};

void FacadeSingleHandler(zelto::FlatInterfaceFacade*, Handle handle, zelto::EventId, hx::ErrorID result,
                         void* context) {
    FacadeDelivery* delivery = static_cast<FacadeDelivery*>(context);
    delivery->thread = hx::threading::GetCurrentThreadId();
    delivery->handle = handle;
    delivery->result = result;
    // A promise can be set only once, and a second set_value would throw inside the handler. The
    // count lets a repeated delivery pass and still be seen.
    if (++delivery->calls == 1) delivery->done.set_value();
}

// Has the signature of FacadeSingleHandler but is a different function, so the test can tell a
// refused second registration from a repeated first one.
void FacadeOtherHandler(zelto::FlatInterfaceFacade*, Handle, zelto::EventId, hx::ErrorID, void*) {}

TEST(ScriptedFacade, RecordsCallsInOrderAndAnswersAsScripted) {
    ScriptedFacade facade;
    Handle room;
    Handle servicePoint;
    Handle transfer;
    EXPECT_EQ(facade.RoomManagement_CreateRoom("SessionRoom", room, true), 0);
    EXPECT_EQ(facade.ServicePointManagement_CreateServicePoint(room, "Session_RTSP", 3, servicePoint), 0);
    // The answer must be scripted before the call it is for. Room and service point creation above
    // answer 0 without any script.
    facade.Answer("StreamServices_StartTransferToServicePoint", hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_StartTransferToServicePoint(servicePoint, transfer), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.SessionLogging_LogXmlString("<x/>"), hx::zelto_ServiceTypeNotSupported);
    EXPECT_EQ(facade.SessionLogging_StartStopRecording(true), hx::zelto_ServiceTypeNotSupported);
    // The top byte of a handle's first half gives its kind: 0x03000001 >> 24 is 3. Rooms are 3,
    // service points 4 and transfers 5.
    EXPECT_EQ(room.first >> 24, 3u);
    EXPECT_EQ(servicePoint.first >> 24, 4u);
    // The second half of a service point's handle carries the value 3 in its top byte, the same as
    // the kind of the room it was made in.
    EXPECT_EQ(servicePoint.second >> 24, 3u);
    // The transfer handle is filled in although the scripted answer for that call was an error.
    EXPECT_EQ(transfer.first >> 24, 5u);
    EXPECT_NE(room, servicePoint);
    const std::vector<ScriptedFacade::Call> calls = facade.Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(facade.CallNames(),
              (std::vector<std::string>{"RoomManagement_CreateRoom", "ServicePointManagement_CreateServicePoint",
                                        "StreamServices_StartTransferToServicePoint", "SessionLogging_LogXmlString",
                                        "SessionLogging_StartStopRecording"}));
    EXPECT_EQ(std::any_cast<std::string>(calls[0].args[0]), "SessionRoom");
    // Output arguments are recorded with the value they were given by the call. any_cast needs the
    // exact recorded type and throws on another, so these lines check the types as well.
    EXPECT_EQ(std::any_cast<Handle>(calls[0].args[1]), room);
    EXPECT_EQ(std::any_cast<Handle>(calls[1].args[0]), room);
    EXPECT_EQ(std::any_cast<zelto::ServiceTypeId>(calls[1].args[2]), 3u);
}

TEST(ScriptedFacade, KeepsTheFirstHandlerOfAnEventAndDeliversOnTheLoopThread) {
    ScriptedFacade facade;
    FacadeDelivery delivery;
    EXPECT_EQ(facade.RegisterEventHandler(24, &FacadeSingleHandler, &delivery, false), 0);
    EXPECT_EQ(facade.RegisterEventHandler(24, &FacadeOtherHandler, nullptr, false),
              hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_FALSE(facade.Raise<zelto::SingleHandleEventHandler>(25, hx::NoError, Handle(1, 2)))
        << "an event without a handler was delivered";

    std::promise<unsigned long> made;
    std::atomic<bool> stop{false};
    std::thread loopThread([&] {
        // The loop is created and deleted on the thread it serves. Its id is handed over only
        // after it exists, so the Raise below cannot come before the loop.
        hx::MessageLoop* loop = new hx::MessageLoop;
        made.set_value(hx::threading::GetCurrentThreadId());
        while (!stop.load()) hx::threading::SleepEx(10);
        delete loop;
    });
    const unsigned long loopId = made.get_future().get();
    EXPECT_TRUE(facade.Raise<zelto::SingleHandleEventHandler>(24, hx::zelto_SessionTimeOut, Handle(5, 9)));
    ASSERT_EQ(delivery.done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the event never reached its handler";
    // The stop flag ends the sleeping loop within about one 10 ms wait. The join then makes the
    // reads of delivery below free of races.
    stop.store(true);
    loopThread.join();
    EXPECT_EQ(delivery.thread, loopId);
    EXPECT_EQ(delivery.handle, Handle(5, 9));
    EXPECT_EQ(delivery.result, hx::zelto_SessionTimeOut);

    // A null handler removes the registration; then a new one is taken.
    EXPECT_EQ(facade.RegisterEventHandler(24, static_cast<zelto::SingleHandleEventHandler>(nullptr), nullptr, false),
              0);
    // FacadeOtherHandler was refused for event 24 above and is accepted now, which shows that the
    // old entry is gone.
    EXPECT_EQ(facade.RegisterEventHandler(24, &FacadeOtherHandler, nullptr, false), 0);
}

// What the handle-list and memory-block handlers were given, as lines.
struct FacadeKindDeliveries {
    // Guards lines and threads while handlers run. The test reads both without it, but only after
    // joining the loop's thread.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<unsigned long> threads;
    std::promise<void> both;
    // Adds one entry to each vector, so lines[i] and threads[i] belong to the same delivery. The
    // promise is set when the size is exactly 2, so a third delivery would not set it again.
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
        threads.push_back(hx::threading::GetCurrentThreadId());
        if (lines.size() == 2) both.set_value();
    }
};

// Prints both halves in decimal: Handle(0x07000001, 1) becomes "117440513.1".
std::string FacadeKindHandle(Handle h) { return std::to_string(h.first) + "." + std::to_string(h.second); }

// Writes event, result and handle, then the list in its order, such as "list 30 0 3.4" followed by
// the two users.
void FacadeHandleListHandler(zelto::FlatInterfaceFacade*, Handle handle, const zelto::HandleList& list,
                             zelto::EventId event, hx::ErrorID result, void* context) {
    std::string line = "list " + std::to_string(event) + " " + std::to_string(result) + " " + FacadeKindHandle(handle);
    for (const Handle& h : list) line += " " + FacadeKindHandle(h);
    static_cast<FacadeKindDeliveries*>(context)->Add(line);
}

void FacadeMemoryBlockHandler(zelto::FlatInterfaceFacade*, Handle first, Handle second,
                              const zelto::MemoryBlock& block, zelto::EventId event, hx::ErrorID result,
                              void* context) {
    // The text is built from pointer and length, because the block's bytes need not end with a
    // zero.
    const std::string bytes(reinterpret_cast<const char*>(block.mData), static_cast<std::size_t>(block.mLength));
    static_cast<FacadeKindDeliveries*>(context)->Add("block " + std::to_string(event) + " " + std::to_string(result) +
                                                     " " + FacadeKindHandle(first) + " " + FacadeKindHandle(second) +
                                                     " " + bytes + " " + block.mText);
}

// The two kinds whose arguments own memory: raised from the test's thread
// while the loop is held, they are queued with copies, so the caller may
// change its list and drop its block (whose copies keep the adopted bytes)
// before the loop delivers them. A raise as the wrong kind finds no handler.
TEST(ScriptedFacade, HandleListAndMemoryBlockEventsCarryCopiesToTheLoopThread) {
    ScriptedFacade facade;
    FacadeKindDeliveries got;
    EXPECT_EQ(facade.RegisterHandleListEventHandler(30, &FacadeHandleListHandler, &got), 0);
    EXPECT_EQ(facade.RegisterMemoryBlockEventHandler(40, &FacadeMemoryBlockHandler, &got), 0);
    EXPECT_EQ(facade.RegisterHandleListEventHandler(30, &FacadeHandleListHandler, nullptr),
              hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(facade.RegisterMemoryBlockEventHandler(40, &FacadeMemoryBlockHandler, nullptr),
              hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_FALSE(facade.Raise<zelto::MemoryBlockEventHandler>(30, hx::NoError, Handle(1, 1), Handle(1, 2),
                                                              zelto::MemoryBlock()))
        << "a handle-list registration took a memory block";
    EXPECT_FALSE(facade.Raise<zelto::HandleListEventHandler>(40, hx::NoError, Handle(1, 1), zelto::HandleList()))
        << "a memory-block registration took a handle list";

    // The loop's thread runs nothing until the gate opens.
    std::promise<unsigned long> made;
    std::promise<void> gate;
    std::atomic<bool> stop{false};
    std::thread loopThread([&] {
        hx::MessageLoop* loop = new hx::MessageLoop;
        made.set_value(hx::threading::GetCurrentThreadId());
        // Until the gate opens this thread does not sleep in SleepEx, so both raised events have
        // to wait in the queue while the test changes its arguments.
        gate.get_future().wait();
        while (!stop.load()) hx::threading::SleepEx(10);
        delete loop;
    });
    const unsigned long loopId = made.get_future().get();

    zelto::HandleList users{Handle(0x07000001, 1), Handle(0x07000001, 2)};
    EXPECT_TRUE(facade.Raise<zelto::HandleListEventHandler>(30, hx::NoError, Handle(3, 4), users));
    // Replaces the two users after the raise. The expected line still names both, which it could
    // not if the queue held a reference to this list.
    users.assign(1, Handle(9, 9));
    zelto::MemoryBlock block;
    // Adopt also sets the length: the handler reads seven bytes, "payload", although mLength is
    // not set here.
    block.Adopt(std::vector<unsigned char>{'p', 'a', 'y', 'l', 'o', 'a', 'd'});
    block.mText = "note";
    EXPECT_TRUE(facade.Raise<zelto::MemoryBlockEventHandler>(40, hx::zelto_SessionTimeOut, Handle(5, 6),
                                                             Handle(7, 8), block));
    block = zelto::MemoryBlock();  // the caller's last hold on the bytes
    gate.set_value();
    // The result is kept and asserted after the join. An ASSERT that returned earlier would
    // destroy a thread that can still be joined, and that ends the program.
    const bool delivered = got.both.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    stop.store(true);
    loopThread.join();
    ASSERT_TRUE(delivered) << "the events never reached their handlers";
    EXPECT_EQ(got.lines, (std::vector<std::string>{
                             "list 30 0 3.4 117440513.1 117440513.2",
                             "block 40 " + std::to_string(hx::zelto_SessionTimeOut) + " 5.6 7.8 payload note"}));
    // Both deliveries ran on the loop's thread. The lines above also show them in the order they
    // were raised, list before block.
    EXPECT_EQ(got.threads, (std::vector<unsigned long>{loopId, loopId}));
}

}  // namespace
