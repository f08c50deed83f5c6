// Injects input in a process of its own, for what needs a fresh process:
// a server without XTest (the probe's answer is kept for the process) and a
// layout without AltGr (the keyboard map is built once). Prints what the
// observer saw, one line per item.
//
//     input_probe noxtest   pointer, buttons and keys as synthetic events
//     input_probe noaltgr   the keyboard map of a layout without AltGr
//     input_probe threads   eight threads whose first injections race the
//                           XTest probe

#include "../InputObserver.h"  // first: it orders GoogleTest before Xlib

#include <X11/keysym.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "Command.h"
#include "FullLog.h"
#include "LogCapture.h"
#include "Threads.h"
#include "linux/XlibTools.h"
#include "remote_control/InputEvents.h"
#include "remote_control/linux/KeyboardMap_linux.h"

namespace {

using service_layer::InputEvents;

// How many log pieces so far contain text.
int CountLogged(hx_test::LogCapture& log, const std::string& text) {
    HX_LOG(hx::LogError) << "probe marker" << std::endl;
    log.WaitFor("probe marker");
    int count = 0;
    for (const auto& piece : log.Pieces())
        if (piece.text.find(text) != std::string::npos) ++count;
    return count;
}

void WithoutXTest(hx_test::LogCapture& log) {
    service_layer::XlibTools* tools = service_layer::XlibTools::GetDynamicSingletonPtr();
    hx_test::InputObserver observer(100, 100, 200, 200);
    std::cout << "xtest " << InputEvents::HaveXTest() << std::endl;
    InputEvents::HaveXTest();

    InputEvents::SetCurrentMousePos(static_cast<InputEvents::MODIFIERS>(0x11), hx::Point(150, 160), 0);
    const std::pair<int, int> pointer = observer.Pointer();
    std::cout << "pointer " << pointer.first << "," << pointer.second << std::endl;
    for (const auto& e : observer.WaitFor(3)) {
        if (e.type != ButtonPress && e.type != ButtonRelease) continue;
        std::cout << "button " << (e.type == ButtonPress ? "press " : "release ") << e.detail << " child "
                  << (e.window == observer.child()) << " sent " << e.sendEvent << " time " << e.time << std::endl;
    }

    observer.Focus(None);
    InputEvents::PressKeyExec(38, true);
    int status = -1;
    {
        hx::threading::Lock display(tools);
        status = InputEvents::PostKeyEvent(tools->mDisplay, DefaultRootWindow(tools->mDisplay), 38, true);
    }
    std::cout << "nofocus status " << status << " events " << observer.Drain().size() << std::endl;

    observer.Focus(observer.window());
    InputEvents::PressKeyExec(38, true);
    for (const auto& e : observer.WaitFor(1))
        std::cout << "focus key " << e.detail << " sent " << e.sendEvent << std::endl;
    InputEvents::PressKeyExec(38, false);
    std::cout << "probes "
              << CountLogged(log, "XTest not avaible, switching to SendMessage method which is not supported by "
                                  "each client program")
              << std::endl;
}

void WithoutAltGr(hx_test::LogCapture& log) {
    // The connection stays open, so the server keeps the layout.
    service_layer::XlibTools::GetDynamicSingletonPtr();
    hx_test::CommandOutput("xmodmap -e 'keycode 92 = NoSymbol'");
    InputEvents::PressKey(XK_a, XK_a, true);
    InputEvents::PressKey(XK_a, XK_a, false);
    const service_layer::KeyboardMap_linux& map = *service_layer::KeyboardMap_linux::GetDynamicSingletonPtr();
    std::cout << "altgr " << int(map.mAltGrKeycode) << " shift " << int(map.mShiftKeycode) << std::endl;
    std::cout << "altgr logs " << CountLogged(log, "Could not resolve AltGr keycode") << std::endl;
}

void ThreadsRacingTheProbe(hx_test::LogCapture& log) {
    service_layer::XlibTools::GetDynamicSingletonPtr();
    hx_test::RunConcurrently(8, [](int i) {
        for (int round = 0; round < 5; ++round) {
            InputEvents::SetCurrentMousePos(InputEvents::rfbNone, hx::Point(10 + i, 10 + round), 0);
            InputEvents::PressKey(XK_s, XK_s, true);
            InputEvents::PressKey(XK_s, XK_s, false);
        }
    });
    InputEvents::ReleaseInjected();
    std::cout << "probes " << CountLogged(log, "XTest Avaiable Eventbase ") << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    hx_test::LogCapture log(hx::LogVerbose);
    if (mode == "noxtest")
        WithoutXTest(log);
    else if (mode == "noaltgr")
        WithoutAltGr(log);
    else if (mode == "threads")
        ThreadsRacingTheProbe(log);
    else
        std::cout << "unknown mode" << std::endl;
    std::cout.flush();
    // The connection lives until the process ends.
    std::_Exit(0);
}
