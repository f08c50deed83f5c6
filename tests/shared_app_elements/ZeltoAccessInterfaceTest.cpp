// The access interface: its registration under the instance name and as
// the process's singleton, the accessors it owns, its option store and its
// option requests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationStateAccessor.h"
#include "SessionStateAccessor.h"
#include "StateObjectFixtures.h"
#include "ZeltoAccessInterface.h"

namespace {

using state_test::StateObjectTest;

typedef hx::ISingleton<ZeltoAccessInterface> AccessSingleton;

// The registered instance, read without touching the object (it may be gone).
AccessSingleton* RegisteredAccess() { return ZeltoAccessInterface::pSingletonPtr.load(); }

// Clears the registration when access is the registered instance.
void ForgetAccess(ZeltoAccessInterface* access) {
    if (RegisteredAccess() == static_cast<AccessSingleton*>(access)) ZeltoAccessInterface::pSingletonPtr.store(nullptr);
}

TEST_F(StateObjectTest, EveryAccessInterfaceRegistersUnderTheNameAndTheFirstStaysTheSingleton) {
    // This case's first instance is the process's first.
    AccessSingleton* const before = RegisteredAccess();
    ZeltoAccessInterface::pSingletonPtr.store(nullptr);
    ZeltoAccessInterface* first = new ZeltoAccessInterface;
    EXPECT_EQ(RegisteredAccess(), static_cast<AccessSingleton*>(first));
    ZeltoAccessInterface* second = new ZeltoAccessInterface;
    EXPECT_EQ(RegisteredAccess(), static_cast<AccessSingleton*>(first)) << "a later instance took the singleton";
    for (ZeltoAccessInterface* access : {first, second}) {
        EXPECT_EQ(access->GetObjectName(), "sZeltoAccessInterfaceInstanceName");
        EXPECT_NE(dynamic_cast<ApplicationStateAccessor*>(access->mApplicationStateAccessor), nullptr);
        EXPECT_NE(dynamic_cast<SessionStateAccessor*>(access->mSessionStateAccessor), nullptr);
        EXPECT_TRUE(access->GetWorkerThread());
    }
    EXPECT_NE(first->mSessionStateAccessor, second->mSessionStateAccessor);
    // The accessors outlive the access interface, which leaves them alone.
    // Deleting an instance that is not the singleton leaves the registration;
    // deleting the singleton unregisters it, so no get finds it gone.
    hx::smart_ptr::Ptr<ApplicationStateAccessorInterface> application(first->mApplicationStateAccessor);
    hx::smart_ptr::Ptr<SessionStateAccessorInterface> session(first->mSessionStateAccessor);
    hx::smart_ptr::Ptr<ApplicationStateAccessorInterface> application2(second->mApplicationStateAccessor);
    hx::smart_ptr::Ptr<SessionStateAccessorInterface> session2(second->mSessionStateAccessor);
    delete second;
    EXPECT_EQ(RegisteredAccess(), static_cast<AccessSingleton*>(first));
    delete first;
    EXPECT_EQ(RegisteredAccess(), nullptr) << "a deleted access interface stays the singleton";
    EXPECT_EQ(ZeltoAccessInterface::GetSingletonPtr(), nullptr);
    session->SetAccessId("still here");
    EXPECT_EQ(session->GetAccessId(), "still here");
    ZeltoAccessInterface::pSingletonPtr.store(before);
}

TEST_F(StateObjectTest, OptionsNobodyWroteAreNotFoundAndForcedTextsAreStoredWithoutSubscribers) {
    ZeltoAccessInterface access;
    state_test::AccessAccessors parts(access);
    hx::configuration::PropertyStoreInterface& options = access.mConfigurationData;
    int fastConnect = 42;
    EXPECT_FALSE(options.GetPropertyAsInt("public_wr:misc_settings:FastConnect", fastConnect, true));
    EXPECT_EQ(fastConnect, 42);
    std::string pause = "mine";
    EXPECT_FALSE(options.GetPropertyAsString("public:misc_settings:PauseScreenName", pause, true));
    EXPECT_EQ(pause, "mine");

    EXPECT_EQ(access.mConfigurationData.GetNumberSubscribers(), 0);
    EXPECT_TRUE(options.SetPropertyAsString("public:misc_settings:PauseScreenName", "StandardPauseScreen", true));
    EXPECT_TRUE(options.GetPropertyAsString("public:misc_settings:PauseScreenName", pause, true));
    EXPECT_EQ(pause, "StandardPauseScreen");
    ForgetAccess(&access);
}

TEST_F(StateObjectTest, OptionRequestsGoToTheSinkInOrderWithTheirMaps) {
    state_test::RecordingSink sink;
    {
        ZeltoAccessInterface access(sink);
        state_test::AccessAccessors parts(access);
        access.LoadOptions();
        access.SaveOptions();
        access.DefineDefaultOptionsInt({{"a", 1}});
        access.DefineDefaultOptionsString({{"b", "c"}});
        DrainWorker();
        ForgetAccess(&access);
    }
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"OnLoadOptions", "OnSaveOptions", "OnDefineDefaultOptionsInt",
                                                       "OnDefineDefaultOptionsString"}));
    // Without a sink the same requests do no harm.
    ZeltoAccessInterface plain;
    state_test::AccessAccessors plainParts(plain);
    plain.LoadOptions();
    plain.DefineDefaultOptionsString({{"b", "c"}});
    DrainWorker();
    ForgetAccess(&plain);
}

}  // namespace
