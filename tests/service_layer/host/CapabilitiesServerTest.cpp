// The process's capabilities server on this platform: made once and
// registered again under each name asked for, the configuration from the
// options in order with secret values masked, the refresh period and its
// timer (clamped for any period a peer sends), a refresh that changes
// nothing, the monitors followed on the thread that signals a change, the
// description's own rules (monitor comparison, texts, record) and its
// announcements reaching a subscriber on a second server joined in process.

#include "../linux/XClient.h"  // first: it orders GoogleTest before Xlib

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ByteLists.h"
#include "CallBacks.h"
#include "Command.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "local_channel/LocalConnection.h"
#include "LogCapture.h"
#include "remote_objects/RPCServer.h"
#include "remote_objects/SerializationContext.h"
#include "SerializationStartup.h"
#include "../../serialization/remote_objects/ServerJoin.h"
#include "TempDir.h"
#include "Threads.h"
#include "TimerProfile.h"
#include "XServer.h"
#include "reflection/XmlMessage.h"
#include "applicationsharing/DisplayDescription.h"
#include "system_capabilities/CapabilitiesServer.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using service::system_capabilities::CapabilitiesRMI;
using service::system_capabilities::CapabilitiesServer;

std::string CapabilitiesText(const CapabilitiesRMI& object) {
    sl::XmlMessage message;
    object.Serialize(message);
    return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart);
}

// Counts the raisings of a description's two signals, with the thread of
// the last monitor change.
struct CapabilitiesSignals : hx::delegate::comfort::CallBack {
    explicit CapabilitiesSignals(CapabilitiesRMI& object) {
        object.mResolutionChangedEvent.connect(this, &CapabilitiesSignals::OnMonitors);
        object.mSessionStateChangedEvent.connect(this, &CapabilitiesSignals::OnSession);
    }
    ~CapabilitiesSignals() { disconnect_all(); }
    void OnMonitors() {
        std::lock_guard<std::mutex> g(mutex);
        ++monitors;
        thread = std::this_thread::get_id();
    }
    void OnSession(service::system_capabilities::SessionChangeReason) { ++sessions; }
    std::mutex mutex;
    std::atomic<int> monitors{0};
    std::atomic<int> sessions{0};
    std::thread::id thread;
};

class CapabilitiesServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    void SetUp() override { sl::SerializationContext::Init(); }
    void TearDown() override {
        hx::ISingleton<CapabilitiesServer>::DestroySingleton();
        sl::SerializationContext::Exit();
    }
};

TEST_F(CapabilitiesServerTest, MadeOnceWithTheOptionsInOrderSecretsMaskedAndRegisteredAgain) {
    const CapabilitiesServer::CommandList options = {{"enableLog", {"4", "1"}},
                                                     {"serverList", {"a.xml"}},
                                                     {"password", {"hunter2"}},
                                                     {"enableLog", {"5", "1", "f.log", "admin", "s3cret"}}};
    CapabilitiesServer* first = CapabilitiesServer::Create("SystemCapabilities", options);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetPath(), "SystemCapabilities");
    EXPECT_EQ(CapabilitiesServer::GetSingletonPtr(), first);

    // One entry per option in key order, a repeated option twice in its
    // order, beside the command line; secret values as the log head shows
    // them.
    std::vector<std::string> entries;
    for (const auto& entry : first->mApplicationConfiguration) {
        std::string line = entry.first;
        for (const std::string& value : entry.second) line += " " + value;
        if (entry.first != "cCommandLine") entries.push_back(line);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"enableLog 4 1", "enableLog 5 1 f.log *** ***", "password ***",
                                                 "serverList a.xml"}));
    EXPECT_EQ(first->mApplicationConfiguration.begin()->first, "cCommandLine");
    EXPECT_EQ(CapabilitiesText(*first).find("s3cret"), std::string::npos);

    // A second call makes nothing and takes no configuration.
    CapabilitiesServer* second = CapabilitiesServer::Create("Renamed", {{"other", {}}});
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetPath(), "Renamed");
    EXPECT_EQ(first->mApplicationConfiguration.count("other"), 0u);
    EXPECT_EQ(CapabilitiesServer::Create("SystemCapabilities"), first);
}

