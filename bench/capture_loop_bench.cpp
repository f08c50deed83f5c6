// One pass of the capturing window manager under a private 1920 x 1080
// Xvfb, run on the benchmark's thread with the manager's own pass timer
// stopped:
// - BM_CapturePass: a shown full-screen window with a 256 x 256 change
//   drawn (and its damage collected) before each pass, from the engine's
//   trigger to the delta handed to the sink; beside BM_ShmReadAndDeflate,
//   XShmGetImage of the same box plus zlib deflating its bytes (level 4,
//   window bits 14, memory level 7, one sync flush); goal within 1.3 x.
// - BM_IdlePass50: a pass over 50 shown windows with nothing changed,
//   beside BM_EngineTrigger50, the engine's own TriggerCapturing plus
//   GetChangedWindowRegion for the same 50 windows; goal within 2 x. The
//   two take turns, five runs a side, read at their medians (/turns:5): a
//   pass is some 2 us, one run of it read 2.15 or 2.99 us from one run to
//   the next, and five runs of one side after the other's read 1.58 to
//   1.97 x. The 50 windows, made by the first run of either side, stay
//   mapped and undrawn: each run registers them afresh with its own engine,
//   and its first passes read them whole untimed.
//
// Pairs and goals (read by scripts/bench --report):
// | case                       | anchor                     | measure | goal   |
// | BM_CapturePass/manual_time | BM_ShmReadAndDeflate       | time    | <= 1.3 |
// | BM_IdlePass50/turns:5      | BM_EngineTrigger50/turns:5 | time    | <= 2   |

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BoundedWait.h"
#include "XServer.h"
#include "applicationsharing/ContentPainting.h"
#include "applicationsharing/SystemCapturing.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "linux/XlibEvents.h"
#include "linux/XlibTools.h"
#include "threading/ThreadObj.h"
#include "time/LayerTimer.h"

namespace {

using namespace service_layer;
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording LoopStore;
typedef LoopStore::Manager LoopSharer;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChange = 256;
constexpr int kIdleWindows = 50;

// The benchmark's own X server, started before the process's first X connection.
XlibTools& LoopTools() {
    static hx_test::XvfbProcess* server = [] {
        auto* s = new hx_test::XvfbProcess("1920x1080x24");
        setenv("DISPLAY", s->display().c_str(), 1);
        return s;
    }();
    (void)server;
    return *XlibTools::GetDynamicSingletonPtr();
}

// Mapped windows of the given boxes, each filled with a pattern of 16 x 16
// squares; synced.
std::vector<Window> LoopWindows(const std::vector<hx::Rect>& boxes) {
    XlibTools& tools = LoopTools();
    hx::threading::Lock display(&tools);
    Display* d = tools.mDisplay;
    std::vector<Window> windows;
    for (const hx::Rect& box : boxes) {
        const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), box.left, box.top, box.right - box.left,
                                               box.bottom - box.top, 0, 0, 0);
        XMapWindow(d, win);
        GC gc = XCreateGC(d, win, 0, nullptr);
        for (int y = 0; y < box.bottom - box.top; y += 16)
            for (int x = 0; x < box.right - box.left; x += 16) {
                XSetForeground(d, gc, static_cast<unsigned long>((x * 131 + y * 17) & 0xFFFFFF));
                XFillRectangle(d, win, gc, x, y, 16, 16);
            }
        XFreeGC(d, gc);
        windows.push_back(win);
    }
    XSync(d, False);
    return windows;
}

// Draws the change of round i into win and lets the engine collect its damage.
void LoopChange(Window win, int i) {
    XlibTools& tools = LoopTools();
    {
        hx::threading::Lock display(&tools);
        Display* d = tools.mDisplay;
        GC gc = XCreateGC(d, win, 0, nullptr);
        XSetForeground(d, gc, static_cast<unsigned long>(0x203040 + (i % 64) * 0x010101));
        XFillRectangle(d, win, gc, 512, 256, kChange, kChange);
        XSetForeground(d, gc, 0xF0F0F0);
        for (int y = 256; y < 256 + kChange; y += 12) XFillRectangle(d, win, gc, 512 + (i % 7), y, kChange - 16, 2);
        XFreeGC(d, gc);
        XSync(d, False);
    }
    XlibEvents::GetDynamicSingletonPtr()->Refresh();
}

// A sink that only counts what reaches it.
class LoopSink : public sl::SinkConnector {
public:
    ~LoopSink() override { disconnect_all(); }
    std::uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<std::uint32_t, std::uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(PacketPtr&) override { ++mPackets; }
    long mPackets = 0;
};

