// Two clients in one session, end to end. The session-server stand-in runs
// in its standalone mode (its own CA and server list, nothing else given to
// the clients); client A is a facade of this process on the tests' X server
// with openbox, client B is conference_client on an X server of its own
// with openbox, both made and destroyed by the facade factory.
//
// Sharing: A creates a session with a password, a room and a desktop
// service point; B enters, both see each other, B finds the room and the
// point; A shows one of two windows and shares its desktop; B's internal
// viewer then holds exactly that window's pixels and none of the other's.
//
// Steering: B shares its desktop with one window shown and receives remote
// control from A; A's injected clicks move B's pointer inside that window
// only, and not at all once B stops receiving.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConferenceSessionFixtures.h"
#include "TempDir.h"
#include "ManagerStartup.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "XServer.h"
#include "command_line/CommandLineInterface.h"
#include "zelto/ZeltoFactory.h"
// Last: Xlib's macros (Below, None) would rename names of the headers above.
#include "../service_layer/linux/XClient.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> TwoClientFacade;
using conference_test::ClientProcess;
using zelto::Handle;

std::string TwoClientHex(const Handle& h) {
    char text[32];
    std::snprintf(text, sizeof text, "%x,%x", h.first, h.second);
    return text;
}

// The events A's facade delivered, as lines in conference_client's form
// ("event <id> <handle> <error>", "users ...", "user ..."). A wait takes the
// first line not taken yet that starts with its prefix, wherever it came.
class TwoClientEvents {
public:
    // The facade's handlers run on the message loop's thread: the lines go
    // only after the last of them has left the lock.
    ~TwoClientEvents() { std::lock_guard<std::mutex> guard(mMutex); }
    void Attach(zelto::FlatInterfaceFacade& f) {
        for (zelto::EventId id : {0u, 2u, 3u, 4u, 6u, 9u, 14u, 24u, 32u, 33u, 34u, 35u, 36u})
            f.RegisterEventHandler(id, &TwoClientEvents::OnEvent, this, false);
        f.RegisterHandleListEventHandler(30, &TwoClientEvents::OnUsers, this);
        f.UserManagement_RegisterUserInformationEventHandler(31, &TwoClientEvents::OnUser, this);
    }
    // The line's rest after prefix; "<none>" after the wait's bound.
    std::string Wait(const std::string& prefix) {
        std::unique_lock<std::mutex> guard(mMutex);
        std::string found = "<none>";
        mChanged.wait_for(guard, std::chrono::milliseconds(conference_test::kWaitMs), [&] {
            for (std::size_t i = 0; i < mLines.size(); ++i) {
                if (mTaken[i] || mLines[i].compare(0, prefix.size(), prefix) != 0) continue;
                mTaken[i] = true;
                found = mLines[i].substr(prefix.size());
                return true;
            }
            return false;
        });
        return found;
    }
    std::string All() {
        std::lock_guard<std::mutex> guard(mMutex);
        std::string all;
        for (const std::string& line : mLines) all += line + "\n";
        return all;
    }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mMutex);
        mLines.push_back(line);
        mTaken.push_back(false);
        mChanged.notify_all();
    }
    static void OnEvent(zelto::FlatInterfaceFacade*, Handle h, zelto::EventId id, hx::ErrorID error, void* c) {
        static_cast<TwoClientEvents*>(c)->Add("event " + std::to_string(id) + " " + TwoClientHex(h) + " " +
                                              std::to_string(static_cast<int>(error)));
    }
    static void OnUsers(zelto::FlatInterfaceFacade*, Handle, const zelto::HandleList& list, zelto::EventId id,
                        hx::ErrorID error, void* c) {
        std::string line = "users " + std::to_string(id);
        for (const Handle& h : list) line += " " + TwoClientHex(h);
        static_cast<TwoClientEvents*>(c)->Add(line + " " + std::to_string(static_cast<int>(error)));
    }
    static void OnUser(zelto::FlatInterfaceFacade*, Handle h, const zelto::UserInformation& user, zelto::EventId id,
                       hx::ErrorID error, void* c) {
        static_cast<TwoClientEvents*>(c)->Add("user " + std::to_string(id) + " " + TwoClientHex(h) + " " +
                                              user.mUserName + " " + std::to_string(static_cast<int>(error)));
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
    std::vector<bool> mTaken;
};

