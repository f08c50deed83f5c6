// The facade frame: its empty operations, registrations through the
// interface, handlers on its own internal thread, the bandwidth keys read
// from the stack, the properties and connection string through the
// interface, and its teardown: an open stack closed and awaited, queued
// deliveries dropped.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../serialization/stack/StackFixtures.h"
#include "CallBacks.h"
#include "GlobalProperties.h"
#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> FrameFacade;

struct FrameSeen {
    std::atomic<int> calls{0};
    std::atomic<bool> onInternalThread{true};
    zelto::FlatInterfaceFacade* facade = nullptr;
};

void FrameHandler(zelto::FlatInterfaceFacade* facade, zelto::Handle, zelto::EventId, hx::ErrorID, void* context) {
    FrameSeen* seen = static_cast<FrameSeen*>(context);
    if (!facade->CurrentIsInternalZeltoThread()) seen->onInternalThread = false;
    seen->facade = facade;
    ++seen->calls;
}

void FrameBlockHandler(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::Handle, const zelto::MemoryBlock& block,
                       zelto::EventId, hx::ErrorID, void* context) {
    static_cast<FrameSeen*>(context)->calls += block.mData[0];
}

void FrameTriple(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::Handle, zelto::Handle, zelto::EventId,
                 hx::ErrorID, void*) {}

}  // namespace

TEST(StandardInterfaceTest, EmptyOperationsAndTheFrameAnswers) {
    FrameFacade facade(nullptr, nullptr, true);
    zelto::FlatInterfaceFacade& f = facade;
    EXPECT_EQ(f.Uninit(), 0);
    EXPECT_EQ(f.DownloadComponentApplicationUpdate(1, 2, 3, 4, "a", "b"), hx::zelto_ServiceTypeNotSupported);
    EXPECT_EQ(f.InstallComponentApplicationUpdate("a", "b"), hx::zelto_ServiceTypeNotSupported);
    bool detected = true;
    std::string address = "a", port = "1";
    EXPECT_FALSE(FrameFacade::ConnectionSettingsCallback(detected, address, port, nullptr));
    EXPECT_TRUE(detected);
    EXPECT_EQ(address + port, "a1");
    EXPECT_EQ(f.GetPropertyStore(), facade.GetPropertyStore());
    EXPECT_NE(f.GetPropertyStore(), nullptr);
    EXPECT_FALSE(f.GetInternalAppServerConnector());
    EXPECT_FALSE(f.CurrentIsInternalZeltoThread());

    namespace GP = al::GlobalProperties;
    for (const std::string* key : {&GP::internal_zelto_data::SendBandwidthPn, &GP::internal_zelto_data::ReceiveBandwidthPn}) {
        int value = 0;
        EXPECT_EQ(f.GetPropertyAsInt(*key, value), 0) << *key;
        EXPECT_EQ(value, 40000) << *key;
    }
    EXPECT_EQ(f.SetPropertyAsString("special:template_data_tags:$(user_name)", "ann"), 0);
    std::string value;
    EXPECT_EQ(f.GetPropertyAsString("special:template_data_tags:$(user_name)", value), hx::zelto_UnknownProperty);
    facade.OnStackStringProperty("--SessionId \"5\" --netLayerCryptoKey \"k\"", nullptr);
    EXPECT_EQ(f.GetConnectionString(), "--SessionId \"5\"");
}

