// Session entry, creation and closing end to end: facades in processes of
// their own (conference_client) against the session-server stand-in, which
// reports every request it decoded. The route is the tests' fixed detection
// of the server-list entry (FixedRouteFacade.h).

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ConferenceSessionFixtures.h"

namespace {

using conference_test::ClientProcess;
using conference_test::StandIn;

class ConferenceSessionTest : public TestPki {
protected:
    hx_test::TempDir mDir;
};

// The server id route detection derives from a session id.
int SessionServerIdOf(const std::string& id) {
    int n = 0;
    for (int i = 0; i < 8; i += 2) n = n * 10 + ((id[i + 1] - id[i]) % 10 + 10) % 10;
    return n;
}

// The stand-in's report word for a call value: every password that is set
// reads ***, wherever the record stands; other fields read as they are.
TEST(ConferenceStandInReport, PasswordsAreWrittenAsStars) {
    const struct {
        const char* value;  // a Python literal
        const char* word;
    } rows[] = {
        {"{'mSessionId': '12345678', 'mSessionPassword': 's3cret', 'mConnectionPassword': 'c0nn'}",
         "{mSessionId='12345678' mSessionPassword=*** mConnectionPassword=***}"},
        {"{'mSessionPassword': '', 'mConnectionPassword': ''}", "{mSessionPassword='' mConnectionPassword=''}"},
        {"[{'mSessionPassword': 'a b'}, {'mUserName': 's3cret'}]", "[{mSessionPassword=***} {mUserName='s3cret'}]"},
        {"{'settings': {'mSessionPassword': \"it's\"}}", "{settings={mSessionPassword=***}}"},
    };
    const std::string folder = std::string(HX_CONFERENCE_CODEC).substr(0, std::string(HX_CONFERENCE_CODEC).rfind('/'));
    for (const auto& row : rows) {
        const std::string script = "import sys; sys.path.insert(0, '" + folder +
                                   "'); import conference_server as s; print(s.text(" + row.value + "))";
        EXPECT_EQ(hx_test::RunCommand("/usr/bin/python3 -c " + hx_test::ShellQuote(script) + " 2>&1"),
                  std::string(row.word) + "\n");
    }
}

TEST_F(ConferenceSessionTest, CreateEnterUsersRoomsAndLeaving) {
    StandIn server(mDir);
    ASSERT_NE(server.Port(), 0);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());

    // Creating: the id comes from the listen address and names the server.
    const std::string id = a.Create("anna");
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(SessionServerIdOf(id), StandIn::kServerId);
    EXPECT_EQ(a.Ask("property public:server_data:SessionId", "property "),
              "property public:server_data:SessionId " + id + " 0");
    EXPECT_NE(server.Wait("login advisor id_type=0"), "");
    const std::string announced = server.Wait("request c1 EnterSessionRequest");
    EXPECT_NE(announced.find("mUserName='anna'"), std::string::npos) << announced;

    // Entering: 4, then 2 with the participant's handle; A hears of B.
    EXPECT_EQ(b.Do("enter " + id + " bob"), 0);
    EXPECT_EQ(b.Event(4), "ffffffff,ffffffff 0");
    EXPECT_EQ(b.Event(2), "1000000,2 0");
    EXPECT_EQ(a.Event(32), "1000000,2 0");
    // B never created: its request announces empty settings.
    const std::string entered = server.Wait("request c2 EnterSessionRequest");
    EXPECT_NE(entered.find("{mSessionId='' mReservedText='' mSessionPassword='' mConnectionPassword='' "
                           "mEntryValue=0 mApplicationIdTag=0 mApplicationId=0"),
              std::string::npos)
        << entered;
    EXPECT_NE(entered.find("mUserName='bob'"), std::string::npos) << entered;

    // Users.
    EXPECT_EQ(a.Do("users"), 0);
    EXPECT_EQ(a.Wait("users 30"), "users 30 1000000,1 1000000,2 0");
    EXPECT_EQ(a.Do("user 1000000,2"), 0);
    EXPECT_EQ(a.Wait("user 31"), "user 31 1000000,2 bob 0");
    EXPECT_EQ(a.Do("user 1000000,9"), 0);
    EXPECT_EQ(a.Wait("user 31"), "user 31 1000000,9 - 1");

