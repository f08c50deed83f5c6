/*
 * Records labelled points in time under a timing name and prints them as a table of steps and
 * running totals. AddTimingPoint appends to the name's list, DumpTiming reads it without emptying
 * it, and ResetTiming drops it so that the name can start again. One lock guards the lists of all
 * names. The two functions at the end derive names and labels from a function signature.
 */
#include "LogTiming.h"

#include <list>
#include <map>
#include <utility>

#include "LogIndent.h"
#include "LogReports.h"
#include "threading/Lockable.h"
#include "time/Clock.h"
#include "time/LayerTimer.h"

namespace hx {

const char* const START_UP = "StartUpTiming";
const char* const SHUT_DOWN = "ShutDown";
const char* const gSpaceFiller = "                                                 ";

namespace {

// One list of points per timing name, in the order recorded.
struct TimingLog {
    threading::Lockable lock;
    std::map<std::string, std::list<std::pair<std::uint64_t, std::string>>> points;
};

TimingLog& gLogTiming() {
    // Never destroyed: start-up code of any static object may record points.
    static TimingLog* log = new TimingLog;
    return *log;
}

}  // namespace

void AddTimingPoint(const std::string& name, const std::string& label) {
    // The time is taken before the other overload acquires the lock, so waiting for the lock does
    // not delay the recorded value.
    AddTimingPoint(name, label, time::time_qs());
}

void AddTimingPoint(const std::string& name, const std::string& label, std::uint64_t timeQs) {
    threading::Lock guard(gLogTiming().lock);
    gLogTiming().points[name].emplace_back(timeQs, label);
}

void ResetTiming(const std::string& name) {
    threading::Lock guard(gLogTiming().lock);
    gLogTiming().points.erase(name);
}

std::ostream& DumpTiming(std::ostream& os, const std::string& name) {
    threading::Lock guard(gLogTiming().lock);
    // Looking up an unknown name inserts an empty list, so this changes the map and needs the lock
    // even for a dump. Unknown and reset names both end in the message below.
    const auto& points = gLogTiming().points[name];
    if (points.empty()) return os << "no timing dump for \"" << name << "\" available yet!" << std::endl;
    os << "dump delta timing for \"" << name << "\", delta + absolute values:" << std::endl;
    LogIdent deeper;
    // Distances on the low 32 bits, as the table's columns hold them.
    const std::uint32_t first = static_cast<std::uint32_t>(points.front().first);
    // Starts at the first point, so the first row shows 0 in both columns.
    std::uint32_t previous = first;
    for (const auto& point : points) {
        // Unsigned subtraction stays right when the low half wraps: from 4294967290 to 4294967300
        // the low bits go to 4, and 4 - 4294967290 gives 10. This holds for distances below 2^32.
        const std::uint32_t at = static_cast<std::uint32_t>(point.first);
        os << tab;
        dumpFormatedInt(os, at - previous) << " qs, ";
        dumpFormatedInt(os, at - first) << "qs at \"" << point.second << '"' << std::endl;
        previous = at;
    }
    return os;
}

std::string QualifiedFunctionName(const char* signature) {
    // "void hx::InitializeManager(int, char**)" gives "hx::InitializeManager".
    std::string name(signature ? signature : "");
    // The parameter list has to go first: its blanks, as in "(int, char**)", would otherwise be
    // found by the search for the last blank, which is meant to end the return type.
    const std::size_t open = name.find('(');
    if (open != std::string::npos) name.erase(open);
    const std::size_t space = name.rfind(' ');
    if (space != std::string::npos) name.erase(0, space + 1);
    return name;
}

std::string TimingLabel(const char* signature, int line) {
    return StackTimerName(signature ? signature : "", line);
}

}  // namespace hx
