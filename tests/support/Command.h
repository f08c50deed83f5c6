#pragma once
// Runs outside tools (ImageMagick, djpeg, xmllint, python3 ...) from tests
// that check our results against an independent implementation.

#include <string>

namespace hx_test {

// Runs command through /bin/sh and returns what it wrote to standard output,
// whatever its exit status.
std::string RunCommand(const std::string& command);

// The same, but throws when the command cannot be started or does not exit
// with status 0.
std::string CommandOutput(const std::string& command);

// Quotes text for /bin/sh as one word.
std::string ShellQuote(const std::string& text);

}  // namespace hx_test
