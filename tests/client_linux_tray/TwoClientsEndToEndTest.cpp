// Two tray clients in one session, as two users on one machine meet: each
// on an Xvfb of its own with openbox and trayer, both started through
// scripts/start with this build against the session-server stand-in it
// starts, each with its own XDG folders and a "settings.xml" naming it
// ("Alice", "Bob", automatic clipboard sharing on, Alice with a session
// password). pattern_window shows four coloured quadrants at the top left
// of Alice's display and prints the buttons and keys it receives. The case
// goes through creating and joining a session, showing Alice's desktop in
// Bob's viewer, remote control before and after Alice grants it, the
// clipboard both ways, a file sent, a recording, and both quitting. Every
// picture it takes (and the programs' output) is kept in the build folder's
// Testing/two_clients/ when the case fails.

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "SwfTestSupport.h"
#include "TempDir.h"
#include "TrayHost.h"
#include "TrayWidgetFixtures.h"
#include "XServer.h"

// After our headers: Xlib's macros (None, Status) would rename names in them.
#include <X11/Xlib.h>

namespace {

// Steps that can be left off while their feature is unfinished.
// Clipboard text both ways.
constexpr bool kTwoClientsClipboardStepBuilt = true;
// "Send File…".
constexpr bool kTwoClientsSendFileStepBuilt = true;
// "Record Session" and the facade's session logging.
constexpr bool kTwoClientsRecordStepBuilt = true;

// The bound of every wait: generous, since the clients run under the
// sanitizers beside other tests.
constexpr int kTwoClientsWaitSeconds = 90;
// The bound on a start: the start command runs the set-up and the build
// before velmora, which then starts under the sanitizers; the wait ends as
// soon as the icon docks or the start command ends.
constexpr int kTwoClientsStartSeconds = 480;
constexpr char kTwoClientsPassword[] = "alice-secret 7";

// Online menu rows counted from the top with Down (separators are
// skipped): the session's id (choosing it copies the id), Users,
// Disconnect, Show my Desktop, Allow Remote Control, Zoom, Record Session,
// Send File….
constexpr int kTwoClientsRowSessionId = 1;
constexpr int kTwoClientsRowDisconnect = 3;
constexpr int kTwoClientsRowShowMyDesktop = 4;
constexpr int kTwoClientsRowAllowRemoteControl = 5;
constexpr int kTwoClientsRowSendFile = 8;
constexpr int kTwoClientsRowRecordSession = 7;

std::string TwoClientsRead(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void TwoClientsWrite(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Polls condition every 200 ms until it holds or the bound has passed.
bool TwoClientsWait(const std::function<bool()>& condition, int seconds = kTwoClientsWaitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::string TwoClientsTrim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The place of an X window's own area (inside any frame) on the screen and
// its size; w 0 when it is gone.
struct TwoClientsBox {
    int x = 0, y = 0, w = 0, h = 0;
};

int TwoClientsField(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name + "=");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + name.size() + 1);
}

int TwoClientsIgnoreXError(Display*, XErrorEvent*) { return 0; }

// A look at the windows of an X display from this process. A window can go
// away between two requests about it (a box closing, a menu popping
// down): the error that brings is ignored and the window counts as gone.
// (xdotool's search ends at the first such error with nothing found, so a
// window destroyed anywhere on the display made an icon or a dialog look
// gone for a moment.)
class TwoClientsScreen {
public:
    struct Shown {
        unsigned long id = 0;
        TwoClientsBox box;
        bool overrideRedirect = false;
    };

    explicit TwoClientsScreen(const std::string& display)
        : mOldHandler(XSetErrorHandler(&TwoClientsIgnoreXError)), mX(XOpenDisplay(display.c_str())) {}
    ~TwoClientsScreen() {
        if (mX) XCloseDisplay(mX);
        XSetErrorHandler(mOldHandler);
    }
    TwoClientsScreen(const TwoClientsScreen&) = delete;
    TwoClientsScreen& operator=(const TwoClientsScreen&) = delete;

    bool open() const { return mX != nullptr; }

    // The visible (viewable) windows of process pid, or of every process
    // when pid is 0, depth first from the root, each before its children.
    std::vector<Shown> Visible(unsigned long pid = 0) {
        std::vector<Shown> found;
        if (mX) Walk(DefaultRootWindow(mX), pid, found);
        return found;
    }

    TwoClientsBox Box(unsigned long window) {
        TwoClientsBox box;
        XWindowAttributes attributes;
        ::Window child = 0;
        if (!mX || !XGetWindowAttributes(mX, window, &attributes) ||
            !XTranslateCoordinates(mX, window, attributes.root, 0, 0, &box.x, &box.y, &child))
            return TwoClientsBox();
        box.w = attributes.width;
        box.h = attributes.height;
        return box;
    }

    // _NET_WM_NAME, else WM_NAME; "" when it has none.
    std::string Name(unsigned long window) {
        std::string name = Property(window, "_NET_WM_NAME");
        return name.empty() ? Property(window, "WM_NAME") : name;
    }

    // Whether WM_CLASS names the window's program or class as name (in
    // any case).
    bool HasClass(unsigned long window, const std::string& name) {
        std::istringstream classes(Property(window, "WM_CLASS"));
        for (std::string one; std::getline(classes, one, '\0');)
            if (::strcasecmp(one.c_str(), name.c_str()) == 0) return true;
        return false;
    }

    // Whether the window asks its window manager to be modal (GTK's
    // modal dialogs and message boxes do).
    bool Modal(unsigned long window) {
        const std::vector<unsigned long> states = Cardinals(window, "_NET_WM_STATE");
        const unsigned long modal = Atom("_NET_WM_STATE_MODAL");
        return std::find(states.begin(), states.end(), modal) != states.end();
    }

    unsigned long Parent(unsigned long window) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!mX || !XQueryTree(mX, window, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        return parent == root ? 0 : parent;
    }

    // The window manager's list of its client windows in property: in
    // the order it took them on ("_NET_CLIENT_LIST": a window shown again
    // counts from then) or from the bottom of the stacking order to its top
    // ("_NET_CLIENT_LIST_STACKING").
    std::vector<unsigned long> Clients(const char* property) {
        return mX ? Cardinals(DefaultRootWindow(mX), property) : std::vector<unsigned long>();
    }

    // Whether window is inside (or is) ancestor.
    bool Within(unsigned long window, unsigned long ancestor) {
        for (int depth = 0; depth < 32 && window; ++depth, window = Parent(window))
            if (window == ancestor) return true;
        return false;
    }

    // The window that has the keyboard's focus.
    unsigned long Focus() {
        ::Window focus = 0;
        int revert = 0;
        if (mX) XGetInputFocus(mX, &focus, &revert);
        return focus;
    }

    // The deepest window under the pointer, 0 at the root.
    // Whether the pointer is at (x, y) on the screen.
    bool PointerAt(int x, int y) {
        if (!mX) return false;
        ::Window root = 0, child = 0;
        int rootX = -1, rootY = -1, winX, winY;
        unsigned int mask;
        XQueryPointer(mX, DefaultRootWindow(mX), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
        return rootX == x && rootY == y;
    }

    unsigned long UnderPointer() {
        if (!mX) return 0;
        ::Window at = DefaultRootWindow(mX), deepest = 0;
        for (int depth = 0; depth < 32 && at; ++depth) {
            ::Window root = 0, child = 0;
            int rootX, rootY, x, y;
            unsigned int mask;
            if (!XQueryPointer(mX, at, &root, &child, &rootX, &rootY, &x, &y, &mask)) break;
            if (child) deepest = child;
            at = child;
        }
        return deepest;
    }

    // Whether another client holds the pointer grabbed (a menu that is up,
    // the window manager's own menu): a click then goes to that client.
    // Found by grabbing it for a moment.
    bool PointerGrabbed() {
        if (!mX) return false;
        const int status = XGrabPointer(mX, DefaultRootWindow(mX), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                        0, 0, CurrentTime);
        if (status == GrabSuccess) XUngrabPointer(mX, CurrentTime);
        XSync(mX, False);
        return status != GrabSuccess;
    }

private:
    unsigned long Atom(const char* name) { return XInternAtom(mX, name, False); }

    // A property's bytes (8-bit formats), or "".
    std::string Property(unsigned long window, const char* name) {
        if (!mX) return "";
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(mX, window, Atom(name), 0, 1024, False, AnyPropertyType, &type, &format, &count, &left,
                               &data) == Success &&
            data && format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return text;
    }

    // A property of 32-bit items (atoms, cardinals).
    std::vector<unsigned long> Cardinals(unsigned long window, const char* name) {
        std::vector<unsigned long> items;
        if (!mX) return items;
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(mX, window, Atom(name), 0, 1024, False, AnyPropertyType, &type, &format, &count, &left,
                               &data) == Success &&
            data && format == 32) {
            const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        if (data) XFree(data);
        return items;
    }

    void Walk(::Window window, unsigned long pid, std::vector<Shown>& found) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(mX, window, &root, &parent, &children, &count)) return;
        const std::vector<::Window> list(children, children + count);
        if (children) XFree(children);
        for (::Window child : list) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(mX, child, &attributes)) continue;
            if (attributes.map_state == IsViewable) {
                const std::vector<unsigned long> owner = pid ? Cardinals(child, "_NET_WM_PID") : std::vector<unsigned long>();
                if (!pid || (!owner.empty() && owner.front() == pid)) {
                    Shown seen;
                    seen.id = child;
                    seen.box = Box(child);
                    seen.overrideRedirect = attributes.override_redirect;
                    if (seen.box.w > 0) found.push_back(seen);
                }
            }
            Walk(child, pid, found);
        }
    }

    XErrorHandler mOldHandler;
    Display* mX;
};

TwoClientsBox TwoClientsGeometry(const std::string& display, const std::string& window) {
    return window.empty() ? TwoClientsBox() : TwoClientsScreen(display).Box(std::stoul(window));
}

