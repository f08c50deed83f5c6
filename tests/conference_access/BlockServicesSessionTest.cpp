// Block connections end to end: two facades in processes of their own
// (conference_client) in one session of the session-server stand-in, which
// relays a block point's channel between all its connections. A offers a
// file and its clipboard; B lists, describes, downloads and applies them.
// B's clipboard lives on an X server of its own, read back with xclip.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Command.h"
#include "ConferenceSessionFixtures.h"
#include "XServer.h"

namespace {

using conference_test::ClientProcess;
using conference_test::StandIn;

class BlockServicesSessionTest : public TestPki {
protected:
    // A in a session of its own, B entered.
    void Join(ClientProcess& a, ClientProcess& b) {
        ASSERT_TRUE(a.Ready() && b.Ready());
        const std::string id = a.Create("alice");
        ASSERT_EQ(b.Do("enter " + id + " bob"), 0);
        ASSERT_EQ(b.Event(2), "1000000,2 0");
    }
    hx_test::TempDir mDir;
};

// The word that follows prefix in line ("" without one).
std::string BlockWordAfter(const std::string& line, const std::string& prefix) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) return "";
    const std::size_t start = at + prefix.size();
    return line.substr(start, line.find(' ', start) - start);
}

// Whether client printed line, before or after the answer that precedes it.
bool BlockClientSaw(ClientProcess& client, const std::string& line) {
    return client.Seen().find(line + "\n") != std::string::npos || !client.Wait(line).empty();
}

std::size_t BlockCount(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A point of type made by client; its handle.
std::string BlockPoint(ClientProcess& client, const std::string& name, int type) {
    return BlockWordAfter(client.Ask("point ffffffff,ffffffff " + name + " " + std::to_string(type), "point "),
                          "point ");
}

std::string BlockConnection(ClientProcess& client, const std::string& point) {
    return BlockWordAfter(client.Ask("blockstart " + point, "connection "), "connection ");
}

}  // namespace

TEST_F(BlockServicesSessionTest, AFileOfferedByAIsListedDescribedAndDownloadedByB) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    Join(a, b);
    const std::string files = BlockPoint(a, "files", 7), clip = BlockPoint(a, "clip", 5);
    ASSERT_EQ(files.substr(0, 10), "4000001,70");

    // A kind-5 handle is no point: refused, the out-handle left as it was.
    EXPECT_EQ(a.Ask("blockstart 5000001,7000003", "connection "), "connection ffffffff,ffffffff");
    // Two starts in a row: kind 6, one apart, each announced to the server.
    const std::string fileA = BlockConnection(a, files), clipA = BlockConnection(a, clip);
    ASSERT_EQ(fileA.substr(0, 8), "6000001,");
    ASSERT_EQ(clipA.substr(0, 8), "6000001,");
    EXPECT_EQ(std::stoul(clipA.substr(8), nullptr, 16) - std::stoul(fileA.substr(8), nullptr, 16), 1u);
    EXPECT_NE(server.Wait("request c1 StartTransferConnection " + files + " " + fileA + " True"), "");
    const std::string fileB = BlockConnection(b, files);
    ASSERT_EQ(fileB.substr(0, 8), "6000002,");
    EXPECT_NE(server.Wait("request c2 StartTransferConnection " + files + " " + fileB + " True"), "");

    // Mounts that cannot be: no path, a clipboard connection, the
    // clipboard on a file connection.
    const std::string content = [] {
        std::mt19937 random(7);
        std::string bytes(300000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    }();
    const std::string source = mDir.file("offer.bin");
    hx_test::WriteFile(source, content);
    EXPECT_EQ(a.Do("mountfile " + fileA + " -"), 1);
    EXPECT_EQ(a.Do("mountfile " + clipA + " " + source), 1);
    EXPECT_EQ(a.Do("mountclip " + fileA), 1);
    EXPECT_EQ(a.Do("mountfile 6000001,777 " + source), 1);

    // The mount: A hears 72, B learns the block (55).
    const std::string block = BlockWordAfter(a.Ask("mountfile " + fileA + " " + source, "block "), "block ");
    ASSERT_EQ(block.substr(0, 8), "7000001,");
    EXPECT_TRUE(BlockClientSaw(a, "event 72 " + block + " 0"));
    EXPECT_EQ(b.Event(55), block + " 0");

    // B lists and describes what is on offer.
    EXPECT_EQ(b.Do("querydata " + fileB + " ffffffff,ffffffff"), 0);
    EXPECT_TRUE(BlockClientSaw(b, "blocks 68 ffffffff,ffffffff " + block + " 0"));
    EXPECT_EQ(b.Do("queryinfo " + fileB + " " + block), 0);
    EXPECT_TRUE(BlockClientSaw(b, "blockinfo 65 " + block + " offer.bin 300000 1000000,1 0"));
    EXPECT_EQ(b.Do("queryinfo " + fileB + " 7000001,fffff"), 1);
    EXPECT_TRUE(BlockClientSaw(b, "blockinfo 65 7000001,fffff - 0 ffffffff,ffffffff 1"));
    EXPECT_EQ(b.Do("queryinfo 6000002,fffff " + block), 1);

    // Asking for the file's data starts no download: a file needs a target.
    EXPECT_EQ(b.Do("querydata " + fileB + " " + block), 1);
    // The download: a byte-identical file and 67 with 0, once.
    const std::string target = mDir.file("received/copy.bin");
    EXPECT_EQ(b.Do("download " + fileB + " " + block + " " + target), 0);
    EXPECT_EQ(b.Event(67), block + " 0");
    EXPECT_EQ(hx_test::ReadFile(target), content);
    EXPECT_EQ(b.Do("users"), 0);
    EXPECT_EQ(BlockCount(b.Seen(), "event 67 "), 1u) << b.Seen();
    EXPECT_FALSE(hx_test::Exists("offer.bin")) << "nothing lands in the working directory";
    // A target ending in "/" is the folder: the file keeps its name there.
    EXPECT_EQ(b.Do("download " + fileB + " " + block + " " + mDir.file("folder") + "/"), 0);
    EXPECT_EQ(b.Event(67), block + " 0");
    EXPECT_EQ(hx_test::ReadFile(mDir.file("folder/offer.bin")), content);
    EXPECT_EQ(b.Do("download " + fileB + " " + block + " -"), hx::hx_CouldNotCreateFile);

    // Withdrawn: A hears 74, B 57.
    EXPECT_EQ(a.Do("unmount " + fileA + " " + block), 0);
    EXPECT_TRUE(BlockClientSaw(a, "event 74 " + block + " 0"));
    EXPECT_EQ(b.Event(57), block + " 0");
    EXPECT_EQ(a.Do("unmount 6000001,777 " + block), 1);

    // XML strings go only on XML transfers.
    EXPECT_EQ(a.Do("xml " + fileA + " <no/>"), 1);

    // Cancelled twice: the server hears of it once.
    EXPECT_EQ(a.Do("blockcancel " + fileA), 0);
    EXPECT_EQ(a.Do("blockcancel " + fileA), 1);
    EXPECT_EQ(a.Do("mountfile " + fileA + " " + source), 1);
    EXPECT_NE(server.Wait("request c1 CancelTransferConnection " + fileA), "");
    EXPECT_EQ(a.Do("users"), 0);
    EXPECT_NE(server.Wait("request c1 QueryAllUsers"), "");
    EXPECT_EQ(BlockCount(server.Seen(), "CancelTransferConnection " + fileA + "\n"), 1u) << server.Seen();
    EXPECT_EQ(a.Do("blockcancel " + clipA), 0);
    EXPECT_EQ(b.Do("blockcancel " + fileB), 0);
}

