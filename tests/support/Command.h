#pragma once
// Runs an outside program through the shell, for tests that check our
// results against an independent tool.

#include <string>

namespace hx_test {

// Runs command with /bin/sh and returns what it wrote to standard output;
// throws when it cannot be started or does not exit with status 0.
std::string CommandOutput(const std::string& command);

}  // namespace hx_test
