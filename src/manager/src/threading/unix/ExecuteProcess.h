#pragma once
// Starting programs in child processes: the program is looked up in PATH and
// run directly (never through a shell), with the argument vector given or
// split from a command line. Children are always reaped, waited for or not.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace hx {
namespace threading {

// Runs program with args as its whole argument vector (argv[0] included; an
// empty list gives just the program). Without wait: true once started. With
// wait: true when the program exited with status 0.
bool ExecuteProcess(const std::string& program, bool wait, const std::list<std::string>& args);
// Runs the command line: words split at blanks outside double quotes, the
// first word the program. Only commandLine and wait are used here.
bool ExecuteProcess(const char* application, const char* commandLine, std::int64_t* processId, unsigned flags,
                    unsigned options, const char* directory, bool wait, int priority, const char* desktop);

namespace detail {
// The words of a command line: blanks separate them, a double quote toggles
// quoting and is dropped, empty words are skipped.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
}  // namespace detail

}  // namespace threading
}  // namespace hx
