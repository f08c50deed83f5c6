#pragma once
// What the tray client's end-to-end benchmarks share:
//  - TrayDisplay: an Xvfb of its own with openbox and trayer (the tests'
//    XvfbProcess and StartWindowManager; trayer as the tests' tray host
//    starts it), and a watch over trayer's windows that says whether a
//    window of another client is mapped under them (an embedded icon);
//  - ChildProgram: a program started with its own display, folder and
//    environment, its standard input and output as pipes, read by lines;
//  - RunControlledTrayClient: the benchmark binary as the tray client. It is
//    what velmora's main does (TrayClientApp: Init, Run(true)) with one more
//    thread that takes commands on standard input and emits the very
//    signals the tray's menu items and dialogs emit ("create", "connect
//    <id>", "show", "stop", "quit"), waits ("online"), or reports ("dump":
//    the "StartUpTiming" dump; "windows": the facade's window table),
//    answering each with "ok <command>" on standard output;
//  - Meeting: the session-server stand-in and two such clients, each under
//    a display of its own, brought into one session.

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "LogTiming.h"
#include "TempDir.h"
#include "TrayClientApp.h"
#include "zelto/FlatInterfaceFacade.h"
#include "zelto/WindowInformation.h"
#include "XServer.h"
#include "unix/AbstractUi.h"

namespace tray_bench {

typedef std::chrono::steady_clock Clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Errors of windows that go while they are looked at are expected here.
inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

inline Window SelectionOwner(Display* dpy) {
    return XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False));
}

// The screen size of a TrayDisplay.
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

