// The proxy investigation against real proxies (tinyproxy and squid, each
// set-up first answered by the curl command line) in front of HTTP and
// HTTPS gateway stand-ins: the route each kind of proxy leaves, the
// authentication schemes and the user's credentials, a gateway whose
// certificate fails, and no proxy password anywhere but in the record.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "connection_settings/DetectInternetSettings.h"
#include "network/HTTPTunnelLayer.h"
#include "network/HostResolver.h"
#include "LogCapture.h"
#include "../network/PeerProcess.h"
#include "ProbeListener.h"
#include "network/RelayTunnelLayer.h"
#include "TempDir.h"
#include "TestPki.h"
#include "command_line/CommandLineInterface.h"

namespace {

using sl::CONNECTION_SETTINGS;
using sl::DetectInternetSettings;
using sl::NETWORK_SETTINGS;
using stack_test::PeerProcess;
using stack_test::ProbeListener;

// Runs the detection through real proxy processes and checks the network settings it leaves
// behind. The fixture starts a plain and a TLS gateway and points two global ports at them.
// Investigate then offers the detection a server that refuses direct connections, together with
// the address of the proxy under test. When the proxy wants credentials, the detection calls the
// log-on callback, which finds its state through the context pointer and records what it was
// asked. Resolver and gateway ports are shared by the whole process, so TearDown sets them again
// after each test.
const char kInvestigationPassword[] = "Quokka#Secret-42";

// The user's side of the proxy log-on: records each question, answers with
// its credentials or refuses.
struct InvestigationLogon {
    // When false, the question is still counted and recorded, but the arguments stay as they were
    // and the callback reports a refusal.
    bool accept = true;
    std::string login = "alice", password = kInvestigationPassword, domain;
    int calls = 0;
    bool needDomain = false;
    // What the detection handed over at the latest question. A further call overwrites it, so a
    // test that expects several questions sees the last one here.
    std::string proxy, offeredLogin, offeredDomain;

