/*
 * Runs command lines through popen and gathers their standard output in one shared helper, whose
 * status one public function ignores and the other turns into an exception.
 */
#include "Command.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace hx_test {

namespace {
// Runs command and collects its output; returns pclose's status, or -1 when
// the command could not be started.
int Run(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return pclose(pipe);
}
}  // namespace

std::string RunCommand(const std::string& command) {
    std::string output;
    Run(command, output);
    return output;
}

std::string CommandOutput(const std::string& command) {
    std::string output;
    const int status = Run(command, output);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a
    // command killed by a signal throws too.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed (status " + std::to_string(status) + "): " + command);
    return output;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // A quote cannot be escaped inside single quotes, so it closes, escapes and reopens: it's
    // becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace hx_test
