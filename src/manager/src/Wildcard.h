#pragma once
// Matching of texts against patterns with "*" (any run, also none) and "?"
// (exactly one character); case-sensitive, no escapes.

#include <set>
#include <string>

namespace hx {
namespace basic_service {

bool EqualsWildcard(const std::string& text, const std::string& pattern);
// True when one pattern of the set matches.
bool EqualsWildcard(const std::string& text, const std::set<std::string>& patterns);

}  // namespace basic_service
}  // namespace hx