    static bool Answer(const std::string& proxy, std::string& login, std::string& password, std::string& domain,
                       bool needDomain, void* context) {
        // The callback is a plain function pointer, so the object arrives as context. The caller
        // must pass an InvestigationLogon that outlives the detection, as the cast cannot check
        // this.
        InvestigationLogon& self = *static_cast<InvestigationLogon*>(context);
        ++self.calls;
        self.proxy = proxy;
        self.needDomain = needDomain;
        // login and domain carry a suggestion in and the answer out, so they are recorded before
        // the assignments below replace them.
        self.offeredLogin = login;
        self.offeredDomain = domain;
        if (!self.accept) return false;
        login = self.login;
        password = self.password;
        // The domain is handed over only on request. A test can therefore set one and show that it
        // stays out of the record when the scheme does not need it.
        if (needDomain) domain = self.domain;
        return true;
    }
};

// Fails the lookup and leaves the address unwritten, so the outcome does not depend on the name
// service of the machine.
bool InvestigationNoResolver(const std::string&, std::uint32_t&) { return false; }

class ProxyInvestigationTest : public TrustingTestPki {
protected:
    void SetUp() override {
        // SetHostResolver gives back the resolver it replaces; TearDown needs it to undo the
        // change.
        mResolver = sl::SetHostResolver(&InvestigationNoResolver);
        // A proxy configured on the machine would otherwise be open to the detection, besides the
        // one a test starts.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
        // With this certificate the TLS phase passes. A test that wants it to fail calls
        // StartGateways again with another leaf.
        StartGateways("ip");
    }
    void TearDown() override {
        sl::SetHostResolver(mResolver);
        // The ports are global and the children end with the fixture, so a value left here would
        // point later tests at a gateway that is gone.
        sl::HTTPTunnelLayer::g_gatewayPort = 80;
        sl::RelayTunnelLayer::g_tlsGatewayPort = 443;
    }
    // The gateway stand-ins, HTTPS with leaf's certificate.
    void StartGateways(const std::string& leaf) {
        mPlain.reset(new PeerProcess({"/usr/bin/python3", HX_DETECT_GATEWAY}));
        mTls.reset(new PeerProcess({"/usr/bin/python3", HX_DETECT_GATEWAY, "--cert", dir->file(leaf + ".pem"), "--key",
                                    dir->file(leaf + ".key")}));
        // Both globals are set again on each call. A proxy that was given the earlier TLS port no
        // longer fits, so gateways are started before the proxy.
        sl::HTTPTunnelLayer::g_gatewayPort = mPlain->WaitPort("PORT ");
        sl::RelayTunnelLayer::g_tlsGatewayPort = mTls->WaitPort("PORT ");
    }
    // Read at the time of the call, because StartGateways can change the port in the middle of a
    // test.
    std::uint32_t TlsPort() const { return sl::RelayTunnelLayer::g_tlsGatewayPort.load(); }
    // Detection of a session server that only the proxy on port reaches.
    hx::ErrorID Investigate(std::uint32_t port, CONNECTION_SETTINGS& settings, InvestigationLogon* logon,
                            std::uint32_t access = NETWORK_SETTINGS::ACCESS_UNKNOWN) {
        sl::ServerMap map;
        // The single server sits on a port where nothing listens, so a direct connection to it is
        // refused and cannot hide what the proxy does.
        map.emplace(2031, sl::ServerListEntry(0, "127.0.0.1", "127.0.0.1", ProbeListener::RefusedPort(), "",
                                              sl::ServerListEntry::LOCATION_DEFAULT, 0, {}, 0, ""));
        settings.target_kind = CONNECTION_SETTINGS::TARGET_SESSION_ID;
        settings.role = 2;
        settings.session_id = "02551478";
        settings.server_map = std::make_shared<sl::ServerMap>(map);
        // The access type as if stored by an earlier detection. It decides which error comes back
        // when no phase passes.
        settings.network_settings.access = access;
        DetectInternetSettings detector;
        // Callback and context go together: without a logon both are null, which stands for a
        // program that has no way to ask the user.
        return detector.Detect_new(logon ? &InvestigationLogon::Answer : nullptr, logon, settings,
                                   {{DetectInternetSettings::ROUTING_MODE, "PROXY"},
                                    {DetectInternetSettings::ROUTING_PROXY_ADDRESS, "127.0.0.1"},
                                    {DetectInternetSettings::ROUTING_PROXY_PORT, std::to_string(port)}});
    }
    std::unique_ptr<PeerProcess> mPlain, mTls;
    sl::HostResolver mResolver = nullptr;
};

// The phases build on one another: GET, then POST, then CONNECT with TLS. Denying CONNECT leaves
// PROXY_HTTP_POST, denying POST as well leaves PROXY_HTTP_GET, and denying nothing leaves
// PROXY_SSL.
TEST_F(ProxyInvestigationTest, EachKindOfProxyLeavesTheRouteOfTheLastPhaseThatPassed) {
    struct Case {
        std::string name;
        std::vector<std::string> deny;
        std::uint32_t access;  // the stored access type
        // With everything denied, the error depends on the stored access type:
        // sl_UnknownNetworkProperties when there was none, sl_WrongNetworkSettings when a route
        // was known. That route then stays in the record, but not as verified.
        hx::ErrorID result;
        std::uint32_t route;
    };
    const Case cases[] = {
        {"squid passing all", {}, NETWORK_SETTINGS::ACCESS_UNKNOWN, hx::NoError, NETWORK_SETTINGS::PROXY_SSL},
        {"squid denying CONNECT", {"CONNECT"}, NETWORK_SETTINGS::ACCESS_UNKNOWN, hx::NoError,
         NETWORK_SETTINGS::PROXY_HTTP_POST},
        {"squid denying POST and CONNECT", {"POST", "CONNECT"}, NETWORK_SETTINGS::ACCESS_UNKNOWN, hx::NoError,
         NETWORK_SETTINGS::PROXY_HTTP_GET},
        {"squid denying everything", {"GET", "POST", "CONNECT"}, NETWORK_SETTINGS::ACCESS_UNKNOWN,
         hx::sl_UnknownNetworkProperties, NETWORK_SETTINGS::ACCESS_UNKNOWN},
        {"squid denying everything, route known", {"GET", "POST", "CONNECT"}, NETWORK_SETTINGS::PROXY_SSL,
         hx::sl_WrongNetworkSettings, NETWORK_SETTINGS::PROXY_SSL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new squid for each case, without authentication; the methods in deny are what set the
        // cases apart.
        stack_test::Squid squid({}, "", "", c.deny);
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(squid.Port(), settings, nullptr, c.access), c.result);
        const NETWORK_SETTINGS& route = settings.network_settings;
        EXPECT_EQ(route.access, c.route);
        EXPECT_EQ(route.verified, c.result == hx::NoError);
        if (c.result == hx::NoError) {
            EXPECT_EQ(route.proxy_addr, "127.0.0.1");
            EXPECT_EQ(route.proxy_port, squid.Port());
            // The proxy never asked for credentials, so no authentication type is recorded.
            EXPECT_EQ(route.auth_type, 0);
        }
    }
    {
        SCOPED_TRACE("tinyproxy");
        stack_test::Tinyproxy tinyproxy(TlsPort());
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(tinyproxy.Port(), settings, nullptr), hx::NoError);
        EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::PROXY_SSL);
        // The gateway saw the three phases' requests.
        EXPECT_NE(mPlain->WaitLine("REQUEST GET /detect.cgi 0"), "");
        EXPECT_NE(mPlain->WaitLine("REQUEST POST /detect.cgi 100"), "");
        // The last request is looked for at the TLS gateway, the first two at the plain one. This
        // shows that the tunnel led to the gateway and not merely that the proxy agreed to open
        // it.
        EXPECT_NE(mTls->WaitLine("REQUEST GET /detect.cgi 0"), "");
    }
    {
        SCOPED_TRACE("a port that refuses");
        hx_test::LogCapture log(hx::LogProfile);
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(static_cast<std::uint32_t>(ProbeListener::RefusedPort()), settings, nullptr),
                  hx::sl_ConnectionRefused);
        // 7 is curl's code for a failed connect.
        EXPECT_TRUE(log.WaitFor("Curl perform error: 7 - "));
        // A single verification URL shows that the detection stops at the refused port and does
        // not try the other phases against it.
        EXPECT_EQ(log.Count("Verification-Url: "), 1);
    }
}

