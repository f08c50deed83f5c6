// Service points and stream transfers end to end: two facades in processes
// of their own (conference_client) in one session of the session-server
// stand-in, which relays the service channels from a point's senders to
// its receivers. XML strings sent on one side arrive on the other, also
// those sent before the receiver started; the partners' requests, refusals
// and the point's information travel through the stand-in; a desktop seen
// and shown is recorded into movies that the independent SWF reader reads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../service_layer/applicationsharing/XwdShot.h"
#include "RecordingIndex.h"
#include "SwfTestSupport.h"
#include "ConferenceSessionFixtures.h"
#include "graphic/Bitmap.h"

namespace {

using conference_test::ClientProcess;
using conference_test::StandIn;

class ServiceTransferSessionTest : public TestPki {
protected:
    hx_test::TempDir mDir;
};

// The handle that follows prefix in line ("" without one).
std::string TransferWordAfter(const std::string& line, const std::string& prefix) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) return "";
    const std::size_t start = at + prefix.size();
    return line.substr(start, line.find(' ', start) - start);
}

// Whether client printed line: an event may come before the answer of the
// command that caused it, and a wait for the answer passes over it.
bool TransferClientSaw(ClientProcess& client, const std::string& line) {
    return client.Seen().find(line + "\n") != std::string::npos || !client.Wait(line).empty();
}

// A creates a session as "anna" and B enters it as "bob", seeing his own
// entry (event 2); id is the session's id. False, with the failure
// reported, when either step fails.
bool AnnaAndBobMeet(ClientProcess& a, ClientProcess& b, std::string& id) {
    id = a.Create("anna");
    const int entered = b.Do("enter " + id + " bob");
    EXPECT_EQ(entered, 0);
    if (entered != 0) return false;
    const std::string event = b.Event(2);
    EXPECT_EQ(event, "1000000,2 0");
    return event == "1000000,2 0";
}

// The desktop point A offers ("" when none is given).
std::string DesktopPoint(ClientProcess& a) {
    return TransferWordAfter(a.Ask("point ffffffff,ffffffff desk 1", "point "), "point ");
}

}  // namespace

