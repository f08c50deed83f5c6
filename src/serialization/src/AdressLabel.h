#pragma once
// The address of an outgoing remote call. An addressable object is named by
// its path: a location (empty, or segments that each end with "/") followed
// by a name without "/", as in a/b/c (location a/b/, name c). The static
// functions below check and cut such paths; they need no instance and no lock.

#include <string>

namespace sl {

class AdressLabel {
public:
    // True when path holds none of "|", "<", ">"; the empty path is valid.
    static bool IsValidPath(const std::string& path);
    // True for the empty location, and for one that holds none of "|<>" and
    // ends with "/".
    static bool IsValidLocation(const std::string& location);
    // True when name is not empty and holds none of "/|<>".
    static bool IsValidName(const std::string& name);
    // The first segment of path with its "/" (a/ for a/b/c); empty when path
    // has no "/".
    static std::string GetFirstPathSegment(const std::string& path);
    // Path without its leading segment when that segment is prefix followed
    // by "/" (prefix a: a/b/c gives b/c, a/ gives ""); otherwise path as it is.
    static std::string CutPrefixPathSegment(const std::string& prefix, const std::string& path);
    // Splits path after its last "/": location gets everything up to and
    // including it, name the rest; without "/", location is emptied and name
    // is the whole path. location and name may be path itself.
    static void SplitPath(std::string& location, std::string& name, const std::string& path);
};

}  // namespace sl