TEST_F(ProxyInvestigationTest, ACONNECTToAGatewayWithABadCertificateFailsThatPhaseOnly) {
    for (const std::string leaf : {"othername", "foreign"}) {
        SCOPED_TRACE(leaf);
        // Replaces the gateways from SetUp. It has to come before the proxy is created, as
        // TlsPort() gives the new port only afterwards.
        StartGateways(leaf);
        stack_test::Tinyproxy tinyproxy(TlsPort());
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(tinyproxy.Port(), settings, nullptr), hx::NoError);
        // The GET and POST phases use the plain gateway and still pass, so the result is the route
        // one step below PROXY_SSL and the detection succeeds.
        EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::PROXY_HTTP_POST);
    }
}

TEST_F(ProxyInvestigationTest, BasicAuthenticationAsksTheUserAfterEmptyCredentialsFailed) {
    // Opened before the proxy starts and kept past the block, so that the search for the password
    // covers the whole detection.
    hx_test::LogCapture log(hx::LogVerbose);
    {
        stack_test::Squid squid({"basic"}, "alice", kInvestigationPassword);
        InvestigationLogon logon;
        // Set on purpose although basic needs no domain: the empty proxy_domain checked below
        // shows that it was not asked for.
        logon.domain = "DOM";
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(squid.Port(), settings, &logon), hx::NoError);
        const NETWORK_SETTINGS& route = settings.network_settings;
        EXPECT_EQ(route.access, NETWORK_SETTINGS::PROXY_SSL);
        EXPECT_EQ(route.auth_type, NETWORK_SETTINGS::AUTH_BASIC);
        EXPECT_EQ(route.auth_schemes, std::vector<std::string>{"basic"});
        EXPECT_EQ(logon.calls, 1);
        EXPECT_FALSE(logon.needDomain);
        EXPECT_EQ(logon.offeredDomain, "");
        // The text begins with a space, which is part of what the callback receives.
        EXPECT_EQ(logon.proxy, " HTTP Proxy 127.0.0.1");
        EXPECT_EQ(route.proxy_login, "alice");
        EXPECT_EQ(route.proxy_passwd, kInvestigationPassword);
        EXPECT_EQ(route.proxy_domain, "");
        // The password is in the record and nowhere else.
        EXPECT_EQ(route.proxy_info.find(kInvestigationPassword), std::string::npos);
        // Two requests go with one question: the first is met with empty credentials, and only
        // after the second is the user asked.
        EXPECT_TRUE(log.WaitForCount("Received proxy authentification request.", 2));
        EXPECT_EQ(log.Count("Received proxy authentification request."), 2);
    }
    EXPECT_EQ(log.Text().find(kInvestigationPassword), std::string::npos);
    {
        // tinyproxy answers empty or wrong proxy credentials with 401, not
        // 407: that is no authentication request, so the user is never
        // asked and every phase fails.
        stack_test::Tinyproxy tinyproxy(TlsPort(), "alice", "Quokka-Secret-42");
        InvestigationLogon logon;
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(tinyproxy.Port(), settings, &logon), hx::sl_UnknownNetworkProperties);
        // The type comes from the proxy's first answer and stays in the record although the
        // detection fails.
        EXPECT_EQ(settings.network_settings.auth_type, NETWORK_SETTINGS::AUTH_BASIC);
        EXPECT_EQ(logon.calls, 0);
    }
}