TEST_F(CapabilitiesServerTest, EveryPeriodGivesAnIntervalWithinTheTimersRange) {
    hx_test::LogCapture profile(hx::LogProfile);
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    ASSERT_EQ(timer->GetTickQs(), 16000u);
    // Registrations and removals made so far are taken and counted once a
    // probe registered after them has run and its own removal is counted.
    // (Ticks are no sign: with no timer due the thread sleeps through them,
    // and the tick count stands still.)
    std::atomic<bool> probed{false};
    unsigned int probe = timer->SetTimer(
        hx::LayerTimer::QUEUE_LAST, 0,
        [](void* ran, const unsigned long long&) { static_cast<std::atomic<bool>*>(ran)->store(true); }, &probed, 1,
        nullptr, "probe");
    ASSERT_TRUE(hx_test::WaitUntil([&] { return probed.load(); }));
    const int withProbe = timer->GetActiveCount();
    timer->KillTimer(probe, nullptr);
    ASSERT_TRUE(hx_test::WaitUntil([&] { return timer->GetActiveCount() == withProbe - 1; }));
    const int activeBefore = timer->GetActiveCount();
    CapabilitiesServer* server = CapabilitiesServer::Create("SystemCapabilities", {});
    EXPECT_EQ(server->mUpdateIntervall, 10u);
    EXPECT_EQ(server->GetRefreshTicks(), 62u);
    EXPECT_TRUE(hx_test::TimerIsRegisteredAs(
        profile, "service::system_capabilities::CapabilitiesServer::SetUpdatePeriod (Line 122)"));
    // The id carries queue position and order above its 18 serial bits.
    EXPECT_EQ(server->GetUpdateTimer() >> 18,
              hx::LayerTimer::GetNextIterator(hx::LayerTimer::QUEUE_MIDDLE, 0) >> 18);

    const struct {
        unsigned int period;
        unsigned int ticks;
    } periods[] = {{20, 125}, {1, 6}, {100, 625}, {0, 1}, {42950, 268437}, {0xFFFFFFFEu, 2147483647u}, {10, 62}};
    for (const auto& p : periods) {
        SCOPED_TRACE(p.period);
        const unsigned int before = server->GetUpdateTimer();
        server->SetUpdatePeriod(p.period);
        EXPECT_EQ(server->mUpdateIntervall, p.period);
        EXPECT_EQ(server->GetRefreshTicks(), p.ticks);
        EXPECT_NE(server->GetUpdateTimer(), before) << "re-armed";
        EXPECT_NE(server->GetUpdateTimer(), hx::LayerTimer::INVALID_HANDLE);
        // The old registration is gone: one refresh timer at any time.
        EXPECT_TRUE(hx_test::WaitUntil([&] { return timer->GetActiveCount() == activeBefore + 1; }))
            << timer->GetActiveCount();
    }
    // The period it has: the registration stays.
    const unsigned int armed = server->GetUpdateTimer();
    server->SetUpdatePeriod(10);
    EXPECT_EQ(server->GetUpdateTimer(), armed);
    EXPECT_EQ(timer->GetActiveCount(), activeBefore + 1);

    // The shortest period: a few refreshes leave every property as it was.
    server->SetUpdatePeriod(1);
    const std::string before = CapabilitiesText(*server);
    const unsigned int until = timer->GetTickCount() + 4 * server->GetRefreshTicks();
    EXPECT_TRUE(hx_test::WaitUntil([&] { return timer->GetTickCount() >= until; }));
    EXPECT_EQ(CapabilitiesText(*server), before);

    // Released with the timer running: the registration goes with it.
    hx::ISingleton<CapabilitiesServer>::DestroySingleton();
    EXPECT_FALSE(CapabilitiesServer::GetSingletonPtr());
    EXPECT_TRUE(hx_test::WaitUntil([&] { return timer->GetActiveCount() == activeBefore; }));
}

TEST_F(CapabilitiesServerTest, TheMonitorsAreReadAgainOnTheThreadThatSignalsAChange) {
    CapabilitiesServer* server = CapabilitiesServer::Create("SystemCapabilities", {});
    const std::vector<hx::Rect> current = server->mMonitors;
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0], hx::Rect(0, 0, 1280, 1024));
    CapabilitiesSignals signals(*server);
    service_layer::DisplayDescription::MonitorSettingsChanged& changed =
        service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetMonitorSettingsChangedEvent();

    // Unchanged: nothing stored, nothing signalled.
    std::thread([&] { changed(); }).join();
    EXPECT_EQ(signals.monitors, 0);

    // A stale list is replaced by the layout, on the raising thread.
    server->OnResolutionChanged({});
    EXPECT_EQ(signals.monitors, 1);
    std::thread::id raiser;
    std::thread([&] {
        raiser = std::this_thread::get_id();
        changed();
    }).join();
    EXPECT_EQ(signals.monitors, 2);
    EXPECT_EQ(signals.thread, raiser);
    EXPECT_EQ(server->mMonitors, current);

    // The list a caller gets holds the monitors alone.
    hx::Rectlist region;
    region.push_back(hx::Rect(1, 1, 2, 2));
    region.push_back(hx::Rect(3, 3, 4, 4));
    server->GetVirtualDisplayRgn(region);
    EXPECT_EQ(std::vector<hx::Rect>(region.begin(), region.end()), current);
}

