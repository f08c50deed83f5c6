// Route detection against loopback servers: the server chosen from the
// session id or the server ring, the order of the direct probes, the modes
// and the stored access types that skip probes or proxies, the environment's
// proxy, and a resolver that never answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "connection_settings/DetectInternetSettings.h"
#include "network/HostResolver.h"
#include "LogCapture.h"
#include "../network/PeerProcess.h"
#include "ProbeListener.h"
#include "network/RelayTunnelLayer.h"
#include "TestPki.h"
#include "Threads.h"
#include "command_line/CommandLineInterface.h"

namespace {

using sl::CONNECTION_SETTINGS;
using sl::DetectInternetSettings;
using sl::NETWORK_SETTINGS;
using stack_test::ProbeListener;
// Preferences pair a routing key with text, so even the proxy port is passed as the string "1". A
// key that is left out states no preference, and Detect's default is an empty map.
typedef DetectInternetSettings::RoutingPreferences RoutePreferences;

// Builds a loopback entry in which just the port, the gateway address and the ring link vary. A
// next of 0 links to no other server, so the entry forms a ring of one.
sl::ServerListEntry RouteEntry(std::int32_t port, const std::string& tunnel = "", std::int32_t next = 0) {
    return sl::ServerListEntry(next, "127.0.0.1", tunnel, port, "", sl::ServerListEntry::LOCATION_DEFAULT, 0, {}, 0,
                               "");
}

// A participant's record for session id over map.
CONNECTION_SETTINGS RouteRecord(const sl::ServerMap& map, const std::string& sessionId = "02551478") {
    // Role 2 together with TARGET_SESSION_ID makes detection derive the server from the session
    // id. The tests that want server_id to decide set the role to 0 afterwards.
    CONNECTION_SETTINGS settings;
    settings.target_kind = CONNECTION_SETTINGS::TARGET_SESSION_ID;
    settings.role = 2;
    settings.session_id = sessionId;
    // The map is copied into the record, so entries added to the caller's map after this call do
    // not reach it.
    settings.server_map = std::make_shared<sl::ServerMap>(map);
    return settings;
}

// No name resolves: no test asks an outside name service.
bool RouteNoResolver(const std::string&, std::uint32_t&) { return false; }

// Both spellings of each variable are cleared, because a proxy inherited from the machine running
// the tests would change the routes found. It runs again in TearDown, since setenv changes the
// whole process and would reach later tests.
void UnsetRouteProxyVariables() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

// Detection reads its probe wait, gateway ports and resolver from process-wide state. The fixture
// replaces all of these before a test and puts them back afterwards, so tests using it must not
// run side by side in one process.
class RouteDetectionTest : public TrustingTestPki {
protected:
    void SetUp() override {
        // The wait is in microseconds: 0.4 seconds here against the 3.2 seconds TearDown sets,
        // which keeps unanswered probes short.
        DetectInternetSettings::kProbeWaitUs = 400000;
        // Both gateway ports start out refusing connections, so a test that sets up no gateway
        // cannot reach a real service on port 80 or 443 of the machine.
        sl::RelayTunnelLayer::g_plainGatewayPort = static_cast<std::uint32_t>(ProbeListener::RefusedPort());
        sl::RelayTunnelLayer::g_tlsGatewayPort = static_cast<std::uint32_t>(ProbeListener::RefusedPort());
        UnsetRouteProxyVariables();
        // SetHostResolver hands back the resolver it replaces, which is kept for TearDown.
        mResolver = sl::SetHostResolver(&RouteNoResolver);
    }
    void TearDown() override {
        sl::SetHostResolver(mResolver);
        // The wait and the two ports return to fixed values, unlike the resolver, which returns to
        // the saved one. A change to those values elsewhere has to be repeated here.
        DetectInternetSettings::kProbeWaitUs = 3200000;
        sl::RelayTunnelLayer::g_plainGatewayPort = 80;
        sl::RelayTunnelLayer::g_tlsGatewayPort = 443;
        UnsetRouteProxyVariables();
    }
    // Each call uses a new detector, so whatever one detection passes to the next travels in
    // settings or in the process-wide state. Tests that call it twice with one record rely on
    // this.
    hx::ErrorID Detect(CONNECTION_SETTINGS& settings, const RoutePreferences& preferences = {}) {
        DetectInternetSettings detector;
        return detector.Detect_new(nullptr, nullptr, settings, preferences);
    }
    sl::HostResolver mResolver = nullptr;
};

// The conversion is checked by itself first, then through a whole detection. An id of the wrong
// length and a well-formed id whose server is not in the map must end in different errors.
TEST_F(RouteDetectionTest, TheSessionIdNamesTheServer) {
    const struct {
        std::string sessionId;
        bool valid;
        std::int32_t server;
    } cases[] = {
        {"02551478", true, 2031}, {"91000000", true, 2000}, {"00000000", true, 0},
        {"0255147", false, 0},    {"025514780", false, 0},  {"", false, 0},
    };
    for (const auto& c : cases) {
        // The start value of -5 matches no expected server, so a conversion that reports success
        // without writing its result fails the comparison below.
        std::int32_t id = -5;
        EXPECT_EQ(DetectInternetSettings::ServerIdFromSessionId(c.sessionId, id), c.valid) << c.sessionId;
        // The output is compared for valid ids alone; what a rejected id leaves in it is not part
        // of the contract tested here.
        if (c.valid) EXPECT_EQ(id, c.server) << c.sessionId;
    }
    sl::ServerMap map;
    map.emplace(2031, RouteEntry(ProbeListener::RefusedPort()));
    // Seven and nine digits surround the accepted length of eight. The map does hold server 2031,
    // so the error comes from the id and not from a missing entry.
    for (const std::string id : {"0255147", "025514780"}) {
        hx_test::LogCapture log(hx::LogProfile);
        CONNECTION_SETTINGS settings = RouteRecord(map, id);
        EXPECT_EQ(Detect(settings), hx::sl_WrongID) << id;
        EXPECT_TRUE(log.WaitFor("[ConnectionInfoLog] extract server id out of the session id .... ")) << id;
    }
    hx_test::LogCapture log(hx::LogProfile);
    // This id is well formed and names server 0, which the map lacks, so the lookup fails rather
    // than the conversion.
    CONNECTION_SETTINGS unknown = RouteRecord(map, "00000000");
    EXPECT_EQ(Detect(unknown), hx::sl_ServerNotFound);
    EXPECT_TRUE(log.WaitFor("could not find specified server 0"));
}

TEST_F(RouteDetectionTest, AVerifiedRouteOfTheSameServerIsKeptWithoutAProbe) {
    ProbeListener server;
    sl::ServerMap map;
    map.emplace(2031, RouteEntry(server.Port()));
    CONNECTION_SETTINGS settings = RouteRecord(map);
    // The session id of the record also names 2031, so the stored route belongs to the server
    // being asked for and can be kept.
    settings.server_id = 2031;
    settings.network_settings.verified = true;
    settings.network_settings.access = NETWORK_SETTINGS::DIRECT_PORT_443;
    EXPECT_EQ(Detect(settings), hx::NoError);
    EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::DIRECT_PORT_443);
    // The listener would have answered, so zero connections show that the stored route was trusted
    // without asking the network.
    EXPECT_EQ(server.Connections(), 0);
    // Another server's verified route is detected again.
    settings.server_id = 2032;
    settings.network_settings.access = NETWORK_SETTINGS::ACCESS_UNKNOWN;
    EXPECT_EQ(Detect(settings), hx::NoError);
    EXPECT_EQ(server.Connections(), 1);
    // The session id wins over the stored 2032: detection writes back the server it derived, not
    // the one it was given.
    EXPECT_EQ(settings.server_id, 2031);
}

