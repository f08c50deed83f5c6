// The facade frame: its empty operations, registrations through the
// interface, handlers on its own internal thread, the bandwidth keys read
// from the stack, and the properties and connection string through the
// interface.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
