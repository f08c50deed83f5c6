// Whole stacks from the factories meeting through the scripted session
// server's relay on 127.0.0.1: an advisor that listens by logging in and a
// client of its session; and a listener whose children the server drives
// through the registration (role 4) and per-client (role 5) server sides,
// the second checking the client's password against the policy the first
// set. Packets of two service ids cross each way.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "layers/AuthenticationLayer.h"
#include "ByteLists.h"
#include "connection_settings/DetectInternetSettings.h"
#include "layers/EncryptionLayer.h"
#include "network/HTTPTunnelLayer.h"
#include "MuxFixtures.h"
#include "layers/NegotiationLayer.h"
#include "network/NetworkLayer.h"
#include "../network/PeerProcess.h"
#include "network/RelayTunnelLayer.h"
#include "command_line/CommandLineInterface.h"
#include "layers/QoSLayer.h"
#include "SessionServerProcess.h"
#include "stack/StackFactories.h"
#include "../stack/StackFixtures.h"
#include "TestPki.h"
#include "io/Path.h"

namespace {

using namespace stack_test;
using hx::smart_ptr::Ptr;


constexpr std::uint16_t kServices[] = {0x111, 0x222};

// The chain of Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS.
typedef sl::BottomStack<sl::UrpMuxerLayer<sl::QoSLayer<
    sl::NegotiationLayer<sl::EncryptionLayer<sl::AuthenticationLayer<sl::TcpIpDirectLayer_w_Select>>>>>>
    SelectStack;

// One end of a session: a sink and a source for each service id, attached
// to a connected stack.
struct End {
    explicit End(const Ptr<sl::ControlConnector>& s) : stack(s) {
        for (std::size_t i = 0; i < 2; ++i) {
            stack->GetTopSourceConnector()->ConnectSink(kServices[i], sinks[i]);
            source.ConnectSink(kServices[i], *stack->GetTopSinkConnector());
        }
    }
    ~End() {
        for (std::size_t i = 0; i < 2; ++i) {
            source.DisconnectSink(kServices[i], *stack->GetTopSinkConnector());
            stack->GetTopSourceConnector()->DisconnectSink(kServices[i], sinks[i]);
        }
    }
    void Send(std::size_t service, const std::string& data) {
        sl::SerialScatterGatherPtr p = Packet(kServices[service], data);
        source.GetWriteEvent(kServices[service])(p);
    }
    Ptr<sl::ControlConnector> stack;
    RecordingSink sinks[2];
    PlainSource source;
};

// Sends two packets per service id each way and checks that each sink got
// exactly the packets of its id, in order.
void ExchangePackets(End& a, End& b, const std::string& tag) {
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string suffix = tag + ":" + std::to_string(i) + ":" + std::to_string(round);
            a.Send(i, "a>" + suffix);
            b.Send(i, "b>" + suffix + std::string(3000 * i, 'x'));
        }
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(b.sinks[i].WaitFor(2));
        ASSERT_TRUE(a.sinks[i].WaitFor(2));
        const std::string suffix = tag + ":" + std::to_string(i) + ":";
        EXPECT_EQ(b.sinks[i].Data(), (std::vector<std::string>{"a>" + suffix + "0", "a>" + suffix + "1"}));
        EXPECT_EQ(a.sinks[i].Data(), (std::vector<std::string>{"b>" + suffix + "0" + std::string(3000 * i, 'x'),
                                                               "b>" + suffix + "1" + std::string(3000 * i, 'x')}));
        for (const Received& r : b.sinks[i].Got()) EXPECT_EQ(r.serviceId, kServices[i]);
    }
}

// The option value of name in option text; empty when absent.
std::string OptionValue(const std::string& text, const std::string& name) {
    const std::string key = "--" + name + " \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
}

struct Password {
    static bool Answer(const std::string&, std::string& password, void* self) {
        password = *static_cast<std::string*>(self);
        return true;
    }
};

