/*
 * Formats the place text of error reports: "a/B" and 12 give "a/B: 12".
 */
#include "StateObject.h"

namespace state_object {

std::string Location(const char* path, int line) { return std::string(path) + ": " + std::to_string(line); }

}  // namespace state_object