TEST_F(RouteDetectionTest, TheDirectProbesRunInOrderAndTheFirstAnswerChoosesTheRoute) {
    // The enumerators stand in the order in which the probes run: the server's own port, then the
    // plain gateway, then the TLS gateway.
    enum Answering { TARGET, PORT_80, PORT_443, NONE };
    const struct {
        Answering answering;
        std::string tunnel;
        std::uint32_t access;
        hx::ErrorID result;
    } cases[] = {
        {TARGET, "127.0.0.1", NETWORK_SETTINGS::DIRECT_CONNECTION, hx::NoError},
        {PORT_80, "127.0.0.1", NETWORK_SETTINGS::DIRECT_PORT_80, hx::NoError},
        {PORT_80, "", NETWORK_SETTINGS::DIRECT_PORT_80, hx::NoError},
        {PORT_80, "ab", NETWORK_SETTINGS::DIRECT_PORT_80, hx::NoError},
        {PORT_443, "127.0.0.1", NETWORK_SETTINGS::DIRECT_PORT_443, hx::NoError},
        {NONE, "127.0.0.1", NETWORK_SETTINGS::ACCESS_UNKNOWN, hx::sl_NoDirectConnectionPossible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.answering) + " gateway '" + c.tunnel + "'");
        // A listener that is not meant to answer still accepts and replies "NO". A failed probe
        // therefore shows up in the connection count, and a mere connection is not enough to
        // choose a route.
        ProbeListener target(c.answering == TARGET ? "OK" : "NO");
        ProbeListener plain(c.answering == PORT_80 ? "OK" : "NO");
        // The TLS gateway is a separate Python process using the certificate and key of the test
        // PKI. A new one is started for each case because its reply is fixed on the command line.
        std::unique_ptr<stack_test::PeerProcess> tls(new stack_test::PeerProcess(
            {"/usr/bin/python3", HX_RELAY_GATEWAY, "--read", "50", "--reply", c.answering == PORT_443 ? "OK" : "NO",
             "--cert", dir->file("ip.pem"), "--key", dir->file("ip.key")}));
        // The gateway ports are static and the listeners are new in each round, so both must be
        // set again before Detect runs.
        sl::RelayTunnelLayer::g_plainGatewayPort = static_cast<std::uint32_t>(plain.Port());
        sl::RelayTunnelLayer::g_tlsGatewayPort = tls->WaitPort("PORT ");
        sl::ServerMap map;
        map.emplace(2031, RouteEntry(target.Port(), c.tunnel));
        CONNECTION_SETTINGS settings = RouteRecord(map);
        hx_test::LogCapture log(hx::LogProfile);
        // NOPROXY ends detection after the direct probes. The NONE case thus reports that no
        // direct connection is possible instead of going on to look for a proxy.
        EXPECT_EQ(Detect(settings, {{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}}), c.result);
        EXPECT_EQ(settings.network_settings.access, c.access);
        EXPECT_EQ(settings.network_settings.verified, c.result == hx::NoError);
        // The gateway address is the same in all cases: with an empty gateway or the unusable
        // "ab", detection takes the server's own address, 127.0.0.1.
        EXPECT_EQ(settings.network_settings.tunnel_gw_address, "127.0.0.1");
        // A failed detection leaves server_id at 0, so the record does not name a server that was
        // never reached.
        EXPECT_EQ(settings.server_id, c.result == hx::NoError ? 2031 : 0);
        // Probes stop at the first answer.
        EXPECT_EQ(plain.Connections(), c.answering == TARGET ? 0 : 1);
        // Every line of detection is a profile line of its own kind.
        for (const auto& piece : log.Pieces()) {
            // The capture also holds other lines, so those without the detection text are passed
            // over before level and prefix are checked.
            if (piece.text.find("Detect connection for server") == std::string::npos) continue;
            EXPECT_EQ(piece.level, hx::LogProfile);
            EXPECT_NE(piece.text.find("[ConnectionInfoLog] Detect connection for server: 127.0.0.1 : "),
                      std::string::npos);
        }
    }
}

