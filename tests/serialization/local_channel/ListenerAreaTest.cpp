// The listener area of the same-machine segment: the entries we write, the
// scan, removal, room, channel ids, accept announcements, name claims held
// by another process, and nested holds of the segment guard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "LocalChannelFixtures.h"
#include "LogCapture.h"

using namespace local_test;

namespace {

// Exercises the listener area through its raw bytes and through the endpoint's own calls. An entry
// is a zero-ended name followed by optional zero-ended fields of the form ::number, and one more
// zero closes the area. Tests plant entries with WriteArea, let the endpoint add, remove or scan,
// then compare the bytes or the maps from Scan, which hold each name with its offset from the
// segment's base. The claim on a name is kept apart from its entry, so a name can be owned with
// nothing written.
class ListenerArea : public ::testing::Test {
protected:
    // The area's bytes from its start.
    std::string AreaBytes(std::size_t n) const {
        return std::string(reinterpret_cast<const char*>(endpoint->GetSegmentBase() + endpoint->GetListenerAreaOffset()), n);
    }
    void WriteArea(const std::string& bytes) {
        std::memcpy(endpoint->GetSegmentBase() + endpoint->GetListenerAreaOffset(), bytes.data(), bytes.size());
    }
    // Returns the offset of the closing zero from the segment's base, or -1 when no end is found.
    int Scan(sl::LocalConnection::ListenerMap& emitters, sl::LocalConnection::ListenerMap& all) {
        return endpoint->GetAMF_Emitters(emitters, all, false);
    }

