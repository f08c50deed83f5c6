// Showing a desktop: from "Show my Desktop" on one tray client to the first
// picture of it in the viewer of the other, through the session-server
// stand-in in its standalone mode, beside two QoS stacks carrying the same
// bytes over loopback (the pacing both pay).
//  - BM_ShowToFirstPicture: two tray clients, "Alice" and "Bob", each this
//    binary in its --tray-client mode (velmora's TrayClientApp, Init and
//    Run(true), in a process of its own under an Xvfb of its own with
//    openbox and trayer, reaching the stand-in through --serverList and
//    --serverCAFile). A command thread in each client emits the signals the
//    tray's menu items emit. For each run, untimed: both clients start,
//    Alice "Create Session", Bob "Connect" with the session id the stand-in
//    reports, both online. Timed: from the moment Alice's "Show my Desktop"
//    signal is sent until a screenshot of Bob's display shows, inside his
//    viewer window (titled "velmora"), all four colours of a 320x240
//    pattern window that was on Alice's display before (polled every 10 ms,
//    so the time is at most that late). Then both quit, untimed: a viewer
//    keeps its last picture, so each run's first picture comes from fresh
//    clients. The counter relayed_bytes is what the stand-in relayed between
//    the two until the picture (its "relay" lines); the first run's lines of
//    the stand-in are printed on standard error with their times.
//  - BM_Anchor_QoSStacks: two stacks of Create_IP_DIRECT_SELECT_STACK_W_QOS
//    (multiplexer, QoS, negotiation, TCP on the timer thread) connected on
//    127.0.0.1, carrying messages of the sizes the stand-in relayed in the
//    case's first run, timed from the first write to the last byte's
//    arrival. It runs after the case, whose byte counts it takes.
//  - BM_Anchor_QoSStacksAndGlWindow: the same bytes carried the same way,
//    and at the same time the window that shows them: a process of its own
//    (this binary in its --gl-window mode, started and connected to Bob's
//    display untimed, as Bob's client is) opens a window titled "velmora"
//    under Bob's window manager with an OpenGL context of the viewer's
//    visual (RGBA, double-buffered, depth); once the window is exposed it
//    uploads a frame of Alice's screen size with the pattern at its top
//    left (made before the timing starts) as one texture, draws it 1:1 as
//    one textured quad and swaps; timed from the first write until both the
//    last byte arrived and Bob's screen shows the pattern (polled as in the
//    case). The case is held against this anchor: the bytes alone do less
//    work than the case, whose viewer is a fresh OpenGL window in a fresh
//    process each run (on Xvfb the viewer's OpenGL set-up, which loads the
//    software GL driver, took 200-270 ms of the case's 350-460 ms, the bytes
//    100-140 ms beside it). The window draws the frame through a texture,
//    as any OpenGL viewer of pixels must: on Mesa's software driver the
//    first textured draw of a context compiles its shader (40-85 ms) and the
//    first upload of a frame costs 25-35 ms, which a window that only
//    clears coloured boxes never pays. BM_Anchor_QoSStacks is kept, report
//    only.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                            | anchor                                                  | measure | goal |
// | BM_ShowToFirstPicture/iterations:3/manual_time  | BM_Anchor_QoSStacksAndGlWindow/iterations:3/manual_time | time    | <= 2 |
// | BM_ShowToFirstPicture/iterations:3/manual_time  | BM_Anchor_QoSStacks/iterations:4/manual_time            | time    | -    |

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The stack's headers before X11's, whose macros (None, Status) they would
// meet otherwise.
#include "Command.h"
#include "LoopbackStacks.h"
#include "stack/StackFactories.h"
#include "TempDir.h"
#include "TrayBenchSupport.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

using tray_bench::ChildProgram;
using tray_bench::Clock;
using tray_bench::MsSince;
using tray_bench::TrayDisplay;

constexpr int kWaitMs = 60000;
constexpr int kPatternWidth = 320, kPatternHeight = 240;
// The frame the viewer shows: Alice's screen.
constexpr int kFrameWidth = tray_bench::kScreenWidth, kFrameHeight = tray_bench::kScreenHeight;
// The pattern's quadrants, top left, top right, bottom left, bottom right.
constexpr unsigned long kPatternColours[4] = {0xE01E1E, 0x1EC83C, 0x283CDC, 0xF0DC28};

std::string gSelf;

