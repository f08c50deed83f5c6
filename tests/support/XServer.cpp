#include "XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Command.h"
#include "TempDir.h"

namespace hx_test {

namespace {

// A bound that only ends a start that hangs: on a busy machine a server with
// two screens and GLX takes 10 s and more to report its display.
constexpr int kStartTimeoutMs = 120000;
constexpr const char* kExtraVariable = "HX_TEST_XVFB_EXTRA";

// Starts program with args (and DISPLAY set to display when it is given);
// the child dies with this process (SIGTERM when the process ends), keeps
// keepFd open and writes its output to /dev/null.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int keepFd,
            const std::string& display = "") {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (display.empty() || std::string(*e).rfind("DISPLAY=", 0) != 0) environment.push_back(*e);
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd) close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts Xvfb with -displayfd; returns its display name, or an empty name
// and in failure whether the server ended or hung before reporting one.
std::string LaunchXvfb(const std::vector<std::string>& args, pid_t& pid, std::string& failure) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> all = {"-displayfd", std::to_string(fds[1])};
    all.insert(all.end(), args.begin(), args.end());
    pid = Spawn("/usr/bin/Xvfb", all, fds[1]);
    close(fds[1]);
    std::string number;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) {
            ended = true;  // the server closed its end: it has exited
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty() && number.back() == '\n') {
        number.pop_back();
        return ":" + number;
    }
    int status = 0;
    if (ended) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        failure = "Xvfb ended before reporting a display (wait status " + std::to_string(status) + ")";
    } else {
        Stop(pid);
        failure = "Xvfb did not report a display within " + std::to_string(kStartTimeoutMs / 1000) + " s";
    }
    pid = 0;
    return std::string();
}

// Starts Xvfb with -displayfd and returns its display name.
std::string StartXvfb(const std::string& screen, const std::string& extra, pid_t& pid) {
    // -noreset: an X server resets itself when its last client leaves, and a
    // client connecting during the reset is refused (EAGAIN or a reset
    // connection); a test whose cases each open and close their own
    // connection would meet that between two cases.
    // -r: keys do not repeat. xdotool presses and releases a key as two
    // requests; on a loaded machine the release can come after the repeat
    // delay (660 ms), and the server's repeats then arrive as the key pressed
    // again: a menu's selection moves past the row meant, a typed text gets
    // letters twice.
    std::vector<std::string> args = {"-screen", "0", screen, "+extension", "Composite", "+extension", "DAMAGE",
                                     "+extension", "XTEST", "+extension", "GLX", "-nolisten", "tcp", "-noreset", "-r"};
    // The test's own arguments, then those of the environment.
    const char* environment = std::getenv(kExtraVariable);
    std::istringstream words(extra + " " + (environment ? environment : ""));
    for (std::string w; words >> w;) args.push_back(w);
    std::string failure;
    const std::string display = LaunchXvfb(args, pid, failure);
    if (display.empty()) throw std::runtime_error(failure);
    return display;
}

struct ProcessServer {
    std::mutex mutex;
    pid_t xvfb = 0;
    pid_t windowManager = 0;
    std::string display;
};

// Never destroyed: its children end with the process through their death
// signal, after every thread of the process (the timer thread polling the
// connection among them) has stopped.
ProcessServer& TheServer() {
    static ProcessServer* server = new ProcessServer;
    return *server;
}

}  // namespace

pid_t SpawnXClient(const std::string& program, const std::vector<std::string>& args, const std::string& display) {
    return Spawn(program, args, -1, display);
}

XvfbProcess::XvfbProcess(const std::string& screen, const std::string& extra) : mPid(0) {
    mDisplay = StartXvfb(screen, extra, mPid);
}

XvfbProcess::~XvfbProcess() { Stop(mPid); }

