#pragma once
// The one clock of the program: a high-resolution time in microseconds and
// milliseconds, plus the system uptime, the process start time and the local
// time-zone offset.

#include <cstdint>
#include <ctime>

namespace hx {
namespace time {

// A reading of the high-resolution clock. Its origin is arbitrary, so values
// are only compared with one another; usec is below 1000000.
struct HighResTime {
    std::uint32_t sec;
    std::uint32_t usec;
};

// Reads the high-resolution clock; the first call creates and calibrates the
// process-wide high-resolution timer.
HighResTime gettimeofday_hr();
// The clock as a count of microseconds.
std::uint64_t time_qs();
// The clock as a count of milliseconds.
std::uint64_t time_ms();

// The system uptime in whole seconds times 1000, as 32-bit milliseconds
// (wrapping); 0xFFFFFFFF when the uptime cannot be read.
std::uint32_t GetTickCountComp();
// The wall-clock time at which the process started (taken before main).
time_t GetProcessStartTime();
// The offset of local time from UTC in seconds, positive east of Greenwich;
// computed on the first call and cached for the rest of the process.
int gettimezoneoffset();

namespace detail {
// The offset that gettimezoneoffset caches, computed for the moment t under
// the current TZ setting.
int ComputeTimezoneOffset(time_t t);
}  // namespace detail

}  // namespace time
}  // namespace hx
