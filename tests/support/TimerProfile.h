#pragma once
// Finds a timer of the layer timer by the name it was registered with: the
// timer's profile dump names every registered timer, and it walks the list
// on the timer thread.

#include <atomic>
#include <string>

#include "LogCapture.h"
#include "time/LayerTimer.h"

namespace hx_test {

// Makes the timer thread dump its profile once (from its next tick) while
// the returned holder lives; the dump names every timer registered then.
class OneProfileDump {
public:
    OneProfileDump()
        : mTimer(hx::LayerTimer::GetDynamicSingletonPtr()),
          mId(mTimer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &Once, &mDumped, 1, nullptr, "dump")) {}
    ~OneProfileDump() { mTimer->KillTimer(mId, nullptr); }
    OneProfileDump(const OneProfileDump&) = delete;
    OneProfileDump& operator=(const OneProfileDump&) = delete;

private:
    static void Once(void* done, const unsigned long long&) {
        if (!static_cast<std::atomic<bool>*>(done)->exchange(true))
            hx::LayerTimer::DumpProfile(hx::LayerTimer::GetDynamicSingletonPtr(), 0);
    }
    std::atomic<bool> mDumped{false};
    hx::LayerTimer* mTimer;
    unsigned int mId;
};

// True once one profile dump, read through log (capturing hx::LogProfile),
// has named a timer registered as name; false after the capture's time-out.
inline bool TimerIsRegisteredAs(LogCapture& log, const std::string& name) {
    OneProfileDump dump;
    return log.WaitFor("percent relative usage by \"" + name + "\"");
}

// Whether a timer registered as name is registered now: true when a dump
// made now names it, and when no dump came within the capture's time-out
// (nothing shows it is not). A dump is one log entry, so it is read whole
// once its own one-shot timer is named.
inline bool TimerIsRegisteredNow(LogCapture& log, const std::string& name) {
    const std::string dumpLine = "percent relative usage by \"dump\"";
    const int dumps = log.Count(dumpLine);
    const std::size_t from = log.Text().size();
    {
        OneProfileDump dump;
        if (!log.WaitForCount(dumpLine, dumps + 1)) return true;
    }
    return log.Text().find("percent relative usage by \"" + name + "\"", from) != std::string::npos;
}

}  // namespace hx_test