TEST(StandardInterfaceTest, RegistrationsFollowTheRegistryAndHandlersRunOnTheFacadesThread) {
    FrameFacade facade(nullptr, nullptr, true);
    zelto::FlatInterfaceFacade& f = facade;
    FrameSeen seen;
    EXPECT_EQ(f.RegisterEventHandler(5, FrameHandler, &seen, true), 0);
    EXPECT_EQ(f.RegisterEventHandler(5, FrameHandler, &seen, false), hx::zelto_EventHandlerCannotBeSetTwice);
    const zelto::Handle point(0x04000001u, 0x03000000u);
    EXPECT_EQ(f.ServicePointManagement_RegisterServicePointEventHandler(point, 25, FrameTriple, nullptr),
              hx::zelto_EventTypeNotSupported);
    EXPECT_EQ(f.ServicePointManagement_RegisterServicePointEventHandler(point, 26, FrameTriple, nullptr), 0);
    EXPECT_EQ(f.BlockServices_RegisterConnectionEventHandler(point, 26, FrameTriple, nullptr),
              hx::zelto_NotImplemented);

    zelto::Handle handle(1, 1);
    zelto::EventId event = 5;
    hx::ErrorID error = hx::NoError;
    facade.OnSingleHandleEvent(handle, event, error);
    facade.OnSingleHandleEvent(handle, event, error);
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = f.GetInternalMsgThreadInfo();
    ASSERT_TRUE(thread && thread->threadObj());
    ASSERT_TRUE(hx_test::RunOnThread(*thread->threadObj(), [] {}));
    EXPECT_EQ(seen.calls.load(), 2);
    EXPECT_TRUE(seen.onInternalThread.load());
    EXPECT_EQ(seen.facade, &f);
}

// Teardown's order: the deliveries go first, then the open stack is closed
// as cancelled by the user and its report awaited; a stack whose connection
// is still being made reports the end as a failed connect. The internal
// thread is held until that report has come, so every delivery raised
// before is still queued when the facade goes.
TEST(StandardInterfaceTest, TeardownDropsQueuedDeliveriesThenClosesTheOpenStackAndAwaitsItsReport) {
    // A server that takes the connection and never answers the hello.
    stack_test::LoopbackPeer silent;
    std::unique_ptr<FrameFacade> facade(new FrameFacade(nullptr, nullptr, true));
    hx::smart_ptr::Ptr<sl::ControlConnector> stack = facade->Stack();
    stack_test::SignalRecorder reports;
    reports.Attach(*stack);
    sl::CONNECTION_SETTINGS settings = silent.Settings();
    settings.session_id = "02551478";
    ASSERT_EQ(stack->Connect(settings), hx::NoError);
    ASSERT_TRUE(silent.Accept());
    ASSERT_FALSE(stack->IsClosed());

    FrameSeen seen;
    ASSERT_EQ(facade->RegisterEventHandler(5, FrameHandler, &seen, false), 0);
    ASSERT_EQ(facade->RegisterMemoryBlockEventHandler(6, FrameBlockHandler, &seen), 0);
    hx::threading::ThreadObj* internal = facade->GetInternalMsgThreadInfo()->threadObj();
    ASSERT_TRUE(internal->ScheduleOperation(hx_test::MakeCallBack([&reports] { reports.WaitConnects(1); })));
    for (std::uint32_t i = 0; i < 20; ++i) {
        zelto::Handle handle(i, i);
        zelto::EventId event = 5;
        hx::ErrorID error = hx::NoError;
        facade->OnSingleHandleEvent(handle, event, error);
        // The raiser's buffer is gone before the delivery could run.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[4]{1, 2, 3, 4});
        zelto::Handle sender(0x07000000u, i);
        zelto::MemoryBlock block(bytes.get(), 4);
        facade->OnMemoryBlock(sender, block, 6, hx::NoError);
    }

    facade.reset();
    EXPECT_EQ(seen.calls.load(), 0) << "a delivery ran after its facade began to go";
    EXPECT_TRUE(stack->IsClosed()) << "teardown returned before the stack had closed";
    EXPECT_EQ(reports.Connects(), std::vector<hx::ErrorID>{hx::sl_UserCancelsConnection});
    EXPECT_TRUE(reports.Closes().empty());
    // The server sees the connection end after the client's hello.
    char bytes[256];
    ssize_t got = 1;
    for (pollfd end{silent.Accepted(), POLLIN, 0}; got > 0 && ::poll(&end, 1, 20000) == 1;)
        got = ::recv(silent.Accepted(), bytes, sizeof bytes, 0);
    EXPECT_EQ(got, 0) << "the connection was not closed";
}