// An X server with openbox and trayer, docked as the tests' tray host has it.
class TrayDisplay {
public:
    TrayDisplay() : mServer(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24") {
        hx_test::StartWindowManager(mServer.display());
        hx_test::SpawnXClient("/usr/bin/trayer",
                              {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "48",
                               "--SetDockType", "true", "--transparent", "false"},
                              mServer.display());
        XSetErrorHandler(&IgnoreXErrors);
        mDpy = XOpenDisplay(mServer.display().c_str());
        if (!mDpy) throw std::runtime_error("no connection to " + mServer.display());
        // Every client's window ids share the server's mask; the client's own
        // bits are those outside it.
        xcb_connection_t* xcb = xcb_connect(mServer.display().c_str(), nullptr);
        if (xcb_connection_has_error(xcb)) throw std::runtime_error("no xcb connection to " + mServer.display());
        mMask = xcb_get_setup(xcb)->resource_id_mask;
        xcb_disconnect(xcb);
        const Clock::time_point start = Clock::now();
        while (!(mOwner = SelectionOwner(mDpy))) {
            if (MsSince(start) > 30000) throw std::runtime_error("trayer did not take the tray selection");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // trayer's topmost windows: its windows whose parent is not its own.
        collectTops(DefaultRootWindow(mDpy), false);
    }
    ~TrayDisplay() {
        if (mDpy) XCloseDisplay(mDpy);
    }
    TrayDisplay(const TrayDisplay&) = delete;
    TrayDisplay& operator=(const TrayDisplay&) = delete;

    const std::string& display() const { return mServer.display(); }
    Display* dpy() const { return mDpy; }

    // Whether a window of another client is mapped (viewable) under trayer's.
    bool IconEmbedded() {
        for (Window top : mTops)
            if (foreignViewableUnder(top)) return true;
        return false;
    }

    // Polls IconEmbedded every millisecond until it is `embedded`; false
    // after timeoutMs.
    bool WaitIcon(bool embedded, double timeoutMs) {
        const Clock::time_point start = Clock::now();
        while (IconEmbedded() != embedded) {
            if (MsSince(start) > timeoutMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    bool ours(Window w) const { return (w & ~mMask) == (mOwner & ~mMask); }

    void collectTops(Window w, bool parentOurs) {
        const bool mine = ours(w);
        if (mine && !parentOurs) mTops.push_back(w);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(mDpy, w, &root, &parent, &children, &n)) return;
        for (unsigned int i = 0; i < n; ++i) collectTops(children[i], mine);
        if (children) XFree(children);
    }

    bool foreignViewableUnder(Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(mDpy, w, &root, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned int i = 0; i < n && !found; ++i) {
            if (ours(children[i])) {
                found = foreignViewableUnder(children[i]);
            } else {
                XWindowAttributes a;
                found = XGetWindowAttributes(mDpy, children[i], &a) && a.map_state == IsViewable;
            }
        }
        if (children) XFree(children);
        return found;
    }

    hx_test::XvfbProcess mServer;
    Display* mDpy = nullptr;
    unsigned long mMask = 0;
    Window mOwner = 0;
    std::vector<Window> mTops;
};

// A program of its own: DISPLAY, folder and extra environment given, its
// standard input a pipe from this process and its standard output read by
// a thread of this one into lines, each with the time it was read
// (standard error goes to errFile, or /dev/null). It dies with this
// process.
class ChildProgram {
public:
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    ChildProgram(const std::vector<std::string>& argv, const std::string& display, const std::string& folder,
                 const std::vector<std::string>& environment = {}, const std::string& errFile = "") {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = getpid();
        mPid = fork();
        if (mPid < 0) throw std::runtime_error("fork failed");
        if (mPid == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = errFile.empty() ? open("/dev/null", O_WRONLY)
                                            : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        mIn = in[1];
        fcntl(mIn, F_SETFD, FD_CLOEXEC);
        fcntl(out[0], F_SETFD, FD_CLOEXEC);
        mReader = std::thread([this, fd = out[0]] { read(fd); });
    }
    ~ChildProgram() {
        End(5000);
        if (mIn >= 0) close(mIn);
        mReader.join();
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return mPid; }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(mIn, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("the child's input is closed");
    }

    // The next line of the child's output that begins with prefix (the
    // lines before it are passed over, and handed to `seen` when given);
    // "" when none came within timeoutMs or the output ended.
    std::string WaitLine(const std::string& prefix, int timeoutMs,
                         const std::function<void(const std::string&)>& seen = nullptr) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> g(mMutex);
        for (;;) {
            while (mNext < mLines.size()) {
                const std::string line = mLines[mNext++].text;
                if (seen) seen(line);
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            }
            if (mEnded || mCv.wait_until(g, deadline) == std::cv_status::timeout) {
                if (mNext < mLines.size()) continue;
                return "";
            }
        }
    }

    // The lines read so far from index `from` on.
    std::vector<Line> LinesFrom(std::size_t from) {
        std::lock_guard<std::mutex> g(mMutex);
        if (from >= mLines.size()) return {};
        return std::vector<Line>(mLines.begin() + static_cast<std::ptrdiff_t>(from), mLines.end());
    }
    std::size_t LineCount() {
        std::lock_guard<std::mutex> g(mMutex);
        return mLines.size();
    }

    // Waits up to ms for the child to end by itself, then kills it; its exit
    // status (-1 when killed or already reaped).
    int End(int ms) {
        if (mPid <= 0) return -1;
        const Clock::time_point start = Clock::now();
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(mPid, &status, WNOHANG);
            if (r == mPid) break;
            if (MsSince(start) > ms) {
                kill(mPid, SIGKILL);
                waitpid(mPid, &status, 0);
                mPid = 0;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        mPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Kill() {
        if (mPid > 0) kill(mPid, SIGTERM);
    }

private:
    void read(int fd) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            const Clock::time_point at = Clock::now();
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> g(mMutex);
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1))
                mLines.push_back(Line{at, buffer.substr(0, end)});
            mCv.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> g(mMutex);
        mEnded = true;
        mCv.notify_all();
    }

    pid_t mPid = 0;
    int mIn = -1;
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<Line> mLines;
    std::size_t mNext = 0;
    bool mEnded = false;
    std::thread mReader;
};

// One line on standard output in one write, so that lines the client's own
// code prints cannot cut into it.
inline void AnswerLine(const std::string& line) {
    const std::string text = line + "\n";
    if (write(1, text.data(), text.size()) < 0) return;
}

// The tray application with its interface reachable from the command thread.
class ControlledTrayClientApp : public TrayClientApp {
public:
    AbstractUi* Ui() { return mUi; }
    zelto::FlatInterfaceFacade* Facade() { return mFacade; }
};

// Runs the tray client as velmora's main does, with the command thread;
// argv[1] is the mode's word, the rest velmora's options.
inline int RunControlledTrayClient(int argc, char** argv) {
    hx::AddTimingPoint(hx::START_UP, " benchmark's tray client - main entered");
    std::vector<char*> args(argv, argv + argc);
    args.erase(args.begin() + 1);
    args.push_back(nullptr);
    ControlledTrayClientApp app;
    const bool initialised = app.Init(argc - 1, args.data());
    AbstractUi* ui = app.Ui();
    std::thread commands([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command, argument;
            words >> command >> argument;
            if (command == "quit" || !ui) break;
            if (command == "create") ui->mSignalCreateSession();
            else if (command == "connect") {
                ui->SetSessionId(argument);
                ui->mSignalConnectSession();
            } else if (command == "show") ui->mSignalShowMy();
            else if (command == "stop") ui->mSignalStopShowMy();
            else if (command == "online") {
                const Clock::time_point start = Clock::now();
                while (ui->GetState() != AbstractUi::UiOnline && MsSince(start) < 60000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (ui->GetState() != AbstractUi::UiOnline) {
                    AnswerLine("offline");
                    continue;
                }
            } else if (command == "windows" && app.Facade()) {
                zelto::HandleList windows;
                app.Facade()->ApplicationManagement_GetWindowList(windows);
                for (const zelto::Handle& w : windows) {
                    zelto::WindowInformation info;
                    app.Facade()->ApplicationManagement_GetWindowInformation(w, info);
                    AnswerLine("window " + info.mWindowName + " " + std::to_string(info.mX) + "," +
                               std::to_string(info.mY) + " " + std::to_string(info.mWidth) + "x" +
                               std::to_string(info.mHeight) + " shared=" + std::to_string(info.mDesktopSharing));
                }
            } else if (command == "dump") {
                hx::AddTimingPoint(hx::START_UP, " benchmark's tray client - dump asked (icon seen embedded)");
                std::ostringstream dump;
                hx::DumpTiming(dump, hx::START_UP);
                std::istringstream rows(dump.str());
                for (std::string row; std::getline(rows, row);) AnswerLine("timing " + row);
            }
            AnswerLine("ok " + command);
        }
        if (ui) ui->mSignalQuit();
    });
    AnswerLine(initialised ? "ready" : "not initialised");
    const int code = app.Run(true);
    commands.join();
    return code;
}

// A whole file ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two tray clients in one session: the session-server stand-in (the
// script standInScript in its standalone mode) and two displays for all
// runs; the clients "Alice" and "Bob" (the binary self in its
// --tray-client mode, each in a folder of its own whose settings file names
// it, reaching the stand-in through --serverList and --serverCAFile),
// started and brought into one session by Meet and ended by Part. Every
// wait is bounded by kWaitMs. HX_SHARE_BENCH_LOG ("<destinations>
// <level>") turns the clients' logs on; HX_SHARE_BENCH_SHOTS names a folder
// for the pictures and output of a failure.
struct Meeting {
    static constexpr int kWaitMs = 60000;

    const std::string self;
    hx_test::TempDir dir;
    std::unique_ptr<ChildProgram> standIn;
    std::string folder;
    std::unique_ptr<TrayDisplay> aliceDisplay, bobDisplay;
    std::unique_ptr<ChildProgram> alice, bob;
    std::string error;

    Meeting(const std::string& selfPath, const std::string& standInScript) : self(selfPath) {
        standIn.reset(new ChildProgram({"/usr/bin/python3", standInScript, "--conference", "--standalone"}, "", "", {},
                                       dir.file("standin.err")));
        const std::string port = standIn->WaitLine("", kWaitMs);
        const std::string folderLine = standIn->WaitLine("folder ", kWaitMs);
        if (port.empty() || folderLine.empty()) {
            error = "the stand-in did not start: " + ReadFile(dir.file("standin.err"));
            return;
        }
        folder = folderLine.substr(7);
        aliceDisplay.reset(new TrayDisplay);
        bobDisplay.reset(new TrayDisplay);
    }

    // Starts both clients: Alice creates a session, Bob enters it with the
    // id the stand-in reports, until both are online. "" or what failed.
    std::string Meet() {
        alice = Client("Alice", *aliceDisplay);
        bob = Client("Bob", *bobDisplay);
        if (alice->WaitLine("ready", kWaitMs).empty() || bob->WaitLine("ready", kWaitMs).empty())
            return "a client did not start" + Report();
        if (!aliceDisplay->WaitIcon(true, kWaitMs) || !bobDisplay->WaitIcon(true, kWaitMs))
            return "an icon was not embedded" + Report();
        alice->Send("create");
        const std::string session = standIn->WaitLine("session ", kWaitMs);
        if (session.size() < 9) return "no session was created" + Report();
        bob->Send("connect " + session.substr(8));
        alice->Send("online");
        bob->Send("online");
        if (alice->WaitLine("ok online", kWaitMs).empty() || bob->WaitLine("ok online", kWaitMs).empty())
            return "the clients did not both go online" + Report();
        // Each client's own receiving transfer of the desktop is set up
        // on entering; a moment for it.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return "";
    }

    // Both clients quit through their Quit signal; "" or what failed.
    std::string Part() {
        std::string failed;
        for (auto* client : {&alice, &bob}) {
            if (!*client) continue;
            (*client)->Send("quit");
            if ((*client)->End(30000) != 0) failed += (client == &alice ? " Alice" : " Bob");
            client->reset();
        }
        if (!aliceDisplay->WaitIcon(false, kWaitMs) || !bobDisplay->WaitIcon(false, kWaitMs))
            failed += " (an icon stayed)";
        return failed.empty() ? "" : "did not quit with 0:" + failed;
    }

    // What the stand-in printed and the clients' output, for a failure; with
    // HX_SHARE_BENCH_SHOTS naming a folder, pictures of both screens and the
    // clients' whole output go there.
    std::string Report() {
        const char* shots = std::getenv("HX_SHARE_BENCH_SHOTS");
        if (shots) {
            for (const auto& d : {std::make_pair("alice", aliceDisplay.get()), std::make_pair("bob", bobDisplay.get())})
                if (std::system(("xwd -root -silent -display " + d.second->display() + " | convert xwd:- " +
                                 hx_test::ShellQuote(std::string(shots) + "/" + d.first + ".png"))
                                    .c_str()) != 0)
                    std::fprintf(stderr, "no picture of %s's screen\n", d.first);
        }
        std::string text = "\nstand-in:\n";
        for (const ChildProgram::Line& line : standIn->LinesFrom(0)) text += "  " + line.text + "\n";
        for (ChildProgram* client : {alice.get(), bob.get()}) {
            if (!client) continue;
            const char* name = client == alice.get() ? "Alice" : "Bob";
            const std::vector<ChildProgram::Line> lines = client->LinesFrom(0);
            if (shots) {
                std::ofstream out(std::string(shots) + "/" + name + ".log");
                for (const ChildProgram::Line& line : lines) out << line.text << "\n";
            }
            text += std::string(name) + "'s output (its end):\n";
            for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
                text += "  " + lines[i].text + "\n";
            const std::string err = ReadFile(dir.file(std::string(name) + ".err"));
            text += std::string(name) + "'s error output (its end):\n" +
                    err.substr(err.size() > 3000 ? err.size() - 3000 : 0) + "\n";
        }
        return text;
    }

    // A client named name in a folder of its own, where its settings file
    // names it.
    std::unique_ptr<ChildProgram> Client(const std::string& name, TrayDisplay& display) {
        const std::string home = dir.file(name);
        if (std::system(("mkdir -p " + hx_test::ShellQuote(home)).c_str()) != 0)
            throw std::runtime_error("no folder for " + name);
        std::ofstream(home + "/settings.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                                 "<settings><Username>"
                                              << name << "</Username></settings>\n";
        std::vector<std::string> argv = {self,            "--tray-client", "--serverList", folder + "/server_list.xml",
                                         "--serverCAFile", folder + "/ca.pem"};
        // HX_SHARE_BENCH_LOG: "<destinations> <level>" of the clients' logs.
        if (const char* log = std::getenv("HX_SHARE_BENCH_LOG")) {
            argv.push_back("--enableLog");
            std::istringstream words(log);
            for (std::string word; words >> word;) argv.push_back(word);
        }
        return std::unique_ptr<ChildProgram>(new ChildProgram(
            argv, display.display(), home, {"XDG_CONFIG_HOME=" + home, "HOME=" + home}, dir.file(name + ".err")));
    }

    ~Meeting() {
        Part();
        if (standIn) standIn->Kill();
    }
};

}  // namespace tray_bench