pid_t StartWindowManager(const std::string& display) {
    XInitThreads();
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) throw std::runtime_error("cannot connect to " + display);
    const Window root = DefaultRootWindow(dpy);
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    // Selected before the start, so that the announcement cannot slip by.
    XSelectInput(dpy, root, PropertyChangeMask);
    XSync(dpy, False);
    const pid_t pid = Spawn("/usr/bin/openbox", {"--sm-disable"}, -1, display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Waits for the next event of dpy; false after the deadline.
    auto nextEvent = [&](XEvent& event) {
        while (!XPending(dpy)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) < 0) return false;
        }
        XNextEvent(dpy, &event);
        return true;
    };
    auto fail = [&](const std::string& what) {
        XCloseDisplay(dpy);
        Stop(pid);
        throw std::runtime_error(what);
    };
    // Announced: the check window is set.
    for (bool ready = false; !ready;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_WINDOW && count == 1)
            ready = true;
        if (data) XFree(data);
        XEvent event;
        if (!ready && !nextEvent(event)) fail("openbox did not start within the time-out");
    }
    // Managing: a window mapped now gets a frame. openbox announces itself
    // before it redirects the root's children, so a window mapped in between
    // is mapped again until it is framed.
    const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(dpy, probe, StructureNotifyMask);
    for (bool framed = false; !framed;) {
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XSync(dpy, False);
        const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!framed && std::chrono::steady_clock::now() < retry) {
            if (std::chrono::steady_clock::now() > deadline) fail("openbox did not manage a window within the time-out");
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (!XPending(dpy) && poll(&p, 1, 50) <= 0) continue;
            XEvent event;
            XNextEvent(dpy, &event);
            framed = event.type == ReparentNotify && event.xreparent.window == probe && event.xreparent.parent != root;
        }
    }
    XDestroyWindow(dpy, probe);
    // The connection stays open for the process's life, taking no events.
    // Closed, its resource ids would pass to the next client, whose first
    // window would then be the probe's id again, and openbox, still working
    // through the probe's map requests, could frame and move that window.
    XSelectInput(dpy, root, NoEventMask);
    XSync(dpy, False);
    static std::vector<Display*>* const kept = new std::vector<Display*>;
    kept->push_back(dpy);
    return pid;
}

namespace {

// Gives the process user folders of its own (configuration, data, cache),
// inherited by every program it starts: GTK and the X clients of a test
// neither read nor change the user's settings, such as the file chooser's
// saved location mode that an earlier run left there, or the list of
// recently used files. GLib reads these variables once, at its first use, so
// they are set before the first X client (GTK among them) starts. The
// folders are removed when the process exits. A test process started by
// another (a death test's child, which ends without its exit handlers) keeps
// the folders it inherited: the one that made them removes them.
void UsePrivateUserFolders() {
    constexpr const char* kOwnedVariable = "HX_TEST_USER_FOLDERS";
    if (std::getenv(kOwnedVariable)) return;
    static TempDir folders;
    for (const char* name : {"config", "data", "cache"}) std::filesystem::create_directory(folders.file(name));
    setenv("XDG_CONFIG_HOME", folders.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folders.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", folders.file("cache").c_str(), 1);
    setenv(kOwnedVariable, folders.path().c_str(), 1);
}

}  // namespace

const std::string& UseXServer(XServerKind kind) {
    ProcessServer& server = TheServer();
    std::lock_guard<std::mutex> guard(server.mutex);
    if (server.display.empty()) {
        UsePrivateUserFolders();
        server.display = StartXvfb("1280x1024x24", "", server.xvfb);
        setenv("DISPLAY", server.display.c_str(), 1);
    }
    if (kind == WithWindowManager && server.windowManager == 0)
        server.windowManager = StartWindowManager(server.display);
    return server.display;
}

std::string WindowTree() {
    std::string tree;
    for (int attempt = 0; attempt < 20; ++attempt) {
        tree = RunCommand("xwininfo -root -tree 2>/dev/null && echo '<complete>'");
        const std::string::size_type end = tree.rfind("<complete>");
        if (end != std::string::npos) return tree.substr(0, end);
    }
    return tree;
}

}  // namespace hx_test
