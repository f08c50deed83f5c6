// Input injection under a private Xvfb with openbox: a pointer move with a
// click and a shifted key (with the modifiers its level needs on the
// server's layout), from the call until a window of a second connection has
// received the last event, beside the same XTest requests made directly.
// Also one keyboard-map lookup.
//
// Each case and its anchor take turns, five runs a side, and the report
// reads each at its median: both are round trips to the X server, and one
// run of each read the key pair at 0.90 and 1.24 in two reports.
//
// Pairs and goals (read by scripts/bench --report):
// | case                                         | anchor                             | measure | goal     |
// | BM_SetCurrentMousePosClick/turns:5/real_time | BM_RawXTestClick/turns:5/real_time | time    | <= 1.2   |
// | BM_PressKeyShiftAltGr/turns:5/real_time      | BM_RawXTestKeys/turns:5/real_time  | time    | <= 1.2   |
// | BM_KeyboardMapLookup                         | -                                  | time    | < 100 ns |

#include "remote_control/InputEvents.h"
#include "remote_control/linux/KeyboardMap_linux.h"
#include "linux/XlibTools.h"
#include "XInputObserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

namespace {

using service_layer::InputEvents;
using service_layer::KeyboardMap_linux;
using service_layer::XlibTools;
using bench_input::Observer;

Observer& TheObserver() {
    static Observer* observer = [] {
        Observer* o = new Observer;
        // The map is built before timing starts.
        KeyboardMap_linux::GetDynamicSingletonPtr();
        InputEvents::HaveXTest();
        return o;
    }();
    return *observer;
}

void BM_SetCurrentMousePosClick(benchmark::State& state) {
    Observer& observer = TheObserver();
    int step = 0;
    for (auto _ : state) {
        const hx::Point at(100 + (step++ & 63), 200);
        InputEvents::SetCurrentMousePos(
            static_cast<InputEvents::MODIFIERS>(InputEvents::rfbButton1MaskDown | InputEvents::rfbButton1MaskUp), at,
            0);
        observer.WaitFor(ButtonRelease, 1, "the injected click");
    }
}

void BM_RawXTestClick(benchmark::State& state) {
    Observer& observer = TheObserver();
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    int step = 0;
    for (auto _ : state) {
        {
            hx::threading::Lock lock(tools);
            XTestFakeMotionEvent(tools->mDisplay, -1, 100 + (step++ & 63), 200, 0);
            XTestFakeButtonEvent(tools->mDisplay, 1, True, 0);
            XTestFakeButtonEvent(tools->mDisplay, 1, False, 0);
            XFlush(tools->mDisplay);
        }
        observer.WaitFor(ButtonRelease, 1, "the injected click");
    }
}

// Each pair takes turns, five runs a side (see the top).
const int kClickTurns = bench::RegisterTurns<BM_SetCurrentMousePosClick, BM_RawXTestClick>(
    "BM_SetCurrentMousePosClick/turns:5", "BM_RawXTestClick/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->UseRealTime(); });

// 'A' as the server's layout types it: the modifiers its level needs
// (Shift on a plain layout) pressed around its key. Both sides inject the
// same stroke and wait for its releases: the key's and one per modifier.
const KeyboardMap_linux::X11KeyStroke& StrokeOfA() {
    static const KeyboardMap_linux::X11KeyStroke stroke = [] {
        KeyboardMap_linux::X11KeyStroke found;
        KeyboardMap_linux::GetDynamicSingletonPtr()->RevLookupFromX11(XK_A, found);
        return found;
    }();
    return stroke;
}

int ReleasesOf(const KeyboardMap_linux::X11KeyStroke& stroke) {
    int releases = 1;
    for (int bit = 0; bit < 8; ++bit)
        if (stroke.mod & (1 << bit)) ++releases;
    return releases;
}

void BM_PressKeyShiftAltGr(benchmark::State& state) {
    Observer& observer = TheObserver();
    const int releases = ReleasesOf(StrokeOfA());
    for (auto _ : state) {
        InputEvents::PressKey(XK_A, XK_A, true);
        InputEvents::PressKey(XK_A, XK_A, false);
        observer.WaitFor(KeyRelease, releases, "the injected keys");
    }
}

void BM_RawXTestKeys(benchmark::State& state) {
    Observer& observer = TheObserver();
    XlibTools* tools = XlibTools::GetDynamicSingletonPtr();
    const KeyboardMap_linux& map = *KeyboardMap_linux::GetDynamicSingletonPtr();
    const KeyboardMap_linux::X11KeyStroke& stroke = StrokeOfA();
    const int releases = ReleasesOf(stroke);
    for (auto _ : state) {
        {
            hx::threading::Lock lock(tools);
            Display* d = tools->mDisplay;
            for (int bit = 0; bit < 8; ++bit)
                if (stroke.mod & (1 << bit)) XTestFakeKeyEvent(d, map.ModifierKeycode(bit), True, 0);
            XTestFakeKeyEvent(d, static_cast<unsigned>(stroke.keycode), True, 0);
            for (int bit = 0; bit < 8; ++bit)
                if (stroke.mod & (1 << bit)) XTestFakeKeyEvent(d, map.ModifierKeycode(bit), False, 0);
            XFlush(d);
            XTestFakeKeyEvent(d, static_cast<unsigned>(stroke.keycode), False, 0);
            XFlush(d);
        }
        observer.WaitFor(KeyRelease, releases, "the injected keys");
    }
}

const int kKeyTurns = bench::RegisterTurns<BM_PressKeyShiftAltGr, BM_RawXTestKeys>(
    "BM_PressKeyShiftAltGr/turns:5", "BM_RawXTestKeys/turns:5", 5,
    [](benchmark::internal::Benchmark* b) { b->UseRealTime(); });

void BM_KeyboardMapLookup(benchmark::State& state) {
    const KeyboardMap_linux& map = *KeyboardMap_linux::GetDynamicSingletonPtr();
    const unsigned long keysyms[] = {XK_a, XK_A, XK_Return, XK_F5, XK_KP_7, XK_space, XK_BackSpace, XK_z};
    KeyboardMap_linux::X11KeyStroke stroke;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.RevLookupFromX11(keysyms[i++ & 7], stroke));
        benchmark::DoNotOptimize(stroke);
    }
}
BENCHMARK(BM_KeyboardMapLookup);

}  // namespace