// The visible windows of process pid on display.
std::vector<std::string> TwoClientsWindowsOf(const std::string& display, const std::string& pid) {
    std::vector<std::string> found;
    if (pid.empty()) return found;
    for (const TwoClientsScreen::Shown& window : TwoClientsScreen(display).Visible(std::stoul(pid)))
        found.push_back(std::to_string(window.id));
    return found;
}

// The first visible window on display whose name matches pattern, or "".
std::string TwoClientsWindowNamed(const std::string& display, const std::string& pattern) {
    const std::regex name(pattern);
    TwoClientsScreen screen(display);
    for (const TwoClientsScreen::Shown& window : screen.Visible())
        if (std::regex_search(screen.Name(window.id), name)) return std::to_string(window.id);
    return "";
}

// One user: an Xvfb with openbox and trayer, a folder with the XDG folders
// and "settings.xml", and the tray client started through scripts/start.
class TwoClientsUser {
public:
    TwoClientsUser(const std::string& name, const std::string& root, const std::string& runtime,
                   const std::string& pictures)
        : mName(name), mHome(root + "/" + name), mRuntime(runtime), mPictures(pictures) {
        hx_test::StartWindowManager(mXvfb.display());
        hx_test::StartTrayHost(mXvfb.display());
        for (const char* folder : {"", "/.config", "/.config/velmora", "/.local", "/.local/share", "/Downloads", "/Videos"})
            ::mkdir((mHome + folder).c_str(), 0700);
        TwoClientsWrite(mHome + "/.config/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"" + mHome + "/Downloads\"\nXDG_VIDEOS_DIR=\"" + mHome + "/Videos\"\n");
        // fontconfig keeps caches for the process's life; the file chooser
        // starts GLib's worker threads ("pool", "gmain"), whose per-thread
        // data GLib keeps where LeakSanitizer does not look.
        TwoClientsWrite(mHome + "/lsan.supp", "leak:libfontconfig.so\nleak:libglib-2.0.so\n");
        // Under ThreadSanitizer: fontconfig and GLib's own threads synchronise
        // in ways it cannot see (none of those libraries is instrumented).
        TwoClientsWrite(mHome + "/tsan.supp",
                        "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n"
                        "race:libgdk-x11-2.0.so\nrace:libgtk-x11-2.0.so\n");
    }

    const std::string& display() const { return mXvfb.display(); }
    const std::string& home() const { return mHome; }
    const std::string& pid() const { return mPid; }
    std::string DownloadDir() const { return mHome + "/Downloads"; }
    std::string VideosDir() const { return mHome + "/Videos"; }

    void WriteSettings(const std::string& settings) {
        TwoClientsWrite(mHome + "/.config/velmora/settings.xml", "<settings>" + settings + "</settings>", 0600);
    }

    // Runs scripts/start in the background with this user's environment
    // (velmora logging errors and notices to "velmora.log"); its exit code
    // lands in "rc" once velmora (which it becomes) ends.
    void Start() {
        for (const char* file : {"/rc", "/pid", "/velmora.log"}) ::unlink((mHome + file).c_str());
        mPid.clear();
        const std::string q = hx_test::ShellQuote(mHome);
        // Mesa's software driver draws the viewer on the calling (GTK)
        // thread alone: with rasteriser threads of its own, which it orders
        // with atomics and futexes that ThreadSanitizer cannot see (the
        // driver is not instrumented), it destroys a fence's mutex and
        // condition while they look in use, and the sanitizer ends the
        // client. Our own threads stay as they are.
        const std::string env = "DISPLAY=" + display() + " HOME=" + q + " XDG_CONFIG_HOME=" + q +
                                "/.config XDG_RUNTIME_DIR=" + hx_test::ShellQuote(mRuntime) +
                                " XDG_DOWNLOAD_DIR=" + q + "/Downloads XDG_VIDEOS_DIR=" + q +
                                "/Videos HX_RUN_BUILD_DIR=" + hx_test::ShellQuote(HX_RUN_BUILD_DIR) +
                                " LSAN_OPTIONS=suppressions=" + q +
                                "/lsan.supp TSAN_OPTIONS=\"$TSAN_OPTIONS\":suppressions=" + q +
                                "/tsan.supp ASAN_OPTIONS=\"$ASAN_OPTIONS:intercept_tls_get_addr=0\" LP_NUM_THREADS=0";
        // A session of its own, so that a failed case ends the build the
        // start command may still run along with it.
        hx_test::RunCommand("cd " + q + " && (" + env + " setsid sh -c 'echo $$ > pid; exec " +
                            hx_test::ShellQuote(HX_START_SCRIPT) + " --enableLog 2 9 " +
                            hx_test::ShellQuote(mHome + "/velmora.log") +
                            "' > out 2> err; echo $? > rc.tmp; mv rc.tmp rc)" +
                            " < /dev/null > /dev/null 2>&1 &");
        TwoClientsWait([&] { return !(mPid = TwoClientsTrim(TwoClientsRead(mHome + "/pid"))).empty(); }, 30);
    }

    // The visible windows of velmora.
    std::vector<TwoClientsScreen::Shown> Shown() const {
        if (mPid.empty()) return {};
        return TwoClientsScreen(display()).Visible(std::stoul(mPid));
    }

    // The docked icon: a window of velmora of at most 48 x 48 pixels.
    std::string Icon() const {
        for (const TwoClientsScreen::Shown& window : Shown())
            if (window.box.w >= 16 && window.box.h >= 16 && window.box.w <= 48 && window.box.h <= 48)
                return std::to_string(window.id);
        return "";
    }

    // Whether the icon's window lies inside trayer's panel.
    bool IconEmbedded() const {
        const std::string icon = Icon();
        if (icon.empty()) return false;
        TwoClientsScreen screen(display());
        unsigned long at = std::stoul(icon);
        for (int depth = 0; depth < 20 && at; ++depth) {
            at = screen.Parent(at);
            if (at && screen.HasClass(at, "trayer")) return true;
        }
        return false;
    }

    // A picture of the whole screen, kept as <picture folder>/<n>_<user>_<what>.png;
    // returns the raw RGB bytes of crop ("WxH+X+Y"), or of the whole screen.
    std::string Picture(const std::string& what, const std::string& crop = std::string()) {
        static int counter = 0;
        char number[8];
        std::snprintf(number, sizeof number, "%03d", ++counter);
        const std::string png = mPictures + "/" + number + "_" + mName + "_" + what + ".png";
        const std::string rgb = mHome + "/picture.rgb";
        hx_test::RunCommand("xwd -silent -root -display " + display() + " | /usr/bin/convert xwd:- " + png);
        hx_test::RunCommand("/usr/bin/convert " + png + (crop.empty() ? "" : " -crop " + crop + " +repage") +
                            " -depth 8 rgb:" + rgb);
        return TwoClientsRead(rgb);
    }

    // Pictures the icon until its arrow shows colour (the last counts).
    tray_test::ArrowColours IconColours(const std::string& what, int tray_test::ArrowColours::*colour) {
        tray_test::ArrowColours counts;
        Await("the icon shows its colour (" + what + ")", [&] {
            const std::string icon = Icon();
            if (icon.empty()) return false;
            const TwoClientsBox box = TwoClientsGeometry(display(), icon);
            counts = tray_test::CountArrowColours(Picture(
                what, std::to_string(box.w) + "x" + std::to_string(box.h) + "+" + std::to_string(box.x) + "+" +
                          std::to_string(box.y)));
            return counts.*colour > 20;
        }, [&] {
            return "its arrow had violet " + std::to_string(counts.violet) + ", green " + std::to_string(counts.green) +
                   ", orange " + std::to_string(counts.orange);
        });
        return counts;
    }

    // Waits until condition holds. When the bound passes, the screen is
    // pictured ("never_<what>") and the case fails, naming the state that
    // never came and what detail says then.
    bool Await(const std::string& what, const std::function<bool()>& condition,
               const std::function<std::string()>& detail = nullptr, int seconds = kTwoClientsWaitSeconds) {
        if (TwoClientsWait(condition, seconds)) return true;
        std::string file = "never_" + what;
        std::replace_if(file.begin(), file.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                        '_');
        Picture(file);
        ADD_FAILURE() << mName << " (" << display() << "): " << what << ": not so after " << seconds << " s"
                      << (detail ? "; " + detail() : std::string());
        return false;
    }

    // The names of velmora's modal windows that are up (a dialog, a message
    // box), "" when none is. (They do not take the icon's clicks: the
    // icon's window keeps a window group of its own.)
    std::string ModalWindows() const {
        std::string names;
        TwoClientsScreen screen(display());
        for (const TwoClientsScreen::Shown& window : Shown())
            if (screen.Modal(window.id)) {
                const std::string name = screen.Name(window.id);
                names += name.empty() ? "a message box; " : "\"" + name + "\"; ";
            }
        return names;
    }

    // Whether one of velmora's menus is up (a popup window taller than a
    // tooltip).
    bool MenuUp() const {
        for (const TwoClientsScreen::Shown& window : Shown())
            if (window.overrideRedirect && window.box.h > 40) return true;
        return false;
    }