TEST_F(RouteDetectionTest, ARingOfServersIsWalkedUntilOneAnswers) {
    ProbeListener answering;
    const std::int32_t refused = ProbeListener::RefusedPort();
    sl::ServerMap map;
    // The links run 11 to 12 to 13 and back to 11. With 11 and 13 refusing, 12 is the one possible
    // result, in whatever order the members are tried.
    map.emplace(11, RouteEntry(refused, "", 12));
    map.emplace(12, RouteEntry(answering.Port(), "", 13));
    map.emplace(13, RouteEntry(refused, "", 11));
    for (int run = 0; run < 6; ++run) {
        // A new record for each run keeps the verified route of the previous run from being reused
        // in place of a walk.
        CONNECTION_SETTINGS settings = RouteRecord(map);
        // With role 0 and no session id, the server to start from is taken from server_id.
        settings.role = 0;
        settings.session_id.clear();
        settings.server_id = 13;
        hx_test::LogCapture log(hx::LogProfile);
        EXPECT_EQ(Detect(settings, {{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}}), hx::NoError);
        EXPECT_EQ(settings.server_id, 12);
        EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
        // The count covers the whole ring, including the two members that refuse.
        EXPECT_TRUE(log.WaitFor("number of usable servers : 3"));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // A ring of one server tries that one only.
    sl::ServerMap single;
    single.emplace(5, RouteEntry(refused));
    CONNECTION_SETTINGS settings = RouteRecord(single);
    // The session id from RouteRecord is still set and names 2031, which this map lacks. Reaching
    // server 5 shows that role 0 ignores it.
    settings.role = 0;
    settings.server_id = 5;
    hx_test::LogCapture log(hx::LogProfile);
    EXPECT_EQ(Detect(settings, {{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}}),
              hx::sl_NoDirectConnectionPossible);
    EXPECT_TRUE(log.WaitFor("number of usable servers : 1"));
}

TEST_F(RouteDetectionTest, StoredAccessTypesAndModesDecideWhetherProbesOrProxiesAreTried) {
    // The target accepts but never gives the right answer, so a direct route cannot succeed. Each
    // case is then told apart by whether the target was contacted, which proxy was logged and
    // which error came back.
    ProbeListener target("NO");
    sl::ServerMap map;
    map.emplace(2031, RouteEntry(target.Port()));
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    // The three log texts tell the proxy's source: "configured" is the stored one, "found" the
    // environment's, and "routing preferences set" the caller's. An unknown mode such as SOMETHING
    // restricts nothing, so the direct probe runs first and the environment's proxy follows.
    const struct {
        std::uint32_t access;
        std::string mode;
        bool proxyInPreferences;
        int probes;  // connections to the target
        std::string proxyLine;  // "" when no proxy is chosen
        hx::ErrorID result;
    } cases[] = {
        // A stored direct route that fails is not replaced by a proxy route.
        {NETWORK_SETTINGS::DIRECT_PORT_80, "", false, 1, "", hx::sl_NoDirectConnectionPossible},
        {NETWORK_SETTINGS::DIRECT_CONNECTION, "PROXY", true, 0, "", hx::sl_NoDirectConnectionPossible},
        {NETWORK_SETTINGS::ACCESS_UNKNOWN, "NOPROXY", false, 1, "", hx::sl_NoDirectConnectionPossible},
        // A stored proxy route goes to its proxy at once.
        {NETWORK_SETTINGS::PROXY_HTTP_POST, "", false, 0, "configured Proxy - IP:127.0.0.1 Port:1",
         hx::sl_ConnectionRefused},
        // Mode PROXY without a port falls back to the stored proxy, then to
        // the environment's.
        {NETWORK_SETTINGS::PROXY_SSL, "PROXY", false, 0, "configured Proxy - IP:127.0.0.1 Port:1",
         hx::sl_ConnectionRefused},
        {NETWORK_SETTINGS::ACCESS_UNKNOWN, "PROXY", false, 0, "found Proxy - IP:127.0.0.1 Port:1",
         hx::sl_ConnectionRefused},
        {NETWORK_SETTINGS::ACCESS_UNKNOWN, "PROXY", true, 0, "routing preferences set Proxy - IP:127.0.0.1 Port:1",
         hx::sl_ConnectionRefused},
        {NETWORK_SETTINGS::ACCESS_UNKNOWN, "SOMETHING", false, 1, "found Proxy - IP:127.0.0.1 Port:1",
         hx::sl_ConnectionRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.access) + " " + c.mode);
        // One listener serves all the cases and its counter keeps growing, so a case is judged by
        // the difference.
        const int before = target.Connections();
        CONNECTION_SETTINGS settings = RouteRecord(map);
        settings.network_settings.access = c.access;
        // The stored address carries spaces that the expected log lines lack, so detection has to
        // trim it. It is set in each case, yet it is used just where the stored access type is a
        // proxy route.
        settings.network_settings.proxy_addr = " 127.0.0.1 ";
        settings.network_settings.proxy_port = 1;
        RoutePreferences preferences;
        // An empty mode leaves the key out altogether, which is not the same input as a key with
        // empty text.
        if (!c.mode.empty()) preferences[DetectInternetSettings::ROUTING_MODE] = c.mode;
        preferences[DetectInternetSettings::ROUTING_PROXY_ADDRESS] = "127.0.0.1";
        // The address is always given, so the port alone decides whether the preferences name a
        // usable proxy.
        if (c.proxyInPreferences) preferences[DetectInternetSettings::ROUTING_PROXY_PORT] = "1";
        hx_test::LogCapture log(hx::LogProfile);
        EXPECT_EQ(Detect(settings, preferences), c.result);
        EXPECT_EQ(target.Connections() - before, c.probes);
        if (c.proxyLine.empty()) {
            // Find returns -1 when the text is absent. The text searched for is common to all
            // three proxy lines, so this rules out each source at once.
            EXPECT_EQ(log.Find("Proxy - IP:"), -1);
        } else {
            EXPECT_TRUE(log.WaitFor("[ConnectionInfoLog] " + c.proxyLine)) << log.Text();
        }
    }
}