    // Rooms: handles carry B's number, made one after the other.
    const std::string first = b.Ask("room first", "room ");
    const std::string second = b.Ask("room second", "room ");
    ASSERT_EQ(first.substr(0, 13), "room 3000002,");
    ASSERT_EQ(second.substr(0, 13), "room 3000002,");
    EXPECT_EQ(std::stoul(second.substr(13), nullptr, 16), std::stoul(first.substr(13), nullptr, 16) + 1);
    const std::string room = first.substr(5);
    EXPECT_EQ(b.Event(9), room + " 0");
    EXPECT_EQ(b.Do("roominfo " + room), 0);
    EXPECT_EQ(b.Wait("roominfo 11"), "roominfo 11 " + room + " first 0");
    EXPECT_EQ(b.Do("session"), 0);
    EXPECT_EQ(b.Wait("session 8").substr(0, 19), "session 8 " + id + " ");

    // Leaving: B gets 3 with 0, A 33 for B.
    EXPECT_EQ(b.Do("exit"), 0);
    EXPECT_EQ(b.Event(3), "ffffffff,ffffffff 0");
    EXPECT_EQ(a.Event(33), "1000000,2 0");
    EXPECT_EQ(b.Do("destroy"), 0) << "no longer in the session";
}

TEST_F(ConferenceSessionTest, SessionPasswordAndUnknownSessions) {
    StandIn server(mDir);
    // Logging everything, to the console.
    const std::vector<std::string> verbose = {"--enableLog", "4", "31"};
    ClientProcess a(server.ListFile(), verbose), b(server.ListFile(), verbose), c(server.ListFile()),
        d(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready() && d.Ready());
    const std::string id = a.Create("anna", "secret");
    ASSERT_EQ(id.size(), 8u);

    // An answer given before the request is discarded: B is asked anyway.
    EXPECT_EQ(b.Do("password secret 1"), 0);
    EXPECT_EQ(b.Do("enter " + id + " bob"), 0);
    EXPECT_EQ(b.Event(4), "ffffffff,ffffffff 0");
    EXPECT_EQ(b.Event(6), "ffffffff,ffffffff 45");
    EXPECT_EQ(b.Do("password secret 1"), 0);
    EXPECT_EQ(b.Event(2), "1000000,2 0");
    EXPECT_EQ(server.Wait("password_ok"), "link_password_ok 1");
    // No log line of either side carries the password.
    EXPECT_NE(b.Seen().find("connection to the session server: 0x0"), std::string::npos) << "the log is on";
    EXPECT_EQ(a.Seen().find("secret"), std::string::npos) << a.Seen();
    EXPECT_EQ(b.Seen().find("secret"), std::string::npos) << b.Seen();

    // A wrong password: the server's "failed", then 2 with 45.
    EXPECT_EQ(c.Do("enter " + id + " carl"), 0);
    EXPECT_EQ(c.Event(6), "ffffffff,ffffffff 45");
    EXPECT_EQ(c.Do("password wrong 1"), 0);
    EXPECT_EQ(c.Event(2), "ffffffff,ffffffff 45");
    EXPECT_EQ(c.Do("destroy"), 0);

    // Entering after a create of its own: the request announces that
    // create's settings (the connection password never travels).
    ClientProcess e(server.ListFile());
    ASSERT_TRUE(e.Ready());
    e.Create("erik", "other");
    EXPECT_EQ(e.Do("exit"), 0);
    EXPECT_EQ(e.Event(3), "ffffffff,ffffffff 0");
    EXPECT_EQ(e.Do("enter " + id + " erik secret"), 0);
    EXPECT_EQ(e.Event(6), "ffffffff,ffffffff 45");
    EXPECT_EQ(e.Do("password secret 1"), 0);
    EXPECT_EQ(e.Event(2), "1000000,3 0");
    server.Wait("mUserName='erik'");  // the create's own request
    const std::string announced = server.Wait("mUserName='erik'");
    EXPECT_NE(announced.find("mSessionPassword=*** mConnectionPassword=''"), std::string::npos) << announced;
    EXPECT_EQ(announced.find("other"), std::string::npos) << announced;

    // An id the server does not know (it still names the server): the
    // login's reason code reaches the application unchanged.
    const std::string unknown = id == "02551478" ? "13662589" : "02551478";
    EXPECT_EQ(d.Do("enter " + unknown + " dora"), 0);
    EXPECT_EQ(d.Event(2), "ffffffff,ffffffff " + std::to_string(static_cast<int>(hx::sl_WrongID)));
    EXPECT_NE(server.Wait("login client session=" + unknown + " known=0"), "");
}

