#pragma once
// Reads XPath strings and string arrays as std::string for assertions.

#include <string>
#include <vector>

#include "xml/xpath/Array.h"
#include "xml/xpath/BString.h"

namespace hx_test {

// The characters of s (a slice is read to its own length only).
inline std::string Text(const xtree::BString& s) {
    return s.getLength() > 0 ? std::string(s.getAsCStr(), static_cast<std::size_t>(s.getLength()))
                             : std::string();
}

inline std::vector<std::string> Texts(const xtree::Array<xtree::BString>& list) {
    std::vector<std::string> out;
    for (const xtree::BString& s : list) out.push_back(Text(s));
    return out;
}

}  // namespace hx_test