TEST_F(RouteDetectionTest, TheEnvironmentsProxyServesOnlyTargetsNoProxyLeavesOut) {
    ProbeListener target("NO");
    sl::ServerMap map;
    map.emplace(2031, RouteEntry(target.Port()));
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    ::setenv("no_proxy", "localhost,127.0.0.1", 1);
    CONNECTION_SETTINGS settings = RouteRecord(map);
    hx_test::LogCapture log(hx::LogProfile);
    // No mode is set, so proxies were allowed but none applied to 127.0.0.1. That gives a
    // different error from the one NOPROXY leads to.
    EXPECT_EQ(Detect(settings), hx::sl_UnknownNetworkProperties);
    // This check must come before the second detection, because the same capture goes on
    // collecting and will then contain the line.
    EXPECT_EQ(log.Find("found Proxy"), -1);
    ::setenv("no_proxy", "example.org", 1);
    // With the target no longer excluded, the proxy on port 1 is chosen, and its refusal becomes
    // the result.
    EXPECT_EQ(Detect(settings), hx::sl_ConnectionRefused);
    EXPECT_TRUE(log.WaitFor("found Proxy - IP:127.0.0.1 Port:1"));
}

// A resolver that answers nothing until the test lets it go.
hx_test::Gate* g_routeResolverGate = nullptr;
// Blocks in Pass until the test opens the gate, then reports failure. The resolver's signature has
// no room for a context, so the gate is reached through the global pointer.
bool RouteHangingResolver(const std::string&, std::uint32_t&) {
    g_routeResolverGate->Pass();
    return false;
}

