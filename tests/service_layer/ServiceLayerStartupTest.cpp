// The counted start and release of the service layer (the pointer picture
// made at the start), its teardown of the GTK thread, the X event pump, the
// window list, the capabilities object and the input-control server, and the
// remote control's serial classes.

#include "ServiceLayerStartup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "Command.h"
#include "LogCapture.h"
#include "LogTiming.h"
#include "serial/Serial.h"
#include "XServer.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "linux/TopLevelWindowInfoList_linux.h"
#include "linux/GTKMessageLoop.h"
#include "linux/XlibEvents.h"
#include "transfer/XmlServiceClient.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteOverlayPeerClient.h"
#include "remote_control/ShowOwnMouseClient.h"
#include "remote_control/ShowOwnMouseSwf.h"
#include "remote_control/linux/RemoteControlPeerClient_linux.h"
#include "system_capabilities/CapabilitiesServer.h"
#include "unix/MouseCursorBitmap_unix.h"
#include "threading/Events.h"

namespace {

using service::system_capabilities::CapabilitiesServer;
using service::remote_control::InputControlServer;
using service_layer::InitializeServiceLayer;
using service_layer::IsServiceLayerInitialized;
using service_layer::ReleaseServiceLayer;

const hx::ErrorID kNotInitialized = hx::hx_LibIsNotInitialized;

TEST(ServiceLayerStartup, StartsAndReleasesAreCounted) {
    EXPECT_EQ(static_cast<std::uint32_t>(kNotInitialized), 0x20203u);
    EXPECT_EQ(ReleaseServiceLayer(), kNotInitialized);
    EXPECT_FALSE(IsServiceLayerInitialized());

    EXPECT_EQ(InitializeServiceLayer(), hx::NoError);
    EXPECT_EQ(InitializeServiceLayer(), hx::NoError);
    CapabilitiesServer* first = CapabilitiesServer::GetSingletonPtr();
    ASSERT_TRUE(first);
    // The pointer picture is made at the start, not under a connection's
    // locks when a partner's pointer is first painted.
    EXPECT_TRUE(service_layer::MouseCursorBitmap::GetSingletonPtr());
    EXPECT_EQ(first->GetPath(), "SystemCapabilities");
    EXPECT_EQ(ReleaseServiceLayer(), kNotInitialized);
    EXPECT_TRUE(IsServiceLayerInitialized());
    EXPECT_EQ(CapabilitiesServer::GetSingletonPtr(), first);
    EXPECT_EQ(ReleaseServiceLayer(), hx::NoError);
    EXPECT_FALSE(IsServiceLayerInitialized());
    EXPECT_FALSE(CapabilitiesServer::GetSingletonPtr());
    EXPECT_EQ(ReleaseServiceLayer(), kNotInitialized);

    // A new start runs the steps anew: a new capabilities object under its name.
    EXPECT_EQ(InitializeServiceLayer(), hx::NoError);
    EXPECT_TRUE(IsServiceLayerInitialized());
    ASSERT_TRUE(CapabilitiesServer::GetSingletonPtr());
    EXPECT_EQ(CapabilitiesServer::GetSingletonPtr()->GetPath(), "SystemCapabilities");
    std::ostringstream timing;
    hx::DumpTiming(timing, hx::START_UP);
    EXPECT_NE(timing.str().find("service_layer::InitializeServiceLayer (Line "), std::string::npos) << timing.str();
    EXPECT_EQ(ReleaseServiceLayer(), hx::NoError);
}

TEST(ServiceLayerStartup, TheLastReleaseTearsDownInOrder) {
    hx_test::UseXServer();
    service_layer::GTKMessageLoop* loop = service_layer::GTKMessageLoop::GetDynamicSingletonPtr();
    ASSERT_TRUE(loop);
    ASSERT_TRUE(service_layer::XlibEvents::GetDynamicSingletonPtr());
    ASSERT_TRUE(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton());
    const hx::smart_ptr::Ptr<InputControlServer> input = InputControlServer::LocalCreate();
    ASSERT_EQ(InitializeServiceLayer(), hx::NoError);

    hx_test::LogCapture log(hx::LogVerbose);
    ASSERT_EQ(ReleaseServiceLayer(), hx::NoError);
    HX_LOG(hx::LogError) << "end of release" << std::endl;
    ASSERT_TRUE(log.WaitFor("end of release"));

    // The GTK loop object stays, its thread has ended.
    EXPECT_EQ(service_layer::GTKMessageLoop::GetSingletonPtr(), loop);
    EXPECT_EQ(loop->GetState(), hx::threading::ThreadObj::STATE_ENDED);
    EXPECT_FALSE(service_layer::XlibEvents::GetSingletonPtr());
    EXPECT_FALSE(hx::ISingleton<hx::windows::TopLevelWindowInfoList_linux>::GetSingletonPtr());
    EXPECT_FALSE(CapabilitiesServer::GetSingletonPtr());
    EXPECT_FALSE(InputControlServer::LocalGet());
    // The capabilities object goes before the input-control server is dropped.
    const int capabilities = log.Find("system capabilities SystemCapabilities deleted");
    const int inputControl = log.Find("input-control server released");
    ASSERT_GE(capabilities, 0);
    EXPECT_GT(inputControl, capabilities);
}

TEST(ServiceLayerStartup, ConcurrentReleasesTearDownOnce) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kThreads; ++i) ASSERT_EQ(InitializeServiceLayer(), hx::NoError);
        std::atomic<int> ready{0};
        std::atomic<int> tornDown{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads + 2; ++i) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads + 2) std::this_thread::yield();
                const hx::ErrorID result = ReleaseServiceLayer();
                if (result == hx::NoError) ++tornDown;
                if (result == kNotInitialized) ++refused;
            });
        }
        for (std::thread& t : threads) t.join();
        // Eight releases for eight starts, two more that find the count at 0.
        ASSERT_EQ(tornDown.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), kThreads + 1);
        ASSERT_FALSE(IsServiceLayerInitialized());
        ASSERT_FALSE(CapabilitiesServer::GetSingletonPtr());
    }
    // The count never went below 0: one start is one outstanding start.
    ASSERT_EQ(InitializeServiceLayer(), hx::NoError);
    EXPECT_EQ(ReleaseServiceLayer(), hx::NoError);
}

