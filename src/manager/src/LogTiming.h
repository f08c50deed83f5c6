#pragma once
// The timing log: start-up code records named lists of time points
// (microseconds of hx::time::time_qs and a label saying where), which can be
// dumped later as a table of deltas. It lives for the whole process; one
// recursive lock guards it.
//
//     hx::AddTimingPoint(hx::START_UP, HX_TIMING_LABEL);
//     HX_LOG(hx::LogInfo) << ...; hx::DumpTiming(entry.stream(), hx::START_UP);

#include <cstdint>
#include <ostream>
#include <string>

namespace hx {

// Timing names: the start-up points, and the (unused) shut-down points.
extern const char* const START_UP;   // "StartUpTiming"
extern const char* const SHUT_DOWN;  // "ShutDown"
// 49 spaces, from which labels take a leading indent.
extern const char* const gSpaceFiller;

// Appends (now, label) to the list of name, creating it on first use.
void AddTimingPoint(const std::string& name, const std::string& label);
// The same with the time given in microseconds.
void AddTimingPoint(const std::string& name, const std::string& label, std::uint64_t timeQs);
// Removes name and all its points.
void ResetTiming(const std::string& name);
// Writes the points of name as rows of (delta to the previous point,
// distance to the first point, label), or a line saying there are none.
std::ostream& DumpTiming(std::ostream& os, const std::string& name);

// The qualified name of a function cut from the compiler's signature text:
// the text between the last blank before the first "(" and that "(" (from
// the start when no blank precedes it). "static sl::TypeInfo*
// sl::A::GetTypeInfoLocation()" gives "sl::A::GetTypeInfoLocation".
std::string QualifiedFunctionName(const char* signature);

// The label of a point taken in a function: its qualified name, taken from
// the compiler's signature text, then " (Line <line>)".
std::string TimingLabel(const char* signature, int line);

}  // namespace hx

#define HX_TIMING_LABEL ::hx::TimingLabel(__PRETTY_FUNCTION__, __LINE__)
