#pragma once
// The X server of the tests: a private Xvfb, started on first use once per
// test process (each test case runs as a process of its own), with the
// Composite, DAMAGE, XTEST and GLX extensions, no TCP listener and keys that
// do not repeat (XServer.cpp says why). DISPLAY is
// set before the call returns, so every X client of the process (the code
// under test, the test's own connections and the X tools it runs) reaches
// this server. openbox joins it when a test needs window-manager properties:
//
//     hx_test::UseXServer();                  // bare Xvfb
//     hx_test::UseXServer(hx_test::WithWindowManager);
//
// The first call also gives the process (and every program it starts) user
// folders of its own: XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME name
// fresh folders, removed when the process exits, so GTK's saved settings
// (the file chooser's mode, the recently used files) are neither the user's
// nor an earlier run's. Call it before the first X connection of the
// process. Servers for variants (another depth, no window manager) that a
// test hands to a program of its own are XvfbProcess objects; they end with
// the object.
//
// HX_TEST_XVFB_EXTRA, when set, adds its words to the command line of every
// server started here (the capture tests run once more with
// "-extension MIT-SHM", so that the XGetImage path passes them too).

#include <string>
#include <vector>
#include <sys/types.h>

namespace hx_test {

enum XServerKind { BareXServer, WithWindowManager };

// Starts (once) the process's Xvfb and, with WithWindowManager, openbox;
// returns the display name (":N"). Throws when a server does not come up.
const std::string& UseXServer(XServerKind kind = BareXServer);

// One Xvfb process of its own, ended (and reaped) by the destructor.
class XvfbProcess {
public:
    // screen is Xvfb's "WxHxD"; extra arguments go on the command line.
    explicit XvfbProcess(const std::string& screen = "1280x1024x24", const std::string& extra = "");
    ~XvfbProcess();
    XvfbProcess(const XvfbProcess&) = delete;
    XvfbProcess& operator=(const XvfbProcess&) = delete;

    // ":N", the display Xvfb chose.
    const std::string& display() const { return mDisplay; }

private:
    pid_t mPid;
    std::string mDisplay;
};

// Starts program (a path) with args as an X client of display; its output
// goes to /dev/null and it ends with the process. Returns its process id.
pid_t SpawnXClient(const std::string& program, const std::vector<std::string>& args, const std::string& display);

// Starts openbox on display and waits until it has announced itself (the
// root window holds _NET_SUPPORTING_WM_CHECK); returns its process id. It
// ends with the process (or with the X server).
pid_t StartWindowManager(const std::string& display);

// What `xwininfo -root -tree` prints for the current display. A window that
// goes while xwininfo walks the tree fails the walk, so a failed walk is
// made again (20 times at most, then the last output).
std::string WindowTree();

}  // namespace hx_test
