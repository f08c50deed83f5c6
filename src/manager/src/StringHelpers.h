#pragma once
// Small string helpers of the base library.

#include <cstdint>
#include <string>

namespace hx {

// Removes the blanks (the space character only; tabs and line ends are
// text) at both ends of text, in place, and returns a copy of the result.
std::string str_trim(std::string& text);

// Reads the UTF-8 sequence that starts at `at` (before end) into code and
// moves at behind it. False, with at and code untouched, when no well-formed
// sequence starts there: a continuation byte, a cut or overlong sequence, a
// surrogate, or a code point above U+10FFFF.
bool next_utf8(const char*& at, const char* end, std::uint32_t& code);

}  // namespace hx
