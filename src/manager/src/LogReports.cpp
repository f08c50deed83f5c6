/*
 * Writes short reports into whatever stream the caller passes. Their figures come from FullLog's
 * counters and properties, from errno and from sysconf, and are read at the time of the call; only
 * the session start is formatted once and kept. Reports that force decimal output hold a
 * FormatSaver, so that a stream set to hex, for example, is still in hex afterwards.
 */
#include "LogReports.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <string>

#include "FullLog.h"
#include "LogIndent.h"
#include "threading/Lockable.h"
#include "time/Clock.h"

namespace hx {

namespace {

const char kRule[] = "==========================================================";  // 58

// Keeps a stream's formatting for a scope.
class FormatSaver {
public:
    // Covers the format flags only (base, alignment and the like); a changed fill character or
    // precision would stay changed.
    explicit FormatSaver(std::ostream& os) : mOs(os), mFlags(os.flags()) {}
    ~FormatSaver() { mOs.flags(mFlags); }
    FormatSaver(const FormatSaver&) = delete;
    FormatSaver& operator=(const FormatSaver&) = delete;

private:
    std::ostream& mOs;
    std::ios_base::fmtflags mFlags;
};

std::ostream& writeOsError(std::ostream& os) {
    // Must come first: the stream output below may itself change errno.
    const int error = errno;
    FormatSaver saver(os);
    os << std::endl;
    // Declared after the line break and alive until the return expression has been written, so
    // just this one line is indented deeper.
    LogIdent deeper;
    return os << tab << "os error: " << std::dec << error << ", no description available.";
}

}  // namespace

std::ostream& summarizeLogging(std::ostream& os) {
    if (!FullLog::gInitialized.load(std::memory_order_acquire))
        return os << "FullLog object is not initialzed!" << std::endl;
    // Wall-clock difference, so setting the system clock during the run shifts the reported
    // duration.
    const std::time_t duration = ::time(nullptr) - pLogStartTime.load(std::memory_order_acquire);
    FormatSaver saver(os);
    os << std::dec << std::endl
       << kRule << std::endl
       << "  log duration: " << duration << " seconds" << std::endl
       << "  exceptions  : " << FullLog::NumberExceptions() << std::endl
       << "  errors      : " << FullLog::NumberErrors() << std::endl
       << "  warnings    : " << FullLog::NumberWarnings() << std::endl
       << "  profiles    : " << FullLog::NumberProfiles() << std::endl
       << "  infos       : " << FullLog::NumberInfos() << std::endl
       << kRule << std::endl
       << std::endl;
    return os;
}

std::ostream& properties(std::ostream& os) {
    // Held for the whole loop, since other threads may change the list while it is written out.
    threading::Lock guard(FullLog::g_lock);
    const char* separator = "";
    // The quotes enclose the whole pair: a=1 and b=2 come out as "a=1","b=2": with the closing
    // colon.
    for (const auto& property : FullLog::g_properties) {
        os << separator << '"' << property.first << '=' << property.second << '"';
        separator = ",";
    }
    if (!FullLog::g_properties.empty()) os << ':';
    return os;
}

std::ostream& sessionStartTime(std::ostream& os) {
    // The static is initialised once even when several threads arrive together; a failed
    // conversion leaves an empty text, which is then kept as well.
    static const std::string text = [] {
        const std::time_t start = time::GetProcessStartTime();
        std::tm local;
        char buffer[80];
        if (!localtime_r(&start, &local) || std::strftime(buffer, sizeof buffer, "%y_%b_%d_%H_%M_%S", &local) == 0)
            return std::string();
        return std::string(buffer);
    }();
    return os << text;
}

std::ostream& numberProzessors(std::ostream& os) {
    FormatSaver saver(os);
    return os << std::dec << "existing processors: " << ::sysconf(_SC_NPROCESSORS_CONF)
              << ", active processors: " << ::sysconf(_SC_NPROCESSORS_ONLN);
}

std::ostream& lastError(std::ostream& os) { return writeOsError(os); }

// Socket calls report through errno on this platform too, hence the same writer as lastError.
std::ostream& lastSockError(std::ostream& os) { return writeOsError(os); }

std::ostream& currentModules(std::ostream& os) { return os; }

std::ostream& dumpFormatedInt(std::ostream& os, std::uint32_t value) {
    FormatSaver saver(os);
    os << std::dec << std::right;
    int width = 8;
    if (value > 999999) {
        // Four columns are enough: the largest 32-bit value, 4294967295, has 4294 millions.
        os << std::setw(4) << value / 1000000 << '.';
        width = 3;
    }
    const std::uint32_t belowMillion = value % 1000000;
    // Without a thousands group the last number also fills that group's columns and its dot: 8 + 4
    // = 12 for values below 1000. With the group, 1234 takes 8 + 1 + 3 = 12.
    int last = width + 4;
    if (belowMillion >= 1000) {
        os << std::setw(width) << belowMillion / 1000 << '.';
        last = 3;
    }
    return os << std::setw(last) << value % 1000;
}

}  // namespace hx
