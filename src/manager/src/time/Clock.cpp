#include "time/Clock.h"

#include <ace/High_Res_Timer.h>
#include <ace/OS_NS_time.h>
#include <sys/sysinfo.h>

#include <atomic>

namespace hx {
namespace time {

namespace {

// Fixed by its first reader: the static initialisation below, or an earlier
// one of another file that asks for it.
time_t ProcessStartTime() {
    static const time_t start = ::time(nullptr);
    return start;
}
const time_t g_processStartTime = ProcessStartTime();

// -1 until the offset is first computed.
std::atomic<int> g_timezoneOffset{-1};

// The process-wide timer; constructing it calibrates ACE's scale factor.
const ACE_High_Res_Timer& HighResTimer() {
    static const ACE_High_Res_Timer timer;
    return timer;
}

}  // namespace

HighResTime gettimeofday_hr() {
    static_cast<void>(HighResTimer());
    const std::uint64_t ticks = ACE_OS::gethrtime();
    // Counter ticks per microsecond; ACE calls a zero factor a division by zero.
    std::uint64_t scale = ACE_High_Res_Timer::global_scale_factor();
    if (scale == 0) scale = 1;
    const std::uint64_t sec = ticks / 1000000u / scale;
    HighResTime now;
    now.sec = static_cast<std::uint32_t>(sec);
    now.usec = static_cast<std::uint32_t>((ticks - sec * scale * 1000000u) / scale);
    return now;
}

std::uint64_t time_qs() {
    const HighResTime now = gettimeofday_hr();
    return static_cast<std::uint64_t>(now.sec) * 1000000u + now.usec;
}

std::uint64_t time_ms() {
    const HighResTime now = gettimeofday_hr();
    return static_cast<std::uint64_t>(now.sec) * 1000u + now.usec / 1000u;
}

std::uint32_t GetTickCountComp() {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(info.uptime) * 1000u;
}

time_t GetProcessStartTime() { return ProcessStartTime(); }

int gettimezoneoffset() {
    int offset = g_timezoneOffset.load(std::memory_order_acquire);
    if (offset == -1) {
        // Two first callers may both compute it; they get the same value.
        offset = detail::ComputeTimezoneOffset(::time(nullptr));
        g_timezoneOffset.store(offset, std::memory_order_release);
    }
    return offset;
}

namespace detail {

int ComputeTimezoneOffset(time_t t) {
    // Read the UTC fields back as local time: the difference is the offset.
    struct tm utc;
    gmtime_r(&t, &utc);
    utc.tm_isdst = -1;
    return static_cast<int>(t - mktime(&utc));
}

}  // namespace detail
}  // namespace time
}  // namespace hx