TEST_F(ProxyInvestigationTest, TheSchemesTheProxyOffersChooseTheAuthenticationType) {
    {
        SCOPED_TRACE("basic and digest");
        stack_test::Squid squid({"basic", "digest"}, "alice", kInvestigationPassword);
        InvestigationLogon logon;
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(squid.Port(), settings, &logon), hx::NoError);
        // Both schemes are offered and digest is taken, while auth_schemes keeps the whole offer.
        EXPECT_EQ(settings.network_settings.auth_type, NETWORK_SETTINGS::AUTH_DIGEST);
        EXPECT_EQ(settings.network_settings.auth_schemes, (std::vector<std::string>{"basic", "digest"}));
        EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::PROXY_SSL);
        EXPECT_EQ(logon.calls, 1);
        EXPECT_FALSE(logon.needDomain);
    }
    {
        // The first answer offers NTLM and the request with empty
        // credentials is refused too: then the user is asked, with the
        // domain, and the log-on goes as DOM\login.
        SCOPED_TRACE("ntlm");
        stack_test::Squid squid({"ntlm-named"}, "", "");
        hx_test::LogCapture log(hx::LogProfile);
        InvestigationLogon logon;
        logon.domain = "DOM";
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(squid.Port(), settings, &logon), hx::NoError);
        EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::PROXY_SSL);
        EXPECT_EQ(settings.network_settings.auth_type, NETWORK_SETTINGS::AUTH_NTLM);
        EXPECT_EQ(settings.network_settings.auth_schemes, std::vector<std::string>{"ntlm"});
        // Unlike with basic, the domain is part of the log-on here, so it is stored with the
        // settings.
        EXPECT_EQ(settings.network_settings.proxy_domain, "DOM");
        EXPECT_EQ(logon.calls, 1);
        EXPECT_TRUE(logon.needDomain);
        EXPECT_TRUE(log.WaitForCount("found NTLM authentication method", 2));
        const std::string users = squid.NtlmUsers();
        // A log-on is listed as domain, backslash, user and line feed. With domain and user empty
        // this leaves "\" and the line feed, and rfind from position 0 matches only at the start
        // of the list.
        EXPECT_EQ(users.rfind("\\\n", 0), 0u) << users;  // the empty log-on first
        EXPECT_NE(users.find("DOM\\alice\n"), std::string::npos) << users;
    }
    {
        // squid's own fake helper takes the empty log-on.
        stack_test::Squid squid({"ntlm"}, "", "");
        // Ready to answer, so the zero calls below show that the user was not needed, not that
        // nobody could be asked.
        InvestigationLogon logon;
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(squid.Port(), settings, &logon), hx::NoError);
        EXPECT_EQ(settings.network_settings.auth_type, NETWORK_SETTINGS::AUTH_NTLM_NO_CREDENTIALS);
        EXPECT_EQ(logon.calls, 0);
    }
    {
        SCOPED_TRACE("negotiate only");
        stack_test::Squid squid({"negotiate"}, "", "");
        InvestigationLogon logon;
        CONNECTION_SETTINGS settings;
        // A leftover from an earlier proxy. The detection must clear it even though it ends in an
        // error.
        settings.network_settings.proxy_domain = "DOM";
        EXPECT_EQ(Investigate(squid.Port(), settings, &logon), hx::sl_UnsupportedProxyAuthType);
        EXPECT_EQ(settings.network_settings.auth_type, NETWORK_SETTINGS::AUTH_NEGOTIATE);
        EXPECT_EQ(settings.network_settings.proxy_domain, "");
        // The scheme squid is set up with as negotiate is recorded under the name kerberos.
        EXPECT_EQ(settings.network_settings.auth_schemes, std::vector<std::string>{"kerberos"});
        EXPECT_EQ(logon.calls, 0);
    }
}

