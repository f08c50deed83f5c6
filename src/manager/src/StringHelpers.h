#pragma once
// Small string helpers of the base library.

#include <string>

namespace hx {

// Removes the blanks (the space character only; tabs and line ends are
// text) at both ends of text, in place, and returns a copy of the result.
std::string str_trim(std::string& text);

}  // namespace hx
