// Route detection through a web proxy that asks for a login: the proxy's
// log-on goes through the application (event 5, the proxy-login handler,
// SessionManagement_SetProxyLoginData). The proxy investigation probes the
// tunnel gateway's "detect.cgi" through the proxy; the gateway stand-in
// (detect_gateway.py) comes with the investigation, and these cases are
// built when it is there.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConferenceSessionFixtures.h"

#ifdef HX_DETECT_GATEWAY

namespace {

using conference_test::ClientProcess;
using conference_test::StandIn;

// Detection through squid with basic authentication (user u, password pr0xyPass)
// in front of the gateway stand-in: the proxy's login goes through the
// application.
class ConferenceProxyLoginTest : public TestPki {
protected:
    void SetUp() override {
        mGateway.reset(new stack_test::PeerProcess({"/usr/bin/python3", HX_DETECT_GATEWAY}));
        mGatewayPort = mGateway->WaitPort("PORT ");
        ASSERT_NE(mGatewayPort, 0u);
        mProxy.reset(new stack_test::Squid({"basic"}, "u", "pr0xyPass"));
        // The set-up as curl sees it: the credentials pass, none do not.
        const std::string url = " http://127.0.0.1:" + std::to_string(mGatewayPort) + "/detect.cgi";
        const std::string proxy = "127.0.0.1:" + std::to_string(mProxy->Port());
        ASSERT_EQ(hx_test::RunCommand("curl -s -m 10 -o /dev/null -w '%{http_code}' -x http://u:pr0xyPass@" + proxy + url), "200");
        ASSERT_EQ(hx_test::RunCommand("curl -s -m 10 -o /dev/null -w '%{http_code}' -x http://" + proxy + url), "407");
        mServer.reset(new StandIn(mDir, "127.0.0.1"));
    }
    // A facade process with the real detection, the gateway's port given.
    std::unique_ptr<ClientProcess> Client() {
        std::unique_ptr<ClientProcess> c(new ClientProcess(
            mServer->ListFile(), {"--realDetection", "--gatewayPort", std::to_string(mGatewayPort), "--enableLog", "4", "31"}));
        EXPECT_TRUE(c->Ready());
        EXPECT_EQ(c->Do("proxyhandler 1"), 0);
        EXPECT_EQ(c->Do("detectproxy 127.0.0.1 " + std::to_string(mProxy->Port())), 0);
        return c;
    }
    std::string ProxyName() const { return "proxy  HTTP Proxy 127.0.0.1 "; }

    hx_test::TempDir mDir;
    std::unique_ptr<stack_test::PeerProcess> mGateway;
    std::uint32_t mGatewayPort = 0;
    std::unique_ptr<stack_test::Squid> mProxy;
    std::unique_ptr<StandIn> mServer;
};

TEST_F(ConferenceProxyLoginTest, RightCredentialsDetectTheRouteThroughTheProxy) {
    std::unique_ptr<ClientProcess> c = Client();
    EXPECT_EQ(c->Wait(ProxyName()), ProxyName() + "- 0") << "the handler's copy names the proxy";
    EXPECT_EQ(c->Event(5), "ffffffff,ffffffff 0");
    EXPECT_EQ(c->Do("proxylogin u pr0xyPass 1"), 0);
    EXPECT_EQ(c->Event(4), "ffffffff,ffffffff 0");
    EXPECT_EQ(c->Ask("last", "last "), "last 0 127.0.0.1 " + std::to_string(mProxy->Port()));
    // Logging everything, no line carries the proxy password.
    EXPECT_NE(c->Seen().find("[ConnectionInfoLog]"), std::string::npos);
    EXPECT_EQ(c->Seen().find("pr0xyPass"), std::string::npos) << c->Seen();
}

TEST_F(ConferenceProxyLoginTest, WrongCredentialsAreAskedForAgainAndARefusalEndsTheDetection) {
    std::unique_ptr<ClientProcess> c = Client();
    EXPECT_EQ(c->Event(5), "ffffffff,ffffffff 0");
    EXPECT_EQ(c->Do("proxylogin u wrong 1"), 0);
    EXPECT_EQ(c->Event(5), "ffffffff,ffffffff 0") << "asked again";
    EXPECT_EQ(c->Do("proxylogin u wrong 0"), 0);
    EXPECT_EQ(c->Event(4), "ffffffff,ffffffff " + std::to_string(static_cast<int>(hx::sl_UserCancelsConnection)));
}

}  // namespace

#endif  // HX_DETECT_GATEWAY
