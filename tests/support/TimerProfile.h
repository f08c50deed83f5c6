#pragma once
// Finds a timer of the layer timer by the name it was registered with: the
// timer's profile dump names every registered timer, and it walks the list
// on the timer thread.

#include <atomic>
#include <string>

#include "LogCapture.h"
#include "time/LayerTimer.h"

namespace hx_test {

// True once one profile dump, read through log (capturing hx::LogProfile),
// has named a timer registered as name; false after the capture's time-out.
inline bool TimerIsRegisteredAs(LogCapture& log, const std::string& name) {
    struct Dump {
        static void Once(void* done, const unsigned long long&) {
            if (!static_cast<std::atomic<bool>*>(done)->exchange(true))
                hx::LayerTimer::DumpProfile(hx::LayerTimer::GetDynamicSingletonPtr(), 0);
        }
    };
    std::atomic<bool> dumped{false};
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    unsigned int id = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &Dump::Once, &dumped, 1, nullptr, "dump");
    const bool found = log.WaitFor("percent relative usage by \"" + name + "\"");
    timer->KillTimer(id, nullptr);
    return found;
}

}  // namespace hx_test