    // A right click on the icon, then keys in the menu that popped up. Each
    // click waits for what it needs: the icon docked, no menu or other grab
    // holding the pointer, the pointer resting on the icon (the host may still move a
    // new icon after its first layout). A click can still miss (the icon
    // moved just then, or it does not take input yet): no menu comes, and
    // the click is made again at the icon's place read again. Keys go only
    // to a menu that is up. False, with a failure naming the state that
    // never came, when no menu comes.
    bool ChooseFromMenu(const std::string& keys) {
        for (int click = 0; click < 5; ++click) {
            std::string icon;
            TwoClientsBox box;
            if (!Await("the icon is shown", [&] { return !(icon = Icon()).empty(); })) return false;
            // A menu that came late for the click before.
            if (click > 0 && MenuUp()) {
                X("key --delay 80 " + keys);
                return true;
            }
            // A grab that stays (the window manager's own menu, opened by a
            // click that missed the icon) ends with Escape.
            const auto free = [&] { return !MenuUp() && !TwoClientsScreen(display()).PointerGrabbed(); };
            if (!TwoClientsWait(free, 10)) X("key Escape");
            if (!Await("no menu or grab holds the pointer", free)) return false;
            const bool onIcon = Await("the pointer rests on the icon", [&] {
                if ((icon = Icon()).empty()) return false;
                box = TwoClientsGeometry(display(), icon);
                MoveTo(box.x + box.w / 2, box.y + box.h / 2);
                TwoClientsScreen screen(display());
                return screen.Within(screen.UnderPointer(), std::stoul(icon));
            });
            if (!onIcon) return false;
            X("click 3");
            // A loaded machine may take a while to pop the menu up; a click
            // made again while it comes would close it.
            if (TwoClientsWait([&] { return MenuUp(); }, 30)) {
                X("key --delay 80 " + keys);
                return true;
            }
        }
        return Await("a menu pops up on a right click on the icon", [&] { return MenuUp(); },
                     [&] { return "modal windows up: " + ModalWindows(); }, 0);
    }
    bool ChooseOnlineRow(int downs) {
        std::string keys;
        for (int i = 0; i < downs; ++i) keys += "Down ";
        return ChooseFromMenu(keys + "Return");
    }

    // The user list as this user sees it: the online menu's "Users" submenu
    // opened (the window that comes up once its row is chosen: GTK opens it
    // after a moment, Right at once), pictured until two pictures in a row
    // agree, show more than a blank and meet holds, then the menu closed.
    // The last picture's raw RGB bytes, "" when the submenu did not open or
    // its picture never met holds.
    std::string UserList(const std::string& what, const std::function<bool(const std::string&)>& holds) {
        if (!ChooseFromMenu("Down")) return "";
        const std::vector<std::string> menu = TwoClientsWindowsOf(display(), mPid);
        X("key Down");
        std::string crop;
        const auto submenu = [&] {
            for (const std::string& window : TwoClientsWindowsOf(display(), mPid)) {
                const TwoClientsBox box = TwoClientsGeometry(display(), window);
                if (std::find(menu.begin(), menu.end(), window) != menu.end() || box.h <= 40) continue;
                crop = std::to_string(box.w) + "x" + std::to_string(box.h) + "+" + std::to_string(box.x) + "+" +
                       std::to_string(box.y);
                return true;
            }
            return false;
        };
        bool open = TwoClientsWait(submenu, 5);
        if (!open) {
            X("key Right");
            open = TwoClientsWait(submenu, 60);
        }
        std::string last, shown;
        if (open) {
            TwoClientsWait([&] {
                const std::string now = Picture(what, crop);
                const bool still = now == last && now.size() >= 3 &&
                                   now.find_first_not_of(now.substr(0, 3)) != std::string::npos;
                last = now;
                if (still && holds(now)) shown = now;
                return !shown.empty();
            }, 120);
        }
        // One Escape closes the menu with its submenu; a second one would
        // reach the window with the focus (under remote control, Alice's).
        int polls = 0;
        Await("the menu closed on Escape", [&] {
            if (!MenuUp()) return true;
            if (polls++ % 100 == 0) X("key Escape");
            return false;
        });
        return shown;
    }

    // Types text into the visible window named name once it has the
    // keyboard's focus, and presses Return.
    bool TypeInto(const std::string& name, const std::string& text) {
        std::string window;
        if (!Await("the dialog " + name + " is up",
                   [&] { return !(window = TwoClientsWindowNamed(display(), name)).empty(); }) ||
            !Await("the dialog " + name + " has the focus", [&] {
                X("windowactivate --sync " + window);
                TwoClientsScreen screen(display());
                return screen.Within(screen.Focus(), std::stoul(window));
            }))
            return false;
        X("type --delay 60 " + hx_test::ShellQuote(text));
        X("key Return");
        return true;
    }

    // The message boxes: visible windows of velmora without a title (the
    // dialogs and the viewer have one) and taller than the icon, not menus.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> boxes;
        TwoClientsScreen screen(display());
        for (const TwoClientsScreen::Shown& window : Shown())
            if (window.box.h > 60 && !window.overrideRedirect && screen.Name(window.id).empty())
                boxes.push_back(std::to_string(window.id));
        return boxes;
    }

    // Closes every message box through the window manager (no key that
    // could reach a dialog behind it), again after a while if one stays,
    // until none is up.
    bool DismissBoxes() {
        int polls = 0;
        std::vector<std::string> boxes;
        return Await("every message box closed", [&] {
            if ((boxes = Boxes()).empty()) return true;
            if (polls++ % 50 == 0)
                for (const std::string& box : boxes)
                    hx_test::RunCommand("DISPLAY=" + display() + " wmctrl -i -c " + box + " 2>/dev/null");
            return false;
        }, [&] { return std::to_string(boxes.size()) + " still up"; });
    }

    // Waits for the dialog named name, closes it with Escape (again after a
    // while if it stays), and waits until it is gone.
    bool CloseDialog(const std::string& name) {
        std::string dialog;
        if (!Await("the dialog " + name + " is up",
                   [&] { return !(dialog = TwoClientsWindowNamed(display(), name)).empty(); }))
            return false;
        int polls = 0;
        return Await("the dialog " + name + " closed on Escape", [&] {
            if ((dialog = TwoClientsWindowNamed(display(), name)).empty()) return true;
            if (polls++ % 50 == 0) X("windowactivate --sync " + dialog + " key Escape");
            return false;
        });
    }

    // Answers the dialog named name (answer) and closes the message boxes
    // up with it. All of them are modal, and GTK lets only the one shown
    // last take a key or a close (a box shown before the dialog ignores
    // the window manager's close while the dialog is up): they are
    // answered from the last shown back, as the window manager lists them
    // in the order they were shown.
    bool AnswerInTurn(const std::string& name, const std::function<bool()>& answer) {
        std::string dialog;
        if (!Await("the dialog " + name + " is up",
                   [&] { return !(dialog = TwoClientsWindowNamed(display(), name)).empty(); }))
            return false;
        const std::vector<unsigned long> shown = TwoClientsScreen(display()).Clients("_NET_CLIENT_LIST");
        const auto order = [&](const std::string& window) {
            return std::find(shown.begin(), shown.end(), std::stoul(window)) - shown.begin();
        };
        const std::vector<std::string> boxes = Boxes();
        const bool boxLast = std::any_of(boxes.begin(), boxes.end(),
                                         [&](const std::string& box) { return order(box) > order(dialog); });
        return (!boxLast || DismissBoxes()) && answer() && DismissBoxes();
    }

    void X(const std::string& arguments) const {
        hx_test::RunCommand("DISPLAY=" + display() + " xdotool " + arguments + " 2>&1");
    }
    // xdotool's "mousemove --sync" to (x, y), then more of its commands:
    // the move is left out where the pointer already is, since a move there
    // waits out xdotool's own bound of 15 s for a motion that never comes.
    void MoveTo(int x, int y, const std::string& then = std::string()) const {
        const std::string move = TwoClientsScreen(display()).PointerAt(x, y)
                                     ? std::string()
                                     : "mousemove --sync " + std::to_string(x) + " " + std::to_string(y);
        const std::string all = move + (move.empty() || then.empty() ? "" : " ") + then;
        if (!all.empty()) X(all);
    }
    void MoveTo(const std::string& at, const std::string& then = std::string()) const {
        std::istringstream xy(at);
        int x = 0, y = 0;
        xy >> x >> y;
        MoveTo(x, y, then);
    }

    bool Ended() const { return ::access((mHome + "/rc").c_str(), F_OK) == 0; }
    // Waits until the started client's icon is docked (false when the
    // start command ended first).
    bool WaitDocked() const {
        TwoClientsWait([&] { return IconEmbedded() || Ended(); }, kTwoClientsStartSeconds);
        return IconEmbedded();
    }
    std::string ExitCode() const { return TwoClientsTrim(TwoClientsRead(mHome + "/rc")); }
    std::string Errors() const { return TwoClientsRead(mHome + "/err"); }
    // velmora's log: the messages it showed ("message box: <text>").
    std::string Log() const { return TwoClientsRead(mHome + "/velmora.log"); }
    bool Told(const std::string& text) const { return Log().find("message box: " + text) != std::string::npos; }

    // Ends velmora, or the start command still building it, if it still
    // runs (a failed case).
    void Kill() {
        if (!mPid.empty() && !Ended()) ::kill(-std::stoi(mPid), SIGKILL);
    }

private:
    hx_test::XvfbProcess mXvfb;
    std::string mName, mHome, mRuntime, mPictures, mPid;
};

// The stand-in's report: one line per request or event.
struct TwoClientsStandIn {
    std::string record;
    std::string Report() const { return TwoClientsRead(record + "/report"); }
    bool Says(const std::regex& line) const {
        const std::string report = Report();
        return std::regex_search(report, line);
    }
    // The session's id, once the stand-in has named it.
    bool Session(std::string& id) const {
        std::smatch m;
        const std::string report = Report();
        if (!std::regex_search(report, m, std::regex("\nsession ([0-9]+)\n"))) return false;
        id = m[1];
        return true;
    }
    // The connection of participant number, once it has entered.
    bool Participant(int number, std::string& connection) const {
        std::smatch m;
        const std::string report = Report();
        if (!std::regex_search(report, m, std::regex("\nentered (c[0-9]+) " + std::to_string(number) + "\n")))
            return false;
        connection = m[1];
        return true;
    }
    // The connections of participants 1 and 2, once both have entered.
    bool Entered(std::string& first, std::string& second) const {
        return Participant(1, first) && Participant(2, second);
    }
};