// A grabbing manager sharing every node of windows with content, its own
// timer stopped so that only the benchmark runs passes.
struct LoopCapture {
    explicit LoopCapture(const std::vector<Window>& windows)
        : manager(WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF)),
          sharer(dynamic_cast<LoopSharer&>(*manager)) {
        sharer.ConnectSink(sharer.GetChannelId(), sink);
        ok = sharer.ActivateVisualGrabbing(true, nullptr) == hx::NoError;
        KillPaintingTimer(sharer.mTimerId, &sharer.mTimerLock);
        // The window list learns of new windows from X events.
        for (int attempt = 0; ok && attempt < 500 && !AllListed(windows); ++attempt) {
            XlibEvents::GetDynamicSingletonPtr()->Refresh();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        hx::threading::Lock lock(sharer.GetDomainLock());
        for (Window win : windows) {
            WindowNodeInterface* node = sharer.GetWindowNode(static_cast<unsigned int>(win));
            if (!node) ok = false;
            if (node) node->CapShowContent(true);
        }
    }
    bool AllListed(const std::vector<Window>& windows) {
        hx::threading::Lock lock(sharer.GetDomainLock());
        for (Window win : windows)
            if (!sharer.GetWindowNode(static_cast<unsigned int>(win))) return false;
        return true;
    }
    ~LoopCapture() {
        sharer.ActivateVisualGrabbing(false, nullptr);
        sharer.DisconnectAll(sharer.GetChannelId());
    }

    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr manager;
    LoopSharer& sharer;
    LoopSink sink;
    bool ok = false;
};

void BM_CapturePass(benchmark::State& state) {
    static const std::vector<Window> screen = LoopWindows({hx::Rect(0, 0, kWidth, kHeight)});
    LoopCapture capture(screen);
    if (!capture.ok) {
        state.SkipWithError("no capture");
        return;
    }
    // The first pass sends the whole window.
    capture.sharer.CapturePass();
    int i = 0;
    long retried = 0;
    for (auto _ : state) {
        // Timed by hand: a change whose damage the X event pump took but had
        // not handed on yet is drawn and passed again, untimed.
        for (;;) {
            LoopChange(screen[0], ++i);
            const long before = capture.sink.mPackets;
            const auto start = std::chrono::steady_clock::now();
            capture.sharer.CapturePass();
            const auto end = std::chrono::steady_clock::now();
            if (capture.sink.mPackets != before) {
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                break;
            }
            if (++retried > 1000) {
                state.SkipWithError("the passes send nothing");
                return;
            }
        }
    }
    state.counters["retried"] = static_cast<double>(retried);
}
BENCHMARK(BM_CapturePass)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ShmReadAndDeflate(benchmark::State& state) {
    static const std::vector<Window> screen = LoopWindows({hx::Rect(0, 0, kWidth, kHeight)});
    XlibTools& tools = LoopTools();
    hx::threading::Lock display(&tools);
    Display* d = tools.mDisplay;
    if (!XShmQueryExtension(d)) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap,
                                    nullptr, &info, kChange, kChange);
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kChange, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(d, &info);
    XSync(d, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    z_stream z{};
    deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(image->bytes_per_line) * kChange) + 64);
    for (auto _ : state) {
        if (!XShmGetImage(d, screen[0], image, 512, 256, AllPlanes)) state.SkipWithError("XShmGetImage");
        z.next_in = reinterpret_cast<Bytef*>(image->data);
        z.avail_in = static_cast<uInt>(image->bytes_per_line * kChange);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    XShmDetach(d, &info);
    XSync(d, False);
    XDestroyImage(image);
    shmdt(info.shmaddr);
}
BENCHMARK(BM_ShmReadAndDeflate)->Unit(benchmark::kMicrosecond);

// 50 small windows in a grid.
const std::vector<Window>& LoopIdleWindows() {
    static const std::vector<Window> windows = [] {
        std::vector<hx::Rect> boxes;
        for (int i = 0; i < kIdleWindows; ++i) {
            const int x = 20 + (i % 10) * 180, y = 40 + (i / 10) * 200;
            boxes.push_back(hx::Rect(x, y, x + 160, y + 120));
        }
        return LoopWindows(boxes);
    }();
    return windows;
}

void BM_IdlePass50(benchmark::State& state) {
    LoopCapture capture(LoopIdleWindows());
    if (!capture.ok) {
        state.SkipWithError("no capture");
        return;
    }
    for (int i = 0; i < 3; ++i) capture.sharer.CapturePass();
    for (auto _ : state) capture.sharer.CapturePass();
}

void BM_EngineTrigger50(benchmark::State& state) {
    const std::vector<Window>& windows = LoopIdleWindows();
    hx::threading::ThreadObj thread;
    thread.Start();
    std::unique_ptr<SystemCapturing> engine(SystemCapturing::Create());
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> info = thread.GetDescription();
    engine->Init(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(), info);
    for (Window win : windows)
        engine->RegisterCapturingRegion(static_cast<unsigned>(win), hx::Region(hx::Rect(0, 0, 160, 120)));
    for (int i = 0; i < 3; ++i) {
        engine->TriggerCapturing();
        for (Window win : windows) engine->GetWindowRegionContent(hx::Region(), static_cast<unsigned>(win), 0, true);
    }
    for (auto _ : state) {
        engine->TriggerCapturing();
        hx::Region change;
        for (Window win : windows) engine->GetChangedWindowRegion(change, static_cast<unsigned>(win));
        benchmark::DoNotOptimize(change);
    }
    engine.reset();
    thread.FinishThread(1000);
}

// The idle pass and its anchor take turns, five runs each (see the top).
const int kIdleTurns = bench::RegisterTurns<BM_IdlePass50, BM_EngineTrigger50>(
    "BM_IdlePass50/turns:5", "BM_EngineTrigger50/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); });

}  // namespace
