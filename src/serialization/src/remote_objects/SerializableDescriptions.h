#pragma once
// Reflected twins of the reflection records: SerializableTypeInfo,
// SerializableSignatureInfo, SerializableMethodInfo and
// SerializablePropertyInfo are addressable objects whose fields describe a
// TypeInfo, SignatureInfo, MethodInfo or PropertyInfo, so that a message can
// carry a type vocabulary like any other reflected value. A property
// description also describes a live object (its class and name).
//
// Descriptions are shared: Create returns the one description of a record
// (or live object), made on first use and kept in a process-wide map keyed by
// the source's address; a null record gives one shared empty description per
// kind. A description is registered before it is filled, so records that
// refer back to themselves end. The five maps share one recursive lock, held
// for the whole of a Create, so descriptions of any kind can nest in any
// order. A live object's entry goes when the object is destroyed. Being
// shared by every server of the process, descriptions stand alone: they
// never join a parent object.
//
//     hx::smart_ptr::Ptr<sl::SerializableTypeInfo> type =
//         sl::SerializableTypeInfo::Create(sl::IExternizable::GetStaticTypeInfo());

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reflection/CppTypeInfo.h"
#include "reflection/Reflection.h"
#include "smart_ptr.h"

namespace sl {

class SerializableMethodInfo;
class SerializablePropertyInfo;

// The description of a type record.
class SerializableTypeInfo : public IExternizable {
    SL_REFLECTED_CLASS()
    typedef std::map<std::uintptr_t, hx::smart_ptr::Ptr<SerializableTypeInfo>> KnownMap;

    SerializableTypeInfo() { mStandAlone = true; }
    ~SerializableTypeInfo() override { disconnect_all(); }

    // The shared description of record.
    static hx::smart_ptr::Ptr<SerializableTypeInfo> Create(const TypeInfo* record);
    // Fills a fresh description from record (nothing for none): names,
    // base, methods, properties, sections, annotations, traits and the
    // nested type. Called only by Create.
    void Init(const TypeInfo* record);
    // The descriptions made so far, by record address.
    static KnownMap& gKnownTypes();

    std::string mXmlName;
    std::string mCppName;
    hx::smart_ptr::Ptr<SerializableTypeInfo> mBaseClass;
    std::vector<hx::smart_ptr::Ptr<SerializableMethodInfo>> mMethods;
    std::vector<hx::smart_ptr::Ptr<SerializablePropertyInfo>> mProperties;
    std::set<std::string> mSharedSections;
    std::map<std::string, std::string> mAnnotations;
    std::uint32_t mTypeTraits = 0;
    hx::smart_ptr::Ptr<SerializableTypeInfo> mNestedType;
};

// The description of a method signature.
class SerializableSignatureInfo : public IExternizable {
    SL_REFLECTED_CLASS()
    typedef std::map<std::uintptr_t, hx::smart_ptr::Ptr<SerializableSignatureInfo>> KnownMap;

    SerializableSignatureInfo() { mStandAlone = true; }
    ~SerializableSignatureInfo() override { disconnect_all(); }

    static hx::smart_ptr::Ptr<SerializableSignatureInfo> Create(const SignatureInfo* record);
    void Init(const SignatureInfo* record);
    static KnownMap& gKnownSignatures();

    hx::smart_ptr::Ptr<SerializableTypeInfo> mResult;
    std::vector<hx::smart_ptr::Ptr<SerializableTypeInfo>> mArguments;
    bool mIsCreate = false;
    bool mIsStatic = false;
};

// The description of a reflected method.
class SerializableMethodInfo : public IExternizable {
    SL_REFLECTED_CLASS()
    typedef std::map<std::uintptr_t, hx::smart_ptr::Ptr<SerializableMethodInfo>> KnownMap;

    SerializableMethodInfo() { mStandAlone = true; }
    ~SerializableMethodInfo() override { disconnect_all(); }

    static hx::smart_ptr::Ptr<SerializableMethodInfo> Create(const MethodInfo* record);
    void Init(const MethodInfo* record);
    static KnownMap& gKnownMethods();

    std::string mFuncName;
    std::string mComment;
    std::string mSharedSection;
    hx::smart_ptr::Ptr<SerializableSignatureInfo> mSignature;
    std::int32_t mAttributes = 0;
};

// The description of a reflected data member, or of a live object.
class SerializablePropertyInfo : public IExternizable {
    SL_REFLECTED_CLASS()
    typedef std::map<std::uintptr_t, hx::smart_ptr::Ptr<SerializablePropertyInfo>> KnownMap;

    // The comment of a live object's description.
    static const char* const cRootInstanceComment;  // "this is a root instance."

    SerializablePropertyInfo() { mStandAlone = true; }
    ~SerializablePropertyInfo() override { disconnect_all(); }

    static hx::smart_ptr::Ptr<SerializablePropertyInfo> Create(const PropertyInfo* record);
    // The shared description of a live object: its class and its name (the
    // last path component when it was made). It lasts as long as the object.
    // The caller vouches that object is whole (built and not being
    // destroyed): its record is fetched.
    static hx::smart_ptr::Ptr<SerializablePropertyInfo> Create(const IExternizable* object);
    // The same with the class record given (none: described without a
    // class). An object whose destruction has begun gets the shared empty
    // description and no entry.
    static hx::smart_ptr::Ptr<SerializablePropertyInfo> Create(const IExternizable* object, const TypeInfo* record);
    void Init(const PropertyInfo* record);
    static KnownMap& gKnownProperties();
    static KnownMap& gKnownIExternizable();

    hx::smart_ptr::Ptr<SerializableTypeInfo> mType;
    std::string mName;
    std::string mComment;
    std::string mSharedSection;
};

}  // namespace sl