TEST_F(CapabilitiesServerTest, TheDescriptionsFieldsTextsAndRecord) {
    CapabilitiesRMI plain;
    EXPECT_EQ(hx_test::RunCommand("id -un"), plain.mUserName + "\n");
    EXPECT_EQ(hx_test::RunCommand("hostname"), plain.mHostName + "\n");
    EXPECT_EQ(plain.mProcessId, static_cast<long long>(::getpid()));
    EXPECT_EQ(plain.mZeltoRevision, "30000");
    EXPECT_EQ(plain.mZeltoBuildNumber, "2438");
    EXPECT_EQ(plain.mSessionState, 0);
    EXPECT_FALSE(plain.mRunsAsService);
    EXPECT_FALSE(plain.mRunsAsRemoteSession);
    EXPECT_EQ(plain.mMemoryUsage + plain.mHandleCount + plain.mCpuUserTimeQs + plain.mCpuKernelTimeQs, 0u);
    EXPECT_EQ(plain.mStartTime.tm_year + plain.mStartTime.tm_mday + plain.mStartTime.tm_sec, 0);
    EXPECT_EQ(plain.mUpdateIntervall, 0xFFFFFFFFu);
    ASSERT_EQ(plain.mApplicationConfiguration.size(), 1u);
    EXPECT_EQ(plain.mApplicationConfiguration.begin()->first, "cCommandLine");
    EXPECT_EQ(plain.mApplicationConfiguration.begin()->second,
              std::vector<std::string>{hx::io::Path::mCommandLineArgs});

    namespace caps = service::system_capabilities;
    std::ostringstream texts;
    texts << caps::ConfigurationConstants(2) << "|" << caps::ConfigurationConstants(3) << "|" << caps::cUserDefined;
    for (int reason = 0; reason <= 10; ++reason) texts << "|" << caps::SessionChangeReason(reason);
    EXPECT_EQ(texts.str(),
              "cCommandLine|unknown ConfigurationConstants id (3)|cUserDefined|Unknown|ConsoleConnect|"
              "ConsoleDisconnect|RemoteConnect|RemoteDisconnect|SessionLogon|SessionLogoff|"
              "SessionLock|SessionUnlock|SessionRemoteControl|unknown SessionChangeReason id (10)");
    EXPECT_EQ(make_string(caps::ConfigurationConstants(3)), "unknown ConfigurationConstants id (3)");
    EXPECT_EQ(make_string(caps::cUserDefined), "cUserDefined");

    // Eight first users build one record.
    const sl::TypeInfo* seen[8] = {};
    hx_test::RunConcurrently(8, [&](int i) { seen[i] = CapabilitiesRMI::GetStaticTypeInfo(); });
    for (const sl::TypeInfo* record : seen) EXPECT_EQ(record, seen[0]);
    const sl::TypeInfo& record = *seen[0];
    EXPECT_EQ(record.mScope, "service::system_capabilities");
    EXPECT_EQ(record.mXmlName, "CapabilitiesRMI");
    EXPECT_EQ(record.mClassVersion->mType, 64);
    EXPECT_EQ(record.mClassVersion->mClassId, sl::ClassVersion::ClassIdOf("CapabilitiesRMI"));
    EXPECT_EQ(record.mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(record.mClassVersion->GetCompatibleVersion(), "1.29");
    std::vector<std::string> methods;
    for (const sl::MethodInfo* method : record.mMethodList)
        methods.push_back(method->mFuncName + ":" + std::to_string(method->mAttributes));
    EXPECT_EQ(methods, (std::vector<std::string>{"OnResolutionChanged:1", "OnLogonSessionStateChanged:1",
                                                 "OnUsageUpdate:1", "OnUpdatePeriodChanged:1",
                                                 "SetUpdatePeriod:2"}));
    std::vector<std::string> properties;
    for (const sl::PropertyInfo* p : record.mPropertyList) properties.push_back(p->mName + " " + p->mType->mXmlName);
    EXPECT_EQ(properties, (std::vector<std::string>{
                              "mUserName xs:string",
                              "mHostName xs:string",
                              "mMonitors sl:array[sl:Rect]",
                              "mSessionState xs:int",
                              "mRunsAsService xs:boolean",
                              "mRunsAsRemoteSession xs:boolean",
                              "mProcessId xs:long",
                              "mApplicationConfiguration sl:dict[xs:string,sl:array[xs:string]]",
                              "mMemoryUsage xs:int",
                              "mHandleCount xs:int",
                              "mStartTime xs:dateTime",
                              "mCpuUserTimeQs xs:long",
                              "mCpuKernelTimeQs xs:long",
                              "mUpdateIntervall xs:int",
                              "mZeltoRevision xs:string",
                              "mZeltoBuildNumber xs:string",
                              "cSessionChangeReasonIDs sl:dict[xs:int,xs:string]",
                              "cConfigurationConstantsNames sl:dict[xs:int,xs:string]",
                              "CapabilitiesSingletonInstanceName xs:string",
                          }));

    // A written server is well-formed XML.
    CapabilitiesServer* server = CapabilitiesServer::Create("SystemCapabilities", {{"serverList", {"<&>"}}});
    hx_test::TempDir dir;
    std::ofstream(dir.file("capabilities.xml")) << CapabilitiesText(*server);
    EXPECT_EQ(hx_test::RunCommand("xmllint --noout " + hx_test::ShellQuote(dir.file("capabilities.xml")) +
                                  " 2>&1 && echo ok"),
              "ok\n");
}

// A host and a guest server joined in process: the capabilities server
// filed on the host, a plain description on the guest subscribed to it.
class CapabilitiesAnnouncementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hx_test::UseXServer(); }
    void SetUp() override {
        ASSERT_EQ(sl::InitializeSerialization(), hx::NoError);
        mHost = sl::RPC_Server::Create("host", true, false);
        mGuest = sl::RPC_Server::Create("guest", false, false);
        mJoin.reset(new rpc_test::ServerJoin(mHost, mGuest));
    }
    void TearDown() override {
        // Parted first: the mirror's unsubscription as it ends must not
        // reach the host while the server ends.
        mJoin.reset();
        mMirror.reset();
        hx::ISingleton<CapabilitiesServer>::DestroySingleton();
        sl::RPC_Server::Destroy(mHost);
        sl::RPC_Server::Destroy(mGuest);
        sl::ReleaseSerialization();
        sl::ConnectionSettingsManager::DestroySingleton();
        sl::LocalConnection::Exit();
    }
    static void DrainWorker() {
        hx::threading::ThreadObj* worker = sl::IExternizable::GetDefaultWorkerThread();
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(hx_test::RunOnThread(*worker, [] {}));
    }
    // The server on the host and its subscribed mirror on the guest.
    CapabilitiesServer* Join() {
        CapabilitiesServer* server;
        {
            sl::IExternizableAndRpcServerContext current(mHost, nullptr, true);
            server = CapabilitiesServer::Create("SystemCapabilities", {});
        }
        mMirror = Ptr<CapabilitiesRMI>(new CapabilitiesRMI);
        {
            sl::IExternizableAndRpcServerContext current(mGuest, nullptr, true);
            mMirror->RegisterAs("SystemCapabilities");
        }
        EXPECT_EQ(mMirror->Subscribe(), hx::NoError);
        mJoin->Settle();  // the request reaches the host
        DrainWorker();    // the server takes the subscription on its worker
        EXPECT_EQ(mMirror->GetSubscribtionState(), 12u) << "the mirror is not subscribed";
        return server;
    }

    Ptr<sl::RPC_Server> mHost;
    Ptr<sl::RPC_Server> mGuest;
    std::unique_ptr<rpc_test::ServerJoin> mJoin;
    Ptr<CapabilitiesRMI> mMirror;
};