TEST_F(BlockServicesSessionTest, AsClipboardTextReachesBsClipboardOnItsOwnDisplay) {
    hx_test::XvfbProcess displayB;
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile(), {}, "", displayB.display());
    Join(a, b);
    const std::string clip = BlockPoint(a, "clip", 5), files = BlockPoint(a, "files", 7);
    // B learns of the points as a partner would: once the server has them.
    EXPECT_TRUE(BlockClientSaw(a, "event 14 " + clip + " 0"));
    EXPECT_TRUE(BlockClientSaw(a, "event 14 " + files + " 0"));
    const std::string clipA = BlockConnection(a, clip), clipB = BlockConnection(b, clip);
    const std::string fileB = BlockConnection(b, files);
    EXPECT_NE(server.Wait("request c2 StartTransferConnection " + clip + " " + clipB + " True"), "");

    // Copied on A's display once A's handlers are registered: A's clipboard
    // control finds it at its next look (83). A change raised before a
    // program registers its handler is dropped by the facade, so a text
    // held from A's start could raise 83 before A listened.
    hx_test::WriteFile(mDir.file("copy"), "clip from A");
    hx_test::RunCommand("xclip -selection clipboard -i " + mDir.file("copy") + " >/dev/null 2>&1");
    EXPECT_TRUE(BlockClientSaw(a, "event 83 ffffffff,ffffffff 0"));
    const std::string block = BlockWordAfter(a.Ask("mountclip " + clipA, "block "), "block ");
    ASSERT_EQ(block.substr(0, 8), "7000001,");
    EXPECT_EQ(b.Event(55), block + " 0");

    // B fetches the snapshot by asking for its data (answered 1) and
    // applies it once it has come (67); only on a clipboard connection.
    EXPECT_EQ(b.Do("applyclip " + fileB + " " + block), 1);
    EXPECT_EQ(b.Do("download " + clipB + " " + block + " " + mDir.file("x")), 1);
    EXPECT_EQ(b.Do("querydata " + clipB + " " + block), 1);
    EXPECT_EQ(b.Event(67), block + " 0");
    EXPECT_EQ(b.Do("applyclip " + clipB + " " + block), 0);
    EXPECT_EQ(hx_test::RunCommand("DISPLAY=" + displayB.display() + " xclip -selection clipboard -o 2>/dev/null"),
              "clip from A");
}