// The colour of a pixel of raw RGB bytes of a picture width pixels wide.
unsigned TwoClientsPixel(const std::string& rgb, int width, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    if (at + 3 > rgb.size()) return 0xFFFFFFFFu;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data() + at);
    return static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[2];
}

// The lines of pattern_window's output that begin with prefix.
std::vector<std::string> TwoClientsPatternLines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

// The viewer on display: a visible window titled "velmora" larger than the
// icon and its tooltip (which carry the program's name too), or "".
std::string TwoClientsViewer(const std::string& display) {
    TwoClientsScreen screen(display);
    for (const TwoClientsScreen::Shown& window : screen.Visible())
        if (window.box.w > 100 && window.box.h > 100 && screen.Name(window.id) == "velmora")
            return std::to_string(window.id);
    return "";
}

// The files below folder, as "./path" lines.
std::string TwoClientsFiles(const std::string& folder) {
    return hx_test::RunCommand("cd " + hx_test::ShellQuote(folder) + " 2>/dev/null && find . -type f | sort");
}


class TwoClientsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPictures = mDir.file("pictures");
        mRuntime = mDir.file("runtime");
        ::mkdir(mPictures.c_str(), 0700);
        ::mkdir(mRuntime.c_str(), 0700);
        mStandIn.record = mRuntime + "/velmora/standin";
    }

    // On failure, the pictures and the programs' output go to the build
    // folder; every process the case started ends.
    void TearDown() override {
        if (HasFailure()) {
            for (TwoClientsUser* user : {mAlice.get(), mBob.get(), mCarol.get()})
                if (user) user->Picture("at_failure");
            const std::string kept = std::string(HX_RUN_BUILD_DIR) + "/Testing/two_clients";
            hx_test::RunCommand("rm -rf " + hx_test::ShellQuote(kept) + " && mkdir -p " + hx_test::ShellQuote(kept) +
                                " && cp -r " + hx_test::ShellQuote(mPictures) + " " + hx_test::ShellQuote(kept));
            for (TwoClientsUser* user : {mAlice.get(), mBob.get(), mCarol.get()})
                if (user)
                    hx_test::RunCommand("for f in out err rc velmora.log; do cp " + hx_test::ShellQuote(user->home()) +
                                        "/$f " + hx_test::ShellQuote(kept) + "/$(basename " +
                                        hx_test::ShellQuote(user->home()) + ")_$f 2>/dev/null; done");
            StopStandIn();
            hx_test::RunCommand("cp " + hx_test::ShellQuote(mDir.file("standin_report")) + " " +
                                hx_test::ShellQuote(kept) + "/standin_report 2>/dev/null; cp " +
                                hx_test::ShellQuote(mDir.file("pattern.out")) + " " + hx_test::ShellQuote(kept) +
                                " 2>/dev/null");
            std::cerr << "pictures and output kept in " << kept << std::endl;
        }
        for (TwoClientsUser* user : {mAlice.get(), mBob.get(), mCarol.get()})
            if (user) user->Kill();
        StopStandIn();
        if (mPatternPid > 0) ::kill(mPatternPid, SIGTERM);
        mCarol.reset();
        mBob.reset();
        mAlice.reset();
    }

    // Says in the case's output when step begins, in seconds since the
    // case began: where a slow run spends its time.
    void Step(const std::string& step) const {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - mBegin).count();
        std::cout << "[" << seconds << " s] step " << step << std::endl;
    }

    // Ends the stand-in, keeping its report (the record goes with it).
    void StopStandIn() {
        hx_test::RunCommand("cp " + hx_test::ShellQuote(mStandIn.record + "/report") + " " +
                            hx_test::ShellQuote(mDir.file("standin_report")) + " 2>/dev/null");
        hx_test::RunCommand("XDG_RUNTIME_DIR=" + hx_test::ShellQuote(mRuntime) + " " +
                            hx_test::ShellQuote(HX_START_SCRIPT) + " --stop 2>&1");
    }

    // Starts pattern_window on Alice's display and waits until it is mapped.
    bool StartPatternWindow() {
        const std::string out = mDir.file("pattern.out");
        const std::string pid = hx_test::RunCommand("DISPLAY=" + mAlice->display() + " " +
                                                    hx_test::ShellQuote(HX_PATTERN_WINDOW) + " > " +
                                                    hx_test::ShellQuote(out) + " 2>&1 < /dev/null & echo $!");
        mPatternPid = std::atoi(pid.c_str());
        return TwoClientsWait([&] { return TwoClientsRead(out).find("ready ") != std::string::npos; }, 30);
    }
    std::string PatternOutput() { return TwoClientsRead(mDir.file("pattern.out")); }

    hx_test::TempDir mDir;
    std::string mPictures, mRuntime;
    TwoClientsStandIn mStandIn;
    std::unique_ptr<TwoClientsUser> mAlice, mBob, mCarol;
    int mPatternPid = 0;
    const std::chrono::steady_clock::time_point mBegin = std::chrono::steady_clock::now();
};

