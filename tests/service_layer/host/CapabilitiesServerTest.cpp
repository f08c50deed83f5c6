// The process's capabilities server on this platform: made once and
// registered again under each name asked for, the configuration from the
// options in order, the refresh period and its timer, a refresh that changes
// nothing, and the description's own rules (monitor comparison, texts).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ByteLists.h"
#include "SerializationContext.h"
#include "XServer.h"
#include "XmlMessage.h"
#include "system_capabilities/CapabilitiesServer.h"
#include "time/LayerTimer.h"

namespace {

using service::system_capabilities::CapabilitiesRMI;
using service::system_capabilities::CapabilitiesServer;

std::string CapabilitiesText(const CapabilitiesRMI& object) {
    sl::XmlMessage message;
    object.Serialize(message);
    return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart);
}

class CapabilitiesServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    void SetUp() override { sl::SerializationContext::Init(); }
    void TearDown() override {
        hx::ISingleton<CapabilitiesServer>::DestroySingleton();
        sl::SerializationContext::Exit();
    }
};

TEST_F(CapabilitiesServerTest, MadeOnceWithTheOptionsInOrderAndRegisteredAgain) {
    const CapabilitiesServer::CommandList options = {
        {"enableLog", {"4", "1"}}, {"serverList", {"a.xml"}}, {"enableLog", {"5"}}};
    CapabilitiesServer* first = CapabilitiesServer::Create("SystemCapabilities", options);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetPath(), "SystemCapabilities");
    EXPECT_EQ(CapabilitiesServer::GetSingletonPtr(), first);

    // One entry per option, a repeated option twice in its order, beside the
    // command line.
    const CapabilitiesRMI::Configuration& configuration = first->mApplicationConfiguration;
    EXPECT_EQ(configuration.size(), 4u);
    EXPECT_EQ(configuration.count("cCommandLine"), 1u);
    const auto logs = configuration.equal_range("enableLog");
    ASSERT_EQ(std::distance(logs.first, logs.second), 2);
    EXPECT_EQ(logs.first->second, (std::vector<std::string>{"4", "1"}));
    EXPECT_EQ(std::next(logs.first)->second, std::vector<std::string>{"5"});
    EXPECT_EQ(configuration.find("serverList")->second, std::vector<std::string>{"a.xml"});

    // A second call makes nothing and takes no configuration.
    CapabilitiesServer* second = CapabilitiesServer::Create("Renamed", {{"other", {}}});
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetPath(), "Renamed");
    EXPECT_EQ(first->mApplicationConfiguration.count("other"), 0u);
    EXPECT_EQ(CapabilitiesServer::Create("SystemCapabilities"), first);
}

TEST_F(CapabilitiesServerTest, ThePeriodArmsTheRefreshAndARefreshChangesNothing) {
    CapabilitiesServer* server = CapabilitiesServer::Create("SystemCapabilities", {});
    EXPECT_EQ(server->mUpdateIntervall, 10u);
    const unsigned int tick = hx::LayerTimer::GetDynamicSingletonPtr()->GetTickQs();
    EXPECT_EQ(server->GetRefreshTicks(), 1000000u / tick);
    // The same period again: the timer stays.
    const unsigned int ticks = server->GetRefreshTicks();
    server->SetUpdatePeriod(10);
    EXPECT_EQ(server->GetRefreshTicks(), ticks);
    server->SetUpdatePeriod(20);
    EXPECT_EQ(server->mUpdateIntervall, 20u);
    EXPECT_EQ(server->GetRefreshTicks(), 125u);

    // The shortest period: a few refreshes leave every property as it was.
    server->SetUpdatePeriod(1);
    const std::string before = CapabilitiesText(*server);
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    const unsigned int until = timer->GetTickCount() + 4 * server->GetRefreshTicks();
    EXPECT_TRUE(hx_test::WaitUntil([&] { return timer->GetTickCount() >= until; }));
    EXPECT_EQ(CapabilitiesText(*server), before);
}

TEST_F(CapabilitiesServerTest, TheDescriptionsOwnRules) {
    CapabilitiesRMI plain;
    EXPECT_EQ(plain.mUpdateIntervall, 0xFFFFFFFFu);
    plain.SetUpdatePeriod(7);
    EXPECT_EQ(plain.mUpdateIntervall, 7u);
    ASSERT_EQ(plain.mApplicationConfiguration.size(), 1u);
    EXPECT_EQ(plain.mApplicationConfiguration.begin()->first, "cCommandLine");
    EXPECT_EQ(plain.mApplicationConfiguration.begin()->second.size(), 1u);

    struct Counter : hx::delegate::comfort::CallBack {
        int changes = 0;
        void On() { ++changes; }
        ~Counter() { disconnect_all(); }
    } counter;
    plain.mResolutionChangedEvent.connect(&counter, &Counter::On);
    const struct {
        const char* what;
        std::vector<hx::Rect> monitors;
        int changes;  // so far
    } steps[] = {
        {"two monitors", {hx::Rect(0, 0, 100, 100), hx::Rect(5, 5, 5, 9)}, 1},
        {"the same with another empty rectangle", {hx::Rect(0, 0, 100, 100), hx::Rect(9, 9, 1, 1)}, 1},
        {"one monitor", {hx::Rect(0, 0, 100, 100)}, 2},
        {"none", {}, 3},
        {"none again", {}, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        plain.OnResolutionChanged(step.monitors);
        EXPECT_EQ(counter.changes, step.changes);
    }

    std::ostringstream texts;
    texts << service::system_capabilities::ConfigurationConstants(3) << " "
          << service::system_capabilities::cUserDefined << " "
          << service::system_capabilities::WtsSessionLock;
    EXPECT_EQ(texts.str(), "unknown ConfigurationConstants id (3) cUserDefined WtsSessionLock");

    const sl::TypeInfo& record = *CapabilitiesRMI::GetStaticTypeInfo();
    std::vector<std::string> methods;
    for (const sl::MethodInfo* method : record.mMethodList)
        methods.push_back(method->mFuncName + ":" + std::to_string(method->mAttributes));
    EXPECT_EQ(methods, (std::vector<std::string>{"OnResolutionChanged:1", "OnLogonSessionStateChanged:1",
                                                 "OnUsageUpdate:1", "OnUpdatePeriodChanged:1",
                                                 "SetUpdatePeriod:2"}));
    EXPECT_EQ(record.mPropertyList.size(), 19u);
    EXPECT_EQ(record.mProperties.at("mApplicationConfiguration")->mType->mXmlName,
              "sl:dict[xs:string,sl:array[xs:string]]");
}

}  // namespace
