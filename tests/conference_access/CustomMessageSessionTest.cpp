// Custom messages end to end: two facades in processes of their own in one
// session of the session-server stand-in, which hands a message to its
// target participant, or to every other participant for a room or none.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ConferenceSessionFixtures.h"

namespace {

using conference_test::ClientProcess;
using conference_test::StandIn;

class CustomMessageSessionTest : public TestPki {
protected:
    hx_test::TempDir mDir;
};

TEST_F(CustomMessageSessionTest, AMessageReachesItsTargetsMemoryBlockHandlerAndAnOversizedOneIsNotSent) {
    StandIn server(mDir);
    ASSERT_NE(server.Port(), 0);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());
    EXPECT_EQ(a.Do("custom ffffffff,ffffffff early"), 0) << "answered before any session";

    const std::string id = a.Create("alice");
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(b.Do("enter " + id + " bob"), 0);
    EXPECT_EQ(b.Event(2), "1000000,2 0");

    // Too long for the wire: refused, and the stand-in sees only the next one.
    EXPECT_EQ(a.Do("custom 1000000,2 " + std::string(32768, 'x')), 60);
    EXPECT_EQ(a.Do("custom 1000000,2 hello"), 0);
    const std::string request = server.Wait("SendCustomMessage");
    EXPECT_EQ(request, "request c1 SendCustomMessage 1000000,2 block(68656c6c6f )") << "the refused one never went out";
    EXPECT_EQ(b.Wait("custom 40"), "custom 40 1000000,1 hello 0");

    // To everybody else: B hears it, and so does A when B sends to none.
    EXPECT_EQ(a.Do("custom ffffffff,ffffffff all"), 0);
    EXPECT_EQ(b.Wait("custom 40"), "custom 40 1000000,1 all 0");
    EXPECT_EQ(b.Do("custom ffffffff,ffffffff back"), 0);
    EXPECT_EQ(a.Wait("custom 40"), "custom 40 1000000,2 back 0");
    EXPECT_EQ(b.Do("exit"), 0);
    EXPECT_EQ(a.Event(33), "1000000,2 0");
}

// The standalone stand-in: it makes its own certificates in a private folder
// with the CA and a server list, and a facade given nothing but those two
// files creates a session there.
TEST_F(CustomMessageSessionTest, TheStandaloneStandInServesAFacadeWithItsOwnCaAndServerList) {
    stack_test::PeerProcess standIn({"/usr/bin/python3", HX_SESSION_SERVER, "--conference", "--standalone"});
    ASSERT_NE(std::atoi(standIn.WaitLine("").c_str()), 0);
    const std::string line = standIn.WaitLine("folder ");
    ASSERT_EQ(line.compare(0, 7, "folder "), 0) << line;
    const std::string folder = line.substr(7);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    {
        ClientProcess a(folder + "/server_list.xml", {}, folder + "/ca.pem");
        ASSERT_TRUE(a.Ready());
        EXPECT_EQ(a.Create("alice").size(), 8u);
        EXPECT_EQ(a.Do("exit"), 0);
    }
}

}  // namespace