TEST_F(ConferenceSessionTest, ClosingDisconnectingAndTheServersFaults) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile()), c(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready());
    const std::string id = a.Create("anna");
    EXPECT_EQ(b.Do("enter " + id + " bob"), 0);
    EXPECT_EQ(b.Event(2), "1000000,2 0");

    // An enter answer nobody asked for: 89 with its handle.
    server.Command("unasked " + id + " 2");
    EXPECT_EQ(b.Event(89), "1000000,2 0");
    // In the session the facade cannot go, and still works.
    EXPECT_EQ(b.Do("destroy"), hx::zelto_ComponentIsConnected);
    EXPECT_EQ(b.Do("users"), 0);
    EXPECT_EQ(b.Wait("users 30"), "users 30 1000000,1 1000000,2 0");

    // A refused enter carries the server's code and leaves C outside.
    server.Command("refuse 50");
    EXPECT_EQ(c.Do("enter " + id + " carl"), 0);
    EXPECT_EQ(c.Event(2), "ffffffff,ffffffff 50");
    EXPECT_NE(server.Wait("closed c3"), "") << "the refused participant's connection ends";
    EXPECT_EQ(c.Do("destroy"), 0);

    // DisconnectUser: B is sent away (3 with 57), A hears 33.
    EXPECT_EQ(a.Do("disconnect 1000000,2"), 0);
    EXPECT_EQ(b.Event(3), "ffffffff,ffffffff 57");
    EXPECT_EQ(a.Event(33), "1000000,2 0");

    // Closing for everybody: 1 with 0 for the closer, 57 for the others.
    EXPECT_EQ(c.Do("enter " + id + " carl"), 0);
    EXPECT_EQ(c.Event(2), "1000000,3 0");
    EXPECT_EQ(a.Do("close"), 0);
    EXPECT_EQ(a.Event(1), "ffffffff,ffffffff 0");
    EXPECT_EQ(c.Event(1), "ffffffff,ffffffff 57");

    // A create that names a free session id of this server gets it.
    ClientProcess e(server.ListFile());
    EXPECT_EQ(e.Do("create erik - 02551478"), 0);
    EXPECT_EQ(e.Event(0), "1000000,1 0");
    EXPECT_NE(server.Wait("predefined=02551478"), "");
    EXPECT_NE(server.Wait("session 02551478"), "");

    // The server dropping a participant: 3 with 21. (A facade that was
    // closed before would report that close's event 1 again: the close
    // event stays as the last disconnect left it.)
    ClientProcess d(server.ListFile());
    const std::string other = d.Create("dora");
    server.Command("drop " + other + " 1");
    EXPECT_EQ(d.Event(3), "ffffffff,ffffffff 21");
}