TEST_F(ProxyInvestigationTest, ARefusalOrAMissingLogonEndsTheDetection) {
    stack_test::Squid squid({"basic"}, "alice", kInvestigationPassword);
    // A user who refuses and a missing callback must give the same result and the same record;
    // only the number of calls differs.
    for (bool installed : {true, false}) {
        InvestigationLogon logon;
        logon.accept = false;
        CONNECTION_SETTINGS settings;
        EXPECT_EQ(Investigate(squid.Port(), settings, installed ? &logon : nullptr),
                  hx::sl_UserCancelsConnection);
        EXPECT_EQ(settings.network_settings.userSays, 1);
        EXPECT_FALSE(settings.network_settings.verified);
        EXPECT_EQ(logon.calls, installed ? 1 : 0);
    }
    // Wrong credentials: the user is asked again.
    InvestigationLogon wrong;
    wrong.password = "wrong";
    struct Twice {
        static bool Answer(const std::string& proxy, std::string& login, std::string& password, std::string& domain,
                           bool needDomain, void* context) {
            // calls is read before Answer raises it. At the first question it is 0 and the wrong
            // password goes out; at the second it is 1, so the right one is put in place first.
            InvestigationLogon& self = *static_cast<InvestigationLogon*>(context);
            if (self.calls == 1) self.password = kInvestigationPassword;
            return InvestigationLogon::Answer(proxy, login, password, domain, needDomain, context);
        }
    };
    // Investigate always passes InvestigationLogon::Answer, so the detection with the other
    // callback is set up by hand here.
    CONNECTION_SETTINGS settings;
    sl::ServerMap map;
    map.emplace(2031, sl::ServerListEntry(0, "127.0.0.1", "127.0.0.1", ProbeListener::RefusedPort(), "",
                                          sl::ServerListEntry::LOCATION_DEFAULT, 0, {}, 0, ""));
    settings.role = 2;
    settings.session_id = "02551478";
    settings.server_map = std::make_shared<sl::ServerMap>(map);
    DetectInternetSettings detector;
    EXPECT_EQ(detector.Detect_new(&Twice::Answer, &wrong, settings,
                                  {{DetectInternetSettings::ROUTING_MODE, "PROXY"},
                                   {DetectInternetSettings::ROUTING_PROXY_ADDRESS, "127.0.0.1"},
                                   {DetectInternetSettings::ROUTING_PROXY_PORT, std::to_string(squid.Port())}}),
              hx::NoError);
    // One question for the wrong password and one for the right one; a third would mean that good
    // credentials were not taken.
    EXPECT_EQ(wrong.calls, 2);
    EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::PROXY_SSL);

    // A log-on that keeps answering with credentials the proxy refuses does
    // not keep the detection going for ever.
    InvestigationLogon stubborn;
    stubborn.password = "wrong";
    CONNECTION_SETTINGS endless;
    EXPECT_EQ(Investigate(squid.Port(), endless, &stubborn), hx::sl_UnknownNetworkProperties);
    EXPECT_GT(stubborn.calls, 1);
    // The bounds leave the exact limit open: a wrong password must lead to at least one further
    // question, and the detection must give up after ten at the latest.
    EXPECT_LE(stubborn.calls, 10);
}

TEST_F(ProxyInvestigationTest, TheEnvironmentsProxyHandsItsCredentialsToTheLogon) {
    stack_test::Squid squid({"basic"}, "alice", kInvestigationPassword);
    ::setenv("HTTP_PROXY", ("http://bob:pw@127.0.0.1:" + std::to_string(squid.Port())).c_str(), 1);
    sl::ServerMap map;
    map.emplace(2031, sl::ServerListEntry(0, "127.0.0.1", "127.0.0.1", ProbeListener::RefusedPort(), "",
                                          sl::ServerListEntry::LOCATION_DEFAULT, 0, {}, 0, ""));
    // Kept for the comparison after the detection, which must leave the global port as it was.
    const std::uint32_t tls = TlsPort();
    // No direct route: the probes' gateway ports refuse.
    sl::RelayTunnelLayer::g_plainGatewayPort = static_cast<std::uint32_t>(ProbeListener::RefusedPort());
    CONNECTION_SETTINGS settings;
    settings.role = 2;
    settings.session_id = "02551478";
    settings.server_map = std::make_shared<sl::ServerMap>(map);
    // Answers as alice, the account squid knows. The bob:pw from the variable is a suggestion for
    // the log-on and would not pass the proxy.
    InvestigationLogon logon;
    // The options are empty this time, so the proxy has to be found through HTTP_PROXY and not
    // through a routing mode given by the caller.
    DetectInternetSettings detector;
    // The TLS probe goes to the gateway stand-in, which answers no relay.
    EXPECT_EQ(detector.Detect_new(&InvestigationLogon::Answer, &logon, settings, {}), hx::NoError);
    // TearDown resets the other two gateway ports but not this one, so the test does it itself.
    sl::RelayTunnelLayer::g_plainGatewayPort = 80;
    EXPECT_EQ(sl::RelayTunnelLayer::g_tlsGatewayPort.load(), tls);
    EXPECT_EQ(logon.calls, 1);
    // The login from the proxy URL reaches the callback as the suggestion, which shows that the
    // variable was read.
    EXPECT_EQ(logon.offeredLogin, "bob");
    EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::PROXY_SSL);
    ::unsetenv("HTTP_PROXY");
}