// A 320x240 window of four coloured quadrants, its picture the window's
// background, so the X server draws it without a client's help.
class PatternWindow {
public:
    explicit PatternWindow(Display* dpy) : mDpy(dpy) {
        const int screen = DefaultScreen(dpy);
        const Window root = RootWindow(dpy, screen);
        Pixmap picture = XCreatePixmap(dpy, root, kPatternWidth, kPatternHeight,
                                       static_cast<unsigned>(DefaultDepth(dpy, screen)));
        GC gc = XCreateGC(dpy, picture, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            XSetForeground(dpy, gc, kPatternColours[q]);
            XFillRectangle(dpy, picture, gc, (q % 2) * kPatternWidth / 2, (q / 2) * kPatternHeight / 2,
                           kPatternWidth / 2, kPatternHeight / 2);
        }
        XFreeGC(dpy, gc);
        XSetWindowAttributes a;
        a.background_pixmap = picture;
        mWindow = XCreateWindow(dpy, root, 0, 0, kPatternWidth, kPatternHeight, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixmap, &a);
        XFreePixmap(dpy, picture);
        XStoreName(dpy, mWindow, "pattern");
        // At the top left, inside what a viewer shows at 1:1: a position the
        // user asked for, which the window manager keeps.
        XSizeHints hints;
        hints.flags = USPosition | PMinSize | PMaxSize;
        hints.x = hints.y = 0;
        hints.min_width = hints.max_width = kPatternWidth;
        hints.min_height = hints.max_height = kPatternHeight;
        XSetWMNormalHints(dpy, mWindow, &hints);
        XMapWindow(dpy, mWindow);
        XSync(dpy, False);
        const Clock::time_point start = Clock::now();
        XWindowAttributes attributes;
        while (!(XGetWindowAttributes(dpy, mWindow, &attributes) && attributes.map_state == IsViewable)) {
            if (MsSince(start) > kWaitMs) throw std::runtime_error("the pattern window was never mapped");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PatternWindow() { XDestroyWindow(mDpy, mWindow); }

private:
    Display* mDpy;
    Window mWindow;
};

// Bob's viewer: a managed window titled "velmora" (from the window
// manager's client list), and whether the screen shows the pattern in it.
class ViewerWatch {
public:
    explicit ViewerWatch(Display* dpy) : mDpy(dpy) {}

    // The viewable viewer window, or 0.
    Window Find() {
        const Window root = DefaultRootWindow(mDpy);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(mDpy, root, XInternAtom(mDpy, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) != Success ||
            !data)
            return 0;
        Window found = 0;
        const Window* windows = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(mDpy, windows[i], &name) && name) {
                XWindowAttributes a;
                if (std::string(name) == "velmora" && XGetWindowAttributes(mDpy, windows[i], &a) &&
                    a.map_state == IsViewable)
                    found = windows[i];
                XFree(name);
            }
        }
        XFree(data);
        return found;
    }

    // Whether a viewer window is open and shows the pattern.
    bool Showing() {
        const Window w = Find();
        return w && ShowsPattern(w);
    }

    // Whether the screen inside window shows every colour of the pattern.
    bool ShowsPattern(Window window) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(mDpy, window, &a)) return false;
        int x = 0, y = 0;
        Window child = 0;
        const Window root = DefaultRootWindow(mDpy);
        XTranslateCoordinates(mDpy, window, root, 0, 0, &x, &y, &child);
        const int screenW = DisplayWidth(mDpy, DefaultScreen(mDpy)), screenH = DisplayHeight(mDpy, DefaultScreen(mDpy));
        const int x0 = std::max(0, x), y0 = std::max(0, y);
        const int w = std::min(screenW, x + a.width) - x0, h = std::min(screenH, y + a.height) - y0;
        if (w <= 0 || h <= 0) return false;
        XImage* image = XGetImage(mDpy, root, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                                  ZPixmap);
        if (!image) return false;
        int hits[4] = {0, 0, 0, 0};
        for (int py = 0; py < h; py += 2)
            for (int px = 0; px < w; px += 2) {
                const unsigned long p = XGetPixel(image, px, py);
                for (int q = 0; q < 4; ++q)
                    if (Near(p, kPatternColours[q])) ++hits[q];
            }
        XDestroyImage(image);
        // A quadrant is 160x120; a quarter of its samples suffices.
        for (int q = 0; q < 4; ++q)
            if (hits[q] < 80 * 60 / 4) return false;
        return true;
    }

private:
    // Within 40 on each channel: the picture may come through a lossy codec.
    static bool Near(unsigned long p, unsigned long c) {
        for (int shift = 0; shift <= 16; shift += 8) {
            const int a = static_cast<int>((p >> shift) & 0xFF), b = static_cast<int>((c >> shift) & 0xFF);
            if (std::abs(a - b) > 40) return false;
        }
        return true;
    }
    Display* mDpy;
};

// The meeting of the two clients, with the pattern on Alice's display.
struct Meeting : tray_bench::Meeting {
    Meeting() : tray_bench::Meeting(gSelf, HX_SESSION_SERVER) {
        if (error.empty()) pattern.reset(new PatternWindow(aliceDisplay->dpy()));
    }
    std::unique_ptr<PatternWindow> pattern;
};

