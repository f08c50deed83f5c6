#pragma once
// Run-time descriptions of the types that take part in reflection. Every such
// type (a basic value type, a container, a pair, a pointer, an enumeration or
// a reflected class) owns exactly one TypeInfo, built on its first use under
// gCreateTypeLock and kept until the process ends. A record carries the two
// functions that write a value of its type to a Message and read it back; a
// class record also lists the class's reflected methods (MethodInfo with its
// SignatureInfo) and data members (PropertyInfo), its base, its class version
// and its factory. Reflection.h fills the records; this file holds their
// shape and lookups.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "threading/Lockable.h"

namespace sl {

class ClassVersion;
class IExternizable;
class Message;
class TypeInfo;

// The process-wide lock under which every record, signature and method table
// is created: readers look, the (recursive) writer builds.
extern hx::threading::ReaderWriterLockable gCreateTypeLock;

// Writes the value at the pointer into the message.
typedef void (*SerializeFunc)(Message& message, const void* value);
// Reads a value from the message into the pointer.
typedef void (*DeserializeFunc)(void* value, Message& message);
// The factory of a reflected class: a new default object (both arguments
// are ignored), owned by the caller; none for classes that cannot be made.
typedef IExternizable* (*CreateFunc)(const std::string& name, bool flag);

// The parameter list of one reflected method.
class SignatureInfo {
public:
    SignatureInfo() : mResult(nullptr), mIsCreate(false), mIsStatic(false) {}

    // Writes the arguments (pointers to the values, in declaration order)
    // through the argument records; the count must match the signature.
    template <class... A>
    void SerializeArgs(Message& message, const A*... args) const;
    // Reads the arguments into the pointed-to variables, in declaration order.
    template <class... A>
    void DeserializeArgs(Message& message, A*... args) const;

    // The record of the result type (the void record for no result).
    const TypeInfo* mResult;
    // Argument records in declaration order; references recorded as values.
    std::vector<const TypeInfo*> mArguments;
    bool mIsCreate;
    // True for a plain (static) function.
    bool mIsStatic;
};

// One reflected method of a class: its name, section, signature, the raw
// bytes of its member-function pointer (the key of call-by-pointer lookups)
// and how a remote call of it is addressed. Records are never deleted.
class MethodInfo {
public:
    // The raw member-pointer bytes, zero-padded to 16.
    typedef std::array<unsigned char, 16> FuncAddr;
    // Byte-wise order over all 16 bytes.
    struct Compare4FuncAddr {
        bool operator()(const FuncAddr& a, const FuncAddr& b) const;
    };

    // Attributes: where a remote call of the method goes.
    enum Attributes : int { EVENT = 1, REQUEST = 2, RESPONSE = 4, ANY_CHANNEL = 8 };

    // Copies count bytes (at most 16) of the function pointer at funcBytes
    // into the zeroed key.
    MethodInfo(const std::string& name, const std::string& section, int attributes, const SignatureInfo* signature,
               const void* funcBytes, std::size_t count);
    virtual ~MethodInfo() {}

    // Reads the arguments of the current command from the message and calls
    // the method on the object (none for a static method).
    virtual void Invoke(IExternizable* object, Message& message) const = 0;
    // Documentation is not kept.
    std::string GetComment() const { return std::string(); }

    std::string mFuncName;
    std::string mSharedSection;
    const SignatureInfo* mSignature;
    FuncAddr mFuncAddr;
    int mAttributes;
};

// One reflected data member: its type, name, section and place (the byte
// offset, or the address of a static member). Members of classes derived
// from IExternizable are placed relative to the object's IExternizable part,
// so one address serves every record of the object's chain; members of
// other types relative to the start of their type.
class PropertyInfo {
public:
    PropertyInfo(const std::string& name, const std::string& section, const TypeInfo* type, unsigned long offset,
                 const char* comment);
    std::string GetComment() const { return std::string(); }

    const TypeInfo* mType;
    std::string mName;
    std::string mSharedSection;
    unsigned long mOffset;
    // A local member never leaves the process: an object's own write and
    // read of its properties skip it (secrets such as passwords).
    bool mLocal;
};

class TypeInfo {
public:
    // Trait bits of mTypeTraits.
    enum TypeTraitsConstants : std::uint32_t {
        IS_UNKNOWN = 0,
        IS_INTRINSINC = 1,
        IS_CLASS = 2,
        IS_POINTER = 8,
        IS_SMART_POINTER = 16,
        IS_ARRAY = 32,
        IS_ASSOCIATED_ARRAY = 64,
        IS_CONST = 128,
        IS_STATIC = 256,
        IS_VOID = 512,
        IS_ENUM = 1024,
        // Set on pair records beside IS_CLASS; has no printed name.
        IS_PAIR = 2048
    };

    // "Default", "Configuration" and "Doc".
    static const std::string cDefaultSharedSectionName;
    static const std::string LocalConfigSharedSection;
    static const std::string ClassDocAnnotation;