TEST_F(ServiceTransferSessionTest, XmlTransferRequestsAndThePointsInformation) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());
    std::string id;
    ASSERT_TRUE(AnnaAndBobMeet(a, b, id));
    const std::string userA = "1000000,1", userB = "1000000,2";

    // A makes the point: its handle carries A's number and the type.
    const std::string point = TransferWordAfter(a.Ask("point ffffffff,ffffffff xml 9", "point "), "point ");
    ASSERT_EQ(point.substr(0, 10), "4000001,90");
    EXPECT_TRUE(TransferClientSaw(a, "event 14 " + point + " 0"));
    EXPECT_EQ(b.Do("registertriple " + point + " 26"), 0);
    EXPECT_EQ(b.Do("registertriple " + point + " 29"), 0);

    // A sends; the string sent before B receives is kept for B.
    const std::string tA = TransferWordAfter(a.Ask("startto " + point, "transfer "), "transfer ");
    ASSERT_EQ(tA.substr(0, 8), "5000001,");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + tA + " 0"));
    EXPECT_EQ(b.Wait("tripleevent 26"), "tripleevent 26 " + point + " " + tA + " " + userA + " 0");
    EXPECT_NE(server.Wait("request c1 StartTransferConnection " + point + " " + tA + " True"), "");
    EXPECT_EQ(a.Do("xml " + tA + " <early/>"), 0);
    const std::string tB = TransferWordAfter(b.Ask("startfrom " + point, "transfer "), "transfer ");
    ASSERT_EQ(tB.substr(0, 8), "5000002,");
    EXPECT_TRUE(TransferClientSaw(b, "event 24 " + tB + " 0"));
    EXPECT_EQ(b.Do("apply " + tB), 0);
    EXPECT_EQ(b.Wait("memory 87"), "memory 87 " + tB + " <early/> 0");
    // A handle that names no XML transfer sends nothing: B's next string
    // is the one after it.
    EXPECT_EQ(a.Do("xml 5000001,777 <lost/>"), 1);
    EXPECT_EQ(a.Do("xml " + tA + " <late a=\"1\"/>"), 0);
    EXPECT_EQ(b.Wait("memory 87"), "memory 87 " + tB + " <late a=\"1\"/> 0");
    EXPECT_NE(server.Wait("relay c1 c2 32d2"), "");

    // The point's information: receivers in A/B, senders in C/D.
    EXPECT_EQ(b.Do("pointinfo " + point), 0);
    EXPECT_EQ(b.Wait("pointinfo 16"),
              "pointinfo 16 " + point + " xml 9 " + userB + "/" + tB + " | " + userA + "/" + tA + " 0");

    // Pausing twice answers 0 both times; B's receiving transfer ends
    // after its cancel goes out, and A hears 29 nowhere (not registered).
    EXPECT_EQ(a.Do("enable " + tA + " 0"), 0);
    EXPECT_EQ(a.Do("enable " + tA + " 0"), 0);
    EXPECT_EQ(b.Do("cancel " + tB), 0);
    EXPECT_EQ(b.Wait("tripleevent 29"), "tripleevent 29 " + point + " " + tB + " " + userB + " 0");
    EXPECT_EQ(b.Do("cancel " + tB), 1);
    EXPECT_EQ(a.Do("cancel " + tA), 0);

    // B asks A to send a transfer to the point: A hears 19 and accepts it
    // (A sends), and B hears 22.
    const std::string asked = TransferWordAfter(b.Ask("requestto " + point + " " + userA, "transfer "), "transfer ");
    EXPECT_EQ(a.Wait("double 19"), "double 19 " + point + " " + asked + " 0");
    EXPECT_EQ(a.Do("start " + asked), 0);
    EXPECT_NE(server.Wait("request c1 StartTransferConnection " + point + " " + asked + " True"), "");
    EXPECT_EQ(b.Event(22), asked + " 0");
    // B asks A to receive one: A hears 20, refuses it, and B hears 23.
    const std::string offered = TransferWordAfter(b.Ask("requestfrom " + point + " " + userA, "transfer "), "transfer ");
    EXPECT_EQ(a.Wait("double 20"), "double 20 " + point + " " + offered + " 0");
    EXPECT_EQ(a.Do("notstart " + offered), 0);
    EXPECT_EQ(b.Event(23), offered + " 0");
    EXPECT_EQ(a.Do("start " + offered), 1) << "refused: the entry is gone";
    EXPECT_EQ(a.Do("notcancel " + asked), 0);
    EXPECT_EQ(b.Do("requestcancel " + asked + " " + userA), 0);
    EXPECT_NE(server.Wait("request c2 RequestCancelTransfer " + asked + " " + userA), "");
    EXPECT_EQ(a.Event(21), asked + " 0") << "the asked participant is told to end its transfer";
    EXPECT_EQ(a.Do("cancel " + asked), 0);

    // Closing the point tells everyone.
    EXPECT_EQ(a.Do("closepoint " + point), 0);
    EXPECT_EQ(b.Event(15), point + " 0");
}

TEST_F(ServiceTransferSessionTest, BlockTransfersStayAndServicePropertiesOfUnknownTransfers) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile());
    ASSERT_TRUE(a.Ready());
    a.Create("anna");
    const std::string point = TransferWordAfter(a.Ask("point ffffffff,ffffffff files 7", "point "), "point ");
    const std::string t = TransferWordAfter(a.Ask("startfrom " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + t + " 0"));
    EXPECT_EQ(a.Do("cancel " + t), 1);
    EXPECT_EQ(a.Do("svcprop " + t + " Foo x"), 2) << "the file-transfer provider has no properties";
    EXPECT_EQ(a.Do("svcprop 5000001,777 Foo x"), 1);
    // A point of kind 5 is no point; a type whose byte is 0x80 or more is unknown.
    EXPECT_EQ(a.Do("startto 5000001,9000003"), 1);
    EXPECT_EQ(a.Do("startto 4000001,80000003"), 10);
    EXPECT_EQ(server.Seen().find("StartTransferConnection 4000001,80000003"), std::string::npos);
}

