// The scripted facade that the application-layer tests drive: calls
// recorded in order with their arguments, scripted answers, handles of the
// facade's kinds, registrations kept one per event, and raised events
// delivered on the message loop's thread.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MessageLoop.h"
#include "ScriptedFacade.h"
#include "threading/ThreadObj.h"

namespace {

using hx_test::ScriptedFacade;
using zelto::Handle;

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
    if (++delivery->calls == 1) delivery->done.set_value();
}

void FacadeOtherHandler(zelto::FlatInterfaceFacade*, Handle, zelto::EventId, hx::ErrorID, void*) {}

TEST(ScriptedFacade, RecordsCallsInOrderAndAnswersAsScripted) {
    ScriptedFacade facade;
    Handle room;
    Handle servicePoint;
    Handle transfer;
    EXPECT_EQ(facade.RoomManagement_CreateRoom("SessionRoom", room, true), 0);
    EXPECT_EQ(facade.ServicePointManagement_CreateServicePoint(room, "Session_RTSP", 3, servicePoint), 0);
    facade.Answer("StreamServices_StartTransferToServicePoint", hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_StartTransferToServicePoint(servicePoint, transfer), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.SessionLogging_LogXmlString("<x/>"), hx::zelto_ServiceTypeNotSupported);
    EXPECT_EQ(facade.SessionLogging_StartStopRecording(true), hx::zelto_ServiceTypeNotSupported);
    EXPECT_EQ(room.first >> 24, 3u);
    EXPECT_EQ(servicePoint.first >> 24, 4u);
    EXPECT_EQ(servicePoint.second >> 24, 3u);
    EXPECT_EQ(transfer.first >> 24, 5u);
    EXPECT_NE(room, servicePoint);
    const std::vector<ScriptedFacade::Call> calls = facade.Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(facade.CallNames(),
              (std::vector<std::string>{"RoomManagement_CreateRoom", "ServicePointManagement_CreateServicePoint",
                                        "StreamServices_StartTransferToServicePoint", "SessionLogging_LogXmlString",
                                        "SessionLogging_StartStopRecording"}));
    EXPECT_EQ(std::any_cast<std::string>(calls[0].args[0]), "SessionRoom");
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
        hx::MessageLoop* loop = new hx::MessageLoop;
        made.set_value(hx::threading::GetCurrentThreadId());
        while (!stop.load()) hx::threading::SleepEx(10);
        delete loop;
    });
    const unsigned long loopId = made.get_future().get();
    EXPECT_TRUE(facade.Raise<zelto::SingleHandleEventHandler>(24, hx::zelto_SessionTimeOut, Handle(5, 9)));
    ASSERT_EQ(delivery.done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the event never reached its handler";
    stop.store(true);
    loopThread.join();
    EXPECT_EQ(delivery.thread, loopId);
    EXPECT_EQ(delivery.handle, Handle(5, 9));
    EXPECT_EQ(delivery.result, hx::zelto_SessionTimeOut);

    // A null handler removes the registration; then a new one is taken.
    EXPECT_EQ(facade.RegisterEventHandler(24, static_cast<zelto::SingleHandleEventHandler>(nullptr), nullptr, false),
              0);
    EXPECT_EQ(facade.RegisterEventHandler(24, &FacadeOtherHandler, nullptr, false), 0);
}

}  // namespace