class SessionRelayTest : public TestPki {
protected:
    void SetUp() override {
        sl::StackLock::EnableOrderCheck(true);
        mViolations = sl::StackLock::OrderViolations();
        // The certificate files of the client and the advisor go nowhere.
        hx::io::Path::mTempDirectory = "/nonexistent-hx-relay";
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        EXPECT_EQ(sl::StackLock::OrderViolations(), mViolations) << "stack locks taken out of order";
    }
    // Settings towards port that trust the relay's certificate by its key.
    sl::CONNECTION_SETTINGS Settings(std::uint32_t port, std::uint32_t role) {
        sl::CONNECTION_SETTINGS s;
        s.role = role;
        s.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
        s.network_settings.target_address = "127.0.0.1";
        s.network_settings.target_port = port;
        s.server_id = 1;
        sl::ServerListEntry server;
        server.mPublicKey = publicKeyDer("good");
        s.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, server}});
        return s;
    }
    // A client of session id through port, connected; answers a password
    // request with password.
    Ptr<sl::ControlConnector> ConnectClient(std::uint32_t port, const std::string& id, std::string* password) {
        Ptr<sl::ControlConnector> client(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
        SignalRecorder rec;
        rec.Attach(*client);
        sl::CONNECTION_SETTINGS c = Settings(port, 2);
        c.session_id = id;
        c.session_key_callback = {&Password::Answer, password};
        EXPECT_EQ(client->Connect(c), hx::NoError);
        EXPECT_TRUE(rec.WaitConnects(1));
        EXPECT_EQ(rec.Connects(), std::vector<ErrorID>{hx::NoError});
        return client;
    }

    // An advisor's stack, logged in at the relay to listen for its session.
    struct Advisor {
        Ptr<sl::ControlConnector> stack{sl::Create_AUTH_TUNNEL_STACK_W_QOS()};
        AcceptRecorder listens;
        SignalRecorder rec;
        std::string text;  // the listen address
    };
    // Logs advisor in at the relay on port with password and waits until it listens.
    void StartAdvisor(Advisor& advisor, std::uint32_t port, const std::string& password) {
        advisor.stack->mListenSignal.connect(&advisor.listens, &AcceptRecorder::OnListen);
        advisor.rec.Attach(*advisor.stack);
        sl::CONNECTION_SETTINGS a = Settings(port, 0);
        a.passwd = password;
        ASSERT_EQ(advisor.stack->Listen(a, 1), hx::NoError);
        ASSERT_TRUE(advisor.listens.WaitListens(1));
        ASSERT_EQ(advisor.listens.Listens()[0], hx::NoError);
        advisor.stack->GetListenAddress(advisor.text);
    }

    long mViolations = 0;
};

TEST_F(SessionRelayTest, AnAdvisorAndAClientOfItsSessionMeetThroughTheRelay) {
    SessionServer server(SessionServer::Relay{2, ""});
    ASSERT_NE(server.Port(), 0u);
    std::string password = "Open Sesame";
    Advisor logged;
    StartAdvisor(logged, server.Port(), password);
    Ptr<sl::ControlConnector>& advisor = logged.stack;
    SignalRecorder& advisorRec = logged.rec;
    const std::string& text = logged.text;
    const std::string id = OptionValue(text, "SessionId");
    ASSERT_EQ(id.size(), 8u) << text;
    EXPECT_EQ(OptionValue(text, "serverName"), "relay");

    Ptr<sl::ControlConnector> client = ConnectClient(server.Port(), id, &password);
    ASSERT_TRUE(advisorRec.WaitConnects(1));
    EXPECT_EQ(advisorRec.Connects(), std::vector<ErrorID>{hx::NoError});
    EXPECT_TRUE(advisor->IsConnected());
    {
        End owner(advisor), guest(client);
        ExchangePackets(owner, guest, "session");
    }
    SignalRecorder advisorCloses;
    advisorCloses.Attach(*advisor);
    EXPECT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_TRUE(advisorCloses.WaitCloses(1)) << "the relay hangs up on the advisor too";

    EXPECT_EQ(server.Get("advisor_session"), id) << server.Dump();
    EXPECT_EQ(server.Get("client_session"), id);
    EXPECT_EQ(server.Get("client_password_ok"), "1");
    EXPECT_EQ(server.Get("advisor_login_length"), "46");
    EXPECT_EQ(server.All("advisor_error").size() + server.All("client_error").size(), 0u) << server.Dump();
}