TEST_F(TwoClientsEndToEndTest, TwoTrayClientsMeetShowSteerShareAndQuit) {
    mAlice.reset(new TwoClientsUser("alice", mDir.path(), mRuntime, mPictures));
    mBob.reset(new TwoClientsUser("bob", mDir.path(), mRuntime, mPictures));
    TwoClientsUser& alice = *mAlice;
    TwoClientsUser& bob = *mBob;
    alice.WriteSettings("<Username>Alice</Username><AutoShareClipboard>1</AutoShareClipboard><SessionPassword>" +
                        std::string(kTwoClientsPassword) + "</SessionPassword>");
    bob.WriteSettings("<Username>Bob</Username><AutoShareClipboard>1</AutoShareClipboard>");
    ASSERT_TRUE(StartPatternWindow()) << "pattern_window did not come up";

    Step("1");
    // 1. Both icons embedded and violet; both session-id dialogs open
    // (Escape closes Alice's). Bob starts once the stand-in runs, so that
    // he joins it.
    alice.Start();
    ASSERT_TRUE(alice.WaitDocked()) << "Alice's icon was not docked\n"
                                                                       << alice.Errors();
    bob.Start();
    ASSERT_TRUE(bob.WaitDocked()) << "Bob's icon was not docked\n" << bob.Errors();
    for (TwoClientsUser* user : {&alice, &bob}) {
        const tray_test::ArrowColours offline = user->IconColours("offline", &tray_test::ArrowColours::violet);
        EXPECT_GT(offline.violet, 20);
        EXPECT_EQ(offline.green + offline.orange, 0);
        EXPECT_TRUE(TwoClientsWait([&] { return !TwoClientsWindowNamed(user->display(), "^Enter Session ID$").empty(); }))
            << "no session-id dialog on " << user->display();
    }
    EXPECT_NE(TwoClientsTrim(TwoClientsRead(mStandIn.record + "/pid")), "") << "no stand-in recorded";
    ASSERT_TRUE(alice.CloseDialog("^Enter Session ID$"));

    Step("2");
    // 2. Alice: "Create Session" turns her icon green; the stand-in names
    // the session and its id S.
    ASSERT_TRUE(alice.ChooseFromMenu("Down Down Return")) << "Alice's menu did not pop up";
    const tray_test::ArrowColours created = alice.IconColours("created", &tray_test::ArrowColours::green);
    EXPECT_GT(created.green, 20);
    EXPECT_EQ(created.violet + created.orange, 0);
    std::string session;
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Session(session); })) << mStandIn.Report();
    EXPECT_TRUE(mStandIn.Says(std::regex("EnterSessionRequest .*mUserName='Alice'")));

    Step("3");
    // 3. Bob types S and Return, then Alice's password: green; the stand-in
    // has both in S and both clients query the users once Bob is in.
    ASSERT_TRUE(bob.TypeInto("^Enter Session ID$", session));
    ASSERT_TRUE(bob.TypeInto("^Password required$", kTwoClientsPassword)) << "Bob was not asked for the password";
    const tray_test::ArrowColours joined = bob.IconColours("joined", &tray_test::ArrowColours::green);
    EXPECT_GT(joined.green, 20);
    EXPECT_EQ(joined.violet + joined.orange, 0);
    std::string aliceConnection, bobConnection;
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Entered(aliceConnection, bobConnection); }))
        << mStandIn.Report();
    EXPECT_TRUE(mStandIn.Says(std::regex("login client session=" + session)));
    EXPECT_TRUE(mStandIn.Says(std::regex("link_password_ok 1")));
    EXPECT_TRUE(mStandIn.Says(std::regex("EnterSessionRequest .*mUserName='Bob'")));
    // The queries of both after Bob entered: the stand-in answers them
    // with its participants, both.
    EXPECT_TRUE(TwoClientsWait([&] {
        const std::string report = mStandIn.Report();
        const std::size_t entered = report.find("entered " + bobConnection + " 2");
        return report.find("request " + aliceConnection + " QueryUserInformation 1000000,2", entered) !=
                   std::string::npos &&
               report.find("request " + bobConnection + " QueryAllUsers", entered) != std::string::npos;
    })) << mStandIn.Report();

    Step("4");
    // 4. Alice: "Show my Desktop": orange; Bob's viewer, titled "velmora",
    // pictures the quadrants at 1:1 in their layout.
    ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowShowMyDesktop));
    const tray_test::ArrowColours showing = alice.IconColours("showing", &tray_test::ArrowColours::orange);
    EXPECT_GT(showing.orange, 20);
    EXPECT_EQ(showing.violet + showing.green, 0);
    struct Quadrant {
        int x, y;
        unsigned colour;
    } const quadrants[] = {{80, 60, 0xFF0000}, {240, 60, 0x00FF00}, {80, 180, 0x0000FF}, {240, 180, 0xFFFF00}};
    TwoClientsBox viewer;
    std::string seen;
    const bool pictured = TwoClientsWait([&] {
        const std::string window = TwoClientsViewer(bob.display());
        if (window.empty()) return false;
        viewer = TwoClientsGeometry(bob.display(), window);
        if (viewer.w < 320 || viewer.h < 240) return false;
        const std::string rgb = bob.Picture("viewer");
        seen.clear();
        bool all = true;
        // Each quadrant's colour 2 pixels inside its corners, so that a
        // picture shifted by more than that fails.
        for (const Quadrant& q : quadrants)
            for (int dx : {-77, 77})
                for (int dy : {-57, 57}) {
                    const unsigned pixel = TwoClientsPixel(rgb, 1280, viewer.x + q.x + dx, viewer.y + q.y + dy);
                    char text[16];
                    std::snprintf(text, sizeof text, "%06X ", pixel);
                    seen += text;
                    all = all && pixel == q.colour;
                }
        return all;
    });
    ASSERT_TRUE(pictured) << "Bob's viewer at " << viewer.x << "," << viewer.y << " shows " << seen;

    Step("5");
    // 5. Before any grant Bob's click and key over the viewer reach
    // nothing; once Alice allows remote control (Bob was announced last),
    // pattern_window gets both at the place clicked.
    const int redX = viewer.x + 80, redY = viewer.y + 60;
    bob.MoveTo(redX, redY, "click 1");
    bob.X("key x");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(TwoClientsPatternLines(PatternOutput(), "button ").empty()) << PatternOutput();
    EXPECT_TRUE(TwoClientsPatternLines(PatternOutput(), "key ").empty()) << PatternOutput();
    ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowAllowRemoteControl));
    bool clicked = false, typed = false;
    TwoClientsWait([&] {
        bob.MoveTo(redX, redY, "click 1");
        if (!clicked) {
            for (const std::string& line : TwoClientsPatternLines(PatternOutput(), "button 1 ")) {
                int x = -100, y = -100;
                std::sscanf(line.c_str(), "button 1 %d %d", &x, &y);
                clicked = clicked || (std::abs(x - 80) <= 2 && std::abs(y - 60) <= 2);
            }
        }
        if (clicked) {
            bob.X("key x");
            typed = !TwoClientsPatternLines(PatternOutput(), "key x").empty();
        }
        return clicked && typed;
    });
    alice.Picture("controlled");
    EXPECT_TRUE(clicked) << "Bob's click did not reach the red quadrant at 80,60:\n" << PatternOutput();
    EXPECT_TRUE(typed) << "Bob's key did not reach pattern_window:\n" << PatternOutput();

    Step("6");
    // 6. Clipboard text both ways.
    if (kTwoClientsClipboardStepBuilt) {
        auto copyAndRead = [&](TwoClientsUser& from, TwoClientsUser& to, const std::string& text) {
            hx_test::RunCommand("printf %s " + hx_test::ShellQuote(text) + " | DISPLAY=" + from.display() +
                                " xclip -selection clipboard -loops 0 > /dev/null 2>&1 &");
            std::string read;
            const bool arrived = TwoClientsWait([&] {
                read = hx_test::RunCommand("DISPLAY=" + to.display() +
                                           " timeout 5 xclip -o -selection clipboard 2>/dev/null");
                return read == text;
            });
            EXPECT_TRUE(arrived) << "\"" << text << "\" did not arrive; read \"" << read << "\"";
        };
        copyAndRead(alice, bob, "clip from Alice");
        copyAndRead(bob, alice, "clip from Bob");
    } else {
        std::cout << "step 6 (clipboard) not run" << std::endl;
    }

    Step("7");
    // 7. Alice sends a file: Bob's download folder of the session holds an
    // identical copy and nothing else.
    if (kTwoClientsSendFileStepBuilt) {
        const std::string file = mDir.file("sent.bin");
        hx_test::CommandOutput("head -c 307200 /dev/urandom > " + hx_test::ShellQuote(file));
        const std::vector<std::string> before = TwoClientsWindowsOf(alice.display(), alice.pid());
        ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowSendFile));
        // The chooser: a window of Alice's that was not there before.
        std::string chooser;
        ASSERT_TRUE(TwoClientsWait([&] {
            for (const std::string& window : TwoClientsWindowsOf(alice.display(), alice.pid()))
                if (std::count(before.begin(), before.end(), window) == 0 &&
                    TwoClientsGeometry(alice.display(), window).w > 200)
                    chooser = window;
            return !chooser.empty();
        })) << "no file chooser";
        alice.Picture("chooser");
        alice.X("windowactivate --sync " + chooser);
        // The location entry opens on "/" typed, takes the whole path.
        alice.X("type --delay 40 " + hx_test::ShellQuote(file));
        alice.X("key Return");
        const std::string folder = bob.DownloadDir() + "/velmora/" + session;
        const std::string copy = folder + "/sent.bin";
        EXPECT_TRUE(TwoClientsWait([&] {
            return hx_test::RunCommand("cmp -s " + hx_test::ShellQuote(file) + " " + hx_test::ShellQuote(copy) +
                                       " && echo same") == "same\n";
        })) << "no identical copy in " << folder;
        EXPECT_EQ(hx_test::RunCommand("cd " + hx_test::ShellQuote(bob.DownloadDir()) + " && find . -type f"),
                  "./velmora/" + session + "/sent.bin\n");
    } else {
        std::cout << "step 7 (Send File) not run: the sending client's quit is not clean after it" << std::endl;
    }

    Step("8");
    // 8. Bob records while pattern_window swaps its colours: one folder
    // with the movie and its page; the movie's header, frames and a bitmap
    // with the quadrant colours are found by the independent SWF reader.
    if (kTwoClientsRecordStepBuilt) {
        ASSERT_TRUE(bob.ChooseOnlineRow(kTwoClientsRowRecordSession));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(mPatternPid, SIGUSR1);
        EXPECT_TRUE(TwoClientsWait([&] { return PatternOutput().find("swapped") != std::string::npos; }, 30));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        bob.Picture("recording");
        ASSERT_TRUE(bob.ChooseOnlineRow(kTwoClientsRowRecordSession));
        // One movie, in a folder of its own under Bob's videos, with its page
        // (the player's movies lie in Utilities beside it).
        const std::string videos = bob.VideosDir() + "/velmora";
        std::string movies;
        EXPECT_TRUE(TwoClientsWait([&] {
            movies = hx_test::RunCommand("find " + hx_test::ShellQuote(videos) + " -path " +
                                         hx_test::ShellQuote(videos + "/Utilities") +
                                         " -prune -o -name '*.swf' -size +0 -print 2>/dev/null");
            return std::count(movies.begin(), movies.end(), '\n') == 1;
        })) << "movies: " << movies;
        const std::string movie = TwoClientsTrim(movies);
        const std::string folder = movie.substr(0, movie.rfind('/'));
        EXPECT_EQ(folder.substr(0, folder.rfind('/')), videos) << movie;
        const std::string page = TwoClientsTrim(
            hx_test::RunCommand("find " + hx_test::ShellQuote(folder) + " -name '*.html' | head -n 1"));
        EXPECT_FALSE(page.empty()) << "no player page beside " << movie;
        const std::string summary = hx_test::RunCommand("/usr/bin/python3 " +
                                                        hx_test::ShellQuote(HX_RECORDING_SUMMARY) + " " +
                                                        hx_test::ShellQuote(movie) + " 2>&1");
        EXPECT_NE(summary.find("header ok"), std::string::npos) << summary;
        const std::size_t frames = summary.find("\nframes ");
        EXPECT_TRUE(frames != std::string::npos && std::atoi(summary.c_str() + frames + 8) >= 1) << summary;
        for (const char* colour : {"ff0000", "00ff00", "0000ff", "ffff00"})
            EXPECT_NE(summary.find(colour), std::string::npos) << colour << " not in a bitmap\n" << summary;
        const std::string name = movie.substr(movie.rfind('/') + 1);
        EXPECT_NE(TwoClientsRead(page).find(name), std::string::npos) << "the page does not name " << name;
        // velmora placed its player and loading animation beside the
        // recordings, and the movie embeds them: in the real player, seeked
        // near its start it shows the first colours, played to its end the
        // swapped ones, each quadrant's at its centre.
        for (const char* file : {"velmora_session_player_8_01.swf", "loader_spinner.swf"})
            EXPECT_TRUE(hx_test::Exists(videos + "/Utilities/" + file)) << file << " not placed";
        const swf_test::Played played = swf_test::Play({movie}, 1024, 768, {0.05});
        EXPECT_TRUE(played.ok) << played.output;
        const std::uint32_t quadrants[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
        for (int q = 0; q < 4 && played.rgb.size() == 1 && played.seeked[0].size() == 1; ++q) {
            const int x = q % 2 ? 240 : 80, y = q / 2 ? 180 : 60;
            EXPECT_EQ(swf_test::RgbAt(played.seeked[0][0], 1024, x, y), quadrants[q]) << "early, at " << x << "," << y;
            EXPECT_EQ(swf_test::RgbAt(played.rgb[0], 1024, x, y), quadrants[3 - q]) << "at the end, at " << x << "," << y;
        }
        // Its page, opened with the player's script loaded as a browser
        // with an SWF player has it, finds the player, which loads the movie.
        const std::string relativePage = page.size() > videos.size() ? page.substr(videos.size() + 1) : page;
        const std::string opened = hx_test::RunCommand(
            "/usr/bin/python3 " + hx_test::ShellQuote(std::string(HX_SWF_TOOLS) + "/page_open.py") + " " +
            hx_test::ShellQuote(HX_SWF_PLAYER_DIR) + " " + hx_test::ShellQuote(videos) + " " +
            hx_test::ShellQuote(relativePage) + " " + hx_test::ShellQuote(mDir.path()) + " --with-player 2>&1");
        EXPECT_NE(opened.find("request /Utilities/velmora_session_player_8_01.swf?g_movie="), std::string::npos)
            << opened;
        EXPECT_NE(opened.find("request /" + relativePage.substr(0, relativePage.rfind('/') + 1) + name),
                  std::string::npos)
            << opened;
        EXPECT_EQ(opened.find("pageerror"), std::string::npos) << opened;
        EXPECT_EQ(opened.find("ERROR"), std::string::npos) << opened;
    } else {
        std::cout << "step 8 (Record Session) not run" << std::endl;
    }

    Step("9");
    // 9. Both quit through their menus: exit code 0 each, no sanitizer
    // report, the stand-in reports both left, no process is left over.
    const std::string standInPid = TwoClientsTrim(TwoClientsRead(mStandIn.record + "/pid"));
    for (TwoClientsUser* user : {&bob, &alice}) {
        EXPECT_TRUE(user->ChooseFromMenu("Up Return")) << "no menu on " << user->display();
        EXPECT_TRUE(TwoClientsWait([&] { return user->Ended(); })) << "Quit did not end " << user->home();
        EXPECT_EQ(user->ExitCode(), "0") << user->Errors();
        const std::string errors = user->Errors();
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    }
    EXPECT_TRUE(TwoClientsWait([&] {
        return mStandIn.Says(std::regex("\nclosed " + aliceConnection + " 1\n")) &&
               mStandIn.Says(std::regex("\nclosed " + bobConnection + " 2\n"));
    })) << mStandIn.Report();
    StopStandIn();
    for (const std::string& pid : {alice.pid(), bob.pid(), standInPid})
        EXPECT_TRUE(TwoClientsWait([&] { return pid.empty() || ::kill(std::stoi(pid), 0) != 0; }, 20))
            << "process " << pid << " is still running";
}



