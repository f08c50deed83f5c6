// The built-in server list: parsed once per process whichever threads ask
// first, its entries, ports and rings, and the embedded document as xmllint
// reads it. Its names are placeholders that no test resolves or contacts.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "connection_settings/ConnectionSettings.h"
#include "connection_settings/ServerList.h"
#include "Threads.h"

namespace {

// inet_pton returns 1 for a complete dotted IPv4 address and 0 for other text, so host names and
// shortened addresses are rejected. Nothing is resolved.
bool IsDottedAddress(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The length is compared first because the subtraction is unsigned: for a text shorter than the
// ending it would wrap around, and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ServerListTest, FirstRecordsOfManyThreadsParseTheListOnce) {
    constexpr int kThreads = 16;
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    std::vector<sl::ServerMapPtr> seen(kThreads);
    hx_test::RunConcurrently(kThreads, [&](int i) {
        // Constructing a default record is what asks for the list; its server_map is already
        // filled when the constructor returns.
        const sl::CONNECTION_SETTINGS first;
        seen[i] = first.server_map;
    });

    // Read before this test calls BuildServerList itself, so the single parse cannot be owed to
    // that call.
    EXPECT_EQ(sl::ServerListParseCount(), 1u);
    const sl::ServerMapPtr map = sl::BuildServerList();
    // Comparing shared pointers compares addresses: all threads must hold the very same map, not
    // equal copies.
    for (const sl::ServerMapPtr& m : seen) EXPECT_EQ(m, map);
    EXPECT_EQ(sl::BuildServerList(), map);
    EXPECT_EQ(sl::ServerListParseCount(), 1u) << "later calls parse nothing";
    EXPECT_EQ(map->size(), 22u);
}

TEST(ServerListTest, EntriesPortsAndRings) {
    const sl::ServerMapPtr map = sl::BuildServerList();
    // Stops the test on a wrong size, since the at() calls further down would throw for a missing
    // id.
    ASSERT_EQ(map->size(), 22u);

    // The servers whose port differs from the usual 16501; an id not listed here is expected to
    // have that one.
    const std::map<std::int32_t, std::int32_t> ports = {{3501, 2000}, {1207, 7070}, {1237, 17501}, {2324, 17501}};
    for (const auto& [id, entry] : *map) {
        const auto special = ports.find(id);
        EXPECT_EQ(entry.mPortNumber, special == ports.end() ? 16501 : special->second) << id;
        EXPECT_EQ(entry.mLocation, 0) << id;
        EXPECT_EQ(entry.mServerFlag, 0) << id;
        EXPECT_TRUE(entry.mPublicKey.empty()) << id;
        EXPECT_EQ(entry.mPublicKeyLength, 0) << id;
        const bool ringMember = id >= 2031 && id <= 2038;
        // Inside the ring each server links to the next id and 2038 links back to 2031; outside it
        // the link is 0.
        EXPECT_EQ(entry.mNextServerId, ringMember ? (id == 2038 ? 2031 : id + 1) : 0) << id;
        // Placeholders only: reserved names and documentation addresses.
        for (const std::string& name :
             {entry.mServerAddress, entry.mTunnelAddress, entry.mCertName, entry.mAppServerAddress}) {
            // The gateway, certificate and application addresses may be empty. The server address
            // may not, which is checked separately below.
            if (name.empty()) continue;
            EXPECT_TRUE(EndsWith(name, ".invalid") || name.rfind("192.0.2.", 0) == 0 ||
                        name.rfind("198.51.100.", 0) == 0)
                << id << ": " << name;
        }
        EXPECT_FALSE(entry.mServerAddress.empty()) << id;
    }

    // The ring begins with the id asked for and wraps after 2038, so all eight members appear
    // once.
    EXPECT_EQ(sl::ServerRing(*map, 2035),
              (std::vector<std::int32_t>{2035, 2036, 2037, 2038, 2031, 2032, 2033, 2034}));
    // A link of 0 ends the ring at its first member, while an id missing from the map gives an
    // empty ring.
    EXPECT_EQ(sl::ServerRing(*map, 2220), std::vector<std::int32_t>{2220});
    EXPECT_TRUE(sl::ServerRing(*map, 4711).empty());
    // A ring that leaves the map stops there.
    sl::ServerMap broken;
    // The index operator creates the entries 1 and 2. Entry 3 is never created, so the walk has to
    // end after 2 instead of following the link.
    broken[1].mNextServerId = 2;
    broken[2].mNextServerId = 3;
    EXPECT_EQ(sl::ServerRing(broken, 1), (std::vector<std::int32_t>{1, 2}));

    // The shapes the deployment values keep.
    EXPECT_TRUE(IsDottedAddress(map->at(5537).mServerAddress));
    EXPECT_NE(map->at(1614).mCertName, map->at(1614).mServerAddress);
    EXPECT_EQ(map->at(3501).mTunnelAddress, map->at(3501).mServerAddress);
    EXPECT_EQ(map->at(2231).mTunnelAddress, map->at(2231).mServerAddress);
    EXPECT_TRUE(IsDottedAddress(map->at(2220).mTunnelAddress));
    EXPECT_TRUE(map->at(1207).mTunnelAddress.empty());
    EXPECT_FALSE(map->at(2225).mAppServerAddress.empty());
    for (std::int32_t id : {2031, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 1237, 1207})
        EXPECT_EQ(map->at(id).mAppServerAddress, map->at(2031).mAppServerAddress) << id;

    // The result points into the map itself and is no copy, so it must not outlive the map.
    EXPECT_EQ(sl::FindServerEntry(map, 2031), &map->at(2031));
    EXPECT_EQ(sl::FindServerEntry(map, 0), nullptr);
    // A null map is accepted and treated like an id that is not found.
    EXPECT_EQ(sl::FindServerEntry(sl::ServerMapPtr(), 2031), nullptr);
}

TEST(ServerListTest, DefaultEntryAndEmbeddedDocument) {
    // An entry built without the list differs from the parsed ones, which have flag 0 and key
    // length 0. The default length of 162 stands beside an empty key, so the length says nothing
    // about the key's presence.
    const sl::ServerListEntry entry;
    EXPECT_EQ(entry.mPortNumber, -1);
    EXPECT_EQ(entry.mServerFlag, 1);
    EXPECT_EQ(entry.mPublicKeyLength, 162);
    EXPECT_EQ(entry.mLocation, 0);
    EXPECT_EQ(entry.mNextServerId, 0);
    EXPECT_TRUE(entry.mPublicKey.empty());

    const std::string document = sl::DefaultServerDefinitions;
    EXPECT_EQ(document.find('\n'), std::string::npos);
    EXPECT_EQ(document.rfind(" <serverdefinitions>", 0), 0u);
    EXPECT_TRUE(EndsWith(document, "</serverdefinitions> "));
    // A second parser counts the entries, and 22 must match the size of the parsed map. Quoting
    // passes the document as one argument, and printf %s writes it without interpreting its
    // characters.
    EXPECT_EQ(hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(document) +
                                     " | xmllint --xpath 'count(/serverdefinitions/serverlistentry)' -"),
              "22\n");
    // The total is 22 times 7, or 154 child elements over all entries.
    EXPECT_EQ(hx_test::CommandOutput("printf %s " + hx_test::ShellQuote(document) +
                                     " | xmllint --xpath 'count(/serverdefinitions/serverlistentry/*)' -"),
              std::to_string(22 * 7) + "\n");
}

}  // namespace
