// The same-machine endpoint: creation per access type, the task pass
// (pending and repeated listens, refused connects, a busy segment lock),
// destruction with close tasks pending, and the fixed default segments.
#include <gtest/gtest.h>

#include <dirent.h>

#include <vector>

#include "Command.h"
#include "LocalChannelFixtures.h"
#include "LogCapture.h"

using namespace local_test;

namespace {

// Counts the entries of /proc/self/task, which has one directory per live thread of the process.
// The test for a leading dot keeps "." and ".." out of the number.
int ThreadsOfProcess() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

class LocalEndpoint : public ::testing::Test {
protected:
    PrivateSegments segments;
};

TEST_F(LocalEndpoint, OneEndpointPerTypeAndNoneForTheNetworkTypes) {
    const int threads = ThreadsOfProcess();
    EXPECT_FALSE(sl::LocalConnection::Create(sl::CONNECTION_SETTINGS::INTERNET_CONNECTION));
    EXPECT_FALSE(sl::LocalConnection::Create(sl::CONNECTION_SETTINGS::LOCAL_NETWORK_CONNECTION));
    EXPECT_EQ(ThreadsOfProcess(), threads) << "no channel thread for a type without a segment";

    Ptr<sl::LocalConnection> ipc = sl::LocalConnection::Create(kIpc);
    ASSERT_TRUE(ipc);
    EXPECT_EQ(sl::LocalConnection::Create(kIpc).get(), ipc.get());
    Ptr<sl::LocalConnection> global = sl::LocalConnection::Create(kGlobal);
    ASSERT_TRUE(global);
    EXPECT_NE(global.get(), ipc.get());
    // The two types give two endpoint objects on one segment. The message tests build on this: one
    // process can write through one endpoint and read through the other.
    EXPECT_EQ(global->GetSharedMemory()->GetName(), ipc->GetSharedMemory()->GetName()) << "one segment";
    Ptr<sl::LocalConnection> player = sl::LocalConnection::Create(kPlayer);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->GetSegmentSize(), 64528u);
    // The listener area is the tail of the segment, 23552 bytes up to its end, so here it starts
    // at 40976. Messages have to end before that offset.
    EXPECT_EQ(player->GetListenerAreaOffset(), 64528u - 23552u);

    // After Exit a fresh one, while the old one lives on with its holder.
    sl::LocalConnection::Exit();
    Ptr<sl::LocalConnection> fresh = sl::LocalConnection::Create(kIpc);
    ASSERT_TRUE(fresh);
    // ipc still holds the old object, so its address cannot have been reused and unequal pointers
    // do prove a new endpoint.
    EXPECT_NE(fresh.get(), ipc.get());
}

// The refusal comes by two ways. While the first Listen is a pending task, the second gets the
// error as its return value; once the name is registered, Listen just queues and the error arrives
// in the listening event of the next pass. A caller has to look at both.
TEST_F(LocalEndpoint, ASecondListenOfOneNameIsRefusedAtOnceOrWhenCarriedOut) {
    Ptr<sl::LocalConnection> endpoint = ManualEndpoint(kIpc);
    Channel first, second;
    ASSERT_EQ(first.Listen(kIpc, "viewer", 5), hx::NoError);
    EXPECT_EQ(second.Listen(kIpc, "viewer", 5), hx::sl_PortNameIsBusy) << "while the first is pending";
    EXPECT_EQ(second.State(), sl::CLOSED);
    endpoint->ProcessPendingTasks();
    ASSERT_EQ(first.upper.First("listening").error, hx::NoError);
    ASSERT_EQ(second.Listen(kIpc, "viewer", 5), hx::NoError);
    endpoint->ProcessPendingTasks();
    EXPECT_EQ(second.upper.First("listening").error, hx::sl_PortNameIsBusy);
    EXPECT_EQ(second.State(), sl::CLOSED);
    EXPECT_EQ(first.State(), sl::ACCEPTING);
}

TEST_F(LocalEndpoint, AConnectToAnUnregisteredNameIsRefusedAndTheNextOneStillWorks) {
    hx_test::LogCapture log(hx::LogError);
    Ptr<sl::LocalConnection> endpoint = ManualEndpoint(kIpc);
    Channel listener, lost, found;
    ASSERT_EQ(listener.Listen(kIpc, "viewer", 5), hx::NoError);
    endpoint->ProcessPendingTasks();
    ASSERT_EQ(lost.Connect(kIpc, "nobody"), hx::NoError);
    ASSERT_EQ(found.Connect(kIpc, "viewer"), hx::NoError);
    // One pass carries out both connects. The refusal of the first must not end the pass, or found
    // would still be waiting here.
    endpoint->ProcessPendingTasks();
    EXPECT_EQ(lost.upper.First("connected").error, hx::sl_ConnectionRefused);
    EXPECT_EQ(lost.State(), sl::CLOSED);
    EXPECT_TRUE(log.WaitFor("connection is not possible , missing receiver ... nobody sl_ConnectionRefused!"));
    EXPECT_EQ(found.upper.First("connected").error, hx::NoError);
    EXPECT_EQ(found.State(), sl::CONNECTED);

    // A second connector of this process to the same name would share the
    // first one's channel: refused.
    Channel twin;
    ASSERT_EQ(twin.Connect(kIpc, "viewer"), hx::NoError);
    endpoint->ProcessPendingTasks();
    EXPECT_EQ(twin.upper.First("connected").error, hx::sl_PortNameIsBusy);
    EXPECT_EQ(found.State(), sl::CONNECTED);
}