// Class id, registered name, versions and domain property of one class of
// the single-call channels, and that the registry makes none of them from
// its class id (their owners build them).
struct Registration {
    std::uint16_t classId;
    const char* name;
    const char* version;
    const sl::Serial::FullId& fullId;
    const sl::ClassVersion& classVersion;
    std::int32_t property;  // of a built domain; -1 for a role that is only registered
    const sl::SerialDomain* domain;
};

TEST(ServiceLayerStartup, RegistersTheChannelClassesAtProgramStart) {
    using namespace service_layer;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server;
    RemoteControlPeerClient_linux peer;
    ShowOwnMouseClient pointer(server);
    ShowOwnMouseSwf pointerRecorder("sw0");
    RemoteOverlayPeerClient overlay{zelto::Handle()};
    XmlServiceClient xml(0, zelto::Handle(), zelto::Handle(), XmlServiceRMI::kHighPriority);
    const Registration registrations[] = {
        {0xFED4, "class ShowOwnMouseRMI", "1.9", ShowOwnMouseRMI<ShowOwnMouseServer>::g_fullId(),
         ShowOwnMouseRMI<ShowOwnMouseServer>::g_version(), -1, nullptr},
        {0xFED4, "class ShowOwnMouseRMI", "1.9", ShowOwnMouseClient::g_fullId(), ShowOwnMouseClient::g_version(), 3,
         &pointer},
        {0xFED4, "class ShowOwnMouseRMI", "1.9", ShowOwnMouseSwf::g_fullId(), ShowOwnMouseSwf::g_version(), 3,
         &pointerRecorder},
        {0xBAD3, "class RemoteOverlayPeerRMI", "1.7", RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::g_fullId(),
         RemoteOverlayPeerRMI<RemoteOverlayPeerServer>::g_version(), -1, nullptr},
        {0xBAD3, "class RemoteOverlayPeerRMI", "1.7", RemoteOverlayPeerClient::g_fullId(),
         RemoteOverlayPeerClient::g_version(), 7, &overlay},
        {0x8FEA, "class RemoteControlPeerRMI", "1.8", RemoteControlPeerRMI<RemoteControlPeerServer>::g_fullId(),
         RemoteControlPeerRMI<RemoteControlPeerServer>::g_version(), -1, nullptr},
        {0x8FEA, "class RemoteControlPeerRMI", "1.8", RemoteControlPeerClient::g_fullId(),
         RemoteControlPeerClient::g_version(), 2, &peer},
        {0x32D2, "class XmlServiceRMI", "1.3", XmlServiceRMI::g_fullId(), XmlServiceRMI::g_version(), 0, &xml},
    };
    EXPECT_FALSE(IsServiceLayerInitialized());  // registered at program start, not by a start
    // The independent check of the ids: CRC-16/USB of the names (crcmod).
    std::map<std::string, unsigned> ids;
    std::istringstream lines(hx_test::CommandOutput("/usr/bin/python3 " HX_INPUT_CALLS " vectors"));
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 3, "id ") == 0) ids[line.substr(8)] = static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16));
    for (const Registration& r : registrations) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ids.at(r.name), r.classId);
        EXPECT_EQ(sl::ClassVersion::ClassIdOf(r.name), r.classId);
        EXPECT_EQ(r.fullId.first, r.classId);
        EXPECT_EQ(r.fullId.second, r.name);
        EXPECT_EQ(r.classVersion.mType, sl::ClassVersion::TYPE_SERIAL_CLASS);
        EXPECT_EQ(r.classVersion.mClassId, r.classId);
        EXPECT_EQ(r.classVersion.GetVersion(), r.version);
        EXPECT_EQ(r.classVersion.GetCompatibleVersion(), "1.0");
        ASSERT_EQ(sl::Serial::GetClassIdList().count(r.name), 1u);
        hx::smart_ptr::Ptr<sl::Serial> made(sl::Serial::CreateObject({std::uint64_t(1) << 16, r.classId}, nullptr));
        EXPECT_FALSE(made);
        if (!r.domain) continue;
        EXPECT_EQ(r.domain->mDomainProperty, r.property);
        EXPECT_EQ(const_cast<sl::SerialDomain*>(r.domain)->GetChannelId(), r.classId & 0x3FFF);
        EXPECT_EQ(r.domain->GetClassVersion(), &r.classVersion);
    }
}

}  // namespace
