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

#include "AuthenticationLayer.h"
#include "EncryptionLayer.h"
#include "MuxFixtures.h"
#include "NegotiationLayer.h"
#include "QoSLayer.h"
#include "SessionServerProcess.h"
#include "StackFactories.h"
#include "StackFixtures.h"
#include "TestPki.h"
#include "io/Path.h"

namespace {

using namespace stack_test;
using hx::smart_ptr::Ptr;

// Runs whole stacks against a relay server in its own process and checks that the signals, the
// packets and the server's own records agree. The fixture makes the settings and the connected
// clients. Each test hooks up its recorders before it starts a stack, waits for the reports, then
// wraps the two ends of a session in End objects and lets ExchangePackets send through both. The
// End objects leave scope before the test closes a stack, and the server's records are compared
// last.
constexpr std::uint16_t kServices[] = {0x111, 0x222};

// The chain of Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS.
typedef sl::BottomStack<sl::UrpMuxerLayer<sl::QoSLayer<
    sl::NegotiationLayer<sl::EncryptionLayer<sl::AuthenticationLayer<sl::TcpIpDirectLayer_w_Select>>>>>>
    SelectStack;

// One end of a session: a sink and a source for each service id, attached
// to a connected stack.
struct End {
    // Wires both directions: what the stack receives for an id goes to the sink of the same index,
    // and what source writes for that id goes into the stack.
    explicit End(const Ptr<sl::ControlConnector>& s) : stack(s) {
        for (std::size_t i = 0; i < 2; ++i) {
            stack->GetTopSourceConnector()->ConnectSink(kServices[i], sinks[i]);
            source.ConnectSink(kServices[i], *stack->GetTopSinkConnector());
        }
    }
    // Undoes the constructor's connections while the stack is still held by the member below, so
    // neither side keeps a pointer to a sink or source that is about to go.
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
    // The service ids alternate within a round, so a packet delivered to the wrong sink or out of
    // order shows up in the comparisons below. With tag "session", the second id's first packet
    // from a is "a>session:1:0".
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string suffix = tag + ":" + std::to_string(i) + ":" + std::to_string(round);
            a.Send(i, "a>" + suffix);
            // The padding is 3000 * i bytes: none for the first id and 3000 for the second, so b's
            // direction carries both short and long packets.
            b.Send(i, "b>" + suffix + std::string(3000 * i, 'x'));
        }
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A failed ASSERT here leaves only this function; the calling test goes on to its closing
        // steps.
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
    // The key includes the blank and the opening quote, so a name that is only the beginning of a
    // longer option does not match. In --SessionId "12345678" the value starts right after that
    // quote and ends before the next one.
    const std::string key = "--" + name + " \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    // Without a closing quote find gives npos, the count becomes huge and substr cuts it to the
    // rest of the text.
    return text.substr(from, text.find('"', from) - from);
}

// Password callback for the client stacks. self points to the caller's std::string, which is read
// at the moment of the request, so that string has to live as long as the stack may ask.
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
        // The violation count is taken as a baseline, so TearDown judges only what this test added
        // and not what earlier tests in the process left behind.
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
        // server_id has to match the key of the entry in server_map below; both are 1, which is
        // how the stack finds the public key to expect.
        s.server_id = 1;
        sl::ServerListEntry server;
        server.mPublicKey = publicKeyDer("good");
        s.server_map = std::make_shared<sl::ServerMap>(sl::ServerMap{{1, server}});
        return s;
    }
    // A client of session id through port, connected; answers a password
    // request with password.
    Ptr<sl::ControlConnector> ConnectClient(std::uint32_t port, const std::string& id, std::string* password) {
        // The checks in this function are EXPECTs because an ASSERT cannot be used in a function
        // that returns a value. The stack is therefore returned even when connecting failed, and
        // the caller's own waits then fail.
        Ptr<sl::ControlConnector> client(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
        SignalRecorder rec;
        rec.Attach(*client);
        sl::CONNECTION_SETTINGS c = Settings(port, 2);
        c.session_id = id;
        // Only the address of password is passed on, not its text; the tests declare the string
        // before the client so that it is destroyed after it.
        c.session_key_callback = {&Password::Answer, password};
        EXPECT_EQ(client->Connect(c), hx::NoError);
        EXPECT_TRUE(rec.WaitConnects(1));
        EXPECT_EQ(rec.Connects(), std::vector<ErrorID>{hx::NoError});
        return client;
    }

    long mViolations = 0;
};