    // Must stay ahead of endpoint: it installs the private keys that the endpoint is built with,
    // and it is destroyed after the endpoint's pointer, when it ends the endpoints and removes the
    // segments.
    PrivateSegments segments;
    Ptr<sl::LocalConnection> endpoint = ManualEndpoint(kIpc);
};

TEST_F(ListenerArea, AddListenerWritesOurEntryAndTheScanListsItAsAnEmitter) {
    ASSERT_EQ(endpoint->AddListener("T"), hx::NoError);
    EXPECT_EQ(AreaBytes(12), std::string("T\0::4\0::4\0\0\0", 12));
    sl::LocalConnection::ListenerMap emitters, all;
    const int end = Scan(emitters, all);
    const int area = static_cast<int>(endpoint->GetListenerAreaOffset());
    // Ten bytes for T: two for the name and its zero, four for each ::4 field.
    EXPECT_EQ(end, area + 10);
    EXPECT_EQ(emitters, (sl::LocalConnection::ListenerMap{{"T", area}}));
    // Registered and listed: a second call writes nothing.
    ASSERT_EQ(endpoint->AddListener("T"), hx::NoError);
    EXPECT_EQ(Scan(emitters, all), area + 10);
}

TEST_F(ListenerArea, OnlyEntriesWithVersionAboveThreeAndNoNegativeFieldAreEmitters) {
    // A fails with version 3, B for its -1 and C for having no version. D passes on 4 alone. E
    // passes because 12 compares as a number and 0 is not negative.
    WriteArea(std::string("A\0::3\0B\0::4\0::-1\0C\0D\0::4\0E\0::12\0::0\0\0", 37));
    sl::LocalConnection::ListenerMap emitters, all;
    EXPECT_EQ(Scan(emitters, all), static_cast<int>(endpoint->GetListenerAreaOffset()) + 36);
    std::vector<std::string> listed, emitting;
    for (const auto& e : all) listed.push_back(e.first);
    for (const auto& e : emitters) emitting.push_back(e.first);
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(emitting, (std::vector<std::string>{"D", "E"}));

    // A name running to the end of the segment ends the scan with nothing.
    const unsigned area = endpoint->GetListenerAreaOffset();
    std::memset(endpoint->GetSegmentBase() + area, 'x', endpoint->GetSegmentSize() - area);
    EXPECT_EQ(Scan(emitters, all), -1);
    EXPECT_EQ(endpoint->AddListener("T"), hx::sl_InsufficientRessources);
}

TEST_F(ListenerArea, RemovingTheMiddleEntryMovesTheRestDown) {
    for (const char* name : {"first", "middle", "last"}) ASSERT_EQ(endpoint->AddListener(name), hx::NoError);
    sl::LocalConnection::ListenerMap emitters, all;
    const int before = Scan(emitters, all);
    const int middle = all["middle"];
    ASSERT_EQ(endpoint->RemoveListener("middle"), hx::NoError);
    EXPECT_EQ(Scan(emitters, all), before - static_cast<int>(std::string("middle").size() + 9));
    EXPECT_EQ(all.count("middle"), 0u);
    EXPECT_EQ(all["last"], middle);
    EXPECT_FALSE(endpoint->OwnsListener("middle"));
    EXPECT_TRUE(endpoint->OwnsListener("last"));
}

// Entries of T left by processes that no longer hold the name: our own T is
// appended after them, and removing T takes ours and leaves theirs.
TEST_F(ListenerArea, RemoveTakesOnlyTheEntryThisEndpointAdded) {
    const std::string rows[] = {
        std::string("T\0\0", 3),
        std::string("\x01T\0T\0\0", 6),
        std::string("T\0::4\0::4\0\0", 11),
        std::string("T\0::3\0\0", 7),
        std::string("A\0::4\0::4\0T\0::4\0::4\0B\0\0", 23),
        std::string("T\0::4\0::4\0T\0::4\0::4\0\0", 21),
    };
    for (const std::string& before : rows) {
        SCOPED_TRACE(::testing::PrintToString(before));
        const std::size_t n = before.size() + 16;
        // Clears what the row before left, since WriteArea touches only the bytes it is given. The
        // 16 spare bytes have room for the ten our entry adds and show that removal zeroes them
        // again.
        WriteArea(std::string(n, '\0'));
        WriteArea(before);
        ASSERT_EQ(endpoint->AddListener("T"), hx::NoError);
        // Our entry overwrites the closing zero and brings its own: for the first row, T and its
        // zero stay, eleven bytes follow, then six zeros, 19 in all.
        EXPECT_EQ(AreaBytes(n), before.substr(0, before.size() - 1) + std::string("T\0::4\0::4\0\0", 11) +
                                    std::string(n - before.size() - 10, '\0'));
        ASSERT_EQ(endpoint->RemoveListener("T"), hx::NoError);
        EXPECT_EQ(AreaBytes(n), before + std::string(n - before.size(), '\0'));
        EXPECT_FALSE(endpoint->OwnsListener("T"));
    }
    // A name we do not hold (an expired message's target) loses its first
    // entry; one we hold but never wrote (no room) loses none.
    WriteArea(std::string("T\0::4\0::4\0T\0\0", 14));
    ASSERT_EQ(endpoint->RemoveListener("T"), hx::NoError);
    EXPECT_EQ(AreaBytes(14), std::string("T\0\0", 3) + std::string(11, '\0'));
    const unsigned area = endpoint->GetListenerAreaOffset();
    // Eleven bytes are left where T needs twelve, so the add fails but keeps the claim on the
    // name. The removal must then leave the foreign T at the start alone.
    const unsigned end = endpoint->GetSegmentSize() - 11;
    WriteArea(std::string("T\0", 2) + std::string(end - area - 3, 'f') + std::string("\0\0", 2));
    ASSERT_EQ(endpoint->AddListener("T"), hx::sl_InsufficientRessources);
    ASSERT_TRUE(endpoint->OwnsListener("T"));
    ASSERT_EQ(endpoint->RemoveListener("T"), hx::NoError);
    EXPECT_EQ(AreaBytes(3), std::string("T\0f", 3));
}

TEST_F(ListenerArea, AnEntryNeedsItsNameLengthPlusElevenBytesOfRoom) {
    const unsigned size = endpoint->GetSegmentSize();
    const unsigned area = endpoint->GetListenerAreaOffset();
    const std::string name = "T";
    for (unsigned left : {unsigned(name.size()) + 10, unsigned(name.size()) + 11}) {
        SCOPED_TRACE(left);
        // One bare entry puts the terminator left bytes before the segment's end.
        const unsigned end = size - left;
        WriteArea(std::string(end - area - 1, 'f') + std::string("\0\0", 2));
        EXPECT_EQ(endpoint->AddListener(name), left == name.size() + 10 ? hx::sl_InsufficientRessources : hx::NoError);
        // Needed after the refused add too, because the claim on the name outlasts that failure.
        endpoint->RemoveListener(name);
    }
}

TEST(ListenerAreaNames, ChannelIdsAreTheNumberAfterTheFirstPercent) {
    // No percent gives -1, a percent without digits gives 0, and a second percent ends the number.
    const struct {
        const char* name;
        int id;
        const char* host;
    } rows[] = {{"T", -1, "T"}, {"T%4711", 4711, "T"}, {"T%4711%9", 4711, "T"}, {"T%", 0, "T"}};
    for (const auto& row : rows) {
        EXPECT_EQ(sl::LocalConnection::GetChannelId(row.name), row.id) << row.name;
        EXPECT_EQ(sl::LocalConnection::GetHostName(row.name), row.host) << row.name;
    }
}

TEST_F(ListenerArea, ANewPeerBesideAnAcceptingListenerIsAnnouncedOnce) {
    Channel listener;
    ASSERT_EQ(listener.Listen(kIpc, "T", 5), hx::NoError);
    endpoint->ProcessPendingTasks();
    ASSERT_EQ(listener.State(), sl::ACCEPTING);
    EXPECT_EQ(listener.upper.First("listening").text, "--SessionId \"T\"");
    sl::LocalConnection::ListenerMap emitters, all;
    const int end = Scan(emitters, all);
    // Starts on the closing zero, so the peer's entry joins the list, and brings a new closing
    // zero with it.
    std::memcpy(endpoint->GetSegmentBase() + end, "T%77\0::4\0::4\0\0", 15);
    // Twenty passes with both flag values: the new peer stays in the area throughout, yet must be
    // reported once.
    for (int i = 0; i < 20; ++i) endpoint->UpdateAMF3Emitter(i % 2 == 0);
    ASSERT_EQ(listener.upper.Count("accepted"), 1u);
    const tcp_test::Event accepted = listener.upper.First("accepted");
    EXPECT_EQ(accepted.error, hx::NoError);
    hx::threading::Lock list(sl::LocalConnectionLayer::mAcceptingSocketListLock);
    // The handle reported upward is the key under which the peer's full name is kept.
    EXPECT_EQ(sl::LocalConnectionLayer::mAcceptingSocketList[accepted.handle], "T%77");
}

TEST_F(ListenerArea, ANameHeldByALiveProcessIsBusyAndFreeAfterItIsKilled) {
    hx_test::LogCapture log(hx::LogError);
    Peer owner(segments, {"listen", "3", "T", "5"});
    ASSERT_EQ(owner.WaitLine("listening"), "listening 0 --SessionId \"T\"");
    EXPECT_EQ(endpoint->AddListener("T"), hx::sl_PortNameIsBusy);
    EXPECT_TRUE(log.WaitFor("channel exists, sl_PortNameIsBusy!"));
    owner.Kill9();
    // A killed process cannot give its name back, so the claim has to end with the process itself.
    EXPECT_EQ(endpoint->AddListener("T"), hx::NoError);
    EXPECT_TRUE(endpoint->OwnsListener("T"));
}

TEST_F(ListenerArea, NestedHoldsKeepTheSemaphoreUntilTheOutermostRelease) {
    auto value = [&] {
        // A fresh process reads the value each time, so the count is seen from outside the process
        // that holds the guard.
        Peer reader(segments, {"semvalue"});
        return reader.WaitLine("");
    };
    EXPECT_EQ(value(), "1");
    ASSERT_TRUE(endpoint->AcquireSegment(1000));
    ASSERT_EQ(endpoint->AddListener("N"), hx::NoError);
    EXPECT_EQ(value(), "0") << "AddListener's own takes and releases were nested";
    endpoint->ReleaseSegment();
    EXPECT_EQ(value(), "1");
}

TEST_F(ListenerArea, TheDumpListsEveryEntryIndented) {
    WriteArea(std::string("b\0::4\0a\0::3\0\0", 13));
    std::ostringstream os;
    endpoint->DumpEmitterArea(os);
    // Names come out sorted, not in area order, without their fields, and a is listed despite its
    // version 3.
    EXPECT_EQ(os.str(), "    a\n    b\n");
}

}  // namespace