// The client's stack reaches the session server through the relay gateway
// stand-ins: plain (access 2), TLS (access 1) and TLS over tinyproxy's
// CONNECT (access 5); the advisor connects directly.
TEST_F(SessionRelayTest, AClientReachesItsAdvisorThroughTheRelayGateway) {
    const std::string option = " --serverCAFile \"" + dir->file("testca.pem") + "\" ";
    hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
    for (const std::int32_t access : {sl::NETWORK_SETTINGS::DIRECT_PORT_80, sl::NETWORK_SETTINGS::DIRECT_PORT_443,
                                      sl::NETWORK_SETTINGS::PROXY_SSL}) {
        SCOPED_TRACE("access " + std::to_string(access));
        SessionServer server(SessionServer::Relay{2, ""});
        ASSERT_NE(server.Port(), 0u);
        std::vector<std::string> gatewayArgs = {"/usr/bin/python3", HX_RELAY_GATEWAY, "--relay-to",
                                                std::to_string(server.Port())};
        const bool tls = access != sl::NETWORK_SETTINGS::DIRECT_PORT_80;
        // Through the proxy the gateway is named by its address.
        const std::string leaf = access == sl::NETWORK_SETTINGS::PROXY_SSL ? "ip" : "good";
        if (tls)
            gatewayArgs.insert(gatewayArgs.end(), {"--cert", dir->file(leaf + ".pem"), "--key", dir->file(leaf + ".key")});
        PeerProcess gateway(gatewayArgs);
        const std::uint32_t gatewayPort = gateway.WaitPort("PORT ");
        (tls ? sl::RelayTunnelLayer::g_tlsGatewayPort : sl::RelayTunnelLayer::g_plainGatewayPort) = gatewayPort;
        std::unique_ptr<Tinyproxy> proxy;
        if (access == sl::NETWORK_SETTINGS::PROXY_SSL) proxy.reset(new Tinyproxy(gatewayPort));

        std::string password = "Open Sesame";
        Advisor logged;
        StartAdvisor(logged, server.Port(), password);
        Ptr<sl::ControlConnector>& advisor = logged.stack;
        SignalRecorder& advisorRec = logged.rec;
        const std::string id = OptionValue(logged.text, "SessionId");

        Ptr<sl::ControlConnector> client(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
        SignalRecorder rec;
        rec.Attach(*client);
        sl::CONNECTION_SETTINGS c = Settings(server.Port(), 2);
        c.session_id = id;
        c.session_key_callback = {&Password::Answer, &password};
        c.network_settings.access = access;
        c.network_settings.tunnel_gw_address = access == sl::NETWORK_SETTINGS::PROXY_SSL ? "127.0.0.1" : "localhost";
        if (proxy) {
            c.network_settings.proxy_addr = "127.0.0.1";
            c.network_settings.proxy_port = proxy->Port();
        }
        ASSERT_EQ(client->Connect(c), hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(1));
        ASSERT_EQ(rec.Connects(), std::vector<ErrorID>{hx::NoError});
        EXPECT_EQ(gateway.WaitLine("REQUEST "),
                  "REQUEST " + hx_test::HexText("CONNECT 1 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n"));
        ASSERT_TRUE(advisorRec.WaitConnects(1));
        {
            End owner(advisor), guest(client);
            ExchangePackets(owner, guest, "gateway");
        }
        EXPECT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
        EXPECT_EQ(server.Get("client_session"), id) << server.Dump();
        advisor->Close(hx::sl_UserCancelsConnection);
    }
    sl::RelayTunnelLayer::g_tlsGatewayPort = 443;
    sl::RelayTunnelLayer::g_plainGatewayPort = 80;
}

// The client's stack reaches the session server through tinyproxy and the
// HTTP tunnel-gateway stand-in (access 4), twice: each connect of the same
// stack selects a new tunnel.
TEST_F(SessionRelayTest, AClientReachesItsAdvisorThroughTheHttpTunnelAndAgainAfterAReconnect) {
    typedef sl::BottomStack<sl::UrpMuxerLayer<sl::QoSLayer<
        sl::NegotiationLayer<sl::EncryptionLayer<sl::AuthenticationLayer<sl::NetworkLayer>>>>>>
        TunnelStack;
    SessionServer server(SessionServer::Relay{4, ""});
    ASSERT_NE(server.Port(), 0u);
    PeerProcess gateway({"/usr/bin/python3", HX_HTTP_GATEWAY, "--relay"});
    sl::HTTPTunnelLayer::g_gatewayPort = gateway.WaitPort("PORT ");
    Tinyproxy proxy(sl::HTTPTunnelLayer::g_gatewayPort);

    Ptr<sl::ControlConnector> client(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
    SignalRecorder rec;
    rec.Attach(*client);
    hx::smart_ptr::Ptr<sl::NetworkLayerInterface> before;
    for (std::size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string password = "Open Sesame";
        Advisor logged;
        StartAdvisor(logged, server.Port(), password);
        const std::string id = OptionValue(logged.text, "SessionId");
        sl::CONNECTION_SETTINGS c = Settings(server.Port(), 2);
        c.session_id = id;
        c.session_key_callback = {&Password::Answer, &password};
        c.network_settings.access = sl::NETWORK_SETTINGS::PROXY_HTTP_POST;
        c.network_settings.tunnel_gw_address = "127.0.0.1";
        c.network_settings.proxy_addr = "127.0.0.1";
        c.network_settings.proxy_port = proxy.Port();
        ASSERT_EQ(client->Connect(c), hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(round + 1));
        ASSERT_EQ(rec.Connects()[round], hx::NoError);
        const hx::smart_ptr::Ptr<sl::NetworkLayerInterface> tunnel =
            static_cast<sl::NetworkLayer&>(static_cast<TunnelStack&>(*client).GetLayerChain()).Transport();
        ASSERT_TRUE(dynamic_cast<sl::HTTPTunnelLayer*>(tunnel.get()));
        EXPECT_NE(tunnel.get(), before.get()) << "the reconnect kept the old tunnel";
        before = tunnel;
        ASSERT_TRUE(logged.rec.WaitConnects(1));
        {
            End owner(logged.stack), guest(client);
            ExchangePackets(owner, guest, "http" + std::to_string(round));
        }
        EXPECT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
        ASSERT_TRUE(rec.WaitCloses(round + 1));
        logged.stack->Close(hx::sl_UserCancelsConnection);
    }
    EXPECT_EQ(server.All("client_session").size(), 2u) << server.Dump();
    EXPECT_EQ(server.All("advisor_error").size() + server.All("client_error").size(), 0u) << server.Dump();
    sl::HTTPTunnelLayer::g_gatewayPort = 80;
}

// A relay reports a failed inner connect as closed and a failed proxy
// CONNECT as connected; the stack ends its connect once with the error
// either way.
TEST_F(SessionRelayTest, ARelayThatCannotReachItsGatewayEndsTheStacksConnectOnce) {
    const std::uint32_t nobody = sl::detail::TcpTransport::GetFreePort();
    // A route that must not win is refused at once (nobody listens on its
    // port), so a long probe wait costs nothing here; the 3.2 s the product
    // allows could be overrun by a Python peer on a busy machine, and a later
    // route would win.
    struct ProbeWait {
        const long kept = sl::DetectInternetSettings::kProbeWaitUs.exchange(60000000);
        ~ProbeWait() { sl::DetectInternetSettings::kProbeWaitUs = kept; }
    } probeWait;
    const struct {
        std::int32_t access;
        bool proxy;
        ErrorID error;
    } cases[] = {
        {sl::NETWORK_SETTINGS::DIRECT_PORT_80, false, static_cast<ErrorID>(ECONNREFUSED)},
        {sl::NETWORK_SETTINGS::PROXY_SSL, true, hx::sl_ConnectionRefused},
    };
    sl::RelayTunnelLayer::g_plainGatewayPort = nobody;
    for (const auto& c : cases) {
        SCOPED_TRACE("access " + std::to_string(c.access));
        Ptr<sl::ControlConnector> client(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
        SignalRecorder rec;
        rec.Attach(*client);
        sl::CONNECTION_SETTINGS s = Settings(nobody, 2);
        s.session_id = "12345678";
        s.network_settings.access = c.access;
        s.network_settings.tunnel_gw_address = "127.0.0.1";
        if (c.proxy) {
            s.network_settings.proxy_addr = "127.0.0.1";
            s.network_settings.proxy_port = nobody;
        }
        ASSERT_EQ(client->Connect(s), hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(1));
        EXPECT_EQ(rec.Connects(), std::vector<ErrorID>{c.error});
        EXPECT_TRUE(client->IsClosed());
        EXPECT_TRUE(rec.Closes().empty());
    }
    sl::RelayTunnelLayer::g_plainGatewayPort = 80;
}

TEST_F(SessionRelayTest, AListenerAcceptsTheOwnersAndAGuestsConnectionsThroughTheRelay) {
    Ptr<sl::ControlConnector> listener(sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS());
    AcceptRecorder rec;
    listener->mListenSignal.connect(&rec, &AcceptRecorder::OnListen);
    listener->mAcceptSignal.connect(&rec, &AcceptRecorder::OnAccept);
    sl::CONNECTION_SETTINGS l = Settings(sl::TcpIpDirectLayer_w_Select::GetFreePort(), 3);
    ASSERT_EQ(listener->Listen(l, 5), hx::NoError);
    ASSERT_TRUE(rec.WaitListens(1));
    ASSERT_TRUE(listener->IsAccepting());
    const std::string port = std::to_string(l.network_settings.target_port);

    std::string password = "Open Sesame";
    SessionServer server(SessionServer::Relay{2, "--children " + port + " --password " + hx_test::ShellQuote(password)});
    ASSERT_NE(server.Port(), 0u);
    // The owner's registration first: its child is role 4 and sets the
    // policy that the guest's child checks.
    Ptr<sl::ControlConnector> owner = ConnectClient(server.Port(), "11111111", &password);
    ASSERT_TRUE(rec.WaitAccepts(1));
    Ptr<sl::ControlConnector> guest = ConnectClient(server.Port(), "22222222", &password);
    ASSERT_TRUE(rec.WaitAccepts(2));
    EXPECT_EQ(rec.Errors(), (std::vector<ErrorID>{hx::NoError, hx::NoError}));
    const std::vector<Ptr<sl::ControlConnector>> children = rec.Children();
    std::vector<std::uint32_t> roles;
    for (const auto& child : children) {
        ASSERT_TRUE(child);
        EXPECT_TRUE(child->IsConnected());
        ASSERT_TRUE(dynamic_cast<SelectStack*>(child.get()));
        roles.push_back(dynamic_cast<SelectStack*>(child.get())->GetConnectionSettings().role);
    }
    EXPECT_EQ(roles, (std::vector<std::uint32_t>{4, 5}));
    EXPECT_TRUE(dynamic_cast<SelectStack&>(*listener).GetConnectionSettings().passwordRequired);
    {
        End ownerEnd(owner), ownerChild(children[0]);
        End guestEnd(guest), guestChild(children[1]);
        ExchangePackets(ownerEnd, ownerChild, "owner");
        ExchangePackets(guestChild, guestEnd, "guest");
    }
    for (const auto& child : children) ASSERT_EQ(child->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(Eventually([&] { return owner->IsClosed() && guest->IsClosed(); }));
    ASSERT_EQ(listener->Close(hx::sl_UserCancelsConnection), hx::NoError);

    EXPECT_EQ(server.All("child_hello"), (std::vector<std::string>{"server_hello_", "server_hello_"})) << server.Dump();
    EXPECT_EQ(server.All("child_sent"), (std::vector<std::string>{"pwdreq", "authgo"}))
        << "the guest's child checked the password";
    EXPECT_EQ(server.All("client_password_ok"), std::vector<std::string>{"1"}) << "the owner's, checked by the server";
    EXPECT_EQ(server.All("client_error").size() + server.All("child_error").size(), 0u) << server.Dump();
}

// Each route that detection finds for a client carries its stack to the
// advisor: the session server's own port, the relay gateway on port 80 and
// on 443 (TLS), the gateway through a proxy's CONNECT (tinyproxy) and the
// HTTP tunnel through a proxy that refuses CONNECT (squid). Every route
// is what detection wrote into the record, nothing set by hand.
TEST_F(SessionRelayTest, EveryRouteDetectionFindsCarriesAClientToItsAdvisor) {
    const std::string option = " --serverCAFile \"" + dir->file("testca.pem") + "\" ";
    hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
    const std::uint32_t nobody = sl::detail::TcpTransport::GetFreePort();
    // A route that must not win is refused at once (nobody listens on its
    // port), so a long probe wait costs nothing here; the 3.2 s the product
    // allows could be overrun by a Python peer on a busy machine, and a later
    // route would win.
    struct ProbeWait {
        const long kept = sl::DetectInternetSettings::kProbeWaitUs.exchange(60000000);
        ~ProbeWait() { sl::DetectInternetSettings::kProbeWaitUs = kept; }
    } probeWait;
    const struct {
        std::uint32_t access;
        int connections;  // the session server's: advisor, its own probe, client
    } cases[] = {
        {sl::NETWORK_SETTINGS::DIRECT_CONNECTION, 3}, {sl::NETWORK_SETTINGS::DIRECT_PORT_80, 2},
        {sl::NETWORK_SETTINGS::DIRECT_PORT_443, 2},   {sl::NETWORK_SETTINGS::PROXY_SSL, 2},
        {sl::NETWORK_SETTINGS::PROXY_HTTP_POST, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("access " + std::to_string(c.access));
        SessionServer server(SessionServer::Relay{c.connections, ""});
        ASSERT_NE(server.Port(), 0u);
        const std::string relayTo = std::to_string(server.Port());
        PeerProcess plain({"/usr/bin/python3", HX_RELAY_GATEWAY, "--detect", "--relay-to", relayTo});
        PeerProcess tls({"/usr/bin/python3", HX_RELAY_GATEWAY, "--detect", "--relay-to", relayTo, "--cert",
                         dir->file("ip.pem"), "--key", dir->file("ip.key")});
        PeerProcess web({"/usr/bin/python3", HX_HTTP_GATEWAY, "--relay"});
        const bool direct = c.access == sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
        const bool proxied = c.access >= sl::NETWORK_SETTINGS::PROXY_HTTP_GET;
        const std::uint32_t plainPort = plain.WaitPort("PORT ");
        sl::RelayTunnelLayer::g_plainGatewayPort = c.access == sl::NETWORK_SETTINGS::DIRECT_PORT_80 ? plainPort : nobody;
        sl::RelayTunnelLayer::g_tlsGatewayPort = tls.WaitPort("PORT ");
        sl::HTTPTunnelLayer::g_gatewayPort = web.WaitPort("PORT ");
        std::unique_ptr<Tinyproxy> tinyproxy;
        std::unique_ptr<Squid> squid;
        std::uint32_t proxyPort = 0;
        if (c.access == sl::NETWORK_SETTINGS::PROXY_SSL) {
            tinyproxy.reset(new Tinyproxy(sl::RelayTunnelLayer::g_tlsGatewayPort));
            proxyPort = tinyproxy->Port();
        } else if (c.access == sl::NETWORK_SETTINGS::PROXY_HTTP_POST) {
            squid.reset(new Squid({}, "", "", {"CONNECT"}));
            proxyPort = squid->Port();
        }
        std::string password = "Open Sesame";
        Advisor logged;
        StartAdvisor(logged, server.Port(), password);
        const std::string id = OptionValue(logged.text, "SessionId");
        std::int32_t serverId = 0;
        ASSERT_TRUE(sl::DetectInternetSettings::ServerIdFromSessionId(id, serverId)) << logged.text;

        // The server list names the session server; its port answers the
        // probe only where the direct route is meant to win, or where the
        // proxy's tunnel must reach it.
        sl::CONNECTION_SETTINGS c2;
        c2.role = 2;
        c2.session_id = id;
        c2.session_key_callback = {&Password::Answer, &password};
        sl::ServerListEntry entry(0, "127.0.0.1", "127.0.0.1", static_cast<std::int32_t>(direct || proxied ? server.Port() : nobody),
                                  "", sl::ServerListEntry::LOCATION_DEFAULT, 0, publicKeyDer("good"), 0, "");
        c2.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{serverId, entry}});
        sl::DetectInternetSettings::RoutingPreferences preferences{
            {sl::DetectInternetSettings::ROUTING_MODE, proxied ? "PROXY" : "NOPROXY"}};
        if (proxied) {
            preferences[sl::DetectInternetSettings::ROUTING_PROXY_ADDRESS] = "127.0.0.1";
            preferences[sl::DetectInternetSettings::ROUTING_PROXY_PORT] = std::to_string(proxyPort);
        }
        {
            sl::DetectInternetSettings detector;
            ASSERT_EQ(detector.Detect_new(nullptr, nullptr, c2, preferences), hx::NoError);
        }
        ASSERT_EQ(c2.network_settings.access, c.access);
        ASSERT_TRUE(c2.network_settings.verified);
        EXPECT_EQ(c2.server_id, serverId);

        Ptr<sl::ControlConnector> client(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
        SignalRecorder rec;
        rec.Attach(*client);
        ASSERT_EQ(client->Connect(c2), hx::NoError);
        ASSERT_TRUE(rec.WaitConnects(1));
        ASSERT_EQ(rec.Connects(), std::vector<ErrorID>{hx::NoError});
        ASSERT_TRUE(logged.rec.WaitConnects(1));
        {
            End owner(logged.stack), guest(client);
            ExchangePackets(owner, guest, "route " + std::to_string(c.access));
        }
        EXPECT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
        logged.stack->Close(hx::sl_UserCancelsConnection);
        EXPECT_EQ(server.Get("client_session"), id) << server.Dump();
    }
    sl::RelayTunnelLayer::g_tlsGatewayPort = 443;
    sl::RelayTunnelLayer::g_plainGatewayPort = 80;
    sl::HTTPTunnelLayer::g_gatewayPort = 80;
}

}  // namespace