TEST_F(SessionRelayTest, AnAdvisorAndAClientOfItsSessionMeetThroughTheRelay) {
    SessionServer server(SessionServer::Relay{2, ""});
    ASSERT_NE(server.Port(), 0u);
    Ptr<sl::ControlConnector> advisor(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
    AcceptRecorder listens;
    // The slot is connected before Listen, since the report may come from another thread as soon
    // as the login is done.
    advisor->mListenSignal.connect(&listens, &AcceptRecorder::OnListen);
    SignalRecorder advisorRec;
    advisorRec.Attach(*advisor);
    std::string password = "Open Sesame";
    sl::CONNECTION_SETTINGS a = Settings(server.Port(), 0);
    a.passwd = password;
    ASSERT_EQ(advisor->Listen(a, 1), hx::NoError);
    ASSERT_TRUE(listens.WaitListens(1));
    ASSERT_EQ(listens.mListens[0], hx::NoError);
    std::string text;
    // The session id is not chosen by the test: it is read from the listen address once the listen
    // report has arrived, and the client needs it to reach this advisor.
    advisor->GetListenAddress(text);
    const std::string id = OptionValue(text, "SessionId");
    ASSERT_EQ(id.size(), 8u) << text;
    EXPECT_EQ(OptionValue(text, "serverName"), "relay");

    Ptr<sl::ControlConnector> client = ConnectClient(server.Port(), id, &password);
    ASSERT_TRUE(advisorRec.WaitConnects(1));
    EXPECT_EQ(advisorRec.Connects(), std::vector<ErrorID>{hx::NoError});
    EXPECT_TRUE(advisor->IsConnected());
    {
        // The inner block detaches the sinks and sources of both ends before the client is closed
        // below.
        End owner(advisor), guest(client);
        ExchangePackets(owner, guest, "session");
    }
    // A new recorder starts at zero, so the wait below counts only closes reported from here on.
    SignalRecorder advisorCloses;
    advisorCloses.Attach(*advisor);
    EXPECT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_TRUE(advisorCloses.WaitCloses(1)) << "the relay hangs up on the advisor too";

    EXPECT_EQ(server.Get("advisor_session"), id) << server.Dump();
    EXPECT_EQ(server.Get("client_session"), id);
    EXPECT_EQ(server.Get("client_password_ok"), "1");
    EXPECT_EQ(server.Get("advisor_login_length"), "46");
    // The two sizes are added, so the sum is 0 only if neither side recorded an error.
    EXPECT_EQ(server.All("advisor_error").size() + server.All("client_error").size(), 0u) << server.Dump();
}

TEST_F(SessionRelayTest, AListenerAcceptsTheOwnersAndAGuestsConnectionsThroughTheRelay) {
    Ptr<sl::ControlConnector> listener(sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS());
    AcceptRecorder rec;
    listener->mListenSignal.connect(&rec, &AcceptRecorder::OnListen);
    listener->mAcceptSignal.connect(&rec, &AcceptRecorder::OnAccept);
    // The listener has to be up before the server starts, because its port is handed to the server
    // in the --children option below.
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
    // Waiting for the first accept before the guest connects fixes the order of mChildren: index 0
    // belongs to the owner, index 1 to the guest.
    ASSERT_TRUE(rec.WaitAccepts(1));
    Ptr<sl::ControlConnector> guest = ConnectClient(server.Port(), "22222222", &password);
    ASSERT_TRUE(rec.WaitAccepts(2));
    EXPECT_EQ(rec.mErrors, (std::vector<ErrorID>{hx::NoError, hx::NoError}));
    const std::vector<Ptr<sl::ControlConnector>> children = rec.mChildren;
    std::vector<std::uint32_t> roles;
    for (const auto& child : children) {
        ASSERT_TRUE(child);
        EXPECT_TRUE(child->IsConnected());
        // The cast succeeds only while SelectStack names exactly the chain the factory builds. The
        // ASSERT stops the test before the next line would use a null pointer.
        ASSERT_TRUE(dynamic_cast<SelectStack*>(child.get()));
        roles.push_back(dynamic_cast<SelectStack*>(child.get())->GetConnectionSettings().role);
    }
    EXPECT_EQ(roles, (std::vector<std::uint32_t>{4, 5}));
    // The settings passed to Listen did not ask for a password; the requirement has reached the
    // listener through the owner's child.
    EXPECT_TRUE(dynamic_cast<SelectStack&>(*listener).GetConnectionSettings().passwordRequired);
    {
        End ownerEnd(owner), ownerChild(children[0]);
        End guestEnd(guest), guestChild(children[1]);
        ExchangePackets(ownerEnd, ownerChild, "owner");
        // The sides are swapped against the line above, so the long packets go from child to
        // client for the owner and from client to child for the guest.
        ExchangePackets(guestChild, guestEnd, "guest");
    }
    // The children are closed first and the clients must follow through the relay; the listener
    // itself is closed only after both have.
    for (const auto& child : children) ASSERT_EQ(child->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(Eventually([&] { return owner->IsClosed() && guest->IsClosed(); }));
    ASSERT_EQ(listener->Close(hx::sl_UserCancelsConnection), hx::NoError);

    EXPECT_EQ(server.All("child_hello"), (std::vector<std::string>{"server_hello_", "server_hello_"})) << server.Dump();
    // One request and one approval in all: only the guest's child asked for a password, while the
    // owner's did not.
    EXPECT_EQ(server.All("child_sent"), (std::vector<std::string>{"pwdreq", "authgo"}))
        << "the guest's child checked the password";
    EXPECT_EQ(server.All("client_password_ok"), std::vector<std::string>{"1"}) << "the owner's, checked by the server";
    EXPECT_EQ(server.All("client_error").size() + server.All("child_error").size(), 0u) << server.Dump();
}

}  // namespace