Meeting* gMeeting = nullptr;
// The message sizes the stand-in relayed in the case's first run.
std::vector<std::uint32_t> gRelayed;

// The bytes of the stand-in's "relay <from> <to> <channel> <bytes>" lines.
std::uint64_t RelayedBytes(const std::vector<ChildProgram::Line>& lines, Clock::time_point until,
                           std::vector<std::uint32_t>* sizes) {
    std::uint64_t total = 0;
    for (const ChildProgram::Line& line : lines) {
        if (line.at > until || line.text.compare(0, 6, "relay ") != 0) continue;
        const std::uint32_t bytes = static_cast<std::uint32_t>(std::strtoul(
            line.text.c_str() + line.text.rfind(' ') + 1, nullptr, 10));
        total += bytes;
        if (sizes) sizes->push_back(bytes);
    }
    return total;
}

void BM_ShowToFirstPicture(benchmark::State& state) {
    if (!gMeeting) gMeeting = new Meeting;
    Meeting& m = *gMeeting;
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    ViewerWatch viewer(m.bobDisplay->dpy());
    std::uint64_t relayed = 0;
    for (auto _ : state) {
        m.error = m.Meet();
        if (!m.error.empty()) {
            state.SkipWithError(m.error.c_str());
            break;
        }
        const std::size_t before = m.standIn->LineCount();
        const Clock::time_point start = Clock::now();
        m.alice->Send("show");
        bool shown = false;
        while (!(shown = viewer.Showing()) && MsSince(start) < kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!shown) {
            // Alice's window table goes into her output for the report.
            m.alice->Send("windows");
            m.alice->WaitLine("ok windows", 10000);
            m.error = "Bob's viewer did not show the pattern within the time-out" + m.Report();
            state.SkipWithError(m.error.c_str());
            break;
        }
        const std::vector<ChildProgram::Line> lines = m.standIn->LinesFrom(before);
        if (gRelayed.empty()) {
            // The first run's course, as the stand-in saw it.
            std::fprintf(stderr, "The stand-in's lines of the first run, in ms from the show (picture at %.1f):\n",
                         std::chrono::duration<double, std::milli>(end - start).count());
            for (const ChildProgram::Line& line : lines)
                if (line.at <= end)
                    std::fprintf(stderr, "  %8.1f %s\n", std::chrono::duration<double, std::milli>(line.at - start).count(),
                                 line.text.substr(0, 100).c_str());
        }
        relayed += RelayedBytes(lines, end, gRelayed.empty() ? &gRelayed : nullptr);
        m.error = m.Part();
        if (!m.error.empty()) {
            state.SkipWithError(m.error.c_str());
            break;
        }
    }
    if (state.iterations() > 0)
        state.counters["relayed_bytes"] = static_cast<double>(relayed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ShowToFirstPicture)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr std::uint16_t kAnchorService = 0x0395;

// Two connected QoS stacks that carry the message sizes of gRelayed from one
// to the other.
class QoSPair {
public:
    QoSPair()
        : mListener(sl::Create_IP_DIRECT_SELECT_STACK_W_QOS()), mSender(sl::Create_IP_DIRECT_SELECT_STACK_W_QOS()) {
        sl::CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        // Backlog 1: the listening stack itself becomes the connection. It
        // listens once it reports its address.
        bool listening = mListener->Listen(settings, 1) == hx::NoError;
        for (const Clock::time_point start = Clock::now(); listening && MsSince(start) < 20000;) {
            std::string address;
            mListener->GetListenAddress(address);
            if (!address.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!listening || mSender->Connect(settings) != hx::NoError || !mListener->Wait(sl::CONNECTED, 20000, false) ||
            !mSender->Wait(sl::CONNECTED, 20000, false)) {
            error = "the stacks did not connect";
            return;
        }
        mListener->GetTopSourceConnector()->ConnectSink(kAnchorService, mSink);
        mConnected = true;
        std::uint32_t largest = 0;
        for (std::uint32_t size : gRelayed) {
            largest = std::max(largest, size);
            total += size;
        }
        mBytes.assign(largest, 'd');
    }
    ~QoSPair() {
        if (!mConnected) return;
        mListener->GetTopSourceConnector()->DisconnectSink(kAnchorService, mSink);
        mSender->Close(hx::sl_UserCancelsConnection);
        mSender->Wait(sl::CLOSED, 5000, false);
    }

    // Writes every message, then waits until all of them arrived.
    void Carry() {
        for (std::uint32_t size : gRelayed) {
            sl::SerialScatterGatherPtr p(new sl::SerialScatterGather);
            p->mServiceId = kAnchorService;
            hx::mem::MemoryAtomList payload;
            payload.push_back(mBytes.data(), size);
            payload.peek(*p);
            mSender->GetTopSinkConnector()->WriteEvent(p);
        }
        mTarget += total;
        mSink.WaitFor(mTarget);
    }

    std::string error;
    std::uint64_t total = 0;

private:
    hx::smart_ptr::Ptr<sl::ControlConnector> mListener, mSender;
    bench_stacks::TallySink mSink;
    bool mConnected = false;
    std::string mBytes;
    std::uint64_t mTarget = 0;
};

void BM_Anchor_QoSStacks(benchmark::State& state) {
    if (gRelayed.empty()) {
        state.SkipWithError("runs after BM_ShowToFirstPicture, whose relayed bytes it carries");
        return;
    }
    QoSPair pair;
    if (!pair.error.empty()) {
        state.SkipWithError(pair.error.c_str());
        return;
    }
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        pair.Carry();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["relayed_bytes"] = static_cast<double>(pair.total);
}
BENCHMARK(BM_Anchor_QoSStacks)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_Anchor_QoSStacksAndGlWindow(benchmark::State& state) {
    if (gRelayed.empty() || !gMeeting) {
        state.SkipWithError("runs after BM_ShowToFirstPicture, whose relayed bytes it carries");
        return;
    }
    QoSPair pair;
    if (!pair.error.empty()) {
        state.SkipWithError(pair.error.c_str());
        return;
    }
    ViewerWatch viewer(gMeeting->bobDisplay->dpy());
    for (auto _ : state) {
        ChildProgram window({gSelf, "--gl-window"}, gMeeting->bobDisplay->display(), "");
        if (window.WaitLine("ready", kWaitMs).empty()) {
            state.SkipWithError("the window program did not start");
            break;
        }
        const Clock::time_point start = Clock::now();
        window.Send("go");
        pair.Carry();
        bool shown = false;
        while (!(shown = viewer.Showing()) && MsSince(start) < kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!shown) {
            state.SkipWithError("the window did not show the pattern within the time-out");
            break;
        }
        window.Send("quit");
        window.End(10000);
    }
    state.counters["relayed_bytes"] = static_cast<double>(pair.total);
}
BENCHMARK(BM_Anchor_QoSStacksAndGlWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The anchor's window program: connected to the display, it says "ready";
// on "go" it opens a managed window titled "velmora" with an OpenGL context
// (RGBA, double-buffered, depth), draws the pattern at its top left once
// the window is exposed, swaps, and waits for "quit".
int RunGlWindow() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    // Alice's screen with the pattern at its top left, as the viewer's
    // frame holds it once decoded: made before "go", as the bytes of the
    // case are made by Alice.
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(kFrameWidth) * kFrameHeight, 0u);
    for (int y = 0; y < kPatternHeight; ++y)
        for (int x = 0; x < kPatternWidth; ++x)
            frame[static_cast<std::size_t>(y) * kFrameWidth + x] =
                static_cast<std::uint32_t>(kPatternColours[(y * 2 / kPatternHeight) * 2 + x * 2 / kPatternWidth]);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") return 1;
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};
    XVisualInfo* visual = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
    if (!visual) return 1;
    const Window root = RootWindow(dpy, visual->screen);
    XSetWindowAttributes a = {};
    a.colormap = XCreateColormap(dpy, root, visual->visual, AllocNone);
    a.event_mask = ExposureMask | StructureNotifyMask;
    const int width = 400, height = 300;
    const Window window = XCreateWindow(dpy, root, 0, 0, width, height, 0, visual->depth, InputOutput,
                                        visual->visual, CWColormap | CWEventMask, &a);
    GLXContext context = glXCreateContext(dpy, visual, nullptr, True);
    XFree(visual);
    if (!context) return 1;
    XStoreName(dpy, window, "velmora");
    XMapWindow(dpy, window);
    for (bool drawn = false; !drawn;) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != Expose) continue;
        glXMakeCurrent(dpy, window, context);
        glViewport(0, 0, width, height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, -1, 1);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The whole frame goes up as one texture, in the pixel layout of a
        // captured frame, and is drawn 1:1 from the window's top left.
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kFrameWidth, kFrameHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     frame.data());
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2i(0, 0);
        glTexCoord2f(1, 0);
        glVertex2i(kFrameWidth, 0);
        glTexCoord2f(1, 1);
        glVertex2i(kFrameWidth, kFrameHeight);
        glTexCoord2f(0, 1);
        glVertex2i(0, kFrameHeight);
        glEnd();
        glXSwapBuffers(dpy, window);
        glFinish();
        drawn = true;
    }
    while (std::getline(std::cin, line) && line != "quit") {
    }
    glXMakeCurrent(dpy, None, nullptr);
    glXDestroyContext(dpy, context);
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--tray-client") return tray_bench::RunControlledTrayClient(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--gl-window") return RunGlWindow();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    gSelf.assign(self, static_cast<std::size_t>(n));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gMeeting;
    return 0;
}