// Records the methods run on an object.
class CapabilitiesCalls : public hx::delegate::comfort::CallBack {
public:
    explicit CapabilitiesCalls(sl::IExternizable& object) {
        object.GetInvokedSignal().connect(this, &CapabilitiesCalls::On);
    }
    ~CapabilitiesCalls() { disconnect_all(); }
    void On(sl::IExternizable*, std::string method) {
        std::lock_guard<std::mutex> g(mMutex);
        mMethods.push_back(std::move(method));
    }
    std::vector<std::string> Methods() {
        std::lock_guard<std::mutex> g(mMutex);
        return mMethods;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mMethods;
};

TEST_F(CapabilitiesAnnouncementTest, ChangesReachTheSubscriberAndNonChangesDoNot) {
    CapabilitiesServer* server = Join();
    CapabilitiesCalls mirrorCalls(*mMirror);
    CapabilitiesSignals local(*server);
    CapabilitiesSignals remote(*mMirror);
    using Calls = std::vector<std::string>;
    namespace caps = service::system_capabilities;
    const hx::Rect a(0, 0, 100, 100);
    const struct {
        const char* what;
        std::function<void()> step;
        Calls announced;
        int monitorSignals;  // so far
        int sessionSignals;
    } steps[] = {
        {"the monitors as they are", [&] { server->OnResolutionChanged(server->mMonitors); }, {}, 0, 0},
        {"two monitors", [&] { server->OnResolutionChanged({a, hx::Rect(5, 5, 5, 9)}); }, {"OnResolutionChanged"}, 1, 0},
        {"the same but another empty rectangle", [&] { server->OnResolutionChanged({a, hx::Rect(9, 9, 1, 1)}); }, {}, 1,
         0},
        {"one monitor", [&] { server->OnResolutionChanged({a}); }, {"OnResolutionChanged"}, 2, 0},
        {"none after one", [&] { server->OnResolutionChanged({}); }, {"OnResolutionChanged"}, 3, 0},
        {"the first session state 0", [&] { server->OnLogonSessionStateChanged(caps::Unknown); }, {}, 3, 0},
        {"a session lock", [&] { server->OnLogonSessionStateChanged(caps::SessionLock); },
         {"OnLogonSessionStateChanged"}, 3, 1},
        {"the same usage again", [&] { server->OnUsageUpdate(0, 0, 0, 0); }, {"OnUsageUpdate"}, 3, 1},
        {"the period it has", [&] { server->SetUpdatePeriod(10); }, {}, 3, 1},
        {"another period", [&] { server->SetUpdatePeriod(20); }, {"OnUpdatePeriodChanged"}, 3, 1},
    };
    Calls expected;
    unsigned int marker = 100;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        // A marker that always travels: once it is there, so is every
        // announcement before it.
        server->OnUsageUpdate(++marker, 0, 0, 0);
        expected.insert(expected.end(), s.announced.begin(), s.announced.end());
        expected.push_back("OnUsageUpdate");
        ASSERT_TRUE(hx_test::WaitUntil([&] {
            hx::threading::ReaderLock hold(mMirror.get());
            return mMirror->mCpuUserTimeQs == marker;
        }));
        EXPECT_EQ(mirrorCalls.Methods(), expected);
        EXPECT_EQ(local.monitors, s.monitorSignals);
        EXPECT_EQ(local.sessions, s.sessionSignals);
        EXPECT_EQ(remote.monitors, s.monitorSignals) << "the mirror stores and signals as the original does";
        EXPECT_EQ(remote.sessions, s.sessionSignals);
    }