TEST_F(RouteDetectionTest, AResolverThatNeverAnswersIsGivenUpAfterThreeSeconds) {
    hx_test::Gate gate;
    // The pointer must be set before the resolver is installed, since the resolver dereferences it
    // without a check.
    g_routeResolverGate = &gate;
    sl::SetHostResolver(&RouteHangingResolver);
    sl::ServerMap map;
    // The entry is built by hand because RouteEntry always uses a numeric address, and this test
    // needs a name that has to be looked up.
    map.emplace(2031, sl::ServerListEntry(0, "gateway.invalid", "", 1, "", sl::ServerListEntry::LOCATION_DEFAULT, 0,
                                          {}, 0, ""));
    CONNECTION_SETTINGS settings = RouteRecord(map);
    hx_test::LogCapture log(hx::LogProfile);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Detect(settings, {{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}}),
              hx::sl_NoDirectConnectionPossible);
    // The resolver is held until the end of the test: detection that waited
    // for it would never return (a hang the suite's bound ends), and the
    // log shows the three seconds ended the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_TRUE(log.WaitFor("[ConnectionInfoLog] Resolver thread did not finish - timeout "));
    // Detection went on with the name.
    EXPECT_EQ(settings.network_settings.target_address, "gateway.invalid");
    EXPECT_TRUE(log.WaitFor("check for direct connection to gateway.invalid : 1"));
    // Lets the blocked resolver call return. This comes last so that the checks above cannot pass
    // thanks to a late answer.
    gate.Open();
}

TEST_F(RouteDetectionTest, WebTargetsAndProxyAddressesAreReducedToTheirHosts) {
    const struct {
        std::string in, url, proxy;
    } cases[] = {
        {"http://example.org/some/page.html", "example.org", "page.html"},
        {"example.org", "example.org", "example.org"},
        {"example.org/x", "example.org", "x"},
        {"https://10.0.0.1:8080", "10.0.0.1:8080", "8080"},
        {"http://proxy.example", "proxy.example", "proxy.example"},
    };
    for (const auto& c : cases) {
        // Both functions change their argument in place, so each gets its own copy of the input.
        std::string url = c.in, proxy = c.in;
        DetectInternetSettings::extractServerFromURL(url);
        DetectInternetSettings::removeProtocol(proxy);
        EXPECT_EQ(url, c.url) << c.in;
        EXPECT_EQ(proxy, c.proxy) << c.in;
    }
}

}  // namespace