// The squid fixture's basic account is made with a Debian tool: a Python
// without its crypt module (newer ones drop it) changes nothing.
TEST_F(ProxyInvestigationTest, TheSquidFixturesBasicAccountNeedsNoPythonCrypt) {
    hx_test::TempDir shadow;
    // Python searches PYTHONPATH before its standard library, so this file takes the place of the
    // real crypt module and makes its import fail.
    std::ofstream(shadow.file("crypt.py")) << "raise ImportError('no crypt here')\n";
    const char* kept = ::getenv("PYTHONPATH");
    // Copied, because setenv may invalidate the pointer from getenv. Whether kept is null still
    // tells an unset variable from an empty one.
    const std::string before = kept ? kept : "";
    ::setenv("PYTHONPATH", shadow.path().c_str(), 1);
    // Created while the changed path is in force, since the fixture's child processes inherit the
    // environment. The path is put back right after, so the curl commands run without it.
    stack_test::Squid squid({"basic"}, "alice", kInvestigationPassword);
    if (kept)
        ::setenv("PYTHONPATH", before.c_str(), 1);
    else
        ::unsetenv("PYTHONPATH");
    // 407 asks for credentials; any other answer means squid took them.
    auto answer = [&](const std::string& password) {
        // curl prints just the status code, and the time limit keeps a hanging proxy from blocking
        // the test. The target lies behind the proxy, so its own answer does not matter here.
        return hx_test::RunCommand("curl -s -m 10 -o /dev/null -w '%{http_code}' -x 127.0.0.1:" +
                                   std::to_string(squid.Port()) + " -U " + hx_test::ShellQuote("alice:" + password) +
                                   " http://127.0.0.1:1/ 2>/dev/null");
    };
    EXPECT_EQ(answer("wrong"), "407");
    const std::string right = answer(kInvestigationPassword);
    EXPECT_NE(right, "407");
    // curl prints 000 when it received no HTTP answer. Without this check a proxy that is not
    // running would pass as one that accepted the password.
    EXPECT_NE(right, "000");
}

// The proxy information: header pieces recorded once per process, so this
// suite runs alone in its process.
class ProxyInformationTest : public ProxyInvestigationTest {};

// The order of the two runs matters: the first takes up the Via line, and the second, through the
// same proxy, must succeed without recording it again.
TEST_F(ProxyInformationTest, TheFirstViaLineOfTheProcessIsRecordedOnce) {
    stack_test::Tinyproxy tinyproxy(TlsPort());
    CONNECTION_SETTINGS first, second;
    EXPECT_EQ(Investigate(tinyproxy.Port(), first, nullptr), hx::NoError);
    // A reference into the first record; the second detection writes to a different one.
    const std::string& info = first.network_settings.proxy_info;
    EXPECT_EQ(info.rfind("ProxyInfo: ", 0), 0u) << info;
    EXPECT_NE(info.find("Via: "), std::string::npos) << info;
    // A recorded piece ends with this separator, so the text closes with it even after the last
    // piece.
    EXPECT_EQ(info.substr(info.size() - 3), " , ") << info;
    EXPECT_EQ(Investigate(tinyproxy.Port(), second, nullptr), hx::NoError);
    EXPECT_EQ(second.network_settings.proxy_info.find("Via"), std::string::npos) << second.network_settings.proxy_info;

}

}  // namespace
