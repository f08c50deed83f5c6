// The connection settings manager against loopback listeners: answers from
// detection and from the cache, requests that overlap, forced detection,
// the state reports and timer, the stored dictionary (checked by xmllint
// and read back), and a manager destroyed while a detection runs.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ByteLists.h"
#include "Command.h"
#include "connection_settings/ConnectionSettingsManager.h"
#include "LogCapture.h"
#include "network/HTTPTunnelLayer.h"
#include "../network/PeerProcess.h"
#include "ProbeListener.h"
#include "network/RelayTunnelLayer.h"
#include "../stack/StackFixtures.h"
#include "TimerProfile.h"
#include "threading/ThreadPool.h"
#include "reflection/XmlMessage.h"

namespace {

using sl::CONNECTION_SETTINGS;
using sl::ConnectionSettingsManager;
using sl::NETWORK_SETTINGS;
using stack_test::ProbeListener;
typedef ConnectionSettingsManager::SettingsPtr SettingsPtr;

// The session id whose digit pairs give server 2031.
const char kManagerSessionId[] = "02551478";

// Collects the manager's result and state signals.
class ManagerSignalLog : public hx::delegate::comfort::CallBack {
public:
    // settings shares the emitted record instead of copying it. It can be null, so the tests
    // assert it before they read through it.
    struct Result {
        std::string target;
        hx::ErrorID error;
        SettingsPtr settings;
    };
    // The slots use the mutex and vectors below, so the connections are cut here, while those
    // members still exist. Members are destroyed only after this body has run.
    ~ManagerSignalLog() { disconnect_all(); }

