#pragma once
// Stream manipulators that write report lines into log entries or any other
// stream (a summary of the logging run, the log properties, the session
// start time, the processor counts, the last OS error), and a fixed-width
// grouped number format.

#include <cstdint>
#include <ostream>

namespace hx {

// The entry counts of the logging run between two lines of "=", or one line
// saying that logging is not set up.
std::ostream& summarizeLogging(std::ostream& os);
// The log property list: "name"="value" pairs separated by "," and followed
// by ":"; nothing when it is empty.
std::ostream& properties(std::ostream& os);
// The process start time as local time, "%y_%b_%d_%H_%M_%S" (computed once).
std::ostream& sessionStartTime(std::ostream& os);
// "existing processors: <configured>, active processors: <online>".
std::ostream& numberProzessors(std::ostream& os);
// A new line, one level deeper: "os error: <errno>, no description available.".
std::ostream& lastError(std::ostream& os);
std::ostream& lastSockError(std::ostream& os);
// Writes nothing.
std::ostream& currentModules(std::ostream& os);

// Writes value in exactly 12 characters as up to three groups separated by
// ".", each right-aligned with the stream's fill character: 1234567 gives
// "   1.234.567", 5 gives eleven fill characters and "5".
std::ostream& dumpFormatedInt(std::ostream& os, std::uint32_t value);

}  // namespace hx