// What a user meets on the way, every wrong turn taken: settings that
// cannot be used, an unknown id, a wrong password, the viewer closed, a
// partner leaving and coming back, a partner killed in a transfer and the
// session server gone. Alice creates the session (with a password), Bob
// joins, Carol takes the bad paths of settings and ids.
TEST_F(TwoClientsEndToEndTest, WhatAUserMeetsOnTheWay) {
    mAlice.reset(new TwoClientsUser("alice", mDir.path(), mRuntime, mPictures));
    mBob.reset(new TwoClientsUser("bob", mDir.path(), mRuntime, mPictures));
    mCarol.reset(new TwoClientsUser("carol", mDir.path(), mRuntime, mPictures));
    TwoClientsUser& alice = *mAlice;
    TwoClientsUser& bob = *mBob;
    TwoClientsUser& carol = *mCarol;
    alice.WriteSettings("<Username>Alice</Username><SessionPassword>" + std::string(kTwoClientsPassword) +
                        "</SessionPassword>");
    bob.WriteSettings("<Username>Bob</Username>");
    const std::string carolSettings = carol.home() + "/.config/velmora/settings.xml";
    // Line 2 is not well-formed.
    TwoClientsWrite(carolSettings, "<settings><Username>Carol</Username>\n<SessionPassword>x</Session>\n</settings>\n",
                    0600);
    auto quit = [&](TwoClientsUser& user) {
        EXPECT_TRUE(user.ChooseFromMenu("Up Return")) << "no menu on " << user.display();
        EXPECT_TRUE(TwoClientsWait([&] { return user.Ended(); })) << "Quit did not end " << user.home();
        EXPECT_EQ(user.ExitCode(), "0") << user.Errors();
        const std::string errors = user.Errors();
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("-CRITICAL"), std::string::npos) << errors;
    };
    auto sessions = [&] {
        const std::string report = mStandIn.Report();
        std::size_t n = 0;
        for (std::size_t at = report.find("\nsession "); at != std::string::npos; at = report.find("\nsession ", at + 1))
            ++n;
        return n;
    };

    Step("1");
    // 1. Carol's settings file is not well-formed: she is told once, with
    // its line; Create Session refuses, since the file names a password.
    alice.Start();
    ASSERT_TRUE(alice.WaitDocked()) << alice.Errors();
    carol.Start();
    ASSERT_TRUE(carol.WaitDocked()) << carol.Errors();
    EXPECT_TRUE(TwoClientsWait([&] { return carol.Told("The settings file " + carolSettings + " is not valid XML"); }))
        << carol.Log();
    EXPECT_NE(carol.Log().find("Please correct line 2 of the file"), std::string::npos) << carol.Log();
    ASSERT_TRUE(TwoClientsWait([&] { return !carol.Boxes().empty(); }));
    carol.Picture("malformed_settings");
    // The start command said that it builds (the build itself is done).
    EXPECT_NE(carol.Errors().find("scripts/start: building velmora"), std::string::npos) << carol.Errors();
    ASSERT_TRUE(carol.AnswerInTurn("^Enter Session ID$", [&] { return carol.CloseDialog("^Enter Session ID$"); }));
    ASSERT_TRUE(carol.ChooseFromMenu("Down Down Return"));
    EXPECT_TRUE(TwoClientsWait([&] { return carol.Told("No session was created"); })) << carol.Log();
    ASSERT_TRUE(carol.DismissBoxes());
    quit(carol);

    Step("2");
    // 2. The same password in a file others may read: the file and chmod 600
    // are named, and Create Session refuses again.
    TwoClientsWrite(carolSettings, "<settings><Username>Carol</Username><SessionPassword>x</SessionPassword></settings>",
                    0644);
    carol.Start();
    ASSERT_TRUE(carol.WaitDocked()) << carol.Errors();
    EXPECT_TRUE(TwoClientsWait([&] {
        return carol.Told("The settings file " + carolSettings + " can be read by other users") &&
               carol.Log().find("chmod 600 " + carolSettings) != std::string::npos;
    })) << carol.Log();
    ASSERT_TRUE(TwoClientsWait([&] { return !carol.Boxes().empty(); }));
    ASSERT_TRUE(carol.AnswerInTurn("^Enter Session ID$", [&] { return carol.CloseDialog("^Enter Session ID$"); }));
    ASSERT_TRUE(carol.ChooseFromMenu("Down Down Return"));
    EXPECT_TRUE(TwoClientsWait([&] { return carol.Told("No session was created"); })) << carol.Log();
    ASSERT_TRUE(carol.DismissBoxes());
    EXPECT_EQ(sessions(), 0u) << mStandIn.Report();

    Step("3");
    // 3. Carol asks for an id no session has.
    ASSERT_TRUE(carol.ChooseFromMenu("Down Return"));
    ASSERT_TRUE(carol.TypeInto("^Enter Session ID$", "12345678"));
    EXPECT_TRUE(TwoClientsWait([&] { return carol.Told("No session has the id you entered."); })) << carol.Log();
    carol.Picture("unknown_id");
    ASSERT_TRUE(carol.DismissBoxes());
    quit(carol);

    Step("4");
    // 4. Alice creates the session; its id row copies the id.
    ASSERT_TRUE(alice.CloseDialog("^Enter Session ID$"));
    ASSERT_TRUE(alice.ChooseFromMenu("Down Down Return"));
    std::string session;
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Session(session); })) << mStandIn.Report();
    alice.IconColours("created", &tray_test::ArrowColours::green);
    std::string copied;
    EXPECT_TRUE(TwoClientsWait([&] {
        alice.ChooseOnlineRow(kTwoClientsRowSessionId);
        copied = hx_test::RunCommand("DISPLAY=" + alice.display() + " timeout 5 xclip -o -selection clipboard 2>/dev/null");
        return copied == session;
    }, 30)) << "the clipboard holds \"" << copied << "\", not " << session;
    // Nobody shows: Alice, the creator, has no viewer.
    EXPECT_TRUE(TwoClientsViewer(alice.display()).empty()) << "a viewer while nobody shows";

    Step("5");
    // 5. Bob gives a wrong password: the error is in front of the password
    // dialog that asks again, and the right password there logs him in.
    bob.Start();
    ASSERT_TRUE(bob.WaitDocked()) << bob.Errors();
    ASSERT_TRUE(bob.TypeInto("^Enter Session ID$", session));
    ASSERT_TRUE(bob.TypeInto("^Password required$", "not the password"));
    EXPECT_TRUE(TwoClientsWait([&] { return bob.Told("You entered a wrong session key."); })) << bob.Log();
    std::string dialog;
    ASSERT_TRUE(TwoClientsWait([&] { return !(dialog = TwoClientsWindowNamed(bob.display(), "^Password required$")).empty(); }));
    std::vector<std::string> boxes;
    ASSERT_TRUE(TwoClientsWait([&] { return !(boxes = bob.Boxes()).empty(); }));
    bob.Picture("wrong_password");
    const std::vector<unsigned long> stacking = TwoClientsScreen(bob.display()).Clients("_NET_CLIENT_LIST_STACKING");
    const auto boxAt = std::find(stacking.begin(), stacking.end(), std::stoul(boxes.front()));
    const auto dialogAt = std::find(stacking.begin(), stacking.end(), std::stoul(dialog));
    EXPECT_TRUE(boxAt != stacking.end() && dialogAt != stacking.end() && boxAt > dialogAt)
        << "the error box is not in front of the password dialog";
    // What is typed replaces what the dialog kept.
    ASSERT_TRUE(bob.AnswerInTurn("^Password required$", [&] { return bob.TypeInto("^Password required$", kTwoClientsPassword); }));
    bob.IconColours("joined", &tray_test::ArrowColours::green);
    std::string bobConnection;
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Participant(2, bobConnection); })) << mStandIn.Report();
    {
        const std::string report = mStandIn.Report();
        std::size_t logins = 0;
        for (std::size_t at = report.find("login client session=" + session); at != std::string::npos;
             at = report.find("login client session=" + session, at + 1))
            ++logins;
        EXPECT_EQ(logins, 2u) << report;
    }
    EXPECT_TRUE(TwoClientsViewer(bob.display()).empty()) << "a viewer while nobody shows";

    Step("6");
    // 6. Alice shows: Bob's viewer opens. Bob closes it; Alice stops and
    // shows again: it opens again.
    ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowShowMyDesktop));
    std::string viewer;
    ASSERT_TRUE(TwoClientsWait([&] { return !(viewer = TwoClientsViewer(bob.display())).empty(); }))
        << "no viewer while Alice shows";
    bob.Picture("viewer");
    bob.X("windowclose " + viewer);
    hx_test::RunCommand("DISPLAY=" + bob.display() + " wmctrl -i -c " + viewer + " 2>/dev/null");
    ASSERT_TRUE(TwoClientsWait([&] { return TwoClientsViewer(bob.display()).empty(); }))
        << "the viewer did not close";
    ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowShowMyDesktop));
    alice.IconColours("stopped", &tray_test::ArrowColours::green);
    ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowShowMyDesktop));
    EXPECT_TRUE(TwoClientsWait([&] { return !TwoClientsViewer(bob.display()).empty(); }))
        << "the viewer did not open again when Alice showed again";
    bob.Picture("viewer_again");

    Step("7");
    // 7. Alice sends a file; Bob leaves and rejoins 2 s later: online again,
    // and the file is not received twice.
    const std::string small = mDir.file("small.txt");
    TwoClientsWrite(small, "a small file\n");
    auto sendFile = [&](const std::string& file) {
        const std::vector<std::string> before = TwoClientsWindowsOf(alice.display(), alice.pid());
        if (!alice.ChooseOnlineRow(kTwoClientsRowSendFile)) return false;
        std::string chooser;
        if (!TwoClientsWait([&] {
                for (const std::string& window : TwoClientsWindowsOf(alice.display(), alice.pid()))
                    if (std::count(before.begin(), before.end(), window) == 0 &&
                        TwoClientsGeometry(alice.display(), window).w > 200)
                        chooser = window;
                return !chooser.empty();
            }))
            return false;
        // The location is pasted, not typed: the entry's completion, which
        // loads each folder as it is typed, races with typed keys and
        // garbles the text. A "/" opens the location entry. xclip takes the
        // clipboard on its own time, and a paste before that pastes
        // nothing (the chooser then went to "/" and stayed open): the keys
        // wait until the clipboard holds the path.
        hx_test::RunCommand("printf %s " + hx_test::ShellQuote(file) + " | DISPLAY=" + alice.display() +
                            " xclip -selection clipboard -loops 0 > /dev/null 2>&1 &");
        std::string held;
        if (!TwoClientsWait([&] {
                held = hx_test::RunCommand("DISPLAY=" + alice.display() +
                                           " timeout 5 xclip -o -selection clipboard 2>/dev/null");
                return held == file;
            })) {
            ADD_FAILURE() << "Alice's clipboard did not take the path; it holds \"" << held << "\"";
            return false;
        }
        alice.X("windowactivate --sync " + chooser);
        alice.X("key --delay 100 slash ctrl+a ctrl+v Return");
        return true;
    };
    ASSERT_TRUE(sendFile(small)) << "no file chooser";
    const std::string downloads = bob.DownloadDir() + "/velmora/" + session;
    ASSERT_TRUE(TwoClientsWait([&] { return TwoClientsFiles(downloads) == "./small.txt\n"; })) << TwoClientsFiles(downloads);
    ASSERT_TRUE(bob.ChooseOnlineRow(kTwoClientsRowDisconnect));
    bob.IconColours("left", &tray_test::ArrowColours::violet);
    EXPECT_TRUE(TwoClientsWait([&] { return alice.Told("Bob left the session"); })) << alice.Log();
    ASSERT_TRUE(alice.DismissBoxes());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(bob.ChooseFromMenu("Down Return"));
    // The dialogs keep what was typed last; typed again, it replaces it.
    ASSERT_TRUE(bob.TypeInto("^Enter Session ID$", session));
    ASSERT_TRUE(bob.TypeInto("^Password required$", kTwoClientsPassword));
    bob.IconColours("rejoined", &tray_test::ArrowColours::green);
    EXPECT_FALSE(bob.Told("No session with this id")) << bob.Log();
    std::string rejoined;
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Participant(3, rejoined); })) << mStandIn.Report();
    // The file channel's snapshot (Alice's offer) reached Bob again; give
    // its download the time to start, if one were to.
    EXPECT_TRUE(TwoClientsWait([&] {
        return mStandIn.Says(std::regex("\\nrelay c[0-9]+ " + rejoined + " ")) ||
               mStandIn.Says(std::regex("\\nsnapshot " + rejoined + " "));
    })) << mStandIn.Report();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(TwoClientsFiles(downloads), "./small.txt\n") << "received again after the rejoin";

    Step("8");
    // 8. Alice is killed while she sends a large file: Bob is told that she
    // left, and no file is left under the final name.
    const std::string large = mDir.file("large.bin");
    hx_test::CommandOutput("head -c 200000000 /dev/urandom > " + hx_test::ShellQuote(large));
    const std::string before = TwoClientsFiles(downloads);
    ASSERT_TRUE(sendFile(large)) << "no file chooser";
    EXPECT_TRUE(TwoClientsWait([&] { return TwoClientsFiles(downloads) != before; })) << "the transfer did not start";
    ::kill(-std::stoi(alice.pid()), SIGKILL);
    EXPECT_TRUE(TwoClientsWait([&] { return bob.Told("Alice left the session"); })) << bob.Log();
    bob.Picture("alice_gone");
    ASSERT_TRUE(bob.DismissBoxes());
    EXPECT_EQ(TwoClientsFiles(downloads).find("./large.bin\n"), std::string::npos) << TwoClientsFiles(downloads);

    Step("9");
    // 9. The session server stops: Bob is told; Connect names the server and
    // the system's reason.
    const std::string port = TwoClientsTrim(hx_test::RunCommand("head -n 1 " + hx_test::ShellQuote(mStandIn.record + "/report")));
    StopStandIn();
    bob.IconColours("server_gone", &tray_test::ArrowColours::violet);
    ASSERT_TRUE(bob.DismissBoxes());
    ASSERT_TRUE(bob.ChooseFromMenu("Down Return"));
    ASSERT_TRUE(bob.TypeInto("^Enter Session ID$", ""));
    EXPECT_TRUE(TwoClientsWait([&] {
        return bob.Told("The session server 127.0.0.1:" + port + " could not be reached: connection refused.");
    })) << bob.Log();
    bob.Picture("server_stopped");
    ASSERT_TRUE(bob.DismissBoxes());
    quit(bob);
}

