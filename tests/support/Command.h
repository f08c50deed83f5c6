#pragma once
// Runs outside tools (ImageMagick, djpeg, xmllint, python3 ...) from tests.

#include <string>

namespace hx_test {

// Runs command through /bin/sh and returns what it wrote to standard output.
std::string RunCommand(const std::string& command);

// Quotes text for /bin/sh as one word.
std::string ShellQuote(const std::string& text);

}  // namespace hx_test