TEST_F(ServiceTransferSessionTest, DesktopTransferOneAtATimeAnnouncedBeforeItsSnapshot) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());
    std::string id;
    ASSERT_TRUE(AnnaAndBobMeet(a, b, id));
    const std::string point = DesktopPoint(a);
    EXPECT_TRUE(TransferClientSaw(a, "event 14 " + point + " 0"));

    // The server hears of the transfer before the window manager's snapshot.
    const std::string t = TransferWordAfter(a.Ask("startto " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + t + " 0"));
    EXPECT_NE(server.Wait("snapshot c1 0395"), "");
    const std::string seen = server.Seen();
    const std::size_t announced = seen.find("request c1 StartTransferConnection " + point + " " + t + " True");
    ASSERT_NE(announced, std::string::npos) << seen;
    EXPECT_LT(announced, seen.find("snapshot c1 0395")) << seen;

    // A second desktop transfer is refused and tells the server nothing;
    // B receives the desktop as pixel memory, and the window manager's
    // packets reach it through the stand-in.
    EXPECT_EQ(a.Do("startto " + point), hx::zelto_TooManyTransfers);
    EXPECT_EQ(a.Do("xml " + t + " <no/>"), 1) << "not an XML transfer";
    const std::string r = TransferWordAfter(b.Ask("startfrom " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(b, "event 24 " + r + " 0"));
    EXPECT_NE(server.Wait("request c2 StartTransferConnection"), "");
    std::size_t starts = 0;
    for (std::size_t at = server.Seen().find("request c1 StartTransferConnection"); at != std::string::npos;
         at = server.Seen().find("request c1 StartTransferConnection", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(b.Do("svcprop " + r + " ViewerMode SharedMemory"), 0);
    EXPECT_EQ(b.Do("apply " + r), 0);
    EXPECT_NE(server.Wait("relay c1 c2 0395"), "");

    // Cancelling ends it; a new desktop transfer is accepted after.
    EXPECT_EQ(a.Do("cancel " + t), 0);
    EXPECT_EQ(b.Do("cancel " + r), 0);
    const std::string again = TransferWordAfter(a.Ask("startto " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + again + " 0"));
}

TEST_F(ServiceTransferSessionTest, ShowMyDesktopArrivesAsPixelMemory) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());
    std::string id;
    ASSERT_TRUE(AnnaAndBobMeet(a, b, id));
    const std::string point = DesktopPoint(a);

    // A shows a window and its desktop; B takes the desktop as pixel memory.
    const int x = 100, y = 60, w = 128, h = 96;
    const std::string t = TransferWordAfter(a.Ask("startto " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + t + " 0"));
    // The capture, running now, knows the window once it is mapped.
    const std::string window =
        TransferWordAfter(a.Ask("showwindow " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                                    " " + std::to_string(h),
                                "window "),
                          "window ");
    ASSERT_GT(window.size(), 2u) << a.Seen();
    const std::string r = TransferWordAfter(b.Ask("startfrom " + point, "transfer "), "transfer ");
    EXPECT_EQ(b.Do("parts " + r), 0);
    EXPECT_EQ(b.Do("svcprop " + r + " ViewerMode SharedMemory"), 0);
    EXPECT_EQ(b.Do("apply " + r), 0);
    EXPECT_NE(b.Wait("picture "), "") << "event 39 with the picture's size";

    // The parts B copied out of the picture equal what the X server shows
    // in A's window.
    const std::string file = mDir.file("mirror.raw");
    hx::Bitmap expected(w, h, false);
    long differences = -2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (b.Do("mirror " + file + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                 std::to_string(h)) == 0) {
            const std::string bytes = hx_test::ReadFile(file);
            if (bytes.size() == static_cast<std::size_t>(w * h * 4)) {
                std::memcpy(expected.GetPixels(), bytes.data(), bytes.size());
                differences = hx_test::XwdDifferences(std::stoul(window), expected);
                if (differences == 0) break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(differences, 0) << b.Seen();
    EXPECT_EQ(b.Do("cancel " + r), 0);
    EXPECT_EQ(a.Do("cancel " + t), 0);
}

TEST_F(ServiceTransferSessionTest, RecordingWhatIsSeenAndWhatIsShown) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());
    std::string id;
    ASSERT_TRUE(AnnaAndBobMeet(a, b, id));
    // Nothing to record before a desktop transfer.
    EXPECT_EQ(b.Do("record " + mDir.file("early")), hx::zelto_ServiceIsInactive);
    const std::string point = DesktopPoint(a);
    const std::string t = TransferWordAfter(a.Ask("startto " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + t + " 0"));
    ASSERT_GT(TransferWordAfter(a.Ask("showwindow 40 30 160 120", "window "), "window ").size(), 2u) << a.Seen();
    const std::string r = TransferWordAfter(b.Ask("startfrom " + point, "transfer "), "transfer ");
    EXPECT_EQ(b.Do("svcprop " + r + " ViewerMode SharedMemory"), 0);
    EXPECT_EQ(b.Do("apply " + r), 0);

    // B records what it sees, A what it shows; each movie lands in its folder.
    const std::string seen = mDir.file("videos/velmora/seen"), shown = mDir.file("videos/velmora/shown");
    EXPECT_EQ(b.Do("record videos/relative"), hx::zelto_InvalidParameter);
    EXPECT_EQ(b.Ask("record " + seen, "movie "), "movie " + seen + "/seen.swf");
    EXPECT_EQ(b.Do("record " + mDir.file("second")), hx::zelto_OperationAlreadyRunning);
    EXPECT_EQ(a.Do("record " + shown), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(b.Do("recordpause 1"), 0);
    EXPECT_EQ(b.Do("recordpause 0"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(b.Do("recordclose"), 0);
    EXPECT_EQ(a.Do("recordclose"), 0);
    EXPECT_EQ(b.Do("recordclose"), hx::zelto_ServiceIsInactive);
    EXPECT_EQ(b.Do("recordpause 0"), hx::zelto_ServiceIsInactive);

    // Each movie, read by the independent SWF reader: a whole movie, a
    // frame index with frames, and a content movie holding the window's
    // picture as a bitmap in its four colours; the page names the movie.
    for (const std::string& folder : {seen, shown}) {
        const std::string name = folder.substr(folder.rfind('/') + 1);
        const std::string movie = folder + "/" + name + ".swf";
        const std::string walked = swf_test::Walk(movie);
        EXPECT_EQ(walked.rfind("header CWS version=9 ", 0), 0u) << walked;
        EXPECT_NE(walked.find("ShowFrame"), std::string::npos) << walked;
        EXPECT_FALSE(swf_test::ParseFrames(swf_test::ReadIndex(movie, mDir.file(name + ".index"))).empty());
        const std::string content = mDir.file(name + ".content");
        swf_test::Walk(movie, "--extract rec_player_RawBytes1 " + content);
        const std::string pictures = swf_test::Walk(content, "--at 0");
        const std::size_t bitmap = pictures.find("DefineBitsLossless2");
        ASSERT_NE(bitmap, std::string::npos) << pictures;
        const std::string table = pictures.substr(bitmap, pictures.find('\n', pictures.find("table", bitmap)) - bitmap);
        for (const char* colour : {"c03020ff", "20a040ff", "3050d0ff", "e0e060ff"})
            EXPECT_NE(table.find(colour), std::string::npos) << colour << " in " << table;
        const std::string page = hx_test::ReadFile(folder + "/" + name + ".html");
        EXPECT_NE(page.find("g_movie=" + name + ".swf"), std::string::npos) << page;
    }
    EXPECT_EQ(b.Do("cancel " + r), 0);
    EXPECT_EQ(a.Do("cancel " + t), 0);
}

// The server cuts the connection of a participant who records what he sees,
// while he pauses and resumes the recording: the connection's end stops the
// seen transfer (which detaches the pointer from the recorder) between the
// recording's steps. Every step answers, the session ends with its event,
// and closing the recording afterwards completes a whole movie.
TEST_F(ServiceTransferSessionTest, RecordingWhileTheServerConnectionCloses) {
    StandIn server(mDir);
    ClientProcess a(server.ListFile()), b(server.ListFile());
    ASSERT_TRUE(a.Ready() && b.Ready());
    std::string id;
    ASSERT_TRUE(AnnaAndBobMeet(a, b, id));
    const std::string point = DesktopPoint(a);
    const std::string t = TransferWordAfter(a.Ask("startto " + point, "transfer "), "transfer ");
    EXPECT_TRUE(TransferClientSaw(a, "event 24 " + t + " 0"));
    ASSERT_GT(TransferWordAfter(a.Ask("showwindow 40 30 160 120", "window "), "window ").size(), 2u) << a.Seen();
    const std::string r = TransferWordAfter(b.Ask("startfrom " + point, "transfer "), "transfer ");
    EXPECT_EQ(b.Do("svcprop " + r + " ViewerMode SharedMemory"), 0);
    EXPECT_EQ(b.Do("apply " + r), 0);
    const std::string folder = mDir.file("videos/velmora/cut");
    ASSERT_EQ(b.Ask("record " + folder, "movie "), "movie " + folder + "/cut.swf");

    std::thread cut([&] { server.Command("drop " + id + " 2"); });
    int steps = 0;
    for (; steps < 400 && b.Seen().find("event 3 ") == std::string::npos; ++steps)
        ASSERT_EQ(b.Do("recordpause " + std::to_string(steps % 2)), 0) << b.Seen();
    cut.join();
    EXPECT_EQ(b.Event(3), "ffffffff,ffffffff 21");
    EXPECT_EQ(b.Do("recordclose"), 0) << b.Seen();
    const std::string walked = swf_test::Walk(folder + "/cut.swf");
    EXPECT_EQ(walked.rfind("header CWS version=9 ", 0), 0u) << walked;
    EXPECT_NE(walked.find("ShowFrame"), std::string::npos) << walked;
    EXPECT_EQ(a.Do("cancel " + t), 0);
}