// The keys and buttons held down on display: the number of keys down plus
// the button bits, 0 when nothing is held (as the server reports it).
int TwoClientsHeld(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return -1;
    char keys[32] = {};
    XQueryKeymap(x, keys);
    int held = 0;
    for (char byte : keys)
        for (int bit = 0; bit < 8; ++bit) held += (static_cast<unsigned char>(byte) >> bit) & 1;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    XCloseDisplay(x);
    return held + static_cast<int>(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask));
}

// How often line occurs in text.
std::size_t TwoClientsCount(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// Remote control as Bob steers Alice's desktop: nothing passes before the
// grant; every printable ASCII character and é ü ß ñ typed into Bob's viewer
// arrive in pattern_window as typed, under Alice's us and de layouts; both
// user lists show the grant and, once it is withdrawn, look as before it;
// each withdrawal stops his keys and drags at once and leaves nothing held,
// four times over, the last while the stand-in loses every cancel.
TEST_F(TwoClientsEndToEndTest, RemoteControlEndsWhenWithdrawnAndKeysArriveAsTyped) {
    mAlice.reset(new TwoClientsUser("alice", mDir.path(), mRuntime, mPictures));
    mBob.reset(new TwoClientsUser("bob", mDir.path(), mRuntime, mPictures));
    TwoClientsUser& alice = *mAlice;
    TwoClientsUser& bob = *mBob;
    alice.WriteSettings("<Username>Alice</Username>");
    bob.WriteSettings("<Username>Bob</Username>");
    ASSERT_TRUE(StartPatternWindow()) << "pattern_window did not come up";
    std::string pattern;
    {
        std::smatch m;
        const std::string out = PatternOutput();
        ASSERT_TRUE(std::regex_search(out, m, std::regex("ready ([0-9]+)")));
        pattern = m[1];
    }

    Step("start");
    // Alice creates a session, Bob joins it, Alice shows her desktop.
    alice.Start();
    ASSERT_TRUE(alice.WaitDocked()) << alice.Errors();
    bob.Start();
    ASSERT_TRUE(bob.WaitDocked()) << bob.Errors();
    ASSERT_TRUE(alice.CloseDialog("^Enter Session ID$"));
    ASSERT_TRUE(alice.ChooseFromMenu("Down Down Return"));
    std::string session, aliceConnection, bobConnection;
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Session(session); })) << mStandIn.Report();
    ASSERT_TRUE(bob.TypeInto("^Enter Session ID$", session));
    ASSERT_TRUE(TwoClientsWait([&] { return mStandIn.Entered(aliceConnection, bobConnection); }))
        << mStandIn.Report();
    ASSERT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowShowMyDesktop));
    TwoClientsBox viewer;
    ASSERT_TRUE(TwoClientsWait([&] {
        const std::string window = TwoClientsViewer(bob.display());
        if (window.empty()) return false;
        viewer = TwoClientsGeometry(bob.display(), window);
        return viewer.w >= 320 && viewer.h >= 240;
    })) << "no viewer on Bob's display";
    const std::string red = std::to_string(viewer.x + 80) + " " + std::to_string(viewer.y + 60);
    const std::string moved = std::to_string(viewer.x + 180) + " " + std::to_string(viewer.y + 160);

    // What pattern_window typed since mark lines of its output ("typed <hex>").
    const auto typedLines = [&] { return TwoClientsPatternLines(PatternOutput(), "typed "); };
    const auto typedSince = [&](std::size_t mark) {
        const std::vector<std::string> all = typedLines();
        return std::vector<std::string>(all.begin() + std::min(mark, all.size()), all.end());
    };
    const auto report = [&](const std::string& line) { return TwoClientsCount(mStandIn.Report(), line); };
    const std::string cancelLine = "request " + aliceConnection + " CancelTransferConnection ";
    const std::string relayLine = "relay " + bobConnection + " " + aliceConnection + " 0fea ";

    Step("1");
    // 1. Before any grant Bob's click and keys reach nothing.
    bob.MoveTo(red, "click 1");
    bob.X("key --delay 40 x y z");
    const int patternX = TwoClientsField(
        hx_test::RunCommand("DISPLAY=" + alice.display() + " xdotool getwindowgeometry --shell " + pattern), "X");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(TwoClientsPatternLines(PatternOutput(), "button ").empty()) << PatternOutput();
    EXPECT_TRUE(typedLines().empty()) << PatternOutput();

    // Grants control and waits until Bob's x arrives; the mark after it.
    const auto grant = [&]() -> std::size_t {
        EXPECT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowAllowRemoteControl));
        std::size_t mark = typedLines().size();
        const bool through = TwoClientsWait([&] {
            // The click gives pattern_window the focus once it passes.
            bob.MoveTo(red, "click 1 key x");
            const std::vector<std::string> since = typedSince(mark);
            return std::find(since.begin(), since.end(), "typed 78") != since.end();
        });
        EXPECT_TRUE(through) << "Bob's keys do not pass after the grant:\n" << PatternOutput();
        // Keys still on their way arrive before a last one sent now.
        mark = typedLines().size();
        bob.X("key y");
        EXPECT_TRUE(TwoClientsWait([&] {
            const std::vector<std::string> since = typedSince(mark);
            return std::find(since.begin(), since.end(), "typed 79") != since.end();
        }));
        return typedLines().size();
    };
    // Withdraws control, waits until Alice has cancelled her side, then
    // Bob types 20 keys and drags with Alt (openbox's window move): nothing
    // reaches Alice's display, nothing is left held there.
    const auto withdraw = [&](const std::string& what, std::size_t relaysExpected) {
        SCOPED_TRACE(what);
        const std::size_t cancels = report(cancelLine), relays = report(relayLine);
        const std::size_t buttons = TwoClientsPatternLines(PatternOutput(), "button ").size();
        const std::size_t f12 = TwoClientsPatternLines(PatternOutput(), "key F12").size();
        // Bob holds F12 while the grant ends.
        bob.X("keydown F12");
        EXPECT_TRUE(TwoClientsWait([&] { return TwoClientsPatternLines(PatternOutput(), "key F12").size() > f12; }));
        EXPECT_TRUE(alice.ChooseOnlineRow(kTwoClientsRowAllowRemoteControl));
        EXPECT_TRUE(TwoClientsWait([&] { return report(cancelLine) > cancels; })) << mStandIn.Report();
        EXPECT_EQ(TwoClientsHeld(alice.display()), 0) << "a key or button is left held on Alice's display";
        const std::size_t afterWithdrawal = typedLines().size();
        bob.X("keyup F12 key --delay 20 a b c d e f g h i j k l m n o p q r s t");
        bob.MoveTo(red, "keydown Alt_L mousedown 1 mousemove --sync " + moved + " mouseup 1 keyup Alt_L");
        if (relaysExpected > 0) {
            EXPECT_TRUE(TwoClientsWait([&] { return report(relayLine) >= relays + relaysExpected; }))
                << "the stand-in did not pass Bob's input on";
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(typedSince(afterWithdrawal), std::vector<std::string>{}) << PatternOutput();
        EXPECT_EQ(TwoClientsPatternLines(PatternOutput(), "button ").size(), buttons) << PatternOutput();
        const int x = TwoClientsField(
            hx_test::RunCommand("DISPLAY=" + alice.display() + " xdotool getwindowgeometry --shell " + pattern), "X");
        EXPECT_EQ(x, patternX) << "pattern_window was moved";
        EXPECT_EQ(TwoClientsHeld(alice.display()), 0);
    };
    // Types every printable ASCII character and é ü ß ñ into Bob's viewer,
    // in three lines, and expects each in pattern_window as typed.
    const auto typeEverything = [&](const std::string& layout) {
        SCOPED_TRACE(layout);
        std::string ascii;
        for (char c = 0x20; c <= 0x7E; ++c) ascii += c;
        const std::vector<std::string> lines = {ascii.substr(0, 32), ascii.substr(32, 32),
                                                ascii.substr(64) + "\xC3\xA9\xC3\xBC\xC3\x9F\xC3\xB1"};
        std::vector<std::string> expected;
        const std::size_t mark = typedLines().size();
        for (const std::string& line : lines) {
            hx_test::RunCommand("LC_ALL=C.UTF-8 DISPLAY=" + bob.display() + " xdotool type --delay 40 " +
                                hx_test::ShellQuote(line) + " 2>&1");
            bob.X("key Return");
            for (std::size_t i = 0; i < line.size(); ++i) {
                unsigned code = static_cast<unsigned char>(line[i]);
                if (code >= 0xC0) code = (code & 0x1F) << 6 | (static_cast<unsigned char>(line[++i]) & 0x3F);
                char hex[16];
                std::snprintf(hex, sizeof hex, "typed %x", code);
                expected.push_back(hex);
            }
            expected.push_back("typed ff0d");
        }
        std::vector<std::string> seen;
        TwoClientsWait([&] { return (seen = typedSince(mark)).size() >= expected.size(); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        seen = typedSince(mark);
        EXPECT_EQ(seen, expected) << PatternOutput();
    };

    // Bob's keyboard has é ü ß ñ on keys of their own, so that xdotool
    // types them without mapping a key of its own for each (which Bob's
    // viewer may read only after the mapping is gone again).
    {
        std::istringstream keymap(hx_test::RunCommand("xmodmap -display " + bob.display() + " -pke"));
        std::string assign;
        const char* letters[] = {"eacute", "udiaeresis", "ssharp", "ntilde"};
        std::size_t used = 0;
        for (std::string line; used < 4 && std::getline(keymap, line);) {
            if (line.size() < 3 || line.substr(line.size() - 2) != " =") continue;
            assign += " -e " + hx_test::ShellQuote(line + " " + letters[used++]);
        }
        ASSERT_EQ(used, 4u) << "no free keycodes on Bob's display";
        hx_test::RunCommand("xmodmap -display " + bob.display() + assign);
    }

    // Both user lists before any grant, as each user sees them.
    const std::string aliceList = alice.UserList("users_before", [](const std::string&) { return true; });
    const std::string bobList = bob.UserList("users_before", [](const std::string&) { return true; });
    ASSERT_FALSE(aliceList.empty()) << "Alice's user list did not open";
    ASSERT_FALSE(bobList.empty()) << "Bob's user list did not open";

    Step("2");
    // 2. and 3. Granted under us: everything arrives, and both lists show
    // the grant; withdrawn: nothing passes, and both lists look as before.
    hx_test::RunCommand("setxkbmap -display " + alice.display() + " us");
    grant();
    typeEverything("us");
    EXPECT_NE(alice.UserList("users_granted", [&](const std::string& now) { return now != aliceList; }), "")
        << "Alice's user list does not show the grant";
    EXPECT_NE(bob.UserList("users_granted", [&](const std::string& now) { return now != bobList; }), "")
        << "Bob's user list does not show the grant";
    // Bob's keys go to his viewer again; his click has arrived before the
    // withdrawal counts the buttons.
    const std::size_t clicks = TwoClientsPatternLines(PatternOutput(), "button ").size();
    bob.MoveTo(red, "click 1");
    EXPECT_TRUE(TwoClientsWait([&] { return TwoClientsPatternLines(PatternOutput(), "button ").size() > clicks; }));
    withdraw("first withdrawal", 0);
    EXPECT_NE(alice.UserList("users_withdrawn", [&](const std::string& now) { return now == aliceList; }), "")
        << "Alice's user list still shows control";
    EXPECT_NE(bob.UserList("users_withdrawn", [&](const std::string& now) { return now == bobList; }), "")
        << "Bob's user list still shows control";

    Step("4");
    // 4. Three more grants and withdrawals, the first under de.
    hx_test::RunCommand("setxkbmap -display " + alice.display() + " de");
    for (int round = 0; round < 3; ++round) {
        grant();
        if (round == 0) typeEverything("de");
        withdraw("round " + std::to_string(round), 0);
    }

    Step("5");
    // 5. The stand-in loses every cancel from now on: the withdrawal still
    // stops Bob's input at Alice's side, which the stand-in still passes on.
    const std::string folder = TwoClientsTrim(
        hx_test::RunCommand("sed -n 's/^folder //p' " + hx_test::ShellQuote(mStandIn.record + "/report")));
    hx_test::RunCommand("printf 'ignore RequestCancelTransfer\\nignore CancelTransferConnection\\n' > " +
                        hx_test::ShellQuote(folder + "/faults"));
    ASSERT_TRUE(TwoClientsWait([&] { return report("ok ignore CancelTransferConnection") == 1; })) << mStandIn.Report();
    grant();
    withdraw("cancels lost", 40);
    EXPECT_GE(report("ignored " + aliceConnection + " CancelTransferConnection"), 1u) << mStandIn.Report();

    Step("quit");
    // Both quit cleanly.
    for (TwoClientsUser* user : {&bob, &alice}) {
        EXPECT_TRUE(user->ChooseFromMenu("Up Return")) << "no menu on " << user->display();
        EXPECT_TRUE(TwoClientsWait([&] { return user->Ended(); })) << "Quit did not end " << user->home();
        EXPECT_EQ(user->ExitCode(), "0") << user->Errors();
        EXPECT_EQ(user->Errors().find("Sanitizer"), std::string::npos) << user->Errors();
    }
}

}  // namespace