// A picture as rows of 0xRRGGBB pixels.
struct TwoClientPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a binary PPM (P6, maxval 255, comment lines in its header); an
// empty picture when it is not one.
TwoClientPicture TwoClientReadPpm(const std::string& bytes) {
    TwoClientPicture picture;
    std::istringstream in(bytes);
    // The next header word, past blanks and comments.
    auto word = [&in] {
        std::string text;
        while (in >> std::ws && in.peek() == '#') std::getline(in, text);
        in >> text;
        return text;
    };
    const std::string magic = word();
    picture.width = std::atoi(word().c_str());
    picture.height = std::atoi(word().c_str());
    const int maxval = std::atoi(word().c_str());
    if (magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0) return TwoClientPicture();
    in.get();
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    std::string rgb(count * 3, '\0');
    if (!in.read(&rgb[0], static_cast<std::streamsize>(rgb.size()))) return TwoClientPicture();
    picture.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        picture.pixels[i] = static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[3 * i + 1])) << 8 |
                            static_cast<unsigned char>(rgb[3 * i + 2]);
    return picture;
}

// A test window of A: override-redirect (openbox neither frames nor moves
// it) at a known place, in four coloured quarters.
struct TwoClientWindow {
    int x, y, w, h;
    std::uint32_t colours[4];
    Window id = 0;

    std::uint32_t Expected(int i, int j) const { return colours[(j >= h / 2 ? 2 : 0) + (i >= w / 2 ? 1 : 0)]; }
    void Open(Display* display) {
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        attributes.background_pixel = colours[0];
        id = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, id);
        XSync(display, False);
        GC gc = XCreateGC(display, id, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            XSetForeground(display, gc, colours[q]);
            XFillRectangle(display, id, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), static_cast<unsigned>(w / 2),
                           static_cast<unsigned>(h / 2));
        }
        XFreeGC(display, gc);
        XSync(display, False);
    }
};

// Whether picture holds window's whole pattern, pixel for pixel, somewhere.
bool TwoClientHoldsWindow(const TwoClientPicture& picture, const TwoClientWindow& window) {
    for (int oy = 0; oy + window.h <= picture.height; ++oy)
        for (int ox = 0; ox + window.w <= picture.width; ++ox) {
            bool same = true;
            for (int j = 0; same && j < window.h; ++j)
                for (int i = 0; same && i < window.w; ++i)
                    same = picture.At(ox + i, oy + j) == window.Expected(i, j);
            if (same) return true;
        }
    return false;
}

// How many pixels of picture have one of window's colours.
long TwoClientPixelsOf(const TwoClientPicture& picture, const TwoClientWindow& window) {
    long count = 0;
    for (std::uint32_t p : picture.pixels)
        for (std::uint32_t c : window.colours) count += p == c ? 1 : 0;
    return count;
}

// The stand-in on its own, for the whole suite: its port, then the private
// folder with ca.pem and server_list.xml. This process is client A: its
// options name the two files, and the base library starts with them before
// the factory's first facade.
class TwoClientSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hx_test::UseXServer(hx_test::WithWindowManager);
        sStandIn.reset(new stack_test::PeerProcess(
            {"/usr/bin/python3", HX_SESSION_SERVER, "--conference", "--standalone"}));
        if (std::atoi(sStandIn->WaitLine("").c_str()) == 0) return;
        const std::string folderLine = sStandIn->WaitLine("folder ");
        if (folderLine.compare(0, 7, "folder ") != 0) return;
        const std::string folder = folderLine.substr(7);
        sListFile = folder + "/server_list.xml";
        sCaFile = folder + "/ca.pem";
        const std::string options = "--serverList \"" + sListFile + "\" --serverCAFile \"" + sCaFile + "\"";
        hx::commandLineInterface::GlobalInstance(options.c_str(), 0, nullptr);
        hx::InitializeManager(true, 0, nullptr);
    }
    static void TearDownTestSuite() { sStandIn.reset(); }
    void SetUp() override { ASSERT_FALSE(sListFile.empty()) << "the stand-in did not start:\n" << sStandIn->Seen(); }

    static std::unique_ptr<stack_test::PeerProcess> sStandIn;
    static std::string sListFile;
    static std::string sCaFile;
};

