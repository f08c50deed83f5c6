#pragma once
// The address of an outgoing remote call: which object and method the call
// names (written into the call's "Cmd" element) and to which transport
// channels it goes. A label lives on the calling thread for one call.
//
//     sl::AdressLabel label(&Settings::OnSetName, object, sl::AdressLabel::ADRESS_DEFAULT);
//     // label.mMethod == "OnSetName"; mDestination / mSubscribers say where
//
// The member-pointer constructor and AddMethod are templates defined in
// ExternizableInvoke.h (included by Reflection.h).
//
// An addressable object is named by
// its path: a location (empty, or segments that each end with "/") followed
// by a name without "/", as in a/b/c (location a/b/, name c). The static
// functions below check and cut such paths; they need no instance and no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace hx {
class StatBitArray;
}

namespace sl {

class IExternizable;
class MethodInfo;
class TypeInfo;

class AdressLabel {
public:
    // How the origin (the channel not to send back to) is set: not at all,
    // or to the channel whose call the thread is processing.
    enum ADRESS_MODIFIER { ADRESS_DEFAULT = 0, ADRESS_EXCLUDE_REQUESTER = 1 };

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
    // A label for a call of method on object: resolves the method's name and
    // attributes and the destinations from object's subscription state.
    template <class PMF, class = std::enable_if_t<std::is_member_function_pointer<PMF>::value>>
    AdressLabel(PMF method, const IExternizable* object, ADRESS_MODIFIER modifier);

    // Fills mMethod, mLocation and mName from method and object; returns the
    // method's record, null when the record does not know the pointer (which
    // is logged).
    template <class PMF>
    const MethodInfo* AddMethod(PMF method, const IExternizable* object);
    // Takes the attributes (from method, else from the object's record by
    // mMethod) and, when still unset, the destinations; true when the call
    // has a destination other than the origin. object must not be null.
    bool FinishAdressLabel(const IExternizable* object, const MethodInfo* method);
    // Fills mDestination or mSubscribers from mAttributes and the object's
    // state, when neither is set yet. Call with object's write lock held.
    void InitializeDestinations(const IExternizable* object, const MethodInfo* method);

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
    // A copy of the target's subscriber set, taken under its lock, for an
    // event call; null otherwise.
    std::shared_ptr<const hx::StatBitArray> mSubscribers;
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

private:
    // The origin for a modifier: the requesting channel for
    // ADRESS_EXCLUDE_REQUESTER, else none.
    static std::int32_t OriginFor(ADRESS_MODIFIER modifier);
    // Looks name bytes up in record (logging an unknown pointer), fills the
    // strings from object and returns the method's record.
    const MethodInfo* resolve(const TypeInfo* record, const void* bytes, std::size_t count,
                              const IExternizable* object);
};

}  // namespace sl
