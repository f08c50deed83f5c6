// The path syntax of addressable objects.

#include "remote_objects/AdressLabel.h"

namespace sl {

namespace {

// A name may not hold '/' either, because the functions below use it to separate the segments of a
// path.
const char* const kPathForbidden = "|<>";
const char* const kNameForbidden = "/|<>";

}  // namespace

bool AdressLabel::IsValidPath(const std::string& path) {
    return path.find_first_of(kPathForbidden) == std::string::npos;
}

// An object without a location is valid; otherwise the trailing '/' is required, the form
// SplitPath produces, such as "a/b/".
bool AdressLabel::IsValidLocation(const std::string& location) {
    if (location.empty()) return true;
    return IsValidPath(location) && location.back() == '/';
}

bool AdressLabel::IsValidName(const std::string& name) {
    return !name.empty() && name.find_first_of(kNameForbidden) == std::string::npos;
}

// The slash stays in the result: "a/b" gives "a/", and a path without a slash gives an empty
// string.
std::string AdressLabel::GetFirstPathSegment(const std::string& path) {
    const std::string::size_type slash = path.find('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// Pass the prefix without its slash: "a" cuts "a/b" to "b", while "a/" leaves it whole. The size
// test comes first so that the index stays inside path.
std::string AdressLabel::CutPrefixPathSegment(const std::string& prefix, const std::string& path) {
    // The prefix must be a whole segment: prefix a never cuts ab/c.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path[prefix.size()] != '/') {
        return path;
    }
    return path.substr(prefix.size() + 1);
}

// Both parts are built before the swaps, so path may be the same string as location or name.
void AdressLabel::SplitPath(std::string& location, std::string& name, const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    std::string newLocation;
    std::string newName;
    if (slash == std::string::npos) {
        newName = path;
    } else {
        newLocation = path.substr(0, slash + 1);
        newName = path.substr(slash + 1);
    }
    location.swap(newLocation);
    name.swap(newName);
}

}  // namespace sl