std::unique_ptr<stack_test::PeerProcess> TwoClientSessionTest::sStandIn;
std::string TwoClientSessionTest::sListFile;
std::string TwoClientSessionTest::sCaFile;

TEST_F(TwoClientSessionTest, CreateJoinSeeUsersAndShareAWindow) {
    TwoClientEvents eventsA;
    zelto::ZeltoFactory<TwoClientFacade> factory;
    zelto::FlatInterfaceFacade* a = factory.CreateZelto(nullptr, nullptr);
    eventsA.Attach(*a);

    // Client B on its own display.
    hx_test::XvfbProcess displayB;
    hx_test::StartWindowManager(displayB.display());
    ClientProcess b(sListFile, {"--factory"}, sCaFile, displayB.display());
    ASSERT_TRUE(b.Ready());

    // A creates the session; B enters it with the id from A's store and
    // answers the password request.
    {
        zelto::SessionSettings settings;
        settings.mSessionPassword = "secret";
        zelto::UserInformation alice;
        alice.mUserName = "alice";
        zelto::ConnectionSettings route;
        route.mAutoDetect = true;
        ASSERT_EQ(a->SessionManagement_CreateSession(settings, alice, route), 0);
    }
    ASSERT_EQ(eventsA.Wait("event 4 "), "ffffffff,ffffffff 0") << eventsA.All();
    ASSERT_EQ(eventsA.Wait("event 0 "), "1000000,1 0") << eventsA.All();
    std::string id;
    ASSERT_EQ(a->GetPropertyAsString("public:server_data:SessionId", id), 0);
    ASSERT_EQ(id.size(), 8u) << id;
    ASSERT_EQ(b.Do("enter " + id + " bob"), 0);
    ASSERT_EQ(b.Event(6), "ffffffff,ffffffff 45") << b.Seen();
    ASSERT_EQ(b.Do("password secret 1"), 0);
    ASSERT_EQ(b.Event(2), "1000000,2 0") << b.Seen();
    const Handle userA(0x01000000u, 1), userB(0x01000000u, 2);

    // Each sees both users and the other's name.
    ASSERT_EQ(a->UserManagement_QueryAllUsers(), 0);
    EXPECT_EQ(eventsA.Wait("users 30 "), "1000000,1 1000000,2 0");
    ASSERT_EQ(a->UserManagement_QueryUserInformation(userB), 0);
    EXPECT_EQ(eventsA.Wait("user 31 "), "1000000,2 bob 0");
    EXPECT_EQ(b.Do("users"), 0);
    EXPECT_EQ(b.Wait("users 30"), "users 30 1000000,1 1000000,2 0");
    EXPECT_EQ(b.Do("user " + TwoClientHex(userA)), 0);
    EXPECT_EQ(b.Wait("user 31"), "user 31 1000000,1 alice 0");

    // A makes the room and its desktop service point; B finds both through
    // the session's, the room's and the point's information.
    Handle room, point;
    ASSERT_EQ(a->RoomManagement_CreateRoom("SessionRoom", room, false), 0);
    EXPECT_EQ(eventsA.Wait("event 9 "), TwoClientHex(room) + " 0");
    ASSERT_EQ(a->ServicePointManagement_CreateServicePoint(room, "Desktop", 1, point), 0);
    EXPECT_EQ(eventsA.Wait("event 14 "), TwoClientHex(point) + " 0");
    EXPECT_EQ(b.Do("session"), 0);
    EXPECT_EQ(b.Wait("session 8"), "session 8 " + id + " " + TwoClientHex(room) + " 0");
    EXPECT_EQ(b.Do("roominfo " + TwoClientHex(room)), 0);
    EXPECT_EQ(b.Wait("roominfo 11"),
              "roominfo 11 " + TwoClientHex(room) + " SessionRoom " + TwoClientHex(point) + " 0");
    EXPECT_EQ(b.Do("pointinfo " + TwoClientHex(point)), 0);
    EXPECT_EQ(b.Wait("pointinfo 16"), "pointinfo 16 " + TwoClientHex(point) + " Desktop 1 | 0");

    // A's two windows inside the top-left 640 x 480 of its screen, its
    // pointer parked outside that area. Their quarters lie on the 16-pixel
    // grid of the picture's compression tiles, so that every tile is of one
    // colour: a tile of several colours may be sent with its colours rounded.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    TwoClientWindow shown{48, 48, 160, 128, {0xC03020, 0x20A040, 0x3050D0, 0xE0E060}};
    TwoClientWindow other{304, 224, 160, 128, {0x9B1FE8, 0x1FE89B, 0xE89B1F, 0x5A5AA5}};
    shown.Open(display);
    other.Open(display);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 1000, 800);
    XSync(display, False);

    // A shares its desktop; its capture knows the windows from then on, and
    // A shows one of them.
    Handle sending;
    ASSERT_EQ(a->StreamServices_StartTransferToServicePoint(point, sending), 0);
    EXPECT_EQ(eventsA.Wait("event 24 " + TwoClientHex(sending)), " 0");
    service_layer::WindowManagerInterface& manager = a->GetServiceProviderForDesktopTransfer()->WindowManager();
    ASSERT_TRUE(hx_test::WaitUntil(
        [&] {
            hx::threading::Lock domain(manager.GetDomainLock());
            return manager.GetWindowNode(static_cast<unsigned int>(shown.id)) != nullptr &&
                   manager.GetWindowNode(static_cast<unsigned int>(other.id)) != nullptr;
        },
        30000))
        << "the capture does not know the windows";
    const Handle shownHandle(0x08B19F01u, static_cast<std::uint32_t>(shown.id));
    EXPECT_EQ(a->ApplicationManagement_ShowWindow(shownHandle), 0);
    EXPECT_EQ(eventsA.Wait("event 36 " + TwoClientHex(shownHandle)), " 0");

    // B receives the desktop in its internal viewer, unzoomed.
    const std::string t = b.Ask("startfrom " + TwoClientHex(point), "transfer ");
    ASSERT_EQ(t.compare(0, 9, "transfer "), 0) << b.Seen();
    const std::string receiving = t.substr(9);
    EXPECT_EQ(b.Event(24), receiving + " 0");
    EXPECT_EQ(b.Do("svcprop " + receiving + " ViewerMode InternalViewer"), 0);
    EXPECT_EQ(b.Do("svcpropint " + receiving + " InternalViewerZoom 0"), 0);
    // A is showing: the viewer opens.
    EXPECT_EQ(b.Do("svcpropint " + receiving + " InternalViewerShow 1"), 0);
    EXPECT_EQ(b.Do("apply " + receiving), 0);

    // B's window titled "Viewer" holds the shown window's pixels exactly and
    // none of the other's.
    const std::string shot = "xwd -silent -display " + displayB.display() + " -name Viewer 2>/dev/null";
    hx_test::TempDir pictures;
    const std::string viewerFile = pictures.file("viewer.ppm");
    TwoClientPicture viewer;
    bool holds = false;
    long otherPixels = -1;
    // The bound only ends a hang: the first picture passes A's capture, the
    // stacks and B's software-rendered viewer, which took over 90 s at a
    // load of eight processes per core.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < end) {
        std::remove(viewerFile.c_str());
        hx_test::RunCommand(shot + " | convert xwd:- " + hx_test::ShellQuote("ppm:" + viewerFile) + " 2>/dev/null");
        viewer = std::filesystem::exists(viewerFile) ? TwoClientReadPpm(hx_test::ReadFile(viewerFile))
                                                      : TwoClientPicture();
        if (viewer.width > 0) {
            holds = TwoClientHoldsWindow(viewer, shown);
            otherPixels = TwoClientPixelsOf(viewer, other);
            if (holds && otherPixels == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const bool seen = holds && otherPixels == 0;
    EXPECT_TRUE(holds) << "B's viewer (" << viewer.width << " x " << viewer.height << ") lacks the shown window";
    EXPECT_EQ(otherPixels, 0) << "B's viewer shows the window that was not shown";
    if (!seen) {
        // The pictures stay for a look: B's viewer and A's screen.
        const std::string kept = (std::filesystem::temp_directory_path() /
                                  ("two-client-session-" + std::to_string(getpid())))
                                     .string();
        std::filesystem::create_directories(kept);
        hx_test::RunCommand(shot + " | convert xwd:- " + hx_test::ShellQuote(kept + "/viewer-b.png"));
        hx_test::RunCommand("xwd -silent -root | convert xwd:- " + hx_test::ShellQuote(kept + "/screen-a.png"));
        hx_test::RunCommand("xwd -silent -root -display " + displayB.display() + " | convert xwd:- " +
                            hx_test::ShellQuote(kept + "/screen-b.png"));
        ADD_FAILURE() << "pictures kept in " << kept << "\nA: " << eventsA.All() << "\nB: " << b.Seen();
    }

    // A leaves (B hears it), then B; both facades go.
    EXPECT_EQ(a->SessionManagement_ExitSession(), 0);
    EXPECT_EQ(b.Event(33), TwoClientHex(userA) + " 0");
    EXPECT_EQ(b.Do("exit"), 0);
    EXPECT_EQ(factory.DestroyZelto(a), 0);
    EXPECT_EQ(b.Do("destroyzelto"), 0);
    XDestroyWindow(display, shown.id);
    XDestroyWindow(display, other.id);
    XCloseDisplay(display);
}

// B's pointer on its display.
std::pair<int, int> TwoClientPointer(Display* display) {
    Window root = 0, child = 0;
    int x = 0, y = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY, &mask);
    return {x, y};
}