TEST_F(LocalEndpoint, ABusySegmentLockFailsListensAndConnectsAndDelaysCloses) {
    Channel listener, connector;
    // These endpoints are not driven by hand, so events are awaited instead of forced by a pass. A
    // backlog of 1 turns the listener itself into the connection, which is why it can receive the
    // closed event at the end.
    ASSERT_EQ(listener.Listen(kIpc, "viewer", 1), hx::NoError);
    ASSERT_TRUE(listener.upper.WaitFor("listening"));
    ASSERT_EQ(connector.Connect(kGlobal, "viewer"), hx::NoError);
    ASSERT_TRUE(connector.upper.WaitFor("connected"));
    ASSERT_EQ(connector.upper.First("connected").error, hx::NoError);

    Peer holder(segments, {"hold", "3000"});
    ASSERT_EQ(holder.WaitLine("held"), "held");
    Channel late, caller;
    ASSERT_EQ(late.Listen(kIpc, "late", 5), hx::NoError);
    ASSERT_EQ(caller.Connect(kGlobal, "viewer"), hx::NoError);
    connector.Close(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(late.upper.WaitFor("listening"));
    ASSERT_TRUE(caller.upper.WaitFor("connected"));
    EXPECT_EQ(late.upper.First("listening").error, hx::sl_LocalChannelIsBusy);
    EXPECT_EQ(caller.upper.First("connected").error, hx::sl_LocalChannelIsBusy);
    // Sampled before the released line is awaited, since a count taken afterwards could already
    // include the delayed close.
    const bool closedWhileHeld = connector.upper.Count("closed") != 0;
    ASSERT_EQ(holder.WaitLine("released"), "released");
    EXPECT_FALSE(closedWhileHeld);
    ASSERT_TRUE(connector.upper.WaitFor("closed"));
    EXPECT_EQ(connector.upper.First("closed").error, hx::sl_UserCancelsConnection);
    ASSERT_TRUE(listener.upper.WaitFor("closed"));
    EXPECT_EQ(listener.upper.First("closed").error, hx::sl_ConnectionClosed);
}

TEST_F(LocalEndpoint, DestructionWaitsForTheCloseTasksStillPending) {
    Ptr<sl::LocalConnection> endpoint = sl::LocalConnection::Create(kIpc);
    // Exit makes Create forget this endpoint, so the local pointer is the last reference and
    // clearing it below runs the destructor in this thread.
    sl::LocalConnection::Exit();
    Channel closing;
    // Sets by hand the states of a connected channel that is being closed, so the close task can
    // be tested without a listener or a handshake.
    closing.Layer().mPreviousState = sl::CONNECTED;
    closing.Layer().mState = sl::CLOSING;
    Peer holder(segments, {"hold", "1500"});
    ASSERT_EQ(holder.WaitLine("held"), "held");
    endpoint->Close(&closing.Layer(), hx::sl_UserCancelsConnection);
    const auto start = std::chrono::steady_clock::now();
    // Dropping the reference has to block until the lock is free and the close has run. The bound
    // of 500 ms lies well below the holder's 1500 because part of that hold is over before start
    // is taken.
    endpoint = Ptr<sl::LocalConnection>();
    EXPECT_EQ(closing.upper.Kinds(), "closed") << "the close ran before the endpoint went";
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(holder.WaitLine("released"), "released");
}

TEST(LocalEndpointDefaults, TheFixedSegmentsArePrivateToTheUser) {
    sl::LocalConnection::ResetSegments();
    // The segments (and their semaphores) under the fixed keys are removed
    // afterwards when this test made them; a channel of a program running
    // beside the tests keeps its own.
    const unsigned fixed[] = {0xcbc384f8u, 0xbcc076e6u};
    std::vector<unsigned> made;
    // With size 0 and no IPC_CREAT, shmget looks a key up without making it, so a negative result
    // means that no segment was found. This has to run before Create, which makes the segments.
    for (unsigned key : fixed)
        if (shmget(static_cast<key_t>(key), 0, 0) < 0) made.push_back(key);
    Ptr<sl::LocalConnection> player = sl::LocalConnection::Create(kPlayer);
    Ptr<sl::LocalConnection> ipc = sl::LocalConnection::Create(kIpc);
    ASSERT_TRUE(player);
    ASSERT_TRUE(ipc);
    const std::string ipcs = hx_test::CommandOutput("ipcs -m");
    std::istringstream lines(ipcs);
    std::map<std::string, std::string> found;
    // The first five columns of ipcs are key, id, owner, permissions and size. Heading lines land
    // in the map under their own words and do no harm; an absent key yields an empty string and
    // fails the comparison.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key, id, owner, perms, bytes;
        fields >> key >> id >> owner >> perms >> bytes;
        found[key] = perms + " " + bytes;
    }
    EXPECT_EQ(found["0xcbc384f8"], "600 64528");
    EXPECT_EQ(found["0xbcc076e6"], "600 524288");
    player = nullptr;
    ipc = nullptr;
    sl::LocalConnection::Exit();
    for (unsigned key : made) RemoveIpc(key);
}

}  // namespace