TEST_F(ConferenceSessionTest, PerHandleRegistrationsSendOneCommandEachAndSurviveAFlood) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile());
    ASSERT_TRUE(a.Ready());
    const std::string id = a.Create("anna");

    EXPECT_EQ(a.Do("register room 3000001,5 12"), 0);
    EXPECT_EQ(a.Do("register room 3000001,5 12"), hx::zelto_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(a.Do("unregister room 3000001,5 12"), 0);
    EXPECT_EQ(a.Do("register point 4000001,1000007 13"), 0);
    // A service point's transfer handlers: 25 and 30 are refused and send
    // nothing, 26 sends its registration.
    EXPECT_EQ(a.Do("registertriple 4000001,1000007 25"), hx::zelto_EventTypeNotSupported);
    EXPECT_EQ(a.Do("registertriple 4000001,1000007 30"), hx::zelto_EventTypeNotSupported);
    EXPECT_EQ(a.Do("registertriple 4000001,1000007 26"), 0);
    EXPECT_EQ(a.Do("users"), 0);
    // What reached the server up to the users query, in order.
    const std::string users = server.Wait("request c1 QueryAllUsers");
    ASSERT_NE(users, "");
    std::string registrations;
    std::istringstream seen(server.Seen());
    for (std::string line; std::getline(seen, line);)
        if (line.find("Register") != std::string::npos) registrations += line + "\n";
    EXPECT_EQ(registrations,
              "request c1 RegisterRoomEventHandler 3000001,5 12\n"
              "request c1 RegisterServicePointEventHandler 4000001,1000007 13\n"
              "request c1 RegisterServicePointEventHandler 4000001,1000007 26\n");

    // Four threads register while the server floods events 19, 20 and 24.
    server.Command("flood " + id + " 1 300");
    EXPECT_EQ(a.Do("hammer 300"), 0);
    EXPECT_EQ(a.Seen().find("hammer stuck"), std::string::npos);
    EXPECT_NE(server.Wait("flooded 300"), "");
    EXPECT_NE(a.Wait("event 24 5000001,12c 0"), "") << "the last event of the flood arrives";
}

TEST_F(ConferenceSessionTest, ServerListFileReplacesTheBuiltInList) {
    StandIn server(mDir);
    const std::string bad = mDir.file("bad.xml");
    hx_test::WriteFile(bad, "<serverdefinitions><serverlistentry><serverid>x1</serverid>"
                            "<serveraddress>h</serveraddress><portnumber>70000</portnumber>"
                            "</serverlistentry></serverdefinitions>");
    const struct {
        std::string file;
        std::string servers;
    } cases[] = {
        {server.ListFile(), "server 2031 127.0.0.1 " + std::to_string(server.Port()) + " localhost\n"},
        {bad, ""},
        {mDir.file("missing.xml"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ClientProcess client(c.file, {"--enableLog", "4", "3"});
        ASSERT_TRUE(client.Ready());
        EXPECT_EQ(client.Do("servers"), 0);
        std::string listed;
        std::istringstream seen(client.Seen());
        for (std::string line; std::getline(seen, line);)
            if (line.rfind("server ", 0) == 0) listed += line + "\n";
        EXPECT_EQ(listed, c.servers);
        EXPECT_EQ(client.Seen().find("holds no usable server list") != std::string::npos, c.servers.empty());
    }
}

}  // namespace

namespace {

using conference_test::ClientProcess;
using conference_test::StandIn;

class ConferenceDetectionTest : public TestPki {
protected:
    hx_test::TempDir mDir;
};

// Lines of text holding what.
std::size_t DetectionLinesWith(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(ConferenceDetectionTest, TheRouteIsDetectedOncePerRequestAndLeadsToTheSession) {
    StandIn server(mDir);
    const std::vector<std::string> real = {"--realDetection"};
    ClientProcess a(server.ListFile(), real), b(server.ListFile(), real);
    ASSERT_TRUE(a.Ready() && b.Ready());
    // Creating picks the list's server and probes it directly.
    const std::string id = a.Create("anna");
    ASSERT_EQ(id.size(), 8u);
    EXPECT_NE(server.Wait("detect"), "") << "the route probe reached the server";

    EXPECT_EQ(b.Do("enter " + id + " bob"), 0);
    EXPECT_EQ(b.Event(4), "ffffffff,ffffffff 0");
    EXPECT_EQ(b.Event(2), "1000000,2 0");
    EXPECT_EQ(b.Ask("last", "last "), "last 1 - 0") << "a direct route";
    // The first result found no route held before it.
    EXPECT_EQ(b.Ask("property public:ConnectionPortOnServer", "property "),
              "property public:ConnectionPortOnServer - -1");

    // n detections, n results.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.Do("detect " + id), 0);
        EXPECT_EQ(b.Event(4), "ffffffff,ffffffff 0");
    }
    EXPECT_EQ(b.Ask("property public:ConnectionPortOnServer", "property "),
              "property public:ConnectionPortOnServer - " + std::to_string(server.Port()));
    EXPECT_EQ(DetectionLinesWith(b.Seen(), "event 4 "), 4u) << b.Seen();
}

}  // namespace