    // The transport priority a new record gives its instances: 9 means "take
    // the parent's transport properties".
    static const unsigned int cDefaultTransportPriority = 9;

    // A record with the names given.
    TypeInfo(const std::string& scope, const std::string& cppName, const std::string& xmlName, std::uint32_t traits,
             const TypeInfo* nestedType, SerializeFunc serialize, DeserializeFunc deserialize);
    // A record named from a qualified function name ("sl::A::GetTypeInfoLocation"):
    // scope GetScope, XML and native name GetClass of it.
    TypeInfo(const std::string& qualifiedName, std::uint32_t traits, const TypeInfo* nestedType,
             SerializeFunc serialize, DeserializeFunc deserialize);
    // Deletes the method and property records added to it. The records of
    // the reflected types are never destroyed; this serves local records.
    ~TypeInfo();
    TypeInfo(const TypeInfo&) = delete;
    TypeInfo& operator=(const TypeInfo&) = delete;

    // The class and the scope of a qualified function name: the last
    // component is dropped first, then the rest splits at its last "::".
    static std::string GetClass(const std::string& qualifiedName);
    static std::string GetScope(const std::string& qualifiedName);

    // Sets the base class record (the adjustment is not used).
    void SetBaseClass(const TypeInfo* base, void* adjustment = nullptr);

    // Enters a method record by name and by pointer bytes and appends it;
    // the record takes ownership.
    const MethodInfo* AddMethod(const MethodInfo* method);
    // Builds the method record of fn (through RpcCall, Reflection.h) and
    // enters it. The comment is not kept.
    template <class PMF>
    const MethodInfo* AddMethod(int attributes, PMF fn, const std::string& name, const std::string& section,
                                const char* comment);
    // Enters a data member of class X given by member pointer (its offset is
    // taken relative to X), or a static member given by its address. The
    // member's type record is that of its type without const, with IS_CONST
    // for a const type and IS_STATIC for a static. Defined in Reflection.h.
    template <class X, class T, class C>
    const PropertyInfo* AddProperty(T C::*member, const std::string& name, const std::string& section,
                                    const char* comment);
    template <class X, class T>
    const PropertyInfo* AddProperty(T* staticMember, const std::string& name, const std::string& section,
                                    const char* comment);
    // Enters a built property record by name (replacing one of that name)
    // and appends it; the record takes ownership.
    const PropertyInfo* AddProperty(const PropertyInfo* property);
    // Marks the property of that name local (see PropertyInfo::mLocal); only
    // while the record is being built.
    void SetLocalProperty(const std::string& name);

    // The method of that name here or in the base chain; none when unknown.
    const MethodInfo* GetMethod(const std::string& name) const;
    bool HasMethod(const std::string& name) const { return GetMethod(name) != nullptr; }
    // True when this record or a base uses the section; a hit in a base is
    // remembered in this record. Safe for concurrent callers.
    bool HasSharedSection(const std::string& name) const;
    // A copy of the section names this record knows.
    std::set<std::string> GetSharedSections() const;
    // The name of the method whose function pointer has these count bytes
    // (zero-padded to 16), here or in the base chain; empty when none.
    const std::string& GetMethodNameHelper(const void* bytes, std::size_t count) const;
    // The native name with the const/static prefix and the scope.
    std::string GetCppName() const;

    std::string mScope;
    std::string mXmlName;
    std::string mCppName;
    const TypeInfo* mBaseClass;
    std::map<std::string, const MethodInfo*> mMethods;
    std::map<MethodInfo::FuncAddr, std::string, MethodInfo::Compare4FuncAddr> mFuncAddr2Name;
    std::vector<const MethodInfo*> mMethodList;
    std::map<std::string, const PropertyInfo*> mProperties;
    std::vector<const PropertyInfo*> mPropertyList;
    SerializeFunc mSerializeFunc;
    DeserializeFunc mDeserializeFunc;
    // Read through HasSharedSection/GetSharedSections: the lookup caches hits.
    mutable std::set<std::string> mSharedSections;
    std::map<std::string, std::string> mAnnotations;
    std::uint32_t mTypeTraits;
    unsigned int mDefaultTransportPriority;
    CreateFunc mCreateFunc;
    const TypeInfo* mNestedType;
    const ClassVersion* mClassVersion;
};

// The error line of a member-function pointer that record does not know.
void LogUnidentifiedMethod(const TypeInfo* record);

// The printed name of a trait value, or the unknown-id text for any other value.
std::ostream& operator<<(std::ostream& os, TypeInfo::TypeTraitsConstants trait);
// "<type> <name>;"
std::ostream& operator<<(std::ostream& os, const PropertyInfo& property);
// "[static ]<result> <name>( <arg>, <arg>);"
std::ostream& operator<<(std::ostream& os, const MethodInfo& method);
// "struct <name>[: <base>] {", the class version, methods and properties, "};".
std::ostream& operator<<(std::ostream& os, const TypeInfo& type);

}  // namespace sl