    // A peer's period reaches the server's override, clamped like any other.
    mMirror->RemoteInvoke(&CapabilitiesRMI::SetUpdatePeriod, 0xFFFFFFFEu);
    ASSERT_TRUE(hx_test::WaitUntil([&] {
        hx::threading::ReaderLock hold(mMirror.get());
        return mMirror->mUpdateIntervall == 0xFFFFFFFEu;
    }));
    {
        hx::threading::ReaderLock hold(server);
        EXPECT_EQ(server->GetRefreshTicks(), 2147483647u);
    }
    EXPECT_EQ(mMirror->mMonitors, server->mMonitors);
    EXPECT_EQ(mMirror->mSessionState, service::system_capabilities::SessionLock);
}

TEST_F(CapabilitiesAnnouncementTest, WithoutAServerTheSignalsStillFire) {
    CapabilitiesRMI alone;
    CapabilitiesSignals signals(alone);
    alone.OnResolutionChanged({hx::Rect(0, 0, 10, 10)});
    alone.OnLogonSessionStateChanged(service::system_capabilities::RemoteConnect);
    EXPECT_EQ(signals.monitors, 1);
    EXPECT_EQ(signals.sessions, 1);
    EXPECT_EQ(alone.mSessionState, service::system_capabilities::RemoteConnect);
}

}  // namespace