    // Results are kept in arrival order, which is what gives WaitResult's count its meaning: the
    // second emission is mResults[1], whatever its target.
    void OnResult(std::string target, hx::ErrorID error, SettingsPtr settings) {
        std::lock_guard<std::mutex> hold(mMutex);
        mResults.push_back(Result{target, error, settings});
        mChanged.notify_all();
    }
    void OnState(bool state) {
        std::lock_guard<std::mutex> hold(mMutex);
        mStates.push_back(state);
        mChanged.notify_all();
    }
    // The count-th result (from 1); fails the test when it does not come.
    Result WaitResult(std::size_t count) {
        std::unique_lock<std::mutex> hold(mMutex);
        // The predicate is checked under the lock before any waiting, so a result that came
        // earlier returns at once and a spurious wake goes back to sleep. The 30 seconds only end
        // a hang.
        const bool came = mChanged.wait_for(hold, std::chrono::seconds(30), [&] { return mResults.size() >= count; });
        EXPECT_TRUE(came) << "result " << count << " never came";
        return came ? mResults[count - 1] : Result{"", hx::sl_GeneralException, SettingsPtr()};
    }
    // Returns true once at least count reports came, and more may follow. A timeout gives false
    // and leaves it to the caller to fail the test.
    bool WaitStates(std::size_t count) {
        std::unique_lock<std::mutex> hold(mMutex);
        return mChanged.wait_for(hold, std::chrono::seconds(30), [&] { return mStates.size() >= count; });
    }
    std::size_t Results() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mResults.size();
    }
    std::vector<bool> States() {
        std::lock_guard<std::mutex> hold(mMutex);
        return mStates;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Result> mResults;
    std::vector<bool> mStates;
};

// A server map of one server, id on 127.0.0.1:port, without a gateway.
sl::ServerMapPtr ManagerServerMap(std::int32_t id, std::int32_t port) {
    auto map = std::make_shared<sl::ServerMap>();
    // The entry is stored under id, so a request finds it only if its session id leads to that
    // same number.
    map->emplace(id, sl::ServerListEntry(0, "127.0.0.1", "", port, "", sl::ServerListEntry::LOCATION_DEFAULT, 0, {},
                                         0, ""));
    return map;
}

// A participant's request for the session of kManagerSessionId.
SettingsPtr ManagerSessionRequest(const sl::ServerMapPtr& map) {
    // The record holds the caller's map through a shared pointer. Each call makes a new record,
    // but all of them have the same target string, so they meet in one cache entry of a manager.
    SettingsPtr settings(new CONNECTION_SETTINGS);
    settings->target_kind = CONNECTION_SETTINGS::TARGET_SESSION_ID;
    settings->role = 2;
    settings->session_id = kManagerSessionId;
    settings->server_map = map;
    return settings;
}

std::string ManagerDictionaryText(ConnectionSettingsManager& manager) {
    // The dictionary is taken as the XML text the manager would hand out for storing, so the tests
    // check it from outside without reaching into the manager.
    return hx_test::Bytes(manager.readSettings()->GetBinaryPackage()->mMessagePart);
}

hx::smart_ptr::Ptr<sl::XmlMessage> ManagerDictionaryFromText(const std::string& text) {
    // Damaged or empty text is accepted here too. What is wrong with it shows later, in the return
    // value of writeSettings.
    sl::SerialScatterGather packet;
    packet.mMessagePart.push_back(text.data(), static_cast<std::uint32_t>(text.size()));
    return hx::smart_ptr::Ptr<sl::XmlMessage>(new sl::XmlMessage(packet));
}

std::string ManagerXPath(const std::string& text, const std::string& expression) {
    // The text is an argument of printf and not its format, so a percent sign in it stays as it
    // is. Messages of xmllint are joined to the output, so text that does not parse fails the
    // comparison with the reason in view.
    std::string out = hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(text) + " | xmllint --xpath " +
                                             hx_test::ShellQuote(expression) + " - 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Trailing newlines are gone by now: a count printed as "0" and a newline compares equal to
    // "0".
    return out;
}

class ConnectionSettingsManagerTest : public ::testing::Test {
protected:
    // A probe's bound where the test holds the reply back: it only ends a
    // hang, so it outlasts any delay of a busy machine.
    static constexpr long kHeldProbeWaitUs = 60000000;
    void SetUp() override {
        // Half a second per probe lets a detection that finds nothing end well within the log's 30
        // seconds. The value is static and shared by all tests of the process, which is why
        // TearDown sets it back.
        sl::DetectInternetSettings::kProbeWaitUs = 500000;
        // No gateway answers unless a test opens one.
        sl::RelayTunnelLayer::g_plainGatewayPort = static_cast<std::uint32_t>(ProbeListener::RefusedPort());
        sl::RelayTunnelLayer::g_tlsGatewayPort = static_cast<std::uint32_t>(ProbeListener::RefusedPort());
        // A proxy named in the environment of the machine must not take part in the outcome.
        // TearDown does not restore these variables, so they stay unset for the rest of the
        // process.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) ::unsetenv(name);
    }
    void TearDown() override {
        // Runs after a failed ASSERT as well, so the next test does not start with the short wait
        // or with gateway ports of a listener that is gone.
        sl::DetectInternetSettings::kProbeWaitUs = 3200000;
        sl::RelayTunnelLayer::g_plainGatewayPort = 80;
        sl::RelayTunnelLayer::g_tlsGatewayPort = 443;
    }
    // Has to be called before the first request, or an early result could be emitted with nobody
    // connected.
    void Listen(ConnectionSettingsManager& manager) {
        manager.GetResultSignal().connect(&mLog, &ManagerSignalLog::OnResult);
        manager.GetInternetStateSignal().connect(&mLog, &ManagerSignalLog::OnState);
    }
    // As a member of the fixture the log outlives the managers, which are locals of the test
    // bodies, so a late emission still finds it. Two managers connected to it share one numbering
    // of results.
    ManagerSignalLog mLog;
};

TEST_F(ConnectionSettingsManagerTest, TargetStringsNameTheTargetByItsKind) {
    CONNECTION_SETTINGS settings;
    settings.session_id = "12345678";
    settings.network_settings.target_address = "10.1.2.3";
    // The port is printed as a signed 32-bit number, so 0xFFFFFFFF comes out as -1 in the expected
    // strings.
    settings.network_settings.target_port = 0xFFFFFFFFu;
    const struct {
        std::uint32_t kind;
        std::string target;
    } cases[] = {
        {0, "unknown"},
        {2, "sessionid:12345678"},
        {3, "native:10.1.2.3:-1"},
        {4, "web:10.1.2.3:-1"},
        {7, "unknown"},
    };
    // Only target_kind changes between the cases. The same record gives its session id for 2, its
    // address and port for 3 and 4, and no detail at all for 0 and 7.
    for (const auto& c : cases) {
        settings.target_kind = c.kind;
        EXPECT_EQ(ConnectionSettingsManager::buildTargetString(settings), c.target) << c.kind;
    }
    settings.target_kind = 2;
    // An empty session id keeps the prefix, so the string still tells the kind of target.
    settings.session_id.clear();
    EXPECT_EQ(ConnectionSettingsManager::buildTargetString(settings), "sessionid:");
}

TEST_F(ConnectionSettingsManagerTest, ADetectedRouteIsCachedAndAForcedDetectionLeavesTheCacheAlone) {
    // Held by pointer so that the listener can be closed in the middle of the test while the
    // manager lives on.
    std::unique_ptr<ProbeListener> server(new ProbeListener);
    ConnectionSettingsManager manager;
    Listen(manager);
    const SettingsPtr request = ManagerSessionRequest(ManagerServerMap(2031, server->Port()));

    // The return value is the target string, not the outcome. The outcome comes through the result
    // signal and carries the same string, which is how a caller matches the two.
    EXPECT_EQ(manager.requestConnectionSettings(request, false), "sessionid:02551478");
    const ManagerSignalLog::Result first = mLog.WaitResult(1);
    ASSERT_TRUE(first.settings);
    EXPECT_EQ(first.target, "sessionid:02551478");
    EXPECT_EQ(first.error, hx::NoError);
    EXPECT_EQ(first.settings->network_settings.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_TRUE(first.settings->network_settings.verified);
    // The request left server_id at its default. The number is worked out from the session id and
    // has to be a key of the server map.
    EXPECT_EQ(first.settings->server_id, 2031);
    EXPECT_EQ(server->Connections(), 1);
    // The caller's record is never changed.
    EXPECT_EQ(request->network_settings.access, NETWORK_SETTINGS::ACCESS_UNKNOWN);
    EXPECT_FALSE(request->network_settings.verified);

    // A cached verified route answers with a copy and no probe.
    manager.requestConnectionSettings(request, false);
    const ManagerSignalLog::Result cached = mLog.WaitResult(2);
    ASSERT_TRUE(cached.settings);
    EXPECT_EQ(cached.error, hx::NoError);
    // Different pointers with equal content show that a copy was emitted. The comparison leaves
    // verified out, as the equality test of the records shows.
    EXPECT_NE(cached.settings.get(), first.settings.get());
    EXPECT_EQ(*cached.settings, *first.settings);
    EXPECT_EQ(server->Connections(), 1);

    // The server stops answering and the gateway's port 80 does: a forced
    // request finds that route and emits it, the cache keeps the old one.
    server.reset();
    ProbeListener gateway;
    // The listener's port takes the place of the gateway's port 80 and must be set before the
    // forced request starts its detection.
    sl::RelayTunnelLayer::g_plainGatewayPort = static_cast<std::uint32_t>(gateway.Port());
    manager.requestConnectionSettings(request, true);
    const ManagerSignalLog::Result forced = mLog.WaitResult(3);
    ASSERT_TRUE(forced.settings);
    EXPECT_EQ(forced.error, hx::NoError);
    EXPECT_EQ(forced.settings->network_settings.access, NETWORK_SETTINGS::DIRECT_PORT_80);
    EXPECT_EQ(gateway.Connections(), 1);
    // The cached route is answered although its server is closed by now. That and the gateway's
    // unchanged count show that no probe was made.
    manager.requestConnectionSettings(request, false);
    const ManagerSignalLog::Result after = mLog.WaitResult(4);
    ASSERT_TRUE(after.settings);
    EXPECT_EQ(after.settings->network_settings.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_EQ(gateway.Connections(), 1);
}

TEST_F(ConnectionSettingsManagerTest, AFailedDetectionIsEmittedUnverifiedAndNotCached) {
    // The server answers, but not what a relay answers.
    ProbeListener server("NO");
    ConnectionSettingsManager manager;
    Listen(manager);
    const SettingsPtr request = ManagerSessionRequest(ManagerServerMap(2031, server.Port()));
    // With NOPROXY the failure is reported as sl_NoDirectConnectionPossible. Once the preferences
    // are emptied further down, the same failed probe leads to the retry callback and to
    // sl_UnknownNetworkProperties.
    manager.setRoutingPreferences({{sl::DetectInternetSettings::ROUTING_MODE, "NOPROXY"}});
    manager.requestConnectionSettings(request, false);
    const ManagerSignalLog::Result failed = mLog.WaitResult(1);
    ASSERT_TRUE(failed.settings);
    EXPECT_EQ(failed.error, hx::sl_NoDirectConnectionPossible);
    EXPECT_FALSE(failed.settings->network_settings.verified);
    // Each entry of the dictionary takes two Val elements, a key and a record, so a count of 0
    // means that no entry was stored.
    EXPECT_EQ(ManagerXPath(ManagerDictionaryText(manager), "count(/Msg/Val/Val)"), "0");

    // No proxy known: the retry callback is asked each time, and its no
    // ends the request; every detection probes again.
    struct Retry {
        // The counter goes up before it is compared: the first call sees 1 and returns true for
        // another try, the second sees 2 and returns false, which ends the request.
        static bool Once(bool&, std::string&, std::string&, void* calls) { return ++*static_cast<int*>(calls) < 2; }
    };
    int calls = 0;
    manager.mConnectionSettingsCallback.mFunction = &Retry::Once;
    // The manager gets only an untyped pointer to calls, so the variable has to exist until the
    // detection is over. WaitResult(2) below sees to that.
    manager.mConnectionSettingsCallback.mContext = &calls;
    manager.setRoutingPreferences({});
    manager.requestConnectionSettings(request, false);
    const ManagerSignalLog::Result unknown = mLog.WaitResult(2);
    EXPECT_EQ(unknown.error, hx::sl_UnknownNetworkProperties);
    EXPECT_EQ(calls, 2);
    // One probe belongs to the NOPROXY request and two to the next one, the first attempt and the
    // one retry: 1 + 2 = 3. A cached failure would give fewer.
    EXPECT_EQ(server.Connections(), 3);
}

TEST_F(ConnectionSettingsManagerTest, ASecondRequestForATargetUnderDetectionIsAnsweredByTheFirst) {
    // The reply waits for the second request, which keeps the detection
    // under way however slow the machine; the probe's bound only ends a hang.
    sl::DetectInternetSettings::kProbeWaitUs = kHeldProbeWaitUs;
    ProbeListener server("OK\r\n\r\n", ProbeListener::WHEN_RELEASED);
    ConnectionSettingsManager manager;
    Listen(manager);
    const SettingsPtr request = ManagerSessionRequest(ManagerServerMap(2031, server.Port()));
    // Both calls return the same target string, and the second is made while the first one's probe
    // is still held. Which operand runs first does not matter, as the two requests are the same.
    EXPECT_EQ(manager.requestConnectionSettings(request, false), manager.requestConnectionSettings(request, false));
    server.Release();
    EXPECT_EQ(mLog.WaitResult(1).error, hx::NoError);
    // That a second result does not come can't be waited for, so it is given half a second to
    // appear before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(mLog.Results(), 1u);
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ConnectionSettingsManagerTest, ClearingTheCacheDuringADetectionKeepsItsSuccess) {
    // The reply waits until the cache was cleared, during the detection.
    sl::DetectInternetSettings::kProbeWaitUs = kHeldProbeWaitUs;
    ProbeListener server("OK\r\n\r\n", ProbeListener::WHEN_RELEASED);
    ConnectionSettingsManager manager;
    Listen(manager);
    const SettingsPtr request = ManagerSessionRequest(ManagerServerMap(2031, server.Port()));
    manager.requestConnectionSettings(request, false);
    // The cache holds nothing for this target yet, as its detection is still held. The point is
    // what happens to the success that comes after the clearing.
    manager.clearSettings();
    server.Release();
    EXPECT_EQ(mLog.WaitResult(1).error, hx::NoError);
    manager.requestConnectionSettings(request, false);
    EXPECT_EQ(mLog.WaitResult(2).error, hx::NoError);
    // Two results from one connection: the second request was answered from the cache, so the
    // route found after clearSettings was stored all the same.
    EXPECT_EQ(server.Connections(), 1);
    // With no detection under way the clearing removes the stored route for good.
    manager.clearSettings();
    EXPECT_EQ(ManagerXPath(ManagerDictionaryText(manager), "count(/Msg/Val/Val)"), "0");
}

TEST_F(ConnectionSettingsManagerTest, AForcedStateReportEmitsEvenWhenNothingChanged) {
    // The capture starts before the manager is built, because the timer checked below is
    // registered under the constructor's name.
    hx_test::LogCapture log(hx::LogProfile);
    ConnectionSettingsManager manager;
    Listen(manager);
    EXPECT_TRUE(hx_test::TimerIsRegisteredAs(log, "sl::ConnectionSettingsManager::ConnectionSettingsManager (Line 58)"));
    EXPECT_EQ(manager.GetStateCheckInterval(), 625);
    manager.requestInternetConnectionState();
    // The first report is awaited before the second is requested, so the two are separate
    // emissions and the second one finds an unchanged state.
    ASSERT_TRUE(mLog.WaitStates(1));
    manager.requestInternetConnectionState();
    ASSERT_TRUE(mLog.WaitStates(2));
    // Gives a surplus report time to show up. WaitStates is content with two or more, while the
    // comparison below wants exactly two.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(mLog.States(), (std::vector<bool>{true, true}));
}

TEST_F(ConnectionSettingsManagerTest, AManagerDestroyedDuringADetectionLeavesItToEndAlone) {
    // The listener takes the connection and never replies, so this detection can end only when its
    // probe's time runs out.
    ProbeListener server("OK", ProbeListener::NEVER);
    // Held by pointer so that the manager can be destroyed at a chosen moment, in the middle of
    // the detection.
    std::unique_ptr<ConnectionSettingsManager> manager(new ConnectionSettingsManager);
    Listen(*manager);
    // A first request warms the worker pool that joins request threads.
    ProbeListener warm;
    manager->requestConnectionSettings(ManagerSessionRequest(ManagerServerMap(2031, warm.Port())), false);
    mLog.WaitResult(1);
    ASSERT_TRUE(stack_test::Eventually([] { return hx::threading::ThreadPool::GetSingletonPtr() != nullptr; }));
    // The request's own thread may still be ending after its result came. The pause lets it go, so
    // the number taken next is that of the idle process with its pool.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long threads = hx::threading::ThreadObj::g_numberThreads.load();

    // Forced, because the warming request stored a route under the same target string. An unforced
    // request would be answered from that entry and never reach the silent server.
    manager->requestConnectionSettings(ManagerSessionRequest(ManagerServerMap(2031, server.Port())), true);
    // The connection proves that the detection has begun its probe. Without this wait the manager
    // could be destroyed before there is anything to outlive it.
    ASSERT_TRUE(stack_test::Eventually([&] { return server.Connections() == 1; }));
    // The result awaited below still arrives with the manager gone, so a running detection has to
    // keep alive whatever it emits through and may not go back to the manager.
    manager.reset();
    // The detection runs out on its own and its thread is joined.
    EXPECT_NE(mLog.WaitResult(2).error, hx::NoError);
    // At most the earlier number, not exactly that number, because other threads may have ended in
    // the meantime.
    EXPECT_TRUE(stack_test::Eventually([&] { return hx::threading::ThreadObj::g_numberThreads.load() <= threads; }));
}

}  // namespace

namespace {

// A dictionary of the given records under their target strings, written
// as the manager writes its own.
std::string ManagerDictionaryOf(const std::vector<std::pair<std::string, CONNECTION_SETTINGS>>& entries) {
    sl::XmlMessage message;
    {
        // The inner block matters: array is destroyed at its closing brace, before the package is
        // taken from the message.
        sl::Message::WriteArray array(message, ConnectionSettingsManager::kDictionaryType);
        for (const auto& entry : entries) {
            // The pair has no element of its own. Key and record come out as neighbouring Val
            // elements, so two entries give four of them below the array. Within a turn of the
            // loop record is destroyed before pair.
            sl::Message::WritePair pair(message);
            message.WriteString(entry.first);
            sl::Message::WriteComplexType record(message, "CONNECTION_SETTINGS");
            entry.second.Serialize(message);
        }
    }
    return hx_test::Bytes(message.GetBinaryPackage()->mMessagePart);
}

TEST_F(ConnectionSettingsManagerTest, TheStoredDictionaryHoldsEveryTargetAndReadsBack) {
    ProbeListener server;
    ConnectionSettingsManager manager;
    Listen(manager);
    // A manager without any entry still writes the outer element with its type, so an empty
    // dictionary can be told from missing data.
    const std::string empty = ManagerDictionaryText(manager);
    EXPECT_EQ(ManagerXPath(empty, "string(/Msg/Val/@type)"), "sl:dict[xs:string,CONNECTION_SETTINGS]");
    EXPECT_EQ(ManagerXPath(empty, "count(/Msg/Val/Val)"), "0");

    const sl::ServerMapPtr map = ManagerServerMap(2031, server.Port());
    const SettingsPtr session = ManagerSessionRequest(map);
    // Set only to show below that the password does not reach the stored text.
    session->passwd = "Zebra#Secret-17";
    manager.requestConnectionSettings(session, false);
    ASSERT_EQ(mLog.WaitResult(1).error, hx::NoError);
    const std::string one = ManagerDictionaryText(manager);
    EXPECT_EQ(ManagerXPath(one, "string(/Msg/Val/@type)"), "sl:dict[xs:string,CONNECTION_SETTINGS]");
    // A single entry is written without arraySize. With two entries, further down, the attribute
    // is there and says 2.
    EXPECT_EQ(ManagerXPath(one, "count(/Msg/Val/@arraySize)"), "0");
    EXPECT_EQ(ManagerXPath(one, "string(/Msg/Val/@isComplex)"), "true");
    // Val[1] is the key and Val[2] the record that belongs to it. The last value inside the record
    // is its nested route.
    EXPECT_EQ(ManagerXPath(one, "concat(/Msg/Val/Val[1]/@type, '|', /Msg/Val/Val[1]/@val, '|', /Msg/Val/Val[2]/@type, "
                                "'|', /Msg/Val/Val[2]/@isComplex, '|', /Msg/Val/Val[2]/Val[last()]/@type)"),
              "xs:string|sessionid:02551478|CONNECTION_SETTINGS|true|NETWORK_SETTINGS");
    EXPECT_EQ(one.find("Zebra#Secret-17"), std::string::npos);

    SettingsPtr native(new CONNECTION_SETTINGS);
    // A native target brings its address, port and server id along. It reaches the same listener
    // as the session but has another target string, so it gets an entry of its own.
    native->target_kind = CONNECTION_SETTINGS::TARGET_NATIVE_SERVER;
    native->network_settings.target_address = "127.0.0.1";
    native->network_settings.target_port = static_cast<std::uint32_t>(server.Port());
    native->server_id = 2031;
    native->server_map = map;
    manager.requestConnectionSettings(native, false);
    ASSERT_EQ(mLog.WaitResult(2).error, hx::NoError);
    const std::string two = ManagerDictionaryText(manager);
    EXPECT_EQ(ManagerXPath(two, "string(/Msg/Val/@arraySize)"), "2");
    // The keys are at the odd positions, 1 and 3. The native entry comes first although it was
    // requested second: the order is that of the keys, not of the requests.
    EXPECT_EQ(ManagerXPath(two, "concat(/Msg/Val/Val[1]/@val, '|', /Msg/Val/Val[3]/@val)"),
              "native:127.0.0.1:" + std::to_string(server.Port()) + "|sessionid:02551478");

    // Read back into a fresh manager: the same dictionary, and both targets
    // answer from it without a probe.
    ConnectionSettingsManager restored;
    // The restored manager reports to the same log, so its answers are results 3 and 4.
    restored.GetResultSignal().connect(&mLog, &ManagerSignalLog::OnResult);
    EXPECT_TRUE(restored.writeSettings(ManagerDictionaryFromText(two)));
    EXPECT_EQ(ManagerDictionaryText(restored), two);
    // Taken after both detections as the number to compare with. Any probe of the restored manager
    // would raise it.
    const int probes = server.Connections();
    restored.requestConnectionSettings(session, false);
    restored.requestConnectionSettings(native, false);
    EXPECT_EQ(mLog.WaitResult(3).error, hx::NoError);
    EXPECT_EQ(mLog.WaitResult(4).error, hx::NoError);
    EXPECT_EQ(server.Connections(), probes);
}

TEST_F(ConnectionSettingsManagerTest, ALoadedRouteThatNeedsAProxyPasswordIsUnverified) {
    const struct {
        std::int32_t auth;
        std::string login;
        bool verified;
    } cases[] = {{0, "user", true}, {1, "user", false}, {2, "user", false}, {3, "user", true},
                 {4, "user", false}, {1, "", true}};
    // The written text says verified in every case, so a false comes from the loading. A login
    // with auth type 1, 2 or 4 needs the password, which is never stored. Types 0 and 3, or an
    // empty login, leave the route verified.
    for (const auto& c : cases) {
        CONNECTION_SETTINGS settings;
        settings.network_settings.access = NETWORK_SETTINGS::PROXY_SSL;
        settings.network_settings.proxy_addr = "127.0.0.1";
        settings.network_settings.proxy_login = c.login;
        settings.network_settings.auth_type = c.auth;
        settings.network_settings.verified = true;
        ConnectionSettingsManager manager;
        ASSERT_TRUE(manager.writeSettings(ManagerDictionaryFromText(ManagerDictionaryOf({{"unknown", settings}}))));
        // The path goes to the entry's record, to its last value, the route, and there to the
        // twelfth value, which is verified.
        EXPECT_EQ(ManagerXPath(ManagerDictionaryText(manager), "string(/Msg/Val/Val[2]/Val[last()]/Val[12]/@val)"),
                  c.verified ? "true" : "false")
            << c.auth << " " << c.login;
    }
}

TEST_F(ConnectionSettingsManagerTest, AMalformedDictionaryChangesNothing) {
    CONNECTION_SETTINGS settings;
    settings.network_settings.verified = true;
    // The undamaged text, which the last check loads as it is. Each case below spoils one thing in
    // it, so a refusal can be put down to that one change.
    const std::string good = ManagerDictionaryOf({{"a", settings}, {"b", settings}});
    // Replaces the first match only. The check on at catches a pattern that no longer occurs in
    // the written form, as the case would then test the good text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The third case spoils the second key and leaves the first entry whole, so a loader that
    // stored entries as it read them would be caught. The others spoil the count, a record's type,
    // the dictionary's type and the end of the text, or leave no text at all.
    const std::string cases[] = {
        replaced("arraySize=\"2\"", "arraySize=\"3\""),
        replaced("type=\"CONNECTION_SETTINGS\"", "type=\"xs:int\""),
        replaced("type=\"xs:string\" val=\"b\"", "type=\"xs:int\" val=\"7\""),
        replaced("sl:dict[xs:string,CONNECTION_SETTINGS]", "sl:dict[xs:string,xs:int]"),
        good.substr(0, good.size() / 2),
        "",
    };
    for (const std::string& text : cases) {
        ConnectionSettingsManager manager;
        EXPECT_FALSE(manager.writeSettings(ManagerDictionaryFromText(text))) << text;
        // A refused load must leave nothing behind, not even the entries that came before the
        // damage.
        EXPECT_EQ(ManagerXPath(ManagerDictionaryText(manager), "count(/Msg/Val/Val)"), "0") << text;
    }
    {
        // A count beyond the entries present reads as the entries present.
        ConnectionSettingsManager manager;
        manager.writeSettings(ManagerDictionaryFromText(
            "<Msg><Val type=\"sl:dict[xs:string,CONNECTION_SETTINGS]\" arraySize=\"1000000\" isComplex=\"true\"/></Msg>"));
        EXPECT_EQ(ManagerXPath(ManagerDictionaryText(manager), "count(/Msg/Val/Val)"), "0");
    }
    ConnectionSettingsManager manager;
    EXPECT_TRUE(manager.writeSettings(ManagerDictionaryFromText(good)));
    EXPECT_EQ(ManagerXPath(ManagerDictionaryText(manager), "count(/Msg/Val/Val)"), "4");
}

// The user's side of the proxy log-on, installed on the manager.
struct ManagerProxyLogon {
    // Counts its calls through the context pointer and fills in the login and password. Returning
    // true hands them to the proxy log-on, and the other arguments are left as they came.
    static bool Answer(const std::string&, std::string& login, std::string& password, std::string&, bool,
                       void* calls) {
        ++*static_cast<int*>(calls);
        login = "alice";
        password = "Quokka#Secret-42";
        return true;
    }
};

TEST_F(ConnectionSettingsManagerTest, AProxyRouteAsksTheInstalledLogonAndKeepsThePasswordInTheRecordOnly) {
    stack_test::PeerProcess gateway({"/usr/bin/python3", HX_DETECT_GATEWAY});
    sl::HTTPTunnelLayer::g_gatewayPort = gateway.WaitPort("PORT ");
    // The login and password have to be the ones ManagerProxyLogon::Answer gives, or the second
    // request could not succeed.
    stack_test::Squid squid({"basic"}, "alice", "Quokka#Secret-42", {"CONNECT"});
    hx_test::LogCapture log(hx::LogVerbose);
    ConnectionSettingsManager manager;
    Listen(manager);
    manager.setRoutingPreferences({{sl::DetectInternetSettings::ROUTING_MODE, "PROXY"},
                                   {sl::DetectInternetSettings::ROUTING_PROXY_ADDRESS, "127.0.0.1"},
                                   {sl::DetectInternetSettings::ROUTING_PROXY_PORT, std::to_string(squid.Port())}});
    // The server's port refuses connections, so a route can be found only through the proxy and
    // the gateway behind it.
    const SettingsPtr request = ManagerSessionRequest(ManagerServerMap(2031, ProbeListener::RefusedPort()));

    // Without a log-on callback the proxy's question counts as refused.
    manager.requestConnectionSettings(request, false);
    const ManagerSignalLog::Result refused = mLog.WaitResult(1);
    ASSERT_TRUE(refused.settings);
    EXPECT_EQ(refused.error, hx::sl_UserCancelsConnection);
    EXPECT_EQ(refused.settings->network_settings.userSays, 1);

    int calls = 0;
    manager.mProxyLogonCallback.mFunction = &ManagerProxyLogon::Answer;
    manager.mProxyLogonCallback.mContext = &calls;
    // Not forced, and still a new detection: the refused result was not cached.
    manager.requestConnectionSettings(request, false);
    const ManagerSignalLog::Result found = mLog.WaitResult(2);
    ASSERT_TRUE(found.settings);
    EXPECT_EQ(found.error, hx::NoError);
    EXPECT_EQ(calls, 1);
    const NETWORK_SETTINGS& route = found.settings->network_settings;
    EXPECT_EQ(route.access, NETWORK_SETTINGS::PROXY_HTTP_POST);
    EXPECT_EQ(route.auth_type, NETWORK_SETTINGS::AUTH_BASIC);
    // The emitted record has to carry the password, since the route can't be used without it. The
    // checks that follow make sure it shows nowhere else.
    EXPECT_EQ(route.proxy_passwd, "Quokka#Secret-42");
    EXPECT_EQ(route.proxy_info.find("Quokka"), std::string::npos);
    EXPECT_EQ(found.target.find("Quokka"), std::string::npos);
    // Waiting for this line makes sure the capture holds output of the successful attempt. Only
    // then does it mean something that the password is not in the text.
    EXPECT_TRUE(log.WaitFor("HTTP POST method OK."));
    EXPECT_EQ(log.Text().find("Quokka"), std::string::npos);
    // The stored dictionary leaves it out, and so the loaded route is
    // unverified: its next request asks again.
    const std::string stored = ManagerDictionaryText(manager);
    EXPECT_EQ(stored.find("Quokka"), std::string::npos);
    ConnectionSettingsManager restored;
    ASSERT_TRUE(restored.writeSettings(ManagerDictionaryFromText(stored)));
    // The route uses basic authentication with a login, one of the combinations that loading marks
    // as unverified.
    EXPECT_EQ(ManagerXPath(ManagerDictionaryText(restored), "string(/Msg/Val/Val[2]/Val[last()]/Val[12]/@val)"),
              "false");
    // This port is static as well, but TearDown does not cover it, so the test puts it back
    // itself.
    sl::HTTPTunnelLayer::g_gatewayPort = 80;
}

}  // namespace