TEST_F(TwoClientSessionTest, APartnersClicksLandOnlyInsideTheWindowShownToIt) {
    TwoClientEvents eventsA;
    zelto::ZeltoFactory<TwoClientFacade> factory;
    zelto::FlatInterfaceFacade* a = factory.CreateZelto(nullptr, nullptr);
    eventsA.Attach(*a);
    hx_test::XvfbProcess displayB;
    hx_test::StartWindowManager(displayB.display());
    // B logs to its output, where the dropped input is said.
    ClientProcess b(sListFile, {"--factory", "--enableLog", "4", "31"}, sCaFile, displayB.display());
    ASSERT_TRUE(b.Ready());
    Display* viewOfB = XOpenDisplay(displayB.display().c_str());
    ASSERT_NE(viewOfB, nullptr);

    {
        zelto::SessionSettings settings;
        zelto::UserInformation alice;
        alice.mUserName = "alice";
        zelto::ConnectionSettings route;
        route.mAutoDetect = true;
        ASSERT_EQ(a->SessionManagement_CreateSession(settings, alice, route), 0);
    }
    ASSERT_EQ(eventsA.Wait("event 0 "), "1000000,1 0") << eventsA.All();
    std::string id;
    ASSERT_EQ(a->GetPropertyAsString("public:server_data:SessionId", id), 0);
    ASSERT_EQ(b.Do("enter " + id + " bob"), 0);
    ASSERT_EQ(b.Event(2), "1000000,2 0") << b.Seen();

    // The room with B's desktop point and the remote-control point.
    Handle room, desktop, control;
    ASSERT_EQ(a->RoomManagement_CreateRoom("SessionRoom", room, false), 0);
    ASSERT_EQ(a->ServicePointManagement_CreateServicePoint(room, "Desktop", 1, desktop), 0);
    ASSERT_EQ(a->ServicePointManagement_CreateServicePoint(room, "Control", 3, control), 0);
    EXPECT_EQ(eventsA.Wait("event 14 " + TwoClientHex(control)), " 0");

    // B shares its desktop and shows one window, (100, 100) 200 x 150,
    // through the facade; it receives remote control before A sends it, so
    // that the server's report of A's sending grants A.
    const std::string sharing = b.Ask("startto " + TwoClientHex(desktop), "transfer ");
    ASSERT_EQ(sharing.compare(0, 9, "transfer "), 0) << b.Seen();
    const std::string window = b.Ask("showwindow 100 100 200 150", "window ");
    ASSERT_EQ(window.compare(0, 7, "window "), 0) << b.Seen();
    EXPECT_EQ(b.Do("appshow " + window.substr(7)), 0);
    const std::string steered = b.Ask("startfrom " + TwoClientHex(control), "transfer ");
    ASSERT_EQ(steered.compare(0, 9, "transfer "), 0) << b.Seen();
    EXPECT_EQ(b.Do("apply " + steered.substr(9)), 0);
    Handle steering;
    ASSERT_EQ(a->StreamServices_StartTransferToServicePoint(control, steering), 0);
    EXPECT_EQ(eventsA.Wait("event 24 " + TwoClientHex(steering)), " 0");

    // A's click inside the shown window moves B's pointer there; clicks go
    // again until the grant has reached B (a repeated event is not sent, so
    // they alternate between two points).
    int tries = 0;
    auto click = [&](int x, int y) {
        a->MouseBasedServices_InjectMouseEvent(x, y, 0, service_layer::InputEvents::rfbButton1MaskDown);
        a->MouseBasedServices_InjectMouseEvent(x, y, 0, service_layer::InputEvents::rfbButton1MaskUp);
    };
    std::pair<int, int> at;
    EXPECT_TRUE(hx_test::WaitUntil(
        [&] {
            const int x = 150 + tries++ % 2;
            click(x, 160);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            at = TwoClientPointer(viewOfB);
            return at.second == 160 && (at.first == 150 || at.first == 151);
        },
        conference_test::kWaitMs))
        << "B's pointer stays at " << at.first << "," << at.second << "\n" << b.Seen();
    // One more click, after every earlier one (they travel in order).
    click(170, 170);
    EXPECT_TRUE(hx_test::WaitUntil([&] { return (at = TwoClientPointer(viewOfB)) == std::make_pair(170, 170); },
                                   conference_test::kWaitMs));

    // Outside it (on B's desktop, which is not shown) B drops the click and
    // says so; its pointer stays.
    click(600, 500);
    EXPECT_NE(b.Wait("remote control: dropped the input at (600, 500): outside the windows shown"), "") << b.Seen();
    EXPECT_EQ(TwoClientPointer(viewOfB), at);

    // Once B no longer receives, nothing moves its pointer. Nothing tells
    // when a dropped call was handled, so the absence is read after a while.
    EXPECT_EQ(b.Do("cancel " + steered.substr(9)), 0);
    click(250, 200);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(TwoClientPointer(viewOfB), at);

    EXPECT_EQ(a->SessionManagement_ExitSession(), 0);
    EXPECT_EQ(b.Event(33), "1000000,1 0");
    EXPECT_EQ(b.Do("exit"), 0);
    EXPECT_EQ(factory.DestroyZelto(a), 0);
    EXPECT_EQ(b.Do("destroyzelto"), 0);
    XCloseDisplay(viewOfB);
}

}  // namespace
