#pragma once
// The address of an outgoing remote call: which object and method the call
// names (written into the call's "Cmd" element) and to which transport
// channels it goes. A label lives on the calling thread for one call.
//
// An addressable object is named by
// its path: a location (empty, or segments that each end with "/") followed
// by a name without "/", as in a/b/c (location a/b/, name c). The static
// functions below check and cut such paths; they need no instance and no lock.

#include <cstdint>
#include <string>

namespace hx {
class StatBitArray;
}

namespace sl {

class AdressLabel {
public:
    // Channel numbers: 0 and above name one channel.
    static constexpr std::int32_t kEveryChannel = -1;
    static constexpr std::int32_t kNoChannel = -2;
    // Attribute flags of a method until it is known: every channel.
    static constexpr std::uint32_t kDefaultAttributes = 8;

    // A label that sends to one destination channel; the method is filled in
    // by the remote invocation.
    explicit AdressLabel(std::int32_t destination);
    // A label for a call of the static method of the type named typeName,
    // sent to destination.
    AdressLabel(const std::string& typeName, const std::string& method, std::int32_t destination);

    // Location of the target object's path (empty or ending in "/").
    std::string mLocation;
    // Name of the target object; for a static call, the type name.
    std::string mName;
    // Reflected name of the called method; empty until resolved.
    std::string mMethod;
    // One destination channel, kEveryChannel, or kNoChannel when unset.
    std::int32_t mDestination;
    // The channel the call answers, never sent back to; kNoChannel for none.
    std::int32_t mOrigin;
    // The target's subscriber set for an event call; not owned; null otherwise.
    const hx::StatBitArray* mSubscribers;
    // The call addresses a static method of a type, not an object.
    bool mIsStatic;
    // Attribute flags of the called method.
    std::uint32_t mAttributes;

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
